#ifndef KORVALIN_SIM_SIM_GPIO_H
#define KORVALIN_SIM_SIM_GPIO_H

// The platform GPIO device's sysfs pins under
// "/sys/devices/platform/korvalin-gpio": "<pin>/value" files that read "0\n" or
// "1\n" and take '0' or '1'. The pins that the configuration driver also
// switches share their level with it through SimFpgaState; "spi0_int" reads 1
// while the transmitter is ready and "cpu_wkup_3v3" reads 0 while the wake-up
// key is down. Pins can be made to fail.
//
// The two inputs have an "<pin>/edge" file ("none", "rising", "falling",
// "both"), as interrupt-capable pins do: with an edge chosen, a value file
// polls POLLPRI | POLLERR after such a change of level until it is read again
// (from its start, after a seek). A poll on the ready line waits on the program
// clock and ends at the line's change, also one at an instant of its own.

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
    off_t OnSeek(int handle, off_t offset, int whence) override;
    short OnPoll(int handle, short events) override;
    std::optional<Clock::TimePoint> OnPollChangeAt(int handle) override;

private:
    struct Handle {
        std::string pin;
        bool edgeFile = false; // "<pin>/edge", else "<pin>/value"
        size_t offset = 0;
        int level = 0;         // the level when the handle last looked
        bool changed = false;  // an edge of the chosen kind since the last read
    };
    int Level(const std::string& pin) const;
    // Notes a change of the pin's level since the handle last looked. With m_mutex.
    void Look(Handle& h);

    SimFpgaState& m_state;
    std::mutex m_mutex;
    std::map<int, Handle> m_handles;
    std::map<std::string, int> m_errors;
    std::map<std::string, std::string> m_edges; // pin -> "rising", "falling", "both"
    int m_nextHandle = 0;
};

} // namespace korvalin::sim

#endif
