// The console's actions on real storage in a temporary folder: project names
// typed at the console and settings file names stay inside their folders.

#include "core/config.h"
#include "core/config_keys.h"
#include "remote/console_instrument_actions.h"
#include "storage/project.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvalin {
namespace {

namespace fs = std::filesystem;

class ConsoleInstrumentActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "korvalin-console-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        OpenConfig(wxString::FromUTF8((m_dir + "/korvalin.ini").c_str()));
        fs::create_directories(m_dir + "/card/projects");
        WriteConfigText(keys::kProjectsDirectoryPath.path, wxString::FromUTF8((m_dir + "/card/projects").c_str()));
        WriteConfigText(keys::kInstrumentSettingsDirPath.path, wxString::FromUTF8((m_dir + "/settings").c_str()));
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8((m_dir + "/system.db").c_str()));
        Project::ReleaseAll();
        Project::ForgetActiveFolder();
        Project::ForgetKeptPaths();
    }
    void TearDown() override
    {
        Project::ReleaseAll();
        Project::ForgetActiveFolder();
        Project::ForgetKeptPaths();
        CloseConfig();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::string m_dir;
    InstrumentConsoleActions m_actions;
};

TEST_F(ConsoleInstrumentActionsTest, SettingsFilesStayInTheSettingsFolder)
{
    std::string path, why;
    ASSERT_TRUE(InstrumentConsoleActions::SettingsFilePath("field", path, why));
    EXPECT_EQ(path, m_dir + "/settings/field.settings");
    ASSERT_TRUE(InstrumentConsoleActions::SettingsFilePath("field.settings", path, why));
    EXPECT_EQ(path, m_dir + "/settings/field.settings");
    for (const char* bad : {"../field", "/etc/passwd", "a/b", "..", "x\x01y"}) {
        path.clear();
        EXPECT_FALSE(InstrumentConsoleActions::SettingsFilePath(bad, path, why)) << bad << " -> " << path;
    }
    // The refusal comes before any file is touched.
    const ConsoleSettingsResult r = m_actions.WriteSettings({"../../outside", 0});
    EXPECT_EQ(r.code, ConsoleSettingsResult::BadFileName);
    EXPECT_FALSE(fs::exists(m_dir + "/outside.settings"));
}

TEST_F(ConsoleInstrumentActionsTest, ProjectNamesAreCheckedLikeEveryProjectName)
{
    std::string created;
    ASSERT_TRUE(m_actions.CreateProject("../escape", created));
    EXPECT_EQ(created, "../escape");
    EXPECT_FALSE(fs::exists(m_dir + "/card/escape"));
    size_t folders = 0;
    for (const auto& e : fs::directory_iterator(m_dir + "/card/projects")) {
        if (e.is_directory()) {
            ++folders;
            EXPECT_EQ(e.path().filename().string().find('/'), std::string::npos);
        }
    }
    EXPECT_EQ(folders, 1u);

    ASSERT_TRUE(m_actions.CreateProject("Survey", created));
    const std::vector<ConsoleProjectRow> rows = m_actions.ListProjects();
    ASSERT_EQ(rows.size(), 2u);
    for (const ConsoleProjectRow& row : rows)
        EXPECT_EQ(row.active, row.name == "Survey") << row.name;

    // Opening takes the name exactly.
    EXPECT_FALSE(m_actions.OpenProject("survey"));
    EXPECT_TRUE(m_actions.OpenProject("../escape"));
    for (const ConsoleProjectRow& row : m_actions.ListProjects())
        EXPECT_EQ(row.active, row.name == "../escape") << row.name;
}

} // namespace
} // namespace korvalin
