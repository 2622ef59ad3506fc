// The Instrument singleton: the start check, making a project, task and
// station current with the measurement-control and dialog hooks, the
// settings it holds, and the serial number.

#include "acqbase/acqsettings.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/exception.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/switch.h"
#include "devices/transmitter.h"
#include "storage/project.h"
#include "storage/task.h"
#include "support/fake_task_objects.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <unistd.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvalin {
namespace {

namespace fs = std::filesystem;

struct FakeSwitch : Switch {
    FakeSwitch() : Switch(L"TestSwitch", nullptr) {}
    void SetRelays(ChannelAssignment*, bool) override {}
};

// The monitor count adds two, so FakeReceiver(0) reports 2 channels with monitors and 0 without.
// The start check must count without them to arrive at kStartNoReceiverChannels.
struct FakeReceiver : Receiver {
    explicit FakeReceiver(int n) : Receiver(L"TestRx", nullptr), channels(n) {}
    int GetNumberOfChannels(bool withMonitors) override { return withMonitors ? channels + 2 : channels; }
    int channels;
};

struct FakeTransmitter : Transmitter {
    FakeTransmitter() : Transmitter(L"TestTx") {}
    bool IsReady() override { return ready; }
    // Public so that a test can keep the pointer and switch readiness after the transmitter has
    // been handed to PhaseObjects.
    bool ready = true;
};

// Answers the measurement-control questions from plain flags and logs the other hooks in call
// order, so a test can compare the whole sequence at once.
class FakeMeasureCalls : public InstrumentMeasureCalls {
public:
    bool IsMeasureRunning() override { return running; }
    bool SpreadHasPositions(ISpread&) override { return hasPositions; }
    void ResetSpreadStatus(ISpread&, bool all) override { calls.push_back(all ? "reset(all)" : "reset"); }
    bool InitProtocol(IProtocol&) override
    {
        calls.push_back("init");
        return true;
    }
    void ApplyUserSelection(UserSelection& s, ISpread&) override
    {
        calls.push_back("select");
        // Only the address is kept. One test passes a pointer that is no real UserSelection, so it
        // must not be dereferenced here.
        applied = &s;
    }
    void SyncronizeProtocolWithTask(IProtocol&, Task& t) override
    {
        calls.push_back("sync");
        syncedTask = t.GetID();
    }

    bool running = false;
    // While false, SetTask makes a station for a task that has none; tests set it to true when the
    // task has to stay without one.
    bool hasPositions = false;
    std::vector<std::string> calls;
    UserSelection* applied = nullptr;
    int syncedTask = -1;
};

class FakeProgress : public InstrumentProgressCalls {
public:
    // All dialogs write into the one event list of their FakeProgress, each entry led by the
    // dialog's title. This makes the nesting of two open dialogs visible. The list's owner must
    // outlive the dialogs.
    class FakeDialog : public Dialog {
    public:
        FakeDialog(FakeProgress& p, std::string t) : m_p(p), m_title(std::move(t)) {}
        void Pulse(const wxString& m) override { m_p.events.push_back(m_title + " pulse " + m.ToStdString()); }
        void Fit() override { m_p.events.push_back(m_title + " fit"); }
        void Destroy() override { m_p.events.push_back(m_title + " destroy"); }
        void MakeGlobal() override { m_p.events.push_back(m_title + " global"); }

    private:
        FakeProgress& m_p;
        std::string m_title;
    };
    std::unique_ptr<Dialog> CreateProgressDialog(const wxString& title, const wxString&, int maximum) override
    {
        events.push_back("create " + title.ToStdString() + " " + std::to_string(maximum));
        return std::make_unique<FakeDialog>(*this, title.ToStdString());
    }
    std::vector<std::string> events;
};

// The query is installed as a plain function, which cannot carry state, so its answers live in
// globals. SetUp resets both for each test.
std::int64_t g_freeBytes = 0;
bool g_freeOk = true;
bool FakeFreeSpace(const wxString&, std::int64_t* bytes)
{
    *bytes = g_freeBytes;
    // The byte count is filled in even when failure is reported, so a caller that looked only at
    // the number would wrongly see enough room.
    return g_freeOk;
}

// Records which project the storage sees as the instrument's while a
// task's protocol is destroyed.
struct WatchingProtocol : test::FakeProtocol {
    ~WatchingProtocol() override
    {
        TaskInstrumentCalls* calls = GetTaskInstrumentCalls();
        // Runs while the task is being torn down and asks the storage hook which project is
        // current at that moment. The target belongs to the factory, which therefore has to
        // outlive the protocol.
        if (seen)
            *seen = calls ? calls->GetActiveProject() : nullptr;
    }
    Project** seen = nullptr;
};

struct WatchingFactory : test::FakeTaskFactory {
    // Does what the test needs of the base factory and also hands each protocol the address where
    // it reports on destruction. lastProtocol is a bare pointer that dangles once the task deletes
    // the protocol.
    IProtocol* CreateProtocol(const wxString& fileName) override
    {
        protocolFile = fileName;
        auto* p = new WatchingProtocol;
        p->datapoints = protocolDatapoints;
        p->userSelection = userSelection;
        p->seen = &projectSeenAtProtocolDeletion;
        lastProtocol = p;
        return p;
    }
    UserSelection* userSelection = nullptr;
    Project* projectSeenAtProtocolDeletion = nullptr;
};

class InstrumentTest : public ::testing::Test {
protected:
    // The configuration comes first because the paths of the system database and the serial number
    // file are set through it. PhaseObjects is created before Instrument, and TearDown deletes
    // them in reverse order.
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvalin_instrument_XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8(File("korvalin.ini").c_str()));
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8(File("system.db").c_str()));
        WriteConfigText(keys::kInstrumentSerialNumberFileName.path, wxString::FromUTF8(File("hostname").c_str()));
        // The cached task ID and the serial number are static and survive from test to test.
        // Without these resets a test could pick up a task ID that belongs to another project.
        Project::SetCachedActiveTaskID(-1);
        Instrument::ForgetSerialNumber();
        // Set returns the query installed before, which TearDown puts back so that later tests are
        // not left with the fake.
        m_prevFree = g_freeSpaceQuerySeam.Set(&FakeFreeSpace);
        g_freeBytes = kMinFreeDataCardBytes;
        g_freeOk = true;
        {
            test::LogCapture quiet; // the control-line device is missing here
            PhaseObjects::CreateInstance();
        }
        Instrument::CreateInstance();
    }
    void TearDown() override
    {
        // A lock the test still holds is released before the instance is deleted. The fixture's
        // hooks are members and go only after TearDown, so they still serve while the objects are
        // destroyed.
        m_lock.reset();
        Instrument::DeleteInstance();
        PhaseObjects::DeleteInstance();
        g_freeSpaceQuerySeam.Set(m_prevFree);
        Project::SetCachedActiveTaskID(-1);
        Instrument::ForgetSerialNumber();
        CloseConfig();
        fs::remove_all(m_dir);
    }

    std::string File(const std::string& name) const { return m_dir + "/" + name; }

    // A new project in the test folder, owned by the caller until handed over.
    Project* MakeProject(const std::string& name)
    {
        fs::create_directories(File(name));
        auto* p = new Project();
        p->SetFolder(wxString::FromUTF8(File(name).c_str()));
        // EXPECT_TRUE is needed here because ASSERT_TRUE cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(p->CreateNewDB());
        return p;
    }
    // Keeps the instrument lock beyond this call, until the test resets m_lock or TearDown does.
    void Lock() { m_lock.emplace(__FILE__, __LINE__); }
    // A project made the instrument's, with one task row (not active) in it.
    int OpenProjectWithTask(const char* taskName, Project** project)
    {
        *project = MakeProject("p");
        Instrument::Get().SetProject(*project);
        Task t;
        t.SetName(taskName);
        return (*project)->InsertTask(t, false);
    }
    void AllDevices(bool txReady = true)
    {
        // The devices are swapped under the PhaseObjects lock, which is released when the helper
        // returns.
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects* po = PhaseObjects::Instance();
        po->SetSwitch(new FakeSwitch);
        po->SetReceiver(new FakeReceiver(12));
        auto* tx = new FakeTransmitter;
        tx->ready = txReady;
        po->SetTransmitter(tx);
    }

    std::string m_dir;
    FreeSpaceQuery m_prevFree = nullptr;
    std::optional<InstrumentLocker> m_lock;
    WatchingFactory m_factory;
    test::FakeDataMgr m_dataMgr;
    test::FakeMeasureManager m_measureMgr;
    FakeMeasureCalls m_calls;
    FakeProgress m_progress;
    // The scoped members install the fakes declared above them. They must stay below, so that they
    // are built after the fakes and removed before them.
    ScopedTaskObjectFactory m_f{m_factory};
    ScopedDataMgr m_d{m_dataMgr};
    ScopedMeasureManagerCalls m_m{m_measureMgr};
    ScopedInstrumentMeasureCalls m_c{m_calls};
    ScopedInstrumentProgressCalls m_p{m_progress};
};

// Each step mends only the failure just reported, so the next code proves what is checked next:
// running measurement, switch, receiver, channels, transmitter, project, task, station, mode, data
// points and disk space.
TEST_F(InstrumentTest, StartCheckGivesTheFirstFailureInOrder)
{
    Lock();
    Instrument& inst = Instrument::Get();
    m_calls.running = true;
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartMeasureRunning); // before any project check
    m_calls.running = false;

    PhaseObjects* po = PhaseObjects::Instance();
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartNoSwitch);
    po->SetSwitch(new FakeSwitch);
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartNoReceiver);
    po->SetReceiver(new FakeReceiver(0));
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartNoReceiverChannels);
    po->SetReceiver(new FakeReceiver(4));
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartNoTransmitter);
    auto* tx = new FakeTransmitter;
    tx->ready = false;
    po->SetTransmitter(tx);
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartTransmitterNotReady);
    inst.GetAcqSettings()->MeasureMode = 3; // SP only: no current, the transmitter may be off
    EXPECT_FALSE(inst.UsesTransmitter());
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartNoProject);
    // Back to mode 2 with a ready transmitter, so the remaining checks run with the transmitter in
    // use.
    tx->ready = true;
    inst.GetAcqSettings()->MeasureMode = 2;

    Project* project = MakeProject("p");
    inst.SetProject(project);
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartNoTask);

    Task t;
    t.SetName("profile");
    const int taskId = project->InsertTask(t, false);
    m_calls.hasPositions = true; // roll-along positions: no station is made
    inst.SetTask(new Task(project, taskId));
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartNoStation);

    project->InsertStation(taskId, 0, GridPoint(0, 0, 0));
    EXPECT_EQ(inst.CanStartMeasure(true, 3), kStartWrongMeasuringMode); // also without data points
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartNoDatapointsLeft);
    // The protocol was created by m_factory during SetTask, so the cast to the fake type holds.
    // With 5 data points left, only the disk space can still stop the start.
    static_cast<test::FakeProtocol*>(inst.GetTask()->GetProtocol())->datapoints = 5;

    // One byte below the limit fails and the limit itself passes: 209715199 is too little,
    // 209715200 is enough.
    g_freeBytes = kMinFreeDataCardBytes - 1;
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartDiskSpaceLow);
    g_freeBytes = kMinFreeDataCardBytes; // exactly 200 MiB passes
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartOk);
    EXPECT_EQ(inst.CanStartMeasure(false, 0), kStartOk);
    g_freeOk = false; // a failed query counts as a full card
    EXPECT_EQ(inst.CanStartMeasure(true, 0), kStartDiskSpaceLow);
    // After all these early returns no PhaseObjects lock may remain with this thread, as it would
    // shut out the others.
    EXPECT_FALSE(POLocker::HeldByThisThread());
}

TEST_F(InstrumentTest, SetProjectTakesTheActiveTaskAndDropsTheOldTaskBeforeItsProject)
{
    Lock();
    Instrument& inst = Instrument::Get();
    Project* first = MakeProject("first");
    Task t;
    t.SetName("active");
    const int taskId = first->InsertTask(t, true);
    AcqSettings stored(false);
    // 5 differs from the default mode 2, so finding it later proves that the settings came from
    // the task's row in the project.
    stored.MeasureMode = 5;
    ASSERT_TRUE(stored.SaveToProjectDB(first, taskId, -1));
    // With the cache cleared, SetProject has to find the active task in the project's own
    // database.
    Project::SetCachedActiveTaskID(-1);

    inst.SetProject(first);
    ASSERT_NE(inst.GetTask(), nullptr);
    EXPECT_EQ(inst.GetTask()->GetID(), taskId);
    EXPECT_EQ(inst.GetAcqSettings()->MeasureMode, 5);

    // Otherwise the ID cached for the first project could be taken for an active task of the
    // second, which has none.
    Project::SetCachedActiveTaskID(-1);
    inst.SetProject(MakeProject("second"));
    // The old protocol noted the current project in its destructor. Seeing the first one here
    // means the task was deleted before the instrument changed its project.
    EXPECT_EQ(m_factory.projectSeenAtProtocolDeletion, first) << "the old task went while its project still stood";
    EXPECT_EQ(inst.GetTask(), nullptr);
    EXPECT_EQ(inst.GetAcqSettings()->MeasureMode, 2) << "system defaults only";
}

TEST_F(InstrumentTest, SetTaskMakesAStationAndPreparesProtocolAndSpreadWithDialogs)
{
    Lock();
    Instrument& inst = Instrument::Get();
    Project* project = nullptr;
    const int taskId = OpenProjectWithTask("new", &project);
    int selection = 0;
    // The address of a local int is used purely as an identity: the test checks that the same
    // pointer reaches ApplyUserSelection, and nothing may read through it.
    m_factory.userSelection = reinterpret_cast<UserSelection*>(&selection);
    // Set to a value other than the expected 0.01, so the check at the end shows that SetTask
    // really resets the range.
    WriteConfigDouble(keys::kUIPseudoRhoaMin.path, 5.0);

    inst.SetTask(new Task(project, taskId));

    Task* task = inst.GetTask();
    // The task had no station and hasPositions is false, so SetTask had to insert one, at the
    // origin.
    const int station = task->GetLastStationID(true);
    ASSERT_GT(station, 0);
    ASSERT_NE(task->GetStation(), nullptr);
    EXPECT_EQ(task->GetStation()->GetId(), station);
    EXPECT_EQ(task->GetStation()->GetPosition().x, 0);
    EXPECT_EQ(m_factory.lastSpread->base, task->GetStation());
    // The order matters: the protocol is initialised before the selection is applied, and it is
    // synchronised with the task only after the spread has been reset.
    EXPECT_EQ(m_calls.calls, (std::vector<std::string>{"init", "select", "reset(all)", "sync"}));
    EXPECT_EQ(m_calls.applied, m_factory.userSelection);
    EXPECT_EQ(m_calls.syncedTask, taskId);
    const std::string load = wxString(GetStr(strid::LOAD_TASK)).ToStdString();
    const std::string sync = wxString(GetStr(strid::PROGRESS_SYNCHRONIZE_TASK)).ToStdString();
    // The synchronising dialog opens and closes inside the loading dialog. Only the inner one is
    // made global, and the outer one goes on to pulse for the collected data before it is
    // destroyed.
    EXPECT_EQ(m_progress.events,
              (std::vector<std::string>{
                  "create " + load + " 100",
                  load + " pulse " + wxString(GetStr(strid::READ_PROTOCOL_AND_SPREAD_FILES)).ToStdString(),
                  load + " fit", "create " + sync + " 100", sync + " global", sync + " destroy",
                  load + " pulse " + wxString(GetStr(strid::LOAD_COLLECTED_DATA)).ToStdString(), load + " fit",
                  load + " destroy"}));
    EXPECT_EQ(ReadConfigDouble(keys::kUIPseudoRhoaMin.path, 0), 0.01);
    EXPECT_EQ(ReadConfigDouble(keys::kUIPseudoRhoaMax.path, 0), DBL_MAX);
    EXPECT_EQ(m_dataMgr.loads, 1);
}

TEST_F(InstrumentTest, SetTaskOnAWorkerThreadShowsNoDialog)
{
    Project* project = MakeProject("p");
    Task t;
    t.SetName("w");
    {
        // The lock is held only for this block. Keeping it until the join would deadlock, because
        // the worker needs the same lock for SetTask.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetProject(project);
    }
    const int taskId = project->InsertTask(t, false);
    std::thread worker([&] {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetTask(new Task(project, taskId));
    });
    worker.join();
    EXPECT_TRUE(m_progress.events.empty());
    // There is no "select" entry because the factory's user selection is left null here. The other
    // preparation steps run on a worker just as on the main thread.
    EXPECT_EQ(m_calls.calls, (std::vector<std::string>{"init", "reset(all)", "sync"}));
}

TEST_F(InstrumentTest, SetStationResetsTheSpreadAndSynchronisesTheProtocol)
{
    Lock();
    Instrument& inst = Instrument::Get();
    inst.SetStation(3); // no task: nothing
    EXPECT_TRUE(m_calls.calls.empty());

    Project* project = MakeProject("p");
    inst.SetProject(project);
    Task t;
    t.SetName("s");
    const int taskId = project->InsertTask(t, false);
    inst.SetTask(new Task(project, taskId));
    const int second = project->InsertStation(taskId, 2, GridPoint(24, 0, 0));
    // Drops the entries SetTask has just made, so that only the calls of SetStation are compared.
    m_calls.calls.clear();
    inst.SetStation(second);
    EXPECT_EQ(inst.GetStation()->GetId(), second);
    EXPECT_EQ(m_factory.lastSpread->base, inst.GetStation());
    // Changing the station keeps the protocol, so unlike SetTask there is no "init"; just the
    // spread is reset and the protocol synchronised again.
    EXPECT_EQ(m_calls.calls, (std::vector<std::string>{"reset(all)", "sync"}));
}

TEST_F(InstrumentTest, SettingsAreSavedToTheTaskAndTheSystemDefaults)
{
    Lock();
    Instrument& inst = Instrument::Get();
    Project* project = nullptr;
    const int taskId = OpenProjectWithTask("s", &project);
    m_calls.hasPositions = true;
    inst.SetTask(new Task(project, taskId));
    inst.GetAcqSettings()->NumberOfPulses = 9;
    // A session of -1 stands for the task itself: this call writes 9 to the task and to the system
    // defaults. The later call with session 4 stores 11 for that session and leaves both at 9.
    inst.SaveAcqSettings(-1);
    inst.GetAcqSettings()->NumberOfPulses = 11;
    inst.SaveAcqSettings(4); // a measuring session keeps its own copy

    // AcqSettings(true) comes filled with the system defaults, while the two made with false are
    // filled from the project database below.
    AcqSettings system(true), task(false), session(false);
    task.LoadFromProjectDB(project, taskId, -1);
    session.LoadFromProjectDB(project, taskId, 4);
    EXPECT_EQ(system.NumberOfPulses, 9);
    EXPECT_EQ(task.NumberOfPulses, 9);
    EXPECT_EQ(session.NumberOfPulses, 11);
    // Throws away the settings in memory, which still hold 11. The next GetAcqSettings loads them
    // again and gets the task's 9.
    inst.DeleteAcqSettings();
    EXPECT_EQ(inst.GetAcqSettings()->NumberOfPulses, 9);
}

TEST_F(InstrumentTest, MissingObjectsFailCleanlyForCallersThatUseThem)
{
    Lock();
    // Without a handler wxWidgets assertions stay silent, so the exceptions can be tested. The old
    // handler is put back at the end because it is global to the process.
    wxAssertHandler_t old = wxSetAssertHandler(nullptr);
    test::LogCapture quiet;
    // The Require functions throw when the object is missing, whereas the plain getters return
    // null and leave the check to the caller.
    EXPECT_THROW(Instrument::Get().RequireProject(), SoftwareException);
    EXPECT_EQ(Instrument::Get().GetProject(), nullptr);
    EXPECT_THROW(PhaseObjects::Get().RequireReceiver(), SoftwareException);
    EXPECT_THROW(PhaseObjects::Get().RequireTransmitter(), SoftwareException);
    EXPECT_EQ(PhaseObjects::Get().GetSwitch(), nullptr);
    AllDevices();
    EXPECT_NO_THROW(PhaseObjects::Get().RequireSwitch());
    m_lock.reset();
    // TearDown calls DeleteInstance a second time, so it has to accept that the instance is
    // already gone.
    Instrument::DeleteInstance();
    EXPECT_EQ(Instrument::Instance(), nullptr);
    EXPECT_THROW(Instrument::Get(), SoftwareException);
    wxSetAssertHandler(old);
}

TEST_F(InstrumentTest, SerialNumberIsTrimmedAndReadAgainWhileMissing)
{
    EXPECT_EQ(Instrument::GetSerialNumber(), "");
    // Asked twice on purpose: an empty result must not be kept, or the file written below would
    // never be read.
    EXPECT_EQ(Instrument::GetSerialNumber(), "");
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next read. The space, carriage return and line feeds after the number must all be
    // cut off.
    std::ofstream(File("hostname")) << "KV-0815 \r\n\n";
    EXPECT_EQ(Instrument::GetSerialNumber(), "KV-0815");
    std::ofstream(File("hostname")) << "other\n";
    EXPECT_EQ(Instrument::GetSerialNumber(), "KV-0815") << "kept once read";
    EXPECT_EQ(Instrument::Get().GetSoftwareVersion(true), Instrument::Get().GetSoftwareVersion(false));
    WriteConfigText(keys::kInstrumentXmlDirectory.path, "/data/protocols");
    EXPECT_EQ(Instrument::Get().GetXmlDirectory(), "/data/protocols");
}

TEST(InstrumentLockNesting, NestedInstrumentLockKeepsTheOuterHolder)
{
    wxAssertHandler_t old = wxSetAssertHandler(nullptr);
    std::optional<InstrumentLocker> outer;
    outer.emplace(__FILE__, __LINE__);
    test::LogCapture log;
    { InstrumentLocker inner("inner.cpp", 3); }
    // The second lock on the same thread is logged with the inner file and line instead of
    // blocking. The end of the inner locker must not release the outer one, which the next check
    // confirms.
    EXPECT_TRUE(log.Contains("**** MUTEX Dead lock inner.cpp:3")) << log.Text();
    EXPECT_TRUE(InstrumentLocker::HeldByThisThread());
    bool otherHeld = true;
    // Asks from a second thread, because the held state belongs to a thread and not to the
    // process.
    std::thread other([&] { otherHeld = InstrumentLocker::HeldByThisThread(); });
    other.join();
    EXPECT_FALSE(otherHeld);
    log.Clear();
    // Here the lock is held, but by another thread. The check reports this in the log, which also
    // shows that the nested locker did not erase the owner record.
    std::thread checker([] { LockedInstrument check(__FILE__, __LINE__); });
    checker.join();
    EXPECT_TRUE(log.Contains("locked by other thread")) << "the owner record still names the outer holder";
    outer.reset();
    EXPECT_FALSE(InstrumentLocker::HeldByThisThread());
    wxSetAssertHandler(old);
}

} // namespace
} // namespace korvalin
