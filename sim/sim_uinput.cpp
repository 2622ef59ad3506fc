/*
 * Stands in for the kernel's uinput device: it takes the set-up record and the event and key bits,
 * then stores the input events written to it. The order matters: the record is written first,
 * UI_DEV_CREATE follows, and from then on writes are read as events. One mutex guards the state,
 * so another thread can query it meanwhile. AttachKeypadSink puts the sink on the board when no
 * uinput path opens.
 */
#include "sim/sim_uinput.h"

#include "core/config_keys.h"
#include "hw/uinput_keypad.h"
#include "sim/sim_board.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvalin::sim {

bool SimUInputSink::Created() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_created;
}

std::string SimUInputSink::DeviceName() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_name;
}

int SimUInputSink::BusType() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_busType;
}

bool SimUInputSink::HasEventType(int type) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_evBits.count(type) > 0;
}

bool SimUInputSink::HasKey(int code) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_keyBits.count(code) > 0;
}

std::vector<SimUInputSink::Event> SimUInputSink::Events() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_events;
}

void SimUInputSink::ClearEvents()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_events.clear();
}

// A new open starts the set-up from nothing, but the name, the bus type and the recorded events
// stay from the previous session.
int SimUInputSink::OnOpen(const std::string&, int)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_setupWritten = false;
    m_created = false;
    m_evBits.clear();
    m_keyBits.clear();
    return 0;
}

void SimUInputSink::OnClose(int)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_created = false;
}

ssize_t SimUInputSink::OnWrite(int, const void* buf, size_t count)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_created) {
        // Before creation the legacy set-up record is the only thing accepted.
        if (count != sizeof(uinput_user_dev))
            return -EINVAL;
        uinput_user_dev dev;
        std::memcpy(&dev, buf, sizeof dev);
        // The name may fill its array without a terminating zero, so the array bounds its length.
        m_name.assign(dev.name, strnlen(dev.name, sizeof dev.name));
        m_busType = dev.id.bustype;
        m_setupWritten = true;
        return static_cast<ssize_t>(count);
    }
    // One write may carry several events; a partial record rejects the entire write before
    // anything is stored.
    if (count % sizeof(input_event) != 0)
        return -EINVAL;
    const auto* p = static_cast<const unsigned char*>(buf);
    for (size_t off = 0; off < count; off += sizeof(input_event)) {
        input_event ev;
        std::memcpy(&ev, p + off, sizeof ev);
        m_events.push_back({ev.type, ev.code, ev.value});
    }
    return static_cast<ssize_t>(count);
}

int SimUInputSink::OnIoctl(int, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // The UI_SET requests pass their number in the argument itself, not through a pointer.
    int value = static_cast<int>(reinterpret_cast<unsigned long>(arg));
    switch (request) {
    case UI_SET_EVBIT:
        m_evBits.insert(value);
        return 0;
    case UI_SET_KEYBIT:
        m_keyBits.insert(value);
        return 0;
    case UI_SET_RELBIT:
        return 0;
    case UI_DEV_CREATE:
        // Needs a record written since the open and no live device. The record still counts after
        // UI_DEV_DESTROY, so the device can be created again without a new one.
        if (!m_setupWritten || m_created)
            return -EINVAL;
        m_created = true;
        return 0;
    case UI_DEV_DESTROY:
        m_created = false;
        return 0;
    default:
        return -ENOTTY;
    }
}

bool RealUInputAvailable(const std::vector<std::string>& paths)
{
    for (const auto& p : paths) {
        // Opening alone creates no input device, so the probe leaves nothing behind.
        int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

std::shared_ptr<SimUInputSink> AttachKeypadSink(SimBoard& board)
{
    std::vector<std::string> paths{std::string(ReadConfig(keys::kKeyPadUinputDevice).utf8_str())};
    if (paths[0] != kUInputFallbackDevice)
        paths.push_back(kUInputFallbackDevice);
    if (RealUInputAvailable(paths))
        return nullptr;
    auto sink = std::make_shared<SimUInputSink>();
    board.AddDevice(sink, paths);
    return sink;
}

} // namespace korvalin::sim
