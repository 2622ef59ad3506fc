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

class ManualClock;

class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

    virtual ~Clock() = default;

    // Monotonic now on this clock.
    virtual TimePoint Now() const = 0;
    virtual void SleepUntil(TimePoint deadline) = 0;
    virtual void SleepFor(Duration d) { SleepUntil(Later(Now(), d)); }

    // Waits on cv (lk held by the caller) until it is notified or the deadline
    // on this clock has passed. May return early (spurious wake): callers loop
    // on their own condition. Returns std::cv_status::timeout once the deadline
    // has passed.
    virtual std::cv_status WaitUntil(std::condition_variable& cv,
                                     std::unique_lock<std::mutex>& lk,
                                     TimePoint deadline) = 0;
    std::cv_status WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                           Duration d) { return WaitUntil(cv, lk, Later(Now(), d)); }

    // t + d, held at the ends of the time scale instead of wrapping round (a
    // wrapped deadline lies in the past, or never comes).
    static TimePoint Later(TimePoint t, Duration d);

    // A wait that is not on this clock's own sleep or condition (a poll on a
    // descriptor, a test waiting for a flag) but ends by deadline on it, or at
    // no deadline (kNoDeadline: the thread is idle until something else
    // happens). A manual clock counts such a thread as waiting; the real
    // clock ignores the calls. A wait on a descriptor names it (fd): while
    // it is readable the thread is about to wake, not waiting. Pair them
    // with ClockWaitScope.
    static constexpr TimePoint kNoDeadline = TimePoint::max();
    virtual void BeginWait(TimePoint deadline, int fd = -1) { (void)deadline; (void)fd; }
    virtual void EndWait() {}

    // Milliseconds since an arbitrary origin, for lap times and log texts.
    long long NowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
    }
};

// The clock a test or the simulation installed; none: the real clock.
inline Seam<Clock> g_clockSeam;
// The clock in force: the one installed, else the real clock.
Clock& GetClock();

// The real monotonic clock.
Clock& RealClock();

// Marks the calling thread's wait on clock for its scope (see Clock::BeginWait).
class ClockWaitScope {
public:
    ClockWaitScope(Clock& clock, Clock::TimePoint deadline, int fd = -1) : m_clock(clock) {
        m_clock.BeginWait(deadline, fd);
    }
    ~ClockWaitScope() { m_clock.EndWait(); }
    ClockWaitScope(const ClockWaitScope&) = delete;
    ClockWaitScope& operator=(const ClockWaitScope&) = delete;

private:
    Clock& m_clock;
};

// Makes the calling thread a party of manual clocks for its scope: a manual
// clock moved by AdvanceWhenIdle moves only while every party waits on it
// (or idles). Threads that are not parties never hold a clock back, but the
// deadlines of their waits still count. Nesting is allowed.
class ClockParty {
public:
    ClockParty();
    ~ClockParty();
    ClockParty(const ClockParty&) = delete;
    ClockParty& operator=(const ClockParty&) = delete;
};

// Marks the calling thread idle for its scope: waiting for something other
// than time (a peer serving its line, a test waiting for another thread's
// flag). An idle party does not hold manual clocks back. Needs no clock.
// Idle on a descriptor (fd): while it is readable (a request came in, the
// thread has not taken it yet) the thread is about to work, not idle.
class ClockIdleScope {
public:
    explicit ClockIdleScope(int fd = -1);
    ~ClockIdleScope();
    ClockIdleScope(const ClockIdleScope&) = delete;
    ClockIdleScope& operator=(const ClockIdleScope&) = delete;
};

// A lock_guard whose wait for a busy lock counts as idle: the holder, not
// time, ends it (a driver shared by several threads of a test).
template <class Mutex>
class IdleLockGuard {
public:
    explicit IdleLockGuard(Mutex& m) : m_mutex(m) {
        if (!m_mutex.try_lock()) {
            ClockIdleScope idle;
            m_mutex.lock();
        }
    }
    ~IdleLockGuard() { m_mutex.unlock(); }
    IdleLockGuard(const IdleLockGuard&) = delete;
    IdleLockGuard& operator=(const IdleLockGuard&) = delete;

private:
    Mutex& m_mutex;
};

// Work in flight that a manual clock must not run past: bytes written to a
// simulated peer it has not taken yet, or an answer on its way back. While
// any is held, AdvanceWhenIdle does not move a clock.
void HoldManualClocks(long delta);
long ManualClockHolds();
// A hold that the calling thread keeps until it next waits (on a clock, idle,
// in a poll): bytes it has just read are not handled until it comes back.
void HoldUntilThisThreadWaits(long n);
void ReleaseThisThreadsHolds();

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

    void BeginWait(TimePoint deadline, int fd = -1) override;
    void EndWait() override;
    // One step of a test's clock driver: when every party waits (on this
    // clock, with a deadline still ahead, or idle), no thread is still to
    // wake from a passed deadline, nothing is held and the state stays so for
    // settle of real time (a party in a sliced condition wait has looked at
    // its condition again meanwhile), moves the clock to the earliest
    // deadline of its waiters. Returns whether it moved.
    bool AdvanceWhenIdle(std::chrono::microseconds settle = std::chrono::microseconds(500));
    // The last resort of a clock driver that found no moment to move for long:
    // moves to the earliest deadline ahead whatever the parties do (a party
    // blocked on something no clock knows of would otherwise wait for ever).
    bool AdvanceToEarliestDeadline();
    // The earliest deadline still ahead among the threads now waiting on this
    // clock (sleeps, timed waits, BeginWait), or kNoDeadline: lets a test see
    // that a thread has reached its timed wait, and when it ends.
    TimePoint NextDeadline() const;

private:
    // With m_mutex and the thread table locked.
    TimePoint EarliestAheadLocked() const;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    TimePoint m_now;
    bool m_autoAdvance = false;
    int m_sleepers = 0;
};

// Real time running `factor` times faster (factor 10: a 1 s sleep takes 0.1 s).
// Conversions between the two time scales are held at the ends of the scale.
class ScaledClock : public Clock {
public:
    // The factors a simulation run supports: beyond them a time-out of the
    // program's own is shorter than a thread switch, or longer than a survey.
    static constexpr double kMinFactor = 0.01;
    static constexpr double kMaxFactor = 1000.0;
    static bool IsSupportedFactor(double factor) { return factor >= kMinFactor && factor <= kMaxFactor; }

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

// Makes the calling thread's sleeps on the real and the scaled clock end on
// their deadline for its scope, for a thread whose waits are the many short
// steps of a hardware sequence (a relay pulse, a settling time, the gap
// between transfers): each sleeps until its deadline less the time this
// thread takes to wake (learnt from its own earlier sleeps, a few tens of
// microseconds) and spins the rest, so that a wait is late by a spin's turn
// instead of by a wake-up. A sleep never ends before its deadline; the spin
// is bounded by kMaxSpin. Timed condition waits are left as they are (they
// end on a notification as often as on time). Nesting is allowed.
class PunctualSleepScope {
public:
    static constexpr std::chrono::microseconds kMaxSpin{250};

    PunctualSleepScope();
    ~PunctualSleepScope();
    PunctualSleepScope(const PunctualSleepScope&) = delete;
    PunctualSleepScope& operator=(const PunctualSleepScope&) = delete;

    // Whether the calling thread's sleeps are punctual now.
    static bool Active();
};

// Installs a clock for the scope of a test.
using ScopedClock = ScopedInstall<g_clockSeam>;

} // namespace korvalin

#endif
