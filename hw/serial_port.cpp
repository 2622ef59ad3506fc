/*
 * Drives a serial line through the sysio calls. Open applies the settings in raw, non-blocking
 * form, Read and Write move what the line takes or gives at the moment, and ReadUntil and WriteAll
 * build timed transfers on them with the program's clock. Two termios copies are kept: m_current,
 * which SetRate goes on changing, and m_saved, which Close puts back. The error counters read at
 * opening are the base that Control subtracts from later readings. Data and line calls use m_fd as
 * Open left it, so Open comes first.
 */
#include "hw/serial_port.h"

#include "core/clock.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <wx/log.h>

#define wxLOG_COMPONENT "hw/serial_port"

namespace korvalin {

wxSerialPort_x::wxSerialPort_x() {
    std::memset(m_portPath, 0, sizeof m_portPath);
}

wxSerialPort_x::~wxSerialPort_x() = default;

int wxSerialPort_x::Control(int, void*) { return -1; }

wxSerialPort::wxSerialPort(const char* devicePath) {
    std::memset(&m_current, 0, sizeof m_current);
    std::memset(&m_saved, 0, sizeof m_saved);
    std::memset(&m_openCounters, 0, sizeof m_openCounters);
    std::memset(&m_lastCounters, 0, sizeof m_lastCounters);
    if (devicePath) {
        // Going through unsigned char keeps bytes above 127 from being sign-extended into large
        // wide characters.
        for (const char* p = devicePath; *p; ++p)
            m_name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    }
}

wxSerialPort::~wxSerialPort() {
    if (IsOpen())
        Close();
}

speed_t wxSerialPort::MapRate(int bitRate) {
    switch (bitRate) {
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    // 19200 has no case of its own; it and unlisted rates such as 100 end up here.
    default: return B19200;
    }
}

// tcsetattr/tcgetattr go through the seam as the ioctls they are; the
// kernel's termios is the leading part of the C library's.
int wxSerialPort::ApplyNow(const struct termios& t) {
    // TCSETS takes effect at once, without waiting for pending output.
    return sysio::Ioctl(m_fd, TCSETS, const_cast<struct termios*>(&t));
}

int wxSerialPort::ReadBack(struct termios& t) {
    return sysio::Ioctl(m_fd, TCGETS, &t);
}

void wxSerialPort::ReadCounters(serial_icounter_struct& c) {
    std::memset(&c, 0, sizeof c);
    // Pseudo-terminals and USB adapters have no counters; zeros then.
    if (sysio::Ioctl(m_fd, TIOCGICOUNT, &c) < 0)
        std::memset(&c, 0, sizeof c);
}

int wxSerialPort::Open(const char* path, const SerialSettings* settings) {
    if (settings)
        m_settings = *settings;
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    // The new device is opened before the old one is closed, so a failure leaves the old port
    // open. O_NOCTTY keeps the line from becoming the controlling terminal, and O_NONBLOCK keeps
    // reads and writes from blocking.
    int fd = sysio::Open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fd;
    if (m_fd != -1)
        Close();
    m_fd = fd;

    std::memset(&m_current, 0, sizeof m_current);
    ReadBack(m_current);
    // Copied before the changes below, because Close restores the line from it.
    m_saved = m_current;

    std::snprintf(m_portPath, sizeof m_portPath, "%s", path);

    speed_t speed = MapRate(m_settings.bitRate);
    cfsetispeed(&m_current, speed);
    cfsetospeed(&m_current, speed);

    switch (m_settings.parity) {
    case 0:
        m_current.c_cflag &= ~PARENB;
        break;
    case 1:
        m_current.c_cflag |= PARENB | PARODD;
        break;
    default: // even; mark and space are sent as even
        m_current.c_cflag |= PARENB;
        m_current.c_cflag &= ~PARODD;
        break;
    }

    if (m_settings.stopBits == 2)
        m_current.c_cflag |= CSTOPB;
    else
        m_current.c_cflag &= ~CSTOPB;

    // The data size is a field of several bits, not a flag: setting CS7 on top of a leftover CS8
    // would still read as CS8.
    m_current.c_cflag &= ~CSIZE;
    switch (m_settings.dataBits) {
    case 7: m_current.c_cflag |= CS7; break;
    case 6: m_current.c_cflag |= CS6; break;
    case 5: m_current.c_cflag |= CS5; break;
    default: m_current.c_cflag |= CS8; break;
    }

    if (m_settings.hardwareFlow)
        m_current.c_cflag |= CRTSCTS;
    else
        m_current.c_cflag &= ~CRTSCTS;

    // Input must arrive unchanged: ICRNL would turn carriage returns into newlines, and ISTRIP
    // would cut off the eighth bit.
    m_current.c_iflag &= ~(IXON | IXOFF | IXANY | ICRNL | ISTRIP | INPCK | BRKINT);
    m_current.c_iflag |= IGNPAR;
    if (m_settings.softwareFlow)
        m_current.c_iflag |= IXON | IXOFF;

    // Without ICANON, bytes can be read as they come instead of after a whole line.
    m_current.c_lflag &= ~(ICANON | ISIG | ECHO | IEXTEN);
    m_current.c_oflag &= ~OPOST;
    m_current.c_cc[VMIN] = 0;

    ApplyNow(m_current);
    // The driver may accept the call and apply just part of it, so the flags are read back. A
    // difference is logged, and the port stays open.
    struct termios inForce;
    std::memset(&inForce, 0, sizeof inForce);
    if (ReadBack(inForce) == 0) {
        if (inForce.c_lflag != m_current.c_lflag)
            wxLogWarning("c_lflags=0x%x 0x%x", m_current.c_lflag, inForce.c_lflag);
        if (inForce.c_iflag != m_current.c_iflag)
            wxLogWarning("c_iflags=0x%x 0x%x", m_current.c_iflag, inForce.c_iflag);
        if (inForce.c_oflag != m_current.c_oflag)
            wxLogWarning("c_oflags=0x%x 0x%x", m_current.c_oflag, inForce.c_oflag);
    }

    ReadCounters(m_openCounters);
    m_lastCounters = m_openCounters;
    return m_fd;
}

int wxSerialPort::Close() {
    if (!IsOpen())
        return EBADF;
    // Unsent output is dropped, so closing need not wait for it; a caller who needs it sent calls
    // Drain first.
    sysio::Ioctl(m_fd, TCFLSH, static_cast<unsigned long>(TCOFLUSH));
    ApplyNow(m_saved);
    int rc = sysio::Close(m_fd);
    m_fd = -1;
    return rc;
}

int wxSerialPort::Read(void* buf, size_t size, int timeoutMs) {
    struct pollfd pfd;
    pfd.fd = m_fd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    int n = sysio::Poll(&pfd, 1, timeoutMs);
    // A time-out and a failed poll both come back as 0; -1 is kept for a read that fails with
    // something other than EAGAIN.
    if (n <= 0)
        return 0;
    ssize_t got = sysio::Read(m_fd, buf, size);
    if (got < 0)
        return errno == EAGAIN ? 0 : -1;
    return static_cast<int>(got);
}

int wxSerialPort::Write(const void* buf, size_t len) {
    ssize_t n = sysio::Write(m_fd, buf, len);
    // A result of 0 means the line takes nothing right now, and a count below len is normal;
    // WriteAll repeats the call for the rest.
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    return static_cast<int>(n);
}

int wxSerialPort::SetRate(int bitRate) {
    speed_t speed = MapRate(bitRate);
    if (cfsetispeed(&m_current, speed) < 0 || cfsetospeed(&m_current, speed) < 0)
        return -1;
    m_settings.bitRate = bitRate;
    return ApplyNow(m_current);
}

int wxSerialPort::RaiseLines(int flags) {
    int f = flags;
    return sysio::Ioctl(m_fd, TIOCMBIS, &f);
}

int wxSerialPort::ClearLines(int flags) {
    int f = flags;
    return sysio::Ioctl(m_fd, TIOCMBIC, &f);
}

int wxSerialPort::GetLines() {
    int lines = 0;
    if (sysio::Ioctl(m_fd, TIOCMGET, &lines) < 0)
        return -1;
    return lines & 0x1FF;
}

int wxSerialPort::ToggleLines(int flags) {
    int lines = 0;
    if (sysio::Ioctl(m_fd, TIOCMGET, &lines) < 0)
        return -1;
    // The whole line state is read and written back, so lines outside flags keep the state just
    // read.
    lines ^= flags;
    return sysio::Ioctl(m_fd, TIOCMSET, &lines);
}

int wxSerialPort::Break(int duration) {
    // What tcsendbreak does: TCSBRK for the standard break, TCSBRKP in
    // tenths of a second otherwise.
    if (duration <= 0)
        return sysio::Ioctl(m_fd, TCSBRK, 0UL);
    // Rounds up to tenths of a second: 250 ms becomes 3 and 1 ms becomes 1.
    return sysio::Ioctl(m_fd, TCSBRKP, static_cast<unsigned long>((duration + 99) / 100));
}

int wxSerialPort::FormatSettings(char* buf, size_t size) {
    static const char kParity[] = "NOEMS";
    char parity = (m_settings.parity >= 0 && m_settings.parity < 5) ? kParity[m_settings.parity] : '?';
    // One stop bit, parity 0, 8 data bits and 9600 on /dev/ttyS0 give 1N8 9600 /dev/ttyS0. As with
    // snprintf, the result is the full length even when the buffer was too small.
    return std::snprintf(buf, size, "%i%c%i %i %s", m_settings.stopBits, parity, m_settings.dataBits,
                         m_settings.bitRate, m_portPath);
}

int wxSerialPort::Control(int command, void* arg) {
    if (command == SERIAL_CTRL_BREAK)
        return Break(0);
    if (command == SERIAL_CTRL_ERRORS) {
        serial_icounter_struct now;
        ReadCounters(now);
        if (arg) {
            // The caller's argument must have room for four ints: break, framing, overrun and
            // parity errors since the port was opened.
            int* out = static_cast<int*>(arg);
            out[0] = now.brk - m_openCounters.brk;
            out[1] = now.frame - m_openCounters.frame;
            out[2] = now.overrun - m_openCounters.overrun;
            out[3] = now.parity - m_openCounters.parity;
        }
        m_lastCounters = now;
        return 0;
    }
    if (command >= SERIAL_CTRL_REFRESH_FIRST && command <= SERIAL_CTRL_REFRESH_LAST) {
        ReadCounters(m_lastCounters);
        return 0;
    }
    if (command == SERIAL_CTRL_INQUEUE || command == SERIAL_CTRL_OUTQUEUE) {
        int n = 0;
        int rc = sysio::Ioctl(m_fd, command == SERIAL_CTRL_INQUEUE ? FIONREAD : TIOCOUTQ, &n);
        if (arg)
            *static_cast<int*>(arg) = n;
        return rc;
    }
    return -1;
}

// Returns 1 when endSeq was found, 0 on time-out and -1 on a read error. The end sequence itself
// is not added to result, and without one the call runs until time-out or error.
int wxSerialPort::ReadUntil(std::wstring& result, const char* endSeq, int timeoutMs, char quote) {
    const size_t seqLen = endSeq ? std::strlen(endSeq) : 0;
    size_t matched = 0;
    bool quoted = false;
    bool firstByte = true;
    Clock& clock = GetClock();
    auto start = clock.Now();
    const auto limit = std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before the clock, so a sequence completed at the last moment still counts as
        // found.
        if (seqLen > 0 && matched == seqLen)
            return 1;
        if (clock.Now() - start > limit)
            return 0;
        unsigned char c;
        // Short waits of 10 ms let the time limit be checked while the line is silent.
        int n = Read(&c, 1, 10);
        if (n < 0)
            return -1;
        if (n == 0)
            continue;
        if (firstByte) {
            firstByte = false;
            start = clock.Now(); // the time-out counts again from the first byte
        }
        if (!quoted && seqLen > 0 && c == static_cast<unsigned char>(endSeq[matched])) {
            ++matched;
            continue;
        }
        if (!quoted && seqLen > 0 && matched > 0) {
            // Not the end after all: the bytes held back are data.
            for (size_t i = 0; i < matched; ++i)
                result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(endSeq[i])));
            matched = 0;
            // The byte that broke the match may start a new one. With CR LF as the end, A CR CR LF
            // gives A CR: the second CR releases the first as data and is itself held back until
            // LF completes the pair.
            if (c == static_cast<unsigned char>(endSeq[0])) {
                matched = 1;
                continue;
            }
        }
        // Quote characters are kept in the result, and between them the end sequence is plain
        // data.
        if (quote != 0 && c == static_cast<unsigned char>(quote))
            quoted = !quoted;
        result.push_back(static_cast<wchar_t>(c));
    }
}

int wxSerialPort::WriteAll(const void* buf, size_t len, int timeoutMs) {
    const unsigned char* p = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    Clock& clock = GetClock();
    auto start = clock.Now();
    while (done < len) {
        int n = Write(p + done, len - done);
        if (n < 0)
            break;
        if (n == 0) {
            // The time is checked only while the line takes nothing, and a limit of 0 or less
            // means waiting without end.
            if (timeoutMs > 0 && clock.Now() - start > std::chrono::milliseconds(timeoutMs))
                break;
            clock.SleepFor(std::chrono::milliseconds(1));
            continue;
        }
        done += static_cast<size_t>(n);
    }
    // May be less than len after an error or a time-out, so callers compare the two.
    return static_cast<int>(done);
}

int wxSerialPort::Drain() {
    if (!IsOpen())
        return m_fd;
    // On Linux a nonzero argument to TCSBRK sends no break but waits until the output has gone
    // out.
    return sysio::Ioctl(m_fd, TCSBRK, 1UL);
}

int wxSerialPort::FlushOutput() {
    if (!IsOpen())
        return m_fd;
    return sysio::Ioctl(m_fd, TCFLSH, static_cast<unsigned long>(TCOFLUSH));
}

int wxSerialPort::FlushInput() {
    if (!IsOpen())
        return m_fd;
    return sysio::Ioctl(m_fd, TCFLSH, static_cast<unsigned long>(TCIFLUSH));
}

} // namespace korvalin
