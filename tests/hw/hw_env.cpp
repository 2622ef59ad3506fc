#include "hw_env.h"

#include "core/config.h"
#include "core/repeat_report.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>

namespace korvalin::test {

namespace {

std::string g_dir;

// A line said once is counted, not said again, for a while: each test starts
// with none seen, so that it sees its own first lines when the suite runs in
// one process.
class ForgetRepeats : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { ResetRepeatReports(); }
};

class HwEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_init = new wxInitializer;
        ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetRepeats);
        char tmpl[] = "/tmp/korvalin_hw_XXXXXX";
        if (char* d = ::mkdtemp(tmpl))
            g_dir = d;
        OpenConfig(wxString::FromUTF8((g_dir + "/korvalin.ini").c_str()));
    }
    void TearDown() override
    {
        CloseConfig();
        std::error_code ec;
        if (!g_dir.empty())
            std::filesystem::remove_all(g_dir, ec);
        delete m_init;
    }

private:
    wxInitializer* m_init = nullptr;
};

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HwEnvironment);

} // namespace

const std::string& HwTestDir() { return g_dir; }

} // namespace korvalin::test
