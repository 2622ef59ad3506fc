#ifndef KORVALIN_CORE_OPERATOR_QUESTION_H
#define KORVALIN_CORE_OPERATOR_QUESTION_H

// The one way a worker asks the operator something. The question carries its
// text, the answers it offers and the answer that holds when nobody can
// answer; whoever can answer (the window's measure-error dialog, a test)
// installs itself as the answerer. Askers are served one at a time, and a
// worker never waits on a screen that is not there: without an answerer the
// fallback comes at once, and the answerer's own wait ends on stop, quit or
// the screen going away.

#include "core/scoped_install.h"

#include <mutex>

#include <wx/string.h>

namespace korvalin {

// Answer codes of the measure-error dialog; a question offers a set of them OR-ed
// (31 = all five, 0 = the default set).
enum MeasureErrorAnswer : int {
    MEASURE_ERROR_STOP = 1,
    MEASURE_ERROR_ACCEPT = 2,
    MEASURE_ERROR_TRY_AGAIN = 4,
    MEASURE_ERROR_ACCEPT_ALL = 8,
    MEASURE_ERROR_SUPPORT = 16,
};

struct OperatorQuestion {
    wxString text;
    int answers = 0;                     // MeasureErrorAnswer codes OR-ed
    int fallback = MEASURE_ERROR_STOP;   // the answer when nobody can answer
};

// Runs on the asker's thread, one question at a time. Returns the operator's
// answer, or stop when the wait was given up.
class OperatorAnswerer {
public:
    virtual ~OperatorAnswerer() = default;
    virtual int AnswerQuestion(const OperatorQuestion& question) = 0;
};

// Installed by whoever can answer (not owned); null: nobody.
inline Seam<OperatorAnswerer> g_operatorAnswererSeam;

class OperatorQuestionPort {
public:
    // Puts the question to the installed answerer once the askers before it
    // are served. Nobody to answer: the fallback at once; *answered (when
    // given) says whether somebody answered, and the caller says why not,
    // else the port logs it.
    int Ask(const OperatorQuestion& question, bool* answered = nullptr);
    // Askers waiting for their turn or for their answer.
    int Waiting() const;

private:
    std::mutex m_turn;
    mutable std::mutex m_mutex;
    int m_waiting = 0;
};

extern OperatorQuestionPort g_operatorQuestions;

} // namespace korvalin

#endif
