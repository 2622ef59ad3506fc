#ifndef KORVALIN_TESTS_SUPPORT_CLOCK_DRIVER_H
#define KORVALIN_TESTS_SUPPORT_CLOCK_DRIVER_H

// Moves a manual clock the way the program's time would pass if nothing took
// time: whenever every party of the clock waits (the test thread that made the
// driver, the simulated peers, any thread joined with ClockParty), no bytes
// are on their way on a simulated line and nobody is still to wake, the clock
// jumps to the earliest deadline of its waiters. Never at a rate tied to real
// time, so a loaded machine only makes a test slower, not different.

#include "core/clock.h"

#include <atomic>
#include <optional>
#include <chrono>
#include <thread>

namespace korvalin::testing {

class ClockDriver {
public:
    // The constructing thread becomes a party (joinCaller), so the clock
    // stands still while the test itself is at work between its calls.
    explicit ClockDriver(ManualClock& clock, bool joinCaller = true) : m_clock(clock) {
        if (joinCaller)
            m_party.emplace();
        m_thread = std::thread([this] {
            auto lastMove = std::chrono::steady_clock::now();
            while (!m_stop.load()) {
                if (m_clock.AdvanceWhenIdle()) {
                    m_steps.fetch_add(1);
                    lastMove = std::chrono::steady_clock::now();
                    continue;
                }
                // A party blocked where no clock sees it (a join, a lock, a
                // real-time sleep) would hold time for ever: after a long
                // real pause the clock moves anyway, so such a test is slow
                // instead of hung. Tests should not lean on it.
                if (std::chrono::steady_clock::now() - lastMove > kLastResort) {
                    if (m_clock.AdvanceToEarliestDeadline())
                        m_forced.fetch_add(1);
                    lastMove = std::chrono::steady_clock::now();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~ClockDriver() {
        m_stop = true;
        m_thread.join();
    }
    ClockDriver(const ClockDriver&) = delete;
    ClockDriver& operator=(const ClockDriver&) = delete;

    long Steps() const { return m_steps.load(); }
    // Moves made by the last resort (none in a test that keeps its parties right).
    long ForcedSteps() const { return m_forced.load(); }

    static constexpr std::chrono::milliseconds kLastResort{250};

private:
    std::optional<ClockParty> m_party;
    ManualClock& m_clock;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_steps{0};
    std::atomic<long> m_forced{0};
    std::thread m_thread;
};

} // namespace korvalin::testing

#endif
