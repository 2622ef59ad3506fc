// The channel assignment on its own, the protocol base and the one-measure
// protocol, and the measuring status.

#include <gtest/gtest.h>

#include <cmath>

#include <thread>

#include "measurement/channel_assignment.h"
#include "measurement/measuremgr.h"
#include "measurement/protocol.h"
#include "support/log_capture.h"

namespace korvalin::test {
namespace {

// What a channel without a set-up must answer. The number is streamed into each check because
// callers loop over channels and a failure has to name the one concerned.
void ExpectNeutral(const ChannelAssignment& ca, int ch)
{
    EXPECT_EQ(ca.GetChannelSetup(ch), nullptr) << ch;
    EXPECT_EQ(ca.GetDatapoint(ch), nullptr) << ch;
    EXPECT_EQ(ca.GetDatapointId(ch), -1) << ch;
    EXPECT_EQ(ca.GetMode(ch), 0) << ch;
    EXPECT_EQ(ca.GetModeValue(ch), 0.0) << ch;
    EXPECT_EQ(ca.GetRangeId(ch), -1) << ch;
    EXPECT_FALSE(ca.GetChannelFlag(ch)) << ch;
}

TEST(ChannelAssignmentTest, FreshAssignmentIsEmptyAndAnswersNeutrally)
{
    ChannelAssignment ca;
    EXPECT_EQ(ca.GetSlotCount(), 14u);
    EXPECT_EQ(ca.GetMode(), 0);
    EXPECT_EQ(ca.GetMeasure(), nullptr);
    EXPECT_EQ(ca.GetMeasureId(), -1);
    EXPECT_FALSE(ca.NotAllDone());
    EXPECT_TRUE(ca.IsAllErrorLimitOk());
    EXPECT_EQ(ca.SetAllDatapointsReady(1), 0);
    EXPECT_FALSE(ca.HasCurrentDipole());
    // 0 and 13 are the ends of the fourteen slots, 14 and 1000 lie past them. -1 asks for the
    // first used channel and has to fall back to the neutral answers while none is used.
    for (int ch : {-1, 0, 13, 14, -2, 1000})
        ExpectNeutral(ca, ch);
    for (size_t i = 0; i < ca.GetSlotCount(); ++i)
        EXPECT_EQ(ca.GetSlot(i).channel, -1);
}

TEST(ChannelAssignmentTest, SlotsGrowAndKeepTheirPlacement)
{
    ChannelAssignment ca;
    ChannelSetup s = MakeChannelSetup(3, 4, false, -2);
    s.dipole.rangeId = 5;
    Datapoint dp({s.dipole});
    dp.SetID(42);
    s.datapoint = &dp;
    // Channel 15 lies past the fourteen slots of a fresh assignment, so the list grows to sixteen
    // and slot 14, which is only passed over, stays empty. The assignment hands back this very
    // pointer later, so s has to stay alive.
    ca.SetChannel(15, &s, true);
    ASSERT_EQ(ca.GetSlotCount(), 16u);
    EXPECT_EQ(ca.GetSlot(14).channel, -1);
    EXPECT_EQ(ca.GetSlot(15).channel, 15);
    EXPECT_EQ(ca.GetChannelSetup(-1), &s);
    EXPECT_EQ(ca.GetDatapointId(15), 42);
    EXPECT_EQ(ca.GetRangeId(-1), 5);
    EXPECT_DOUBLE_EQ(ca.GetModeValue(15), 1.0);  // no mode, no geometric factor yet
    // Dipole-dipole A=0, B=1, M=2, N=3 (1 m apart): K = 2 pi / (1/2 - 1 - 1/3 + 1/2).
    const double k = 2 * M_PI / (1.0 / 2 - 1 - 1.0 / 3 + 1.0 / 2);
    // The bracket comes to -1/3, so k is -6 pi, about -18.85, and its sign has to survive the
    // lookup.
    dp.SetGeometricFactor(k);
    EXPECT_DOUBLE_EQ(ca.GetModeValue(15), k);  // the apparent resistivity's factor
    EXPECT_TRUE(ca.GetChannelFlag(15));
    EXPECT_FALSE(ca.GetChannelFlag(-1));  // no first-used shortcut here

    s.dipole.mode = 3;
    s.dipole.modeValue = 2.5;
    // The datapoint was built from a copy of the dipole, so a change to s.dipole alone does not
    // reach it. With a mode of its own, the dipole's value 2.5 takes the place of the geometric
    // factor.
    dp.GetDipoles()[0] = s.dipole;
    EXPECT_EQ(ca.GetMode(15), 3);
    EXPECT_DOUBLE_EQ(ca.GetModeValue(15), 2.5);

    // Reset keeps the slots and the statistics; the switch frees the slots.
    ca.placedCount = 7;
    ca.Reset();
    EXPECT_EQ(ca.GetChannelSetup(15), &s);
    EXPECT_EQ(ca.placedCount, 7);
    ca.ClearChannels();
    EXPECT_EQ(ca.GetSlotCount(), 16u);
    ExpectNeutral(ca, 15);
}

TEST(ChannelAssignmentTest, ErrorLimitNeedsEveryPlacedChannelDone)
{
    ChannelAssignment ca;
    ChannelSetup a = MakeChannelSetup(3, 4, false, -2);
    ChannelSetup b = MakeChannelSetup(5, 6, false, -2);
    ca.SetChannel(0, &a, false);
    ca.SetChannel(3, &b, false);
    // Channel 3 has to stay open after all three calls: neither the -1 nor the out-of-range 99 may
    // mark it done.
    ca.SetChannelDone(0);
    ca.SetChannelDone(-1);
    ca.SetChannelDone(99);
    // Starts before the check, since the check itself writes the log line counted below. Channel 0
    // is done and the other slots are empty, so channel 3 alone gives a line.
    LogCapture log;
    EXPECT_FALSE(ca.IsAllErrorLimitOk());
    int lines = 0;
    for (const std::string& line : log.Lines())
        lines += line.find("Error limit not ok") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(log.Contains("Error limit not ok ch3"));
    ca.SetChannelDone(3);
    EXPECT_TRUE(ca.IsAllErrorLimitOk());
    // A new placement clears the done flag.
    ca.SetChannel(3, &b, false);
    EXPECT_FALSE(ca.IsAllErrorLimitOk());
}

TEST(ChannelAssignmentTest, RepeatModesRunTheirCountAndOtherModesEnd)
{
    ChannelAssignment ca;
    ca.SetMode(2);
    ca.SetRepeatCount(1);
    EXPECT_EQ(ca.GetRemainingCount(), 1);
    // Asking uses up a repeat: with a count of 1 the first call answers true and the second false.
    // Calling it just to look would shorten the run.
    EXPECT_TRUE(ca.NotAllDone());
    EXPECT_FALSE(ca.NotAllDone());
    ca.SetMode(3);
    ca.SetRepeatCount(3);
    int cycles = 0;
    while (ca.NotAllDone())
        ++cycles;
    EXPECT_EQ(cycles, 3);
    ca.SetMode(5);
    ca.SetRepeatCount(4);
    // Mode 5 does not repeat, so the first call already ends the run and drops the remaining count
    // from 4 to 0.
    EXPECT_FALSE(ca.NotAllDone());
    EXPECT_EQ(ca.GetRemainingCount(), 0);
}

TEST(ChannelAssignmentTest, AttemptsExtraSetupAndCurrentWindow)
{
    ChannelAssignment ca;
    EXPECT_FALSE(ca.IncrementAttempts());
    EXPECT_FALSE(ca.IncrementAttempts());
    // The third attempt is the one that reports true. Reset starts the count again, so the next
    // call is a first attempt.
    EXPECT_TRUE(ca.IncrementAttempts());
    ca.Reset();
    EXPECT_FALSE(ca.IncrementAttempts());

    AcqSettings settings;
    settings.CurrentLimit.Low = 0.001;
    settings.CurrentLimit.High = 2.5;
    ca.SetAcqSettings(settings);
    ExtraSetupData defaults;
    defaults.expectedValue = 7;
    defaults.connectionFlags = CONNECTION_REF;
    ca.SetExtraSetup(defaults);
    ExtraSetupData out;
    ca.GetExtraSetup(out);
    EXPECT_DOUBLE_EQ(out.expectedValue, 7);
    EXPECT_EQ(out.connectionFlags, CONNECTION_REF);
    // The defaults set no current window. The one handed out is filled in from the acquisition
    // settings.
    EXPECT_DOUBLE_EQ(out.GetCurrentLimit().low, 0.001);
    EXPECT_DOUBLE_EQ(out.GetCurrentLimit().high, 2.5);
    ca.Reset();  // forgets the connection flags only
    ca.GetExtraSetup(out);
    EXPECT_EQ(out.connectionFlags, 0);
    EXPECT_DOUBLE_EQ(out.expectedValue, 7);

    // The measure's own extra set-up wins; the current window still comes from the settings.
    Measure m;
    auto extra = std::make_unique<ExtraSetup>();
    extra->data.rangeId12 = 4;
    extra->data.hasRangeId12 = true;
    // A window of 9 to 9 differs from the settings' 0.001 to 2.5, so the last check can tell which
    // of the two was used.
    extra->data.SetCurrentLimit(9, 9);
    m.SetExtraSetup(std::move(extra));
    ca.SetMeasure(&m);
    EXPECT_TRUE(ca.IsChanged());
    ca.GetExtraSetup(out);
    EXPECT_EQ(out.rangeId12, 4);
    // The measure's extra set-up replaces the defaults as a whole. A merge of the two would still
    // show the default 7 here.
    EXPECT_DOUBLE_EQ(out.expectedValue, 0);
    EXPECT_DOUBLE_EQ(out.GetCurrentLimit().high, 2.5);
}

TEST(ProtocolBaseTest, ModesAndTheOneMeasureProtocol)
{
    OneMeasureProtocol p;
    EXPECT_TRUE(p.HasMode(0));
    EXPECT_TRUE(p.HasMode(17));
    p.SetModes({1, 2, 3});
    EXPECT_TRUE(p.HasMode(2));
    EXPECT_FALSE(p.HasMode(0));
    p.SetModes({3});
    EXPECT_EQ(p.GetModes(), std::vector<int>{3});
    // An empty list lifts the restriction, so each mode asked for is accepted again, as before the
    // first SetModes.
    p.SetModes({});
    EXPECT_TRUE(p.HasMode(2));
    EXPECT_EQ(p.GetArrayCode(), -1);
    EXPECT_EQ(p.GetUserSelection(), nullptr);
    EXPECT_TRUE(p.Init());
    EXPECT_TRUE(p.SyncronizeWithCurrentTask(nullptr));
    EXPECT_EQ(p.GetTotalDatapoints(), 1);
    EXPECT_EQ(p.GetRemainingDatapoints(), 1);

    AcqSettings settings;
    settings.SampleRateHz = 1234;
    p.SetAcqSettings(settings);
    ChannelAssignment ca;
    EXPECT_FALSE(p.GetNextChannelAssignments(ca));  // filled, and still false
    EXPECT_EQ(ca.GetMode(), 2);
    EXPECT_EQ(ca.GetRepeatCount(), 1);
    EXPECT_DOUBLE_EQ(ca.GetAcqSettings().SampleRateHz, 1234);
    // Mode 2 with a repeat count of 1 gives exactly one pass, which is how this protocol ends
    // after its single measure.
    EXPECT_TRUE(ca.NotAllDone());
    EXPECT_FALSE(ca.NotAllDone());

    Protocol base;
    EXPECT_FALSE(base.Init());
    EXPECT_TRUE(base.GetNextChannelAssignments(ca));  // never ends
    EXPECT_FALSE(base.SyncronizeWithCurrentTask(nullptr));
}

// The status is static in MeasureMgr and outlives a test, so it is reset on both sides to keep
// values from leaking into or out of these tests.
class MeasureStatusTest : public ::testing::Test {
protected:
    void SetUp() override { MeasureMgr::ResetStatus(); }
    void TearDown() override { MeasureMgr::ResetStatus(); }
};

TEST_F(MeasureStatusTest, OnePhaseMessageIsOnItsWayAndTheScreenReadsTheNewestPhase)
{
    // True tells the caller to send a phase message. Until the phase is read, later calls only
    // overwrite the value and answer false.
    EXPECT_TRUE(MeasureMgr::SetSequencerPhase(3));
    EXPECT_FALSE(MeasureMgr::SetSequencerPhase(5));
    EXPECT_FALSE(MeasureMgr::SetSequencerPhase(7));
    // Reading gives the newest phase, 7, and skips 3 and 5. It also takes the message as received,
    // so the next phase set answers true again.
    EXPECT_EQ(MeasureMgr::GetSequencerPhase(), 7);
    EXPECT_TRUE(MeasureMgr::SetSequencerPhase(8));
    MeasureMgr::SetCycleCount(4);
    EXPECT_EQ(MeasureMgr::GetCycleCount(), 4);
}

TEST_F(MeasureStatusTest, ProgressCountsDownBelowZeroAndStartsWithoutATotal)
{
    EXPECT_TRUE(MeasureMgr::SetProgressRemaining(5));
    EXPECT_EQ(MeasureMgr::GetProgressTotal(), 0);
    MeasureMgr::SetProgressTotal(10);
    // The remaining count is not held at zero: 5 less 7 gives -2.
    EXPECT_TRUE(MeasureMgr::DecreaseProgressRemaining(7));
    EXPECT_EQ(MeasureMgr::GetProgressRemaining(), -2);
}

TEST_F(MeasureStatusTest, ProgressWrittenOnOneThreadIsReadWholeOnAnother)
{
    // Set before the thread starts, so the reader cannot meet a value left from earlier. 20000
    // steps of 1 then end at exactly 0.
    MeasureMgr::SetProgressRemaining(20000);
    std::thread sequencer([] {
        for (int i = 0; i < 20000; ++i)
            MeasureMgr::DecreaseProgressRemaining(1);
    });
    int last = 20000;
    bool monotonic = true;
    // Bounded by the number of reads as well as by the value, so the loop ends even if the count
    // never reaches 0.
    for (int i = 0; i < 20000 && last > 0; ++i) {
        const int now = MeasureMgr::GetProgressRemaining();
        // The value may stay the same between two reads but must not rise. One flag gathers the
        // result, so a failure is reported once and not on every read.
        monotonic = monotonic && now <= last;
        last = now;
    }
    // Joined before the checks because the final 0 is certain only once all the decrements have
    // run.
    sequencer.join();
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(MeasureMgr::GetProgressRemaining(), 0);
}

} // namespace
} // namespace korvalin::test
