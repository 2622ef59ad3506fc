/*
 * Simulates a transmitter controller behind an SPI device node. Each transfer of a spidev message
 * clocks out the answer to the frame before it and then takes in a new frame, which changes the
 * shared state and prepares the next answer. Nothing runs in the background: timed work is settled
 * at the next transfer, while the ready line is worked out from the clock whenever it is read.
 * Methods ending in Locked expect the state mutex, which is shared with the board, to be held.
 * Ready-line notifications lock it themselves, so they run after it is released.
 */
#include "sim/sim_transmitter.h"

#include "sim/sim_board.h"
#include "sim/sim_fpga_state.h"

#include <linux/spi/spidev.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvalin::sim {

namespace {

// Bounds the request log; from here on the oldest entry goes for each new one.
constexpr std::size_t kMaxLog = 4096;

// Status bits of the two protocol versions.
namespace v5 {
constexpr std::uint32_t kEmergencyStop = 0x2;
constexpr std::uint32_t kOverTemperature = 0x10;
constexpr std::uint32_t kNotRegulating = 0x20;
constexpr std::uint32_t kUnhandledCommand = 0x10000;
constexpr std::uint32_t kWrongMode = 0x20000;
constexpr std::uint32_t kOutOfRange = 0x40000; // also what an open load reports
constexpr std::uint32_t kWorkingPointValid = 0x1000000;
constexpr std::uint32_t kTxInProgress = 0x2000000;
constexpr std::uint32_t kModeChange = 0x10000000;
} // namespace v5
namespace v4 {
constexpr std::uint32_t kOff = 0x1;
constexpr std::uint32_t kSafetyStop = 0x2;
constexpr std::uint32_t kTooWarm = 0x8;
constexpr std::uint32_t kNoContact = 0x10000;
constexpr std::uint32_t kChangingState = 0x100000;
constexpr std::uint32_t kWorkingPoint = 0x1000000;
} // namespace v4

// What the controller supports per limit index: current (A), voltage (V),
// power (W), -, power loss (W), margin, regulator gain.

bool UsesFastTiming(const SimTxState& s) { return TxBuildNumberValue(s.buildNumber) >= 995; }

// The pause a driver should leave after a message of this type. Builds from 995 on take the fast
// column of the table. A type outside the table gets no pause, which also keeps the index in
// range. The result serves to count early requests, not to refuse them.
Clock::Duration MessageDelay(const SimTxState& s, int type)
{
    if (type < 0 || type >= kTxMessageCount)
        return Clock::Duration(0);
    const std::int64_t us = UsesFastTiming(s) ? kTxMessages[type].fastDelay : kTxMessages[type].minDelay;
    return std::chrono::microseconds(us);
}

} // namespace

SimTransmitter::SimTransmitter(SimTxState& state, std::mutex& mutex) : m_state(state), m_mutex(mutex) {}

// The time until which the ready line is held low. The default time point means not held: either
// no work has begun, or the build is below 995 and does not show its work on the line. The result
// may lie in the past, so callers compare it with now.
Clock::TimePoint SimTransmitter::BusyUntilLocked() const
{
    const SimTxState& s = m_state;
    if (!m_holdsLine || !UsesFastTiming(s))
        return {};
    Clock::TimePoint until = s.modeChangeDone;
    // The later end counts: with a mode change ending at 5 s and a set-up at 8 s the line stays
    // low until 8 s.
    if (s.autoSetupRunning)
        until = std::max(until, s.autoSetupDone);
    return until;
}

bool SimTransmitter::ReadyLineLocked(Clock::TimePoint now) const
{
    return !m_state.faults.readyLineStuck && now >= BusyUntilLocked();
}

bool SimTransmitter::ReadyLine() const
{
    const Clock::TimePoint now = GetClock().Now();
    std::lock_guard<std::mutex> lk(m_mutex);
    return ReadyLineLocked(now);
}

// Waits until the level differs from the caller's last seen one. The comparison comes before the
// wait, so a change made between two calls is reported at once, but a low period that began and
// ended between them goes unnoticed. Returns false at the deadline with seen unchanged.
bool SimTransmitter::WaitReadyLineChange(bool& seen, Clock::TimePoint deadline)
{
    Clock& clock = GetClock();
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
        const Clock::TimePoint now = clock.Now();
        const bool level = ReadyLineLocked(now);
        if (level != seen) {
            seen = level;
            return true;
        }
        if (now >= deadline)
            return false;
        const Clock::TimePoint busy = BusyUntilLocked();
        // The end of the work is not notified by anyone, so the wait must end there by itself.
        // With work until 30 ms and a deadline of 100 ms it wakes at 30 ms and finds the line
        // high. Once the work time is past, as with a stuck line, it waits for the deadline or a
        // notification instead of spinning.
        clock.WaitUntil(m_readyChanged, lk, busy > now ? std::min(busy, deadline) : deadline);
    }
}

namespace {
// Remembers its own last level, so several lines on one transmitter do not take changes from each
// other. Polling with IsSpiReady leaves m_seen alone, and a change seen that way is still reported
// by WaitForChange. The transmitter must outlive it.
class SimReadyLine : public TxReadyLine {
public:
    explicit SimReadyLine(SimTransmitter& tx) : m_tx(tx), m_seen(tx.ReadyLine()) {}
    bool IsSpiReady() override { return m_tx.ReadyLine(); }
    bool ReportsChanges() override { return true; }
    bool WaitForChange(Clock::TimePoint deadline) override { return m_tx.WaitReadyLineChange(m_seen, deadline); }

private:
    SimTransmitter& m_tx;
    bool m_seen;
};
} // namespace

std::unique_ptr<TxReadyLine> SimTransmitter::MakeReadyLine() { return std::make_unique<SimReadyLine>(*this); }

void SimTransmitter::SetReadyLineSink(std::function<void(bool, Clock::TimePoint)> sink)
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_readySink = std::move(sink);
    }
    // Gives the new sink the present level without waiting for the next transfer. The lock scope
    // above has to be closed first, because NotifyReadyLine takes the same mutex.
    NotifyReadyLine();
}

void SimTransmitter::SetReadyLineStuck(bool stuck)
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_state.faults.readyLineStuck = stuck;
    }
    NotifyReadyLine();
}

// Copies what the sink needs under the lock and calls it after release, so the sink can take other
// locks or come back to this object without a deadlock.
void SimTransmitter::NotifyReadyLine()
{
    std::function<void(bool, Clock::TimePoint)> sink;
    bool level;
    Clock::TimePoint busyUntil;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        sink = m_readySink;
        // Carries the stuck fault alone. Timed work is passed as busyUntil, and the sink must
        // derive the rise from it, since no second call comes when the work ends.
        level = !m_state.faults.readyLineStuck;
        busyUntil = BusyUntilLocked();
    }
    m_readyChanged.notify_all();
    if (sink)
        sink(level, busyUntil);
}

std::uint8_t SimTransmitter::Mode() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_spi.mode;
}

std::uint8_t SimTransmitter::BitsPerWord() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_spi.bits;
}

std::uint32_t SimTransmitter::SpeedHz() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_spi.speed;
}

int SimTransmitter::OnOpen(const std::string&, int)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_nextHandle++;
}

// Handles carry no state of their own: line settings, controller state and a pending answer
// outlast a close and are shared by whoever opens the node next.
void SimTransmitter::OnClose(int) {}

// Serves the settings requests or one SPI message. Each transfer of a message counts as a frame of
// its own, so with two transfers the second already brings the answer to the first. Returns the
// sum of the transfer lengths or a negative errno.
int SimTransmitter::OnIoctl(int, unsigned long request, void* arg)
{
    if (!arg)
        return -EFAULT;
    bool notify = false;
    int result = 0;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Settings requests return here without a notification, as they cannot change the ready
        // line.
        if (m_spi.Handle(request, arg, &result))
            return result;
        if (_IOC_TYPE(request) != SPI_IOC_MAGIC || _IOC_NR(request) != 0 || _IOC_DIR(request) != _IOC_WRITE)
            return -ENOTTY;
        const std::size_t n = _IOC_SIZE(request) / sizeof(struct spi_ioc_transfer);
        if (n == 0 || _IOC_SIZE(request) % sizeof(struct spi_ioc_transfer) != 0)
            return -EINVAL;
        auto* tr = static_cast<struct spi_ioc_transfer*>(arg);
        for (std::size_t i = 0; i < n; ++i) {
            auto* rx = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(tr[i].rx_buf));
            auto* tx = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(tr[i].tx_buf));
            TransferLocked(rx, tx, tr[i].len);
            result += static_cast<int>(tr[i].len);
        }
        notify = true;
    }
    if (notify)
        NotifyReadyLine();
    return result;
}

// One exchange with the controller, in a fixed order: settle finished work, send the old answer,
// then obey the new frame. Parsing first would overwrite the answer still waiting in m_reply.
void SimTransmitter::TransferLocked(std::uint8_t* rx, const std::uint8_t* tx, std::size_t len)
{
    const Clock::TimePoint now = GetClock().Now();
    ++m_state.transfers;
    // Must be read before UpdateLocked clears the flag. If a set-up was due at 2.0 s and the next
    // transfer comes at 3.5 s, the current is recorded as starting at 2.0 s.
    const bool settingUp = m_state.autoSetupRunning;
    UpdateLocked(now);
    // A set-up that ended since the last transfer put its current on at its own end.
    m_state.RecordCurrent(settingUp && !m_state.autoSetupRunning ? m_state.autoSetupDone : now);
    // Records the current from its destructor, so that each of the returns below leaves a record
    // of the state after this transfer.
    struct RecordAfter {
        SimTxState& s;
        Clock::TimePoint at;
        ~RecordAfter() { s.RecordCurrent(at); }
    } recordAfter{m_state, now};

    if (m_state.faults.readyLineStuck) {
        // A controller that is not ready clocks nothing sensible out and
        // takes nothing in.
        ++m_state.refusedTransfers;
        if (rx)
            std::memset(rx, 0, len);
        // The waiting answer is not cleared on this path; it goes out with the first transfer
        // after the line is released.
        return;
    }

    // Out goes the answer to the previous frame, as far as the transfer reaches.
    if (rx) {
        // A transfer shorter than the answer gets its beginning, and the rest is lost, since the
        // buffer is cleared below. A longer one is padded with zeros.
        const std::size_t n = std::min(len, sizeof m_reply);
        std::memcpy(rx, m_reply, n);
        if (len > n)
            std::memset(rx + n, 0, len - n);
    }
    // Each answer is clocked out once; the next transfer brings the next one.
    std::memset(m_reply, 0, sizeof m_reply);
    m_replyLength = 0;
    // With its answer out, the controller gets on with the work it was given
    // and holds the line until done (a frame now taken may give it new work).
    if (m_replyBeginsWork)
        m_holdsLine = true;
    m_replyBeginsWork = false;

    // A transfer without send data, or shorter than a header, just fetches the answer. A longer
    // one filled with zeros is still parsed: its length byte of 0 makes it a bad request.
    if (!tx || len < kTxHeaderSize)
        return;
    // An early frame is counted but handled as usual. The flag exempts the first frame, which has
    // no predecessor to wait for.
    if (m_haveNextAllowed && now < m_nextAllowed)
        ++m_state.earlyRequests;
    HandleLocked(tx, len, now);
}

// Ends a set-up whose time is over. It is evaluated at the first transfer after that, so limits,
// load and faults count as they are then, not as they were when the set-up was ordered.
void SimTransmitter::UpdateLocked(Clock::TimePoint now)
{
    SimTxState& s = m_state;
    if (!s.autoSetupRunning || now < s.autoSetupDone)
        return;
    s.autoSetupRunning = false;
    // The controller settles on the largest current that the current, voltage
    // and power windows allow on this load.
    auto high = [&](int i) { return s.limitSet[i] ? s.limitHigh[i] : s.supportedHigh[i]; };
    const double currentLow = s.limitSet[0] ? s.limitLow[0] : s.supportedLow[0];
    // Example: with upper limits of 2.5 A, 600 V and 250 W on 1000 ohm, the voltage allows 600 /
    // 1000 = 0.6 A and the power sqrt(250 / 1000) = 0.5 A, so the current settles at 0.5 A.
    double current = high(0);
    if (s.routedLoad)
        s.loadOhm = s.routedLoad();
    // An infinite load brings both quotients below to 0, so an open circuit ends without a working
    // point.
    const double load = s.OpenCircuit() ? INFINITY : s.loadOhm;
    // For a load near zero the divisions are skipped and the current limit alone decides.
    if (load > 0.001) {
        current = std::min(current, high(1) / load);
        current = std::min(current, std::sqrt(high(2) / load));
    }
    const bool stopped = s.faults.emergencyStop || s.faults.overTemperature;
    // The current must also reach the lower limit. If it does not, or a stop is active, the set-up
    // ends switched off in mode 2, and M_ON is refused until a later set-up succeeds.
    s.workingPoint = !stopped && std::isfinite(current) && current >= currentLow && current > 0;
    s.current = s.workingPoint ? current : 0.0;
    s.on = s.workingPoint;
    s.mode = s.on ? 3 : 2;
}

// Builds the status word from the state at each call. The two protocol versions use different bits
// and even opposite senses: version 4 flags being off, the other flags being on.
std::uint32_t SimTransmitter::StatusWordLocked(Clock::TimePoint now) const
{
    const SimTxState& s = m_state;
    const bool modeChange = s.autoSetupRunning || now < s.modeChangeDone;
    std::uint32_t w = s.extraStatus;
    if (s.protocolVersion == 4) {
        if (!s.on)
            w |= v4::kOff;
        if (s.faults.emergencyStop)
            w |= v4::kSafetyStop;
        if (s.faults.overTemperature)
            w |= v4::kTooWarm;
        if (s.OpenCircuit())
            w |= v4::kNoContact;
        if (s.workingPoint)
            w |= v4::kWorkingPoint;
        if (modeChange)
            w |= v4::kChangingState;
        return w;
    }
    // Command errors have no place in the version 4 word above. They accumulate until M_INIT,
    // M_AUTO_SETUP or M_RESET clears them.
    w |= s.commandErrors;
    if (s.faults.emergencyStop)
        w |= v5::kEmergencyStop;
    if (s.faults.overTemperature)
        w |= v5::kOverTemperature;
    // An open load shows here from mode 2 on and not during a set-up, whereas version 4 reports it
    // in any mode.
    if (s.OpenCircuit() && !s.autoSetupRunning && s.mode >= 2)
        w |= v5::kOutOfRange | v5::kNotRegulating;
    if (s.workingPoint)
        w |= v5::kWorkingPointValid;
    if (s.on)
        w |= v5::kTxInProgress;
    if (modeChange)
        w |= v5::kModeChange;
    return w;
}

// The readiness told in answers. Unlike the line it ignores the build number and the stuck fault,
// so a build below 995, whose line does not show work, still reports it here.
bool SimTransmitter::ReadyFlagLocked(Clock::TimePoint now) const
{
    return !m_state.autoSetupRunning && now >= m_state.modeChangeDone;
}

// A measuring channel as integer and float. Analogue integers are in thousandths, so 12.4 gives
// 12400; digital ones are 0 or 1. An entry in s.values overrides the built-in reading, and an
// unknown channel reads 0.
std::pair<std::int32_t, float> SimTransmitter::ValueLocked(int channel) const
{
    const SimTxState& s = m_state;
    auto it = s.values.find(channel);
    if (it != s.values.end())
        return it->second;
    const float temp = s.faults.overTemperature ? 92.0f : 35.0f;
    auto analogue = [](float v) { return std::make_pair(static_cast<std::int32_t>(std::lround(v * 1000.0f)), v); };
    auto digital = [](bool b) { return std::make_pair<std::int32_t, float>(b ? 1 : 0, b ? 1.0f : 0.0f); };
    const float current = static_cast<float>(s.on ? s.current : 0.0);
    const float voltage = static_cast<float>(s.on ? s.current * s.loadOhm : 0.0);
    switch (channel) {
    case 1: return analogue(12.4f);
    case 2: return analogue(0.0f);
    case 3: return analogue(12.4f);
    case 4: return analogue(5.0f);
    case 5: return analogue(current);
    case 6: return analogue(voltage);
    case 7: return analogue(0.0f);
    case 8: return analogue(12.0f);
    case 9: case 10: case 11: return analogue(temp);
    case 12: return digital(s.polarity < 0);
    case 13: return digital(s.faults.emergencyStop);
    case 14: return digital(s.on);
    case 15: return digital(true);
    case 16: return digital(false);
    case 17: return digital(true);
    default: return {0, 0.0f};
    }
}

// Returns settings and operating state to their start values. Product information, supported
// limits, injected faults and the request log are kept.
void SimTransmitter::ResetLocked()
{
    SimTxState& s = m_state;
    std::fill(std::begin(s.setup), std::end(s.setup), 0u);
    std::fill(std::begin(s.limitLow), std::end(s.limitLow), 0.0f);
    std::fill(std::begin(s.limitHigh), std::end(s.limitHigh), 0.0f);
    std::fill(std::begin(s.limitSet), std::end(s.limitSet), false);
    s.autoSetupValue = 0;
    s.polarity = +1;
    s.bootLoader = false;
    s.mode = 0;
    s.autoSetupRunning = false;
    s.workingPoint = false;
    s.on = false;
    s.current = 0;
    s.commandErrors = 0;
    m_txId = 0;
}

void SimTransmitter::StartReplyLocked(int type, int ackId, std::size_t length)
{
    std::memset(m_reply, 0, sizeof m_reply);
    m_reply[0] = static_cast<std::uint8_t>(type);
    // Answer ids run from 1 to 255 and skip 0: after 255 the masked sum is 0 and becomes 1. A
    // second call for the same request replaces the first answer and uses up another id.
    m_txId = (m_txId + 1) & 0xFF;
    if (m_txId == 0)
        m_txId = 1;
    m_reply[1] = static_cast<std::uint8_t>(m_txId);
    m_reply[2] = static_cast<std::uint8_t>(m_state.protocolVersion);
    m_reply[4] = static_cast<std::uint8_t>(ackId);
    m_replyLength = std::min(length, kTxMaxTransfer);
}

// Completes the answer, so it must come after the payload is written. The wrong acknowledge and
// the wrong size are applied before the checksum, which then matches and leaves that one error to
// be found; the checksum fault comes last. Each fault counter is used up by one per answer.
void SimTransmitter::FinishReplyLocked()
{
    SimTxFaults& f = m_state.faults;
    if (f.wrongAckReplies > 0) {
        --f.wrongAckReplies;
        // Flipping one bit makes the id differ for sure: 5 becomes 133.
        m_reply[4] = static_cast<std::uint8_t>(m_reply[4] ^ 0x80);
    }
    if (f.oversizeReplies > 0) {
        --f.oversizeReplies;
        m_replyLength = std::min<std::size_t>(m_replyLength + 8, kTxMaxTransfer);
    }
    m_reply[3] = static_cast<std::uint8_t>(m_replyLength);
    std::uint16_t sum = TxFrameChecksum(m_reply, sizeof m_reply, m_replyLength);
    if (f.badChecksumReplies > 0) {
        --f.badChecksumReplies;
        sum = static_cast<std::uint16_t>(sum + 1);
    }
    // Low byte first: a sum of 0x1234 is sent as 0x34, 0x12.
    m_reply[6] = static_cast<std::uint8_t>(sum);
    m_reply[7] = static_cast<std::uint8_t>(sum >> 8);
}

void SimTransmitter::HandleLocked(const std::uint8_t* in, std::size_t len, Clock::TimePoint now)
{
    SimTxState& s = m_state;
    const int type = in[0];
    const int id = in[1];
    const std::size_t frameLength = in[3];
    // The length tests come first and short-circuit, so the checksum is not computed over bytes
    // beyond the transfer. Bytes after the frame's own length are allowed as padding.
    const bool intact = frameLength >= kTxHeaderSize && frameLength <= len &&
                        TxFrameChecksum(in, len, frameLength) == static_cast<std::uint16_t>(in[6] | in[7] << 8);
    if (!intact) {
        // A broken frame is not obeyed; the answer tells that nothing was taken.
        ++s.badRequests;
        StartReplyLocked(M_NULL, 0, 8);
        FinishReplyLocked();
        return;
    }
    if (s.requestTypes.size() >= kMaxLog) {
        // Both logs lose their oldest entry together, so a type and its time keep the same index.
        s.requestTypes.erase(s.requestTypes.begin());
        s.requestTimes.erase(s.requestTimes.begin());
    }
    s.requestTypes.push_back(type);
    s.requestTimes.push_back(now);
    m_nextAllowed = now + MessageDelay(s, type);
    m_haveNextAllowed = true;

    // Reads payload word n. A word beyond the frame's stated length reads 0, even if the transfer
    // goes on, so an M_ON without payload means off.
    auto word = [&](int n) -> std::uint32_t {
        const std::size_t at = kTxHeaderSize + 4 * static_cast<std::size_t>(n);
        return at + 4 <= frameLength ? TxGetU32(in + at) : 0;
    };
    auto floatWord = [&](int n) {
        const std::uint32_t b = word(n);
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    };
    auto put = [&](int n, std::uint32_t v) { TxPutU32(m_reply + kTxHeaderSize + 4 * n, v); };
    auto putFloat = [&](int n, float f) { put(n, TxFloatBits(f)); };

    const bool v5 = s.protocolVersion != 4;
    const int replyType = type < kTxMessageCount ? TxReplyTypeOf(type) : M_NULL;
    // The header is prepared before the switch, so a case needs to add just its payload, or to
    // call this again for a different answer.
    StartReplyLocked(replyType, id, TxReplyLength(replyType));

    switch (type) {
    // Stops the output and clears errors, but keeps limits, setup words and polarity, which
    // M_RESET clears.
    case M_INIT:
        s.on = false;
        s.workingPoint = false;
        s.autoSetupRunning = false;
        s.commandErrors = 0;
        s.mode = 0;
        break;
    case M_SETUP:
        s.setup[0] = word(1); // the link sends (b, a, c)
        s.setup[1] = word(0);
        s.setup[2] = word(2);
        break;
    // Switching off keeps the working point and its current, so a later on resumes at the same
    // value without a new set-up. A refused on leaves the state as it was and is flagged except in
    // version 4.
    case M_ON:
        if (word(0) == 0) {
            s.on = false;
            s.mode = s.workingPoint ? 2 : s.mode;
        } else if (s.workingPoint && !s.faults.emergencyStop) {
            s.on = true;
            s.mode = 3;
        } else if (v5) {
            s.commandErrors |= v5::kWrongMode;
        }
        break;
    case M_STANDBY:
        s.on = false;
        s.workingPoint = false;
        s.autoSetupRunning = false;
        s.mode = 1;
        s.modeChangeDone = now + s.modeChangeDelay;
        // The line stays high until the answer has been clocked out; a driver that waits for the
        // line before fetching it would otherwise sit through the whole change. The work time
        // still counts from this frame, not from the fetch.
        m_holdsLine = false;
        m_replyBeginsWork = true;
        break;
    case M_SETPOLARITY:
        s.polarity = word(0) == 0 ? +1 : -1;
        break;
    case M_SET_LIMIT: {
        const std::uint32_t index = word(0);
        // Keeps the index inside the limit arrays. A new limit takes effect when a set-up ends, so
        // it does not alter a current already flowing.
        if (index < 8) {
            s.limitLow[index] = floatWord(1);
            s.limitHigh[index] = floatWord(2);
            s.limitSet[index] = true;
        } else if (v5) {
            s.commandErrors |= v5::kOutOfRange;
        }
        break;
    }
    case M_REQ_LIMIT: {
        const std::uint32_t index = word(0);
        // Answers with the supported range, not with limits set by M_SET_LIMIT; an unknown index
        // gets 0 for both ends.
        put(0, index);
        putFloat(1, index < 8 ? s.supportedLow[index] : 0.0f);
        putFloat(2, index < 8 ? s.supportedHigh[index] : 0.0f);
        break;
    }
    case M_AUTO_SETUP:
        // Stored for inspection; the current that UpdateLocked arrives at does not depend on it.
        s.autoSetupValue = floatWord(0);
        s.on = false;
        s.workingPoint = false;
        s.current = 0;
        s.commandErrors = 0;
        s.autoSetupRunning = true;
        s.autoSetupDone = now + s.autoSetupDelay;
        s.mode = 2;
        m_holdsLine = false;
        m_replyBeginsWork = true;
        break;
    case M_REQ_READY:
        put(0, ReadyFlagLocked(now) ? 1 : 0);
        put(1, StatusWordLocked(now));
        break;
    case M_REQ_FAULTS:
        // Reduces the status word to selected bits. In the newer protocol an open load alone gives
        // 0x40020, of which 0x40000 remains.
        put(0, StatusWordLocked(now) & (v5 ? 0x4FFDFu | 0x4000000u : 0x103u | 0x10000u));
        break;
    case M_REQ_MODE:
        put(0, static_cast<std::uint32_t>(s.mode));
        break;
    case M_REQ_STATUS: {
        TxStatusRecord r;
        r.faultFlags = StatusWordLocked(now);
        const double current = s.on ? s.current : 0.0;
        const double voltage = current * s.loadOhm;
        r.cgCurrent = static_cast<float>(current);
        r.vgVoltage = static_cast<float>(voltage);
        r.adValue[0] = static_cast<float>(current);
        r.adValue[1] = static_cast<float>(voltage);
        r.adValue[2] = 0.0f;
        r.adValue[3] = 12.0f;
        // Raw values are in tenths, so 480 V gives 4800; the cap keeps the number within 16 bits.
        for (int i = 0; i < 4; ++i)
            r.adRaw[i] = static_cast<std::int16_t>(std::lround(std::min(32767.0, r.adValue[i] * 10.0)));
        const float temp = s.faults.overTemperature ? 92.0f : 35.0f;
        r.temperature[0] = r.temperature[1] = r.temperature[2] = temp;
        r.estimatedLoad = s.workingPoint ? static_cast<float>(s.loadOhm) : 0.0f;
        r.updateCount = ++s.updateCount;
        // Scaled so that 2.5 A gives 4095: 0.5 A becomes 819. The voltage below uses 600 V as full
        // scale and is capped there, so 480 V becomes 3276.
        r.cgCurrentDa = static_cast<std::int16_t>(std::lround(current / 2.5 * 4095.0));
        r.vgVoltageDa = static_cast<std::int16_t>(std::lround(std::min(voltage, 600.0) / 600.0 * 4095.0));
        r.isOn = s.on ? 1 : 0;
        r.switchState = s.polarity < 0 ? 1 : 0;
        EncodeTxStatus(r, m_reply);
        break;
    }
    case M_REQ_INFO: {
        TxProductInfo info{s.serial, s.product, s.revision, s.softwareVersion, s.buildNumber};
        EncodeTxProductInfo(info, m_reply);
        break;
    }
    case M_SET_INFO: {
        std::uint8_t record[kTxInfoSize] = {};
        // A short frame leaves the rest of the record zero, and fields there are decoded from
        // zeros.
        std::memcpy(record, in, std::min(frameLength, kTxInfoSize));
        const TxProductInfo info = DecodeTxProductInfo(record);
        s.serial = info.serial;
        s.product = info.product;
        s.revision = info.revision;
        s.softwareVersion = info.softwareVersion;
        // Also decides the timing: crossing 995 changes the message delays and whether the ready
        // line shows work.
        s.buildNumber = info.buildNumber;
        break;
    }
    case M_REQ_VALUE: {
        const std::uint32_t channel = word(0);
        const auto v = ValueLocked(static_cast<int>(channel));
        put(0, channel);
        putFloat(1, v.second);
        put(2, static_cast<std::uint32_t>(v.first));
        break;
    }
    case M_REQ_SNAPSHOT: {
        if (!v5) {
            // Version 4 has no snapshot; the answer becomes an empty one that still acknowledges
            // the request's id.
            StartReplyLocked(M_NULL, id, 8);
            break;
        }
        TxSnapshotRecord r;
        r.faultFlags = StatusWordLocked(now);
        r.aggregatedFaultFlags = r.faultFlags;
        r.requestedCurrent = s.limitSet[0] ? s.limitHigh[0] : s.supportedHigh[0];
        r.requestedVoltage = s.limitSet[1] ? s.limitHigh[1] : s.supportedHigh[1];
        r.estimatedLoad = s.workingPoint ? static_cast<float>(s.loadOhm) : 0.0f;
        const float current = static_cast<float>(s.current);
        const float voltage = static_cast<float>(s.current * s.loadOhm);
        const float pairs[8] = {r.estimatedLoad, voltage, 12.4f, 12.0f, current, voltage, 0.0f,
                                static_cast<float>(0.05 * voltage * current)};
        // Minimum and maximum are equal, as the simulated values do not fluctuate.
        for (int i = 0; i < 8; ++i)
            r.minMax[i][0] = r.minMax[i][1] = pairs[i];
        put(0, word(0));
        EncodeTxSnapshot(r, m_reply);
        break;
    }
    case M_RESET: {
        // Clears the answer id too, so the answer started next carries id 1.
        ResetLocked();
        // The answer of a freshly started controller: nothing to acknowledge.
        StartReplyLocked(M_NULL, 0, 8);
        break;
    }
    case M_BOOT_LOAD_MODE:
        // Sets a flag and nothing more; later frames are handled as before.
        s.bootLoader = true;
        break;
    case M_NULL:
        break;
    default:
        // A type within the table that has no case above is answered without effect or error.
        if (type >= kTxMessageCount && v5)
            s.commandErrors |= v5::kUnhandledCommand;
        break;
    }
    FinishReplyLocked();
}

// Creates the transmitter on the board's own state and mutex and registers it under its device
// path. The board, and fpga if given, must outlive the device, since both are held without
// ownership.
std::shared_ptr<SimTransmitter> AddSimTransmitter(SimBoard& board, SimFpgaState* fpga)
{
    auto tx = std::make_shared<SimTransmitter>(board.Transmitter(), board.StateMutex());
    // The sink is called once while being set, so the FPGA has the line's level before the device
    // is added to the board.
    if (fpga)
        tx->SetReadyLineSink([fpga, &board](bool ready, Clock::TimePoint busyUntil) {
            if (fpga->SetSpiReady(ready, busyUntil))
                board.NotifyReadable(); // pollers of the line's edge look again
        });
    board.AddDevice(tx, {SimTransmitter::kDevicePath});
    return tx;
}

} // namespace korvalin::sim
