#include "support/eventually.h"
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"

using namespace korvalin;
using namespace std::chrono_literals;

namespace {

using korvalin::test::Eventually;

} // namespace

TEST(Clock, GetClockIsRealUnlessInstalledAndScopedClockRestores)
{
    EXPECT_EQ(&GetClock(), &RealClock());
    ManualClock manual;
    {
        ScopedClock scope(manual);
        EXPECT_EQ(&GetClock(), &manual);
        ManualClock inner;
        {
            ScopedClock nested(inner);
            EXPECT_EQ(&GetClock(), &inner);
        }
        EXPECT_EQ(&GetClock(), &manual);
    }
    EXPECT_EQ(&GetClock(), &RealClock());
    EXPECT_EQ(g_clockSeam.Set(nullptr), nullptr); // none installed: the real clock was in force
}

TEST(Clock, RealClockIsMonotonicAndSleeps)
{
    Clock& c = RealClock();
    const auto a = c.Now();
    c.SleepFor(2ms);
    EXPECT_GE(c.Now() - a, 2ms);
}

TEST(ManualClock, SleeperBlocksUntilAdvancedPastItsDeadline)
{
    ManualClock clock;
    const auto start = clock.Now();
    auto done = std::async(std::launch::async, [&] { clock.SleepFor(5s); });
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(4999ms);
    EXPECT_EQ(done.wait_for(20ms), std::future_status::timeout);
    clock.Advance(1ms);
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(clock.Sleepers(), 0);
    EXPECT_EQ(clock.Now() - start, 5s);
    clock.Set(start);
    EXPECT_EQ(clock.Now(), start);
}

TEST(ManualClock, NextDeadlineIsTheEarliestWaitStillAhead)
{
    ManualClock clock;
    EXPECT_EQ(clock.NextDeadline(), Clock::kNoDeadline);
    const auto start = clock.Now();
    auto sleeper = std::async(std::launch::async, [&] { clock.SleepFor(5s); });
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    EXPECT_EQ(clock.NextDeadline(), start + 5s);
    {
        ClockWaitScope poll(clock, start + 2s); // a wait outside the clock, a poll say
        EXPECT_EQ(clock.NextDeadline(), start + 2s);
        clock.Advance(2s);
        EXPECT_EQ(clock.NextDeadline(), start + 5s) << "a passed deadline is not ahead";
    }
    {
        ClockWaitScope untimed(clock, Clock::kNoDeadline);
        EXPECT_EQ(clock.NextDeadline(), start + 5s);
    }
    clock.Advance(3s);
    sleeper.get();
    EXPECT_EQ(clock.NextDeadline(), Clock::kNoDeadline);
}

TEST(ManualClock, AutoAdvanceRunsSleepsAndTimedWaitsAtOnce)
{
    ManualClock clock;
    clock.SetAutoAdvance(true);
    const auto start = clock.Now();
    clock.SleepFor(30s);
    EXPECT_EQ(clock.Now() - start, 30s);

    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    EXPECT_EQ(clock.WaitFor(cv, lk, 10s), std::cv_status::timeout);
    EXPECT_EQ(clock.Now() - start, 40s);
    // A deadline already passed never moves time back.
    clock.SleepUntil(start);
    EXPECT_EQ(clock.Now() - start, 40s);
}

TEST(ManualClock, TimedWaitEndsByNotifyOrByAdvance)
{
    ManualClock clock;
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;

    auto waiter = [&] {
        std::unique_lock<std::mutex> lk(m);
        const auto deadline = clock.Now() + 10s;
        while (!flag)
            if (clock.WaitUntil(cv, lk, deadline) == std::cv_status::timeout)
                return false;
        return true;
    };

    // Notified mid-wait: no time passes on the clock.
    auto notified = std::async(std::launch::async, waiter);
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    {
        std::lock_guard<std::mutex> lk(m);
        flag = true;
    }
    cv.notify_all();
    EXPECT_TRUE(notified.get());

    // Not notified: times out once the clock is carried past the deadline.
    flag = false;
    auto timedOut = std::async(std::launch::async, waiter);
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(9s);
    EXPECT_EQ(timedOut.wait_for(20ms), std::future_status::timeout);
    clock.Advance(1s);
    EXPECT_FALSE(timedOut.get());
    EXPECT_EQ(clock.Sleepers(), 0);
}

// A punctual sleep spins its last stretch: it must still never end before
// its deadline, on either clock, whatever is left of the wait (shorter than
// the spin, longer, already past), and the scope is the calling thread's own.
TEST(Clock, PunctualSleepsNeverEndBeforeTheirDeadlineAndStayOnTheirThread)
{
    EXPECT_FALSE(PunctualSleepScope::Active());
    ScaledClock scaled(10.0);
    for (Clock* clock : {&RealClock(), static_cast<Clock*>(&scaled)}) {
        PunctualSleepScope punctual;
        {
            PunctualSleepScope nested;
            EXPECT_TRUE(PunctualSleepScope::Active());
        }
        EXPECT_TRUE(PunctualSleepScope::Active());
        bool otherThread = true;
        std::thread([&] { otherThread = PunctualSleepScope::Active(); }).join();
        EXPECT_FALSE(otherThread);
        for (const Clock::Duration wait : {Clock::Duration(-1ms), Clock::Duration(0), Clock::Duration(3us),
                                           Clock::Duration(40us), Clock::Duration(400us), Clock::Duration(3ms)}) {
            for (int i = 0; i < 5; ++i) {
                const Clock::TimePoint deadline = clock->Now() + wait;
                clock->SleepUntil(deadline);
                EXPECT_GE(clock->Now(), deadline) << wait.count() << " ns";
            }
        }
    }
    EXPECT_FALSE(PunctualSleepScope::Active());
}

TEST(ScaledClock, RunsFasterThanRealTime)
{
    ScaledClock clock(100.0);
    EXPECT_EQ(clock.Factor(), 100.0);
    const auto realStart = std::chrono::steady_clock::now();
    const auto start = clock.Now();
    clock.SleepFor(2s); // 20 ms of real time
    const auto realTaken = std::chrono::steady_clock::now() - realStart;
    EXPECT_GE(clock.Now() - start, 2s);
    EXPECT_LT(realTaken, 1s);

    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    const auto deadline = clock.Now() + 1s;
    while (clock.WaitUntil(cv, lk, deadline) != std::cv_status::timeout) {
    }
    EXPECT_GE(clock.Now(), deadline);
}

TEST(Clock, DeadlinesAreHeldAtTheEndsOfTheTimeScale)
{
    using TP = Clock::TimePoint;
    using D = Clock::Duration;
    struct Case {
        TP at;
        D by;
        TP expected;
    };
    const std::vector<Case> cases = {
        {TP(10s), 5s, TP(15s)},
        {TP(10s), -5s, TP(5s)},
        {TP::max() - 1ns, 5ns, TP::max()},
        {TP(1h), D::max(), TP::max()},
        {TP::min() + 1ns, -5ns, TP::min()},
        {TP(-1h), D::min(), TP::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Clock::Later(c.at, c.by), c.expected) << c.at.time_since_epoch().count() << " + " << c.by.count();

    // A sleep "for ever" from a late moment neither wraps into the past nor
    // returns: the thread is still asleep when the clock is moved on a little.
    ManualClock clock(TP::max() - 1h);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock.SleepFor(D::max());
        woke = true;
    });
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(30min);
    EXPECT_FALSE(woke);
    clock.Set(TP::max());
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(ScaledClock, FactorsFarBeyondTheSupportedRangeDoNotOverflow)
{
    EXPECT_TRUE(ScaledClock::IsSupportedFactor(0.01));
    EXPECT_TRUE(ScaledClock::IsSupportedFactor(1000));
    for (double f : {0.0099, 1000.1, 0.0, -1.0, 1e300, 1e-300})
        EXPECT_FALSE(ScaledClock::IsSupportedFactor(f)) << f;

    // At 1e300 every nanosecond of real time is past the end of the scale:
    // the clock stays there instead of wrapping to the far past.
    ScaledClock fast(1e300);
    const auto first = fast.Now();
    const auto real = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() == real) {
    }
    EXPECT_EQ(fast.Now(), Clock::TimePoint::max());
    EXPECT_GE(fast.Now(), first);

    // At 1e-300 a deadline already passed is still a time-out at once (the
    // real deadline is held at the start of the scale, not wrapped ahead).
    ScaledClock slow(1e-300);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    EXPECT_EQ(slow.WaitUntil(cv, lk, slow.Now() - 1s), std::cv_status::timeout);
    slow.SleepUntil(slow.Now() - 1h); // returns
}
