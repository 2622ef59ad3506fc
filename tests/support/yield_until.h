#ifndef KORVALIN_TESTS_SUPPORT_YIELD_UNTIL_H
#define KORVALIN_TESTS_SUPPORT_YIELD_UNTIL_H

// Waiting for a window on the main thread: lets the windowing library handle
// its events until done holds, bounded by a real-time safety limit.

#include <chrono>
#include <functional>

#include <wx/app.h>

namespace korvalin::test {

inline bool YieldUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        wxTheApp->Yield(true);
    }
    return true;
}

} // namespace korvalin::test

#endif
