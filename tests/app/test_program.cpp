// The korvalin program as a whole: started the way scripts/run starts it.

#include "core/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvalin;

namespace {

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvalin_app_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        ASSERT_EQ(::getcwd(m_cwd, sizeof m_cwd), m_cwd);
        ASSERT_EQ(::chdir(m_dir.c_str()), 0); // relative paths of the run configuration land here
    }
    void TearDown() override
    {
        (void)::chdir(m_cwd);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    ProcessResult Run(const std::string& config)
    {
        ProcessOptions opt;
        opt.captureStderr = true;
        opt.timeoutMs = 60000;
        return RealRunner().Run({KORVALIN_PROGRAM, "--config_file=" + config}, opt);
    }

    fs::path m_dir;
    char m_cwd[4096] = {};
};

TEST_F(ProgramRun, StartsOnTheSimulatedInstrumentAndStopsEveryWorker)
{
    const fs::path config = m_dir / "korvalin-sim.ini";
    fs::copy_file(fs::path(KORVALIN_SOURCE_DIR) / "config/korvalin-sim.ini", config);

    const ProcessResult r = Run(config.string());
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.Ok()) << r.output;
    EXPECT_NE(r.output.find("Release:   2.13.2"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("simulated backend, UI message server running"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("all workers stopped"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not terminated"), std::string::npos) << r.output;
}

TEST_F(ProgramRun, WithoutBackendKeyTheDeviceBackendIsChosenAndRecorded)
{
    const fs::path config = m_dir / "empty.ini";
    { std::ofstream(config) << "[UI]\nLanguageCode=eng\n"; }

    const ProcessResult r = Run(config.string());
    EXPECT_TRUE(r.Ok()) << r.output;
    EXPECT_NE(r.output.find("device backend"), std::string::npos) << r.output;

    // The default read was recorded into the file, as every key the program asks for is.
    std::ifstream in(config);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[HW]"), std::string::npos) << text;
    EXPECT_NE(text.find("Backend=device"), std::string::npos) << text;
}

} // namespace
