// Initialises the windowing library's base for every test suite, so that
// worker threads, logging and event queues work without an application object.

#include "core/log_setup.h"
#include "core/zel_thread.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <thread>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(wxInitialize());
        // The library keeps each thread's logging state in a list, under a
        // lock it makes when a thread other than the main one first asks for
        // it, in code of its own the thread checker cannot see into. A test
        // whose workers log at once would have one worker make the lock while
        // another takes it; made here by a thread the main one waits for,
        // before any test's thread starts, it is made once, in order.
        std::thread([] { wxLog::IsEnabled(); }).join();
        // As the program: every thread's lines to the terminal, at once.
        korvalin::SetLogTarget(korvalin::TerminalLog());
    }
    void TearDown() override
    {
        // A detached worker that a test let end may still be finishing on its
        // own thread; the library must not be torn down underneath it. The
        // wait is bounded so that a test which leaks a worker still ends.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (korvalin::g_threadSync.IsPending() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wxUninitialize();
    }
};

// Registered during static initialisation, before gtest_main runs the tests.
::testing::Environment* const g_wxEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace
