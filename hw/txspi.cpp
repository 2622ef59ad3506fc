/*
 * Drives a transmitter controller over SPI with a pipelined protocol: the reply to a request
 * arrives while the next frame goes out. Commands and reads put their payload into m_out and call
 * Transfer, which adds the header, waits out the previous message's delay, moves the bytes and
 * checks m_in against the request held in m_pending. Reading a reply therefore takes a second
 * frame, usually a null one, and the reply stays in m_in until the next Transfer. The status word
 * taken from replies drives the waits and the state queries, read through the protocol table that
 * an intact reply's version selects.
 */
#include "hw/txspi.h"
#include "core/repeat_report.h"

#include "core/clock.h"
#include "core/config_keys.h"
#include "core/timespec.h"
#include "hw/gpio.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#define wxLOG_COMPONENT "hw/txspi"

namespace korvalin {

namespace {

// Guards the indexing of kTxMessages; a type outside the table falls back to the floor delays
// below.
bool InTable(int type) { return type >= 0 && type < kTxMessageCount; }

// Frame offsets.
constexpr std::size_t kType = 0, kId = 1, kVersion = 2, kLength = 3, kAck = 4, kSumLo = 6, kSumHi = 7;

// Lower bounds, in microseconds, for the pause after a message. The second one applies once
// ReadProductInfo has switched fast mode on.
constexpr std::int64_t kFloorUs = 4000;
constexpr std::int64_t kFastFloorUs = 200;
constexpr long kReadyWaitLimitUs = 8000000;   // fast-mode wait for the ready line
constexpr long kReadyGraceUs = 50000;         // a transfer waits this long for the line, then goes
// Bits of the status word. They are tested here directly, whatever the protocol version, while the
// fault and fatal masks come from the current table.
constexpr std::uint32_t kModeChangeBit = 0x10000000;
constexpr std::uint32_t kWorkingPointValid = 0x01000000;
constexpr std::uint32_t kNotRegulating = 0x20;
constexpr std::uint32_t kStopBits = 0x4000003; // inhibited, emergency stop, safety switch stop

// The table in use is shared by all TxSpi objects, not held per object. It is null only until a
// constructor has selected a version, and the readers below check for that.
std::atomic<const TxProtocolTable*> g_table{nullptr};
const TxProtocolTable& kTableV4 = TxProtocolTableV4();
const TxProtocolTable& kTableV5 = TxProtocolTableV5();

} // namespace

const TxProtocolTable* TxSpi::CurrentTable() { return g_table.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------
// The board's ready line

namespace {

// The level is read as ever (through the control-line device, or its sysfs
// pin without it); the changes come from the pin's edge events where the
// platform has them.
class BoardReadyLine : public TxReadyLine {
public:
    // The level and the edge events come from two separate objects, so a level read does not
    // consume a pending change.
    explicit BoardReadyLine(const char* path) : m_gpio(path), m_events(GPIO::kSpiReadyPin) {}
    bool IsSpiReady() override { return m_gpio.IsSpiReady(); }
    bool ReportsChanges() override { return m_events.Available(); }
    bool WaitForChange(Clock::TimePoint deadline) override { return m_events.WaitForChange(deadline); }

private:
    GPIO m_gpio;
    GpioPinEvents m_events;
};

} // namespace

std::unique_ptr<TxReadyLine> MakeBoardTxReadyLine(const char* controlDevice)
{
    return std::make_unique<BoardReadyLine>(controlDevice);
}

// ---------------------------------------------------------------------------
// The link

TxSpi::TxSpi(const char* devicePath, std::unique_ptr<TxReadyLine> readyLine)
    : m_ready(readyLine ? std::move(readyLine) : MakeBoardTxReadyLine())
{
    // Emptying the pointer first makes SetProtocolVersion see a change, so a new link starts with
    // the version-5 table whatever an earlier object had selected.
    g_table.store(nullptr);
    SetProtocolVersion(5);
    m_pending = TxRequest{};

    m_fd = sysio::Open(devicePath, O_RDWR);
    // The object stays usable without a device: m_fd remains negative and SpiTransfer then reports
    // kTxErrIoctl for each frame. The configuration below is not read in that case.
    if (m_fd < 0) {
        wxLogError("******* Error: TxSpi can't open device %s", devicePath);
        return;
    }
    // Each setting is written and then read back into the same variable, so the speed printed
    // below is the driver's value and not necessarily the one requested. A failed setting is
    // logged and the setup goes on.
    std::uint8_t mode = SPI_MODE_1;
    if (sysio::Ioctl(m_fd, SPI_IOC_WR_MODE, &mode) < 0 || sysio::Ioctl(m_fd, SPI_IOC_RD_MODE, &mode) < 0)
        wxLogError("can't set spi mode");
    std::uint8_t bits = 8;
    if (sysio::Ioctl(m_fd, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
        sysio::Ioctl(m_fd, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0)
        wxLogError("can't set bits per word");
    std::uint32_t speed = 800000;
    if (sysio::Ioctl(m_fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0)
        wxLogError("can't set max speed hz");
    if (sysio::Ioctl(m_fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) < 0)
        wxLogError("can't get max speed hz");
    else
        std::printf("TXspi speed=%u\n", speed);

    ConfigLock lock;
    m_checkNotRegulating = ReadConfig(lock, keys::kTXCheckNotRegulating);
}

TxSpi::~TxSpi()
{
    if (m_fd >= 0)
        sysio::Close(m_fd);
}

// Gives the next message id, 1 to 255. Zero is skipped because a pending reply id of 0 means that
// there is no id to compare: a counter at 255 goes to 256, whose low byte is 0, so it moves on to
// 257 and the id is 1.
int TxSpi::NextId()
{
    ++m_idCounter;
    if ((m_idCounter & 0xFF) == 0)
        ++m_idCounter;
    return m_idCounter & 0xFF;
}

void TxSpi::ClearInBuffer() { std::memset(m_in, 0, sizeof m_in); }
void TxSpi::ClearOutBuffer() { std::memset(m_out, 0, sizeof m_out); }

// The pause due after a message of this type, in nanoseconds. The table value is raised to the
// floor of the current mode: outside fast mode an entry of 1000 us becomes 4000 us, hence 4000000
// ns, while an entry of 9000 us stays as it is.
std::int64_t TxSpi::GetMinDelayNs(int type) const
{
    std::int64_t us;
    if (m_fastMode)
        us = std::max(InTable(type) ? kTxMessages[type].fastDelay : 0, kFastFloorUs);
    else
        us = std::max(InTable(type) ? kTxMessages[type].minDelay : 0, kFloorUs);
    return us * 1000;
}

// Arms the deadline that the next WaitMinDelay sleeps to. Keeping a deadline rather than sleeping
// here lets the caller use the pause for its own work.
void TxSpi::StartMinDelay(int type)
{
    m_deadline = ToTimespec(GetClock().Now());
    TimespecAddNanoseconds(m_deadline, GetMinDelayNs(type));
    m_deadlineArmed = true;
}

// Waits until the line is steadily active, at most limitUs. With change events, steady means
// active with no change pending; without them, it means two active reads in a row, pollUs apart.
// The line is read at least once even when the limit is 0, and then a steady line still succeeds
// with events, while polling fails because it has just one read.
bool TxSpi::WaitReadyLine(long pollUs, long limitUs)
{
    Clock& clock = GetClock();
    const auto limit = clock.Now() + std::chrono::microseconds(limitUs);
    int active = 0;
    for (;;) {
        const bool level = m_ready->IsSpiReady();
        // An inactive read restarts the count, so a short pulse between two polls is not taken for
        // ready.
        active = level ? active + 1 : 0;
        // Taken before the wait below, so that after a late wake-up the level is read once more
        // before the function gives up.
        const bool late = clock.Now() >= limit;
        if (m_ready->ReportsChanges()) {
            // Active with no change since: the second read would give the
            // same. Not active: the next read is worth making when it changes.
            const bool changed = m_ready->WaitForChange(level || late ? clock.Now() : limit);
            if (level && !changed)
                return true;
            // Reached when the line is inactive or has just changed. If time is left, the level is
            // read again, since an edge alone does not tell the present state.
            if (late)
                return false;
            continue;
        }
        if (active >= 2)
            return true;
        if (late)
            return false;
        clock.SleepFor(std::chrono::microseconds(pollUs));
    }
}

// Holds the next frame back until the controller may receive it. The deadline is used up once, so
// a second call without a transfer between does not sleep for it. In fast mode the ready line is
// awaited as well; a timeout there is logged and the frame still goes out.
void TxSpi::WaitMinDelay(bool quick)
{
    if (m_deadlineArmed) {
        m_deadlineArmed = false;
        GetClock().SleepUntil(FromTimespec(m_deadline));
    }
    if (m_fastMode && !WaitReadyLine(quick ? 100 : 500, kReadyWaitLimitUs))
        ZEL_LOG_REPEATABLE(wxLOG_Error, "*** WaitMinDelay(%d) Timeout tx GetSpiRead", quick ? 1 : 0);
}

// Moves length bytes in both directions at once and returns 0 or kTxErrIoctl. In the ready test
// below, the wait has to stand before Verbose(): the other way round, a quiet run would skip the
// grace time.
int TxSpi::SpiTransfer(std::size_t length, const std::uint8_t* send, std::uint8_t* receive)
{
    std::size_t len = length;
    if (len > kTxMaxTransfer) {
        wxLogError("*** error too large message transfer. %zu > %d", length, static_cast<int>(kTxMaxTransfer));
        len = kTxMaxTransfer;
    }
    // The line is given a short grace time to come up. A controller that
    // does not drive it outside fast mode must stay reachable, so the frame
    // goes out anyway; a controller that really was not ready answers with a
    // frame that the reply checks reject.
    if (!m_ready->IsSpiReady() && !WaitReadyLine(100, kReadyGraceUs) && Verbose())
        wxLogError("*** TXSPI try to communicate with spi not ready mt=%d tid=%d", static_cast<int>(send[0]),
                   static_cast<int>(send[1]));
    int ret = -1;
    if (m_fd >= 0) {
        struct spi_ioc_transfer tr;
        std::memset(&tr, 0, sizeof tr);
        tr.tx_buf = reinterpret_cast<std::uintptr_t>(send);
        tr.rx_buf = reinterpret_cast<std::uintptr_t>(receive);
        tr.len = static_cast<std::uint32_t>(len);
        tr.bits_per_word = 8;
        ret = sysio::Ioctl(m_fd, SPI_IOC_MESSAGE(1), &tr);
    }
    // The driver answers with the bytes it moved: compared with what was
    // handed to it. A transfer cut to the largest size did not move the
    // whole request either, so it fails as well.
    if (ret < 0 || static_cast<std::size_t>(ret) != len || len != length) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "*** TXSPI ioctl error ret=%d length=%zd", ret, static_cast<ssize_t>(length));
        return kTxErrIoctl;
    }
    return 0;
}

// Every version is accepted: 4 has its own table, any other one is read
// with the version-5 table.
bool TxSpi::SetProtocolVersion(int version)
{
    const TxProtocolTable* cur = g_table.load();
    // The current table's own version is compared, so the message and the store are skipped while
    // the controller keeps reporting that same version.
    if (!cur || cur->version != version) {
        if (Verbose())
            wxLogMessage("TxSpi: Detected protocol version %d", version);
        g_table.store(version == 4 ? &kTableV4 : &kTableV5);
    }
    return true;
}

void TxSpi::PrintExchange(const TxExchange& e) const
{
    wxLogError("TXSPI:%s MyId=%d TxId=%d %s %d %s %s %s %s %s",
               e.direction ? "OUT -->" : "IN  <--", e.myId, e.txId, TxMessageName(e.type), e.flags,
               (e.flags & kTxErrChecksum) ? "*Checksum bad*" : "",
               (e.flags & kTxErrAck) ? "*Missing ack*" : "",
               (e.flags & kTxErrIoctl) ? "*ioctl error*" : "",
               (e.flags & kTxErrVersion) ? "*protocol version error*" : "",
               (e.flags & kTxErrType) ? "*Message type error" : "");
}

// Sends the request whose payload is already in m_out and checks the reply to the one before it.
// The returned flags thus tell whether this transfer worked and whether the previous request was
// answered properly, not whether this request was accepted. For that, the caller has to send
// another frame and look at its flags.
int TxSpi::Transfer(int type, std::size_t requestLength, std::size_t minReplyLength)
{
    // The length travels in one byte and the buffers hold 256.
    const std::size_t length = std::clamp<std::size_t>(requestLength, kTxHeaderSize, 255);
    const std::size_t minReply = std::min<std::size_t>(minReplyLength, 255);

    // 1. Header and checksum.
    const int id = NextId();
    const TxProtocolTable* table = g_table.load();
    m_out[kType] = static_cast<std::uint8_t>(type);
    m_out[kId] = static_cast<std::uint8_t>(id);
    m_out[kVersion] = static_cast<std::uint8_t>(table ? table->version : 5);
    m_out[kLength] = static_cast<std::uint8_t>(length);
    m_out[kAck] = static_cast<std::uint8_t>(m_ackId);
    m_out[5] = 0;
    // The sum covers the whole frame including its own two bytes, so they must be zero while it is
    // formed. A sum of 0x01A3 is then stored as 0xA3 followed by 0x01.
    m_out[kSumLo] = m_out[kSumHi] = 0;
    const std::uint16_t sum = TxByteSum(m_out, length);
    m_out[kSumLo] = static_cast<std::uint8_t>(sum);
    m_out[kSumHi] = static_cast<std::uint8_t>(sum >> 8);

    // 2. This request and what its reply must look like.
    TxRequest request;
    request.type = type;
    request.id = id;
    request.replyType = TxReplyTypeOf(type);
    request.replyLength = TxReplyLength(request.replyType);
    request.replyId = id;

    // 3.-5. Transfer after the previous message's delay.
    ClearInBuffer();
    // Switching on and setting the polarity poll the ready line every 100 us instead of every 500
    // us.
    WaitMinDelay(type == M_ON || type == M_SETPOLARITY);
    const std::size_t expected = m_pending.replyLength;
    // Both directions share one clock, so the transfer must be long enough for the longer side.
    // With 88 bytes expected and a null request of 8, 88 bytes are moved.
    const std::size_t transferLength = std::max({length, minReply, expected});
    int flags = SpiTransfer(transferLength, m_out, m_in);
    // The pause runs from the end of this transfer and depends on the type just sent. It is
    // started even after a failure, so a retry is held back too.
    StartMinDelay(type);

    // 6. The reply to the pending request.
    const std::size_t maxLength = std::max(minReply, expected);
    TxReplyExpectation expect;
    expect.type = m_pending.replyType;
    expect.length = expected;
    expect.id = m_pending.replyId;
    // After an ioctl error nothing counts as received. The result of the check is then not merged
    // into the flags, which keep the ioctl error alone.
    const std::size_t received = flags & kTxErrIoctl ? 0 : std::min(transferLength, kTxMaxTransfer);
    const TxReplyCheck c = CheckTxReply(m_in, received, maxLength, expect);
    if (!(flags & kTxErrIoctl)) {
        if (!c.validType && Verbose())
            wxLogError("**** Not valid message type");
        if (c.wrongSize && Verbose())
            wxLogError("**** Wrong receive size Expect %zu != %d", c.tableLength, c.lengthByte);
        if (c.tooLarge)
            ZEL_LOG_REPEATABLE(wxLOG_Error, "**** TOO large message received received=%d expected=%zu", c.lengthByte,
                               maxLength);
        if (c.flags & kTxErrChecksum)
            ZEL_LOG_REPEATABLE(wxLOG_Error, "**** Checksum error");
        if ((c.flags & kTxErrType) && Verbose())
            wxLogError("**** Not expected return message type expect=%d got=%d", expect.type, c.type);
        if (expect.id != 0) {
            if ((c.flags & kTxErrAck) && Verbose())
                wxLogError("**** Cid error expect %d cid=%d (0x%02x != 0x%02x)", expect.id, c.ackId, expect.id,
                           c.ackId);
        } else if (Verbose()) {
            wxLogMessage("---- Assume correct cid=%d", c.ackId);
        }
        flags |= c.flags;
        // Only an intact frame may switch the meaning of the status bits.
        if (!c.empty && !(c.flags & kTxErrChecksum))
            SetProtocolVersion(c.version);
    }

    // 7. History: the last two exchanges.
    if (m_history.size() > 2) {
        m_history.pop_front();
        m_history.pop_front();
    }
    m_history.push_back(TxExchange{0, c.type, c.ackId, c.txId, flags});
    m_history.push_back(TxExchange{1, type, id, m_ackId, 0});

    // 8.
    m_previous = m_pending;
    m_pending = request;

    // 9. Acknowledge what arrived, unless it was corrupt.
    if (flags & kTxErrChecksum) {
        m_ackId = 0;
        ZEL_LOG_REPEATABLE(wxLOG_Error, "**** Assign unknown tx compleated id=%d", 0);
    } else {
        m_ackId = c.txId;
    }

    // 10. After a reset the controller starts afresh.
    if (type == M_RESET) {
        m_history.clear();
        m_pending.replyType = M_NULL;
        m_pending.replyLength = 8;
        m_pending.replyId = 0;
        m_ackId = 0;
        m_errorCount = 0;
        ClearOutBuffer();
        return flags;
    }

    // 11. After a failure nothing is expected, so both sides resynchronise.
    if (flags != 0) {
        ++m_errorCount;
        m_pending.replyType = 0;
        // The next transfer will move at least this many bytes, even if its request is a null
        // frame of 8.
        m_pending.replyLength = 88;
        m_pending.replyId = 0;
        m_ackId = 0;
        if (Verbose()) {
            wxLogError("------TXSPI ERROR ----- request id:%d  mt:%s", m_previous.id, TxMessageName(m_previous.type));
            for (std::size_t i = 0; i < m_history.size(); ++i) {
                // The raw bytes belong to the latest exchange, so they are printed just before the
                // last history entry.
                if (i + 1 == m_history.size()) {
                    std::string rx = "          * RX:";
                    char hex[3];
                    for (std::size_t b = 0; b < received; ++b) {
                        std::snprintf(hex, sizeof hex, "%02x", m_in[b]);
                        rx += hex;
                    }
                    wxLogError("%s", rx.c_str());
                }
                PrintExchange(m_history[i]);
            }
        }
        m_history.clear();
    } else {
        m_errorCount = 0;
    }

    // 12.
    ClearOutBuffer();
    return flags;
}

int TxSpi::SendNull() { return Transfer(M_NULL, 8, 8); }

// Sends a command and confirms it with a null frame, repeating both up to kMaxRetries times. The
// command may reach the controller more than once, for instance when just the null frame's reply
// was damaged, so it suits commands that bear repetition. The flags of the last failure are
// returned.
int TxSpi::SendWithRetry(int type, std::size_t requestLength, std::size_t minReplyLength)
{
    // The payload is saved first because Transfer clears m_out at its end, even when it fails.
    const std::size_t n = std::min(requestLength, kTxBufferSize);
    std::memcpy(m_copy, m_out, n);
    int flags = 0;
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        if (attempt > 0)
            std::memcpy(m_out, m_copy, n);
        flags = Transfer(type, requestLength, minReplyLength);
        if (flags == 0) {
            // The reply to the command comes in with this frame, so its flags decide whether the
            // command was acknowledged.
            flags = SendNull();
            if (flags == 0)
                return 0;
        }
    }
    return flags;
}

// ---------------------------------------------------------------------------
// Commands

int TxSpi::Init() { return SendWithRetry(M_INIT, 8, 8); }

// The payload order is b, a, c. The length of 20 is the 8-byte header plus three 4-byte words; the
// other commands count theirs in the same way.
int TxSpi::Setup(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    PutWord(0, b);
    PutWord(1, a);
    PutWord(2, c);
    return SendWithRetry(M_SETUP, 20, 8);
}

// Sent once without a confirming null frame, so the returned flags concern the previous request.
// How this one was received shows in the next exchange.
int TxSpi::SetOn(std::uint32_t w0, std::uint32_t w1)
{
    PutWord(0, w0);
    PutWord(1, w1);
    return Transfer(M_ON, 16, 8);
}

int TxSpi::Standby() { return SendWithRetry(M_STANDBY, 8, 8); }

int TxSpi::SetPolarity(int polarity, std::uint32_t value)
{
    // Polarity 1 is sent as 0, and every other value as 1.
    PutWord(0, polarity == 1 ? 0 : 1);
    PutWord(1, value);
    return Transfer(M_SETPOLARITY, 16, 8);
}

int TxSpi::SetLimit(int index, float first, float second)
{
    PutWord(0, static_cast<std::uint32_t>(index));
    PutWord(1, TxFloatBits(first));
    PutWord(2, TxFloatBits(second));
    return SendWithRetry(M_SET_LIMIT, 20, 8);
}

// The old status is cleared first, so that WaitForAutoSetup cannot stop on a fatal bit left from
// before if its own reads fail.
int TxSpi::AutoSetup(float value)
{
    ClearStatus();
    int flags = 0;
    for (int attempt = 0; attempt < kMaxAutoSetupTries; ++attempt) {
        // Written again on each attempt, since the transfer before has cleared the buffer.
        PutWord(0, TxFloatBits(value));
        Transfer(M_AUTO_SETUP, 12, 8);
        // The flags of this frame, which brings in the reply to the command, end the loop; those
        // of the command's own transfer are not used.
        flags = SendNull();
        if (flags == 0)
            break;
    }
    return flags;
}

int TxSpi::Reset() { return Transfer(M_RESET, 8, 8); }

int TxSpi::EnterBootLoadMode() { return Transfer(M_BOOT_LOAD_MODE, 8, 8); }

// The record has the layout of a complete frame, as ReadProductInfo delivers it. Its header part
// is skipped because Transfer writes a new header there.
int TxSpi::WriteProductInfo(const std::uint8_t record[kTxInfoSize])
{
    std::memcpy(m_out + kTxHeaderSize, record + kTxHeaderSize, kTxInfoSize - kTxHeaderSize);
    return SendWithRetry(M_SET_INFO, kTxInfoSize, 8);
}

// ---------------------------------------------------------------------------
// Requests with a reply

bool TxSpi::RequestReply(int request, std::size_t requestLength, int replyType)
{
    Transfer(request, requestLength, 8);
    const int flags = Transfer(M_NULL, 8, TxReplyLength(replyType));
    return flags == 0 && m_in[kType] == replyType;
}

// Leaves raw and value untouched on failure, so callers should set them beforehand or look at the
// flags.
int TxSpi::GetValue(int channel, std::int32_t& raw, float& value)
{
    PutWord(0, static_cast<std::uint32_t>(channel));
    Transfer(M_REQ_VALUE, 12, 8);
    int flags = Transfer(M_NULL, 8, TxReplyLength(M_GET_VALUE));
    if (flags == 0 && m_in[kType] != M_GET_VALUE)
        flags |= kTxErrType;
    if (flags == 0) {
        raw = static_cast<std::int32_t>(ReplyWord(2));
        value = ReplyFloat(1);
    }
    return flags;
}

// Reads the two bounds stored under index; the second argument goes out as the second payload
// word.
int TxSpi::GetLimit(int index, int second, float& first, float& secondOut)
{
    PutWord(0, static_cast<std::uint32_t>(index));
    PutWord(1, static_cast<std::uint32_t>(second));
    Transfer(M_REQ_LIMIT, 16, 8);
    int flags = Transfer(M_NULL, 8, TxReplyLength(M_GET_LIMIT));
    if (flags == 0 && m_in[kType] != M_GET_LIMIT)
        flags |= kTxErrType;
    // A failed read gives an empty range, never the bytes of a broken frame.
    first = flags == 0 ? ReplyFloat(1) : 0.0f;
    secondOut = flags == 0 ? ReplyFloat(2) : 0.0f;
    return flags;
}

// False means either that the controller is not ready or that no attempt got an answer. In the
// second case m_statusWord keeps its earlier value, and the waits below go on judging by that.
bool TxSpi::ReadReady()
{
    for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
        if (RequestReply(M_REQ_READY, 8, M_READY)) {
            m_statusWord = ReplyWord(1);
            return ReplyWord(0) != 0;
        }
    }
    if (Verbose())
        wxLogError("**** TXSPI: Communication retries fails");
    return false;
}

// Returns 0 both when no fault is set and when all attempts fail. Unlike ReadReady and ReadStatus,
// it leaves m_statusWord as it is.
std::uint32_t TxSpi::ReadFaults()
{
    for (int attempt = 0; attempt < kMaxRetries; ++attempt)
        if (RequestReply(M_REQ_FAULTS, 8, M_FAULTS))
            return ReplyWord(0);
    if (Verbose())
        wxLogError("**** TXSPI: Communication retries fails");
    return 0;
}

// Refreshes the stored record and m_statusWord together, even with print false. If all attempts
// fail, both keep their earlier contents.
void TxSpi::ReadStatus(bool print)
{
    bool ok = false;
    for (int attempt = 0; attempt < kMaxRetries && !ok; ++attempt)
        ok = RequestReply(M_REQ_STATUS, 8, M_STATUS);
    if (!ok)
        return;
    std::memcpy(m_statusArea, m_in, kTxStatusSize);
    const TxStatusRecord s = DecodeTxStatus(m_statusArea);
    m_statusWord = s.faultFlags;
    if (!print)
        return;
    wxLogMessage("-------------------");
    wxLogMessage("fault_flags=0x%08x", s.faultFlags);
    wxLogMessage("cg_current= %6.4fA", s.cgCurrent);
    wxLogMessage("vg_voltage= %4.1fV", s.vgVoltage);
    wxLogMessage("ad_value[0]= %5.4fV %4d", s.adValue[0], s.adRaw[0]);
    wxLogMessage("ad_value[1]= %5.1fV %4d", s.adValue[1], s.adRaw[1]);
    wxLogMessage("ad_value[2]= %5.1fV %4d", s.adValue[2], s.adRaw[2]);
    wxLogMessage("ad_value[3]= %5.2fV %4d", s.adValue[3], s.adRaw[3]);
    wxLogMessage("temperature[0]= %3.1fC", s.temperature[0]);
    wxLogMessage("temperature[1]= %3.1fC", s.temperature[1]);
    wxLogMessage("temperature[2]= %3.1fC", s.temperature[2]);
    wxLogMessage("estimated_load= %7.1fOhm", s.estimatedLoad);
    wxLogMessage("update_count= %d", static_cast<int>(s.updateCount));
    wxLogMessage("cg_current_da= %4d range=%d", s.cgCurrentDa, s.cgRange);
    wxLogMessage("vg_voltage_da= %4d range=%d", s.vgVoltageDa, s.vgRange);
    wxLogMessage("is_on= %d %s", s.isOn, s.isOn ? "ON" : "OFF");
    wxLogMessage("switch_state= %d", s.switchState);
    wxLogMessage("-------------------");
}

// Fetches the product record and sets the link's timing from it. The stored record changes only
// after a good reply; on failure the destination receives the record stored before, so the
// returned flags have to be checked.
int TxSpi::ReadProductInfo(std::uint8_t destination[kTxInfoSize])
{
    Transfer(M_REQ_INFO, 8, 8);
    int flags = Transfer(M_NULL, 8, kTxInfoSize);
    if (flags == 0 && m_in[kType] != M_GET_INFO)
        flags |= kTxErrType;
    // The product information decides the link's timing: a broken reply must
    // not pass for it.
    if (flags == 0) {
        std::memcpy(m_productInfo, m_in, kTxInfoSize);
    } else if (Verbose()) {
        wxLogError("**** TXSPI: no product information received (flags 0x%02x)", flags);
    }
    if (destination)
        std::memcpy(destination, m_productInfo, kTxInfoSize);
    if (flags != 0)
        return flags;
    const TxProductInfo info = DecodeTxProductInfo(m_productInfo);
    wxLogMessage("Product:%s", info.product.c_str());
    wxLogMessage("Rev:    %s", info.revision.c_str());
    wxLogMessage("SNR:    %s", info.serial.c_str());
    wxLogMessage("SW:%s(%s)", info.softwareVersion.c_str(), info.buildNumber.c_str());
    m_softwareNumber = TxBuildNumberValue(info.buildNumber);
    // Build 994 keeps the slow timing, and 995 selects the shorter delays and the ready-line wait
    // before each frame. It takes effect from the next pause computed.
    m_fastMode = m_softwareNumber >= 995;
    return 0;
}

// Nothing is sent unless printing is wanted and the current table is newer than version 4.
void TxSpi::PrintSnapshot(int recordId, bool print)
{
    const TxProtocolTable* table = g_table.load();
    if (!print || !table || table->version <= 4)
        return;
    PutWord(0, static_cast<std::uint32_t>(recordId));
    Transfer(M_REQ_SNAPSHOT, 12, 8);
    if (Transfer(M_NULL, 8, kTxSnapshotSize) != 0 || m_in[kType] != M_SNAPSHOT)
        return;
    const TxSnapshotRecord r = DecodeTxSnapshot(m_in);
    wxLogMessage("Snapshot information for record id %d", recordId);
    wxLogMessage("-------------------------------------");
    wxLogMessage("Fault flags: 0x%08x, Aggregated fault flags: 0x%08x", r.faultFlags, r.aggregatedFaultFlags);
    wxLogMessage("Requested current: %.5fA", r.requestedCurrent);
    wxLogMessage("Requested voltage: %.1fV", r.requestedVoltage);
    wxLogMessage("Estimated load: %.1fOhm", r.estimatedLoad);
    wxLogMessage("CG range: %d, VG range: %d", r.cgRange, r.vgRange);
    wxLogMessage("Measured load: %.1f-%.1fOhm", r.minMax[0][0], r.minMax[0][1]);
    wxLogMessage("Output voltage: %.1f-%.1fV", r.minMax[1][0], r.minMax[1][1]);
    wxLogMessage("Common power voltage level: %.1f-%.1fV", r.minMax[2][0], r.minMax[2][1]);
    wxLogMessage("Internal isolated voltage level: %.1f-%.1fA", r.minMax[3][0], r.minMax[3][1]);
    wxLogMessage("Current level: %.5f-%.5fA", r.minMax[4][0], r.minMax[4][1]);
    wxLogMessage("Left leg voltage level: %.1f-%.1f", r.minMax[5][0], r.minMax[5][1]);
    wxLogMessage("Right leg voltage level: %.1f-%.1f", r.minMax[6][0], r.minMax[6][1]);
    wxLogMessage("Power loss: %.1f-%.1fW", r.minMax[7][0], r.minMax[7][1]);
    wxLogMessage("-------------------------------------");
}

void TxSpi::PrintChannels()
{
    for (int ch = 1; ch <= 19; ++ch) {
        // Set anew for each channel because GetValue does not write them on failure; such a
        // channel is printed as zeros.
        std::int32_t raw = 0;
        float value = 0;
        GetValue(ch, raw, value);
        std::printf("%s=%d (0x%x)/ %f\n", TxValueChannelName(ch), raw, static_cast<unsigned>(raw), value);
    }
}

// ---------------------------------------------------------------------------
// Waits and recovery

bool TxSpi::WaitForModeChangeDone()
{
    Clock& clock = GetClock();
    const auto limit = clock.Now() + std::chrono::seconds(8);
    ReadReady();
    for (;;) {
        if (!(m_statusWord & kModeChangeBit))
            return true;
        if (clock.Now() >= limit)
            break;
        clock.SleepFor(std::chrono::milliseconds(5));
        ReadReady();
    }
    wxLogError("*** WaitForModeChangeDone() Timeout ");
    return false;
}

bool TxSpi::WaitForAutoSetup()
{
    Clock& clock = GetClock();
    const auto limit = clock.Now() + std::chrono::seconds(8);
    // Pauses between two reads. In fast mode it waits for the ready line within the time still
    // left; otherwise it sleeps 40 ms before the first read and 20 ms before later ones. A line
    // timeout is only logged here, and the reads in the loop decide the outcome.
    auto wait = [&](bool first) {
        if (m_fastMode) {
            const long left = std::chrono::duration_cast<std::chrono::microseconds>(limit - clock.Now()).count();
            if (!WaitReadyLine(500, std::max(0L, left)))
                wxLogError("*** WaitForAutoSetup: Timeout  GetSpiRead");
        } else {
            clock.SleepFor(std::chrono::milliseconds(20));
            if (first)
                clock.SleepFor(std::chrono::milliseconds(20));
        }
    };
    wait(true);
    for (;;) {
        // Ready is tested before the fatal bits, so they matter only while the setup is
        // unfinished. ReadReady has also refreshed the status word used just below.
        if (ReadReady())
            return true;
        const TxProtocolTable* table = g_table.load();
        if (table && (m_statusWord & table->fatalMask)) {
            wxLogError("*** WaitForAutoSetup: FATAL ERROR 0x%08x ", m_statusWord);
            return false;
        }
        if (clock.Now() >= limit) {
            wxLogError("*** WaitForAutoSetup: Timeout");
            return false;
        }
        wait(false);
    }
}

// Puts the controller in standby, gives it 100 ms and resets it. The standby result is not looked
// at, because the reset follows in either case and Transfer then clears the link's bookkeeping.
int TxSpi::txrxRestart()
{
    std::printf("TxSpi::txrxRestart\n");
    m_ackId = 0;
    Transfer(M_STANDBY, 8, 8);
    GetClock().SleepFor(std::chrono::milliseconds(100));
    return Transfer(M_RESET, 8, 8);
}

// Brings the controller to a known idle state: it reads faults and mode, leaves a stop state
// through standby, restarts if the link does not answer or a mode change hangs, and initialises at
// the end.
bool TxSpi::ResetToIdle()
{
    bool done = false;
    for (int attempt = 0; attempt < kMaxRetries && !done; ++attempt) {
        // Three frames fetch two replies: the mode request brings in the faults, and the null
        // frame brings in the mode. If one step fails, the sequence begins again from the first
        // request.
        if (Transfer(M_REQ_FAULTS, 8, 8) != 0)
            continue;
        if (Transfer(M_REQ_MODE, 8, TxReplyLength(M_FAULTS)) != 0 || m_in[kType] != M_FAULTS)
            continue;
        // Must be copied now, since the next transfer clears m_in.
        const std::uint32_t faults = ReplyWord(0);
        if (Transfer(M_NULL, 8, TxReplyLength(M_MODE)) != 0 || m_in[kType] != M_MODE)
            continue;
        if (faults & kStopBits) {
            Standby();
            WaitForModeChangeDone();
        }
        done = true;
    }
    if (!done)
        txrxRestart();
    ReadReady();
    // Still changing mode after the steps above means that standby did not finish, so a restart is
    // tried before the initialisation.
    if (m_statusWord & kModeChangeBit) {
        txrxRestart();
        ReadReady();
    }
    Init();
    return true;
}

// ---------------------------------------------------------------------------
// Status decoding

bool TxSpi::IsNoContact() const
{
    const TxProtocolTable* table = g_table.load();
    if (!table)
        return true;
    if (m_statusWord & table->faultMask)
        return true;
    if (table->version > 4 && (m_statusWord & kNotRegulating) && !(m_statusWord & kWorkingPointValid)) {
        const float load = DecodeTxStatus(m_statusArea).estimatedLoad;
        if (std::fabs(load) < 2.3841858e-07f)
            return true;
    }
    return false;
}

// A fault bit outweighs a valid working point, so both set together give false.
bool TxSpi::IsTransmitting() const
{
    const TxProtocolTable* table = g_table.load();
    if (!table || (m_statusWord & table->faultMask))
        return false;
    return (m_statusWord & kWorkingPointValid) != 0;
}

bool TxSpi::IsFatalError() const
{
    const TxProtocolTable* table = g_table.load();
    return table && (m_statusWord & table->fatalMask) != 0;
}

void TxSpi::CheckStatus(std::uint32_t status, bool ignore, const char* file, int line)
{
    const TxProtocolTable* table = g_table.load();
    if (!table)
        return;
    // The bit is dropped only if the configuration does not ask for the check and the caller
    // passes ignore: 0x21 then becomes 0x01. This changes the local copy, not m_statusWord.
    if (!m_checkNotRegulating && ignore)
        status &= ~kNotRegulating;
    const TxStatusChecker checker = (table->version == 4 ? g_txStatusCheckerV4Seam : g_txStatusCheckerV5Seam).Get();
    if (!checker) {
        wxLogError("**** TxSpi::CheckStatus: no status checker for protocol version %d", table->version);
        return;
    }
    // The checker may throw. The caller's position is logged and the exception passed on
    // unchanged, so callers must be ready for it.
    try {
        checker(status, ignore);
    } catch (...) {
        wxLogError("Exception guard FILE: %s LINE:%d", file ? file : "", line);
        throw;
    }
}

// Clears the record and the status word together, because IsNoContact combines the two.
void TxSpi::ClearStatus()
{
    std::memset(m_statusArea, 0, sizeof m_statusArea);
    m_statusWord = 0;
}

// Names one fault only, the first table entry whose bit is set, so the table's order decides when
// several are. GetStatusText lists them all.
void TxSpi::PrintFault(std::uint32_t fault) const
{
    const char* name = "Unknown fault";
    if (const TxProtocolTable* table = g_table.load()) {
        for (int i = 0; i < table->nameCount; ++i) {
            if (fault & table->names[i].bit) {
                name = table->names[i].name;
                break;
            }
        }
    }
    wxLogError("* %s *", name);
}

wxString TxSpi::GetStatusText(std::uint32_t status)
{
    wxString text = wxString::Format("TX status 0x%04x", status);
    if (const TxProtocolTable* table = g_table.load()) {
        for (int i = 0; i < table->nameCount; ++i)
            if (status & table->names[i].bit)
                text << ", " << table->names[i].name;
    }
    return text;
}

wxString TxSpi::GetProductText() const
{
    const TxProductInfo i = DecodeTxProductInfo(m_productInfo);
    return wxString::Format("%s/%s/%s", i.product.c_str(), i.revision.c_str(), i.serial.c_str());
}

wxString TxSpi::GetSoftwareVersionText() const
{
    const TxProductInfo i = DecodeTxProductInfo(m_productInfo);
    unsigned a = 0, b = 0, c = 0;
    // Parsing normalises the text: "1.02.3" becomes "1.2.3", and anything after the third number
    // is dropped. With fewer numbers the raw text is shown with the build number, so "1.2" and
    // build "995" give "1.2(995)".
    if (std::sscanf(i.softwareVersion.c_str(), "%u.%u.%u", &a, &b, &c) == 3)
        return wxString::Format("%u.%u.%u", a, b, c);
    return wxString::Format("%s(%s)", i.softwareVersion.c_str(), i.buildNumber.c_str());
}

} // namespace korvalin
