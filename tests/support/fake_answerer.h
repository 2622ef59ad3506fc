#ifndef KORVALIN_TESTS_SUPPORT_FAKE_ANSWERER_H
#define KORVALIN_TESTS_SUPPORT_FAKE_ANSWERER_H

// Answers the operator's questions with a function for as long as it lives.

#include <functional>
#include <utility>

#include "core/operator_question.h"

namespace korvalin::test {

class FakeAnswerer : public OperatorAnswerer {
public:
    using Reply = std::function<int(const wxString& text, int answers)>;
    explicit FakeAnswerer(Reply reply) : m_reply(std::move(reply)), m_install(*this) {}
    int AnswerQuestion(const OperatorQuestion& q) override { return m_reply(q.text, q.answers); }

private:
    Reply m_reply;
    ScopedInstall<g_operatorAnswererSeam> m_install;
};

} // namespace korvalin::test

#endif
