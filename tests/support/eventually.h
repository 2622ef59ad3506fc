#ifndef KORVALIN_TESTS_SUPPORT_EVENTUALLY_H
#define KORVALIN_TESTS_SUPPORT_EVENTUALLY_H

// Waiting for another thread in a test: polls pred every millisecond of real
// time until it holds or the real-time safety limit passes. The wait is idle
// for manual clocks: a clock driver may move time on meanwhile.

#include "core/clock.h"

#include <chrono>
#include <thread>

namespace korvalin::test {

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    korvalin::ClockIdleScope idle;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace korvalin::test

#endif
