// The transmitter link driving the simulated 250 W transmitter: whole
// sessions in both protocol versions, with and without fast mode, and the
// injectable faults.

#include "sim/sim_transmitter.h"

#include "core/repeat_report.h"
#include "support/log_capture.h"
#include "support/tx_link_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace korvalin;
using namespace std::chrono_literals;

namespace {

// The version and build are given to the simulated transmitter; fast is the outcome expected from
// them, not an input.
struct Flavour {
    int version;
    const char* build;
    bool fast;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// its output, instead of dumping the bytes of the struct.
void PrintTo(const Flavour& f, std::ostream* os)
{
    *os << "v" << f.version << " build " << f.build << (f.fast ? " fast" : "");
}

class SimTransmitterSession : public ::testing::TestWithParam<Flavour> {};

TEST_P(SimTransmitterSession, SetUpSwitchAndReadBack)
{
    const Flavour f = GetParam();
    test::TxLinkEnv env;
    // The transmitter's identity is fixed before the link exists, so the link meets the same
    // version and build from its first exchange on.
    env.State().protocolVersion = f.version;
    env.State().buildNumber = f.build;
    // At the 1 A top of the current window set below, 100 ohm takes 100 V and 100 W. Both stay
    // under the 600 V and 250 W limits, so the current window alone decides the result.
    env.State().loadOhm = 100.0;
    auto link = env.MakeLink();
    ASSERT_TRUE(link->IsOpen());
    // Making the link has already configured the SPI device; the test has sent no request of its
    // own yet.
    EXPECT_EQ(env.Transmitter().Mode(), 1);
    EXPECT_EQ(env.Transmitter().BitsPerWord(), 8);
    EXPECT_EQ(env.Transmitter().SpeedHz(), 800000u);

    std::uint8_t info[kTxInfoSize];
    ASSERT_EQ(link->ReadProductInfo(info), 0);
    // Checked after the product information is read, since the fast mode and the current table
    // follow from what the transmitter reports there.
    EXPECT_EQ(link->m_fastMode, f.fast);
    EXPECT_EQ(TxSpi::CurrentTable()->version, f.version);
    EXPECT_EQ(link->GetProductText(), "TX250/C/TX0001");
    EXPECT_EQ(link->GetSoftwareVersionText(), "2.1.7");

    ASSERT_EQ(link->Init(), 0);
    float lo = 0, hi = 0;
    ASSERT_EQ(link->GetLimit(0, 1, lo, hi), 0);
    EXPECT_FLOAT_EQ(lo, 0.0005f);
    EXPECT_FLOAT_EQ(hi, 2.5f);
    ASSERT_EQ(link->SetLimit(0, 0.001f, 1.0f), 0);
    ASSERT_EQ(link->SetLimit(1, 0.0f, 600.0f), 0);
    ASSERT_EQ(link->SetLimit(2, 0.0f, 250.0f), 0);

    // Taken before the request, so the difference below covers the whole set-up on the
    // environment's clock.
    const auto start = env.Clock().Now();
    ASSERT_EQ(link->AutoSetup(0.0f), 0);
    ASSERT_TRUE(link->WaitForAutoSetup());
    EXPECT_GE(env.Clock().Now() - start, env.State().autoSetupDelay);
    // Refreshes the status after the wait; the checks below look at this reading.
    link->ReadStatus(false);
    EXPECT_TRUE(link->IsTransmitting());
    EXPECT_FALSE(link->IsNoContact());
    EXPECT_FLOAT_EQ(link->Status().cgCurrent, 1.0f); // the current window's top fits 100 ohm
    EXPECT_FLOAT_EQ(link->Status().estimatedLoad, 100.0f);

    ASSERT_EQ(link->SetPolarity(-1, 1), 0);
    ASSERT_EQ(link->SendNull(), 0);
    // The 1 A found by the auto set-up, with the sign of the polarity just set.
    EXPECT_DOUBLE_EQ(env.State().SignedCurrent(), -1.0);
    // Starts at a value the check below does not accept, so the 1 must come from the reply.
    std::int32_t raw = -1;
    float value = 0;
    ASSERT_EQ(link->GetValue(12, raw, value), 0);
    EXPECT_EQ(raw, 1);
    ASSERT_EQ(link->SetOn(0, 1), 0);
    ASSERT_EQ(link->SendNull(), 0);
    EXPECT_DOUBLE_EQ(env.State().SignedCurrent(), 0.0);
    // The current comes back on with the polarity still negative and is then turned round; only
    // the end of both steps is checked, at +1 A.
    ASSERT_EQ(link->SetOn(1, 1), 0);
    ASSERT_EQ(link->SetPolarity(1, 1), 0);
    ASSERT_EQ(link->SendNull(), 0);
    EXPECT_DOUBLE_EQ(env.State().SignedCurrent(), 1.0);
    ASSERT_EQ(link->GetValue(5, raw, value), 0);
    EXPECT_FLOAT_EQ(value, 1.0f);

    ASSERT_EQ(link->Standby(), 0);
    EXPECT_TRUE(link->WaitForModeChangeDone());
    EXPECT_FALSE(env.State().on);

    // The link kept every delay the controller needs and sent no broken frame.
    EXPECT_EQ(env.State().earlyRequests, 0u);
    // These counters cover the session from the first exchange, so one early or malformed request
    // in any step above fails the test here.
    EXPECT_EQ(env.State().badRequests, 0u);
    EXPECT_EQ(link->ErrorCount(), 0);
}

// Both protocol versions are crossed with both builds: the build alone decides the fast mode, 995
// with it and 994 without, whichever version is spoken.
INSTANTIATE_TEST_SUITE_P(Versions, SimTransmitterSession,
                         ::testing::Values(Flavour{5, "995", true}, Flavour{5, "994", false},
                                           Flavour{4, "995", true}, Flavour{4, "994", false}));

TEST(SimTransmitter, InjectedFrameFaultsAreRetriedAway)
{
    struct Case {
        const char* what;
        // A pointer to the counter's member lets one loop arm a different fault in each pass.
        int sim::SimTxFaults::*counter;
    };
    const Case cases[] = {
        {"bad checksum", &sim::SimTxFaults::badChecksumReplies},
        {"wrong ack", &sim::SimTxFaults::wrongAckReplies},
        {"oversize reply", &sim::SimTxFaults::oversizeReplies},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TxLinkEnv env;
        auto link = env.MakeLink();
        // A good exchange comes first, so the fault armed next falls into Init and not into the
        // link's first contact.
        ASSERT_EQ(link->SendNull(), 0);
        env.State().faults.*c.counter = 1;
        // An index and not an iterator, because the vector grows during Init and may move its
        // elements.
        const std::size_t before = env.State().requestTypes.size();
        EXPECT_EQ(link->Init(), 0);
        // Zero proves that the fault was really delivered; without this check a fault that never
        // fired could go unnoticed.
        EXPECT_EQ(env.State().faults.*c.counter, 0);
        const auto& types = env.State().requestTypes;
        EXPECT_EQ(std::count(types.begin() + before, types.end(), M_INIT), 2) << "one failed attempt, one good";
        // A fault cured by the retry leaves nothing in the error count.
        EXPECT_EQ(link->ErrorCount(), 0);
        EXPECT_EQ(env.State().earlyRequests, 0u);
    }
}

TEST(SimTransmitter, NoContactIsReportedAfterAutoSetup)
{
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        test::TxLinkEnv env;
        env.State().protocolVersion = version;
        env.State().faults.noContact = true;
        auto link = env.MakeLink();
        // Called for its effect on the link, not for the data: it makes the current table match
        // the transmitter's version, and the mask checked below is taken from that table.
        link->ReadProductInfo(nullptr);
        ASSERT_EQ(link->AutoSetup(0.0f), 0);
        // Missing contact still counts as a finished set-up, so the wait succeeds and the status
        // has to tell the difference. An emergency stop, in contrast, makes the same wait return
        // false.
        EXPECT_TRUE(link->WaitForAutoSetup());
        link->ReadStatus(false);
        EXPECT_FALSE(link->IsTransmitting());
        EXPECT_TRUE(link->IsNoContact());
        EXPECT_TRUE(link->m_statusWord & TxSpi::CurrentTable()->noContactMask);
        EXPECT_DOUBLE_EQ(env.State().SignedCurrent(), 0.0);
    }
}

TEST(SimTransmitter, EmergencyStopIsFatalInVersionFive)
{
    test::TxLinkEnv env;
    env.State().faults.emergencyStop = true;
    auto link = env.MakeLink();
    ASSERT_EQ(link->AutoSetup(0.0f), 0);
    EXPECT_FALSE(link->WaitForAutoSetup());
    EXPECT_TRUE(link->IsFatalError());
    std::int32_t raw = 0;
    float value = 0;
    // Values can still be read after the fatal error; the link is not closed by it.
    ASSERT_EQ(link->GetValue(13, raw, value), 0);
    EXPECT_EQ(raw, 1);
    // Back to idle: the stop bits send the transmitter to standby first.
    const std::size_t before = env.State().requestTypes.size();
    EXPECT_TRUE(link->ResetToIdle());
    // Copies only the requests sent by the reset, leaving out the set-up and the value read before
    // it.
    std::vector<int> sent(env.State().requestTypes.begin() + before, env.State().requestTypes.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), M_STANDBY), sent.end());
    // The standby may stand anywhere in the sequence, but the initialisation and the null that
    // follows it must be the last two requests.
    EXPECT_EQ(sent[sent.size() - 2], M_INIT);
    EXPECT_EQ(sent.back(), M_NULL);
}

TEST(SimTransmitter, OverTemperatureShowsInTheStatus)
{
    test::TxLinkEnv env;
    env.State().faults.overTemperature = true;
    auto link = env.MakeLink();
    // Read before any set-up, so the fault must show while the transmitter is still idle.
    link->ReadStatus(false);
    EXPECT_TRUE(link->m_statusWord & 0x10);
    EXPECT_FLOAT_EQ(link->Status().temperature[0], 92.0f);
    EXPECT_NE(TxSpi::GetStatusText(link->m_statusWord).Find("Over temperature"), wxNOT_FOUND);
    ASSERT_EQ(link->AutoSetup(0.0f), 0);
    // The result is left unchecked, because this test judges the outcome by the status read
    // afterwards.
    link->WaitForAutoSetup();
    link->ReadStatus(false);
    EXPECT_FALSE(link->IsTransmitting());
}

// A controller that is really not ready takes no frame: the link still
// makes its transfers (with the warning) and the empty answers fail the
// reply checks.
TEST(SimTransmitter, StuckReadyLineGivesNoAnswers)
{
    test::TxLinkEnv env;
    auto link = env.MakeLink();
    ASSERT_EQ(link->SendNull(), 0);
    env.State().faults.readyLineStuck = true;
    // A copy of the counter, so that it keeps its value while the state moves on.
    const auto transfers = env.State().transfers;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_NE(link->SendNull(), 0);
    EXPECT_FALSE(link->ReadReady());
    // Fetching the text also ends the capture; the output itself is not needed.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("spi not ready"), std::string::npos) << err;
    EXPECT_GT(env.State().transfers, transfers);
    env.State().faults.readyLineStuck = false;
    // With the line released, the same link recovers without being made anew.
    EXPECT_EQ(link->Init(), 0);
}

TEST(SimTransmitter, RestartResynchronisesAfterTheResetDelay)
{
    test::TxLinkEnv env;
    auto link = env.MakeLink();
    ASSERT_EQ(link->Init(), 0);
    link->txrxRestart();
    // Copied out, since the vector grows with the next requests; the entries of requestTimes and
    // requestTypes belong together by position.
    const auto reset = env.State().requestTimes.back();
    ASSERT_EQ(env.State().requestTypes.back(), M_RESET);
    EXPECT_EQ(link->Init(), 0);
    // The second entry from the end is the first of the last two requests, so the whole reset
    // delay must lie between the restart and that pair.
    EXPECT_GE(env.State().requestTimes[env.State().requestTimes.size() - 2] - reset, 5s);
    EXPECT_EQ(env.State().earlyRequests, 0u);
}

TEST(SimTransmitter, WaitForModeChangeDoneReturnsAtOnceWhenNoChangeRuns)
{
    test::TxLinkEnv env;
    auto link = env.MakeLink();
    const auto before = env.State().requestTypes.size();
    EXPECT_TRUE(link->WaitForModeChangeDone());
    // Even with nothing running the link asks once, but it does not repeat the question.
    EXPECT_EQ(env.State().requestTypes.size() - before, 2u); // one ready request and its fetch
}

TEST(SimTransmitter, SnapshotOnlyInVersionFive)
{
    for (int version : {4, 5}) {
        test::TxLinkEnv env;
        env.State().protocolVersion = version;
        auto link = env.MakeLink();
        link->SendNull();
        link->SendNull();
        const auto before = env.State().requestTypes.size();
        test::LogCapture log;
        link->PrintSnapshot(3, true);
        if (version == 4) {
            // In version 4 the call must not reach the transmitter at all, so the request count
            // stays as it was.
            EXPECT_EQ(env.State().requestTypes.size(), before);
        } else {
            EXPECT_TRUE(log.Contains("Snapshot information for record id 3")) << log.Text();
            EXPECT_TRUE(log.Contains("Estimated load: 0.0Ohm")) << log.Text();
        }
    }
}

TEST(SimTransmitter, PrintChannelsNamesAllNineteen)
{
    test::TxLinkEnv env;
    auto link = env.MakeLink();
    testing::internal::CaptureStdout();
    link->PrintChannels();
    const std::string out = testing::internal::GetCapturedStdout();
    // Each line gives the raw value in decimal and hex, then the scaled one: 12400 is 0x3070 and
    // reads as 12.4.
    EXPECT_NE(out.find("V5_CHANNEL_ANALOGUE_INTERNAL_BATTERY=12400 (0x3070)/ 12.400000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("V5_CHANNEL_DIGIO_PIOB=0 (0x0)/ 0.000000\n"), std::string::npos) << out;
}

} // namespace

namespace {

// The link reading its ready line through the board's control-line device.
TEST(SimTransmitter, ReadyLineThroughTheBoard)
{
    test::TxLinkEnv env(false, true);
    // Constructed directly and not through MakeLink, so that the link takes its ready line from
    // the board.
    TxSpi link(TxSpi::kDefaultDevice); // the board's ready line
    EXPECT_EQ(link.SendNull(), 0);
    env.Transmitter().SetReadyLineStuck(true);
    // Confirms that the stuck line is visible at the board's pin before the link's reaction to it
    // is tested.
    EXPECT_FALSE(env.Io().state->SpiReady());
    const auto transfers = env.State().transfers;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_NE(link.SendNull(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("spi not ready"), std::string::npos);
    // The failed null makes exactly one transfer and is not retried.
    EXPECT_EQ(env.State().transfers, transfers + 1);
    env.Transmitter().SetReadyLineStuck(false);
    EXPECT_EQ(link.SendNull(), 0);
    EXPECT_EQ(link.SendNull(), 0);
    // One transfer for the failed null and one for each of the two good ones.
    EXPECT_EQ(env.State().transfers, transfers + 3);
}

} // namespace

namespace {

// The link's clock, counting the sleeps made on it.
class SleepCountingClock : public Clock {
public:
    // Keeps only a reference, so the inner clock must outlive this one.
    explicit SleepCountingClock(Clock& inner) : m_inner(inner) {}
    TimePoint Now() const override { return m_inner.Now(); }
    void SleepUntil(TimePoint deadline) override
    {
        // A deadline already reached does not block, so it is not counted as a sleep.
        if (deadline > m_inner.Now())
            ++sleeps;
        m_inner.SleepUntil(deadline);
    }
    // Passed on without counting: this is what lets the tests tell a wait for an event from
    // polling by repeated sleeps.
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override
    {
        return m_inner.WaitUntil(cv, lk, deadline);
    }
    void BeginWait(TimePoint deadline, int fd) override { m_inner.BeginWait(deadline, fd); }
    void EndWait() override { m_inner.EndWait(); }
    int sleeps = 0;

private:
    Clock& m_inner;
};

// In fast mode the controller holds its ready line while an auto set-up or a
// change to standby runs; the link's waits end on the line's change, at the
// instant the work is done, without reading the line again and again, both
// on the simulated line itself and on the board's pin through the seam.
TEST(SimTransmitter, FastModeWaitsEndWhenTheReadyLineComesUp)
{
    for (const bool throughBoard : {false, true}) {
        SCOPED_TRACE(throughBoard ? "board's pin" : "simulated line");
        test::TxLinkEnv env(false, throughBoard);
        auto link = throughBoard ? std::make_unique<TxSpi>(TxSpi::kDefaultDevice) : env.MakeLink();
        std::uint8_t info[kTxInfoSize];
        // Puts the link into fast mode by the normal route, from the build the transmitter
        // reports.
        ASSERT_EQ(link->ReadProductInfo(info), 0);
        ASSERT_TRUE(link->m_fastMode);
        ASSERT_EQ(link->Init(), 0);
        // Wraps the environment's clock and is declared after it and the link, so the scoped
        // replacement is undone before either goes away.
        SleepCountingClock clock(env.Clock());
        ScopedClock counted(clock);
        // A reference, so the checks below see the live state and not a snapshot.
        const sim::SimTxState& s = env.State();

        ASSERT_EQ(link->AutoSetup(0.0f), 0);
        // AutoSetup only starts the work: it returns while the set-up is still running, which
        // leaves the wait below something to wait for.
        EXPECT_LT(env.Clock().Now(), s.autoSetupDone) << "the set-up's own frames are taken at once";
        const std::size_t before = s.requestTypes.size();
        clock.sleeps = 0;
        ASSERT_TRUE(link->WaitForAutoSetup());
        // One ready request and its fetch, the first at the set-up's end.
        ASSERT_EQ(s.requestTypes.size() - before, 2u);
        EXPECT_EQ(s.requestTypes[before], M_REQ_READY);
        // Exact equality is possible on the simulated clock; polling at intervals would normally
        // overshoot this instant.
        EXPECT_EQ(s.requestTimes[before], s.autoSetupDone);
        EXPECT_LE(clock.sleeps, 1) << "only the fetch's minimum delay";

        ASSERT_EQ(link->Standby(), 0);
        // Taken after Standby has sent its own frames, so only the requests of the wait are
        // counted.
        const std::size_t standby = s.requestTypes.size();
        clock.sleeps = 0;
        EXPECT_TRUE(link->WaitForModeChangeDone());
        ASSERT_EQ(s.requestTypes.size() - standby, 2u);
        EXPECT_EQ(s.requestTimes[standby], s.modeChangeDone);
        EXPECT_LE(clock.sleeps, 2) << "the two frames' minimum delays, no polling";
        EXPECT_EQ(s.earlyRequests, 0u);
        EXPECT_EQ(link->ErrorCount(), 0);
    }
}

// A line that stays inactive: the fast-mode wait gives up after its 8 s on
// the program clock, the transfer's grace time after its 50 ms, and the frame
// goes out with both warnings; no sleep is made meanwhile.
TEST(SimTransmitter, ReadyLineWaitsTimeOutOnTheProgramClock)
{
    for (const bool throughBoard : {false, true}) {
        SCOPED_TRACE(throughBoard ? "board's pin" : "simulated line");
        test::TxLinkEnv env(false, throughBoard);
        auto link = throughBoard ? std::make_unique<TxSpi>(TxSpi::kDefaultDevice) : env.MakeLink();
        ASSERT_EQ(link->SendNull(), 0);
        // Set directly, without reading the product information, because only the waiting
        // behaviour matters here.
        link->m_fastMode = true;
        ASSERT_EQ(link->SendNull(), 0);
        env.Transmitter().SetReadyLineStuck(true);
        // Without this step the link might first sleep out the rest of that delay, which would
        // upset both the sleep count of zero and the exact duration checked below.
        env.Clock().Advance(1ms); // past the last frame's minimum delay
        SleepCountingClock clock(env.Clock());
        ScopedClock counted(clock);
        const auto start = env.Clock().Now();
        const auto transfers = env.State().transfers;
        // A repeated message is held back after its first report, so without the reset the second
        // pass of the loop could miss its warnings.
        ResetRepeatReports(); // each link's first time-out is said
        test::LogCapture log;
        EXPECT_NE(link->SendNull(), 0);
        EXPECT_TRUE(log.Contains("*** WaitMinDelay(0) Timeout tx GetSpiRead")) << log.Text();
        EXPECT_TRUE(log.Contains("*** TXSPI try to communicate with spi not ready mt=9")) << log.Text();
        EXPECT_EQ(env.State().transfers, transfers + 1);
        // The two time-outs run one after the other and add up exactly; the 1 ms advanced earlier
        // lies before the start and does not count.
        EXPECT_EQ(env.Clock().Now() - start, 8s + 50ms);
        EXPECT_EQ(clock.sleeps, 0);
        env.Transmitter().SetReadyLineStuck(false);
    }
}

} // namespace
