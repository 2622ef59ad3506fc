#ifndef KORVALIN_CORE_SYNC_H
#define KORVALIN_CORE_SYNC_H

// Rendezvous between threads: the counting barrier Sync, the published state
// SyncState, and the measure-error question by which a worker asks the
// operator through the screen. Timed waits go through GetClock().

#include "core/operator_question.h"

#include <condition_variable>
#include <mutex>

#include <wx/string.h>

namespace korvalin {

// Counting barrier: participants register (NeedSync) and report ready
// (IAmReady); WaitUntilAllAreReady blocks until every registered participant
// has reported. The time-out does not end the wait: it only paces a
// "*** TIMEOUT" line on standard output, once per period that passes.
class Sync {
public:
    Sync() = default;
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    // One more participant; the barrier's time-out becomes timeoutMs when that
    // is larger (it never shrinks; 0 = silent wait).
    void NeedSync(unsigned timeoutMs);
    // One participant less (never below 0); wakes the waiters when the count is 0.
    void IAmReady();
    bool IsPending() const;
    // Returns once the count is 0; true.
    bool WaitUntilAllAreReady();

private:
    int m_NeedSyncCount = 0;
    unsigned int m_timeoutMs = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
};

// A published integer state: its owner sets it, other threads wait for a
// wanted value. A lock that cannot be taken never lets an access go on without
// it: Set/Get/IsState then throw std::system_error, WaitUntilState prints
// "mutex error SyncState::WaitUntilState" and returns false.
class SyncState {
public:
    explicit SyncState(int initialState = 0) : state(initialState) {}
    SyncState(const SyncState&) = delete;
    SyncState& operator=(const SyncState&) = delete;

    void SetState(int value);
    int GetState() const;
    bool IsState(int value) const;
    // Blocks until the state equals wanted; true then. Every timeoutMs without
    // it prints "Sync timeout <ms> " and goes on waiting (0: waits silently).
    bool WaitUntilState(int wanted, unsigned timeoutMs);
    // The same wait, given up after timeoutMs on the program clock: false then.
    bool WaitForState(int wanted, unsigned timeoutMs);

private:
    int state;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
};

// The window's rendezvous behind the operator-question port (message 22).
// Askers are served one at a time: each has the text, the barrier and the
// answer to itself until it is answered. A window that says it can answer
// (SetCanAnswer) becomes the port's answerer; with none, or when that window
// goes away while a question is open, the asker gets MEASURE_ERROR_STOP at
// once and the case is logged, so no worker waits for ever on a screen that
// will never ask.
class MeasureErrorQuestion : public OperatorAnswerer {
public:
    MeasureErrorQuestion() = default;
    MeasureErrorQuestion(const MeasureErrorQuestion&) = delete;
    MeasureErrorQuestion& operator=(const MeasureErrorQuestion&) = delete;

    // Worker side: shows question with the offered answers (0 = default set)
    // and blocks until the screen answers. Returns the answer code.
    int Ask(const wxString& question, int buttons);
    int AnswerQuestion(const OperatorQuestion& question) override { return Ask(question.text, question.answers); }

    // Screen side, main thread. The main window says it can answer once it is
    // shown (true: it answers the port's questions) and that it cannot any
    // more before it goes (false, which answers an open question with stop).
    void SetCanAnswer(bool can);
    bool CanAnswer() const;
    // The text of the open question.
    wxString GetText() const;
    // Stores the operator's answer and releases the asker; ignored when no
    // question is open (a late answer to a question already given up).
    void Answer(int code);
    // Gives up an open question with the stop answer, logging why.
    void Withdraw(const char* why);
    bool IsOpen() const;

    // The raw rendezvous, kept as the screen and the askers know it.
    Sync barrier;
    wxString text;
    int answer = MEASURE_ERROR_STOP;

private:
    std::mutex m_askers;    // held by one asker for its whole question
    mutable std::mutex m_mutex; // guards text, answer and the flags
    bool m_canAnswer = false;
    bool m_open = false;
};

extern MeasureErrorQuestion g_measureErrorQuestion;

} // namespace korvalin

#endif
