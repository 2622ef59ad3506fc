// The operator-question port: askers reach the answerer one at a time, and
// without an answerer the question's own fallback comes at once.

#include "core/operator_question.h"
#include "core/sync.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

namespace korvalin {
namespace {

// Holds every question until the test lets it go, counting how many are in
// its hands at once.
class GatedAnswerer : public OperatorAnswerer {
public:
    // Blocks the asker until there have been as many releases as arrivals. The first arrival needs
    // one release; the second raises m_entered to 2 and so needs another, even though the first
    // release was already counted.
    int AnswerQuestion(const OperatorQuestion& q) override
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        ++m_entered;
        ++m_inside;
        // The wait below gives up the mutex, so a second asker let in by the port would get this
        // far and raise the peak to 2.
        m_mostInside = std::max(m_mostInside, m_inside);
        m_texts.insert(q.text);
        m_cond.wait(lk, [&] { return m_released >= m_entered; });
        --m_inside;
        // The two questions get different answers, so the test can tell that each asker received
        // its own.
        return q.text == "Electrode 12: no contact" ? MEASURE_ERROR_TRY_AGAIN : MEASURE_ERROR_ACCEPT_ALL;
    }
    void ReleaseOne()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        ++m_released;
        m_cond.notify_all();
    }
    int Entered() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_entered;
    }
    int Inside() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_inside;
    }
    int MostInside() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_mostInside;
    }
    std::set<wxString> Texts() const
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    // All of these, and m_texts, are guarded by m_mutex. Arrivals and releases only grow, while
    // m_inside falls again as askers leave.
    int m_entered = 0, m_inside = 0, m_mostInside = 0, m_released = 0;
    std::set<wxString> m_texts;
};

TEST(OperatorQuestionPort, TwoWorkersAskingAtOnceReachTheAnswererOneAtATime)
{
    OperatorQuestionPort port;
    GatedAnswerer answerer;
    // Declared after the answerer, so it is uninstalled before the answerer is destroyed.
    ScopedInstall<g_operatorAnswererSeam> install(answerer);

    // The inner lambda copies only the pointer to the text, which is enough because the callers
    // pass string literals.
    auto ask = [&port](const char* text) {
        return std::async(std::launch::async, [&port, text] {
            bool answered = false;
            const int a = port.Ask(OperatorQuestion{text, 31, MEASURE_ERROR_STOP}, &answered);
            EXPECT_TRUE(answered);
            return a;
        });
    };
    // Either thread may reach the answerer first, so the checks up to the final answers use counts
    // and never assume an order.
    auto first = ask("Electrode 12: no contact");
    auto second = ask("Extender battery low");

    // Both are asking; one has the answerer, the other waits its turn.
    ASSERT_TRUE(test::Eventually([&] { return port.Waiting() == 2 && answerer.Entered() == 1; }));
    EXPECT_EQ(answerer.Inside(), 1);
    answerer.ReleaseOne();
    ASSERT_TRUE(test::Eventually([&] { return answerer.Entered() == 2; }));
    // Waiting includes the asker being answered: it was 2 with one inside and one queued, and is 1
    // once only the second is left.
    EXPECT_EQ(port.Waiting(), 1);
    answerer.ReleaseOne();

    EXPECT_EQ(first.get(), MEASURE_ERROR_TRY_AGAIN);
    EXPECT_EQ(second.get(), MEASURE_ERROR_ACCEPT_ALL);
    EXPECT_EQ(answerer.MostInside(), 1);
    EXPECT_EQ(answerer.Texts(), (std::set<wxString>{"Electrode 12: no contact", "Extender battery low"}));
    EXPECT_EQ(port.Waiting(), 0);
}

TEST(OperatorQuestionPort, WithoutAnAnswererTheFallbackComesAtOnce)
{
    // Takes the window's rendezvous out of the seam in case it was there, since this flag decides
    // whether it is installed.
    g_measureErrorQuestion.SetCanAnswer(false);
    ASSERT_EQ(g_operatorAnswererSeam.Get(), nullptr);
    OperatorQuestionPort port;
    // Two different fallbacks show that the reply comes from the question and is not a constant of
    // the port.
    for (int fallback : {int(MEASURE_ERROR_STOP), int(MEASURE_ERROR_ACCEPT)}) {
        // Starts as true, so the false expected below must have been written by Ask.
        bool answered = true;
        EXPECT_EQ(port.Ask(OperatorQuestion{"Low current", 31, fallback}, &answered), fallback);
        EXPECT_FALSE(answered);
        // The answered flag is optional; leaving it out does not change the reply.
        EXPECT_EQ(port.Ask(OperatorQuestion{"Low current", 31, fallback}), fallback);
    }
    EXPECT_EQ(port.Waiting(), 0);

    // The window's rendezvous answers only while the window says it can.
    g_measureErrorQuestion.SetCanAnswer(true);
    EXPECT_EQ(g_operatorAnswererSeam.Get(), &g_measureErrorQuestion);
    g_measureErrorQuestion.SetCanAnswer(false);
    EXPECT_EQ(g_operatorAnswererSeam.Get(), nullptr);
    bool answered = true;
    EXPECT_EQ(port.Ask(OperatorQuestion{"Unstable current", 31, MEASURE_ERROR_ACCEPT}, &answered),
              MEASURE_ERROR_ACCEPT);
    EXPECT_FALSE(answered);
}

} // namespace
} // namespace korvalin
