/*
 * Checks adding nanoseconds to a timespec, where the nanosecond part must end up between 0 and
 * 999999999, and the round trip from a clock time point to a timespec and back.
 */
#include "core/timespec.h"

#include <gtest/gtest.h>

using namespace korvalin;

TEST(Timespec, AddNanosecondsCarriesWholeSeconds)
{
    struct Case {
        time_t sec;
        long nsec;
        std::int64_t add;
        time_t wantSec;
        long wantNsec;
    };
    // In the third case 600000000 + 5400000000 is 6000000000, so six whole seconds carry over and
    // 10 becomes 16.
    const Case cases[] = {
        {10, 0, 4000000, 10, 4000000},
        {10, 999999999, 1, 11, 0},
        {10, 600000000, 5400000000LL, 16, 0},
        {10, 999999999, 999999999, 11, 999999998},
        {0, 0, 0, 0, 0},
        {10, 100, -200, 9, 999999900}, // a negative count still leaves a valid time value
    };
    for (const auto& c : cases) {
        struct timespec t;
        t.tv_sec = c.sec;
        t.tv_nsec = c.nsec;
        TimespecAddNanoseconds(t, c.add);
        EXPECT_EQ(t.tv_sec, c.wantSec) << c.sec << "." << c.nsec << " + " << c.add;
        EXPECT_EQ(t.tv_nsec, c.wantNsec) << c.sec << "." << c.nsec << " + " << c.add;
    }
    const Clock::TimePoint tp(std::chrono::nanoseconds(3723000000123LL));
    EXPECT_EQ(FromTimespec(ToTimespec(tp)), tp);
}
