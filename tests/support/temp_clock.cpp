// Stand-in for core/clock.cpp while that file is not in this branch; removed
// when it lands. Only what the suites of this branch use.
#include "core/clock.h"

#include <atomic>
#include <thread>

namespace korvalin {

namespace {

class SteadyClock : public Clock {
public:
    // The steady clock does not follow changes of the system time, so deadlines keep their
    // distance.
    TimePoint Now() const override { return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now()); }
    void SleepUntil(TimePoint deadline) override { std::this_thread::sleep_until(deadline); }
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override
    {
        return cv.wait_until(lk, deadline);
    }
};

// Null stands for the real clock.
std::atomic<Clock*> g_clock{nullptr};

} // namespace

Clock& RealClock()
{
    static SteadyClock c;
    return c;
}

Clock& GetClock()
{
    Clock* c = g_clock.load();
    return c ? *c : RealClock();
}

Clock* SetClock(Clock* c)
{
    // Never returns null, so the result can be handed back to SetClock to restore the former
    // clock.
    Clock* prev = g_clock.exchange(c);
    return prev ? prev : &RealClock();
}

ManualClock::ManualClock(TimePoint start) : m_now(start) {}

Clock::TimePoint ManualClock::Now() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_now;
}

void ManualClock::SleepUntil(TimePoint deadline)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    if (m_autoAdvance) {
        // The sleeper moves the time itself, and only forwards.
        if (m_now < deadline)
            m_now = deadline;
        return;
    }
    // Counted under the same lock that the wait lets go, so whoever sees this sleeper in
    // Sleepers() can call Advance without its wake-up being missed.
    ++m_sleepers;
    m_changed.wait(lk, [&] { return m_now >= deadline; });
    --m_sleepers;
}

std::cv_status ManualClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                                      TimePoint deadline)
{
    if (Now() >= deadline)
        return std::cv_status::timeout;
    // Advance does not signal cv, so the wait is cut into real slices of 1 ms. With the time at 4
    // and the deadline at 10 it returns no_timeout even unsignalled; callers must test their
    // condition again and loop.
    cv.wait_for(lk, std::chrono::milliseconds(1));
    return Now() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

void ManualClock::Advance(Duration d)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_now += d;
    m_changed.notify_all();
}

void ManualClock::Set(TimePoint t)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // May also go backwards; woken sleepers check their own deadlines and wait on if these are not
    // reached.
    m_now = t;
    m_changed.notify_all();
}

void ManualClock::SetAutoAdvance(bool on)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // Read on entry to SleepUntil, so threads already waiting there are not released by it.
    m_autoAdvance = on;
}

int ManualClock::Sleepers() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sleepers;
}

} // namespace korvalin
