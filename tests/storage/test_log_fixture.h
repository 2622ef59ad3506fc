#ifndef KORVALIN_TESTS_STORAGE_TEST_LOG_FIXTURE_H
#define KORVALIN_TESTS_STORAGE_TEST_LOG_FIXTURE_H

// A new project in a temporary folder, handed to the measuring log as its
// project, with direct SQLite access to look at what was written.

#include <gtest/gtest.h>

#include <string>

#include "storage/log.h"
#include "storage/project.h"
#include "storage_test_util.h"

namespace korvalin::test {

class LogProjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Project::SetCachedActiveTaskID(-1);
        m_project.SetFolder(wxString::FromUTF8(m_dir.Path()));
        ASSERT_TRUE(m_project.CreateNewDB());
        Log::SetProject(new Project(m_project));
    }
    void TearDown() override
    {
        Log::SetProject(nullptr);
        g_logMeterSourceSeam.Set(nullptr);
        g_logGpsFixSourceSeam.Set(nullptr);
        Project::SetCachedActiveTaskID(-1);
        m_project.CloseDB();
    }

    std::string DbPath() const { return m_dir.File("project.db"); }
    std::string Scalar(const std::string& sql)
    {
        RawDb db(DbPath());
        return db.Scalar(sql);
    }
    std::vector<std::vector<std::string>> Rows(const std::string& sql)
    {
        RawDb db(DbPath());
        return db.Rows(sql);
    }
    void Exec(const std::string& sql)
    {
        RawDb db(DbPath());
        db.Exec(sql);
    }
    int LogRows() { return std::stoi(Scalar("SELECT COUNT(*) FROM Log;")); }

    TempDir m_dir;
    Project m_project;
};

} // namespace korvalin::test

#endif
