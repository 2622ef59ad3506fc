#include "hw_env.h"

#include "core/config.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>

namespace korvalin::test {

namespace {

std::string g_dir;

class HwEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_init = new wxInitializer;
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
