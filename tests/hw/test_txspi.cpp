// The transmitter link against a scripted controller: frames, checksums, ids,
// reply checks, delays and retries.

#include "hw/txspi.h"

#include "core/clock.h"
#include "core/config_keys.h"
#include "hw/sysio.h"

#include "said.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

using namespace korvalin;
using namespace std::chrono_literals;

namespace {

using Frame = std::vector<std::uint8_t>;

// Puts a matching checksum into bytes 6 and 7, low byte first. Both are zeroed beforehand because
// the sum is taken with them empty. Tampering code calls this after its change when some other
// check than the checksum has to catch the fault.
void Seal(Frame& f)
{
    f[6] = f[7] = 0;
    const std::uint16_t sum = TxFrameChecksum(f.data(), f.size(), f[3]);
    f[6] = static_cast<std::uint8_t>(sum);
    f[7] = static_cast<std::uint8_t>(sum >> 8);
}

// A controller that answers every frame on the next transfer with a good
// reply of the table's type, unless a test tampers with it.
class ScriptedController : public sysio::SimDevice {
public:
    struct Seen {
        Frame bytes; // the whole transfer as sent
        Clock::TimePoint at;
    };

    // Works on the answer being prepared, which goes out one transfer later. It is dropped after
    // one use unless tamperAlways is set.
    std::function<void(Frame&)> tamper; // changes the next reply before it goes out
    bool tamperAlways = false;          // ...and every one after it
    int version = 5;

    // Handles one SPI transfer: records the frame sent, hands out the answer prepared last time,
    // then prepares the answer to the new frame. A caller therefore needs a second transfer to see
    // the reply to its request.
    int OnIoctl(int, unsigned long request, void* arg) override
    {
        // Request number 0 is the message transfer; the other numbers only configure the device
        // and have nothing to record.
        if (_IOC_TYPE(request) == SPI_IOC_MAGIC && _IOC_NR(request) != 0)
            return 0; // mode, bits, speed
        auto* tr = static_cast<spi_ioc_transfer*>(arg);
        // The spidev structure carries buffer addresses as 64-bit integers, hence the casts back
        // to pointers.
        auto* tx = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(tr->tx_buf));
        auto* rx = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(tr->rx_buf));
        std::lock_guard<std::mutex> lk(m_mutex);
        m_seen.push_back({Frame(tx, tx + tr->len), GetClock().Now()});
        // The answer is cut to the transfer's length and zeros fill what it does not cover. At the
        // first transfer no answer exists yet, so only zeros arrive.
        std::memset(rx, 0, tr->len);
        std::memcpy(rx, m_next.data(), std::min<std::size_t>(tr->len, m_next.size()));
        // The answer to this frame.
        const int type = tx[0];
        const int reply = TxReplyTypeOf(type);
        Frame f(TxReplyLength(reply), 0);
        // Runs from 1 to 255 and back to 1 (255 % 255 + 1), never 0, because an acknowledge of 0
        // means that nothing is acknowledged.
        m_txId = m_txId % 255 + 1;
        f[0] = static_cast<std::uint8_t>(reply);
        f[1] = static_cast<std::uint8_t>(m_txId);
        f[2] = static_cast<std::uint8_t>(version);
        f[3] = static_cast<std::uint8_t>(f.size());
        // The answer acknowledges the id of the request it belongs to, which the link compares
        // with the id it sent.
        f[4] = tx[1];
        if (type == M_REQ_INFO) {
            TxProductInfo info{"SN7", "TX250", "C", softwareVersion, buildNumber};
            std::uint8_t buf[kTxInfoSize] = {};
            EncodeTxProductInfo(info, buf);
            // Only the payload is copied; the first eight bytes are the header just built.
            std::memcpy(f.data() + 8, buf + 8, kTxInfoSize - 8);
        }
        if (type == M_REQ_READY) {
            TxPutU32(f.data() + 8, 1);
            TxPutU32(f.data() + 12, 0x01000000);
        }
        // The frame is sealed before tampering, so a change without a new Seal leaves a wrong
        // checksum.
        Seal(f);
        if (tamper) {
            tamper(f);
            if (!tamperAlways)
                tamper = nullptr;
        }
        m_next = f;
        return static_cast<int>(tr->len);
    }

    // Returns a copy taken under the lock, so a test can walk through it while more transfers are
    // made.
    std::vector<Seen> Seen_() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_seen;
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_seen.size();
    }

    std::string softwareVersion = "2.1.7";
    std::string buildNumber = "994";

private:
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
    Frame m_next;
    int m_txId = 0;
};

// Refers to the fixture's flag instead of holding a level, so a test can still switch the line
// after the link has taken ownership of it. The flag has to outlive the link.
class FakeReadyLine : public TxReadyLine {
public:
    explicit FakeReadyLine(std::atomic<bool>& level) : m_level(level) {}
    bool IsSpiReady() override { return m_level.load(); }

private:
    std::atomic<bool>& m_level;
};

// Every test gets its own clock, device backend, controller and configuration file. The clock and
// the backend are declared before the scoped objects that install them, so they outlast them.
class TxSpiTest : public ::testing::Test {
protected:
    TxSpiTest() : m_scopedClock(m_clock), m_scopedBackend(m_backend)
    {
        // Waits move the manual clock forward instead of sleeping, which is why five-second delays
        // cost nothing and times can be compared exactly.
        m_clock.SetAutoAdvance(true);
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a literal.
        char tmpl[] = "/tmp/korvalin_txspi_XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        m_config = m_dir + "/korvalin.ini";
        OpenConfig(m_config);
        m_backend.AddDevice(TxSpi::kDefaultDevice, &m_ctl);
    }
    ~TxSpiTest() override
    {
        // The link goes first, while its device, clock and configuration still exist; the file is
        // closed before it is deleted.
        m_link.reset();
        CloseConfig();
        ::unlink(m_config.c_str());
        ::rmdir(m_dir.c_str());
    }

    // The link is made on first use, so a test can set up the controller beforehand. Resetting
    // m_link makes the next call build a new link with ids, delays and errors starting afresh.
    TxSpi& Link()
    {
        if (!m_link)
            m_link = std::make_unique<TxSpi>(TxSpi::kDefaultDevice, std::make_unique<FakeReadyLine>(m_ready));
        return *m_link;
    }
    // Needs at least one transfer before it, since it takes the last element without a check.
    Frame LastSent() const { return m_ctl.Seen_().back().bytes; }

    ManualClock m_clock;
    ScopedClock m_scopedClock;
    sysio::SimBackend m_backend;
    sysio::ScopedBackend m_scopedBackend;
    ScriptedController m_ctl;
    std::atomic<bool> m_ready{true};
    std::string m_dir, m_config;
    std::unique_ptr<TxSpi> m_link;
};

TEST_F(TxSpiTest, RollingIdsStartAtOneAndSkipZero)
{
    TxSpi& link = Link();
    // 256 exchanges are just enough to see the wrap: the 255th frame has id 255 and the 256th has
    // 1 again.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(link.SendNull(), 0) << "exchange " << i;
    const auto seen = m_ctl.Seen_();
    ASSERT_EQ(seen.size(), 256u);
    EXPECT_EQ(seen[0].bytes[1], 1);
    EXPECT_EQ(seen[254].bytes[1], 255);
    EXPECT_EQ(seen[255].bytes[1], 1);
    for (const auto& s : seen)
        EXPECT_NE(s.bytes[1], 0);
}

TEST_F(TxSpiTest, NullFrameLayoutAndChecksum)
{
    TxSpi& link = Link();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(link.SendNull(), 0);
    const Frame f = LastSent();
    ASSERT_GE(f.size(), 8u);
    EXPECT_EQ(f[0], M_NULL);
    EXPECT_EQ(f[1], 3);
    EXPECT_EQ(f[2], 5);
    EXPECT_EQ(f[3], 8);
    EXPECT_EQ(f[4], 1); // the controller's id of its first answer, which came with the second transfer
    EXPECT_EQ(f[5], 0);
    // The checksum is the plain sum of the other header bytes: type 9, id 3, version 5, length 8,
    // acknowledge 1, together 26.
    EXPECT_EQ(f[6] | f[7] << 8, 9 + 3 + 5 + 8 + 1);
}

TEST_F(TxSpiTest, ReplyFaultsSetTheirFlags)
{
    struct Case {
        const char* what;
        std::function<void(Frame&)> tamper;
        int flags;
    };
    // Each row breaks one thing. All but the first seal the frame again, so that the flag comes
    // from the fault named and not from a stale checksum.
    const std::vector<Case> cases = {
        {"bad checksum", [](Frame& f) { f[6] ^= 0x01; }, kTxErrChecksum},
        {"wrong ack", [](Frame& f) { f[4] ^= 0x40; Seal(f); }, kTxErrAck},
        {"wrong type", [](Frame& f) { f[0] = M_MODE; f.resize(12); f[3] = 12; Seal(f); }, kTxErrType},
        // More bytes claimed than the transfer brought: never read past it.
        {"length beyond the transfer", [](Frame& f) { f[3] = 200; Seal(f); }, kTxErrChecksum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TxSpi& link = Link();
        // A good exchange first, so that the link has a valid answer behind it and the error count
        // can be seen to go from 0 to 1.
        ASSERT_EQ(link.SendNull(), 0);
        m_ctl.tamper = c.tamper;
        // The status reply is tampered; it comes with the next transfer.
        ASSERT_EQ(link.Transfer(M_REQ_STATUS, 8, 8), 0);
        // This null frame only serves to fetch the status reply, so the fault shows in its result
        // and not in that of the request.
        EXPECT_EQ(link.Transfer(M_NULL, 8, kTxStatusSize), c.flags);
        // A broken reply is not acknowledged: the next frame carries 0 in the acknowledge byte.
        EXPECT_EQ(link.AckIdToSend(), 0);
        EXPECT_EQ(link.ErrorCount(), 1);
        EXPECT_EQ(link.Pending().replyType, 0) << "nothing is expected after a failure";
        EXPECT_TRUE(link.History().empty());
        // The next request acknowledges nothing and the link recovers.
        ASSERT_EQ(link.SendNull(), 0);
        EXPECT_EQ(LastSent()[4], 0);
        // The first null after the fault expects no answer. This second one checks a real reply
        // again, and after it the error count is back at 0.
        EXPECT_EQ(link.SendNull(), 0);
        EXPECT_EQ(link.ErrorCount(), 0);
        ASSERT_NE(TxSpi::CurrentTable(), nullptr);
        EXPECT_EQ(TxSpi::CurrentTable()->version, 5);
    }
}

// A length byte off its type, or longer than expected, is reported and the
// reply taken as it is; every protocol version is accepted, 4 with its own
// table, any other with the version-5 table.
TEST_F(TxSpiTest, LengthAndVersionOfAReplyAreReportedNotRefused)
{
    struct Case {
        const char* what;
        std::function<void(Frame&)> tamper;
        const char* printed;
        int version;
    };
    const std::vector<Case> cases = {
        {"length byte off its type", [](Frame& f) { f.resize(60); f[3] = 60; Seal(f); }, "Wrong receive size", 5},
        {"longer than expected", [](Frame& f) { f.resize(84, 0); f[3] = 84; Seal(f); }, "TOO large message", 5},
        {"version 6", [](Frame& f) { f[2] = 6; Seal(f); }, nullptr, 5},
        {"version 7", [](Frame& f) { f[2] = 7; Seal(f); }, nullptr, 5},
        {"version 4", [](Frame& f) { f[2] = 4; Seal(f); }, nullptr, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new link for each row, so that a version taken over in one row does not carry into the
        // next.
        m_link.reset();
        TxSpi& link = Link();
        ASSERT_EQ(link.SendNull(), 0);
        m_ctl.tamper = c.tamper;
        ASSERT_EQ(link.Transfer(M_REQ_READY, 8, 8), 0);
        test::LogCapture log;
        // A long request makes a transfer that holds the long replies.
        EXPECT_EQ(link.Transfer(M_NULL, 100, 16), 0);
        if (c.printed) {
            EXPECT_EQ(test::LevelOf(log, c.printed), wxLOG_Error) << log.Text();
        }
        // A reported length or a foreign version is not an error: the exchange counts as good and
        // no retry follows.
        EXPECT_EQ(link.ErrorCount(), 0);
        ASSERT_NE(TxSpi::CurrentTable(), nullptr);
        EXPECT_EQ(TxSpi::CurrentTable()->version, c.version);
    }
}

TEST_F(TxSpiTest, ReplyClaimingMoreThanTheTransferLeavesTheBuffersIntact)
{
    TxSpi& link = Link();
    ASSERT_EQ(link.SendNull(), 0);
    // Sealing after the change does not help this frame: a length that goes beyond the bytes
    // received is itself treated as a checksum failure.
    m_ctl.tamper = [](Frame& f) { f[3] = 255; Seal(f); };
    ASSERT_EQ(link.Transfer(M_NULL, 8, 8), 0);
    test::LogCapture log;
    EXPECT_EQ(link.Transfer(M_NULL, 8, 8), kTxErrChecksum);
    EXPECT_TRUE(log.Contains("TOO large message received received=255")) << log.Text();
    // Only the transfer's bytes came in; nothing was written past them, and
    // the send buffer is clear for the next request.
    const std::size_t moved = m_ctl.Seen_().back().bytes.size();
    for (std::size_t i = moved; i < kTxBufferSize; ++i)
        ASSERT_EQ(link.ReceiveBuffer()[i], 0) << i;
    for (std::size_t i = 0; i < kTxBufferSize; ++i)
        ASSERT_EQ(link.SendBuffer()[i], 0) << i;
    EXPECT_EQ(link.SendNull(), 0);
    EXPECT_EQ(link.SendNull(), 0);
}

TEST_F(TxSpiTest, ErrorReportShowsPreviousRequestAndLastExchanges)
{
    TxSpi& link = Link();
    ASSERT_EQ(link.SendNull(), 0);
    ASSERT_EQ(link.SendNull(), 0);
    m_ctl.tamper = [](Frame& f) { f[4] ^= 0x40; Seal(f); };
    link.PutWord(0, 3);
    // Twelve bytes are the eight-byte header and the one word put in before. This is the third
    // request, so it has id 3.
    ASSERT_EQ(link.Transfer(M_REQ_VALUE, 12, 8), 0);
    test::LogCapture log;
    EXPECT_EQ(link.SendNull(), kTxErrAck);
    // The report names the request whose answer was bad, id 3, and not the null frame with id 4
    // that fetched it.
    EXPECT_TRUE(log.Contains("------TXSPI ERROR ----- request id:3  mt:M_REQ_VALUE")) << log.Text();
    EXPECT_TRUE(log.Contains("*Missing ack*")) << log.Text();
    EXPECT_EQ(log.Count("          * RX:"), 1u) << log.Text();
    // Two exchanges: the good one before and the failed one.
    EXPECT_EQ(log.Count("TXSPI:"), 4u) << log.Text();
}

TEST_F(TxSpiTest, ProtocolVersionFourSwitchesTheTableOnlyFromAnIntactFrame)
{
    TxSpi& link = Link();
    m_ctl.version = 4;
    // Damages only the first version-4 answer; the second arrives whole. The version byte must not
    // be believed while the checksum is wrong.
    m_ctl.tamper = [](Frame& f) { f[6] ^= 0x55; };
    ASSERT_EQ(link.SendNull(), 0);
    EXPECT_EQ(link.SendNull(), kTxErrChecksum);
    EXPECT_EQ(TxSpi::CurrentTable()->version, 5);
    EXPECT_EQ(link.SendNull(), 0);
    EXPECT_EQ(TxSpi::CurrentTable()->version, 4);
    EXPECT_EQ(LastSent()[2], 5) << "the frame was built before the reply came";
    // The table changed while the previous frame was already on its way, so this is the first one
    // sent as version 4.
    EXPECT_EQ(link.SendNull(), 0);
    EXPECT_EQ(LastSent()[2], 4);
}

TEST_F(TxSpiTest, AfterResetAnyAckIsAcceptedButTheReplyMustBeNull)
{
    TxSpi& link = Link();
    ASSERT_EQ(link.SendNull(), 0);
    // 0x77 was never sent as an id, so outside a reset it would raise the acknowledge flag.
    m_ctl.tamper = [](Frame& f) { f[4] = 0x77; Seal(f); };
    ASSERT_EQ(link.Reset(), 0);
    EXPECT_EQ(link.Pending().replyType, M_NULL);
    // An expected id of 0 stands for any acknowledge.
    EXPECT_EQ(link.Pending().replyId, 0);
    EXPECT_EQ(link.SendNull(), 0);

    m_ctl.tamper = [](Frame& f) { f[0] = M_MODE; f.resize(12); f[3] = 12; Seal(f); };
    ASSERT_EQ(link.Reset(), 0);
    // The length expected here, 12, fits the false reply, so that only its type is left to object
    // to.
    EXPECT_EQ(link.Transfer(M_NULL, 8, 12), kTxErrType);
}

TEST_F(TxSpiTest, TooLongTransferIsCutAndFlagged)
{
    TxSpi& link = Link();
    std::uint8_t out[256] = {}, in[256] = {};
    // 200 bytes is the longest transfer. With 201 the first 200 still go out, but the caller gets
    // an error because the frame was not sent whole.
    EXPECT_EQ(link.SpiTransfer(201, out, in), kTxErrIoctl);
    ASSERT_EQ(m_ctl.Count(), 1u);
    EXPECT_EQ(m_ctl.Seen_()[0].bytes.size(), 200u);
    EXPECT_EQ(link.SpiTransfer(200, out, in), 0);
}

// A controller that does not drive its ready line outside fast mode: after
// a short grace time the frames go out anyway, with a warning.
TEST_F(TxSpiTest, ControllerWithTheReadyLineLowStillGetsItsFrames)
{
    TxSpi& link = Link();
    m_ready = false;
    const auto before = m_clock.Now();
    test::LogCapture log;
    EXPECT_EQ(link.SendNull(), 0);
    EXPECT_EQ(link.SendNull(), 0);
    EXPECT_EQ(m_ctl.Count(), 2u);
    EXPECT_TRUE(log.Contains("*** TXSPI try to communicate with spi not ready mt=9")) << log.Text();
    // Both limits cover two transfers, so the wait comes to between 50 and 100 ms for each, the 4
    // ms after a null frame included.
    EXPECT_GE(m_clock.Now() - before, 100ms) << "each transfer gave the line its grace time";
    EXPECT_LE(m_clock.Now() - before, 200ms) << "the grace wait is short";
    m_ready = true;
    EXPECT_EQ(link.SendNull(), 0);
}

TEST_F(TxSpiTest, UnopenedDeviceFailsEveryTransfer)
{
    // The path lies in the test's own empty directory, so it cannot exist.
    TxSpi link((m_dir + "/no-such-spidev").c_str(), std::make_unique<FakeReadyLine>(m_ready));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_TRUE(link.CheckNotRegulating());
    EXPECT_EQ(link.SendNull(), kTxErrIoctl);
    // The retry loop also ends and returns the transfer error when no attempt can succeed.
    EXPECT_EQ(link.SendWithRetry(M_INIT, 8, 8), kTxErrIoctl);
}

TEST_F(TxSpiTest, DelayAfterEachRequestKind)
{
    // The delay belongs to the request just sent and is waited out before the next transfer. A
    // reset needs 5 s in both modes, and type 45, which is no known message, gets the same times
    // as a null frame.
    struct Case {
        int type;
        bool fast;
        Clock::Duration delay;
    };
    const Case cases[] = {
        {M_REQ_STATUS, false, 60ms}, {M_NULL, false, 4ms},     {M_INIT, false, 175ms},
        {M_RESET, false, 5s},        {M_REQ_SNAPSHOT, false, 200ms}, {M_NULL, true, 200us},
        {M_AUTO_SETUP, true, 1ms},   {M_REQ_SNAPSHOT, true, 40ms}, {M_RESET, true, 5s},
        {45, false, 4ms},            {45, true, 200us},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TxMessageName(c.type) + std::string(c.fast ? " fast" : " normal"));
        TxSpi& link = Link();
        link.m_fastMode = c.fast;
        EXPECT_EQ(link.GetMinDelayNs(c.type), std::chrono::nanoseconds(c.delay).count());
        // The result is ignored: only the moments of sending matter here.
        link.Transfer(c.type, 8, 8);
        const auto sent = m_ctl.Seen_().back().at;
        link.SendNull();
        // Fast mode then wants the ready line active on two polls 0.5 ms apart.
        EXPECT_EQ(m_ctl.Seen_().back().at - sent, c.delay + (c.fast ? Clock::Duration(500us) : Clock::Duration(0)));
        m_link.reset();
    }
}

TEST_F(TxSpiTest, DelayCountsFromTheRequestNotFromTheWait)
{
    TxSpi& link = Link();
    link.Transfer(M_REQ_STATUS, 8, 8);
    const auto sent = m_ctl.Seen_().back().at;
    m_clock.Advance(45ms); // time spent elsewhere counts
    link.SendNull();
    // 45 of the 60 ms have gone by already, so only 15 ms are waited.
    EXPECT_EQ(m_ctl.Seen_().back().at - sent, 60ms);
    // The last request was a null frame, whose 4 ms are long over after 70 ms.
    m_clock.Advance(70ms);
    const auto before = m_clock.Now();
    link.SendNull();
    EXPECT_EQ(m_ctl.Seen_().back().at, before) << "a deadline already passed does not wait";
}

TEST_F(TxSpiTest, FastModeWaitsForTheReadyLine)
{
    // The line reads active only on every third poll at first: two active polls in a row are needed.
    class Flicker : public TxReadyLine {
    public:
        int polls = 0;
        // Polls 1 to 5 read inactive and later ones active, so two active polls in a row are
        // complete at poll 7 at the earliest.
        bool IsSpiReady() override { return ++polls > 5; }
    };
    auto flicker = std::make_unique<Flicker>();
    // The link takes ownership below; this pointer stays usable for as long as the link lives.
    Flicker* f = flicker.get();
    TxSpi link(TxSpi::kDefaultDevice, std::move(flicker));
    link.m_fastMode = true;
    EXPECT_EQ(link.SendNull(), 0);
    EXPECT_GE(f->polls, 7);
}

TEST_F(TxSpiTest, ALineThatReportsItsChangesIsWaitedForNotPolled)
{
    // Inactive; then active with a change right behind the read (a glitch);
    // then active for good.
    class EdgeLine : public TxReadyLine {
    public:
        // Both lists repeat their last entry once used up. In order: read inactive, wait sees a
        // change, read active, wait sees another change so the level does not count, read active,
        // wait sees none and the line is taken as ready.
        std::vector<bool> levels{false, true, true};
        std::vector<bool> changes{true, true, false};
        std::size_t reads = 0, waits = 0;
        bool IsSpiReady() override { return levels[std::min(reads++, levels.size() - 1)]; }
        bool ReportsChanges() override { return true; }
        bool WaitForChange(Clock::TimePoint) override { return changes[std::min(waits++, changes.size() - 1)]; }
    };
    auto line = std::make_unique<EdgeLine>();
    EdgeLine* l = line.get();
    TxSpi link(TxSpi::kDefaultDevice, std::move(line));
    link.m_fastMode = true;
    const auto before = m_clock.Now();
    EXPECT_EQ(link.SendNull(), 0);
    EXPECT_EQ(l->waits, 3u);
    EXPECT_EQ(l->reads, 4u) << "three in the wait, one before the transfer";
    EXPECT_EQ(m_clock.Now(), before) << "no polling interval slept";
}

TEST_F(TxSpiTest, SendWithRetryRepeatsTheWholeRequest)
{
    TxSpi& link = Link();
    ASSERT_EQ(link.SendNull(), 0);
    const std::size_t before = m_ctl.Count();
    // The payload is put in once. A transfer leaves the send buffer cleared, so the retry has to
    // bring these words back itself.
    link.PutWord(0, 2);
    link.PutWord(1, TxFloatBits(1.5f));
    link.PutWord(2, TxFloatBits(250.0f));
    // The answer to the first M_SET_LIMIT (fetched by its M_NULL) is broken.
    m_ctl.tamper = [](Frame& f) { f[6] ^= 0xFF; };
    EXPECT_EQ(link.SendWithRetry(M_SET_LIMIT, 20, 8), 0);
    const auto seen = m_ctl.Seen_();
    ASSERT_EQ(seen.size() - before, 4u); // limit, null (checksum bad), limit, null
    // Steps through pairs of request and null frame. The second pair must carry the same three
    // words as the first, not an empty payload.
    for (std::size_t i = before; i < seen.size(); i += 2) {
        EXPECT_EQ(seen[i].bytes[0], M_SET_LIMIT);
        EXPECT_EQ(TxGetU32(&seen[i].bytes[8]), 2u);
        EXPECT_EQ(TxGetFloat(&seen[i].bytes[12]), 1.5f);
        EXPECT_EQ(TxGetFloat(&seen[i].bytes[16]), 250.0f);
        EXPECT_EQ(seen[i + 1].bytes[0], M_NULL);
    }
}

TEST_F(TxSpiTest, SendWithRetryGivesUpAfterTenAttempts)
{
    TxSpi& link = Link();
    ASSERT_EQ(link.SendNull(), 0);
    m_ctl.tamperAlways = true;
    m_ctl.tamper = [](Frame& f) { f[6] ^= 0x55; };
    test::LogCapture log;
    EXPECT_EQ(link.SendWithRetry(M_INIT, 8, 8), kTxErrChecksum);
    m_ctl.tamperAlways = false;
    m_ctl.tamper = nullptr;
    // One error for each attempt. The request of a later attempt also brings in a broken answer,
    // but after a failure none is expected, so it is not counted.
    EXPECT_EQ(link.ErrorCount(), 10);
    EXPECT_EQ(log.Count("**** Checksum error"), 1u) << "ten broken replies, one line";
}

TEST_F(TxSpiTest, BuildNumberDecidesFastMode)
{
    struct Case {
        const char* version;
        const char* build;
        bool fast;
        const char* text;
    };
    // 994 and 995 lie on either side of the limit for fast mode. The text shows the build number
    // in brackets for version "R5b" but not for "2.1.7".
    const Case cases[] = {
        {"2.1.7", "994", false, "2.1.7"},
        {"2.1.7", "995", true, "2.1.7"},
        {"R5b", "1203", true, "R5b(1203)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        // The link reads these only when it asks for the information, so they have to be set
        // before ReadProductInfo.
        m_ctl.softwareVersion = c.version;
        m_ctl.buildNumber = c.build;
        TxSpi& link = Link();
        std::uint8_t dest[kTxInfoSize] = {};
        EXPECT_EQ(link.ReadProductInfo(dest), 0);
        EXPECT_EQ(link.m_fastMode, c.fast);
        EXPECT_EQ(link.m_softwareNumber, std::atoi(c.build));
        EXPECT_EQ(link.GetSoftwareVersionText(), c.text);
        EXPECT_EQ(link.GetProductText(), "TX250/C/SN7");
        EXPECT_EQ(DecodeTxProductInfo(dest).buildNumber, c.build);
        m_link.reset();
    }
}

TEST_F(TxSpiTest, BrokenProductInformationIsNotTaken)
{
    m_ctl.buildNumber = "995";
    TxSpi& link = Link();
    // Payload changed on the way, checksum not: the build number would read 9995.
    m_ctl.tamper = [](Frame& f) { f[72] = '9'; f[73] = '9'; f[74] = '9'; f[75] = '5'; };
    std::uint8_t dest[kTxInfoSize];
    // A fill other than zero, so that the zeros checked below must have been written by the call.
    std::memset(dest, 0xEE, sizeof dest);
    // The tampering acts once and a repeat would succeed, so the error shows that this read makes
    // a single attempt. The mask leaves room for other flags.
    EXPECT_EQ(link.ReadProductInfo(dest) & kTxErrChecksum, kTxErrChecksum);
    EXPECT_EQ(link.m_softwareNumber, -1);
    EXPECT_FALSE(link.m_fastMode);
    for (std::uint8_t b : dest)
        ASSERT_EQ(b, 0) << "the destination gets the stored (empty) information";
    // A good read afterwards is taken.
    EXPECT_EQ(link.ReadProductInfo(dest), 0);
    EXPECT_EQ(link.m_softwareNumber, 995);
}

TEST_F(TxSpiTest, PayloadLayouts)
{
    TxSpi& link = Link();
    // Each row lists the payload words as they appear in the frame; the length is 8 + 4 for each
    // word. Setup swaps its first two arguments on the wire: 11, 22, 33 become 22, 11, 33. For the
    // polarity only +1 gives 0, while -1 and 0 both give 1.
    struct Case {
        const char* what;
        std::function<void()> send;
        int type;
        std::size_t length;
        std::vector<std::uint32_t> words;
    };
    const std::vector<Case> cases = {
        {"setup", [&] { link.Setup(11, 22, 33); }, M_SETUP, 20, {22, 11, 33}},
        {"on", [&] { link.SetOn(1, 1); }, M_ON, 16, {1, 1}},
        {"polarity +1", [&] { link.SetPolarity(1, 1); }, M_SETPOLARITY, 16, {0, 1}},
        {"polarity -1", [&] { link.SetPolarity(-1, 1); }, M_SETPOLARITY, 16, {1, 1}},
        {"polarity 0", [&] { link.SetPolarity(0, 7); }, M_SETPOLARITY, 16, {1, 7}},
        {"limit", [&] { link.SetLimit(4, 10.0f, 25.0f); }, M_SET_LIMIT, 20,
         {4, TxFloatBits(10.0f), TxFloatBits(25.0f)}},
        {"auto setup", [&] { link.AutoSetup(0.25f); }, M_AUTO_SETUP, 12, {TxFloatBits(0.25f)}},
        {"init", [&] { link.Init(); }, M_INIT, 8, {}},
        {"standby", [&] { link.Standby(); }, M_STANDBY, 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = m_ctl.Count();
        c.send();
        const auto seen = m_ctl.Seen_();
        ASSERT_GT(seen.size(), before);
        // The call may send more frames to fetch its answer; the first one after the count taken
        // above is the request itself.
        const Frame& f = seen[before].bytes;
        EXPECT_EQ(f[0], c.type);
        EXPECT_EQ(f[3], c.length);
        for (std::size_t w = 0; w < c.words.size(); ++w)
            EXPECT_EQ(TxGetU32(&f[8 + 4 * w]), c.words[w]) << "w" << w;
        // A transfer can be longer than its request. Words of an earlier, longer request, such as
        // the limit's 20 bytes before the 12 of the auto setup, must not show up there.
        for (std::size_t b = c.length; b < f.size(); ++b)
            EXPECT_EQ(f[b], 0) << "byte " << b << " beyond the request";
    }
}

TEST_F(TxSpiTest, ReadReadyTakesOnlyAReadyReply)
{
    TxSpi& link = Link();
    EXPECT_TRUE(link.ReadReady());
    // This is the second payload word of the controller's ready reply; the first one, 1, says that
    // it is ready.
    EXPECT_EQ(link.m_statusWord, 0x01000000u);

    // Every attempt broken: false, status unchanged.
    link.m_statusWord = 0x1234;
    m_ctl.tamperAlways = true;
    m_ctl.tamper = [](Frame& f) { f[6] ^= 0x55; };
    test::LogCapture quiet;
    EXPECT_FALSE(link.ReadReady());
    m_ctl.tamperAlways = false;
    m_ctl.tamper = nullptr;
    EXPECT_EQ(link.m_statusWord, 0x1234u);
}

} // namespace

TEST_F(TxSpiTest, StatusTextsPerProtocolVersion)
{
    TxSpi& link = Link();
    // The status is split into bits: 0x11 is 0x10 + 0x01, and the next value, 0x21, shares only
    // 0x01, the inhibited bit. The number is padded to four digits but not cut when it is longer.
    EXPECT_EQ(TxSpi::GetStatusText(0x11), "TX status 0x0011, Transmission is inhibited, Over temperature");
    EXPECT_EQ(TxSpi::GetStatusText(0x21), "TX status 0x0021, Transmission is inhibited, Not regulating");
    EXPECT_EQ(TxSpi::GetStatusText(0x08000040), "TX status 0x8000040, Too high power loss, Too high energy loss");
    EXPECT_EQ(TxSpi::GetStatusText(0), "TX status 0x0000");
    ASSERT_TRUE(link.SetProtocolVersion(4));
    EXPECT_EQ(TxSpi::GetStatusText(0x10002),
              "TX status 0x10002, No contact? This load is out of range for this transmitter., Safety Switch Stop");
    // Version 6 is accepted, but has no table of its own and uses that of version 5.
    EXPECT_TRUE(link.SetProtocolVersion(6));
    EXPECT_EQ(TxSpi::CurrentTable()->version, 5);
    ASSERT_TRUE(link.SetProtocolVersion(4));

    test::LogCapture log;
    link.PrintFault(0x80000000u);
    // Two bits are set, yet only one line is printed.
    link.PrintFault(0x10100u);
    EXPECT_EQ(test::Said(log), (std::vector<std::string>{
                                   "* Unknown fault *",
                                   "* No contact? This load is out of range for this transmitter. *"}));
    EXPECT_EQ(test::LevelOf(log, "* Unknown fault *"), wxLOG_Error);
}

TEST_F(TxSpiTest, NoContactAndTransmittingDecoding)
{
    TxSpi& link = Link(); // version 5
    struct Case {
        int version;
        std::uint32_t status;
        float load;
        bool noContact, transmitting, fatal;
    };
    // The same bits mean different things in the two versions, so a row holds only for its own.
    // With 0x20 the measured load decides: 0 means no contact, 120 does not, and a valid working
    // point (0x1000000) overrules a load of 0.
    const Case cases[] = {
        {5, 0x20, 0.0f, true, false, false},           // not regulating, no working point, no load
        {5, 0x20, 120.0f, false, false, false},        // a load was measured
        {5, 0x1000020, 0.0f, false, true, false},      // the working point is valid
        {5, 0x1000000, 0.0f, false, true, false},
        {5, 0x3000000, 120.0f, false, true, false},
        {5, 0x40000, 0.0f, true, false, false},
        {5, 0x2, 50.0f, true, false, true},
        {5, 0x10000000, 50.0f, false, false, false},
        {4, 0x10000, 0.0f, false, false, false},       // no contact is not a version-4 fault bit
        {4, 0x1, 0.0f, true, false, false},
        {4, 0x1000000, 0.0f, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "v" << c.version << " status 0x" << std::hex << c.status);
        link.SetProtocolVersion(c.version);
        // One link serves all rows, so the status of the row before has to go first.
        link.ClearStatus();
        TxStatusRecord r;
        r.estimatedLoad = c.load;
        EncodeTxStatus(r, link.m_statusArea);
        link.m_statusWord = c.status;
        EXPECT_EQ(link.IsNoContact(), c.noContact);
        EXPECT_EQ(link.IsTransmitting(), c.transmitting);
        EXPECT_EQ(link.IsFatalError(), c.fatal);
    }
}

TEST(TxReply, CheckerFlagsWithoutALink)
{
    std::uint8_t f[kTxBufferSize] = {M_READY, 9, 5, 16, 3, 0, 0, 0};
    // A payload byte that is not zero, so that the checksum depends on data beyond the header.
    f[12] = 0x5A;
    const std::uint16_t sum = TxFrameChecksum(f, sizeof f, 16);
    f[6] = static_cast<std::uint8_t>(sum);
    f[7] = static_cast<std::uint8_t>(sum >> 8);
    TxReplyExpectation e;
    e.type = M_READY;
    e.length = 16;
    e.id = 3;
    EXPECT_EQ(CheckTxReply(f, sizeof f, 16, e).flags, 0);
    e.id = 4;
    EXPECT_EQ(CheckTxReply(f, sizeof f, 16, e).flags, kTxErrAck);
    // The expected id is still 4, so the acknowledge flag stays; the shorter expected length must
    // not add another one.
    EXPECT_EQ(CheckTxReply(f, sizeof f, 12, e).flags, kTxErrAck) << "a longer reply than expected is no failure";
    // A frame that claims more bytes than were received: the rest counts as 0.
    EXPECT_EQ(CheckTxReply(f, 10, 16, TxReplyExpectation{}).flags, kTxErrChecksum);
    EXPECT_STREQ(TxMessageName(41), "*** Unknown message ***");
    // A negative number must get the fallback text as well and not be used as an index.
    EXPECT_STREQ(TxMessageName(-1), "*** Unknown message ***");
    EXPECT_EQ(TxReplyLength(M_UNKNOWN), 88u);
    EXPECT_FALSE(TxIsValidReplyType(M_REQ_READY));
}
