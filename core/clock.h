#ifndef KORVALIN_CORE_CLOCK_H
#define KORVALIN_CORE_CLOCK_H

// One clock for every monotonic time read, sleep and timed wait of the program.
// Production uses the real monotonic clock; tests install a ManualClock they
// advance, so protocol time-outs of many seconds pass in microseconds; simulation
// runs may install a ScaledClock so that a whole survey runs quickly.
// Wall-clock time (timestamps in the databases) does not come from here.

#include "core/scoped_install.h"
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvalin {

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    virtual ~Clock() = default;

    // Monotonic now on this clock.
    virtual TimePoint Now() const = 0;
    virtual void SleepUntil(TimePoint deadline) = 0;
    virtual void SleepFor(Duration d) { SleepUntil(Now() + d); }

    // Waits on cv (lk held by the caller) until it is notified or the deadline
    // on this clock has passed. May return early (spurious wake): callers loop
    // on their own condition. Returns std::cv_status::timeout once the deadline
    // has passed.
    virtual std::cv_status WaitUntil(std::condition_variable& cv,
                                     std::unique_lock<std::mutex>& lk,
                                     TimePoint deadline) = 0;
    std::cv_status WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                           Duration d) { return WaitUntil(cv, lk, Now() + d); }

    // Milliseconds since an arbitrary origin, for lap times and log texts.
    long long NowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
    }
};

// The clock in force: the real clock unless a test or the simulation installed another.
Clock& GetClock();
// Installs c (not owned) as the clock in force; nullptr restores the real clock.
// Returns the clock that was in force before.
Clock* SetClock(Clock* c);

// The real monotonic clock.
Clock& RealClock();

// A clock that only moves when told. Sleepers and timed waiters on it block
// (in short real-time slices) until Advance has carried time past their deadline.
class ManualClock : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1)));
    TimePoint Now() const override;
    void SleepUntil(TimePoint deadline) override;
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override;
    void Advance(Duration d);
    void Set(TimePoint t);
    // With auto-advance on, a sleep moves the clock to its own deadline at once
    // instead of blocking: single-threaded protocol code runs through its waits.
    void SetAutoAdvance(bool on);
    // Number of threads currently blocked in SleepUntil/WaitUntil on this clock.
    int Sleepers() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    TimePoint m_now;
    bool m_autoAdvance = false;
    int m_sleepers = 0;
};

// Real time running `factor` times faster (factor 10: a 1 s sleep takes 0.1 s).
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double factor);
    TimePoint Now() const override;
    void SleepUntil(TimePoint deadline) override;
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override;
    double Factor() const { return m_factor; }

private:
    std::chrono::steady_clock::time_point RealDeadline(TimePoint deadline) const;
    double m_factor;
    std::chrono::steady_clock::time_point m_origin;
};

// Installs a clock for the scope of a test.
using ScopedClock = ScopedInstall<Clock, SetClock>;

} // namespace korvalin

#endif
