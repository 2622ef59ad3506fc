#ifndef KORVALIN_SIM_SIM_FPGA_REG_H
#define KORVALIN_SIM_SIM_FPGA_REG_H

// The simulated FPGA register file on "/dev/spidev0.2". It takes the spidev
// settings requests and register accesses of two 1-byte transfers: the first
// sends 0x40 + register (read) or 0x80 + register (write), the second carries
// the value in or out. Anything else is refused with EINVAL. Transfers can be
// made to fail.

#include "hw/sysio.h"
#include "sim/sim_fpga_state.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace korvalin::sim {

class SimFpgaReg : public sysio::SimDevice {
public:
    explicit SimFpgaReg(SimFpgaState& state);

    void Attach(sysio::SimBackend& backend);
    void Detach(sysio::SimBackend& backend);

    // The next count register transfers fail with err (count < 0: all of them).
    void FailTransfers(int err, int count);
    void SetRefuseOpen(int err);

    struct Access {
        bool write;
        int reg;
        std::uint8_t value;
        bool operator==(const Access& o) const { return write == o.write && reg == o.reg && value == o.value; }
    };
    // Register accesses seen since the last ClearLog.
    std::vector<Access> Log() const;
    void ClearLog();
    std::uint8_t Mode() const;
    std::uint32_t MaxSpeedHz() const;

    int OnOpen(const std::string& path, int flags) override;
    int OnIoctl(int handle, unsigned long request, void* arg) override;

private:
    int Message(const void* arg);

    SimFpgaState& m_state;
    mutable std::mutex m_mutex;
    int m_failErr = 0;
    int m_failCount = 0;
    int m_refuseOpen = 0;
    std::uint8_t m_mode = 0;
    std::uint8_t m_bits = 8;
    std::uint32_t m_speed = 500000;
    std::vector<Access> m_log;
    int m_nextHandle = 0;
};

} // namespace korvalin::sim

#endif
