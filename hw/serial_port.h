#ifndef KORVALIN_HW_SERIAL_PORT_H
#define KORVALIN_HW_SERIAL_PORT_H

// Raw, non-blocking, byte-oriented serial ports over termios. Every system
// call goes through the sysio seam, so the simulated backend can hand the
// port the slave side of a pseudo-terminal and the kernel's own termios, poll
// and time-outs apply.

#include <linux/serial.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvalin {

struct SerialSettings {
    int bitRate = 0;          // bits per second
    int parity = 0;           // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t dataBits = 0;     // 5..8
    uint8_t stopBits = 0;     // 1 or 2
    uint8_t hardwareFlow = 0; // RTS/CTS
    uint8_t softwareFlow = 0; // XON/XOFF
};

// Modem-control line bits (the Linux TIOCM_* values).
enum SerialLine {
    SERIAL_LINE_DTR = 0x002,
    SERIAL_LINE_RTS = 0x004,
    SERIAL_LINE_CTS = 0x020,
    SERIAL_LINE_DCD = 0x040,
    SERIAL_LINE_RI = 0x080,
    SERIAL_LINE_DSR = 0x100,
};

// Commands of Control().
enum SerialControl {
    SERIAL_CTRL_BREAK = 0,
    SERIAL_CTRL_ERRORS = 256,   // arg: int[4] breaks, framing, overruns, parity since Open
    SERIAL_CTRL_REFRESH_FIRST = 257,
    SERIAL_CTRL_REFRESH_LAST = 260,
    SERIAL_CTRL_INQUEUE = 261,  // arg: int, bytes waiting in the input queue
    SERIAL_CTRL_OUTQUEUE = 262, // arg: int, bytes written and not yet sent
};

class wxSerialPort_x {
public:
    static constexpr size_t PORT_PATH_SIZE = 32;

    wxSerialPort_x();
    virtual ~wxSerialPort_x();

    virtual int ToggleLines(int flags) = 0;
    virtual int ClearLines(int flags) = 0;
    virtual int GetLines() = 0;
    virtual int FormatSettings(char* buf, size_t size) = 0;
    virtual int Control(int command, void* arg);
    virtual int Break(int duration) = 0;
    virtual int SetRate(int bitRate) = 0;
    virtual int RaiseLines(int flags) = 0;

    const SerialSettings& Settings() const { return m_settings; }
    // Device path of the open port: at most 31 characters, always terminated.
    const char* PortPath() const { return m_portPath; }

protected:
    SerialSettings m_settings;
    char m_portPath[PORT_PATH_SIZE];
};

class wxSerialPort : public wxSerialPort_x {
public:
    // devicePath may be null. Nothing is opened here.
    explicit wxSerialPort(const char* devicePath);
    ~wxSerialPort() override;
    wxSerialPort(const wxSerialPort&) = delete;
    wxSerialPort& operator=(const wxSerialPort&) = delete;

    // Opens path read-write, non-blocking, without becoming the controlling
    // terminal, and sets the line from settings (or the stored record when
    // settings is null). Returns the descriptor, or a negative value with errno set.
    int Open(const char* path, const SerialSettings* settings);
    // 9 (EBADF) when not open; otherwise the result of close.
    int Close();
    bool IsOpen() const { return m_fd != -1; }
    int Fd() const { return m_fd; }
    const std::wstring& Name() const { return m_name; }
    // The settings asked for at the last Open/SetRate (a pseudo-terminal
    // keeps neither parity nor word length, so those are checked here).
    const struct termios& Requested() const { return m_current; }

    // Waits up to timeoutMs for input; 0 when nothing came (or EAGAIN), the
    // count read, or -1.
    int Read(void* buf, size_t size, int timeoutMs);
    // One write: the count written, 0 on EAGAIN, or -1.
    int Write(const void* buf, size_t len);

    int ToggleLines(int flags) override;
    int ClearLines(int flags) override;
    int GetLines() override;
    int FormatSettings(char* buf, size_t size) override;
    int Control(int command, void* arg) override;
    int Break(int duration) override;
    int SetRate(int bitRate) override;
    int RaiseLines(int flags) override;

    // Reads bytes until the end sequence has come outside a quoted part; the
    // sequence is not stored. 1 when found, 0 on time-out, -1 on a read error.
    virtual int ReadUntil(std::wstring& result, const char* endSeq, int timeoutMs, char quote);

    // Repeats Write until all is out, a write fails or timeoutMs (0 = no limit)
    // passed; returns the bytes written.
    int WriteAll(const void* buf, size_t len, int timeoutMs);
    int Drain();
    int FlushOutput();
    int FlushInput();

    // The bit-rate mapping of the line settings (unsupported rates give 19200).
    static speed_t MapRate(int bitRate);

private:
    int ApplyNow(const struct termios& t);
    int ReadBack(struct termios& t);
    void ReadCounters(serial_icounter_struct& c);

    int m_fd = -1;
    struct termios m_current;
    struct termios m_saved;
    serial_icounter_struct m_openCounters;
    serial_icounter_struct m_lastCounters;
    std::wstring m_name;
};

} // namespace korvalin

#endif
