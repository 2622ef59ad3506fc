#ifndef KORVALIN_TESTS_CORE_WORKER_FIXTURE_H
#define KORVALIN_TESTS_CORE_WORKER_FIXTURE_H

// Test workers and a fixture that leaves no worker behind.

#include "support/eventually.h"
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <vector>

#include "core/operator_question.h"
#include "core/zel_thread.h"

namespace korvalin::test {

inline size_t ListedWorkers()
{
    std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
    return g_workerThreads.size();
}

// A one-shot gate a test opens from outside.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        m_cv.wait(lk, [&] { return m_open; });
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_open = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

struct Received {
    int type;
    int intValue;
    double doubleValue;
    bool plain; // a plain Message, not a subclass
};

// What a probe worker does in its thread function (Ask: puts kProbeQuestion
// to the operator, as the measuring thread does when the card fails).
enum class Mode { Loop, Stuck, Throw, Fail, Ask };
inline const char* const kProbeQuestion = "The data card is full: measuring stopped.";

// A worker that records what it receives. Tag makes distinct classes (each
// has its own instance pointer).
template <int Tag>
class Probe : public ZelWorker<Probe<Tag>> {
public:
    static constexpr const wchar_t* kName = L"Probe";
    Probe() : ZelWorker<Probe<Tag>>(kName) {}

    inline static Mode mode = Mode::Loop;
    inline static Gate gate;        // Loop waits on it before its first message; Stuck until released
    inline static bool gated = false;
    inline static std::atomic<bool> entered{false};

    static std::vector<Received> Log()
    {
        std::lock_guard<std::mutex> lk(s_logMutex);
        return s_log;
    }
    static void Reset()
    {
        std::lock_guard<std::mutex> lk(s_logMutex);
        s_log.clear();
        mode = Mode::Loop;
        gated = false;
        entered = false;
        gate.Reset();
    }

    bool ThreadFunc() override
    {
        entered = true;
        switch (mode) {
        case Mode::Stuck:
            gate.Wait(); // deaf to its mailbox until the test lets it go
            return true;
        case Mode::Throw:
            throw std::runtime_error("probe failure");
        case Mode::Fail:
            return false;
        case Mode::Ask:
            g_operatorQuestions.Ask(OperatorQuestion{kProbeQuestion, MEASURE_ERROR_STOP, MEASURE_ERROR_STOP});
            return true;
        case Mode::Loop:
            break;
        }
        if (gated)
            gate.Wait();
        while (this->running && !this->TestDestroy()) {
            Message* m = nullptr;
            if (!this->GetMessage(&m, 100))
                continue;
            if (m->type == MSG_SEQUENCER_PHASE)
                this->StateChanged(m->intValue);
            {
                std::lock_guard<std::mutex> lk(s_logMutex);
                s_log.push_back({m->type, m->intValue, m->doubleValue, typeid(*m) == typeid(Message)});
            }
            delete m;
        }
        return true;
    }

private:
    inline static std::mutex s_logMutex;
    inline static std::vector<Received> s_log;
};

using ProbeA = Probe<1>;
using ProbeB = Probe<2>;

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ListedWorkers(), 0u);
        ProbeA::Reset();
        ProbeB::Reset();
    }
    void TearDown() override
    {
        ProbeA::gate.Open();
        ProbeB::gate.Open();
        EXPECT_TRUE(StopAllZelThreads());
        // The barrier opens as ThreadFunc returns; the objects go a moment later.
        EXPECT_TRUE(Eventually([] { return ListedWorkers() == 0; }));
    }
};

} // namespace korvalin::test

#endif
