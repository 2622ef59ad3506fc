#ifndef KORVALIN_TESTS_SUPPORT_SLICE_CLOCKS_H
#define KORVALIN_TESTS_SUPPORT_SLICE_CLOCKS_H

// Program clocks for tests whose workers wait on the clock beside threads the
// test cannot see waiting (coil-test pulses, relay-board workers, the SCPI
// server): sleeps pass at once and move the clock on; a timed wait waits a
// short real slice with its lock let go, so the other threads run.

#include "core/clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvalin::test {

// A timed wait ends when its condition is signalled or the clock, moved by
// someone's sleep, has passed its deadline.
class InstantSleepClock : public Clock {
public:
    TimePoint Now() const override
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_now;
    }
    void SleepUntil(TimePoint deadline) override
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_now = std::max(m_now, deadline);
    }
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override
    {
        cv.wait_for(lk, std::chrono::milliseconds(5));
        return Now() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
    }

protected:
    mutable std::mutex m_mutex;
    TimePoint m_now{std::chrono::hours(1)};
};

// As above, and each unanswered slice also moves the clock on by a step, so
// idle time-outs (a set-up time, a poll period) pass without anybody sleeping.
class AdvancingClock : public InstantSleepClock {
public:
    explicit AdvancingClock(std::chrono::milliseconds slice = std::chrono::milliseconds(2),
                            std::chrono::milliseconds step = std::chrono::milliseconds(5))
        : m_slice(slice), m_step(step)
    {
    }
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override
    {
        if (cv.wait_for(lk, m_slice) == std::cv_status::no_timeout)
            return std::cv_status::no_timeout;
        std::lock_guard<std::mutex> g(m_mutex);
        m_now = std::min(deadline, m_now + m_step);
        return m_now >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
    }

private:
    std::chrono::milliseconds m_slice;
    std::chrono::milliseconds m_step;
};

} // namespace korvalin::test

#endif
