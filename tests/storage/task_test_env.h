/*
 * Holds the gtest fixture that replaces four global seams with fakes for the length of a test.
 * SetUp opens the configuration, creates the project and then installs the fakes; TearDown
 * restores the seams before it drops the project and closes the configuration. A derived fixture
 * that overrides either has to call it as well.
 */
#ifndef KORVALIN_TESTS_STORAGE_TASK_TEST_ENV_H
#define KORVALIN_TESTS_STORAGE_TASK_TEST_ENV_H

// A project in a temporary folder, a system database beside it, and the
// fakes of the higher layers installed; the instrument's project is the
// fixture's own project unless a test points it elsewhere.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/config.h"
#include "storage/project.h"
#include "storage/task.h"
#include "storage_test_util.h"
#include "support/fake_task_objects.h"

namespace korvalin::test {

class TaskStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenConfig(wxString::FromUTF8(m_dir.File("korvalin.ini")));
        ASSERT_TRUE(WriteConfigText(wxT("/Instrument/SystemDBPath"), wxString::FromUTF8(m_dir.File("system.db"))));
        ASSERT_TRUE(WriteConfigText(wxT("/Projects/DirectoryPath"), wxString::FromUTF8(m_dir.File("projects"))));
        // The cached ID is static and outlives a test, so it is reset here and again in TearDown.
        Project::SetCachedActiveTaskID(-1);
        m_project = MakeProject("p1");
        m_instrument.project = m_project.get();
        // Set returns the object installed before. It is kept for TearDown, because the fakes are
        // members and must not stay installed after the fixture is gone.
        m_prevFactory = g_taskObjectFactorySeam.Set(&m_factory);
        m_prevDataMgr = g_dataMgrSeam.Set(&m_dataMgr);
        m_prevInstrument = g_taskInstrumentCallsSeam.Set(&m_instrument);
        m_prevMeasureMgr = g_measureManagerSeam.Set(&m_measureMgr);
    }

    void TearDown() override
    {
        g_taskObjectFactorySeam.Set(m_prevFactory);
        g_dataMgrSeam.Set(m_prevDataMgr);
        g_taskInstrumentCallsSeam.Set(m_prevInstrument);
        g_measureManagerSeam.Set(m_prevMeasureMgr);
        Project::SetCachedActiveTaskID(-1);
        // The project goes while the configuration is still open and its folder still exists.
        m_project.reset();
        CloseConfig();
    }

    // The caller owns the result. ASSERT cannot be used in a function that returns a value, so a
    // failed CreateNewDB is recorded and the project is returned all the same.
    std::unique_ptr<Project> MakeProject(const std::string& name)
    {
        std::filesystem::create_directories(m_dir.File("projects/" + name));
        auto p = std::make_unique<Project>();
        p->SetFolder(wxString::FromUTF8(m_dir.File("projects/" + name)));
        EXPECT_TRUE(p->CreateNewDB());
        return p;
    }

    std::string DbPath(const std::string& name) const { return m_dir.File("projects/" + name + "/project.db"); }

    TempDir m_dir;
    std::unique_ptr<Project> m_project;
    FakeTaskFactory m_factory;
    FakeDataMgr m_dataMgr;
    FakeInstrument m_instrument;
    FakeMeasureManager m_measureMgr;

private:
    TaskObjectFactory* m_prevFactory = nullptr;
    IDataMgr* m_prevDataMgr = nullptr;
    TaskInstrumentCalls* m_prevInstrument = nullptr;
    MeasureManagerCalls* m_prevMeasureMgr = nullptr;
};

} // namespace korvalin::test

#endif
