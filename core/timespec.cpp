/*
 * Adds to and converts pairs of seconds and nanoseconds, carrying or borrowing whole seconds to
 * keep the nanosecond field in range.
 */
#include "core/timespec.h"

namespace korvalin {

namespace {
constexpr std::int64_t kNsPerSecond = 1000000000;
}

void TimespecAddNanoseconds(struct timespec& t, std::int64_t ns)
{
    // {2, 600000000} plus 1500000000 gives 3 and 1100000000, which carries to {4, 100000000}; {5,
    // 100000000} plus -300000000 gives 5 and -200000000, which borrows to {4, 800000000}.
    t.tv_sec += static_cast<time_t>(ns / kNsPerSecond);
    t.tv_nsec += static_cast<long>(ns % kNsPerSecond);
    while (t.tv_nsec > kNsPerSecond - 1) {
        t.tv_nsec -= kNsPerSecond;
        t.tv_sec += 1;
    }
    // A negative count would otherwise leave a negative nanosecond field,
    // which no sleep call accepts.
    while (t.tv_nsec < 0) {
        t.tv_nsec += kNsPerSecond;
        t.tv_sec -= 1;
    }
}

void TimespecAddMilliseconds(struct timespec& t, double ms)
{
    TimespecAddNanoseconds(t, static_cast<std::int64_t>(ms * 1000000.0));
}

struct timespec ToTimespec(Clock::TimePoint tp)
{
    const std::int64_t ns = tp.time_since_epoch().count();
    struct timespec t;
    t.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    // Division truncates towards zero, so a count of -1 arrives as {0, -1} and becomes {-1,
    // 999999999}.
    if (t.tv_nsec < 0) {
        t.tv_nsec += kNsPerSecond;
        t.tv_sec -= 1;
    }
    return t;
}

Clock::TimePoint FromTimespec(const struct timespec& t)
{
    return Clock::TimePoint(Clock::Duration(static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec));
}

} // namespace korvalin
