#include "core/clock.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace korvalin {

namespace {

// Punctual sleeps of this thread (PunctualSleepScope), and how late this
// thread's sleeps have woken: the lead the coarse sleep leaves to the spin.
thread_local int t_punctual = 0;
thread_local std::chrono::nanoseconds t_wakeLead{std::chrono::microseconds(60)};

constexpr std::chrono::nanoseconds kMinWakeLead{std::chrono::microseconds(10)};

inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

void SleepUntilReal(std::chrono::steady_clock::time_point deadline)
{
    using Steady = std::chrono::steady_clock;
    if (t_punctual == 0) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    Steady::time_point now = Steady::now();
    if (deadline <= now)
        return;
    const Steady::time_point wake = deadline - t_wakeLead;
    if (wake > now) {
        std::this_thread::sleep_until(wake);
        now = Steady::now();
        // The lead follows the lateness of the coarse sleeps, with half of
        // it again as a margin, in eighths: one slow wake (the machine
        // busy) moves it a little, a changed machine moves it within a few
        // dozen sleeps.
        const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(now - wake);
        const auto wanted = std::clamp<std::chrono::nanoseconds>(late + late / 2, kMinWakeLead,
                                                                 PunctualSleepScope::kMaxSpin);
        t_wakeLead += (wanted - t_wakeLead) / 8;
    }
    while (Steady::now() < deadline)
        SpinPause();
}

class SteadyClock : public Clock {
public:
    TimePoint Now() const override {
        return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
    }
    void SleepUntil(TimePoint deadline) override
    {
        SleepUntilReal(std::chrono::time_point_cast<std::chrono::steady_clock::duration>(deadline));
    }
    std::cv_status WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                             TimePoint deadline) override {
        return cv.wait_until(lk, deadline);
    }
};

// How often a waiter on a manual clock looks whether time was advanced past its
// deadline while it waits on a condition that is not the clock's own.
constexpr auto kManualSlice = std::chrono::milliseconds(1);

// What each thread is waiting on, for AdvanceWhenIdle. Kept for the process,
// not in the clocks, so that a party outliving a test's clock is harmless.
struct Wait {
    const ManualClock* clock;
    Clock::TimePoint deadline;
    bool sliced; // a condition wait that returns every slice: re-entry shows the caller looked again
    int fd;      // a descriptor waited on, or -1
};

// Whether the descriptor a thread waits on has something to read: the thread
// is then about to wake. Asked with the thread table locked, so the waiter
// cannot leave its wait and close the descriptor meanwhile.
bool Readable(int fd)
{
    if (fd < 0)
        return false;
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

struct ThreadState {
    int party = 0;
    long deferred = 0; // holds kept until the thread next waits
    unsigned long seq = 0; // bumped by every wait begun
    std::vector<Wait> waits;
};

std::mutex g_stateMutex;
std::vector<ThreadState*> g_threads;
std::atomic<long> g_holds{0};

struct Registrar {
    ThreadState state;
    Registrar() {
        std::lock_guard<std::mutex> lk(g_stateMutex);
        g_threads.push_back(&state);
    }
    ~Registrar() {
        std::lock_guard<std::mutex> lk(g_stateMutex);
        g_holds.fetch_sub(state.deferred);
        g_threads.erase(std::find(g_threads.begin(), g_threads.end(), &state));
    }
};

ThreadState& Self()
{
    thread_local Registrar reg;
    return reg.state;
}

// Both called with g_stateMutex held.
void PushWait(ThreadState& t, const ManualClock* c, Clock::TimePoint deadline, bool sliced, int fd = -1)
{
    ++t.seq;
    t.waits.push_back({c, deadline, sliced, fd});
    if (t.deferred) {
        g_holds.fetch_sub(t.deferred);
        t.deferred = 0;
    }
}

void PopWait(ThreadState& t)
{
    if (!t.waits.empty())
        t.waits.pop_back();
}

} // namespace

ClockParty::ClockParty()
{
    ThreadState& t = Self();
    std::lock_guard<std::mutex> lk(g_stateMutex);
    ++t.party;
}

ClockParty::~ClockParty()
{
    ThreadState& t = Self();
    std::lock_guard<std::mutex> lk(g_stateMutex);
    --t.party;
}

ClockIdleScope::ClockIdleScope(int fd)
{
    ThreadState& t = Self();
    std::lock_guard<std::mutex> lk(g_stateMutex);
    PushWait(t, nullptr, Clock::kNoDeadline, false, fd);
}

ClockIdleScope::~ClockIdleScope()
{
    ThreadState& t = Self();
    std::lock_guard<std::mutex> lk(g_stateMutex);
    PopWait(t);
}

void HoldManualClocks(long delta) { g_holds.fetch_add(delta, std::memory_order_acq_rel); }

long ManualClockHolds() { return g_holds.load(std::memory_order_acquire); }

void HoldUntilThisThreadWaits(long n)
{
    if (n <= 0)
        return;
    ThreadState& t = Self();
    std::lock_guard<std::mutex> lk(g_stateMutex);
    t.deferred += n;
    g_holds.fetch_add(n);
}

void ReleaseThisThreadsHolds()
{
    ThreadState& t = Self();
    std::lock_guard<std::mutex> lk(g_stateMutex);
    g_holds.fetch_sub(t.deferred);
    t.deferred = 0;
}

Clock::TimePoint Clock::Later(TimePoint t, Duration d)
{
    const Duration::rep at = t.time_since_epoch().count();
    Duration::rep sum = 0;
    if (__builtin_add_overflow(at, d.count(), &sum))
        return d.count() > 0 ? TimePoint::max() : TimePoint::min();
    return TimePoint(Duration(sum));
}

Clock& RealClock()
{
    static SteadyClock clock;
    return clock;
}

Clock& GetClock()
{
    Clock* c = g_clockSeam.Get();
    return c ? *c : RealClock();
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
    ThreadState& self = Self();
    {
        std::lock_guard<std::mutex> st(g_stateMutex);
        PushWait(self, this, deadline, false);
    }
    ++m_sleepers;
    m_changed.wait(lk, [&] { return m_now >= deadline; });
    --m_sleepers;
    std::lock_guard<std::mutex> st(g_stateMutex);
    PopWait(self);
}

std::cv_status ManualClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                                      TimePoint deadline)
{
    ThreadState& self = Self();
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
        std::lock_guard<std::mutex> st(g_stateMutex);
        PushWait(self, this, deadline, true);
    }
    // Advancing this clock cannot notify the caller's condition, so the wait is
    // cut into short real slices. Each slice ends the call: the library reports
    // a notify that comes as a slice expires as a time-out, and only the
    // caller, looping on its own condition, can tell the two apart.
    cv.wait_for(lk, kManualSlice);
    std::lock_guard<std::mutex> own(m_mutex);
    --m_sleepers;
    {
        std::lock_guard<std::mutex> st(g_stateMutex);
        PopWait(self);
    }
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

void ManualClock::BeginWait(TimePoint deadline, int fd)
{
    ThreadState& self = Self();
    std::lock_guard<std::mutex> lk(m_mutex);
    std::lock_guard<std::mutex> st(g_stateMutex);
    PushWait(self, this, deadline, false, fd);
}

void ManualClock::EndWait()
{
    ThreadState& self = Self();
    std::lock_guard<std::mutex> st(g_stateMutex);
    PopWait(self);
}

bool ManualClock::AdvanceWhenIdle(std::chrono::microseconds settle)
{
    // Called with m_mutex and g_stateMutex held: the deadline to move to, when
    // the clock may move.
    auto target = [this](TimePoint& to) {
        if (ManualClockHolds() > 0)
            return false;
        bool any = false;
        TimePoint earliest = kNoDeadline;
        for (const ThreadState* t : g_threads) {
            if (t->waits.empty()) {
                if (t->party > 0)
                    return false; // a party at work
                continue;
            }
            const Wait& w = t->waits.back();
            if (Readable(w.fd))
                return false; // input has come: about to wake
            if (w.clock != this || w.deadline == kNoDeadline)
                continue; // idle, or waiting on another clock
            if (w.deadline <= m_now)
                return false; // woken, not yet running: let it run first
            any = true;
            earliest = std::min(earliest, w.deadline);
        }
        to = earliest;
        return any;
    };

    std::vector<std::pair<const ThreadState*, unsigned long>> sliced;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        std::lock_guard<std::mutex> st(g_stateMutex);
        TimePoint to;
        if (!target(to))
            return false;
        for (const ThreadState* t : g_threads)
            if (t->party > 0 && !t->waits.empty() && t->waits.back().sliced)
                sliced.emplace_back(t, t->seq);
    }
    std::this_thread::sleep_for(settle);
    std::lock_guard<std::mutex> lk(m_mutex);
    std::lock_guard<std::mutex> st(g_stateMutex);
    TimePoint to;
    if (!target(to))
        return false;
    for (const auto& [t, seq] : sliced) {
        if (std::find(g_threads.begin(), g_threads.end(), t) == g_threads.end())
            continue; // the thread has ended
        // Still in the slice it was in: it may have been notified and not yet run.
        if (!t->waits.empty() && t->waits.back().sliced && t->seq == seq)
            return false;
    }
    m_now = to;
    m_changed.notify_all();
    return true;
}

Clock::TimePoint ManualClock::EarliestAheadLocked() const
{
    TimePoint earliest = kNoDeadline;
    for (const ThreadState* t : g_threads) {
        if (t->waits.empty())
            continue;
        const Wait& w = t->waits.back();
        if (w.clock == this && w.deadline > m_now)
            earliest = std::min(earliest, w.deadline);
    }
    return earliest;
}

bool ManualClock::AdvanceToEarliestDeadline()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    std::lock_guard<std::mutex> st(g_stateMutex);
    const TimePoint earliest = EarliestAheadLocked();
    if (earliest == kNoDeadline)
        return false;
    m_now = earliest;
    m_changed.notify_all();
    return true;
}

Clock::TimePoint ManualClock::NextDeadline() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    std::lock_guard<std::mutex> st(g_stateMutex);
    return EarliestAheadLocked();
}

// ---------------------------------------------------------------- ScaledClock

namespace {

// A count of nanoseconds scaled by factor, held within the range of the count.
template <class Rep>
Rep ScaledCount(Rep count, double factor)
{
    const long double v = static_cast<long double>(count) * factor;
    if (!(v < static_cast<long double>(std::numeric_limits<Rep>::max())))
        return v != v ? 0 : std::numeric_limits<Rep>::max();
    if (!(v > static_cast<long double>(std::numeric_limits<Rep>::min())))
        return std::numeric_limits<Rep>::min();
    return static_cast<Rep>(v);
}

} // namespace

ScaledClock::ScaledClock(double factor)
    : m_factor(factor > 0.0 && std::isfinite(factor) ? factor : 1.0), m_origin(std::chrono::steady_clock::now())
{
}

Clock::TimePoint ScaledClock::Now() const
{
    const Duration real = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - m_origin);
    return Later(std::chrono::time_point_cast<Duration>(m_origin), Duration(ScaledCount(real.count(), m_factor)));
}

std::chrono::steady_clock::time_point ScaledClock::RealDeadline(TimePoint deadline) const
{
    using Real = std::chrono::steady_clock::duration;
    const TimePoint origin = std::chrono::time_point_cast<Duration>(m_origin);
    Duration::rep scaled = 0;
    if (__builtin_sub_overflow(deadline.time_since_epoch().count(), origin.time_since_epoch().count(), &scaled))
        scaled = deadline > origin ? std::numeric_limits<Duration::rep>::max() : std::numeric_limits<Duration::rep>::min();
    const Real real = std::chrono::duration_cast<Real>(Duration(ScaledCount(scaled, 1.0 / m_factor)));
    const Real::rep from = m_origin.time_since_epoch().count();
    Real::rep at = 0;
    if (__builtin_add_overflow(from, real.count(), &at))
        return real.count() > 0 ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::time_point::min();
    return std::chrono::steady_clock::time_point(Real(at));
}

void ScaledClock::SleepUntil(TimePoint deadline)
{
    SleepUntilReal(RealDeadline(deadline));
    // Rounding between the two time scales must not end a sleep early.
    while (Now() < deadline)
        SpinPause();
}

PunctualSleepScope::PunctualSleepScope()
{
    ++t_punctual;
}

PunctualSleepScope::~PunctualSleepScope()
{
    --t_punctual;
}

bool PunctualSleepScope::Active()
{
    return t_punctual > 0;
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
