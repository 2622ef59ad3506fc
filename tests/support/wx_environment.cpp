// Initialises the windowing library's base for every test suite, so that
// worker threads, logging and event queues work without an application object.

#include <gtest/gtest.h>
#include <wx/init.h>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};

// Registered during static initialisation, before gtest_main runs the tests.
::testing::Environment* const g_wxEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace
