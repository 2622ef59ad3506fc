// The borehole logging page on real widgets: its rows, the Start row's state,
// the probe and fluid levels kept in the task, the starts it hands to the
// measure manager (recorded), the probe procedures on scripted devices, the
// level-check dialog and the results table.

#include "acqbase/acqsettings.h"
#include "core/autodisp.h"
#include "core/boreholelog.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/switch.h"
#include "devices/transmitter.h"
#include "devices/tx_status.h"
#include "hw/communication_bus.h"
#include "measurement/channel_assignment.h"
#include "measurement/measure_run_services.h"
#include "measurement/measurement_services.h"
#include "measurement/protocol.h"
#include "results/dp.h"
#include "storage/dpv.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/frame_fixture.h"
#include "ui/grid_labels.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/pause_dialog.h"
#include "ui/pages/measure/borehole_start_calls.h"
#include "ui/pages/measure/boreholelog_page.h"
#include "ui/pages/measure/find_water_level_dialog.h"

#include <gtest/gtest.h>
#include <wx/grid.h>
#include <wx/log.h>
#include <wx/statbmp.h>
#include <wx/timer.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using namespace korvalin::test;

using Calls = std::vector<std::string>;

// Writes each relay call into the call list that the scripted transmitter and the recording bus
// share. One list for the three devices lets a test compare the order of calls across them, not
// just within one device.
class ScriptedSwitch : public Switch {
public:
    explicit ScriptedSwitch(Calls* calls) : Switch(L"Switch", nullptr), m_calls(calls) {}
    void SetRelays(ChannelAssignment*, bool skipExternalBus) override
    {
        // The flag is written as a digit, so the "SetRelays 0" that the tests expect means that
        // the external bus was not skipped.
        m_calls->push_back("SetRelays " + std::to_string(skipExternalBus));
        // The fault is thrown after the call is recorded. A failing run therefore still lists
        // "SetRelays 0", and what follows it in the list is the cleanup alone.
        if (failRelays)
            throw SwitchError(2, 3, 0, wxT("Selector 3 does not answer"));
    }
    // The relay number goes into the list because the procedures differ in it: the electrode test
    // is expected to ask for 2 and the level check for 12.
    void SetBoardAddressRelay(ChannelAssignment*, int relay) override
    {
        m_calls->push_back("BoardAddressRelay " + std::to_string(relay));
    }
    bool failRelays = false;

private:
    Calls* m_calls;
};

// Answers each electrode test check with whatever a test last put in next, and records the calls
// in the shared list. A test steers a running procedure by changing next or failCheck between two
// checks.
class ScriptedTransmitter : public Transmitter {
public:
    explicit ScriptedTransmitter(Calls* calls) : Transmitter(L"Transmitter"), m_calls(calls) {}
    bool ElectrodeTestStart(ChannelAssignment*) override
    {
        m_calls->push_back("TestStart");
        return true;
    }
    // The call is recorded and counted before a scripted fault is thrown, so a check that fails
    // still shows as "TestCheck" and still raises the counter. On a fault the caller's result is
    // left untouched.
    bool ElectrodeTestCheck(ChannelAssignment* ca, ElectrodeTestResult* result, Project*) override
    {
        m_calls->push_back("TestCheck");
        ++checks;
        if (failCheck)
            throw TxChannelException(10, 0, 0, wxT("Transmitter overheated"));
        *result = next;
        // A resistance reading is graded by the assignment's limits, as the
        // transmitter does.
        if (gradeResistance) {
            // Both limits belong to the middle grade. With Low 1000 and High 300000, 120 ohms
            // gives 4, 2500 gives 3 and 400000 gives 2; exactly 1000 or 300000 also gives 3.
            const AcqSettings& s = ca->GetAcqSettings();
            result->code = next.resistance < s.ElectrodeResistanceBadLimit.Low    ? 4
                           : next.resistance <= s.ElectrodeResistanceBadLimit.High ? 3
                                                                                   : 2;
        }
        return true;
    }
    // Recorded because the tests expect it as the last call of every procedure, after the bus is
    // released, whether the procedure succeeded or failed.
    void Standby() override { m_calls->push_back("Standby"); }
    bool IsReady() override { return true; }

    // Stays in force until a test changes it. Its code is passed on unchanged unless
    // gradeResistance is set, in which case the code is worked out from the resistance.
    ElectrodeTestResult next;
    bool gradeResistance = false;
    bool failCheck = false;
    // Rises by one per check. The level-check tests poll it to learn that a new reading was taken
    // and to measure the rate of retesting.
    int checks = 0;

private:
    Calls* m_calls;
};

// Reports one channel whatever the argument, with no device behind it, so that the start check has
// a receiver to ask.
class OneChannelReceiver : public Receiver {
public:
    OneChannelReceiver() : Receiver(L"Receiver", nullptr) {}
    int GetNumberOfChannels(bool) override { return 1; }
};

// The active bus: its release is its Disable.
class RecordingBus : public ICommunicationBus {
public:
    explicit RecordingBus(Calls* calls) : m_calls(calls) {}
    bool ThreadCallback() override { return true; }
    void SetError(int) override {}
    void ReportResult(int) override {}
    void ClearErrors() override {}
    wxString GetStatusText() override { return wxString(); }
    void AddHeader(const wxString&) override {}
    void SetEnabled(bool) override {}
    bool IsEnabled() override { return false; }
    bool Discover(const SwitchAddress&) override { return true; }
    // The one bus call that leaves a trace. The other overrides return fixed values, so the shared
    // list holds the release and no other bus traffic.
    void Disable() override { m_calls->push_back("BusReleased"); }
    int SelectElectrodes(RelayList&, int) override { return 0; }
    int ElectrodeTestStart() override { return 0; }
    int ElectrodeTestStop() override { return 0; }
    int ConnectTestElectrode(int, const SwitchAddress&) override { return 0; }
    void Prepare() override {}
    bool CheckReady() override { return true; }
    bool IsLogDevice() override { return false; }

private:
    Calls* m_calls;
};

// Runs the caller's function at once, on the calling thread, with the recording bus. The bus
// belongs to the fixture and must outlive the time this host is installed.
class Host : public BusHost {
public:
    explicit Host(ICommunicationBus* bus) : m_bus(bus) {}
    void WithActiveBus(const std::function<void(ICommunicationBus*)>& fn) override { fn(m_bus); }
    void SelectRs485Line() override {}

private:
    ICommunicationBus* m_bus;
};

// What one start handed over. The modes are copied at the moment of the start, so a later start
// that changes the protocol's selection does not alter an earlier record.
struct StartRecord {
    int taskId, stationId, sessionId;
    std::vector<int> modes;
};

// Stands in for the measure manager's start. It answers true without measuring anything, so no end
// of measurement follows by itself: a test that needs one sends the status notice through the page
// manager.
class RecordingStarts : public BoreholeStartCalls {
public:
    bool StartMeasuring(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings>) override
    {
        StartRecord r{taskId, stationId, sessionId, {}};
        // The task and its protocol belong to the instrument, so they are read under its lock. A
        // protocol of another type leaves the mode list empty, which then fails the comparison in
        // the test.
        InstrumentLocker lock(__FILE__, __LINE__);
        if (auto* p = dynamic_cast<Protocol*>(Instrument::Get().GetTask()->GetProtocol()))
            r.modes = p->GetModes();
        starts.push_back(r);
        return true;
    }
    std::vector<StartRecord> starts;
};

// Reports 2^40 bytes free, so that the low-disk state does not depend on the machine running the
// tests. The value is widened to 64 bits before the shift because a 32-bit int cannot hold the
// result.
bool PlentyOfSpace(const wxString&, std::int64_t* freeBytes)
{
    *freeBytes = std::int64_t(1) << 40;
    return true;
}

// Answers the modal dialogs the code under test opens, one step per dialog
// in the order they open, also one after another and one inside another:
// a timer looks for a modal dialog no step has had yet.
class ModalAnswers {
public:
    using Step = std::function<void(wxDialog&)>;
    // Returns the object itself so that steps can be chained. The order of the calls is the order
    // in which the dialogs are expected to open.
    ModalAnswers& Then(Step step)
    {
        m_steps.push_back(std::move(step));
        return *this;
    }
    // Must be called before the code under test opens its dialog: that call does not return until
    // the dialog closes, and the timer keeps firing inside the dialog's own event loop.
    void Start()
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        m_timer.Start(5);
    }
    // True once every step has been handed to a dialog. A dialog missing from the sequence leaves
    // it false, which is why the tests check it after the call under test returns.
    bool Done() const { return m_next == m_steps.size(); }
    // The timer's handler holds a pointer to this object, so it must not fire after the object is
    // gone.
    ~ModalAnswers() { m_timer.Stop(); }

private:
    void Tick()
    {
        // The client data marks a dialog that already has its step. Without the mark, a dialog
        // that stays open for 50 ms would use up a step at each 5 ms tick. When an inner dialog
        // closes, the outer one is still marked and is left alone.
        wxDialog* d = ActiveModal();
        if (!d || d->GetClientData() == this)
            return;
        d->SetClientData(this);
        // A dialog nobody expected is reported and closed. Left open, it would hold the test in
        // its modal loop with nobody to answer it.
        if (m_next >= m_steps.size()) {
            ADD_FAILURE() << "no step for the dialog " << d->GetTitle();
            d->EndModal(wxID_CANCEL);
            return;
        }
        // Out of the timer's own callback, which the loop does not run again
        // while it is inside it: a step may open a loop of its own.
        Step step = m_steps[m_next++];
        // The step is copied into the call and the index has already moved on. If this step opens
        // a second dialog and waits in it, the next tick finds that dialog and gives it the
        // following step.
        wxTheApp->CallAfter([step, d] { step(*d); });
    }
    std::vector<Step> m_steps;
    // Index of the next step to hand out; it equals the number of dialogs that have received one
    // so far.
    size_t m_next = 0;
    wxTimer m_timer;
};

// Every static text of a window, joined by "|", wrapped lines joined again.
wxString Texts(wxWindow* w)
{
    wxString out;
    for (wxWindow* c : w->GetChildren()) {
        if (auto* t = wxDynamicCast(c, wxStaticText)) {
            wxString label = t->GetLabel();
            label.Replace(wxT("\n"), wxT(" "));
            out += label + wxT("|");
        }
        // Goes down into the child's own children, so texts inside nested panels are found too.
        // They follow the child's own text in the result.
        out += Texts(c);
    }
    return out;
}

// The borehole task of a fresh project: a probe spread of six electrodes on
// the internal boards and one measure per logged curve.
void WriteProbeFiles(const std::string& dir)
{
    // Electrode i sits at X 0 and depth i, on address i of switch 1, so electrode number, depth
    // and address agree and a wrong one is easy to spot.
    std::ofstream spread(dir + "/probe_spread.xml");
    spread << "<?xml version=\"1.0\"?>\n<Spread><Name>Probe</Name><PoleMode>NoPol</PoleMode><Cable><Name>P</Name>\n";
    for (int i = 1; i <= 6; ++i)
        spread << "<Electrode><Id>" << i << "</Id><Name>E" << i << "</Name><X>0</X><Z>" << i
               << "</Z><SwitchId>1</SwitchId><SwitchAddress>" << i << "</SwitchAddress></Electrode>\n";
    spread << "</Cable></Spread>\n";
    std::ofstream protocol(dir + "/probe_log.xml");
    protocol << "<?xml version=\"1.0\"?>\n<Protocol><Name>Log</Name><Arraycode>1001</Arraycode><Sequence>\n";
    // The mode is written as the first number of Geometric, and the starts are later recognised by
    // it: the short normal is 1007, the long normal 1008. The lateral has no measure here, which
    // one of the start tests relies on.
    const struct {
        int mode;
        const char* rx;
    } curves[] = {{1003, "3 4"}, {1004, "4 5"}, {1007, "5 6"}, {1008, "3 5"}, {1010, "3 6"}};
    for (const auto& c : curves)
        protocol << "<Measure><Tx>1 2</Tx><Rx>" << c.rx << "</Rx><Geometric>" << c.mode << " 1</Geometric></Measure>\n";
    protocol << "</Sequence></Protocol>\n";
}

// Builds the page on a real project and task, with scripted devices below it and recorded starts
// beside it. The devices write to one call list, so a test can read a whole procedure as a single
// sequence. Much of what is installed is global to the process, so SetUp and TearDown must stay in
// step.
class BoreholePageTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // Nothing global has been installed at this point, and page is still null. TearDown uses
        // that null to tell that there is nothing to undo.
        if (IsSkipped())
            return;
        wxLog::EnableLogging(false);
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(m_dir + "/system.db"));
        WriteConfigInt(kExtenderTypeKey, 0);
        // The cached task id is shared by the whole process. It is cleared here and again in
        // TearDown, so that a task id from one test's project is not taken for a task of the next.
        Project::SetCachedActiveTaskID(-1);
        InstallMeasurementServices();
        InstallMeasureRunServices();
        g_dataMgrSeam.Set(&DataMgr::Instance());
        g_freeSpaceQuerySeam.Set(&PlentyOfSpace);
        Log::InstallHooks();
        PhaseObjects::CreateInstance();
        // In place of the devices' own host: the recorded bus.
        g_busHostSeam.Set(&m_host);
        Instrument::CreateInstance();
        {
            // The device set is changed under its own lock. The fixture keeps plain pointers to
            // the switch and the transmitter for scripting them and does not delete them itself.
            POLocker lock(__FILE__, __LINE__);
            sw = new ScriptedSwitch(&calls);
            tx = new ScriptedTransmitter(&calls);
            PhaseObjects::Get().SetSwitch(sw);
            PhaseObjects::Get().SetTransmitter(tx);
            PhaseObjects::Get().SetReceiver(new OneChannelReceiver);
        }
        // The task must be in the instrument before the pages are built and shown, since the
        // borehole page reads its levels and start state from it on entry.
        MakeTask();
        category = MakeCategory(mgr, 7023, strid::MEASURE_LABEL, "MEASURE");
        page = new BoreholeLogPage(category);
        category->AddPage(page);
        // A second page in the same category. Switching to it makes the borehole page leave, which
        // is when changed levels are written, and switching back makes it read the task again.
        other = new ProbePage(&journal, category, 7099, strid::PROGRESS_LABEL);
        category->AddPage(other);
        Add(category);
    }
    void TearDown() override
    {
        // The frame goes first, while the instrument, the devices and the seams its pages may use
        // still exist. The page pointer is afterwards only compared with null.
        FrameTest::TearDown();
        if (!page)
            return;
        Log::SetProject(nullptr);
        // Taken down in the reverse order of creation: the instrument before the devices, and both
        // before the seams they were running with are cleared.
        Instrument::DeleteInstance();
        PhaseObjects::DeleteInstance();
        DataMgr::Instance().UnLoad();
        g_busHostSeam.Set(nullptr);
        g_exceptionLogSinkSeam.Set(nullptr);
        g_freeSpaceQuerySeam.Set(nullptr);
        g_dataMgrSeam.Set(nullptr);
        RemoveMeasureRunServices();
        RemoveMeasurementServices();
        Project::SetCachedActiveTaskID(-1);
        wxLog::EnableLogging(true);
    }

    // Creates the project on disk, stores a task with its spread and protocol files, and then
    // gives both project and task to the instrument. The log works on a Project object of its own,
    // opened on the same folder.
    void MakeTask()
    {
        const std::string dir = m_dir + "/p";
        fs::create_directories(dir);
        WriteProbeFiles(m_dir);
        project = new Project;
        project->SetFolder(wxString::FromUTF8(dir));
        ASSERT_TRUE(project->CreateNewDB());
        Task row;
        row.SetName(wxT("Hole 1"));
        row.SetSpacing(WorldPoint(1, 1, 0.5));
        row.SetArrayCode(Task::kArrayCodeMode3);
        taskId = project->InsertTask(row, false);
        // The row gets its id from the insert. It is then read back under that id, given its two
        // files and saved, so the instrument later loads a complete task from the database.
        Task stored(project, taskId);
        stored.SetSpreadFile(wxString::FromUTF8(m_dir + "/probe_spread.xml"));
        stored.SetProtocolFile(wxString::FromUTF8(m_dir + "/probe_log.xml"));
        ASSERT_TRUE(stored.SaveToProjectDB(*project));
        auto* logProject = new Project;
        // Opening the folder needs the database that CreateNewDB made above, so this cannot move
        // before it.
        ASSERT_TRUE(logProject->OpenFolder(wxString::FromUTF8(dir)));
        Log::SetProject(logProject);
        // Held to the end of the method, because everything below changes the instrument or what
        // it owns.
        InstrumentLocker lock(__FILE__, __LINE__);
        project->SetActiveTask(stored);
        Instrument& ins = Instrument::Get();
        ins.SetProject(project);
        const int station = project->InsertStation(taskId, 0, GridPoint(0, 0, 0));
        ASSERT_GT(station, 0);
        ins.SetTask(new Task(project, taskId));
        ins.SetStation(station);
        AcqSettings* s = ins.GetAcqSettings();
        // Every curve in use is unassigned, so a test starts from an empty Up and Down list and
        // sees only what it assigns itself. The loop runs over a copy because the call inside it
        // changes the settings being listed.
        for (const BoreholelogSetting& b : std::vector<BoreholelogSetting>(s->GetBoreholelogSettings()))
            if (b.IsUsed())
                s->SetBoreholelogAssignment(b.GetModeInt(), eBoreholeNone);
    }

    // The caller must hold the instrument lock for as long as it uses the reference.
    Task& TheTask() { return *Instrument::Get().GetTask(); }
    // Sets the probe level in memory only, without writing a position row. With Id -1 a finite
    // level is expected to be written as one new row the first time the page is left.
    void SetTowed(double z, bool remote = false)
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Position& towed = TheTask().GetPosition()->GetTowed();
        towed = Position(WorldPoint(0, 0, z, remote));
        towed.Id = -1;
    }
    // The result is an int, so a test that needs decimals scales them up in the SQL: a depth of
    // 3.25 read as PosZ * 100 comes back as 325.
    int Count(const wxString& sql) { return project->GetDB().ExecuteScalar(sql); }
    // Position type 6 is the probe level, which gains a row per change. The fluid level is type 8
    // and keeps a single row that is updated.
    int TowedRows() { return Count(wxT("SELECT COUNT(*) FROM Positions WHERE PositionType = 6")); }
    wxString ProbeText() { return page->GetFrame()->GetProbeLevelRow()->GetStringValue(); }
    // Oldest first, so back() is the newest entry. It fails on an empty log, so use it after an
    // action that must have logged something.
    std::vector<wxString> LogRows()
    {
        std::vector<wxString> rows;
        wxSQLite3ResultSet r = project->GetDB().ExecuteQuery(wxT("SELECT WhatEnglish FROM Log ORDER BY ID"));
        while (r.NextRow())
            rows.push_back(r.GetString(0));
        return rows;
    }
    // Selects by the mode's value, which each entry carries as client data, and not by its place
    // in the list.
    void SelectMode(int mode) { page->GetFrame()->GetModeRow()->SetSelectionByClientData(mode, 0); }
    // A start whose shock warning the operator answers.
    void StartAccepting(bool accept)
    {
        // The script has to be running before Start, because Start returns only after the warning
        // is closed. The script holds exactly one step, so a second dialog fails the test and a
        // missing one leaves Done false.
        ModalAnswers script;
        script.Then([accept](wxDialog& d) {
            EXPECT_NE(dynamic_cast<ElectricWarningDialog*>(&d), nullptr) << d.GetTitle();
            d.EndModal(accept ? wxID_OK : wxID_CANCEL);
        });
        script.Start();
        page->Start();
        EXPECT_TRUE(script.Done());
    }
    // Settle lets the pending events run, so whatever the borehole page does on leaving is
    // finished when this returns.
    void ShowOther() { category->SelectPageByPointer(other); Settle(); }
    // The page as the window builds it in that language, in a category of
    // its own (window id), then shown.
    BoreholeLogPage* ShownInLanguage(const char* language, int id)
    {
        // The language is set before the page is constructed, so its texts are built in it. Each
        // call needs a window id not used before; the tests count up from a base of their own.
        SetLanguage(StringToLanguageCode(wxString(language)));
        CategoryWithTabs* c = MakeCategory(mgr, id, strid::MEASURE_LABEL, "MEASURE");
        auto* shown = new BoreholeLogPage(c);
        c->AddPage(shown);
        Add(c);
        mgr->RefreshLayout();
        mgr->SelectCategory(c);
        c->SelectPageByPointer(shown);
        Settle();
        return shown;
    }
    void ShowPage() { category->SelectPageByPointer(page); Settle(); }

    // Declared first because the bus below keeps a pointer to it. The host likewise refers to the
    // bus, and the installed starts to their recorder, so the order of these members matters.
    Calls calls;
    RecordingBus bus{&calls};
    Host m_host{&bus};
    RecordingStarts starts;
    // Keeps the recorder installed for the whole life of the fixture, so no test here can begin a
    // real measurement.
    ScopedBoreholeStartCalls installStarts{starts};
    ScriptedSwitch* sw = nullptr;
    ScriptedTransmitter* tx = nullptr;
    Project* project = nullptr;
    int taskId = -1;
    CategoryWithTabs* category = nullptr;
    BoreholeLogPage* page = nullptr;
    ProbePage* other = nullptr;
};

// ---- Start row ------------------------------------------------------------------

TEST(BoreholeStartRow, EachStartCheckCodeGivesItsStateAndText)
{
    // Codes 6 and 12 keep the start text but not the start state, so a caller has to go by the
    // state and not by the label to know whether a start is possible.
    const struct {
        int code;
        int state;
        const char* text;
    } cases[] = {
        {0, ROW_START_MEASURING, "< START MEASUREMENT >"},
        {3, ROW_START_MEASURING, "< START MEASUREMENT >"},
        {8, ROW_NOT_READY, "No receiver channels available"},
        {11, ROW_NO_TASK, "< No active task. Create new >"},
        {13, ROW_SAFETY_STOP, "< SAFETY SWITCH STOP >"},
        {15, ROW_NOT_READY, "No data points to measure"},
        {16, ROW_STOP_MEASURING, "< Stop Measuring >"},
        {17, ROW_NOT_READY, "Not a borehole task"},
        {23, ROW_NOT_READY, "Disk space low. Can not measure."},
        {6, ROW_NOT_READY, "< START MEASUREMENT >"},
        {12, ROW_NOT_READY, "< START MEASUREMENT >"},
    };
    for (const auto& c : cases) {
        const BoreholeStartRow row = BoreholeStartRowFor(c.code);
        EXPECT_EQ(row.state, c.state) << c.code;
        EXPECT_EQ(row.text, wxString::FromUTF8(c.text)) << c.code;
    }
}

TEST(BoreholeModeList, UpAndDownFollowTheAssignmentsInTheSettingsOrder)
{
    // The default assignments are removed first, so the lists below hold nothing but the five
    // curves assigned here. The long normal is assigned to both directions and must show up in
    // both lists.
    AcqSettings s;
    for (const BoreholelogSetting& b : std::vector<BoreholelogSetting>(s.GetBoreholelogSettings()))
        if (b.IsUsed())
            s.SetBoreholelogAssignment(b.GetModeInt(), eBoreholeNone);
    s.SetBoreholelogAssignment(eModeTemperature, eBoreholeUp);
    s.SetBoreholelogAssignment(eModeSelfPotential, eBoreholeUp);
    s.SetBoreholelogAssignment(eModeShortNormal, eBoreholeUp);
    s.SetBoreholelogAssignment(eModeLongNormal, eBoreholeUpAndDown);
    s.SetBoreholelogAssignment(eModeFluidResistivity, eBoreholeDown);
    s.BoreholeStepUp = 2;
    s.BoreholeStepDown = 4;
    const struct {
        int mode;
        std::vector<int> list;
        int factor;
    } cases[] = {
        {eModeUp, {1003, 1004, 1007, 1008}, 2},
        {eModeDown, {1008, 1010}, -4},
        {eModeShortNormal, {1007}, 0},
        {eModeTemperature, {1003}, 0},
        {eModeElectrodeCheckCurrent, {}, 0},
        {eModeDepolarizing, {}, 0},
        {eModeLevelCheckCurrent, {}, 0},
    };
    for (const auto& c : cases) {
        // A value no case expects, so that the 0 of a single curve or a procedure is known to have
        // been written and not merely left over.
        int factor = 99;
        // Down returns its step count negated, 4 becoming -4, because moving down lowers the
        // level. A single curve and the probe procedures return 0 and do not move the probe; the
        // procedures also have no curves to log.
        EXPECT_EQ(BoreholeModeList(c.mode, s, &factor), c.list) << c.mode;
        EXPECT_EQ(factor, c.factor) << c.mode;
    }
    // Nothing assigned to a direction: nothing to measure.
    AcqSettings none = s;
    // Clears each of the assigned curves again. The null passed for the factor below shows that a
    // caller may ask for the list alone.
    for (int m : {3, 4, 7, 8, 9, 10})
        none.SetBoreholelogAssignment(m, eBoreholeNone);
    EXPECT_TRUE(BoreholeModeList(eModeUp, none, nullptr).empty());
}

TEST(ElectrodeTestText, EachResultCodeHasItsText)
{
    // The resistance is printed in whole ohms, so 120.4 becomes 120. A code outside the known ones
    // gives a fixed text without any resistance.
    const struct {
        int code;
        double ohms;
        const char* text;
    } cases[] = {
        {2, 400000, "Electrode contact fail. Resistance C to P is 400000 Ohm"},
        {3, 2500, "Electrode bad. Resistance C to P is 2500 Ohm"},
        {4, 120.4, "Electrode OK. Resistance C to P is 120 Ohm"},
        {5, 1, "Unknown result"},
        {0, 1, "Unknown result"},
    };
    for (const auto& c : cases) {
        ElectrodeTestResult r;
        r.code = c.code;
        r.resistance = c.ohms;
        EXPECT_EQ(ElectrodeTestText(r), wxString(c.text)) << c.code;
    }
    // Checked apart from the table because only the start of the text is fixed here; what follows
    // "Error: " is left open.
    ElectrodeTestResult error;
    error.code = 1;
    EXPECT_TRUE(ElectrodeTestText(error).StartsWith(wxT("Error: ")));
}

// ---- The page ---------------------------------------------------------------------

TEST_F(BoreholePageTest, RowsTableAndStartStateOnEntry)
{
    // Set before the page is first shown, since the page takes the level from the task on entry.
    SetTowed(10);
    Start();
    ASSERT_EQ(ShownId(), BoreholeLogPage::kPageId);
    BoreholeLogFrame* frame = page->GetFrame();
    EXPECT_EQ(RowIds(frame, BoreholeLogFrame::kListId), (std::vector<int>{8602, 8605, 8606, 8607, 8604, 8603}));
    // Index 2 is row 8606, Move Up. The help test depends on this being the focused row on entry.
    EXPECT_EQ(frame->GetList()->GetFocusIndex(), 2);
    ChoiceSetting* mode = frame->GetModeRow();
    std::vector<int> data;
    // The mode value is stored in the pointer-sized client data itself, so it is converted back to
    // a number and never followed as a pointer.
    for (unsigned i = 0; i < mode->GetCount(); ++i)
        data.push_back(int(reinterpret_cast<wxIntPtr>(mode->GetClientData(i))));
    EXPECT_EQ(data, (std::vector<int>{15, 14, 2, 5, 12, 3, 4, 7, 8, 9, 10}));
    wxGrid* grid = frame->GetGrid();
    EXPECT_EQ(grid->GetNumberRows(), 13);
    EXPECT_EQ(grid->GetNumberCols(), 3);
    EXPECT_EQ(grid->GetColLabelValue(0), wxT("Z"));
    EXPECT_EQ(grid->GetColLabelValue(1), wxT("Prop."));
    EXPECT_EQ(grid->GetColLabelValue(2), wxT("Value"));
    // The task read on entry: the borehole task can start.
    EXPECT_EQ(page->GetSpacingZ(), 0.5);
    EXPECT_EQ(ProbeText(), wxT("10"));
    EXPECT_EQ(frame->GetActionState(), ROW_START_MEASURING);
    EXPECT_EQ(frame->GetStartRow()->GetLabel(), wxT("< START MEASUREMENT >"));

    // A task of another survey type.
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        TheTask().SetArrayCode(11);
    }
    // The start state is worked out on entry, so the page has to be left and shown again before it
    // notices the changed task.
    ShowOther();
    ShowPage();
    EXPECT_EQ(frame->GetStartRow()->GetLabel(), wxT("Not a borehole task"));
    // Called directly, not through the row, to show that the start itself refuses. The refusal
    // comes before a session is created, so the session table stays empty.
    page->Start();
    EXPECT_TRUE(starts.starts.empty());
    EXPECT_EQ(Count(wxT("SELECT COUNT(*) FROM Sessions")), 0);
}

TEST_F(BoreholePageTest, UpDownAndSingleCurveStartsHandTheirModesOver)
{
    {
        // The block ends the lock before the page is started, so the page can take it for its own
        // reading of the task.
        InstrumentLocker lock(__FILE__, __LINE__);
        AcqSettings* s = Instrument::Get().GetAcqSettings();
        s->SetBoreholelogAssignment(eModeTemperature, eBoreholeUp);
        s->SetBoreholelogAssignment(eModeSelfPotential, eBoreholeUp);
        s->SetBoreholelogAssignment(eModeShortNormal, eBoreholeUp);
        s->SetBoreholelogAssignment(eModeLongNormal, eBoreholeUpAndDown);
        s->SetBoreholelogAssignment(eModeFluidResistivity, eBoreholeDown);
        s->BoreholeStepUp = 2;
        s->BoreholeStepDown = 1;
    }
    SetTowed(10);
    Start();
    const struct {
        int mode;
        std::vector<int> modes;
        int factor;
    } cases[] = {
        {eModeUp, {1003, 1004, 1007, 1008}, 2},
        {eModeDown, {1008, 1010}, -1},
        {eModeShortNormal, {1007}, 0},
    };
    for (const auto& c : cases) {
        // Counted before each start, so the check below proves that this case added exactly one
        // start and did not just find an earlier one.
        const size_t before = starts.starts.size();
        SelectMode(c.mode);
        StartAccepting(true);
        ASSERT_EQ(starts.starts.size(), before + 1) << c.mode;
        const StartRecord& r = starts.starts.back();
        EXPECT_EQ(r.modes, c.modes) << c.mode;
        EXPECT_EQ(r.taskId, taskId);
        EXPECT_GT(r.stationId, 0);
        // Each accepted start creates its own session row and hands over that id. The newest id
        // must therefore match, and three starts leave three sessions.
        EXPECT_EQ(r.sessionId, Count(wxT("SELECT MAX(ID) FROM Sessions")));
        // The page keeps the step for the end of the measurement: 2 for Up, -1 for Down and 0 for
        // a single curve, taken from the step counts set above.
        EXPECT_EQ(page->GetStepFactor(), c.factor) << c.mode;
        EXPECT_EQ(LogRows().back(), wxString::Format(wxT("Start borehole <%s> at probe level 10.00"),
                                                     GetBoreholeModeLabel(c.mode)));
    }
    EXPECT_EQ(Count(wxT("SELECT COUNT(*) FROM Sessions")), 3);
    // The warning declined: no session and no start.
    SelectMode(eModeUp);
    // The session is created after the warning is accepted, so declining it leaves the count at
    // three.
    StartAccepting(false);
    EXPECT_EQ(starts.starts.size(), 3u);
    EXPECT_EQ(Count(wxT("SELECT COUNT(*) FROM Sessions")), 3);
    // A curve no measure of the protocol logs, and an empty Down list: no
    // request and no question.
    SelectMode(eModeLateral18foot);
    // No script is running here, so a warning would stay unanswered. That the call returns at all
    // shows that the page refused before asking.
    page->Start();
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        // The long normal moves from both directions to Up alone, and the fluid resistivity is
        // dropped. Those were the two curves of the Down list, so it is now empty.
        Instrument::Get().GetAcqSettings()->SetBoreholelogAssignment(eModeLongNormal, eBoreholeUp);
        Instrument::Get().GetAcqSettings()->SetBoreholelogAssignment(eModeFluidResistivity, eBoreholeNone);
    }
    SelectMode(eModeDown);
    page->Start();
    EXPECT_EQ(starts.starts.size(), 3u);
    EXPECT_EQ(Count(wxT("SELECT COUNT(*) FROM Sessions")), 3);
}

TEST_F(BoreholePageTest, TheEndOfAMeasurementStepsTheProbeLevelOnlyWhileShown)
{
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        AcqSettings* s = Instrument::Get().GetAcqSettings();
        s->SetBoreholelogAssignment(eModeShortNormal, eBoreholeUpAndDown);
        s->BoreholeStepUp = 2;
        s->BoreholeStepDown = 1;
    }
    SetTowed(10);
    Start();
    SelectMode(eModeUp);
    StartAccepting(true);
    // Status 1 means that the measurement is running and must leave the level alone; status 0, its
    // end, makes the step.
    mgr->OnMeasuringStatusChanged(1);
    EXPECT_EQ(ProbeText(), wxT("10"));
    mgr->OnMeasuringStatusChanged(0);
    // Two steps of the task's 0.5 m spacing are added: 10 + 2 x 0.5 = 11.
    EXPECT_EQ(ProbeText(), wxT("11"));

    page->GetFrame()->GetProbeLevelRow()->SetValue(10.0);
    SelectMode(eModeDown);
    StartAccepting(true);
    mgr->OnMeasuringStatusChanged(0);
    // One step down from the restored 10: 10 - 1 x 0.5 = 9.5. The step belongs to the start just
    // made, so the earlier Up start must no longer count.
    EXPECT_EQ(ProbeText(), wxT("9.5"));
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        // The task in memory follows the shown level. Its Id stays -1, the same state that
        // SetTowed leaves behind.
        EXPECT_EQ(TheTask().GetPosition()->GetTowed().point.z, 9.5);
        EXPECT_EQ(TheTask().GetPosition()->GetTowed().Id, -1);
    }
    // Ended while another page is shown: the level stays.
    ShowOther();
    // Sent to the page itself and not through the manager, so the notice certainly reaches the
    // page while it is hidden. The Down start's step is still pending and must not be applied.
    page->OnMeasuringStatusChanged(0);
    page->OnEmergencyStopStatus(true);
    ShowPage();
    EXPECT_EQ(ProbeText(), wxT("9.5"));
    // Move Up and Move Down by the step counts, whatever the mode.
    SelectMode(eModeShortNormal);
    // From 9.5 one Move Up adds 2 x 0.5 and gives 10.5; the two Move Downs that follow take away
    // 0.5 each and return to 9.5.
    Click(page->GetFrame(), BoreholeLogFrame::kMoveUpId);
    EXPECT_EQ(ProbeText(), wxT("10.5"));
    Click(page->GetFrame(), BoreholeLogFrame::kMoveDownId);
    Click(page->GetFrame(), BoreholeLogFrame::kMoveDownId);
    EXPECT_EQ(ProbeText(), wxT("9.5"));
}

TEST_F(BoreholePageTest, LevelsGoBackToTheTaskOnlyWhenChanged)
{
    SetTowed(10);
    Start();
    // Counted before the first leave, because that leave adds a row of its own for the level set
    // in memory. The later counts are all relative to this one.
    const int before = TowedRows();
    ShowOther();
    EXPECT_EQ(TowedRows(), before + 1);
    // Five visits that change nothing write nothing.
    for (int i = 0; i < 5; ++i) {
        ShowPage();
        ShowOther();
    }
    EXPECT_EQ(TowedRows(), before + 1);
    // The fluid level has one row from the first leave on. The visits above must not have added
    // another.
    EXPECT_EQ(Count(wxT("SELECT COUNT(*) FROM Positions WHERE PositionType = 8")), 1);
    // A changed level is one new row, and the fluid level one update.
    ShowPage();
    page->GetFrame()->GetProbeLevelRow()->SetValue(12.0);
    page->GetFrame()->GetFluidLevelRow()->SetValue(3.25);
    ShowOther();
    // One row more than after the first leave: the change from 10 to 12 adds a row and does not
    // overwrite the old one.
    EXPECT_EQ(TowedRows(), before + 2);
    EXPECT_DOUBLE_EQ(project->GetDB().ExecuteScalar(
                         wxT("SELECT CAST(PosZ * 100 AS INTEGER) FROM Positions WHERE PositionType = 8")),
                     325);
    // A level within 2^-22 m of the stored one is not written again.
    ShowPage();
    // 2^-22 is about 0.00000024 and the entry differs from 3.25 by 0.0000001, so it counts as
    // unchanged.
    page->GetFrame()->GetFluidLevelRow()->GetTextCtrl()->SetValue(wxT("3.2500001"));
    ShowOther();
    // The factor of ten million brings the seventh decimal into the whole number, where the small
    // difference would otherwise be lost in the cast.
    EXPECT_EQ(Count(wxT("SELECT CAST(PosZ * 10000000 AS INTEGER) FROM Positions WHERE PositionType = 8")),
              32500000);
}

TEST_F(BoreholePageTest, ARemoteProbeLevelStaysRemote)
{
    SetTowed(0, true);
    Start();
    // A remote level is shown as "inf", although the stored depth is 0. The page must go by the
    // remote flag and not by the number.
    EXPECT_EQ(ProbeText(), wxT("inf"));
    const int before = TowedRows();
    // Each round leaves the page and enters it again. Reading the row back must not turn "inf"
    // into a finite depth, neither in the database nor in the task.
    for (int i = 0; i < 3; ++i) {
        ShowOther();
        ShowPage();
    }
    EXPECT_EQ(TowedRows(), before);
    InstrumentLocker lock(__FILE__, __LINE__);
    EXPECT_TRUE(TheTask().GetPosition()->GetTowed().point.remote);
}

TEST_F(BoreholePageTest, StartWithoutATaskGoesToTheTasks)
{
    Start();
    // Another project, without an active task.
    fs::create_directories(m_dir + "/q");
    auto* empty = new Project;
    empty->SetFolder(wxString::FromUTF8(m_dir + "/q"));
    ASSERT_TRUE(empty->CreateNewDB());
    // Replaces the instrument while the page is already open and showing a startable task. The
    // page therefore has to check again at the start and cannot rely on what it read on entry.
    Instrument::DeleteInstance();
    Instrument::CreateInstance();
    Project::SetCachedActiveTaskID(-1);
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetProject(empty);
    }
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        // Confirms the premise first: the start check itself reports the missing task. The lock
        // ends with the block, before the page is started.
        EXPECT_EQ(Instrument::Get().CanStartMeasure(false, 3), kStartNoTask);
    }
    page->Start();
    Settle();
    EXPECT_EQ(page->GetFrame()->GetActionState(), ROW_NO_TASK);
    // Exactly one jump to category 7020, and no start beside it.
    EXPECT_EQ(gotos, (std::vector<int>{7020}));
    EXPECT_TRUE(starts.starts.empty());
}

TEST_F(BoreholePageTest, HelpPerRow)
{
    // One count per row from top to bottom. Index 6 lies past the six rows and must give an empty
    // help, as must -1, which stands for no focused row.
    const size_t counts[] = {3, 3, 2, 2, 2, 2, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(BoreholeLogPage::HelpForRow(i).size(), counts[i]) << i;
    EXPECT_TRUE(BoreholeLogPage::HelpForRow(-1).empty());
    EXPECT_EQ(BoreholeLogPage::HelpForRow(3)[0].text, "Manually change the measurement depth downwards one step.");
    // A search from position 0 that finds its text at 0 means that the help begins with it; the
    // rest of the sentence is not compared.
    EXPECT_EQ(BoreholeLogPage::HelpForRow(4)[1].text.rfind("Because the \"Probe Level (m)\" value", 0), 0u);
    Start();
    // F9 on the focused row (Move Up) opens its help.
    ModalAnswers script;
    script.Then([](wxDialog& d) {
        EXPECT_TRUE(ReadHelp(d).text.Contains(wxT("upwards one step")));
        d.EndModal(wxID_CANCEL);
    });
    script.Start();
    // Opens a modal help dialog and so returns only after the script has read and closed it.
    Press(page->GetFrame(), WXK_F9, BoreholeLogFrame::kListId);
    EXPECT_TRUE(script.Done());
    // No focused row: no help.
    page->GetFrame()->GetList()->SetFocusIndex(-1);
    SendKey(page->GetFrame(), WXK_F9);
    // Checked directly, without a script, since no dialog is expected to open.
    EXPECT_EQ(ActiveModal(), nullptr);
}

TEST_F(BoreholePageTest, TheTableShowsTheNewestThirteenValues)
{
    DataMgr& data = DataMgr::Instance();
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        data.Load(*project, TheTask(), true);
    }
    // The depth shown in the table comes through the measure: value to measure 501, measure to
    // position 901, position to 12.5 m. The depths inside the data points all differ from 12.5, so
    // a mix-up would show.
    data.AddPosition(901, WorldPoint(0, 0, 12.5));
    data.AddMeasure(501, 901);
    // The curve shown comes through the data point: mode 1007 appears as SN, while mode 0 of the
    // next one belongs to no curve and appears as "--".
    data.AddDatapoint(105, WorldPoint(0, 0, 1), WorldPoint(0, 0, 2), WorldPoint(0, 0, 3), WorldPoint(0, 0, 4),
                      WorldPoint(0, 0, 2.5), false, 1007, 1.0);
    data.AddDatapoint(106, WorldPoint(0, 0, 1), WorldPoint(0, 0, 2), WorldPoint(0, 0, 3), WorldPoint(0, 0, 5),
                      WorldPoint(0, 0, 3), false, 0, 0.0);
    // Twenty values for thirteen rows, so the seven oldest, 100 to 106, must not appear. The two
    // newest cover the missing links: one has no curve, the other neither curve nor known measure.
    for (int i = 0; i < 20; ++i) {
        DPV v;
        v.TaskID = taskId;
        v.MeasureID = i < 19 ? 501 : 77; // the newest: a measure not held
        v.DPID = i < 18 ? 105 : 106;     // the two newest: no borehole curve
        v.DatatypeID = 2;
        v.DataValue = 100.0 + i;
        data.AddDPV(v);
    }
    Start();
    wxGrid* grid = page->GetFrame()->GetGrid();
    // Builds the expected text with the program's own formatter, so the loop tests which value
    // stands in which row and not how numbers are written. The literal 12.5 at the end of the test
    // keeps the formatter itself honest.
    const auto text = [](double value, int type) {
        wxString unit;
        const wxString number = FormatValue(value, type, unit, 3);
        return number + wxT(" ") + unit.Strip(wxString::leading);
    };
    for (int row = 0; row < 13; ++row) {
        // The newest is on top: row 0 shows value 119 and row 12 shows 107.
        const int i = 19 - row;
        EXPECT_EQ(grid->GetCellValue(row, 2), text(100.0 + i, 2)) << row;
        // A value whose measure is not held is shown at depth 0 and is not left out. Row 1 has a
        // known measure but no curve, so it shows 12.5 with "--".
        EXPECT_EQ(grid->GetCellValue(row, 0), text(i == 19 ? 0.0 : 12.5, 15)) << row;
        EXPECT_EQ(grid->GetCellValue(row, 1), i >= 18 ? wxT("--") : wxT("SN")) << row;
    }
    EXPECT_TRUE(text(12.5, 15).StartsWith(wxT("12.5")));
}

// ---- The probe procedures -------------------------------------------------------

TEST_F(BoreholePageTest, TheElectrodeTestGradesTheContactAndFreesTheDevices)
{
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        AcqSettings* s = Instrument::Get().GetAcqSettings();
        s->ElectrodeResistanceBadLimit.Low = 1000;
        s->ElectrodeResistanceBadLimit.High = 300000;
    }
    Start();
    // With the limits set above, 2500 lies between 1000 and 300000 and is graded 3, which is the
    // "bad" text and not a failed contact.
    tx->gradeResistance = true;
    tx->next.resistance = 2500;
    SelectMode(eModeElectrodeCheckCurrent);
    wxString shown;
    {
    // Three dialogs in order: the instruction to connect the electrodes, the shock warning and the
    // result. The script lives in its own block, so its timer has stopped before the second script
    // starts looking for the same kind of dialogs.
    ModalAnswers script;
    script.Then([](wxDialog& d) {
              EXPECT_TRUE(Texts(&d).Contains(wxT("Connectect C and P electrode. Isolate probe takeouts. ")));
              d.EndModal(wxID_OK);
          })
        .Then([](wxDialog& d) { d.EndModal(wxID_OK); }) // the shock warning
        .Then([&](wxDialog& d) {
            shown = Texts(&d);
            d.EndModal(wxID_OK);
        });
    script.Start();
    page->Start();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(shown.Contains(wxT("Electrode bad. Resistance C to P is 2500 Ohm"))) << shown;
    EXPECT_EQ(LogRows().back(), wxT("Electrode bad. Resistance C to P is 2500 Ohm"));
    // The relays are set before the transmitter starts its test, and the bus is released before
    // the transmitter goes to standby.
    EXPECT_EQ(calls, (Calls{"BoardAddressRelay 2", "SetRelays 0", "TestStart", "TestCheck", "BusReleased",
                            "Standby"}));
    EXPECT_TRUE(starts.starts.empty());
    }

    // A switch fault: told, logged, and the devices freed all the same.
    calls.clear();
    // With the relays failing, neither TestStart nor TestCheck may follow: the transmitter must
    // not be driven when the electrodes are not connected.
    sw->failRelays = true;
    ModalAnswers failing;
    failing.Then([](wxDialog& d) { d.EndModal(wxID_OK); })
        .Then([](wxDialog& d) { d.EndModal(wxID_OK); })
        .Then([&](wxDialog& d) {
            shown = Texts(&d);
            d.EndModal(wxID_OK);
        });
    failing.Start();
    page->Start();
    EXPECT_TRUE(failing.Done());
    EXPECT_TRUE(shown.Contains(wxT("Selector 3 does not answer"))) << shown;
    EXPECT_EQ(LogRows().back(), wxT("Selector 3 does not answer"));
    EXPECT_EQ(calls, (Calls{"BoardAddressRelay 2", "SetRelays 0", "BusReleased", "Standby"}));
}

// Plays the operator at the progress display. Each Open begins a phase, so the number of titles is
// the number of the current phase, and Update returns false once the chosen phase has reached the
// chosen second.
class ScriptedDepolarizeProgress : public DepolarizeProgress {
public:
    void Open(wxWindow*, const wxString& title, const wxString&, int) override { titles.push_back(title); }
    bool Update(int elapsed) override
    {
        last = elapsed;
        // With phase 2 and second 30, nothing is cancelled while one title is held; after the
        // second Open the first update at 30 or more returns false. Phase 0 never matches, because
        // Open comes before Update.
        return !(int(titles.size()) == cancelPhase && elapsed >= cancelAt);
    }
    void Close() override { ++closes; }
    std::vector<wxString> titles;
    int cancelPhase = 0; // 1 or 2: cancel in that phase
    int cancelAt = 0;
    int last = -1;
    int closes = 0;
};

TEST_F(BoreholePageTest, TheDepolarizeCycleRunsTwoPhasesOnTheProgramClock)
{
    Start();
    SelectMode(eModeDepolarizing);
    // The times show two phases of 300 seconds with the elapsed count starting again in each.
    // Cancelled at 120 in the first phase the cycle takes 120 seconds; at 30 in the second it
    // takes 300 + 30 = 330.
    const struct {
        int cancelPhase;
        int cancelAt;
        int seconds;
        const char* row;
        size_t phases;
    } cases[] = {
        {0, 0, 600, "Depolarize done\n", 2},
        {1, 120, 120, "Cancel depolarize in connect remote C to P phase\n", 1},
        {2, 30, 330, "Cancel depolarize in normalize phase\n", 2},
    };
    for (const auto& c : cases) {
        // The clock moves itself forward when the cycle waits, so ten minutes of program time pass
        // without real waiting. Clock, progress and their installers last for one case each.
        ManualClock clock;
        clock.SetAutoAdvance(true);
        ScopedClock useClock(clock);
        ScriptedDepolarizeProgress progress;
        progress.cancelPhase = c.cancelPhase;
        progress.cancelAt = c.cancelAt;
        ScopedDepolarizeProgress useProgress(progress);
        calls.clear();
        const Clock::TimePoint start = clock.Now();
        StartAccepting(true);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - start).count(), c.seconds)
            << c.row;
        // The log keeps the row without its line break.
        EXPECT_EQ(LogRows().back() + wxT("\n"), wxString(c.row));
        // A cancel in the first phase must end the cycle there, so the second progress display is
        // never opened. Each one that was opened is also closed, even after a cancel.
        EXPECT_EQ(progress.titles.size(), c.phases);
        EXPECT_EQ(progress.titles[0], wxT("Depolarizing"));
        EXPECT_EQ(progress.closes, int(c.phases));
        // The bus served the first phase only and was released after it.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "BusReleased"), 1) << c.row;
    }
    EXPECT_TRUE(starts.starts.empty());
}

// ---- The level check --------------------------------------------------------------

class LevelCheckTest : public BoreholePageTest {};

TEST_F(LevelCheckTest, TheContactIsRetestedAboutFourTimesASecondAfterNext)
{
    Start();
    auto* dialog = new FindWaterLevelDialog(Frame());
    // Shown without a modal loop, so the test can watch the dialog from outside. The shock warning
    // is then the only modal dialog for the script to answer.
    dialog->Show();
    Settle();
    EXPECT_EQ(RowIds(dialog), (std::vector<int>{wxID_CANCEL, wxID_OK}));
    EXPECT_EQ(dialog->GetTitle(), wxT("Find Fluid Level"));
    // Nothing is tested before Next.
    const auto wait = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    // Waits 600 ms, longer than two periods of the 250 ms timer, so a test running before Next
    // would have been counted.
    Until([&] { return std::chrono::steady_clock::now() > wait; });
    EXPECT_EQ(tx->checks, 0);
    tx->next.code = 4;
    ModalAnswers warning;
    warning.Then([](wxDialog& d) { d.EndModal(wxID_OK); });
    warning.Start();
    // Returns after the warning has been answered, so the test is already running when the next
    // line looks.
    Click(dialog, wxID_OK);
    EXPECT_TRUE(warning.Done());
    EXPECT_TRUE(dialog->IsTestRunning());
    // No TestCheck yet: starting the test only connects and begins it, and the first reading waits
    // for the timer.
    EXPECT_EQ(calls, (Calls{"BoardAddressRelay 12", "SetRelays 0", "TestStart"}));
    const auto begin = std::chrono::steady_clock::now();
    Until([&] { return tx->checks >= 8; }, std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Eight retests on a 250 ms timer: about two seconds, never a busy loop.
    EXPECT_GE(seconds, 1.5);
    // Bounded on both sides: eight checks need about two seconds, and the rate may not pass six a
    // second even when the timer catches up on a busy machine.
    EXPECT_LE(tx->checks / seconds, 6.0);
    EXPECT_EQ(dialog->GetState(), FindWaterLevelDialog::kFluid);

    // Grades 3 and 4 both count as contact with the fluid; only the failed contact of grade 2
    // means no fluid. The last case returns to 4 to show that the state can also change back.
    const struct {
        int code;
        int state;
    } cases[] = {{3, FindWaterLevelDialog::kFluid}, {2, FindWaterLevelDialog::kNoFluid},
                 {4, FindWaterLevelDialog::kFluid}};
    for (const auto& c : cases) {
        tx->next.code = c.code;
        const int n = tx->checks;
        // Waits for two further checks, so the state that is then read comes from a reading taken
        // with the new code.
        Until([&] { return tx->checks > n + 1; });
        EXPECT_EQ(dialog->GetState(), c.state) << c.code;
    }
    // No reading is no answer: not "no fluid", and logged once.
    tx->next.code = 1;
    const int n = tx->checks;
    // Three checks with the same error, so that the single log row below proves that repeats are
    // left out.
    Until([&] { return tx->checks > n + 2; });
    EXPECT_EQ(dialog->GetState(), FindWaterLevelDialog::kFluid);
    const auto rows = LogRows();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const wxString& r) { return r.StartsWith("Error: "); }),
              1);
    // A top-level window is deleted later, from the event loop, so Settle is needed for it to be
    // gone before the fixture is taken down.
    dialog->Destroy();
    Settle();
}

TEST_F(LevelCheckTest, KeysCloseWithTheirResultAndTheDevicesAreFreed)
{
    Start();
    SelectMode(eModeLevelCheckCurrent);
    // The three keys must close with the same result, different from that of the dialog's buttons.
    for (int key : {int(WXK_ESCAPE), int(WXK_CANCEL), int(WXK_F10)}) {
        calls.clear();
        int result = 0;
        ModalAnswers script;
        script.Then([&, key](wxDialog& d) {
            EXPECT_NE(dynamic_cast<FindWaterLevelDialog*>(&d), nullptr);
            // The key itself must end the dialog. The step does not call EndModal, so a key
            // without effect would leave the dialog open.
            SendKey(&d, key);
            result = d.GetReturnCode();
        });
        script.Start();
        page->Start();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(result, FindWaterLevelDialog::kKeyResult) << key;
        // Next was never pressed, so no test ran, yet the devices are still released. The release
        // belongs to the end of the dialog and not to the end of a test.
        EXPECT_EQ(calls, (Calls{"BusReleased", "Standby"})) << key;
    }
    // A transmitter fault during the test ends the dialog with a box; the
    // devices are freed all the same.
    calls.clear();
    wxString shown;
    {
    ModalAnswers failing;
    failing
        .Then([&](wxDialog& d) {
            // Next (the shock warning is the next step), then the fault.
            auto* dialog = dynamic_cast<FindWaterLevelDialog*>(&d);
            ASSERT_NE(dialog, nullptr);
            // Opens the shock warning and does not return until the second step has accepted it,
            // while this first step is still running. This is the nested case the script's
            // deferred call allows for.
            Click(&d, wxID_OK);
            // Set before the event loop runs again, so the very first timed check throws. That is
            // why the expected list below holds a single TestCheck.
            tx->failCheck = true;
            EXPECT_TRUE(Until([&] { return !dialog->IsTestRunning(); }));
        })
        .Then([](wxDialog& d) { d.EndModal(wxID_OK); })
        .Then([&](wxDialog& d) {
            shown = d.GetTitle() + wxT("|") + Texts(&d);
            d.EndModal(wxID_OK);
        });
    failing.Start();
    page->Start();
    EXPECT_TRUE(failing.Done());
    EXPECT_TRUE(shown.StartsWith(wxT("Transmitter error|"))) << shown;
    EXPECT_TRUE(shown.Contains(wxT("Transmitter overheated"))) << shown;
    EXPECT_EQ(calls, (Calls{"BoardAddressRelay 12", "SetRelays 0", "TestStart", "TestCheck", "BusReleased",
                            "Standby"}));
    }

    // A switch fault at the start of the test: told and logged.
    calls.clear();
    // The transmitter is made healthy again, so the fault in this part can come from the switch
    // alone.
    tx->failCheck = false;
    sw->failRelays = true;
    ModalAnswers switchFault;
    switchFault
        .Then([](wxDialog& d) { Click(&d, wxID_OK); })
        .Then([](wxDialog& d) { d.EndModal(wxID_OK); })
        .Then([&](wxDialog& d) {
            shown = Texts(&d);
            d.EndModal(wxID_OK);
        });
    switchFault.Start();
    page->Start();
    EXPECT_TRUE(switchFault.Done());
    EXPECT_TRUE(shown.Contains(wxT("Selector 3 does not answer"))) << shown;
    EXPECT_EQ(LogRows().back(), wxT("Selector 3 does not answer"));
    // The fault comes before the transmitter is started, so TestStart is missing from the list,
    // but the release and the standby are still there.
    EXPECT_EQ(calls, (Calls{"BoardAddressRelay 12", "SetRelays 0", "BusReleased", "Standby"}));
}

// ---- Languages ----------------------------------------------------------------------

TEST_F(BoreholePageTest, EveryLanguageFitsTheScreen)
{
    for (const char* language : kAllLanguages) {
        // Set before the frame is built, because the rows take their texts at construction.
        SetLanguage(StringToLanguageCode(wxString(language)));
        auto* frame = new BoreholeLogFrame(Frame(), wxID_ANY, wxEmptyString, wxPoint(0, 0), wxSize(640, 427),
                                           wxBORDER_NONE);
        Frame()->Layout();
        Settle();
        // Each distinct Start text is tried in every language, since the longest one is not the
        // same text in each.
        for (int code : {0, 11, 13, 15, 16, 17, 23, 8}) {
            frame->ShowStartText(frame->GetStartRow(), BoreholeStartRowFor(code).text);
            // The list lays its rows out on its size events.
            for (int pass = 0; pass < 2; ++pass) {
                frame->GetList()->SendSizeEvent();
                frame->Layout();
                Settle();
            }
            // On a loaded machine the toolkit hands out the rows' new sizes a
            // few loop turns later: a text still clipped after that is clipped.
            Until([&] { return Clipped(frame).empty(); }, std::chrono::seconds(3));
            // Compared with an empty list rather than tested for emptiness, so a failure prints
            // which texts are clipped.
            EXPECT_EQ(Clipped(frame), std::vector<std::string>()) << language << " " << code;
        }
        // Once per language is enough: the grid's labels do not depend on the Start row's code.
        EXPECT_EQ(ClippedGridLabels(frame), std::vector<std::string>()) << language;
        // The left rows grow with the language; the grid stays on the screen.
        Until([&] { return ColumnsPastRightEdge(frame).empty(); }, std::chrono::seconds(3));
        EXPECT_EQ(ColumnsPastRightEdge(frame), std::vector<std::string>()) << language;
        if (std::string(language) == "ger")
            SaveScreenshot(frame, wxT(KORVALIN_BINARY_DIR "/boreholelog_ger.png"));
        if (std::string(language) == "eng")
            SaveScreenshot(frame, wxT(KORVALIN_BINARY_DIR "/boreholelog_eng.png"));
        // Removed before the next language, so that the frames do not pile up over one another in
        // the same window.
        frame->Destroy();
        Settle();
    }
}

// In the window nobody sends the rows' list a size event: the page alone
// must keep the grid inside its width once the toolkit has laid the rows out
// (they widen with the language after the frame is built).
TEST_F(BoreholePageTest, TheGridEndsInsideThePageUnprompted)
{
    Start();
    // A fresh category id for each language, as the earlier categories stay in the window.
    int next = 7101;
    for (const char* language : {"eng", "ger", "fre", "spa"}) {
        BoreholeLogPage* shown = ShownInLanguage(language, next++);
        BoreholeLogFrame* frame = shown->GetFrame();
        wxGrid* grid = frame->GetGrid();
        // Two limits have to hold: the columns added up from the grid's left edge, and the grid
        // window itself. Either could pass the edge while the other does not.
        const auto inside = [&] {
            int right = grid->GetPosition().x + grid->GetRowLabelSize();
            for (int col = 0; col < grid->GetNumberCols(); ++col)
                right += grid->GetColSize(col);
            const int edge = std::min(frame->GetClientSize().x, shown->GetClientSize().x);
            // GetRight is the last pixel inside the grid, so it must be below the edge: a grid
            // ending at an edge of 640 has its last pixel at 639. The column sum is a width and
            // may equal the edge.
            return right <= edge && grid->GetRect().GetRight() < edge;
        };
        Until(inside, std::chrono::seconds(3));
        // Asked again after the wait, because the wait may also end by running out of time. The
        // message lists the sizes so that a failure can be understood without repeating it.
        EXPECT_TRUE(inside()) << language << ": grid " << grid->GetRect().x << "+" << grid->GetRect().width
                              << ", list " << frame->GetList()->GetRect().width << ", frame "
                              << frame->GetClientSize().x << ", page " << shown->GetClientSize().x;
    }
}


// The Start row's text keeps the rows' own face and sits in the middle of
// the row whenever one line of the row's final width holds it (the room
// other rows keep for their arrows included); only a text
// longer than that takes two lines of the smaller face, and no text widens
// the rows. The page is built as the window builds it: the rows reach their
// final width only after the frame was made.
TEST_F(BoreholePageTest, TheStartTextKeepsTheRowsFaceWhenOneLineHoldsIt)
{
    Start();
    int next = 7201;
    for (const char* language : kAllLanguages) {
        BoreholeLogFrame* frame = ShownInLanguage(language, next++)->GetFrame();
        SettingButton* start = frame->GetStartRow();
        wxStaticText* label = start->GetButtonText();
        const int rowPoints = start->GetFont().GetPointSize();
        // Taken before any of the texts is set, as the width that each of them must leave
        // unchanged.
        const int listWidth = frame->GetList()->GetSize().x;
        for (int code : {0, 11, 13, 15, 16, 17, 23, 8}) {
            const wxString text = BoreholeStartRowFor(code).text;
            frame->ShowStartText(start, text);
            Settle();
            wxClientDC dc(label);
            // Measured in the row's own face and not in the label's present one, which may still
            // be the smaller face of the text before.
            dc.SetFont(start->GetFont());
            const int oneLine = dc.GetTextExtent(text).x;
            // The room one line has in the laid-out row: the label's width
            // and the arrows' room beside it, which a row without arrows
            // need not keep.
            int room = label->GetSize().x;
            const wxSizerItemList& items = start->GetRowSizer()->GetChildren();
            for (auto it = items.begin(); it != items.end(); ++it)
                if ((*it)->GetWindow() == label)
                    for (auto side : {std::prev(it), std::next(it)})
                        if (side != items.end() && (*side)->IsSpacer() && (*side)->IsShown())
                            room += (*side)->GetSize().x;
            const wxRect l = label->GetRect();
            const int above = l.y;
            // GetBottom is the last pixel row of the label, hence the extra 1. A label at y 10 and
            // 20 high in a row of 40 has its bottom at 29, which leaves 40 - 29 - 1 = 10 below,
            // equal to the 10 above.
            const int below = start->GetClientSize().y - l.GetBottom() - 1;
            const std::string what = std::string(language) + " " + std::to_string(code) + " \"" +
                                     std::string(text.utf8_str()) + "\": text " + std::to_string(oneLine) +
                                     ", room " + std::to_string(room) + ", label y " + std::to_string(l.y) + "+" +
                                     std::to_string(l.height) + " in " + std::to_string(start->GetClientSize().y);
            // The face must follow from the measured widths in both directions: a text that fits
            // may not be made smaller, and one that does not fit must be.
            if (oneLine <= room)
                EXPECT_EQ(label->GetFont().GetPointSize(), rowPoints) << what;
            else
                EXPECT_LT(label->GetFont().GetPointSize(), rowPoints) << what;
            // One pixel of difference is allowed, because an odd amount of free height cannot be
            // divided equally.
            EXPECT_LE(std::abs(above - below), 1) << what;
            EXPECT_GE(above, 1) << what;
            EXPECT_EQ(frame->GetList()->GetSize().x, listWidth) << what;
        }
    }
}

} // namespace
} // namespace korvalin
