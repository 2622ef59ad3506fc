// The polled serial bus: its worker calls the poll step until told to stop,
// and a bus never goes while its worker is still inside it.

#include "support/eventually.h"
#include "core/message.h"
#include "core/zel_thread.h"
#include "hw/sspbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvalin {
namespace {

using korvalin::test::Eventually;

// A bus whose poll step waits for a message like the selector bus does.
class CountingBus : public Rs232Bus {
public:
    explicit CountingBus(int stopAfter = -1) : Rs232Bus(L"TestBus", "/dev/ttyS2"), m_stopAfter(stopAfter) {}
    ~CountingBus() override {
        StopWorker();
        alive = false;
    }

    bool ThreadCallback() override {
        EXPECT_TRUE(alive.load()); // never called on a bus being destroyed
        Message* msg = nullptr;
        if (Thread()->GetMessage(&msg, 50)) {
            ++messages;
            delete msg;
        }
        int n = ++steps;
        return m_stopAfter < 0 || n < m_stopAfter;
    }

    std::atomic<bool> alive{true};
    std::atomic<int> steps{0};
    std::atomic<int> messages{0};

private:
    int m_stopAfter;
};

TEST(Bus, ConstructionNamesTheBusAndItsPortWithoutStarting) {
    CountingBus bus;
    EXPECT_EQ(bus.Name(), L"TestBus");
    EXPECT_EQ(bus.PortName(), L"/dev/ttyS2");
    EXPECT_EQ(bus.Timeout(), 1000);
    EXPECT_FALSE(bus.Port().IsOpen());
    ASSERT_NE(bus.Thread(), nullptr);
    EXPECT_EQ(bus.Thread()->GetName(), "TestBus");
    EXPECT_FALSE(bus.Thread()->IsAlive()); // created, not started; destroyed unstarted
    EXPECT_EQ(bus.steps, 0);
}

TEST(Bus, PollStepReturningFalseEndsTheWorkerAndTheBusStays) {
    CountingBus bus(3);
    ASSERT_TRUE(bus.StartWorker());
    ASSERT_TRUE(Eventually([&] { return bus.WorkerFinished(); }));
    EXPECT_FALSE(bus.StartWorker()); // once only, and the ended worker is not touched
    EXPECT_EQ(bus.steps, 3);
    EXPECT_EQ(bus.Name(), L"TestBus");
}

TEST(Bus, QuitMessageEndsTheLoopAfterTheStep) {
    CountingBus bus;
    ASSERT_TRUE(BusThread::Start(bus.Thread()));
    ASSERT_TRUE(Eventually([&] { return bus.steps > 2; }));
    bus.Thread()->PutMessage(new Message(5));
    ASSERT_TRUE(Eventually([&] { return bus.messages == 1; }));
    bus.Thread()->PutMessage(new Message(MSG_THREAD_QUIT));
    ASSERT_TRUE(Eventually([&] { return bus.WorkerFinished(); }));
    int steps = bus.steps;
    // The worker's thread has ended for good: nothing can step any more.
    ASSERT_TRUE(Eventually([] { return !g_threadSync.IsPending(); }));
    EXPECT_EQ(bus.steps, steps);
}

TEST(Bus, DestroyingTheBusStopsAndAwaitsItsWorker) {
    for (int round = 0; round < 5; ++round) {
        auto* bus = new CountingBus;
        ASSERT_TRUE(BusThread::Start(bus->Thread()));
        ASSERT_TRUE(Eventually([&] { return bus->steps > 0; }));
        delete bus; // the worker is inside or between poll steps
    }
    // The detached workers have deleted themselves before wx goes.
    EXPECT_TRUE(Eventually([] { return !g_threadSync.IsPending(); }));
}

} // namespace
} // namespace korvalin
