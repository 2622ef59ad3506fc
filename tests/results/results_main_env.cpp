// The debug lines of the data manager stay out of the suite's output.
#include <gtest/gtest.h>
#include <wx/log.h>

namespace {

class QuietLog : public ::testing::Environment {
public:
    void SetUp() override { wxLog::EnableLogging(false); }
    void TearDown() override { wxLog::EnableLogging(true); }
};

const ::testing::Environment* const g_quiet = ::testing::AddGlobalTestEnvironment(new QuietLog);

} // namespace
