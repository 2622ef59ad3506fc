#ifndef KORVALIN_SIM_SIM_FPGA_CONFIG_H
#define KORVALIN_SIM_SIM_FPGA_CONFIG_H

// The simulated FPGA configuration device "/dev/fpga_config.0": the FPGA's
// configuration handshake (nCE, nCONFIG, nSTATUS, CONF_DONE and the two
// control lines), image bytes clocked in by plain writes, the board's control
// lines, the port-pin query of the transmitter's SPI-ready input and the
// wake-up key. nSTATUS rises a settable time after nCONFIG is released,
// measured on the program clock. Faults are injectable.

#include "hw/sysio.h"
#include "core/clock.h"
#include "sim/sim_fpga_state.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

namespace korvalin::sim {

class SimFpgaConfig : public sysio::SimDevice {
public:
    explicit SimFpgaConfig(SimFpgaState& state);

    // Routes "/dev/fpga_config.0" of backend to this device.
    void Attach(sysio::SimBackend& backend);
    void Detach(sysio::SimBackend& backend);

    // Bytes that make a complete image (0: whatever non-empty image was sent
    // when CONF_DONE is first asked for after the data).
    void SetImageSize(std::size_t bytes);
    void SetNStatusDelay(Clock::Duration d);

    struct Faults {
        bool nStatusHighInReset = false;  // nSTATUS does not go low under nCONFIG
        bool confDoneHighInReset = false; // CONF_DONE stays high under nCONFIG
        bool nStatusNeverHigh = false;    // nSTATUS stays low after the release
        long nStatusDropAfter = -1;       // nSTATUS falls once this many image bytes arrived
        bool confDoneNeverHigh = false;   // the FPGA never takes the image
        int writeErrno = 0;               // image writes fail with this errno
        std::size_t maxWriteBytes = 0;    // a write takes at most this many bytes (0: all)
        unsigned long failRequest = 0;    // this ioctl request fails ...
        int failErrno = 0;                // ... with this errno
        int refuseOpenErrno = 0;          // opening fails with this errno
    };
    void SetFaults(const Faults& f);

    // What the device saw.
    int LineValue(unsigned long request) const; // last value written by a line request, -1 never
    std::vector<std::size_t> WriteSizes() const; // image write sizes since the last reset
    std::size_t ImageBytes() const;
    int OpenHandles() const;

    int OnOpen(const std::string& path, int flags) override;
    void OnClose(int handle) override;
    ssize_t OnWrite(int handle, const void* buf, size_t count) override;
    int OnIoctl(int handle, unsigned long request, void* arg) override;

private:
    bool NStatusLocked() const;
    bool ConfDoneLocked() const;
    bool ImageCompleteLocked() const;

    SimFpgaState& m_state;
    mutable std::mutex m_mutex;
    Faults m_faults;
    std::size_t m_imageSize = 0;
    Clock::Duration m_nStatusDelay = std::chrono::microseconds(15);
    bool m_nConfigLow = false;
    Clock::TimePoint m_releaseTime{};
    bool m_released = false; // nCONFIG went high since the last reset
    bool m_nStatusDropped = false;
    std::size_t m_imageBytes = 0;
    std::vector<std::size_t> m_writeSizes;
    std::map<unsigned long, int> m_lineValues; // last value per line request
    int m_nextHandle = 0;
    int m_openHandles = 0;
};

} // namespace korvalin::sim

#endif
