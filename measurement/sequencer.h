#ifndef KORVALIN_MEASUREMENT_SEQUENCER_H
#define KORVALIN_MEASUREMENT_SEQUENCER_H

// The sequencer runs a measurement phase by phase on the measure manager's
// thread: the electrode contact test before a run, then the protocol's
// channel assignments one after another, each as one or more passes of a
// timed phase program against the switch, receiver and transmitter, with
// the checks of the analyzer's results and the operator's answers on
// errors. It is also the analyzer thread's rendezvous: the analyzer reads
// the current assignment and the phase list and reports its progress here,
// under the sequencer's mutex.
//
// One sequencer exists at a time (the measure manager creates it); it
// installs itself as the analyzer's sequencer for its lifetime. Locks: the
// instrument lock comes first; the sequencer mutex and POLocker are held
// together only under the instrument lock, because the analyzer takes the
// mutex while it holds POLocker.

#include "acquisition/analyzer_sequencer.h"
#include "acqbase/phase_info.h"
#include "core/clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/string.h>

namespace korvalin {

class ChannelAssignment;
struct ChannelSetup;
class Electrode;
class Exception;
struct Message;

// The sequence kinds handed to the first phase record after ResetCycleCount.
enum SequenceKind {
    SEQUENCE_SP = 5,
    SEQUENCE_RES = 7,
};

// Ready values written for a group's datapoints.
enum DatapointReadyValue {
    READY_MEASURED = 1,
    READY_AFTER_RETRY = 3,
    READY_ACCEPTED = 17,
};

class Sequencer : public AnalyzerSequencer {
public:
    // Longest single wait for an analyzer state change.
    static constexpr long kAnalyzerWaitMs = 10000;
    // Longest time one WaitForAnalyzerPhaseState may take in all, whatever
    // the analyzer reports meanwhile (state 11 included).
    static constexpr long kAnalyzerWaitLimitMs = 300000;
    // The question's answer set: all five buttons.
    static constexpr int kAllAnswers = 31;

    Sequencer();
    ~Sequencer() override;
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Asserts when there is none (then null).
    static Sequencer* GetSequencer();
    // The sequencer or null, without asserting.
    static Sequencer* Find();

    ChannelAssignment* GetCA() { return m_ca.get(); }

    // The phase time the protocols asked for since the program started, in
    // seconds of the program clock: the sum of the phase durations the
    // measuring thread waited out, however late each wait began; and how
    // much of them was still left when each wait began. Read by the survey
    // benchmark to tell the physics from the program's overhead.
    static double AskedPhaseSeconds();
    static double LeftPhaseSeconds();
    // The time, on the program clock, the measuring thread spent after the
    // end of each auto-range phase until the analyzer had judged it.
    static double AutoRangeWaitSeconds();

    // ---- Session flags (measure manager; any thread).
    void SetRunning(bool running) { m_running.store(running); }
    bool IsRunning() const { return m_running.load(); }
    // Forgets every "accept all similar" choice.
    void ClearSkipAllFlags();
    // Start of a measuring session: run flag set, skip-all flags cleared.
    void BeginSession();
    bool IsSkipAllNoContact() const { return m_skipAllNoContact.load(); }
    bool IsSkipAllNegativeResistivity() const { return m_skipAllNegativeResistivity.load(); }
    bool IsSkipAllLowMonitoredCurrent() const { return m_skipAllLowMonitoredCurrent.load(); }
    bool IsSkipAllLargeVariation() const { return m_skipAllLargeVariation.load(); }
    bool IsSkipAllTxChannel() const { return m_skipAllTxChannel.load(); }

    // ---- Set-up reads for the analyzer thread (under the mutex). ch is a
    // receiver channel 0..13; -1 means the first channel with a set-up.
    void GetAcqSettings(AcqSettings& out) override;
    int GetChannelMode(int ch) override;
    int GetChannelDatapointId(int ch) override;
    int GetChannelRangeId(int ch) override;
    int GetChannelFlag(int ch) override;
    double GetChannelModeValue(int ch) override;
    int GetArrayCode(int ch) override;
    int GetArrayCode() { return GetArrayCode(-1); }
    void SetChannelDone(int ch) override;
    bool IsAllErrorLimitOk();
    // A copy of the set-up on channel ch; without one a set-up with
    // electrodes -1/-1, not a current dipole, channel -2.
    ChannelSetup GetChannelSetup(int ch);

    // ---- Phase list (analyzer thread, under the mutex).
    bool GetPhase(int id, PhaseInfo& out) override;
    int GetPhaseType(int id) override;
    int GetPhaseValue(int id) override;
    int FindPhaseIdByMark(int currentId, int markId) override;
    void WritePhasesToFile(std::FILE* f);
    // A copy of the current pass's phase list.
    PhaseInfoList GetPhases();

    // ---- Analyzer rendezvous.
    void SetAnalyzerPhaseState(int phaseId, int state, int errorCode) override;
    void AddAnalyzerMessage(const wxString& text) override;
    void ClearAnalyzerMessage() override;
    void SignalAnalyzer() override;
    bool HoldResult(const Result& result) override;
    std::unique_ptr<Result> TakeHeldResult();
    void TouchLock() override;
    // Sequencer thread: true once done; raises AcqError, the result
    // exceptions or SoftwareException (time-out).
    bool WaitForAnalyzerPhaseState(int phaseId, int wantedState);

    // ---- Phases and counters (sequencer thread).
    void RunPhase(int phaseType, bool recordPolarity, bool cycleEnd);
    void ResetCycleCount(int sequenceKind);
    void IncrementCycleCount();
    void CountHalfCycle(bool reversed);
    bool IsLastCycle();
    bool IsLastCycleAfter(bool reversed);
    bool IsStackingDone();
    int GetCycleCount() const { return m_cycleCount.load(); }
    int GetPhaseCounter() const { return m_phaseCounter.load(); }
    void SetRestartTx();
    void LogUserAction(int answer);

    // ---- The measure loop.
    // Measures the active task's protocol; true. Raises what Measure raises.
    bool MeasureAll();
    // Measures m_ca (ca is the same object) until its dipoles are done or
    // the run flag is cleared.
    void Measure(ChannelAssignment* ca);

    // ---- The electrode contact test.
    bool RunElectrodeTest();
    bool ElectrodeTest(ChannelAssignment* ca, Electrode* electrode);

    // ---- Test hooks: the wait limits (ms on the program clock).
    void SetAnalyzerWaitLimits(long singleWaitMs, long overallMs)
    {
        m_singleWaitMs = singleWaitMs;
        m_overallWaitMs = overallMs;
    }

    // ---- Where screen messages go (tests capture them); the UI message
    // server by default. The receiver owns the message.
    using UiPost = std::function<void(Message*)>;
    void SetUiPost(UiPost post) { m_uiPost = std::move(post); }

private:
    struct PassState;
    enum class Outcome;
    class GroupsDone;

    void PostToUi(int type, int intValue, double doubleValue);
    void ResetPass();
    bool FindPhase(int id, PhaseInfo& out) const; // mutex held
    void CheckAnalyzerFailures(int state);          // mutex held
    void SleepUntil(Clock::TimePoint t);
    void FinishPendingPhase();
    bool AnyAutoRanging();
    bool AnyRangeChangePending();
    bool TxSetupPending();
    void SetupCurrent();
    void Optimize();
    void AgcLoop(bool record, const std::function<void()>& afterAdSetup);
    void RunSpProgram(PassState& ps);
    void RunIp100Program(PassState& ps);
    void RunResIpProgram(PassState& ps);
    Outcome RunPass(PassState& ps);
    void EndSequence(bool currentOn);
    // Throws DataCardFailure when the data card cannot take a measure: a
    // fault noted since the run began, the project's folder gone, or less
    // free space than a start needs.
    void CheckDataCard();
    int MeasureGroup(PassState& ps);
    Outcome Accept(PassState& ps);
    Outcome HandleRetry(Exception& e, PassState& ps, const char* tooMany, bool restartTx);
    Outcome HandleQuestion(Exception& e, PassState& ps, std::atomic<bool>& skipAll, const char* debugText,
                           bool transmitterKind, bool negativeResistivity);
    wxString TransmitterDetails(unsigned code);
    int AnswerQuestion(const wxString& text, int buttons);

    std::atomic<int> m_phaseCounter{0};
    PhaseInfoList m_phases;
    std::unique_ptr<Result> m_heldResult; // the pass's analysed values, not yet stored
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_analyzerPhaseId = -1;
    int m_analyzerState = 0;
    int m_analyzerErrorCode = 0;
    bool m_negativeResistivity = false;
    bool m_lowMonitoredCurrent = false;
    bool m_largeVariation = false;
    wxString m_analyzerMessage;
    Clock::TimePoint m_lastSync{};
    bool m_waitPending = false;
    Clock::TimePoint m_phaseDeadline{};
    Clock::TimePoint m_txPhaseSync{};
    int m_sequenceKind = 0;
    std::atomic<int> m_reversedHalfCycles{0};
    std::atomic<int> m_forwardHalfCycles{0};
    std::atomic<int> m_cycleCount{0};
    std::atomic<bool> m_skipAllNoContact{false};
    std::atomic<bool> m_skipAllNegativeResistivity{false};
    std::atomic<bool> m_skipAllLowMonitoredCurrent{false};
    std::atomic<bool> m_skipAllLargeVariation{false};
    std::atomic<bool> m_skipAllTxChannel{false};
    std::atomic<bool> m_running{true};
    std::unique_ptr<ChannelAssignment> m_ca;

    UiPost m_uiPost;
    int m_lastAnswer = 0;
    long m_singleWaitMs = kAnalyzerWaitMs;
    long m_overallWaitMs = kAnalyzerWaitLimitMs;
    AnalyzerSequencer* m_previousAnalyzerSequencer = nullptr;
};

} // namespace korvalin

#endif
