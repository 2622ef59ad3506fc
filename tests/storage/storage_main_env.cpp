// The debug and trace lines of the storage code stay out of the suite's
// output; the tests look at what is printed on standard error and stored.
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
