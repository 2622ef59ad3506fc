// The measure loop on a real task: the phase programs of the measure
// modes, the ready marks of the groups, the retries, the operator's answers
// and the errors that end the run.

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/config.h"
#include "support/log_capture.h"
#include "core/exception.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/tx_status.h"
#include "sequencer_test_env.h"

namespace korvalin::test {
namespace {

const std::string kLine64 = ShippedFile("line64_internal.xml");

// Two measures: the first with two potential dipoles, the second with one.
const char* kTwoMeasures =
    "<Measure><Tx>1 2</Tx><Rx>3 4</Rx><Rx>4 5</Rx></Measure>"
    "<Measure><Tx>2 3</Tx><Rx>5 6</Rx></Measure>";

class MeasureLoopTest : public SequencerTest {
protected:
    Task* Start(const char* body = kTwoMeasures)
    {
        Task* task = StartFresh(kLine64, m_dir.Write("p.xml", ProtocolXml(body)));
        if (task)
            UseSettings(Settings(2));
        return task;
    }
    static AcqSettings Settings(int mode)
    {
        AcqSettings s(false);
        s.MeasureMode = mode;
        s.StackLimits = {1, 4};
        s.DoInitialAGC = false;
        s.Measure_SNR = false;
        s.SNR_TimeSec = 0;
        return s;
    }
    // The analyzer reports the state at the end of the passes listed (1 = first).
    void ReportAtDone(int state, std::vector<int> passes)
    {
        recorder.hook = [this, state, passes](int type, int action, int id) {
            if (type == PT_DONE && action == PFinish) {
                ++m_passes;
                for (int p : passes)
                    if (p == m_passes) {
                        seq->SetAnalyzerPhaseState(id, state, 0);
                        return;
                    }
            }
            PlayAnalyzer(type, action, id);
        };
    }
    int m_passes = 0;
};

using Types = std::vector<int>;

TEST_F(MeasureLoopTest, ResWithoutInitialRangingRunsTheHalfCyclesPlusMinusMinusPlus)
{
    ASSERT_NE(Start("<Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure>"), nullptr);
    AnalyzerMeetsLimits();
    EXPECT_TRUE(seq->MeasureAll());
    const Types expected = {PT_INIT,   PT_TXSETUP, PT_TXSETUP,        PT_AGCINIT,  PT_AGC,     PT_ACQDELAY,
                            PT_RES,    PT_POLARITYSWITCH, PT_AGCINIT2, PT_AGC,     PT_ACQDELAY, PT_RES,
                            PT_RES,    PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES,     PT_TXOFF,    PT_DONE};
    EXPECT_EQ(recorder.Types(), expected);
    EXPECT_EQ(ReadyValues(), (std::vector<int>{1}));
    EXPECT_EQ(MeasureRows(), 1);
    EXPECT_FALSE(sw->lastSkipExternalBus);
    // The last RES of a cycle is the one marked for stacking.
    const PhaseInfoList phases = seq->GetPhases();
    EXPECT_EQ(phases.back().phaseType, PT_DONE);
    EXPECT_EQ(phases[15].phaseType, PT_RES);
    EXPECT_EQ(phases[15].evaluateStacking, 1);
    EXPECT_EQ(phases[11].evaluateStacking, 0);
}

TEST_F(MeasureLoopTest, ResIp100WithoutSnrEndsWithItsOwnTxOffAndThePassTxOff)
{
    ASSERT_NE(Start("<Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure>"), nullptr);
    UseSettings(Settings(6));
    AnalyzerMeetsLimits();
    seq->MeasureAll();
    // IP100 stacks at least 3 cycles.
    const Types expected = {PT_INIT,     PT_TXSETUP, PT_TXSETUP, PT_AGCINIT,        PT_AGC,      PT_IPOFF,
                            PT_TXON,     PT_ACQDELAY, PT_RES,    PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES,
                            PT_POLARITYSWITCH, PT_ACQDELAY, PT_RES, PT_TXOFF,       PT_TXOFF,    PT_DONE};
    EXPECT_EQ(recorder.Types(), expected);
    EXPECT_EQ(ReadyValues(), (std::vector<int>{1}));
}

// The IP decay switches the current off, so the pass needs no TXOff of its own.
TEST_F(MeasureLoopTest, ResIpClosesEachCycleWithSpIpAndRangesAgainAfterARangeChange)
{
    ASSERT_NE(Start("<Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure>"), nullptr);
    UseSettings(Settings(1));
    rx->rangeChanges = 1;
    AnalyzerMeetsLimits();
    seq->MeasureAll();
    const Types expected = {PT_INIT,  PT_TXSETUP, PT_TXSETUP, PT_AGCINIT, PT_AGC,   PT_ADSETUP, PT_IPOFF, PT_SPIP,
                            PT_TXON,  PT_ACQDELAY, PT_RES,    PT_IP,      PT_POLARITYSWITCH, PT_TXON, PT_AGCINIT2,
                            PT_AGC,   PT_ACQDELAY, PT_RES,    PT_IP,      PT_SPIP,  PT_DONE};
    EXPECT_EQ(recorder.Types(), expected);
}

TEST_F(MeasureLoopTest, SpOnlyRunsTheSpProgramAndStillSwitchesACurrentDipoleOff)
{
    struct Case {
        int mode;
        const char* body;
        Types expected;
    };
    const Case cases[] = {
        {3, "<Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure>",
         {PT_INIT, PT_AGCINIT, PT_AGC, PT_SP, PT_TXOFF, PT_DONE}},
        // No current dipole: SP even when RES and IP are asked for.
        {1, "<Measure><Rx>3 4</Rx></Measure>", {PT_INIT, PT_AGCINIT, PT_AGC, PT_SP, PT_DONE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_NE(Start(c.body), nullptr);
        UseSettings(Settings(c.mode));
        AnalyzerMeetsLimits();
        recorder.steps.clear();
        seq->MeasureAll();
        EXPECT_EQ(recorder.Types(), c.expected);
    }
}

TEST_F(MeasureLoopTest, ASwitchErrorIsRetriedOnceAndThenEndsTheRun)
{
    ASSERT_NE(Start(), nullptr);
    AnalyzerMeetsLimits();
    sw->throwOnSetRelays = 1;
    seq->MeasureAll();
    // The repeat measured the group completely: an ordinary mark.
    EXPECT_EQ(ReadyValues(), (std::vector<int>{1, 1, 1}));
    // A row per measure stored with its marks: the failed pass left none.
    EXPECT_EQ(MeasureRows(), 2);
    EXPECT_TRUE(questions.empty());

    ASSERT_NE(Start(), nullptr);
    sw->throwOnSetRelays = 2;
    try {
        seq->MeasureAll();
        ADD_FAILURE() << "no exception";
    } catch (const MaximumNumberOfRetries& e) {
        EXPECT_EQ(e.text, wxT("Too many Switch errors"));
        EXPECT_EQ(e.sourceType, kSourceError);
    }
    // A failed pass still ends its sequence (without current: Done only).
    EXPECT_EQ(recorder.Types().back(), PT_DONE);
}

TEST_F(MeasureLoopTest, AnAcqErrorWithRestartRepeatsThePassAndOneWithoutEndsTheRun)
{
    ASSERT_NE(Start(), nullptr);
    ReportAtDone(APhaseRequestRestart, {1});
    seq->MeasureAll();
    EXPECT_EQ(ReadyValues(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(MeasureRows(), 2); // the repeated pass left no row

    ASSERT_NE(Start(), nullptr);
    m_passes = 0;
    ReportAtDone(APhaseRequestFail, {1});
    try {
        seq->MeasureAll();
        ADD_FAILURE() << "no exception";
    } catch (const AcqError& e) {
        EXPECT_FALSE(e.restart);
        EXPECT_TRUE(e.logged);
    }
}

TEST_F(MeasureLoopTest, OperatorAnswersDecideTheGroup)
{
    struct Case {
        const char* name;
        std::vector<int> answers;
        std::vector<int> failingPasses;
        size_t questions;
        std::vector<int> ready;
        int rows; // of the measures stored with their marks; a pass repeated or given up leaves none
    };
    const Case cases[] = {
        // Accept: marked 17, and the next group goes on as usual.
        {"accept", {2}, {1}, 1, {17, 17, 1}, 2},
        // Accept all similar: the second measure's error is accepted unasked.
        {"accept all", {8}, {1, 2}, 1, {17, 17, 17}, 2},
        // Try again resets the tries: five times, then accepted.
        {"try again", {4, 4, 4, 4, 4, 2}, {1, 2, 3, 4, 5, 6}, 6, {17, 17, 1}, 2},
        // Support: one more pass, then the group is given up unmarked.
        {"support", {16}, {1, 2}, 2, {0, 0, 1}, 1},
        // An answer that means nothing: the same as support, never a loop.
        {"unknown", {64}, {1, 2}, 2, {0, 0, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Start(), nullptr);
        seq->ClearSkipAllFlags();
        m_passes = 0;
        questions.clear();
        answers.assign(c.answers.begin(), c.answers.end());
        ReportAtDone(APhaseReportErrorLimitOk, c.failingPasses);
        seq->MeasureAll();
        EXPECT_EQ(questions.size(), c.questions);
        EXPECT_EQ(ReadyValues(), c.ready);
        EXPECT_EQ(MeasureRows(), c.rows);
    }
    EXPECT_TRUE(seq->IsSkipAllLowMonitoredCurrent() == false);
}

TEST_F(MeasureLoopTest, AGroupGivenUpIsNotOfferedAgainAndComesBackForTheNextRun)
{
    ASSERT_NE(Start("<Measure><Tx>1 2</Tx><Rx>3 4</Rx><Rx>4 5</Rx></Measure>"), nullptr);
    sw->maxPerGroup = 1;
    answers = {16};
    ReportAtDone(APhaseReportNegativeData, {1, 2});
    seq->MeasureAll();
    // The first group (3 4) was given up after two passes, which left no
    // row; the second measured.
    EXPECT_EQ(MeasureRows(), 1);
    EXPECT_EQ(ReadyValues(), (std::vector<int>{0, 1}));
    // Its set-up is measurable again: the next run measures it.
    InstrumentLocker lock(__FILE__, __LINE__);
    const Measure& m = *m_protocol->GetMeasures().at(0);
    EXPECT_FALSE(m.setups.at(1).skip);
    EXPECT_TRUE(m.HasUndoneDipoles(GetActiveTask()));
}

TEST_F(MeasureLoopTest, UnattendedModeAcceptsEveryQuestionKindWithoutAsking)
{
    MeasureMgr::s_unattendedMode = true;
    const int states[] = {APhaseReportNegativeData, APhaseReportErrorLimitOk, AEnd};
    for (int state : states) {
        ASSERT_NE(Start(), nullptr);
        m_passes = 0;
        ReportAtDone(state, {1, 2});
        seq->MeasureAll();
        EXPECT_EQ(ReadyValues(), (std::vector<int>{17, 17, 17})) << "state " << state;
    }
    EXPECT_TRUE(questions.empty());
}

TEST_F(MeasureLoopTest, TransmitterFaultsAreAskedWithTheTransmitterDetails)
{
    ASSERT_NE(Start("<Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure>"), nullptr);
    answers = {2};
    int switches = 0;
    recorder.hook = [&](int type, int action, int id) {
        if (type == PT_POLARITYSWITCH && action == PPrepare && ++switches == 1)
            throw NoContact(kSourceTransmitter, 0, 0x10, wxT("No contact"));
        PlayAnalyzer(type, action, id);
    };
    seq->MeasureAll();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].StartsWith(wxT("No contact\n"))) << questions[0];
    EXPECT_NE(questions[0].Find(wxT("Status code:")), wxNOT_FOUND) << questions[0];
    EXPECT_EQ(ReadyValues(), (std::vector<int>{17}));
    EXPECT_TRUE(tx->IsRestartRequested());
    // The failed pass switched the current off before its Done.
    const Types t = recorder.Types();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], PT_TXOFF);
}

TEST_F(MeasureLoopTest, AStopAnswerAndUnhandledErrorsEndTheSequenceAndLeaveTheLoop)
{
    ASSERT_NE(Start(), nullptr);
    answers = {1};
    ReportAtDone(APhaseReportErrorLimitOk, {1});
    EXPECT_THROW(seq->MeasureAll(), LowMonitoredCurrent);
    EXPECT_EQ(ReadyValues(), (std::vector<int>{0, 0, 0}));

    struct Case {
        const char* name;
        std::function<void()> raise;
    };
    const Case cases[] = {
        {"emergency stop", [] { throw EmergencyStop(kSourceTransmitter, 0, 0, wxT("Emergency stop")); }},
        {"not an Exception", [] { throw std::runtime_error("out of memory"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(Start(), nullptr);
        questions.clear();
        int res = 0;
        recorder.hook = [&](int type, int action, int) {
            if (type == PT_RES && action == PPrepare && ++res == 2)
                c.raise();
        };
        recorder.steps.clear();
        EXPECT_ANY_THROW(seq->MeasureAll());
        const Types t = recorder.Types();
        ASSERT_GE(t.size(), 3u);
        EXPECT_EQ(t[t.size() - 3], PT_RES);
        EXPECT_EQ(t[t.size() - 2], PT_TXOFF);
        EXPECT_EQ(t.back(), PT_DONE);
        EXPECT_TRUE(questions.empty());
        InstrumentLocker lock(__FILE__, __LINE__);
        for (const ChannelSetup& s : m_protocol->GetMeasures().at(0)->setups)
            EXPECT_FALSE(s.skip);
    }
}

std::vector<wxString> g_loggedExceptions;
void KeepLoggedException(int, const wxString& text) { g_loggedExceptions.push_back(text); }

// A program error in a pass is retried once; what reaches the measuring log
// (the progress page's rows) is the string table's words, never where it was
// thrown.
TEST_F(MeasureLoopTest, AProgramErrorIsRetriedOnceAndLoggedInWordsWithoutItsSource)
{
    ASSERT_NE(Start(), nullptr);
    g_loggedExceptions.clear();
    ScopedInstall<g_exceptionLogSinkSeam> sink(*KeepLoggedException);
    recorder.hook = [](int type, int action, int) {
        if (type == PT_RES && action == PPrepare)
            throw SoftwareException(__FILE__, __LINE__, 1, "Unexpected phase state");
    };
    korvalin::test::LogCapture said;
    EXPECT_THROW(seq->MeasureAll(), MaximumNumberOfRetries);
    const std::string err = said.Text();
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(ReadyValues(), (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(g_loggedExceptions.size(), 2u);
    for (const wxString& text : g_loggedExceptions) {
        EXPECT_EQ(text, GetStr(strid::SOFTWARE_ERROR_TEXT));
        EXPECT_EQ(text.Find(wxT(".cpp")), wxNOT_FOUND) << text;
    }
    EXPECT_NE(err.find("FILE:test_sequencer_loop.cpp LINE:"), std::string::npos) << err;
}

TEST_F(MeasureLoopTest, WithoutAScreenTheQuestionIsSettledByTheConfiguration)
{
    answerer.reset();
    ASSERT_NE(Start(), nullptr);
    ReportAtDone(APhaseReportErrorLimitOk, {1});
    seq->MeasureAll();
    EXPECT_EQ(ReadyValues(), (std::vector<int>{17, 17, 1}));

    ASSERT_TRUE(WriteConfigText(wxT("/Measure/HeadlessErrorAnswer"), wxT("stop")));
    ASSERT_NE(Start(), nullptr);
    m_passes = 0;
    ReportAtDone(APhaseReportErrorLimitOk, {1});
    EXPECT_THROW(seq->MeasureAll(), LowMonitoredCurrent);
}

TEST_F(MeasureLoopTest, AClearedRunFlagEndsAfterTheRunningGroup)
{
    ASSERT_NE(Start(), nullptr);
    recorder.hook = [this](int type, int action, int id) {
        PlayAnalyzer(type, action, id);
        if (type == PT_INIT && action == PFinish)
            seq->SetRunning(false);
    };
    seq->MeasureAll();
    EXPECT_EQ(ReadyValues(), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(recorder.Count(PT_INIT), 1);
}

} // namespace
} // namespace korvalin::test
