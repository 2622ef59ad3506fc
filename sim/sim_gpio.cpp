/*
 * Serves the files of simulated GPIO pins: an accepted path becomes a numbered handle, on which
 * reads, writes, seeks and polls then work. Levels are not kept here but asked from the shared
 * SimFpgaState, so a change made elsewhere shows at the next read or poll. Edges are found by
 * comparison: a value handle remembers the level it last saw, and a poll or read notes the
 * difference. One mutex guards the handles, errors and edge choices, and stays held during the
 * calls into the state.
 */
#include "sim/sim_gpio.h"

#include "hw/board_ioctl.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvalin::sim {
namespace {

const char* const kPins[] = {"relay_en", "rs485_sel", "ext_io_en", "wlan_reset", "gprs_en",
                             "spi0_int", "cpu_wkup_3v3"};

bool IsInput(const std::string& pin) { return pin == "spi0_int" || pin == "cpu_wkup_3v3"; }

std::string Prefix() { return std::string(hw::kGpioSysfsDir) + "/"; }

} // namespace

SimGpio::SimGpio(SimFpgaState& state) : m_state(state) {}

void SimGpio::Attach(sysio::SimBackend& backend) { backend.AddDevicePrefix(Prefix(), this); }
void SimGpio::Detach(sysio::SimBackend& backend) { backend.RemoveDevice(Prefix()); }

// Only reads and writes consult the error, given as a positive errno; open, seek and poll of the
// pin go on as before.
void SimGpio::SetPinError(const std::string& pin, int err) {
    std::lock_guard<std::mutex> l(m_mutex);
    if (err)
        m_errors[pin] = err;
    else
        m_errors.erase(pin);
}

int SimGpio::Level(const std::string& pin) const {
    if (pin == "spi0_int")
        return m_state.SpiReady() ? 1 : 0;
    if (pin == "cpu_wkup_3v3")
        return m_state.WakeKey() ? 0 : 1;
    int v = m_state.Line(pin);
    return v < 0 ? 0 : v;
}

void SimGpio::Look(Handle& h) {
    const int level = Level(h.pin);
    if (level == h.level)
        return;
    auto e = m_edges.find(h.pin);
    // Going to 1 needs "rising" and going to 0 needs "falling": a step from 1 to 0 under "rising"
    // compares true with false and leaves the flag alone.
    if (e != m_edges.end() && (e->second == "both" || (e->second == "rising") == (level == 1)))
        h.changed = true;
    // Stored even when no edge matched, so the next comparison starts from here; a pulse that
    // comes and goes between two looks is missed.
    h.level = level;
}

int SimGpio::OnOpen(const std::string& path, int) {
    // The min keeps substr from throwing on a path shorter than the prefix; the empty rest then
    // ends in ENOENT.
    std::string rest = path.substr(std::min(path.size(), Prefix().size()));
    auto slash = rest.find('/');
    if (slash == std::string::npos)
        return -ENOENT;
    const std::string file = rest.substr(slash);
    std::string pin = rest.substr(0, slash);
    if (std::find(std::begin(kPins), std::end(kPins), pin) == std::end(kPins))
        return -ENOENT;
    if (file != "/value" && !(file == "/edge" && IsInput(pin)))
        return -ENOENT;
    std::lock_guard<std::mutex> l(m_mutex);
    int h = m_nextHandle++;
    Handle& handle = m_handles[h];
    handle.pin = pin;
    handle.edgeFile = file == "/edge";
    // Starting from the present level keeps a pin that is already high from counting as a rising
    // edge.
    handle.level = Level(pin);
    // A freshly opened value file reports a change until it is first read.
    handle.changed = !handle.edgeFile && m_edges.count(pin);
    return h;
}

void SimGpio::OnClose(int handle) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_handles.erase(handle);
}

ssize_t SimGpio::OnRead(int handle, void* buf, size_t count) {
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return -EBADF;
    Handle& h = it->second;
    auto err = m_errors.find(h.pin);
    if (err != m_errors.end())
        return -err->second;
    std::string text;
    if (h.edgeFile) {
        auto e = m_edges.find(h.pin);
        text = (e != m_edges.end() ? e->second : std::string("none")) + "\n";
    } else {
        Look(h);
        // Cleared before the offset is examined, so a read at the end that returns 0 bytes clears
        // it too.
        h.changed = false;
        text = h.level ? "1\n" : "0\n";
    }
    size_t off = h.offset;
    if (off >= text.size())
        return 0;
    size_t n = std::min(count, text.size() - off);
    std::memcpy(buf, text.data() + off, n);
    h.offset += n;
    return static_cast<ssize_t>(n);
}

off_t SimGpio::OnSeek(int handle, off_t offset, int whence) {
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return -EBADF;
    const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(it->second.offset) : -1;
    if (base < 0 || base + offset < 0)
        return -EINVAL;
    it->second.offset = static_cast<size_t>(base + offset);
    return base + offset;
}

short SimGpio::OnPoll(int handle, short events) {
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return POLLNVAL;
    // Plain readiness is granted as asked; a noted change adds its two flags even when they were
    // not requested.
    short r = events & (POLLIN | POLLOUT);
    if (!it->second.edgeFile) {
        Look(it->second);
        if (it->second.changed)
            r |= POLLPRI | POLLERR;
    }
    return r;
}

std::optional<Clock::TimePoint> SimGpio::OnPollChangeAt(int handle) {
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_handles.find(handle);
    // The ready line changes at its instants or by the transmitter, which
    // wakes pollers; the wake-up key tells nobody, so its pollers look again.
    if (it == m_handles.end() || it->second.edgeFile || it->second.pin != "spi0_int" || !m_edges.count("spi0_int"))
        return std::nullopt;
    return m_state.SpiReadyChangeAt();
}

ssize_t SimGpio::OnWrite(int handle, const void* buf, size_t count) {
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return -EBADF;
    const std::string& pin = it->second.pin;
    auto err = m_errors.find(pin);
    if (err != m_errors.end())
        return -err->second;
    if (it->second.edgeFile) {
        std::string kind(static_cast<const char*>(buf), count);
        if (!kind.empty() && kind.back() == '\n')
            kind.pop_back();
        if (kind != "none" && kind != "rising" && kind != "falling" && kind != "both")
            return -EINVAL;
        // No edge is stored as a missing entry, which is what Look, OnOpen and OnPollChangeAt test
        // for; the choice belongs to the pin and so to all its handles.
        if (kind == "none")
            m_edges.erase(pin);
        else
            m_edges[pin] = kind;
        return static_cast<ssize_t>(count);
    }
    if (IsInput(pin))
        return -EPERM;
    if (count == 0)
        return 0;
    // The first byte alone decides: "1\n" sets the line to 1 and returns 2.
    char c = *static_cast<const char*>(buf);
    if (c != '0' && c != '1')
        return -EINVAL;
    m_state.SetLine(pin, c - '0');
    return static_cast<ssize_t>(count);
}

} // namespace korvalin::sim
