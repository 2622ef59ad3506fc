// The suite runs with the windowing library's base initialised, as the
// program does: it is what tells the main thread from worker threads.
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_init = new wxInitializer;
        ASSERT_TRUE(m_init->IsOk());
        // Debug and trace lines of the code under test stay out of the output.
        wxLog::EnableLogging(false);
    }
    void TearDown() override
    {
        delete m_init;
        m_init = nullptr;
    }

private:
    wxInitializer* m_init = nullptr;
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

} // namespace
