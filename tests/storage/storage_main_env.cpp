// The debug and trace lines of the storage code stay out of the suite's
// output, as at the program's default level; errors and warnings still reach
// the terminal, and a test's log capture sees every level.
#include <gtest/gtest.h>
#include <wx/log.h>

namespace {

class QuietLog : public ::testing::Environment {
public:
    void SetUp() override { wxLog::SetLogLevel(wxLOG_Info); }
    void TearDown() override { wxLog::SetLogLevel(wxLOG_Max); }
};

const ::testing::Environment* const g_quiet = ::testing::AddGlobalTestEnvironment(new QuietLog);

} // namespace
