/*
 * Switches the board's lines and watches a platform pin for changes. The named setters and getters
 * funnel into SetPinLine and GetPinLine, which pick the driver or sysfs by whether the constructor
 * got a descriptor. GpioPinEvents is independent of that choice: it arms the pin's edge setting,
 * keeps the value file open and polls it, and gives up the descriptor when polling fails.
 */
#include "hw/gpio.h"
#include "core/repeat_report.h"

#include "hw/board_ioctl.h"
#include "hw/sysfs.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <wx/log.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#define wxLOG_COMPONENT "hw/gpio"

namespace korvalin {
int CpuBoardRevision() {
    // Looked up on each call, so a reader installed after start-up takes effect at the next one.
    CpuBoardRevisionFn fn = g_cpuBoardRevisionSeam.Get();
    return fn ? fn() : 0;
}

GPIO::GPIO(const char* devicePath) : m_fd(sysio::Open(devicePath, O_RDWR)) {
    if (m_fd < 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "gpio:*** Error: Can not open device %s ErrNo=%d", devicePath, errno);
        m_fd = -1;
    }
}

GPIO::~GPIO() {
    if (m_fd >= 0)
        sysio::Close(m_fd);
}

int GPIO::SetLine(unsigned long command, bool flag) {
    if (m_fd < 0)
        return 0;
    unsigned char value = flag ? 1 : 0;
    return sysio::Ioctl(m_fd, command, &value);
}

// The driver wins whenever it is open. Without it, a null pin marks a line that has no sysfs
// counterpart, and the call does nothing and returns 0.
int GPIO::SetPinLine(unsigned nr, const char* pin, bool flag) {
    if (m_fd >= 0)
        return SetLine(hw::BoardLineRequest(nr), flag);
    return pin ? sysfs_gpio_write(pin, flag) : 0;
}

// Reads a level only without the driver and with a pin name; otherwise the result is
// NotImplemented()'s 1, which says nothing about the line.
int GPIO::GetPinLine(const char* pin) {
    if (m_fd < 0 && pin)
        return sysfs_gpio_read(pin);
    return NotImplemented();
}

int GPIO::SetRelayEn(bool f) { return SetPinLine(hw::kLineRelayEn, "relay_en", f); }
int GPIO::SetRs485Sel(bool f) { return SetPinLine(hw::kLineRs485Sel, "rs485_sel", f); }
// Comparing with != flips the flag on revision 2 only: true is sent as 0 there and as 1 on any
// other revision.
int GPIO::SetExtIoEn(bool f) {
    // Revision 2 boards have the enable inverted behind the driver; the sysfs pin is not.
    if (m_fd >= 0)
        return SetLine(hw::BoardLineRequest(hw::kLineExtIoEn), f != (CpuBoardRevision() == 2));
    return sysfs_gpio_write("ext_io_en", f);
}
int GPIO::SetWlanReset(bool f) { return SetPinLine(hw::kLineWlanReset, "wlan_reset", f); }
int GPIO::SetWlanDtr(bool f) { return SetPinLine(hw::kLineWlanDtr, nullptr, f); }
int GPIO::SetWlanRts(bool f) { return SetPinLine(hw::kLineWlanRts, nullptr, f); }
int GPIO::SetGprsEn(bool f) { return SetPinLine(hw::kLineGprsEn, "gprs_en", f); }
int GPIO::SetLine1A(bool f) { return SetPinLine(hw::kLine1A, nullptr, f); }
int GPIO::SetLcdLamp(bool f) { return SetPinLine(hw::kLineLcdLamp, nullptr, f); }
int GPIO::SetLcdInverter(bool f) { return SetPinLine(hw::kLineLcdInverter, nullptr, f); }
int GPIO::SetLcdPower(bool f) { return SetPinLine(hw::kLineLcdPower, nullptr, f); }

int GPIO::GetRelayEn() { return GetPinLine("relay_en"); }
int GPIO::GetRs485Sel() { return GetPinLine("rs485_sel"); }
int GPIO::GetExtIoEn() { return GetPinLine("ext_io_en"); }
int GPIO::GetWlanReset() { return GetPinLine("wlan_reset"); }
int GPIO::GetWlanDtr() { return GetPinLine(nullptr); }
int GPIO::GetWlanRts() { return GetPinLine(nullptr); }
int GPIO::GetGprsEn() { return GetPinLine("gprs_en"); }
int GPIO::GetLine1A() { return GetPinLine(nullptr); }
int GPIO::GetLcdLamp() { return GetPinLine(nullptr); }
int GPIO::GetLcdInverter() { return GetPinLine(nullptr); }
int GPIO::GetLcdPower() { return GetPinLine(nullptr); }

int GPIO::NotImplemented() {
    wxLogDebug("*** Warning Not implemented function called **\n");
    return 1;
}

bool GPIO::IsSpiReady() {
    // Here a 1 means ready, while the driver's pin below means ready at 0. A failed read gives -1
    // and so counts as not ready.
    if (m_fd < 0)
        return sysfs_gpio_read(kSpiReadyPin) > 0;
    hw::BoardPinRequest req{};
    // Copies just the four letters, without a terminator; the rest of the request is zero from its
    // initializer.
    std::memcpy(req.name, "PA15", 4);
    sysio::Ioctl(m_fd, hw::kBoardSelectPin, &req);
    int res = sysio::Ioctl(m_fd, hw::kBoardGetPin, &req);
    if (res != 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "ioctl GET_PIN %d", res);
        return false;
    }
    return req.value == 0;
}

// ---------------------------------------------------------------------------
// Pin change events

GpioPinEvents::GpioPinEvents(const char* pin) {
    // A name too long for either buffer leaves the object without events instead of opening a
    // truncated path.
    char edge[128], value[128];
    const int e = std::snprintf(edge, sizeof edge, "%s/%s/edge", hw::kGpioSysfsDir, pin);
    const int v = std::snprintf(value, sizeof value, "%s/%s/value", hw::kGpioSysfsDir, pin);
    if (e < 0 || e >= static_cast<int>(sizeof edge) || v < 0 || v >= static_cast<int>(sizeof value))
        return;
    // A pin without an edge setting (no interrupt behind it) is not an error:
    // its readers poll it as before.
    const int fd = sysio::Open(edge, O_WRONLY);
    if (fd < 0)
        return;
    static const char kBoth[] = "both";
    // The terminating zero is left out, so four bytes go out; a shorter write counts as a failure.
    const bool set = sysio::Write(fd, kBoth, sizeof kBoth - 1) == static_cast<ssize_t>(sizeof kBoth - 1);
    sysio::Close(fd);
    if (!set)
        return;
    m_fd = sysio::Open(value, O_RDONLY);
    if (m_fd >= 0)
        Take(); // a freshly opened value file reports a change at once
}

GpioPinEvents::~GpioPinEvents() {
    if (m_fd >= 0)
        sysio::Close(m_fd);
}

// A sysfs value file keeps reporting a change until it is read again from the start. The text
// itself is discarded.
void GpioPinEvents::Take() {
    char text[8];
    if (sysio::Seek(m_fd, 0, SEEK_SET) == 0)
        (void)sysio::Read(m_fd, text, sizeof text);
}

// Each round recomputes the time left, so an interrupted poll or an early time-out does not
// lengthen the wait. A remainder of 1.2 ms polls for 2 ms.
bool GpioPinEvents::WaitForChange(Clock::TimePoint deadline) {
    Clock& clock = GetClock();
    while (m_fd >= 0) {
        // Whole milliseconds, rounded up: the wait does not end before the deadline.
        const auto left = deadline - clock.Now();
        const long long ms =
            left.count() <= 0 ? 0 : (std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 999) / 1000;
        struct pollfd p = {m_fd, POLLPRI | POLLERR, 0};
        // With the deadline already past this still polls once with 0 ms, so a change that is
        // pending is reported. Waits beyond INT_MAX ms are capped and continued by the loop.
        const int r = sysio::Poll(&p, 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        if (r < 0 && errno == EINTR)
            continue;
        // POLLNVAL comes with a successful return that sets no errno, hence EBADF in the message.
        // Dropping the descriptor makes Available() false and later waits return at once.
        if (r < 0 || (r > 0 && (p.revents & POLLNVAL))) {
            ZEL_LOG_REPEATABLE(wxLOG_Error, "gpio:*** Error: the pin's change events failed, ErrNo=%d", r < 0 ? errno : EBADF);
            sysio::Close(m_fd);
            m_fd = -1;
            return false;
        }
        if (r > 0 && (p.revents & (POLLPRI | POLLERR))) {
            Take();
            return true;
        }
        if (ms == 0 || clock.Now() >= deadline)
            return false;
    }
    return false;
}

} // namespace korvalin
