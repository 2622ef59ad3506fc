#include "sim/sim_gpio.h"

#include "hw/board_ioctl.h"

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

int SimGpio::OnOpen(const std::string& path, int) {
    std::string rest = path.substr(std::min(path.size(), Prefix().size()));
    auto slash = rest.find('/');
    if (slash == std::string::npos || rest.substr(slash) != "/value")
        return -ENOENT;
    std::string pin = rest.substr(0, slash);
    if (std::find(std::begin(kPins), std::end(kPins), pin) == std::end(kPins))
        return -ENOENT;
    std::lock_guard<std::mutex> l(m_mutex);
    int h = m_nextHandle++;
    m_handles[h].pin = pin;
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
    auto err = m_errors.find(it->second.pin);
    if (err != m_errors.end())
        return -err->second;
    char text[2] = {Level(it->second.pin) ? '1' : '0', '\n'};
    size_t off = it->second.offset;
    if (off >= sizeof text)
        return 0;
    size_t n = std::min(count, sizeof text - off);
    std::memcpy(buf, text + off, n);
    it->second.offset += n;
    return static_cast<ssize_t>(n);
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
    if (IsInput(pin))
        return -EPERM;
    if (count == 0)
        return 0;
    char c = *static_cast<const char*>(buf);
    if (c != '0' && c != '1')
        return -EINVAL;
    m_state.SetLine(pin, c - '0');
    return static_cast<ssize_t>(count);
}

} // namespace korvalin::sim
