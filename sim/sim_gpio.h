#ifndef KORVALIN_SIM_SIM_GPIO_H
#define KORVALIN_SIM_SIM_GPIO_H

// The platform GPIO device's sysfs pins under
// "/sys/devices/platform/korvalin-gpio": "<pin>/value" files that read "0\n" or
// "1\n" and take '0' or '1'. The pins that the configuration driver also
// switches share their level with it through SimFpgaState; "spi0_int" reads 1
// while the transmitter is ready and "cpu_wkup_3v3" reads 0 while the wake-up
// key is down. Pins can be made to fail.

#include "hw/sysio.h"
#include "sim/sim_fpga_state.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace korvalin::sim {

class SimGpio : public sysio::SimDevice {
public:
    explicit SimGpio(SimFpgaState& state);

    void Attach(sysio::SimBackend& backend);
    void Detach(sysio::SimBackend& backend);

    // Reads and writes of pin fail with err (0 heals it).
    void SetPinError(const std::string& pin, int err);

    int OnOpen(const std::string& path, int flags) override;
    void OnClose(int handle) override;
    ssize_t OnRead(int handle, void* buf, size_t count) override;
    ssize_t OnWrite(int handle, const void* buf, size_t count) override;

private:
    struct Handle {
        std::string pin;
        size_t offset = 0;
    };
    int Level(const std::string& pin) const;

    SimFpgaState& m_state;
    std::mutex m_mutex;
    std::map<int, Handle> m_handles;
    std::map<std::string, int> m_errors;
    int m_nextHandle = 0;
};

} // namespace korvalin::sim

#endif
