/*
 * Exercises the Sync barrier and the SyncState value on a ManualClock, so that time-outs of
 * seconds pass without real waiting. A time-out in either class only writes a log line; the waiter
 * goes on until the last participant reports or the state arrives. Tests that count those lines
 * start the wait on another thread, let it register as a sleeper, and only then advance the clock.
 */
#include "support/eventually.h"
#include "support/log_capture.h"
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/clock.h"
#include "core/sync.h"

using namespace korvalin;
using namespace std::chrono_literals;

namespace {

using korvalin::test::Eventually;

const char* const kTimeoutLine = "*** TIMEOUT sync 80 bool Sync::WaitUntilAllAreReady()";

class SyncTest : public ::testing::Test {
protected:
    // Must stay declared before scope: members are destroyed in reverse order, so the clock is
    // uninstalled before it goes away.
    ManualClock clock;
    ScopedClock scope{clock};
};

} // namespace

TEST_F(SyncTest, EmptyBarrierAndSurplusReadyReturnAtOnce)
{
    Sync s;
    EXPECT_FALSE(s.IsPending());
    EXPECT_TRUE(s.WaitUntilAllAreReady());

    s.NeedSync(4000);
    EXPECT_TRUE(s.IsPending());
    s.IAmReady();
    s.IAmReady(); // more reports than registrations: the count stays at 0
    EXPECT_FALSE(s.IsPending());
    EXPECT_TRUE(s.WaitUntilAllAreReady());
    // Had the extra report been saved up, it would cancel this registration and nothing would be
    // pending.
    s.NeedSync(0); // reusable, and a surplus report was not banked
    EXPECT_TRUE(s.IsPending());
    s.IAmReady();
    EXPECT_TRUE(s.WaitUntilAllAreReady());
}

TEST_F(SyncTest, StuckParticipantGetsOneTimeoutLinePerLargestPeriod)
{
    korvalin::test::LogCapture out;
    Sync s;
    s.NeedSync(100);
    s.NeedSync(4000); // the larger time-out wins
    // IAmReady does not say who reports, so the barrier cannot drop the matching time-out and the
    // period stays at 4000 ms.
    s.IAmReady();     // the 100 ms one is done; the other is stuck

    auto waiter = std::async(std::launch::async, [&] { return s.WaitUntilAllAreReady(); });
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
    clock.Advance(3999ms);
    EXPECT_FALSE(out.Contains("TIMEOUT"));
    clock.Advance(1ms);
    ASSERT_TRUE(Eventually([&] { return out.Count(kTimeoutLine) >= 1; }));
    // The next period counts from the renewed wait, so moving the clock any earlier could leave
    // its deadline beyond the coming 4000 ms.
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; })); // waiting again
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);

    clock.Advance(4000ms);
    ASSERT_TRUE(Eventually([&] { return out.Count(kTimeoutLine) >= 2; }));
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);

    s.IAmReady();
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(out.Count(kTimeoutLine), 2u);
}

TEST_F(SyncTest, ZeroTimeoutWaitsSilently)
{
    korvalin::test::LogCapture out;
    Sync s;
    // A time-out of 0 sets no limit: even an hour on the clock neither ends the wait nor logs a
    // line.
    s.NeedSync(0);
    auto waiter = std::async(std::launch::async, [&] { return s.WaitUntilAllAreReady(); });
    clock.Advance(1h);
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    s.IAmReady();
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(out.Contains("TIMEOUT"));
}

TEST_F(SyncTest, StateWaitReturnsAtOnceForThePublishedState)
{
    SyncState st(0);
    EXPECT_TRUE(st.IsState(0));
    // The clock stands still in this test, so a wait that did not return at once would never end.
    EXPECT_TRUE(st.WaitUntilState(0, 2000));
    st.SetState(3);
    EXPECT_EQ(st.GetState(), 3);
    EXPECT_TRUE(st.WaitUntilState(3, 2000));
}

TEST_F(SyncTest, StateWaitReportsEachTimeoutAndGoesOnUntilTheState)
{
    korvalin::test::LogCapture out;
    SyncState st(0);
    auto waiter = std::async(std::launch::async, [&] { return st.WaitUntilState(2, 2000); });
    ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));

    st.SetState(1); // a change to another state wakes the waiter, which waits on
    // No time passed during the change to state 1, so 2000 ms reaches the deadline whether or not
    // the waiter has already woken.
    clock.Advance(2000ms);
    ASSERT_TRUE(Eventually([&] { return out.Contains("Sync timeout 2000 "); }));
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);

    st.SetState(2);
    EXPECT_TRUE(waiter.get());
    EXPECT_EQ(out.Count("Sync timeout"), 1u);
}
