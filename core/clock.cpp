#include "core/clock.h"

#include <atomic>
#include <thread>

namespace korvalin {

namespace {

class SteadyClock : public Clock {
public:
    TimePoint Now() const override {
        return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
    }
    void SleepUntil(TimePoint deadline) override { std::this_thread::sleep_until(deadline); }
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override {
        return cv.wait_until(lk, deadline);
    }
};

std::atomic<Clock*> g_clock{nullptr};

// How often a waiter on a manual clock looks whether time was advanced past its
// deadline while it waits on a condition that is not the clock's own.
constexpr auto kManualSlice = std::chrono::milliseconds(1);

} // namespace

Clock& RealClock()
{
    static SteadyClock clock;
    return clock;
}

Clock& GetClock()
{
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : RealClock();
}

Clock* SetClock(Clock* c)
{
    Clock* prev = g_clock.exchange(c, std::memory_order_acq_rel);
    return prev ? prev : &RealClock();
}

// ---------------------------------------------------------------- ManualClock

ManualClock::ManualClock(TimePoint start) : m_now(start) {}

Clock::TimePoint ManualClock::Now() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_now;
}

void ManualClock::SleepUntil(TimePoint deadline)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    if (m_now >= deadline)
        return;
    if (m_autoAdvance) {
        m_now = deadline;
        m_changed.notify_all();
        return;
    }
    ++m_sleepers;
    m_changed.wait(lk, [&] { return m_now >= deadline; });
    --m_sleepers;
}

std::cv_status ManualClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                                      TimePoint deadline)
{
    {
        std::lock_guard<std::mutex> own(m_mutex);
        if (m_now >= deadline)
            return std::cv_status::timeout;
        if (m_autoAdvance) {
            m_now = deadline;
            m_changed.notify_all();
            return std::cv_status::timeout;
        }
        ++m_sleepers;
    }
    // Advancing this clock cannot notify the caller's condition, so the wait is
    // cut into short real slices. Each slice ends the call: the library reports
    // a notify that comes as a slice expires as a time-out, and only the
    // caller, looping on its own condition, can tell the two apart.
    cv.wait_for(lk, kManualSlice);
    std::lock_guard<std::mutex> own(m_mutex);
    --m_sleepers;
    return m_now >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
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
    m_now = t;
    m_changed.notify_all();
}

void ManualClock::SetAutoAdvance(bool on)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_autoAdvance = on;
}

int ManualClock::Sleepers() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_sleepers;
}

// ---------------------------------------------------------------- ScaledClock

ScaledClock::ScaledClock(double factor)
    : m_factor(factor > 0.0 ? factor : 1.0), m_origin(std::chrono::steady_clock::now())
{
}

Clock::TimePoint ScaledClock::Now() const
{
    auto real = std::chrono::steady_clock::now() - m_origin;
    auto scaled = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double, std::nano>(static_cast<double>(
            std::chrono::duration_cast<Duration>(real).count()) * m_factor));
    return std::chrono::time_point_cast<Duration>(m_origin) + scaled;
}

std::chrono::steady_clock::time_point ScaledClock::RealDeadline(TimePoint deadline) const
{
    auto scaled = deadline - std::chrono::time_point_cast<Duration>(m_origin);
    auto real = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double, std::nano>(static_cast<double>(scaled.count()) / m_factor));
    return m_origin + real;
}

void ScaledClock::SleepUntil(TimePoint deadline)
{
    std::this_thread::sleep_until(RealDeadline(deadline));
}

std::cv_status ScaledClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                                      TimePoint deadline)
{
    std::cv_status st = cv.wait_until(lk, RealDeadline(deadline));
    // Rounding between the two time scales must not report a time-out early.
    if (st == std::cv_status::timeout && Now() < deadline)
        return std::cv_status::no_timeout;
    return st;
}

} // namespace korvalin
