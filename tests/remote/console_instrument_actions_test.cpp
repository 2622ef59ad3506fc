// The console's actions on real storage in a temporary folder: project names
// typed at the console and settings file names stay inside their folders.

#include "acqbase/acqsettings.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/spread.h"
#include "remote/console_instrument_actions.h"
#include "storage/project.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvalin {
namespace {

namespace fs = std::filesystem;

// Runs InstrumentConsoleActions against a real config file, project database and folders under a
// new temporary directory. The base fixture points the config keys into that directory and clears
// the static state of Project around each test, because that state outlives a test. The derived
// fixture adds the Instrument singleton with a new project, which the task, station and start
// tests need. Those tests depend on order: create a task, make it the instrument's task, then
// create stations or start. InstrumentLocker guards direct access to the instrument, and no test
// holds it while calling a console action.
class ConsoleInstrumentActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in the buffer it is given, so tmpl has to be a writable
        // string and holds the real folder name afterwards.
        std::string tmpl = (fs::temp_directory_path() / "korvalin-console-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        OpenConfig(wxString::FromUTF8((m_dir + "/korvalin.ini").c_str()));
        // Of the paths configured below, only the projects folder is created here; the settings
        // folder and system.db are merely named.
        fs::create_directories(m_dir + "/card/projects");
        WriteConfigText(keys::kProjectsDirectoryPath.path, wxString::FromUTF8((m_dir + "/card/projects").c_str()));
        WriteConfigText(keys::kInstrumentSettingsDirPath.path, wxString::FromUTF8((m_dir + "/settings").c_str()));
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8((m_dir + "/system.db").c_str()));
        WriteConfigText(keys::kInstrumentXmlDirectory.path, wxString::FromUTF8(XmlDir().c_str()));
        // These values are static to Project, so anything left by an earlier test could refer to a
        // folder that has already been removed.
        Project::SetCachedActiveTaskID(-1);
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
        // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown. Projects are released and the config is closed before their files are deleted.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // The spreads and protocols shipped with the program.
    static std::string XmlDir() { return std::string(KORVALIN_SOURCE_DIR) + "/config/protocols"; }

    std::string m_dir;
    InstrumentConsoleActions m_actions;
};

// The same with an instrument whose project is a fresh project folder.
class ConsoleTaskActionsTest : public ConsoleInstrumentActionsTest {
protected:
    // The base part has to run first: the project folder lies under m_dir. The project gets its
    // folder before CreateNewDB, which takes no path of its own.
    void SetUp() override
    {
        ConsoleInstrumentActionsTest::SetUp();
        Instrument::CreateInstance();
        fs::create_directories(m_dir + "/card/projects/field");
        auto* project = new Project;
        project->SetFolder(wxString::FromUTF8((m_dir + "/card/projects/field").c_str()));
        ASSERT_TRUE(project->CreateNewDB());
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetProject(project);
    }
    void TearDown() override
    {
        // The instrument goes before the base part releases the projects and deletes their folder.
        // The cached task ID is reset here as well, since these tests make tasks active and the
        // base TearDown does not clear it.
        Instrument::DeleteInstance();
        Project::SetCachedActiveTaskID(-1);
        ConsoleInstrumentActionsTest::TearDown();
    }

    // What the measure manager does when told of the new active task.
    void MakeInstrumentTask(int id)
    {
        // The lock covers both reading the project and setting the task. CreateTask makes a task
        // active in the project only; until this step the instrument has no Task object and
        // CreateStation answers NoTask.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument& ins = Instrument::Get();
        ins.SetTask(new Task(ins.GetProject(), id));
    }

    // A Wenner task on the shipped internal spread.
    ConsoleTaskResult CreateWennerTask()
    {
        ConsoleTaskArgs args;
        // Bare file names are looked up in the configured XML directory, here the one in the
        // source tree.
        args.name = "Line";
        args.spreadFile = "line64_internal.xml";
        args.protocolFile = "line64_wenner.xml";
        return m_actions.CreateTask(args);
    }

    // Declared before m_installFactory, which refers to it: members are built in this order and
    // destroyed in reverse, so the factory outlives its installation.
    MeasurementTaskObjects m_factory;
    ScopedTaskObjectFactory m_installFactory{m_factory};
};

// Nine bad pairs of files must each give their own code and leave no task behind; then a good pair
// must be stored and become active.
TEST_F(ConsoleTaskActionsTest, TaskFilesComeFromTheXmlFolderOnlyAndMustLoad)
{
    // The instrument's XML folder: the shipped files and a broken one.
    const std::string xml = m_dir + "/xml";
    fs::create_directories(xml);
    WriteConfigText(keys::kInstrumentXmlDirectory.path, wxString::FromUTF8(xml.c_str()));
    // Working on copies lets a broken file sit beside the good ones without touching the source
    // tree.
    for (const char* f : {"line64_internal.xml", "line64_wenner.xml"})
        fs::copy_file(XmlDir() + "/" + f, xml + "/" + f);
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before CreateTask reads it.
    std::ofstream(xml + "/broken.xml") << "<Spread><Electrode";
    ConsoleTaskArgs args;
    args.name = "Line";
    args.spacing = WorldPoint(2, 0, 0);
    // A spread gives BadSpreadFile both for a path outside the folder and for a file that does not
    // load. A protocol separates the two: BadProtocolFile for the path, ProtocolFailed for
    // loading. The first path leads back to an existing good file and is still refused, because it
    // leaves the folder on the way.
    for (const auto& [spread, protocol, code] : {
             std::make_tuple("../xml/line64_internal.xml", "line64_wenner.xml", ConsoleTaskResult::BadSpreadFile),
             std::make_tuple("/etc/hosts", "line64_wenner.xml", ConsoleTaskResult::BadSpreadFile),
             std::make_tuple("line64_internal.xml", "/etc/hosts", ConsoleTaskResult::BadProtocolFile),
             std::make_tuple("line64_internal.xml", "sub/../../x.xml", ConsoleTaskResult::BadProtocolFile),
             // Inside the folder, but no spread or protocol to measure on.
             std::make_tuple("broken.xml", "line64_wenner.xml", ConsoleTaskResult::BadSpreadFile),
             std::make_tuple("missing.xml", "line64_wenner.xml", ConsoleTaskResult::BadSpreadFile),
             std::make_tuple("line64_wenner.xml", "line64_wenner.xml", ConsoleTaskResult::BadSpreadFile),
             std::make_tuple("line64_internal.xml", "broken.xml", ConsoleTaskResult::ProtocolFailed),
             std::make_tuple("line64_internal.xml", "missing.xml", ConsoleTaskResult::ProtocolFailed),
         }) {
        args.spreadFile = spread;
        args.protocolFile = protocol;
        EXPECT_EQ(m_actions.CreateTask(args).code, code) << spread << " " << protocol;
    }
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        // Zero also covers the ProtocolFailed pairs, where the spread itself was acceptable.
        EXPECT_EQ(Instrument::Get().GetProject()->GetTaskCount(), 0);
    }

    args.spreadFile = "line64_internal.xml";
    // An absolute path is accepted when it lies inside the folder. The spread is given as a bare
    // name, yet both are stored as full paths.
    args.protocolFile = xml + "/line64_wenner.xml";
    const ConsoleTaskResult r = m_actions.CreateTask(args);
    ASSERT_EQ(r.code, ConsoleTaskResult::Ok);
    EXPECT_EQ(r.arrayCode, 1);
    ASSERT_GE(r.id, 0);
    InstrumentLocker lock(__FILE__, __LINE__);
    Project* project = Instrument::Get().GetProject();
    EXPECT_EQ(project->GetActiveTaskID(), r.id);
    // A second Task object filled from the database shows what was stored, not what CreateTask
    // held in memory.
    Task stored(project, r.id);
    stored.LoadFromProjectDB(*project);
    EXPECT_EQ(stored.GetSpreadFile().utf8_string(), xml + "/line64_internal.xml");
    EXPECT_EQ(stored.GetProtocolFile().utf8_string(), xml + "/line64_wenner.xml");
}

TEST_F(ConsoleTaskActionsTest, StationsRollAlongTheSpread)
{
    // No task is active yet, hence NoTaskId. After CreateWennerTask there is an active ID but no
    // Task on the instrument, hence NoTask.
    EXPECT_EQ(m_actions.CreateStation(2).code, ConsoleStationResult::NoTaskId);
    const ConsoleTaskResult t = CreateWennerTask();
    ASSERT_EQ(t.code, ConsoleTaskResult::Ok);
    EXPECT_EQ(m_actions.CreateStation(2).code, ConsoleStationResult::NoTask);
    MakeInstrumentTask(t.id);

    // The spread's first position ("No Move") keeps the spread where it is,
    // position 2 rolls it along by 16 electrodes; without a position the one
    // after the last station's follows (a roll follows a roll).
    int lastId = 0;
    struct Step {
        int requested;
        int index;
        const char* position;
    };
    // Each step starts from the station before it, so reordering them changes the expected
    // positions. Index 2 adds 16: 0, 16, 32, then 48 for the request without an index. Indexes 1
    // and 0 add nothing and stay at 48.
    for (const Step& step : {Step{1, 1, "0;0;0"}, Step{2, 2, "16;0;0"}, Step{2, 2, "32;0;0"},
                             Step{kStationIndexNotGiven, 2, "48;0;0"}, Step{1, 1, "48;0;0"},
                             Step{0, 0, "48;0;0"}}) {
        const ConsoleStationResult r = m_actions.CreateStation(step.requested);
        ASSERT_EQ(r.code, ConsoleStationResult::Ok);
        EXPECT_EQ(r.positionCount, 2u);
        EXPECT_EQ(r.plan.index, step.index) << step.requested;
        EXPECT_EQ(r.plan.position.ToString(), step.position) << step.requested;
        EXPECT_GT(r.id, lastId);
        lastId = r.id;
    }

    // A position the spread does not have makes no station.
    const ConsoleStationResult beyond = m_actions.CreateStation(3);
    EXPECT_EQ(beyond.code, ConsoleStationResult::NoSuchPosition);
    EXPECT_EQ(beyond.positionCount, 2u);

    InstrumentLocker lock(__FILE__, __LINE__);
    Task* task = Instrument::Get().GetTask();
    ASSERT_NE(task, nullptr);
    // The last ID is still that of the final successful step, so the refused request stored no
    // station.
    EXPECT_EQ(task->GetLastStationID(true), lastId);
}

TEST_F(ConsoleInstrumentActionsTest, SettingsFilesStayInTheSettingsFolder)
{
    std::string path, why;
    // The extension is added only when it is missing, so both spellings name the same file.
    ASSERT_TRUE(InstrumentConsoleActions::SettingsFilePath("field", path, why));
    EXPECT_EQ(path, m_dir + "/settings/field.settings");
    ASSERT_TRUE(InstrumentConsoleActions::SettingsFilePath("field.settings", path, why));
    EXPECT_EQ(path, m_dir + "/settings/field.settings");
    // Even "a/b", which would stay below the folder, is refused: a settings name may not contain a
    // subfolder. The last name holds a control character.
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
    // The typed name is accepted and kept as the project's name; only the folder made for it must
    // differ, so that it lies directly in the projects folder.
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
    // Rows carry the typed names, and the project created last is the active one.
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

TEST_F(ConsoleTaskActionsTest, StartRunsTheInstrumentsStartChecksFirst)
{
    const ConsoleTaskResult t = CreateWennerTask();
    ASSERT_EQ(t.code, ConsoleTaskResult::Ok);
    MakeInstrumentTask(t.id);
    // Task and station are in place, so the refusal below concerns the devices alone.
    ASSERT_EQ(m_actions.CreateStation(1).code, ConsoleStationResult::Ok);

    bool handedOver = false;
    // The assignment records the call and also supplies the hook's true result.
    m_actions.SetHooks({[&](int, int, int, std::unique_ptr<AcqSettings>) { return handedOver = true; }, {}, {}});
    // No devices on this instrument: the checks refuse before anything is written.
    const ConsoleStartResult r = m_actions.StartMeasuring();
    EXPECT_EQ(r.code, ConsoleStartResult::Refused);
    EXPECT_EQ(r.startCode, kStartNoSwitch);
    EXPECT_FALSE(handedOver);
    InstrumentLocker lock(__FILE__, __LINE__);
    // -1 means that the task has no session, so the refused start left none in the project.
    EXPECT_EQ(Instrument::Get().GetProject()->GetLastSessionID(t.id), -1);
}

} // namespace
} // namespace korvalin
