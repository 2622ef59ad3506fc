#ifndef KORVALIN_HW_GPIO_H
#define KORVALIN_HW_GPIO_H

// The board's control lines. They are switched through the FPGA configuration
// driver, one ioctl per line; when that device cannot be opened, the lines the
// platform GPIO driver also exports are switched through their sysfs pins.
// The choice is made once, at construction.

#include "core/clock.h"
#include "core/scoped_install.h"

namespace korvalin {

// The CPU board's revision is known to the instrument devices, which install a
// reader at start-up; without one the revision counts as 0.
using CpuBoardRevisionFn = int (*)();
inline Seam<int()> g_cpuBoardRevisionSeam;
int CpuBoardRevision();

class GPIO {
public:
    explicit GPIO(const char* devicePath);
    ~GPIO();
    GPIO(const GPIO&) = delete;
    GPIO& operator=(const GPIO&) = delete;

    bool HasDriver() const { return m_fd >= 0; }

    // One line request on the driver; 0 without it.
    int SetLine(unsigned long command, bool flag);

    int SetRelayEn(bool flag);
    int SetRs485Sel(bool flag);
    int SetExtIoEn(bool flag);
    int SetWlanReset(bool flag);
    int SetWlanDtr(bool flag);
    int SetWlanRts(bool flag);
    int SetGprsEn(bool flag);
    int SetLine1A(bool flag);
    int SetLcdLamp(bool flag);
    int SetLcdInverter(bool flag);
    int SetLcdPower(bool flag);

    // The driver cannot read lines back: those readers give NotImplemented().
    // Without the driver, lines with a sysfs pin read it (1, 0, -1 on failure).
    int GetRelayEn();
    int GetRs485Sel();
    int GetExtIoEn();
    int GetWlanReset();
    int GetWlanDtr();
    int GetWlanRts();
    int GetGprsEn();
    int GetLine1A();
    int GetLcdLamp();
    int GetLcdInverter();
    int GetLcdPower();

    int NotImplemented();

    // The transmitter's SPI-ready input (active low on the driver's pin PA15).
    // A line that cannot be read is not ready.
    bool IsSpiReady();
    // The same input's sysfs pin.
    static constexpr const char* kSpiReadyPin = "spi0_int";

private:
    int SetPinLine(unsigned nr, const char* pin, bool flag);
    int GetPinLine(const char* pin);

    int m_fd;
};

// The change events of a platform GPIO pin. With the pin's edge setting at
// "both", its sysfs value file raises an exceptional condition (POLLPRI) at
// each change of level, which a read from the file's start takes; the wait's
// time-out runs on the program clock. Without the pin or its edge setting the
// pin reports nothing (Available() false): its readers poll its level.
class GpioPinEvents {
public:
    explicit GpioPinEvents(const char* pin);
    ~GpioPinEvents();
    GpioPinEvents(const GpioPinEvents&) = delete;
    GpioPinEvents& operator=(const GpioPinEvents&) = delete;

    bool Available() const { return m_fd >= 0; }
    // Waits until the pin changes or the deadline has passed; a change since
    // the last wait ended counts at once. True when it changed. A poll that
    // fails leaves the pin without events.
    bool WaitForChange(Clock::TimePoint deadline);

private:
    void Take();
    int m_fd = -1;
};

} // namespace korvalin

#endif
