#ifndef KORVALIN_TESTS_STORAGE_PROJECTS_ENV_H
#define KORVALIN_TESTS_STORAGE_PROJECTS_ENV_H

// A data card in a temporary folder: a configuration file pointing the
// projects folder, the mount table and the media folder into it, the
// process-wide project state emptied before and after, and a fake measure
// manager installed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config.h"
#include "core/config_keys.h"
#include "core/utils.h"
#include "storage/log_slot.h"
#include "storage/project.h"
#include "storage/removable.h"
#include "support/project_state.h"
#include "support/storage_fakes.h"
#include "storage_test_util.h"

namespace korvalin::test {

inline wxString Wx(const std::string& s)
{
    return wxString::FromUTF8(s.c_str());
}

inline std::string Std(const wxString& s)
{
    return std::string(s.utf8_str().data());
}

class ProjectsEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        CloseConfig();
        OpenConfig(Wx(m_tmp.File("korvalin.conf")));
        projects = m_tmp.File("card/projects");
        mounts = m_tmp.File("mounts");
        media = m_tmp.File("media");
        WriteConfig(keys::kProjectsDirectoryPath, Wx(projects));
        WriteConfig(keys::kInstrumentMountsFilePath, Wx(mounts));
        WriteConfig(keys::kInstrumentMediaDirPath, Wx(media));
        WriteConfig(keys::kInstrumentDataCardPath, wxT("/media/mmcblk0p1"));
        ResetState();
        m_previousMM = g_measureManagerSeam.Set(&mm);
    }

    void TearDown() override
    {
        Project::WaitForCopies();
        g_measureManagerSeam.Set(m_previousMM);
        ResetState();
        CloseConfig();
    }

    static void ResetState() { ResetProjectState(); }

    std::string ProjectPath(const std::string& folder) const { return projects + "/" + folder; }
    // A folder placed on the card by hand, with a name file when name is given.
    void MakeFolder(const std::string& folder, const char* name = nullptr) const
    {
        std::filesystem::create_directories(ProjectPath(folder));
        if (name)
            WriteTextFile(ProjectPath(folder) + "/project_name.txt", name);
    }
    std::string Root() const { return m_tmp.Path(); }

    std::string projects;
    std::string mounts;
    std::string media;
    FakeMeasureManager mm;

private:
    TempDir m_tmp;
    MeasureManagerCalls* m_previousMM = nullptr;
};

} // namespace korvalin::test

#endif
