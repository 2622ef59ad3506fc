/*
 * Passes a worker's question to the installed answerer and returns its answer, or the question's
 * fallback when none is installed. m_turn is held until the answer is in, which queues the askers,
 * while m_mutex covers just the count, so Waiting() need not wait for an answer.
 */
#include "core/operator_question.h"

#include <wx/log.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/operator_question"

namespace korvalin {

OperatorQuestionPort g_operatorQuestions;

int OperatorQuestionPort::Ask(const OperatorQuestion& question, bool* answered)
{
    {
        // Counted before taking m_turn, so askers still queued for their turn show up too.
        std::lock_guard<std::mutex> lk(m_mutex);
        ++m_waiting;
    }
    int answer = question.fallback;
    bool someone = false;
    {
        std::lock_guard<std::mutex> turn(m_turn);
        if (OperatorAnswerer* answerer = g_operatorAnswererSeam.Get()) {
            someone = true;
            answer = answerer->AnswerQuestion(question);
        }
    }
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        --m_waiting;
    }
    if (answered)
        *answered = someone;
    else if (!someone && answer == MEASURE_ERROR_STOP)
        wxLogWarning("Measure-error question answered with stop, no window can answer it: %s", question.text);
    else if (!someone)
        wxLogWarning("Operator question answered with %d, nobody can answer it: %s", answer, question.text);
    return answer;
}

int OperatorQuestionPort::Waiting() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_waiting;
}

} // namespace korvalin
