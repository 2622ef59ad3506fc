#ifndef KORVALIN_TESTS_MEASUREMENT_PROTOCOL_TEST_ENV_H
#define KORVALIN_TESTS_MEASUREMENT_PROTOCOL_TEST_ENV_H

// An instrument whose active task runs on a spread and a protocol file, in a
// project of a temporary folder: the real task, spread, station and
// datapoint tables, with the protocol read and tied to the task.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/config.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measuremgr.h"
#include "measurement/spread.h"
#include "measurement/xml_protocol.h"
#include "storage/project.h"
#include "storage/task.h"
#include "spread_test_util.h"

namespace korvalin::test {

inline std::string ShippedFile(const std::string& name)
{
    return std::string(KORVALIN_SOURCE_DIR) + "/config/protocols/" + name;
}

inline std::string ProtocolXml(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<Protocol>" + body + "</Protocol>\n";
}

// Makes the instrument's active task on the two files in a new project in
// the folder of that name under dir, reads the protocol and ties it to the
// task (the protocol also to *protocol). Null on failure.
inline Task* StartTaskIn(SpreadDir& dir, const std::string& projectFolder, const std::string& spreadFile,
                         const std::string& protocolFile, XMLProtocol** protocol = nullptr)
{
    const std::string folder = dir.File(projectFolder);
    std::filesystem::create_directories(folder);
    auto* project = new Project;
    project->SetFolder(wxString::FromUTF8(folder));
    EXPECT_TRUE(project->CreateNewDB());
    Task row;
    row.SetName(wxT("Line 1"));
    const int id = project->InsertTask(row, false);
    Task settings(project, id);
    settings.SetSpreadFile(wxString::FromUTF8(spreadFile));
    settings.SetProtocolFile(wxString::FromUTF8(protocolFile));
    EXPECT_TRUE(settings.SaveToProjectDB(*project));
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument& instrument = Instrument::Get();
    instrument.SetProject(project);
    instrument.SetTask(new Task(project, id));
    Task* task = instrument.GetTask();
    auto* p = dynamic_cast<XMLProtocol*>(task->GetProtocol());
    if (protocol)
        *protocol = p;
    if (!p)
        return nullptr;
    p->Init();
    p->SyncronizeWithCurrentTask(task);
    return task;
}

class ProtocolTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenConfig(wxString::FromUTF8(m_dir.File("korvalin.ini")));
        ASSERT_TRUE(WriteConfigText(wxT("/Instrument/SystemDBPath"), wxString::FromUTF8(m_dir.File("system.db"))));
        Project::SetCachedActiveTaskID(-1);
        MeasureMgr::ResetStatus();
        m_prevFactory = g_taskObjectFactorySeam.Set(&m_factory);
        Instrument::CreateInstance();
    }

    void TearDown() override
    {
        Instrument::DeleteInstance();
        g_taskObjectFactorySeam.Set(m_prevFactory);
        Project::SetCachedActiveTaskID(-1);
        CloseConfig();
    }

    // Makes the instrument's active task on the two files, reads the
    // protocol and ties it to the task. Null on failure.
    Task* StartTask(const std::string& spreadFile, const std::string& protocolFile)
    {
        return StartTaskIn("p1", spreadFile, protocolFile);
    }

    // The same in the project folder of that name.
    Task* StartTaskIn(const std::string& projectFolder, const std::string& spreadFile, const std::string& protocolFile)
    {
        return test::StartTaskIn(m_dir, projectFolder, spreadFile, protocolFile, &m_protocol);
    }

    Spread* GetSpread(Task* task) { return dynamic_cast<Spread*>(task->GetSpread()); }

    SpreadDir m_dir;
    MeasurementTaskObjects m_factory;
    XMLProtocol* m_protocol = nullptr;

private:
    TaskObjectFactory* m_prevFactory = nullptr;
};

} // namespace korvalin::test

#endif
