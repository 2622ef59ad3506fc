/*
 * Runs real worker threads through connecting, posting, broadcasting, waiting for a state and
 * stopping. Each test steers the probe classes through their static switches, which have to be set
 * before Connect because the new thread reads them as soon as it enters its function. What the
 * workers did comes back through the copied message log, the worker list and captured log lines.
 * Since the threads run in their own time, such results are mostly polled with Eventually. Where a
 * time-out matters, a manual clock replaces real time.
 */
#include <gtest/gtest.h>

#include <future>

#include "support/log_capture.h"
#include "core/clock.h"
#include "core/raw_data.h"
#include "worker_fixture.h"

using namespace korvalin;
using namespace korvalin::test;
using namespace std::chrono_literals;

namespace {

// Adds one to the caller's counter when destroyed, which makes the deletion of a message visible
// to a test. The counter must outlive the message.
struct Counted : Message {
    Counted(int t, int* deaths) : Message(t), m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }
    int* m_deaths;
};

} // namespace

TEST_F(WorkerTest, QuitBehindOtherMessagesEndsTheLoopAfterThem)
{
    // The closed gate keeps the worker from taking anything until all five messages are queued.
    // Otherwise it could act on the quit and leave before the last post, which would then return
    // false.
    ProbeA::gated = true;
    ProbeA::Connect(0, 0);
    ASSERT_NE(ProbeA::Instance(), nullptr);
    for (int t : {23, 24, 25})
        ASSERT_TRUE(ProbeA::PostMessage(new Message(t, t)));
    ASSERT_TRUE(ProbeA::PostMessage(new Message(MSG_THREAD_QUIT)));
    ASSERT_TRUE(ProbeA::PostMessage(new Message(MSG_GPS_UPDATE)));
    ProbeA::gate.Open();

    ASSERT_TRUE(Eventually([] { return ListedWorkers() == 0; }));
    const auto log = ProbeA::Log();
    ASSERT_EQ(log.size(), 3u); // the quit is not delivered and nothing after it is taken
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].type, 23 + static_cast<int>(i));
    // The worker that left on its own is no longer the class's instance.
    EXPECT_EQ(ProbeA::Instance(), nullptr);
    // PostMessage owns the message even when it refuses it: with no instance it returns false and
    // has already deleted it, so a caller must not delete it again.
    int deaths = 0;
    EXPECT_FALSE(ProbeA::PostMessage(new Counted(20, &deaths)));
    EXPECT_EQ(deaths, 1);
}

TEST_F(WorkerTest, SecondConnectChangesNothingAndDisconnectTwiceIsHarmless)
{
    ProbeA::Connect(0, 0);
    ProbeA* first = ProbeA::Instance();
    ASSERT_NE(first, nullptr);
    ProbeA::Connect(1, 99);
    EXPECT_EQ(ProbeA::Instance(), first);
    EXPECT_EQ(ListedWorkers(), 1u);

    ProbeA::Disconnect();
    EXPECT_EQ(ProbeA::Instance(), nullptr);
    ProbeA::Disconnect();
    // Zero is the state a fresh worker starts in, yet the wait fails here: without an instance
    // there is no state to match.
    EXPECT_FALSE(ProbeA::WaitUntilState(0, 100));
    // The loop sees running cleared and the detached thread deletes itself.
    EXPECT_TRUE(Eventually([] { return ListedWorkers() == 0; }));
}

TEST_F(WorkerTest, WaitUntilStateFollowsThePublishedState)
{
    ProbeA::Connect(0, 0);
    EXPECT_TRUE(ProbeA::WaitUntilState(0, 100)); // the initial state
    // The waiter may start before or after the worker handles the message. Both orders must give
    // true, since the probe publishes intValue 3 through StateChanged and a state already reached
    // counts as well.
    auto waiter = std::async(std::launch::async, [] { return ProbeA::WaitUntilState(3, 2000); });
    ASSERT_TRUE(ProbeA::PostMessage(new Message(MSG_SEQUENCER_PHASE, 3)));
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(ProbeA::Instance()->GetSyncState(), 3);
    EXPECT_NE(ProbeA::Instance()->GetTid(), 0);
}

TEST_F(WorkerTest, BroadcastsDeliverPlainCopiesWithoutPayload)
{
    ProbeA::Connect(0, 0);
    ProbeB::Connect(0, 0);
    ASSERT_TRUE(Eventually([] { return ProbeA::entered && ProbeB::entered; }));

    auto* buf = new RawData;
    buf->count = 12;
    RawDataMessage raw(buf);
    raw.intValue = 5;
    raw.doubleValue = 1.5;
    // This one goes to B alone and the next to both workers, hence two log entries for B and one
    // for A.
    ProbeA::Instance()->BroadcastToOthers(raw);
    ZelThread::BroadcastToAll(Message(MSG_PROJECT_ACTIVATED, 9));
    EXPECT_EQ(raw.buffer, buf); // the sender's message is untouched

    ASSERT_TRUE(Eventually([] { return ProbeB::Log().size() == 2 && ProbeA::Log().size() == 1; }));
    const auto b = ProbeB::Log();
    EXPECT_EQ(b[0].type, MSG_RAW_DATA);
    EXPECT_EQ(b[0].intValue, 5);
    EXPECT_EQ(b[0].doubleValue, 1.5);
    EXPECT_TRUE(b[0].plain);
    EXPECT_EQ(b[1].type, MSG_PROJECT_ACTIVATED);
    const auto a = ProbeA::Log();
    EXPECT_EQ(a[0].type, MSG_PROJECT_ACTIVATED); // not its own raw-data broadcast
    EXPECT_EQ(a[0].intValue, 9);
}

TEST_F(WorkerTest, StopAllWithNoWorkerReturnsAtOnce)
{
    // Nobody advances this clock, so a timed wait inside the stop could not run out and let the
    // test pass late.
    ManualClock clock;
    ScopedClock scope(clock);
    EXPECT_TRUE(StopAllZelThreads());
}

TEST_F(WorkerTest, StopAllEndsRunningWorkers)
{
    ProbeA::Connect(0, 0);
    ProbeB::Connect(0, 0);
    ASSERT_TRUE(Eventually([] { return ProbeA::entered && ProbeB::entered; }));
    EXPECT_TRUE(StopAllZelThreads());
    EXPECT_FALSE(g_threadSync.IsPending());
    EXPECT_TRUE(Eventually([] { return ListedWorkers() == 0; }));
}

TEST_F(WorkerTest, StopAllKeepsWaitingForAStuckWorkerAndSaysSo)
{
    const std::string line = "*** TIMEOUT sync 80 bool Sync::WaitUntilAllAreReady()";
    ManualClock clock;
    ScopedClock scope(clock);
    korvalin::test::LogCapture out;

    ProbeA::mode = Mode::Stuck;
    ProbeA::Connect(0, 0);
    ASSERT_TRUE(Eventually([] { return ProbeA::entered.load(); }));

    auto stop = std::async(std::launch::async, [] { return StopAllZelThreads(); });
    // The stopping thread must be asleep on the clock before time moves, or the step would be over
    // before its wait began. The stuck worker is not counted, as its gate uses a plain condition
    // variable.
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(4000ms);
    ASSERT_TRUE(Eventually([&] { return out.Count(line) >= 1; }));
    // A second round shows that the wait starts again after a time-out instead of giving up.
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(4000ms);
    ASSERT_TRUE(Eventually([&] { return out.Count(line) >= 2; }));
    EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout);

    // Opening the gate lets the thread function return, which releases the barrier. The line count
    // stays at two because the clock no longer moves.
    ProbeA::gate.Open();
    EXPECT_TRUE(stop.get());
    EXPECT_EQ(out.Count(line), 2u);
}

// The console mode has no window to answer and its main thread turns no event
// loop: what a worker tells the operator reaches the terminal from the worker
// itself, at once, not when the main thread next takes in queued lines.
TEST_F(WorkerTest, AWorkersWordsToTheOperatorReachTheLogAtOnceWhenNoWindowAnswers)
{
    ASSERT_EQ(g_operatorAnswererSeam.Get(), nullptr);
    LogCapture said;
    ProbeA::mode = Mode::Ask;
    ProbeA::Connect(0, 0);
    // Read on another thread, so that nothing queued is taken in meanwhile.
    auto seen = std::async(std::launch::async, [&] {
        // The result is not checked here: if the words never come, the records lack the line and
        // the comparison of levels below fails.
        Eventually([&] { return said.Contains(kProbeQuestion); });
        return said.Records();
    });
    const std::string words =
        std::string("Measure-error question answered with stop, no window can answer it: ") + kProbeQuestion;
    // Collects the level of each exact match, so a second copy of the line fails the test just as
    // a wrong level does.
    std::vector<wxLogLevel> levels;
    for (const LogCapture::Line& line : seen.get())
        if (line.text == words)
            levels.push_back(line.level);
    EXPECT_EQ(levels, std::vector<wxLogLevel>{wxLOG_Warning});
    EXPECT_TRUE(Eventually([] { return ListedWorkers() == 0; }));
}

TEST_F(WorkerTest, ThrowingOrFailingThreadFuncStillReleasesTheBarrier)
{
    ManualClock clock;
    ScopedClock scope(clock);
    korvalin::test::LogCapture err;

    ProbeA::mode = Mode::Throw;
    ProbeB::mode = Mode::Fail;
    ProbeA::Connect(0, 0);
    ProbeB::Connect(0, 0);
    ASSERT_TRUE(Eventually([&] { return err.Contains("Exception in Probe"); }));
    EXPECT_NE(err.Text().find("Exception: "), std::string::npos);
    // Checked before the stop is requested, so it is the workers' own exits that cleared the
    // barrier.
    ASSERT_TRUE(Eventually([] { return !g_threadSync.IsPending(); }));
    EXPECT_TRUE(StopAllZelThreads()); // no hang on either of them
    EXPECT_EQ(ListedWorkers(), 0u);
    EXPECT_EQ(ProbeA::Instance(), nullptr);
    EXPECT_EQ(ProbeB::Instance(), nullptr);
}
