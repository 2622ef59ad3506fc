/*
 * Drives the extender units as a Modbus RTU client on a serial line: it opens and sets the port,
 * finds and resets units, and switches relays. A relay command turns an address into unit, board,
 * mux and row select, and RelayStep then writes, tests, reads back and releases. All exchanges
 * share one client whose destination unit is set before use, so m_lock is held for a whole
 * command. Most failures return as non-zero codes; the reset and the whole-row command also throw
 * SwitchError.
 */
#include "hw/extender_port.h"

#include "core/clock.h"
#include "core/config_keys.h"
#include "core/log_setup.h"
#include "core/repeat_report.h"
#include "core/utils.h"
#include "hw/communication_bus.h"
#include "hw/fpga_reg.h"
#include "hw/hw_log.h"
#include "hw/modbus_client.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

#include <wx/log.h>

#define wxLOG_COMPONENT "hw/extender_port"

namespace korvalin {

namespace {

using namespace extender_reg;

constexpr int kReadTimeoutMs = 250;
constexpr int kByteTimeoutMs = 100;
constexpr int kSettleMs = 5;
constexpr int kResetWaitMs = 3000;
constexpr long long kRetryWindowMs = 29999; // beyond this the retries stop
constexpr int kCountAttempts = 5;

void SleepMs(int ms) { GetClock().SleepFor(std::chrono::milliseconds(ms)); }

long long ElapsedMs(Clock::TimePoint since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Now() - since).count();
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off, since vsnprintf stops at the buffer's size and still
// terminates it.
std::string Format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A failed call of the transport, with the system's text; errno is left as
// it was for the caller. Said once and counted: the bus worker polls a line
// that stays broken.
void LogTransportError(const char* call)
{
    const int e = errno;
    ZEL_LOG_REPEATABLE(wxLOG_Error, "%s: %s", call, ErrnoText(e).c_str());
    errno = e;
}

// Transport callbacks of the client. The time-out counts from the call, on
// the program's clock (poll looks at a test clock again while it waits).
int32_t PortRead(uint8_t* buf, uint16_t count, int32_t timeoutMs, void* arg)
{
    // A zero or negative time-out takes no bytes, not even ones already waiting.
    if (timeoutMs <= 0)
        return 0;
    const int fd = static_cast<ExtenderPort*>(arg)->Fd();
    const auto deadline = GetClock().Now() + std::chrono::milliseconds(timeoutMs);
    uint16_t got = 0;
    while (got < count) {
        // The remaining time is worked out afresh on each pass, so interrupted calls and bytes
        // that trickle in do not stretch the deadline. When it passes, the bytes received so far
        // are counted and returned; -1 is kept for a failure of the line.
        long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - GetClock().Now()).count();
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        int n = sysio::Poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            LogTransportError("poll");
            return -1;
        }
        // An empty poll does not end the wait by itself. The loop goes back to compare the
        // program's clock with the deadline, which matters when a test clock runs differently from
        // real time.
        if (n == 0 || !(p.revents & POLLIN)) {
            if (n > 0 && (p.revents & (POLLERR | POLLNVAL))) {
                // Poll reports these conditions in revents and does not set errno, so a fitting
                // value is put there for the log text and the caller.
                errno = EIO;
                LogTransportError("poll");
                return -1;
            }
            continue;
        }
        ssize_t r = sysio::Read(fd, buf + got, count - got);
        if (r < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            LogTransportError("read");
            return -1;
        }
        // Read can return 0 here because the port is set with VMIN and VTIME at 0; that adds
        // nothing and the loop goes on waiting.
        got = static_cast<uint16_t>(got + r);
    }
    return got;
}

int32_t PortWrite(const uint8_t* buf, uint16_t count, int32_t /*timeoutMs*/, void* arg)
{
    const int fd = static_cast<ExtenderPort*>(arg)->Fd();
    // Drops unread input before a request goes out. Without it, late bytes of an earlier answer
    // would be taken as the start of the answer to this one.
    sysio::Ioctl(fd, TCFLSH, static_cast<unsigned long>(TCIFLUSH));
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = sysio::Write(fd, buf + done, count - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            // If some bytes already went out, their count is returned instead of -1, so the caller
            // sees a short write.
            return done ? done : -1;
        }
        done = static_cast<uint16_t>(done + n);
    }
    return done;
}

// A speed that is not listed becomes 38400 without a message.
speed_t BaudConstant(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B38400;
    }
}

// A failed exchange with a unit: what failed (time-out, CRC, the unit's
// exception code), which unit and register, and the command's own context
// go to the measuring log and the debug log every time, and to the Modbus
// dump when that is on.
void ReportExchangeError(int code, int unit, int reg, const std::string& context)
{
    // Positive codes are exceptions answered by the unit; zero and below are the client's own
    // results, for which modbus_error_text has the wording.
    const std::string what = code > 0 ? Format("Modbus exception code %d", code)
                                      : Format("%s (code: %d)", modbus_error_text(code), code);
    // Trailing newlines are taken off so that the log row stays on one line. The dump gets the
    // context unchanged.
    std::string shown = context;
    while (!shown.empty() && shown.back() == '\n')
        shown.pop_back();
    const std::string row = Format("Extender unit %d register %d: %s | %s", unit, reg, what.c_str(), shown.c_str());
    AddHwLogRow(kSourceSwitch, Format("Extender %d", unit), row);
    wxLogDebug("%s", row.c_str());
    modbus_report_error(code, context);
}

// The set, test, read and release texts must all take name, unit, board, mux, ctrl and row select
// in this order. The compiler cannot check a format that arrives as a variable.
std::string RelayContext(const char* fmt, const RelayName& rn, int unit, int board, int ctrl)
{
    return Format(fmt, rn.name.c_str(), unit, board, rn.mux, ctrl, rn.row_sel);
}

// The mux number becomes one set bit, spread over three registers of eight bits each. Mux 10 is
// bit 10, so block[3] is 4 while block[2] and block[4] are 0. The names from modbus_relay_name go
// up to mux 21, which fits the 24 bits sent. A mux of 32 or more sets no bit, as shifting that far
// is undefined.
void FillBlock(uint16_t* block, uint16_t ctrl, const RelayName& rn)
{
    uint32_t bits = rn.mux < 32 ? (1u << rn.mux) : 0u;
    block[0] = ctrl;
    block[1] = rn.row_sel;
    block[2] = static_cast<uint16_t>(bits & 0xFF);
    block[3] = static_cast<uint16_t>((bits >> 8) & 0xFF);
    block[4] = static_cast<uint16_t>((bits >> 16) & 0xFF);
}

// The failure contexts of one relay command, in step order: set, test, read, release.
struct StepTexts {
    const char* set;
    const char* test;
    const char* read;
    const char* release;
    const char* mismatch;   // formatted with the expected result and the four words
    bool mismatchToDump;    // else standard output
};

// One relay step on the blocks of boards first..first+count-1 of the
// addressed unit, every block carrying the same relay.
int RelayStep(ExtenderPort& port, int unit, int first, int count, bool on, const RelayName& rn,
              const StepTexts& t)
{
    MbcContext* ctx = port.Context();
    mbc_set_destination(ctx, static_cast<uint8_t>(unit));
    // The blocks of neighbouring boards follow each other in the register map, so a single write
    // reaches all boards from first on. The caller must keep first + count within EXTENDER_BOARDS,
    // because regs and words are sized for one unit.
    const uint16_t start = static_cast<uint16_t>(kRelayBlock + kRelayBlockSize * first);
    const uint16_t n = static_cast<uint16_t>(kRelayBlockSize * count);
    uint16_t regs[kRelayBlockSize * EXTENDER_BOARDS];
    auto fill = [&](uint16_t ctrl) {
        for (int b = 0; b < count; ++b)
            FillBlock(regs + kRelayBlockSize * b, ctrl, rn);
    };

    const uint16_t ctrl = on ? kCtrlClose : kCtrlOpen;
    fill(ctrl);
    int r = mbc_write_multiple_registers(ctx, start, n, regs);
    if (r != MBC_ERROR_NONE) {
        ReportExchangeError(r, unit, start, RelayContext(t.set, rn, unit, first, ctrl));
        return r;
    }
    // Relay contacts need time to move, so the test command waits until they have settled.
    SleepMs(kSettleMs);
    const uint16_t test = on ? kCtrlTestClosed : kCtrlTestOpened;
    fill(test);
    r = mbc_write_multiple_registers(ctx, start, n, regs);
    if (r != MBC_ERROR_NONE) {
        ReportExchangeError(r, unit, start, RelayContext(t.test, rn, unit, first, test));
        return r;
    }
    uint16_t words[EXTENDER_BOARDS] = {};
    // The words of all boards are read even for a single one. Only first to first+count-1 are
    // judged, but the mismatch text shows four of them.
    r = mbc_read_holding_registers(ctx, kTestResult, EXTENDER_BOARDS, words);
    if (r != MBC_ERROR_NONE) {
        ReportExchangeError(r, unit, kTestResult, RelayContext(t.read, rn, unit, first, test));
        return r;
    }
    // Matches the decoder's results: 1 for closed, 2 for opened. A decoded 0, for an unclear word
    // or boards that disagree, fails in both directions.
    const int expected = on ? 1 : 2;
    const int got = modbus_decode_test_results(words, first, count);
    if (got != expected) {
        std::string line = Format(t.mismatch, expected, words[0], words[1], words[2], words[3]);
        if (t.mismatchToDump) {
            modbus_dump(line);
        } else {
            // The retries of a stuck relay read the same words again and again.
            ZEL_LOG_REPEATABLE(wxLOG_Error, "%s", line.c_str());
        }
        // The release below follows only a test that matched. After a mismatch, a retry begins the
        // whole sequence again with the switch command.
        return -1;
    }
    fill(kCtrlRelease);
    r = mbc_write_multiple_registers(ctx, start, n, regs);
    if (r != MBC_ERROR_NONE) {
        ReportExchangeError(r, unit, start, RelayContext(t.release, rn, unit, first, kCtrlRelease));
        return r;
    }
    return 0;
}

const StepTexts kRelayTexts = {
    "Failed to set relay - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to set test relays - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to read test relays - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to reset test relays - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "error: 100 | Test result expected: %d got: [%d, %d, %d, %d]\n",
    false,
};

const StepTexts kBypassTexts = {
    "Failed to set bypass relays - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to set test relays for bypass - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to read test relays for bypass - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to reset test relays for bypass - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "error: 100 | Test result for bypass expected: %d got: [%d, %d, %d, %d]\n",
    false,
};

// Here a wrong test result goes to the Modbus dump, so it shows only when that is switched on.
// Failed writes and reads are reported as for the other commands.
const StepTexts kColumnTexts = {
    "Failed to set relays - INFO: REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to set test relays - INFO: REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to read test relays - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "Failed to clear test relays - REL Name: %s\tunit: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n",
    "error: 100 | Test result expected: %d got: [%d, %d, %d, %d]\n",
    true,
};

void PrintCommandOption(const RelayName& rn, int unit, int board, int ctrl)
{
    std::printf("REL command opt: %s\textender: %d\tboard: %d\tmux: %d\tctrl: %d\trow_sel: %d\n", rn.name.c_str(),
                unit, board, rn.mux, ctrl, rn.row_sel);
}

// A relay that names no position is refused, and said so, instead of being
// passed as done: the caller would measure on an electrode never connected.
int InvalidPosition(const SwitchAddress& relay, const char* what)
{
    std::string text = Format("Invalid relay position (%s) - address: %d\trow: %d\n", what, relay.m_address,
                              relay.m_row);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    modbus_report_error(MBC_ERROR_INVALID_ARGUMENT, text);
    return MBC_ERROR_INVALID_ARGUMENT;
}

// Addresses count from 1 and rows from 0. Address 0 has to be stopped here: the division would
// truncate -1 to 0 and give unit 1 with column 0, which is the bypass relay and not an electrode.
bool ElectrodeValid(const SwitchAddress& relay)
{
    return relay.m_address >= 1 && relay.m_address <= EXTENDER_MAX_UNIT * EXTENDER_ELECTRODES &&
           relay.m_row >= 0 && relay.m_row < EXTENDER_ROWS;
}

// Switches the column 0 relay of the row on every board that comes before the electrode's own. For
// an electrode on board 2 of unit 3 these are all boards of units 1 and 2, then boards 0 and 1 of
// unit 3. An electrode on board 0 of unit 1 has none before it, so nothing is sent and the result
// is 0.
int SetBypass(ExtenderPort& port, const SwitchAddress& relay, bool verbose)
{
    const int n = relay.m_address;
    const int unit = (n - 1) / EXTENDER_ELECTRODES + 1;
    const int board = ((n - 1) / EXTENDER_COLUMNS) % EXTENDER_BOARDS;
    RelayName rn = modbus_relay_name(0, relay.m_row, 0);
    if (rn.name == "-")
        return InvalidPosition(relay, "bypass");
    for (int u = 1; u <= unit; ++u) {
        const int boards = u < unit ? EXTENDER_BOARDS : board;
        if (boards == 0)
            continue;
        if (verbose)
            PrintCommandOption(rn, u, 0, relay.m_on ? kCtrlClose : kCtrlOpen);
        int r = RelayStep(port, u, 0, boards, relay.m_on, rn, kBypassTexts);
        // Stops at the first unit that fails. Units already switched stay as they are, and a retry
        // goes through all of them again.
        if (r != 0)
            return r;
    }
    return 0;
}

// Repeats attempt until it returns 0, without a pause between tries. It gives up only when
// minTries are used and the window has also passed. With minTries 5, attempts that fail after 1 s
// each go on until about 30 s, while attempts of 10 s each stop after the fifth, at 50 s. The
// result of the last attempt is returned.
template <class F>
int Retry(int minTries, F attempt)
{
    const auto start = GetClock().Now();
    int r = -1;
    for (int tries = 0;; ++tries) {
        if (tries >= minTries && ElapsedMs(start) > kRetryWindowMs)
            break;
        r = attempt();
        if (r == 0)
            break;
    }
    return r;
}

// Tries up to five times in a row before calling the unit absent, so one lost frame does not hide
// it. The info argument is written only on success.
int ReadStatus(ExtenderPort& port, int unit, ExtenderInfo& info)
{
    MbcContext* ctx = port.Context();
    uint16_t regs[kStatusCount] = {};
    int r = -1;
    for (int attempt = 0; attempt < kCountAttempts; ++attempt) {
        mbc_set_destination(ctx, static_cast<uint8_t>(unit));
        r = mbc_read_holding_registers(ctx, kStatus, kStatusCount, regs);
        if (r == MBC_ERROR_NONE)
            break;
    }
    if (r != MBC_ERROR_NONE)
        return r;
    info = modbus_decode_status(static_cast<uint8_t>(unit), regs);
    return 0;
}

int ReadResetStatus(ExtenderPort& port, int unit, uint16_t& status)
{
    MbcContext* ctx = port.Context();
    mbc_set_destination(ctx, static_cast<uint8_t>(unit));
    return mbc_read_holding_registers(ctx, kResetStatus, 1, &status);
}

// Reads a unit's reset status, retrying as the reset allows; false when the
// unit stayed silent for the whole window.
bool ReadResetStatusRetry(ExtenderPort& port, int unit, Clock::TimePoint start, uint16_t& status)
{
    for (int tries = 0;; ++tries) {
        if (ReadResetStatus(port, unit, status) == MBC_ERROR_NONE)
            return true;
        // Both limits must be reached: five failed reads and more than 29999 ms since start. The
        // caller takes start once per unit, so reading again after a boost uses up the same
        // window.
        if (tries + 1 >= kCountAttempts && ElapsedMs(start) > kRetryWindowMs)
            return false;
    }
}

} // namespace

// Voltage and percentage are each the sum of two registers, added in 32 bits and capped. Registers
// of 40000 and 30000 give 65535, where 16-bit arithmetic would wrap to 4464.
ExtenderInfo modbus_decode_status(uint8_t address, const uint16_t regs[extender_reg::kStatusCount])
{
    ExtenderInfo info;
    info.address = address;
    info.millivolts = static_cast<uint16_t>(std::min<uint32_t>(0xFFFFu, uint32_t(regs[3]) + regs[6]));
    info.percent = static_cast<uint16_t>(std::min<uint32_t>(0xFFFFu, uint32_t(regs[5]) + regs[8]));
    return info;
}

// Looks only at bits 7 and 6. With just bit 7 set, as in 0x80, the result is 1 for closed; with
// just bit 6, as in 0x40, it is 2 for opened. Both or neither give 0, no clear result.
int modbus_decode_test_result(uint16_t word)
{
    switch ((word >> 6) & 3) {
    case 2: return 1;
    case 1: return 2;
    default: return 0;
    }
}

// Gives a result only when all boards in the range agree. For the words 0x80, 0x80, 0x40, 0x80
// starting at board 0, two boards give 1 but four boards give 0. A range outside the array also
// gives 0, before any word is read.
int modbus_decode_test_results(const uint16_t words[EXTENDER_BOARDS], int firstBoard, int boards)
{
    if (firstBoard < 0 || boards < 1 || firstBoard + boards > EXTENDER_BOARDS)
        return 0;
    const int first = modbus_decode_test_result(words[firstBoard]);
    for (int b = firstBoard + 1; b < firstBoard + boards; ++b)
        if (modbus_decode_test_result(words[b]) != first)
            return 0;
    return first;
}

ExtenderPort::ExtenderPort(std::string path) : m_path(std::move(path)) {}

ExtenderPort::~ExtenderPort() { ClosePort(); }

// An open port keeps running on its old path; the new one is used when the port is next opened,
// for instance by ReopenPort.
void ExtenderPort::SetPortPath(const std::string& path)
{
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    m_path = path;
}

std::string ExtenderPort::PortPath()
{
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    return m_path;
}

// Opens the port on first use. After a failed setup m_fd stays -1, so the next request tries
// again.
void ExtenderPort::EnsureSetup()
{
    if (m_fd.load() == -1)
        Setup();
}

// Returns 0 with m_fd set, or -1 with m_fd untouched and the new descriptor closed again.
int ExtenderPort::OpenPort(const char* path, int baud)
{
    int fd = sysio::Open(path, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        LogTransportError("open");
        return -1;
    }
    struct serial_rs485 rs485;
    std::memset(&rs485, 0, sizeof rs485);
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.delay_rts_before_send = 0;
    rs485.delay_rts_after_send = 0;
    bool rs485Mode = true;
    if (sysio::Ioctl(fd, TIOCSRS485, &rs485) < 0) {
        // These codes mean that the driver does not know the request, which is tolerated. Any
        // other error means trouble with the line itself, and the port is given up.
        if (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) {
            // A line without the kernel's RS-485 mode (a pseudo-terminal, a USB
            // adapter that switches direction itself) still carries the frames.
            rs485Mode = false;
            if (!m_rs485NoticeGiven.exchange(true))
                wxLogWarning("RS485 mode not available on %s (%s): using the port without it", path,
                             ErrnoText(errno).c_str());
        } else {
            LogTransportError("ioctl TIOCSRS485");
            sysio::Close(fd);
            return -1;
        }
    }

    // The descriptor is published only once the line is set: the bus
    // thread must never talk at the wrong speed or framing, and a port whose
    // settings cannot be applied is not used at all.
    struct termios t;
    std::memset(&t, 0, sizeof t);
    if (sysio::Ioctl(fd, TCGETS, &t) < 0) {
        LogTransportError("tcgetattr");
        sysio::Close(fd);
        return -1;
    }
    // Frames are binary, so input must pass unchanged: ICRNL would turn 0x0D into 0x0A, ISTRIP
    // would clear the top bit, and IXON would swallow 0x11 and 0x13 as flow control.
    t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON | IXOFF | IXANY);
    t.c_iflag |= IGNPAR;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
    // Eight data bits and, since there is no parity, two stop bits, which keeps the character
    // length that Modbus RTU asks for. CLOCAL ignores the modem lines and CREAD turns the receiver
    // on.
    t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
    // In canonical mode the driver would hold bytes back until a line end, which a Modbus frame
    // does not have.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG | IEXTEN);
    // With both at 0 a read returns at once with whatever is there. All waiting is done by poll in
    // PortRead, which keeps the time-outs on the program's clock.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, BaudConstant(baud));
    cfsetospeed(&t, BaudConstant(baud));
    if (sysio::Ioctl(fd, TCSETS, &t) < 0) {
        LogTransportError("tcsetattr");
        sysio::Close(fd);
        return -1;
    }
    m_fd = fd;
    if (rs485Mode) {
        wxLogMessage("RS485 mode enabled on %s", path);
    }
    return 0;
}

// Returns the descriptor, or -1 when the port could not be opened.
int ExtenderPort::Setup()
{
    if (m_fd.load() != -1)
        return m_fd.load();
    // The board lines take the phase-objects lock; it comes before this
    // port's lock, so they are switched before it is taken.
    // A port that cannot be opened is set up again at every request.
    ZEL_LOG_REPEATABLE(wxLOG_Message, "*** Setting up modbus...");
    if (FPGAReg* fpga = FindFPGAReg())
        fpga->SetExtIo(true);
    if (BusHost* host = GetBusHost())
        host->SelectRs485Line();

    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    // Checked a second time because another thread may have opened the port while the board lines
    // were being switched without the lock.
    if (m_fd.load() != -1)
        return m_fd.load();
    if (!m_clientReady) {
        MbcPlatformConf conf;
        mbc_platform_conf_init(&conf);
        conf.transport = MBC_TRANSPORT_RTU;
        conf.read = PortRead;
        conf.write = PortWrite;
        // The callbacks get this object and ask for Fd() at each call, so the client is created
        // once and goes on working after the port was closed and opened again.
        conf.arg = this;
        int r = mbc_client_create(&m_ctx, &conf);
        if (r != MBC_ERROR_NONE)
            modbus_report_error(r, "Failed to initialied nmbs_client");
        else
            m_clientReady = true;
    }
    mbc_set_read_timeout(&m_ctx, kReadTimeoutMs);
    mbc_set_byte_timeout(&m_ctx, kByteTimeoutMs);
    mbc_set_destination(&m_ctx, 1);
    if (OpenPort(m_path.c_str(), EXTENDER_BAUD) < 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "*** FAILED TO CREATE SERIAL PORT");
    }
    return m_fd.load();
}

void ExtenderPort::ClosePort()
{
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    // Taking the descriptor out of m_fd before closing it keeps others from picking up a closed
    // one, and makes a second ClosePort do nothing.
    int fd = m_fd.exchange(-1);
    if (fd >= 0)
        sysio::Close(fd);
}

int ExtenderPort::ReopenPort()
{
    ClosePort();
    return Setup();
}

// Counts units from 1 upward and stops at the first one that stays silent, so with units 1, 2 and
// 4 on the line the result is 2. The units must be numbered without gaps.
int ExtenderPort::CountExtenders()
{
    EnsureSetup();
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    int highest = 0;
    for (int unit = 1; unit <= EXTENDER_MAX_UNIT; ++unit) {
        ExtenderInfo info;
        if (ReadStatus(*this, unit, info) != 0)
            break;
        highest = unit;
    }
    // Leaves the client on unit 1, the same destination that Setup gives it.
    mbc_set_destination(&m_ctx, 1);
    return highest;
}

// Walks the units as CountExtenders does, with the same stop at the first silent one, but keeps
// each unit's voltage and percentage.
std::vector<ExtenderInfo> ExtenderPort::ScanExtenders()
{
    EnsureSetup();
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    std::vector<ExtenderInfo> units;
    for (int unit = 1; unit <= EXTENDER_MAX_UNIT; ++unit) {
        ExtenderInfo info;
        if (ReadStatus(*this, unit, info) != 0)
            break;
        units.push_back(info);
    }
    mbc_set_destination(&m_ctx, 1);
    return units;
}

int ExtenderPort::SetMeasureMode(bool on)
{
    EnsureSetup();
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    // Address 0 is the Modbus broadcast, which units do not answer. Success therefore means that
    // the command went out, not that a unit carried it out.
    mbc_set_destination(&m_ctx, 0);
    uint16_t v = on ? 1 : 0;
    int r = mbc_write_multiple_registers(&m_ctx, kMeasureMode, 1, &v);
    if (r != MBC_ERROR_NONE)
        ReportExchangeError(r, 0, kMeasureMode, on ? "Failed to set measure mode on" : "Failed to set measure mode off");
    return r;
}

// Broadcasts the reset, waits, then asks each unit how it went. A unit that reports
// kResetNeedsBoost gets one stronger reset of its own; if it still reports the same, SwitchError
// ends the whole run and later units are not asked. Any other status counts as done. The return
// value is 0 even when silent units were skipped.
int ExtenderPort::ResetExtenders(bool on)
{
    EnsureSetup();
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    // Counted before the broadcast, which itself brings no answers, to know which units to ask
    // afterwards. CountExtenders takes m_lock again, so the lock has to be recursive.
    const int n = CountExtenders();
    MbcContext* ctx = &m_ctx;
    mbc_set_destination(ctx, 0);
    uint16_t v = on ? kResetOn : kResetOff;
    int r = mbc_write_multiple_registers(ctx, kReset, 1, &v);
    if (r != MBC_ERROR_NONE)
        ReportExchangeError(r, 0, kReset, "Failed to broadcast reset");
    std::printf("[BROADCAST RESET %s] EXTENDERS: %d\n", on ? "ON" : "OFF", n);
    std::fflush(stdout);
    SleepMs(kResetWaitMs);

    for (int unit = 1; unit <= n; ++unit) {
        // Each unit gets a window of its own, so a silent one does not shorten the time for those
        // after it.
        const auto start = GetClock().Now();
        uint16_t status = 0;
        bool answered = false;
        bool boosted = false;
        for (;;) {
            if (!ReadResetStatusRetry(*this, unit, start, status))
                break;
            answered = true;
            std::printf("Extender: %d | status: %d\n", unit, status);
            std::fflush(stdout);
            if (status != kResetNeedsBoost)
                break;
            // Reached when the single read after the boost failed and the repeated reading then
            // found that the boost had not helped.
            if (boosted)
                throw SwitchError(SWITCH_KIND_EXTERNAL, 0, 0, "Failed prepare Extender.\n");
            std::printf("Retry Extender %d with boost\n", unit);
            std::fflush(stdout);
            mbc_set_destination(ctx, static_cast<uint8_t>(unit));
            uint16_t b = on ? kResetBoostOn : kResetBoostOff;
            r = mbc_write_multiple_registers(ctx, kReset, 1, &b);
            if (r != MBC_ERROR_NONE)
                ReportExchangeError(r, unit, kReset, Format("Failed to reset Extender %d with boost", unit));
            SleepMs(kResetWaitMs);
            boosted = true;
            // Read once more; a failed read goes back to the repeated reading.
            if (ReadResetStatus(*this, unit, status) == MBC_ERROR_NONE) {
                std::printf("Extender: %d | status: %d\n", unit, status);
                std::fflush(stdout);
                if (status == kResetNeedsBoost)
                    throw SwitchError(SWITCH_KIND_EXTERNAL, 0, 0, "Failed prepare Extender.\n");
                break;
            }
        }
        if (!answered) {
            // A unit that stays silent through the whole window is skipped so
            // that the others still get their reset; the measuring log says
            // which one it was.
            const std::string text =
                Format("Extender %d did not answer during reset %s; skipped", unit, on ? "ON" : "OFF");
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            AddHwLogRow(kSourceSwitch, Format("Extender %d", unit), text);
            wxLogDebug("%s", text.c_str());
            modbus_dump(text);
        }
    }
    mbc_set_destination(ctx, 1);
    return 0;
}

int ExtenderPort::ResetExtendersOn() { return ResetExtenders(true); }
int ExtenderPort::ResetExtendersOff() { return ResetExtenders(false); }

// The bypass relays on the boards before the electrode are switched first, then the electrode's
// own relay. A failed bypass returns before the electrode is touched. The position is checked
// ahead of both, so a wrong address sends nothing.
int ExtenderPort::SetRelay(const SwitchAddress& relay, bool withBypass, bool verbose)
{
    EnsureSetup();
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    if (!ElectrodeValid(relay))
        return InvalidPosition(relay, "electrode");
    if (withBypass) {
        int r = SetBypass(*this, relay, verbose);
        if (r != 0)
            return r;
    }
    const int n = relay.m_address;
    // Electrode EXTENDER_COLUMNS + 1 comes out as unit 1, board 1, column 1. The board formula
    // relies on EXTENDER_ELECTRODES being EXTENDER_COLUMNS times EXTENDER_BOARDS; otherwise the
    // boards of unit 2 and up would be shifted.
    const int unit = (n - 1) / EXTENDER_ELECTRODES + 1;
    const int board = ((n - 1) / EXTENDER_COLUMNS) % EXTENDER_BOARDS;
    const int column = (n - 1) % EXTENDER_COLUMNS + 1;
    RelayName rn = modbus_relay_name(board, relay.m_row, column);
    if (rn.name == "-")
        return InvalidPosition(relay, "electrode");
    const int ctrl = relay.m_on ? kCtrlClose : kCtrlOpen;
    if (verbose)
        PrintCommandOption(rn, unit, board, ctrl);
    return RelayStep(*this, unit, board, 1, relay.m_on, rn, kRelayTexts);
}

int ExtenderPort::SetRelayRetry(const SwitchAddress& relay, bool withBypass, int minTries, bool verbose)
{
    // Held over all tries, so no other thread's command comes between them. Others may have to
    // wait for the port for the whole retry window.
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    // No retry can make a position that does not exist.
    if (!ElectrodeValid(relay))
        return InvalidPosition(relay, "electrode");
    return Retry(minTries, [&] { return SetRelay(relay, withBypass, verbose); });
}

// Here m_address is a column from 0 to 17, not an electrode number. One write switches that relay
// on all boards of the unit, and the test passes only if every board agrees.
int ExtenderPort::SetColumnRelays(int unit, const SwitchAddress& relay, bool verbose)
{
    EnsureSetup();
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    RelayName rn = modbus_relay_name(0, relay.m_row, relay.m_address);
    if (rn.name == "-" || unit < 1 || unit > EXTENDER_MAX_UNIT)
        return InvalidPosition(relay, "column");
    if (verbose)
        PrintCommandOption(rn, unit, 0, relay.m_on ? kCtrlClose : kCtrlOpen);
    return RelayStep(*this, unit, 0, EXTENDER_BOARDS, relay.m_on, rn, kColumnTexts);
}

int ExtenderPort::SetColumnRelaysRetry(int unit, const SwitchAddress& relay, int minTries, bool verbose)
{
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    // Checked before the retries, since a position that does not exist would fail each time until
    // the window ran out.
    if (modbus_relay_name(0, relay.m_row, relay.m_address).name == "-" || unit < 1 || unit > EXTENDER_MAX_UNIT)
        return InvalidPosition(relay, "column");
    return Retry(minTries, [&] { return SetColumnRelays(unit, relay, verbose); });
}

// Closes the row's relay in column 0, the bypass, and in all electrode columns, on every board of
// each unit found. The first relay that cannot be set throws, and those already closed stay
// closed. Without units nothing is switched.
void ExtenderPort::SetAllRelaysRow(int row)
{
    EnsureSetup();
    IdleLockGuard<std::recursive_mutex> lk(m_lock);
    const int n = CountExtenders();
    for (int unit = 1; unit <= n; ++unit) {
        std::printf("[ALL RELAYS ROW] EXTENDER: %d ROW: %d\n", unit, row);
        std::fflush(stdout);
        for (int column = 0; column <= EXTENDER_COLUMNS; ++column) {
            SwitchAddress relay(SWITCH_KIND_EXTERNAL, column, row, RELAY_BOARD_ADDRESS, 0, true);
            if (SetColumnRelaysRetry(unit, relay, 5, false) != 0)
                throw SwitchError(SWITCH_KIND_EXTERNAL, column, row, RelayFailureText(row, column));
        }
    }
}

// Relays are numbered column by column, ten rows to a column, and split into groups of eight. Row
// 3 in column 2 has index 23: name k24, mux 2, row select 7. The last one, row 4 in column 17, has
// index 174: k175, mux 21, row select 6. A position outside the grid gets the name "-", which
// callers must test for, because mux and row select are then not set here.
RelayName modbus_relay_name(int board, int row, int column)
{
    RelayName rn;
    // Column 17 is only half filled: it has rows 0 to 4.
    const bool valid = row >= 0 && row <= 9 && column >= 0 && column <= 17 && !(column == 17 && row >= 5);
    if (!valid) {
        rn.name = "-";
        return rn;
    }
    const int index = row + 10 * column;
    rn.name = "k" + std::to_string(index + 1);
    rn.mux = static_cast<uint8_t>(index / 8);
    rn.row_sel = static_cast<uint8_t>(index % 8);
    rn.board = static_cast<uint8_t>(column == 17 ? 0 : board);
    return rn;
}

// Exception codes from a unit are positive and fall to the default, so ReportExchangeError words
// them itself.
const char* modbus_error_text(int code)
{
    switch (code) {
    case -1: return "Invalid argument error";
    case -2: return "Invalid response error";
    case -3: return "Timeout error";
    case -4: return "Transport error";
    case -5: return "CRC error";
    case -6: return "Invalid TCP MBAP error";
    case -7: return "Invalid unit ID error";
    case -8: return "Invalid request error";
    default: return "Unknown error";
    }
}

void modbus_report_error(int code, const std::string& context)
{
    modbus_dump(Format("[RS485] Error: %s (code: %d) | %s", modbus_error_text(code), code, context.c_str()));
}

// One file per day, named by local date. An empty result means that no folder is configured, and
// it must not be opened.
std::string modbus_dump_file_path()
{
    wxString dir = ReadConfig(keys::kDebugDumpModbusDirPath);
    if (dir.empty())
        return std::string();
    std::time_t now = std::time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char name[64];
    std::strftime(name, sizeof name, "modbus_dump_%Y-%m-%d.log", &tmv);
    std::string d = dir.utf8_string();
    if (d.back() != '/')
        d += '/';
    return d + name;
}

// Does nothing unless the dump is switched on. Without a usable folder the text still goes to
// standard output.
void modbus_dump(const std::string& text)
{
    if (!ReadConfig(keys::kDebugDumpModbus))
        return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    // Only ever under the configured folder: without one the file would land
    // wherever the program happened to be started.
    wxString dir = ReadConfig(keys::kDebugDumpModbusDirPath);
    if (dir.empty() || !EnsureDirExists(dir, true))
        return;
    const std::string path = modbus_dump_file_path();
    // Opened for appending and closed again at each call, so a line reaches the file at once and a
    // new day starts a new file.
    std::ofstream out(path, std::ios::app);
    if (!out)
        return;
    // Wall-clock milliseconds since the epoch, taken from the system and not from GetClock, so a
    // test clock does not change them.
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    out << "[" << ms << "], " << text << "\n";
}

} // namespace korvalin
