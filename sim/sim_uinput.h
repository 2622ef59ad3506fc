#ifndef KORVALIN_SIM_SIM_UINPUT_H
#define KORVALIN_SIM_SIM_UINPUT_H

// Where the keypad's input device goes when the machine offers no usable
// uinput: a sink that takes the device set-up and records the events.

#include "hw/sysio.h"

#include <linux/input.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvalin::sim {

class SimBoard;

class SimUInputSink : public sysio::SimDevice {
public:
    struct Event {
        int type;
        int code;
        int value;
        bool operator==(const Event& o) const { return type == o.type && code == o.code && value == o.value; }
    };

    bool Created() const;
    std::string DeviceName() const;
    int BusType() const;
    bool HasEventType(int type) const;
    bool HasKey(int code) const;
    std::vector<Event> Events() const;
    void ClearEvents();

    int OnOpen(const std::string& path, int flags) override;
    void OnClose(int handle) override;
    ssize_t OnWrite(int handle, const void* buf, size_t count) override;
    int OnIoctl(int handle, unsigned long request, void* arg) override;

private:
    mutable std::mutex m_mutex;
    bool m_setupWritten = false;
    bool m_created = false;
    std::string m_name;
    int m_busType = 0;
    std::set<int> m_evBits;
    std::set<int> m_keyBits;
    std::vector<Event> m_events;
};

// True when one of paths opens for writing on this machine (a real uinput).
bool RealUInputAvailable(const std::vector<std::string>& paths);

// Routes the keypad's device paths (the configured one and "/dev/uinput") to
// a sink on the board unless a real uinput can be opened, so the keys reach
// the desktop when they can. Returns the sink, or null when the real device is used.
std::shared_ptr<SimUInputSink> AttachKeypadSink(SimBoard& board);

} // namespace korvalin::sim

#endif
