// The sequencer's own state: the phase list the analyzer reads, the cycle
// and stacking counters, the phase timing on the program clock, and the
// waits for the analyzer with their failures and time-outs.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/exception.h"
#include "support/log_capture.h"
#include "sequencer_test_env.h"
#include "support/eventually.h"

namespace korvalin::test {
namespace {

using namespace std::chrono_literals;

// Calls single steps of the sequencer directly, without the measure loop, and reads back what it
// keeps between calls. Acquisition settings go in through the channel assignment before the phases
// or cycles that depend on them. Cases within one test share a sequencer, so they reset the cycle
// count first, which also drops a kept analyzer result. Phase tests compare recorded sync times.
// Wait tests play the analyzer themselves by setting its phase and state, and time is read from
// the test clock, so durations are compared exactly.
const std::string kLine64 = ShippedFile("line64_internal.xml");

class SequencerStateTest : public SequencerTest {
protected:
    // Puts one set-up on channel 0 so that the error-limit test has a channel to ask.
    void OneChannel()
    {
        m_setup.dipole = MakeDipole(3, 4, false, 0);
        seq->GetCA()->SetChannel(0, &m_setup, false);
    }
    // Resets before counting, so n is the absolute cycle count of a case and not added to the
    // previous one.
    void Cycles(int n)
    {
        seq->ResetCycleCount(SEQUENCE_RES);
        for (int i = 0; i < n; ++i)
            seq->IncrementCycleCount();
    }
    // A member, not a local of OneChannel, because its address is handed to the channel assignment
    // and must stay valid for the whole test.
    ChannelSetup m_setup;
};

// Below the lower limit stacking goes on even if the channel met its error limit; at the upper
// limit it ends even if it did not. Only in between does the channel decide: mode 2 with limits
// 1..4 and one cycle is done with the mark and not done without it.
TEST_F(SequencerStateTest, StackingEndsBetweenTheLimitsOnlyWhenEveryChannelMetItsErrorLimit)
{
    OneChannel();
    struct Case {
        int mode, low, high, cycles;
        bool limitOk, done;
    };
    const Case cases[] = {
        // RES, IP100%: the lower limit is raised to 3, the upper lowered to 6.
        {6, 1, 4, 2, true, false},
        {6, 1, 4, 3, false, false},
        {6, 1, 4, 3, true, true},
        {6, 1, 4, 4, false, true},
        {6, 1, 10, 5, false, false},
        {6, 1, 10, 6, false, true},
        // The other modes keep the limits as they are.
        {2, 1, 4, 0, true, false},
        {2, 1, 4, 1, false, false},
        {2, 1, 4, 1, true, true},
        {2, 1, 4, 3, false, false},
        {2, 1, 4, 4, false, true},
        {1, 1, 10, 7, false, false},
        {3, 2, 4, 1, true, false},
    };
    for (const Case& c : cases) {
        AcqSettings s(false);
        s.MeasureMode = c.mode;
        s.StackLimits = {c.low, c.high};
        seq->GetCA()->SetAcqSettings(s);
        // Set again for each case so that a done mark from the case before does not count. The row
        // with mode 2, one cycle and no mark directly follows a marked row and must still answer
        // false.
        seq->GetCA()->SetChannel(0, &m_setup, false);
        // Marked before Cycles resets the count, so the rows that end between the limits also show
        // that the reset leaves the channel's mark alone.
        if (c.limitOk)
            seq->SetChannelDone(0);
        Cycles(c.cycles);
        EXPECT_EQ(seq->IsStackingDone(), c.done)
            << "mode " << c.mode << " limits " << c.low << ".." << c.high << " cycles " << c.cycles;
        EXPECT_EQ(MeasureMgr::GetCycleCount(), c.cycles);
    }
}

// Each row feeds half-cycles in order and asks about the last one twice, before and after it is
// counted. In mode 2 the first two of plus, minus, minus, plus do not end the cycle, nor do the
// first three; in mode 1 the second one does.
TEST_F(SequencerStateTest, ACycleEndsAfterPlusMinusMinusPlusWithoutIpAndAfterPlusMinusWithIp)
{
    struct Case {
        int mode;
        std::vector<bool> halfCycles; // true: reversed
        bool last;
    };
    const Case cases[] = {
        {2, {false, true}, false},
        {2, {false, true, true, false}, true},
        {2, {false, true, true}, false},
        {1, {false, true}, true},
        {1, {false}, false},
        {5, {false, true, true, false}, true},
    };
    for (const Case& c : cases) {
        AcqSettings s(false);
        s.MeasureMode = c.mode;
        seq->GetCA()->SetAcqSettings(s);
        seq->ResetCycleCount(SEQUENCE_RES);
        // Leaves the last half-cycle uncounted for the look-ahead; for the row with a single
        // half-cycle nothing is counted here.
        for (size_t i = 0; i + 1 < c.halfCycles.size(); ++i)
            seq->CountHalfCycle(c.halfCycles[i]);
        // The look-ahead answers what the test answers after the count.
        EXPECT_EQ(seq->IsLastCycleAfter(c.halfCycles.back()), c.last) << "mode " << c.mode;
        seq->CountHalfCycle(c.halfCycles.back());
        EXPECT_EQ(seq->IsLastCycle(), c.last) << "mode " << c.mode << " after " << c.halfCycles.size();
    }
}

TEST_F(SequencerStateTest, PhaseMarksAreFoundForwardFromThePhaseBeingAnalysed)
{
    // Ids start at 1, so the list holds 1 to 302. That is enough for a mark, which repeats every
    // 256 ids, to fit two phases: 45 and 301.
    for (int i = 0; i < 302; ++i)
        seq->RunPhase(PT_UNKNOWN, false, false);
    EXPECT_EQ(seq->FindPhaseIdByMark(-1, 45), 45);
    EXPECT_EQ(seq->FindPhaseIdByMark(45, 45), 301);
    EXPECT_EQ(seq->FindPhaseIdByMark(300, 45), 301); // 301 = 256 + 45
    EXPECT_EQ(seq->FindPhaseIdByMark(300, 44), -1);  // 300 itself is not after 300
    // The next id with mark 45 after 301 would be 557, beyond the list, so the search must not
    // fall back to an earlier phase.
    EXPECT_EQ(seq->FindPhaseIdByMark(301, 45), -1);

    PhaseInfo p;
    EXPECT_TRUE(seq->GetPhase(301, p));
    EXPECT_EQ(p.id, 301);
    EXPECT_FALSE(seq->GetPhase(303, p));
    EXPECT_FALSE(seq->GetPhase(-1, p));
    EXPECT_EQ(seq->GetPhaseType(999), 0);
}

TEST_F(SequencerStateTest, PhaseRecordsCarryPolarityDurationCycleAndTheSequenceKindOnce)
{
    AcqSettings s(false);
    s.Acq_TimeSec = 1.0;
    seq->GetCA()->SetAcqSettings(s);
    {
        // The lock is held for this block only and is released before the phases run.
        POLocker lock(__FILE__, __LINE__);
        tx->Limits().SetPolarity(-1);
    }
    seq->ResetCycleCount(SEQUENCE_RES);
    seq->IncrementCycleCount();
    // With both flags set the record takes the transmitter's polarity and the stacking mark; the
    // next phase, with both clear, gets 0 for each. The sequence kind goes only to the first phase
    // after the reset.
    seq->RunPhase(PT_RES, true, true);
    seq->RunPhase(PT_RES, false, false);
    const PhaseInfoList phases = seq->GetPhases();
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[0].id, 1);
    EXPECT_EQ(phases[0].polarity, -1);
    EXPECT_DOUBLE_EQ(phases[0].durationSec, 1.0);
    EXPECT_EQ(phases[0].sampleCount, s.GetSampleCount(PT_RES));
    EXPECT_EQ(phases[0].cycle, 1);
    EXPECT_EQ(phases[0].seriesType, SEQUENCE_RES);
    EXPECT_EQ(phases[0].evaluateStacking, 1);
    EXPECT_EQ(phases[1].polarity, 0);
    EXPECT_EQ(phases[1].seriesType, 0);
    EXPECT_EQ(phases[1].evaluateStacking, 0);
    EXPECT_EQ(seq->GetPhaseValue(1), -1);
    EXPECT_EQ(seq->GetPhaseType(2), PT_RES);
    // Every phase passes through the four steps with its id as the mark.
    ASSERT_EQ(recorder.steps.size(), 8u);
    EXPECT_EQ(recorder.steps[4].action, PPrepare);
    EXPECT_EQ(recorder.steps[5].action, PSync);
    EXPECT_EQ(recorder.steps[7].action, PFinish);
    EXPECT_EQ(recorder.steps[7].id, 2);
}

TEST_F(SequencerStateTest, APhaseEndsOnItsDeadlineFromItsOwnStartAndTheTransmitterIsPolledEveryTwoSeconds)
{
    AcqSettings s(false);
    s.Acq_TimeSec = 10.0;
    seq->GetCA()->SetAcqSettings(s);
    // Returns without waiting out its own ten seconds, hence no polls yet. The wait takes place in
    // the next RunPhase, before that phase syncs.
    seq->RunPhase(PT_RES, false, false);
    EXPECT_EQ(tx->polls, 0);
    seq->RunPhase(PT_SP, false, false);
    const auto res = recorder.SyncTimes(PT_RES);
    const auto sp = recorder.SyncTimes(PT_SP);
    ASSERT_EQ(res.size(), 1u);
    ASSERT_EQ(sp.size(), 1u);
    EXPECT_EQ(sp[0] - res[0], 10s);
    // 10, 8, 6 and 4 s left: polled; 2 s left: slept to the end.
    EXPECT_EQ(tx->polls, 4);
}

TEST_F(SequencerStateTest, TheAcquisitionDelayCountsFromTheLastSwitchingOfTheCurrent)
{
    AcqSettings s(false);
    s.Acq_TimeSec = 1.0;
    s.Acq_DelaySec = 0.3;
    seq->GetCA()->SetAcqSettings(s);
    seq->RunPhase(PT_TXON, false, false);
    seq->RunPhase(PT_RES, false, false);     // 1 s from its own start
    seq->RunPhase(PT_ACQDELAY, false, false); // 0.3 s from TXOn: already over
    seq->RunPhase(PT_SP, false, false);
    const auto txOn = recorder.SyncTimes(PT_TXON).at(0);
    EXPECT_EQ(recorder.SyncTimes(PT_ACQDELAY).at(0) - txOn, 1s);
    // A delay counted from its own start would put SP at 1.3 s.
    EXPECT_EQ(recorder.SyncTimes(PT_SP).at(0) - txOn, 1s);

    // With nothing in between, the delay runs from TXOn to the next phase.
    recorder.steps.clear();
    // A polarity switch sets the reference for the delay just as TXOn does. The old steps were
    // cleared so that the first RES found below is the new one.
    seq->RunPhase(PT_POLARITYSWITCH, false, false);
    seq->RunPhase(PT_ACQDELAY, false, false);
    seq->RunPhase(PT_RES, false, false);
    const auto sw = recorder.SyncTimes(PT_POLARITYSWITCH).at(0);
    EXPECT_EQ(recorder.SyncTimes(PT_RES).at(0) - sw, 300ms);
}

TEST_F(SequencerStateTest, AnalyzerFailuresBecomeTheirExceptions)
{
    struct Case {
        int state;
        const char* kind;
    };
    const Case cases[] = {{5, "stop"}, {6, "restart"}, {7, "negative"}, {8, "low"}, {9, "variation"}};
    for (const Case& c : cases) {
        // Without this reset a result flag of the previous case could raise its exception again
        // and hide the one under test.
        seq->ResetCycleCount(SEQUENCE_RES);
        seq->AddAnalyzerMessage(wxT("ch 3"));
        seq->SetAnalyzerPhaseState(4, c.state, 0);
        std::string caught;
        try {
            seq->WaitForAnalyzerPhaseState(4, APhaseReady);
        } catch (const AcqError& e) {
            caught = e.restart ? "restart" : "stop";
            EXPECT_EQ(e.text, e.restart ? wxT("A/D data read error, Restart") : wxT("A/D data read error, Stop"));
        } catch (const NegativeResistivity& e) {
            caught = "negative";
            EXPECT_EQ(e.text, wxT("ch 3"));
        } catch (const LowMonitoredCurrent& e) {
            caught = "low";
            EXPECT_EQ(e.value, 13);
        } catch (const LargeVariationInMonitoredCurrent&) {
            caught = "variation";
        }
        EXPECT_EQ(caught, c.kind) << "state " << c.state;
        seq->ClearAnalyzerMessage();
    }
}

TEST_F(SequencerStateTest, AResultFlagStaysUntilTheCycleCountIsReset)
{
    seq->SetAnalyzerPhaseState(7, 8, 0);
    // The later state 12 overwrites state 8 but not the flag it raised, so even a wait for state
    // 12 throws.
    seq->SetAnalyzerPhaseState(7, 12, 0);
    EXPECT_THROW(seq->WaitForAnalyzerPhaseState(-1, 12), LowMonitoredCurrent);
    // An earlier phase and a lower state would satisfy this wait, yet the flag still takes
    // precedence.
    EXPECT_THROW(seq->WaitForAnalyzerPhaseState(3, 1), LowMonitoredCurrent);
    seq->ResetCycleCount(SEQUENCE_RES);
    EXPECT_TRUE(seq->WaitForAnalyzerPhaseState(-1, 12));
}

TEST_F(SequencerStateTest, WaitsAreDoneByLaterPhasesOrHigherStates)
{
    seq->SetAnalyzerPhaseState(10, APhaseDone, 0);
    EXPECT_TRUE(seq->WaitForAnalyzerPhaseState(10, APhaseReady)); // 4 satisfies 3
    EXPECT_TRUE(seq->WaitForAnalyzerPhaseState(9, APhaseDone));
    // With -1 only the state counts. It is not compared as an earlier phase, or phase 10 would
    // also satisfy the wait for state 12 that times out in the next test.
    EXPECT_TRUE(seq->WaitForAnalyzerPhaseState(-1, APhaseDone));
    // The analyzer never started: the end-of-measure wait does not hang.
    seq->SetAnalyzerPhaseState(-1, ANotStarted, 0);
    EXPECT_TRUE(seq->WaitForAnalyzerPhaseState(-1, 12));
}

TEST_F(SequencerStateTest, AWaitThatSeesNoProgressTimesOutAfterTenSeconds)
{
    seq->SetAnalyzerPhaseState(10, APhaseDone, 0);
    const auto start = m_clock.Now();
    // Installed before the wait so that it catches what is written when the exception is raised.
    korvalin::test::LogCapture said;
    try {
        seq->WaitForAnalyzerPhaseState(-1, 12);
        ADD_FAILURE() << "no time-out";
    } catch (const SoftwareException& e) {
        // The state waited for is the developers' detail: standard error has it.
        EXPECT_EQ(e.text.Find(GetAnalyzerStateName(12)), wxNOT_FOUND) << e.text;
    }
    const std::string err = said.Text();
    EXPECT_NE(err.find(std::string("FILE:sequencer.cpp LINE:")), std::string::npos) << err;
    EXPECT_NE(err.find(GetAnalyzerStateName(12)), std::string::npos) << err;
    EXPECT_EQ(m_clock.Now() - start, 10s);

    seq->SetAnalyzerPhaseState(10, APhaseReady, 0);
    // The state matches but phase 10 comes before 11, so the wait is not satisfied.
    EXPECT_THROW(seq->WaitForAnalyzerPhaseState(11, APhaseReady), SoftwareException);
}

TEST_F(SequencerStateTest, StoringResultsIsWaitedForButNotForEver)
{
    seq->SetAnalyzerPhaseState(10, 11, 0);
    const auto start = m_clock.Now();
    // While state 11 lasts, the ten-second limit does not apply; the wait runs to the sequencer's
    // own longer limit and then fails.
    EXPECT_THROW(seq->WaitForAnalyzerPhaseState(-1, 12), SoftwareException);
    EXPECT_EQ(m_clock.Now() - start, std::chrono::milliseconds(Sequencer::kAnalyzerWaitLimitMs));
}

TEST_F(SequencerStateTest, AnAnalyzerThatFinishesWhileResultsAreStoredEndsTheWait)
{
    // The test moves the clock by hand here; advancing by itself, it would run the waiter to its
    // limit before the state could change.
    m_clock.SetAutoAdvance(false);
    seq->SetAnalyzerPhaseState(10, 11, 0);
    bool done = false;
    std::thread waiter([&] { done = seq->WaitForAnalyzerPhaseState(-1, 12); });
    // Three single waits pass while the results are stored.
    for (int i = 0; i < 3; ++i) {
        // Advancing only once the waiter sleeps makes the step count against its wait. Each 11 s
        // step exceeds the ten-second limit, so the waiter must start another wait instead of
        // throwing.
        ASSERT_TRUE(Eventually([&] { return m_clock.Sleepers() > 0; }));
        m_clock.Advance(11s);
    }
    // The clock is not advanced again, so the new state itself has to end the wait.
    seq->SetAnalyzerPhaseState(10, 12, 0);
    // Joining first guarantees that the thread's write to done is finished and visible to the
    // check.
    waiter.join();
    EXPECT_TRUE(done);
}

} // namespace
} // namespace korvalin::test
