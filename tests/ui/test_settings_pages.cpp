// The Settings category on real widgets: the five pages with the real
// instrument, its acquisition settings and the system and project databases
// in a folder of the test's own. Keys go in where the keypad sends them;
// what the pages stored is read back through the settings' own database
// loads and compared with values worked out here.

#include "acqbase/acqsettings.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/transmitter.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"
#include "support/log_capture.h"
#include "ui/frame_fixture.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/kit/keyboard_runner.h"
#include "ui/kit/select_file_dialog.h"
#include "ui/measuring_calls.h"
#include "ui/pages/settings/boreholelog_settings_page.h"
#include "ui/pages/settings/ip_settings_page.h"
#include "ui/pages/settings/receiver_settings_page.h"
#include "ui/pages/settings/settings_rw_page.h"
#include "ui/pages/settings/transmitter_settings_page.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <wx/listbox.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/mount.h>

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using namespace korvalin::test;

// The on-screen keyboard as the operator uses it: types text into the field.
class TypingKeyboard : public KeyboardRunner {
public:
    // Puts the prepared text into the field in one go. SetValue also sends the control's text
    // event, so a row that listens for edits hears of it as it would of typing. The text has to be
    // set before the key that opens the keyboard, which TypeInto does.
    void Run(wxWindow*, wxTextCtrl* target, bool) override
    {
        if (target)
            target->SetValue(text);
    }
    wxString text;
};

// Lets a test say whether a measurement is running. Stopping does nothing here, so the state stays
// as the test set it until the test itself clears running.
class FakeMeasuring : public MeasuringCalls {
public:
    bool IsRunning() override { return running; }
    void StopMeasuring() override {}
    bool running = false;
};

// A transmitter whose two answers are fixed when it is made. Another combination needs a new
// object, which GiveTransmitter puts in place of the old one.
class FlagTransmitter : public Transmitter {
public:
    FlagTransmitter(bool margin, bool powerLoss) : Transmitter(L"Transmitter"), m_margin(margin), m_loss(powerLoss) {}
    bool UsesMarginSetting() const override { return m_margin; }
    bool UsesPowerLossSetting() const override { return m_loss; }

private:
    bool m_margin;
    bool m_loss;
};

// Every setting the pages show, by name, for comparing records.
std::vector<std::pair<std::string, double>> PageFields(const AcqSettings& s)
{
    // Numbers, flags and choices all become doubles, so that one loop with one tolerance can
    // compare whole records. The names appear in the failure messages.
    std::vector<std::pair<std::string, double>> f = {
        {"MeasureMode", s.MeasureMode},
        {"StackLow", s.StackLimits.Low},
        {"StackHigh", s.StackLimits.High},
        {"Pulses", s.NumberOfPulses},
        {"ErrorLimit", s.ErrorLimit},
        {"Delay", s.Acq_DelaySec},
        {"AcqTime", s.Acq_TimeSec},
        {"SNR", s.SNR_TimeSec},
        {"Fullwaveform", s.Fullwaveform},
        {"SampleRate", s.SampleRateHz},
        {"BaseFreq", s.BaseFreqHz},
        {"CurrentLow", s.CurrentLimit.Low},
        {"CurrentHigh", s.CurrentLimit.High},
        {"PowerHigh", s.PowerLimit.High},
        {"PowerLossHigh", s.PowerLossLimit.High},
        {"VoltageHigh", s.VoltageLimit.High},
        {"MarginHigh", s.MarginLimit.High},
        {"BadLow", s.ElectrodeResistanceBadLimit.Low},
        {"BadHigh", s.ElectrodeResistanceBadLimit.High},
        {"TestCurrent", s.ElectrodeTestCurrentAmpere},
        {"ElectrodeTest", s.ElectrodeTest},
        {"OffTime", s.IP_OffTimeSec},
        {"StepUp", s.BoreholeStepUp},
        {"StepDown", s.BoreholeStepDown},
        {"Windows", double(s.IP_WindowSecList.GetCount())},
    };
    // The list adds one entry per element behind the 25 fixed ones, and the six borehole
    // assignments follow. A record with three list elements thus gives 25 + 3 + 6 = 34 entries.
    for (size_t i = 0; i < s.IP_WindowSecList.GetCount(); ++i)
        f.push_back({"Window" + std::to_string(i), s.IP_WindowSecList.Item(i)});
    // These are the assignments behind the six direction rows of the borehole-log page: row 8781
    // belongs to mode 3 and row 8788 to mode 10.
    for (int mode : {3, 4, 7, 8, 9, 10})
        f.push_back({"Borehole" + std::to_string(mode), s.GetBoreholelogAssignment(mode)});
    return f;
}

// Compares two records entry by entry. The lengths come first because the loop uses one index for
// both, and they can differ just by the length of the window list. A failed length check leaves
// this helper but not the calling test, which goes on.
void ExpectSameFields(const AcqSettings& expected, const AcqSettings& stored, const std::string& where)
{
    const auto e = PageFields(expected);
    const auto s = PageFields(stored);
    ASSERT_EQ(e.size(), s.size()) << where << ": the IP window lists differ in length";
    for (size_t i = 0; i < e.size(); ++i)
        EXPECT_NEAR(e[i].second, s[i].second, 1e-9) << where << ": " << e[i].first;
}

// What a row shows: a choice's entry text or a number field's text.
wxString RowText(SettingsBase* row)
{
    // The row kind is found by casting, since the base class is all the list hands out. Rows that
    // are neither kind, such as the buttons of the files page, give an empty text, and so does a
    // null row.
    if (auto* c = dynamic_cast<ChoiceSetting*>(row))
        return c->GetChoiceText()->GetLabel();
    if (auto* n = dynamic_cast<NumericSetting*>(row))
        return n->GetStringValue();
    return wxString();
}

// Answers the modal dialogs that one action shows one after another (a
// dialog may show again): each new showing gets the next step, on idle. A
// step ends its dialog; one that does not, and any showing after the last
// step, is cancelled and reported, so that a wrong program cannot hang.
class ChainedAnswers {
public:
    using Step = std::function<void(wxDialog&)>;
    // Queues one step and returns the object, so a script reads as one chain in the order in which
    // the dialogs appear.
    ChainedAnswers& Then(Step step)
    {
        m_steps.push_back(std::move(step));
        return *this;
    }
    // A modal dialog runs an event loop of its own inside the key press that opened it, so the
    // test cannot act until the dialog is gone. The application still gets idle events from that
    // loop, and the answers are given from there. Start must therefore come before the press.
    void Start()
    {
        wxTheApp->Bind(wxEVT_IDLE, &ChainedAnswers::OnIdle, this);
        m_bound = true;
    }
    // True when the steps are used up and no dialog had to be cancelled. An action that shows
    // fewer dialogs than there are steps leaves m_next short and so fails as well.
    bool Done() const { return m_next == m_steps.size() && !m_failed; }
    // The script is a local of the test while the application lives on. Without the unbinding, the
    // next idle event would call into a destroyed object.
    ~ChainedAnswers()
    {
        if (m_bound)
            wxTheApp->Unbind(wxEVT_IDLE, &ChainedAnswers::OnIdle, this);
    }

private:
    void OnIdle(wxIdleEvent& event)
    {
        // Skipping lets the other idle handlers run too; wxWidgets does part of its own window
        // updating there.
        event.Skip();
        // Between two dialogs, and before the first, there is no modal one. The step is then kept
        // for a later idle event.
        wxDialog* d = ActiveModal();
        if (!d)
            return;
        if (m_next == m_steps.size()) {
            ADD_FAILURE() << "a dialog after the last step: " << d->GetTitle();
            m_failed = true;
            d->EndModal(wxID_CANCEL);
            return;
        }
        // The index moves on before the step runs. If the step handles events and OnIdle is
        // entered again meanwhile, the same step is not taken twice. The raised index also serves
        // as the step number, counted from one, in the message below.
        m_steps[m_next++](*d);
        // EndModal just ends the dialog's loop; ShowModal returns to its caller after this handler
        // is done, so the dialog can still be asked here. A step that gave up at a failed
        // assertion also lands in this branch.
        if (d->IsModal()) {
            ADD_FAILURE() << "step " << m_next << " left its dialog open: " << d->GetTitle();
            m_failed = true;
            d->EndModal(wxID_CANCEL);
        }
        // Asks for another idle event, so that a following dialog is answered even when no input
        // arrives to cause one.
        event.RequestMore();
    }
    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_bound = false;
    bool m_failed = false;
};

// The usual course of a test: GiveTransmitter and OpenProject where needed, then Build; Seed puts
// a known record into the instrument and the databases; Visit enters a page, keys change its rows,
// and Leave makes the page store them; ExpectStored reads the databases back. A transmitter has to
// be there before the pages are built if the optional transmitter rows are wanted.
class SettingsPagesTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // A skip in the base class just returns from the base's SetUp, so it has to be asked for
        // here, or the instrument would be created without a frame.
        if (IsSkipped())
            return;
        // Both paths are in the configuration before the instrument is created, so that they
        // already point into the test's folder when it comes up.
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8(m_dir + "/system.db"));
        settingsDir = m_dir + "/settings";
        WriteConfigText(keys::kInstrumentSettingsDirPath.path, wxString::FromUTF8(settingsDir));
        // The cached ID is static and outlives a single test. It is set to -1, no task, here and
        // again in TearDown, so that no test starts with the task of another.
        Project::SetCachedActiveTaskID(-1);
        // In a program with windows, wxWidgets shows logged errors in a message box by default.
        // Such a box would be a dialog that no script expects.
        wxLog::EnableLogging(false);
        {
            test::LogCapture quiet;
            PhaseObjects::CreateInstance();
            Instrument::CreateInstance();
        }
        // Tells TearDown that the two singletons exist. After a skipped SetUp it stays false and
        // nothing is deleted.
        created = true;
    }
    // The frame's teardown runs before the singletons go, since the pages work with the
    // instrument. The singletons are then deleted in the reverse order of their creation: the
    // instrument first, the phase objects after it.
    void TearDown() override
    {
        FrameTest::TearDown();
        if (created) {
            Instrument::DeleteInstance();
            PhaseObjects::DeleteInstance();
        }
        Project::SetCachedActiveTaskID(-1);
        wxLog::EnableLogging(true);
    }

    // A project, with a task when asked, made the instrument's.
    void OpenProject(bool withTask)
    {
        {
            test::LogCapture quiet;
            fs::create_directories(m_dir + "/p");
            project = new Project();
            project->SetFolder(wxString::FromUTF8(m_dir + "/p"));
            EXPECT_TRUE(project->CreateNewDB());
            {
                // The lock is held just for handing over the project and is released before the
                // task is inserted; a second one is taken for the task. The test keeps its own
                // pointer to the project for reading the database and does not delete it.
                InstrumentLocker lock(__FILE__, __LINE__);
                Instrument::Get().SetProject(project);
            }
            if (withTask) {
                Task t;
                t.SetName("line 1");
                // The ID is kept because StoredInProject loads by it, and because ExpectStored
                // takes an ID of zero or more as the sign that the project database has to be
                // compared.
                taskId = project->InsertTask(t, false);
                InstrumentLocker lock(__FILE__, __LINE__);
                // The local task ends with this block, so the instrument is given a separate one
                // on the heap, made from the project and the new ID.
                Instrument::Get().SetTask(new Task(project, taskId));
            }
        }
    }
    void GiveTransmitter(bool margin, bool powerLoss)
    {
        // A transmitter registers and unregisters itself under the lock: the
        // old one goes with its phase objects, the new one is made outside it.
        if (PhaseObjects::Instance()->FindTransmitter()) {
            PhaseObjects::DeleteInstance();
            PhaseObjects::CreateInstance();
        }
        auto* tx = new FlagTransmitter(margin, powerLoss);
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Instance()->SetTransmitter(tx);
    }

    // The Settings category with its five pages; the files page shown.
    void Build()
    {
        // The order of the AddPage calls is the tab order, and the page added first is the one
        // shown after Start. Another order would break the first test and every test that counts
        // on starting at the files page.
        category = MakeCategory(mgr, 7022, strid::SETTINGS_LABEL, "SETTINGS");
        category->AddPage(rw = new SettingsRWPage(category));
        category->AddPage(receiver = new SettingsPage(category));
        category->AddPage(transmitter = new SettingsPage2(category));
        category->AddPage(ip = new IPSettingsPage(category));
        category->AddPage(borehole = new BoreholelogSettingsPage(category));
        Add(category);
        Start();
    }

    // Changes the instrument's settings and stores them as a page would.
    void Seed(const std::function<void(AcqSettings&)>& change)
    {
        // The change works on the instrument's live record and is saved under the same lock. Tests
        // that expect a page to write nothing rely on this: the seeded value is in the databases
        // before the page is entered.
        InstrumentLocker lock(__FILE__, __LINE__);
        change(*Instrument::Instance()->GetAcqSettings());
        Instrument::Instance()->SaveAcqSettings(-1);
    }
    // Hands out a copy taken under the lock. A test can alter it into the record it expects
    // without touching the instrument.
    AcqSettings Current()
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        return *Instrument::Instance()->GetAcqSettings();
    }
    // Loads into a fresh record at each call, so what is compared comes from the database and not
    // from the instrument's memory.
    AcqSettings StoredInSystem()
    {
        AcqSettings s;
        EXPECT_TRUE(s.LoadFromSystemDB());
        return s;
    }
    AcqSettings StoredInProject()
    {
        AcqSettings s;
        EXPECT_TRUE(s.LoadFromProjectDB(project, taskId, -1));
        return s;
    }
    // Without a task there is no project record to load, so the system database alone is compared.
    void ExpectStored(const AcqSettings& expected)
    {
        ExpectSameFields(expected, StoredInSystem(), "system database");
        if (taskId >= 0)
            ExpectSameFields(expected, StoredInProject(), "project database");
    }

    // Changing the page also leaves the one shown before, and that is when a changed page stores
    // its rows. Events are handled before the check, so that the entering is complete. A failed
    // check returns from Visit, but the calling test goes on.
    void Visit(ZelPage* page)
    {
        ASSERT_TRUE(mgr->GotoPage(page->GetId()));
        Settle();
        ASSERT_TRUE(page->WasEntered());
    }
    // Leaving for the files page, which writes nothing itself.
    void Leave() { Visit(rw); }

    // Steps the row's selection with Right until it shows text.
    static bool ChooseByKeys(SettingsPageFrame* page, int rowId, const wxString& text)
    {
        // The row gets the list's focus first, as it would have when the operator presses Right on
        // it. The row must exist on the page; its ID is not checked here.
        ChoiceSetting* row = page->GetChoiceById(rowId);
        SettingsList* list = page->GetSettingsList();
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetItem(i) == row)
                list->SetFocusTo(i);
        // Right goes round at the end of the entries, so GetCount() + 1 looks see each entry at
        // least once. A row of three that starts on its second entry shows 2, 3, 1 and 2 again. A
        // missing text therefore ends in a failure and not in an endless loop. A text already
        // shown returns true with no key sent, which leaves the row unchanged.
        for (unsigned n = 0; n <= row->GetCount(); ++n) {
            if (RowText(row) == text)
                return true;
            SendKey(row, WXK_RIGHT);
        }
        ADD_FAILURE() << "row " << rowId << " has no entry " << text;
        return false;
    }
    // Types text into a number row through its keyboard.
    void TypeInto(SettingsPageFrame* page, int rowId, const wxString& text)
    {
        // Return opens the keyboard, which puts in the prepared text. The row shows that text even
        // when its value is refused later: "-1" is still displayed here, and the refusal is seen
        // in the database after leaving.
        NumericSetting* row = page->GetNumericById(rowId);
        keyboard.text = text;
        SendKey(row, WXK_RETURN);
        EXPECT_EQ(row->GetStringValue(), text);
    }
    // One text per row in list order, which checks the rows' order together with their values.
    std::vector<wxString> ShownTexts(SettingsPageFrame* page)
    {
        std::vector<wxString> texts;
        for (int i = 0; i < page->GetSettingsList()->GetCount(); ++i)
            texts.push_back(RowText(page->GetSettingsList()->GetItem(i)));
        return texts;
    }

    // Members are destroyed in the reverse order of their declaration. Each scope refers to the
    // object declared before it, so the scope ends while the keyboard or the measuring calls still
    // exist. The order of these four must stay.
    TypingKeyboard keyboard;
    ScopedKeyboardRunner typingScope{keyboard};
    FakeMeasuring measuring;
    ScopedMeasuringCalls measuringScope{measuring};
    bool created = false;
    Project* project = nullptr;
    // -1 stands for no task; OpenProject(true) replaces it.
    int taskId = -1;
    std::string settingsDir;
    // The category and its pages are null until Build. They are child windows and are deleted with
    // their parents, so the fixture does not delete them.
    CategoryWithTabs* category = nullptr;
    SettingsRWPage* rw = nullptr;
    SettingsPage* receiver = nullptr;
    SettingsPage2* transmitter = nullptr;
    IPSettingsPage* ip = nullptr;
    BoreholelogSettingsPage* borehole = nullptr;
};

// ---- the common frame ---------------------------------------------------------

TEST_F(SettingsPagesTest, TheCategoryHoldsTheFivePagesInTabOrderWithTheirLists)
{
    Build();
    std::vector<int> ids;
    for (ZelPage* p : category->GetPages())
        ids.push_back(p->GetId());
    EXPECT_EQ(ids, (std::vector<int>{7026, 7024, 7025, 7027, 7031}));
    EXPECT_EQ(ShownId(), 7026);
    for (SettingsPageFrame* p : std::vector<SettingsPageFrame*>{rw, receiver, transmitter, ip, borehole})
        EXPECT_EQ(p->GetSettingsList()->GetId(), 8691);
    // Up and Down move between the rows; Left and Right change a choice.
    Visit(receiver);
    SettingsList* list = receiver->GetSettingsList();
    EXPECT_EQ(list->GetFocusIndex(), 0);
    SendKey(list->GetItem(0), WXK_DOWN);
    EXPECT_EQ(list->GetFocusIndex(), 1);
    SendKey(list->GetItem(1), WXK_UP);
    // Up on the first row goes round to the last one. The receiver page has eleven rows, hence
    // index 10.
    SendKey(list->GetItem(0), WXK_UP);
    EXPECT_EQ(list->GetFocusIndex(), 10);
}

TEST_F(SettingsPagesTest, WithTheDefaultsEveryPageShowsThem)
{
    GiveTransmitter(true, true);
    Build();
    Visit(receiver);
    // The two dashes stand in the rows that RES does not use, the pulses and the IP windows.
    EXPECT_EQ(ShownTexts(receiver), (std::vector<wxString>{"RES", "1", "4", "-", "1.0 %", "0.3 s", "0.5 s", "-", "Yes",
                                                           "1000/1200Hz", "50Hz"}));
    Visit(transmitter);
    EXPECT_EQ(ShownTexts(transmitter), (std::vector<wxString>{"1 mA", "200 mA", "150W", "600 V", "Yes", "1KOhm",
                                                              "300KOhm", "20 mA", "15%", "25W"}));
    Visit(ip);
    // The page has 23 rows: the off time and 22 number rows. The default list has three elements,
    // so the remaining 19 rows are filled up with "0".
    std::vector<wxString> ipTexts = {"0.0 s", "0.01", "0.02", "0.02"};
    ipTexts.resize(23, "0");
    ipTexts[0] = RowText(ip->GetSettingsList()->GetItem(0)); // the off time is checked below
    EXPECT_EQ(ShownTexts(ip), ipTexts);
    // Row 8718 + n shows list element n. With three elements the rows 0 to 2 can be edited, and
    // those beyond the list's end are locked.
    for (int n = 0; n <= 21; ++n)
        EXPECT_EQ(ip->GetNumericById(8718 + n)->IsEditable(), n < 3) << n;
    EXPECT_EQ(RowText(ip->GetChoiceById(8717)), wxString::Format("%.1f s", Current().IP_OffTimeSec));
    Visit(borehole);
    EXPECT_EQ(ShownTexts(borehole),
              (std::vector<wxString>{"Down", "Down", "Up", "Up", "Up", "Up", "1", "1"}));
    std::vector<int> rows;
    for (int i = 0; i < borehole->GetSettingsList()->GetCount(); ++i)
        rows.push_back(borehole->GetSettingsList()->GetItem(i)->GetId());
    // The step for going down, 8777, stands before the step for going up, 8776. The last two rows
    // thus run against their IDs.
    EXPECT_EQ(rows, (std::vector<int>{8781, 8782, 8785, 8786, 8787, 8788, 8777, 8776}));
}

// stored value -> shown text -> keys -> stored value, row by row
TEST_F(SettingsPagesTest, RowsCarryTheirValuesToBothDatabases)
{
    GiveTransmitter(true, true);
    OpenProject(true);
    Build();
    // stored sets the starting value on a default record, shown is the text it must give, chosen
    // the entry picked by keys, and expected the change that both databases must then hold.
    struct Case {
        int page;
        int row;
        std::function<void(AcqSettings&)> stored;
        const char* shown;
        const char* chosen;
        std::function<void(AcqSettings&)> expected;
    };
    // Starting values that lie off the entries check how texts are made: 0.26 s shows as "0.3 s",
    // 0.19996 A as "200 mA" and 0.00249 as "0.25 %", while 600.9 V is cut to "600 V". The margin
    // is stored as a factor and shown as the part above one, so 1.15 is "15%" and "500%" stores
    // 6.0. Several cases go from a high entry to a lower one and so take Right round the end.
    const Case cases[] = {
        // receiver
        {7024, 8698, [](AcqSettings& s) { s.MeasureMode = 3; }, "SP", "RES, IP", [](AcqSettings& s) { s.MeasureMode = 1; }},
        // A minimum above the maximum takes the maximum along: the pair stays loadable.
        {7024, 8695, [](AcqSettings& s) { s.StackLimits.Low = 1; }, "1", "300",
         [](AcqSettings& s) { s.StackLimits.Low = 300; s.StackLimits.High = 300; }},
        {7024, 8696, [](AcqSettings& s) { s.StackLimits.Low = 3; s.StackLimits.High = 5; }, "5", "2",
         [](AcqSettings& s) { s.StackLimits.Low = 2; s.StackLimits.High = 2; }},
        {7024, 8696, [](AcqSettings& s) { s.StackLimits.High = 150; }, "150", "151",
         [](AcqSettings& s) { s.StackLimits.High = 151; }},
        {7024, 8715, [](AcqSettings& s) { s.ErrorLimit = 0.0001; }, "0.01 %", "4.5 %",
         [](AcqSettings& s) { s.ErrorLimit = 0.045; }},
        {7024, 8715, [](AcqSettings& s) { s.ErrorLimit = 0.04; }, "4.0 %", "0.00 %",
         [](AcqSettings& s) { s.ErrorLimit = 0; }},
        {7024, 8715, [](AcqSettings& s) { s.ErrorLimit = 0.00249; }, "0.25 %", "0.30 %",
         [](AcqSettings& s) { s.ErrorLimit = 0.003; }},
        {7024, 8700, [](AcqSettings& s) { s.Acq_DelaySec = 0.26; }, "0.3 s", "4.1 s",
         [](AcqSettings& s) { s.Acq_DelaySec = 4.1; }},
        {7024, 8700, [](AcqSettings& s) { s.Acq_DelaySec = 4.1; }, "4.1 s", "0.0 s",
         [](AcqSettings& s) { s.Acq_DelaySec = 0; }},
        {7024, 8701, [](AcqSettings& s) { s.Acq_TimeSec = 0.5; }, "0.5 s", "0.1 s",
         [](AcqSettings& s) { s.Acq_TimeSec = 0.1; s.SNR_TimeSec = 0.1; }},
        {7024, 8701, [](AcqSettings& s) { s.Acq_TimeSec = 4.0; }, "4.0 s", "4.1 s",
         [](AcqSettings& s) { s.Acq_TimeSec = 4.1; s.SNR_TimeSec = 4.1; }},
        {7024, 8708, [](AcqSettings& s) { s.Fullwaveform = true; }, "Yes", "No",
         [](AcqSettings& s) { s.Fullwaveform = false; }},
        {7024, 8711, [](AcqSettings& s) { s.SampleRateHz = 1000; }, "1000/1200Hz", "7500/9000Hz",
         [](AcqSettings& s) { s.SampleRateHz = 7500; }},
        {7024, 8710, [](AcqSettings& s) { s.BaseFreqHz = 50; }, "50Hz", "60Hz",
         [](AcqSettings& s) { s.BaseFreqHz = 60; }},
        // transmitter
        {7025, 8693, [](AcqSettings& s) { s.CurrentLimit.Low = 0.001; }, "1 mA", "0.1 mA",
         [](AcqSettings& s) { s.CurrentLimit.Low = 0.0001; }},
        {7025, 8694, [](AcqSettings& s) { s.CurrentLimit.High = 0.19996; }, "200 mA", "2500 mA",
         [](AcqSettings& s) { s.CurrentLimit.High = 2.5; }},
        {7025, 8703, [](AcqSettings& s) { s.PowerLimit.High = 150; }, "150W", "10W",
         [](AcqSettings& s) { s.PowerLimit.High = 10; }},
        {7025, 8707, [](AcqSettings& s) { s.VoltageLimit.High = 600.9; }, "600 V", "50 V",
         [](AcqSettings& s) { s.VoltageLimit.High = 50; }},
        {7025, 8692, [](AcqSettings& s) { s.ElectrodeTest = 1; }, "Yes", "No",
         [](AcqSettings& s) { s.ElectrodeTest = 0; }},
        {7025, 8712, [](AcqSettings& s) { s.ElectrodeResistanceBadLimit.Low = 1000; }, "1KOhm", "20KOhm",
         [](AcqSettings& s) { s.ElectrodeResistanceBadLimit.Low = 20000; }},
        {7025, 8713, [](AcqSettings& s) { s.ElectrodeResistanceBadLimit.High = 300000; }, "300KOhm", "600KOhm",
         [](AcqSettings& s) { s.ElectrodeResistanceBadLimit.High = 600000; }},
        {7025, 8714, [](AcqSettings& s) { s.ElectrodeTestCurrentAmpere = 0.02; }, "20 mA", "0.5 mA",
         [](AcqSettings& s) { s.ElectrodeTestCurrentAmpere = 0.0005; }},
        {7025, 8706, [](AcqSettings& s) { s.MarginLimit.High = 1.15; }, "15%", "500%",
         [](AcqSettings& s) { s.MarginLimit.High = 6.0; }},
        {7025, 8706, [](AcqSettings& s) { s.MarginLimit.High = 1.10; }, "10%", "22%",
         [](AcqSettings& s) { s.MarginLimit.High = 1.22; }},
        {7025, 8705, [](AcqSettings& s) { s.PowerLossLimit.High = 25; }, "25W", "50W",
         [](AcqSettings& s) { s.PowerLossLimit.High = 50; }},
        // IP windows
        {7027, 8717, [](AcqSettings& s) { s.IP_OffTimeSec = 0.5; }, "0.5 s", "8.0 s",
         [](AcqSettings& s) { s.IP_OffTimeSec = 8.0; }},
        {7027, 8717, [](AcqSettings& s) { s.IP_OffTimeSec = 8.0; }, "8.0 s", "0.0 s",
         [](AcqSettings& s) { s.IP_OffTimeSec = 0; }},
        // borehole log
        {7031, 8781, [](AcqSettings& s) { s.SetBoreholelogAssignment(3, 2); }, "Down", "Up and down",
         [](AcqSettings& s) { s.SetBoreholelogAssignment(3, 3); }},
        {7031, 8788, [](AcqSettings& s) { s.SetBoreholelogAssignment(10, 3); }, "Up and down", "No",
         [](AcqSettings& s) { s.SetBoreholelogAssignment(10, 0); }},
        {7031, 8777, [](AcqSettings& s) { s.BoreholeStepDown = 1; }, "1", "4",
         [](AcqSettings& s) { s.BoreholeStepDown = 4; }},
        {7031, 8776, [](AcqSettings& s) { s.BoreholeStepUp = 4; }, "4", "2",
         [](AcqSettings& s) { s.BoreholeStepUp = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " -> " << c.chosen);
        // Each case starts from a default record, so nothing an earlier case stored can reach a
        // later one.
        Seed([&](AcqSettings& s) {
            s = AcqSettings();
            c.stored(s);
        });
        // The expected record is the whole one from before the visit with the case's change added.
        // A page that altered any other compared setting along the way is therefore found too.
        AcqSettings expected = Current();
        c.expected(expected);
        if (c.page == 7024)
            expected.SNR_TimeSec = expected.Acq_TimeSec; // leaving the receiver page sets it
        // Each page is found by its window ID among the category's children. A wrong ID in the
        // table gives null and stops the test here, before Visit would use the pointer.
        auto* page = dynamic_cast<SettingsPageFrame*>(mgr->GetActiveCategory()->FindWindow(c.page));
        ASSERT_NE(page, nullptr);
        Visit(page);
        EXPECT_EQ(RowText(page->GetChoiceById(c.row)), c.shown);
        ChooseByKeys(page, c.row, c.chosen);
        Leave();
        ExpectStored(expected);
    }
}

TEST_F(SettingsPagesTest, ValuesNoEntryCarriesSurviveAVisitAndAChangedRowBesideThemIsWritten)
{
    GiveTransmitter(true, false);
    OpenProject(true);
    Build();
    for (int mode : {4, 5}) {
        SCOPED_TRACE(mode);
        // These values lie between or beyond the rows' usual entries, and a visit must not round
        // them. The delay of 0.34 s is shown as "0.3 s", yet 0.34 has to come back from the
        // databases. The transmitter made above has the margin flag, because the margin row is
        // read below.
        Seed([mode](AcqSettings& s) {
            s.MeasureMode = mode;
            s.ErrorLimit = 0.012;
            s.CurrentLimit.High = 0.25;
            s.MarginLimit.High = 1.27;
            s.VoltageLimit.High = 250;
            s.IP_OffTimeSec = 9;
            s.BoreholeStepUp = 3;
            s.Acq_DelaySec = 0.34;
        });
        AcqSettings before = Current();
        before.SNR_TimeSec = before.Acq_TimeSec; // leaving the receiver page sets it
        Visit(receiver);
        EXPECT_EQ(RowText(receiver->GetChoiceById(8698)), GetStr(mode == 4 ? strid::SP_RES_CHOICE : strid::SP_RES_IP_CHOICE));
        EXPECT_EQ(RowText(receiver->GetChoiceById(8715)), "1.2 %");
        EXPECT_EQ(RowText(receiver->GetChoiceById(8700)), "0.3 s");
        Visit(transmitter);
        EXPECT_EQ(RowText(transmitter->GetChoiceById(8694)), "250 mA");
        EXPECT_EQ(RowText(transmitter->GetChoiceById(8706)), "27%");
        EXPECT_EQ(RowText(transmitter->GetChoiceById(8707)), "250 V");
        Visit(ip);
        EXPECT_EQ(RowText(ip->GetChoiceById(8717)), "9.0 s");
        Visit(borehole);
        EXPECT_EQ(RowText(borehole->GetChoiceById(8776)), "3");
        Leave();
        ExpectStored(before);
    }
    // The extra entry lies in value order: one step from 250 mA is 500 mA,
    // and the minimum beside it changes alone.
    Visit(transmitter);
    ChooseByKeys(transmitter, 8693, "0.5 mA");
    SendKey(transmitter->GetChoiceById(8694), WXK_RIGHT);
    EXPECT_EQ(RowText(transmitter->GetChoiceById(8694)), "500 mA");
    // Goes back to the added 250 mA entry, which must still carry 0.25 exactly after the focus of
    // change has moved away and returned.
    SendKey(transmitter->GetChoiceById(8694), WXK_LEFT);
    Leave();
    // This copy is taken after leaving and so already holds what the page stored. The upper limit
    // is therefore checked once more by its number at the end.
    AcqSettings expected = Current();
    expected.CurrentLimit.Low = 0.0005;
    ExpectStored(expected);
    EXPECT_DOUBLE_EQ(StoredInSystem().CurrentLimit.High, 0.25);
}

// ---- the receiver page --------------------------------------------------------

// A record whose noise time differs from its acquisition time (a settings
// file saved with SNR_TimeSec 0) is mended by a visit without a change.
TEST_F(SettingsPagesTest, LeavingTheReceiverPageSetsTheNoiseTimeToTheAcquisitionTime)
{
    OpenProject(true);
    Build();
    // The noise time is below, above and equal to the acquisition time in turn. No row is moved in
    // any of the three.
    for (auto [acq, snr] : {std::pair{0.5, 0.0}, std::pair{1.2, 3.0}, std::pair{4.1, 4.1}}) {
        SCOPED_TRACE(testing::Message() << acq << " s, noise " << snr << " s");
        // The values are captured with new names of their own because a structured binding cannot
        // be captured directly in a lambda before C++20.
        Seed([acq = acq, snr = snr](AcqSettings& s) {
            s.Acq_TimeSec = acq;
            s.SNR_TimeSec = snr;
        });
        Visit(receiver);
        Leave();
        const AcqSettings stored = StoredInSystem();
        EXPECT_NEAR(stored.Acq_TimeSec, acq, 1e-9);
        EXPECT_NEAR(stored.SNR_TimeSec, acq, 1e-9);
    }
}

TEST_F(SettingsPagesTest, TheMeasureModeGreysTheRowsItDoesNotUse)
{
    Build();
    // stacks covers the minimum and maximum rows, pulses the pulse row and windows the row with
    // the number of IP windows. Mode 6 is the one here that uses pulses in place of stacks.
    struct Case {
        int mode;
        bool stacks, pulses, windows;
    };
    for (const Case c : {Case{6, false, true, true}, Case{2, true, false, false}, Case{1, true, false, true},
                         Case{3, true, false, false}}) {
        SCOPED_TRACE(c.mode);
        Seed([&](AcqSettings& s) { s.MeasureMode = c.mode; s.NumberOfPulses = 5; s.StackLimits.High = 7; });
        // A nested lock would be reported through the log.
        test::LogCapture log;
        Visit(receiver);
        EXPECT_FALSE(log.Contains("Dead lock")) << log.Text();
        for (auto [id, active] : {std::pair{8695, c.stacks}, std::pair{8696, c.stacks}, std::pair{8697, c.pulses},
                                  std::pair{8716, c.windows}}) {
            ChoiceSetting* row = receiver->GetChoiceById(id);
            EXPECT_EQ(row->IsEditable(), active) << id;
            // A dash must appear exactly when the row is locked. A locked row with its old number,
            // or an open one with a dash, fails here.
            EXPECT_EQ(RowText(row) == "-", !active) << id;
        }
        EXPECT_EQ(RowText(receiver->GetChoiceById(8697)), c.pulses ? "5" : "-");
        Leave();
    }
    // The operator changing the mode changes the rows at once.
    Visit(receiver);
    ChooseByKeys(receiver, 8698, "RES, IP100%");
    EXPECT_FALSE(receiver->GetChoiceById(8695)->IsEditable());
    EXPECT_TRUE(receiver->GetChoiceById(8697)->IsEditable());
}

TEST_F(SettingsPagesTest, InModeSixTheMaximumStacksAreThePulses)
{
    OpenProject(true);
    Build();
    // The maximum of 10 and the 4 pulses differ on purpose. After choosing the mode and 6 pulses,
    // the stored maximum must be 6, so neither seeded number can pass by chance.
    Seed([](AcqSettings& s) { s.MeasureMode = 2; s.StackLimits.High = 10; s.NumberOfPulses = 4; });
    Visit(receiver);
    ChooseByKeys(receiver, 8698, "RES, IP100%");
    ChooseByKeys(receiver, 8697, "6");
    Leave();
    AcqSettings expected = Current();
    EXPECT_EQ(expected.StackLimits.High, 6);
    expected.MeasureMode = 6;
    expected.NumberOfPulses = 6;
    ExpectStored(expected);
    // Back to RES: the maximum row's own value again.
    Visit(receiver);
    ChooseByKeys(receiver, 8698, "RES");
    Leave();
    EXPECT_EQ(StoredInProject().StackLimits.High, 6); // the row showed the stored 6
    Visit(receiver);
    ChooseByKeys(receiver, 8696, "12");
    Leave();
    EXPECT_EQ(StoredInSystem().StackLimits.High, 12);
}

TEST_F(SettingsPagesTest, TheNumberOfIpWindowsResizesTheListBehindTheDelay)
{
    OpenProject(true);
    Build();
    // Element 0 is the delay, so a list of three elements means two windows, and the row shows
    // "2".
    Seed([](AcqSettings& s) {
        s.MeasureMode = 1;
        s.IP_WindowSecList.Clear();
        for (double v : {0.015, 0.04, 0.08})
            s.IP_WindowSecList.Add(v);
    });
    Visit(receiver);
    EXPECT_EQ(RowText(receiver->GetChoiceById(8716)), "2");
    ChooseByKeys(receiver, 8716, "5");
    Leave();
    AcqSettings expected = Current();
    EXPECT_EQ(expected.IP_WindowSecList.GetCount(), 6u);
    ExpectStored(expected);
    // Five windows plus the delay make six elements. The three that existed keep their times, and
    // each added window gets 0.02 s.
    const double five[] = {0.015, 0.04, 0.08, 0.02, 0.02, 0.02};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(StoredInSystem().IP_WindowSecList.Item(i), five[i]) << i;
    Visit(receiver);
    ChooseByKeys(receiver, 8716, "0");
    Leave();
    // No windows still leaves the delay in the list: one element, with its value unchanged.
    const AcqSettings delayOnly = StoredInProject();
    ASSERT_EQ(delayOnly.IP_WindowSecList.GetCount(), 1u);
    EXPECT_DOUBLE_EQ(delayOnly.IP_WindowSecList.Item(0), 0.015);
}

// ---- the transmitter page -----------------------------------------------------

TEST_F(SettingsPagesTest, TheTransmittersFlagsDecideTheOptionalRows)
{
    struct Case {
        bool hasTx, margin, loss;
        std::vector<int> extra;
    };
    const std::vector<int> common = {8693, 8694, 8703, 8707, 8692, 8712, 8713, 8714};
    // The case without a transmitter has to come first, since GiveTransmitter can replace one but
    // not take it away. Its flags are set to true to show that they count for nothing when no
    // transmitter is there.
    for (const Case& c : {Case{false, true, true, {}}, Case{true, false, false, {}}, Case{true, true, false, {8706}},
                          Case{true, false, true, {8705}}, Case{true, true, true, {8706, 8705}}}) {
        if (c.hasTx)
            GiveTransmitter(c.margin, c.loss);
        // A new page is made for each case, directly on the frame and without a category, after
        // the transmitter is in place.
        auto* page = new SettingsPage2(Frame());
        page->SetSize(Frame()->GetClientSize());
        page->Show();
        Settle();
        std::vector<int> expected = common;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(RowIds(page, 8691), expected);
        EXPECT_EQ(page->UsesPowerLossSetting(), c.hasTx && c.loss);
        if (c.hasTx && c.loss) {
            // The power-loss row has no guidance: the window opens empty.
            SettingsList* list = page->GetSettingsList();
            // The power-loss row is the last one whenever it is there, as the expected IDs show,
            // so it is reached by the count and not by its ID.
            list->SetFocusTo(list->GetCount() - 1);
            Settle();
            ASSERT_EQ(list->GetFocusIndex(), list->GetCount() - 1);
            ModalScript script;
            script.Then([](wxDialog& d) {
                EXPECT_EQ(ReadHelp(d).text, wxString());
                d.EndModal(wxID_OK);
            });
            script.Start();
            SendKey(list->GetItem(list->GetCount() - 1), WXK_F9);
            EXPECT_TRUE(script.Done());
        }
        // Removed by hand, because the next case puts its own page on the same frame.
        page->Destroy();
    }
}

// ---- the IP window page -------------------------------------------------------

TEST_F(SettingsPagesTest, IpRowsFollowTheListLength)
{
    OpenProject(true);
    Build();
    // No list: every number row is off and leaving changes only what was chosen.
    Seed([](AcqSettings& s) { s.MeasureMode = 1; s.IP_WindowSecList.Clear(); });
    Visit(ip);
    for (int n = 0; n <= 21; ++n)
        EXPECT_FALSE(ip->GetNumericById(8718 + n)->IsEditable()) << n;
    // The off time is stored although the list is empty, and the list must still be empty
    // afterwards: leaving the page does not invent a delay or windows.
    ChooseByKeys(ip, 8717, "1.0 s");
    Leave();
    AcqSettings expected = Current();
    expected.IP_OffTimeSec = 1.0;
    ExpectStored(expected);
    EXPECT_EQ(StoredInSystem().IP_WindowSecList.GetCount(), 0u);
    // 30 elements: the delay and 21 windows are shown, 22 to 29 kept as they are.
    Seed([](AcqSettings& s) {
        s.IP_WindowSecList.Clear();
        // Element i holds 0.01 * (i + 1), so each one has a value of its own and a shifted or lost
        // element shows. The last row, 8739 = 8718 + 21, displays element 21, which is 0.22.
        for (int i = 0; i < 30; ++i)
            s.IP_WindowSecList.Add(0.01 * (i + 1));
    });
    Visit(ip);
    for (int n = 0; n <= 21; ++n)
        EXPECT_TRUE(ip->GetNumericById(8718 + n)->IsEditable()) << n;
    EXPECT_EQ(ip->GetNumericById(8739)->GetStringValue(), "0.22");
    TypeInto(ip, 8739, "0.5");
    TypeInto(ip, 8718, "0.03");
    Leave();
    expected = Current();
    ASSERT_EQ(expected.IP_WindowSecList.GetCount(), 30u);
    for (int i = 0; i < 30; ++i) {
        // The first and the last visible row were typed into, and the others keep their seeded
        // times. Elements 22 to 29 have no row, so a page that rebuilt the list from its rows
        // alone would fail here.
        const double want = i == 0 ? 0.03 : i == 21 ? 0.5 : 0.01 * (i + 1);
        EXPECT_NEAR(StoredInProject().IP_WindowSecList.Item(size_t(i)), want, 1e-12) << i;
    }
    ExpectStored(expected);
}

TEST_F(SettingsPagesTest, IpRowsRefuseNegativeAndEndlessTimes)
{
    Build();
    struct Case {
        const char* typed;
        double stored; // -1: the element keeps its value
    };
    // Text without a number counts as zero and is stored. "-1" is negative and "1e999" is beyond
    // the range of a double, so both leave the seeded 0.04 in place. A typed "0" is a valid time.
    for (const Case c : {Case{"abc", 0.0}, Case{"-1", -1}, Case{"1e999", -1}, Case{"0.25", 0.25}, Case{"0", 0.0}}) {
        SCOPED_TRACE(c.typed);
        Seed([](AcqSettings& s) {
            s.IP_WindowSecList.Clear();
            for (double v : {0.01, 0.02, 0.04})
                s.IP_WindowSecList.Add(v);
        });
        Visit(ip);
        TypeInto(ip, 8720, c.typed);
        Leave();
        EXPECT_DOUBLE_EQ(StoredInSystem().IP_WindowSecList.Item(2), c.stored < 0 ? 0.04 : c.stored);
        // Row 8720 belongs to element 2. Its neighbour must not change, whatever was typed.
        EXPECT_DOUBLE_EQ(StoredInSystem().IP_WindowSecList.Item(1), 0.02);
    }
}

// ---- the borehole-log page ----------------------------------------------------

TEST_F(SettingsPagesTest, BoreholeGuidanceGoesByTheLabelInEveryLanguage)
{
    const std::map<int, int> topics = {{8781, 2}, {8782, 3}, {8785, 6}, {8786, 7},
                                       {8787, 8}, {8788, 9}, {8777, 13}, {8776, 14}};
    for (const char* language : kAllLanguages) {
        SCOPED_TRACE(language);
        SetLanguage(StringToLanguageCode(language));
        // The page is made after the language is set, so its labels are in that language. The
        // topic is then looked up by the very label the row displays, and a label that belongs to
        // no row must give -1.
        auto* page = new BoreholelogSettingsPage(Frame());
        for (auto [id, topic] : topics)
            EXPECT_EQ(page->GetHelpTopic(page->GetChoiceById(id)->GetLabelText()->GetLabel()), topic) << id;
        EXPECT_EQ(page->GetHelpTopic(wxT("no such label")), -1);
        page->Destroy();
    }
    // Back to English, because the help text is compared with English words below.
    SetLanguage(StringToLanguageCode(wxT("eng")));
    Build();
    Visit(borehole);
    SettingsList* list = borehole->GetSettingsList();
    // Index 5 is row 8788 in the page's order, the one the table above gives topic 9.
    list->SetFocusTo(5);
    ModalScript script;
    script.Then([](wxDialog& d) {
        const HelpShown shown = ReadHelp(d);
        EXPECT_TRUE(shown.text.StartsWith("Fluid Resistivity|")) << shown.text;
        EXPECT_NE(shown.text.Find("TDS Calculations"), wxNOT_FOUND);
        EXPECT_NE(std::find(shown.pictures.begin(), shown.pictures.end(), "zelART_HELP_TDS_EQUATION1"),
                  shown.pictures.end());
        EXPECT_NE(std::find(shown.pictures.begin(), shown.pictures.end(), "zelART_HELP_TDS_EQUATION2"),
                  shown.pictures.end());
        d.EndModal(wxID_OK);
    });
    script.Start();
    SendKey(list->GetItem(5), WXK_F9);
    EXPECT_TRUE(script.Done());
}

// ---- while measuring and where the settings go ---------------------------------

TEST_F(SettingsPagesTest, WhileMeasuringTheRowsAreLockedAndNothingIsWritten)
{
    OpenProject(true);
    Build();
    Seed([](AcqSettings& s) { s.ErrorLimit = 0.02; });
    // Set before the pages are visited, so that each is entered with the measurement already
    // running.
    measuring.running = true;
    for (SettingsPageFrame* page : std::vector<SettingsPageFrame*>{receiver, transmitter, ip, borehole}) {
        SCOPED_TRACE(page->GetId());
        Visit(page);
        EXPECT_FALSE(page->GetSettingsList()->IsEnabled());
        // The list is disabled and cannot take keys, so the focus must be on the page itself for
        // the keypad to go on working. The focus may arrive late, hence the waiting.
        EXPECT_TRUE(Until([&] { return wxWindow::FindFocus() == page; }));
        // A change behind the page's back (not stored) must not be saved by leaving.
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Instance()->GetAcqSettings()->ErrorLimit = 0.03;
        }
        // Cleared first, so that the comparison below sees just what the Tab key caused: 7004,
        // once.
        codes.clear();
        SendKey(page, WXK_TAB);
        Settle();
        EXPECT_EQ(codes, (std::vector<int>{7004}));
        Leave();
        // The instrument's memory holds 0.03 by now, so finding 0.02 in both databases proves that
        // nothing was saved.
        EXPECT_DOUBLE_EQ(StoredInSystem().ErrorLimit, 0.02);
        EXPECT_DOUBLE_EQ(StoredInProject().ErrorLimit, 0.02);
    }
    measuring.running = false;
    Visit(receiver);
    EXPECT_TRUE(receiver->GetSettingsList()->IsEnabled());
}

// A page passed through with no row moved writes nothing: what the
// instrument holds then (here a value changed behind the page's back, never
// stored) stays out of both databases until a row is changed.
TEST_F(SettingsPagesTest, LeavingWithNoRowChangedWritesNothing)
{
    OpenProject(true);
    Build();
    // A record the receiver page need not mend (its noise time is its
    // acquisition time), so that only a moved row could write.
    Seed([](AcqSettings& s) {
        s.ErrorLimit = 0.02;
        s.SNR_TimeSec = s.Acq_TimeSec;
    });
    for (SettingsPageFrame* page : std::vector<SettingsPageFrame*>{receiver, transmitter, ip, borehole}) {
        SCOPED_TRACE(page->GetId());
        Visit(page);
        {
            // The lock ends with this block, before the page is left, so that a lock taken while
            // leaving is not nested in this one.
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Instance()->GetAcqSettings()->ErrorLimit = 0.03;
        }
        Leave();
        EXPECT_DOUBLE_EQ(StoredInSystem().ErrorLimit, 0.02);
        EXPECT_DOUBLE_EQ(StoredInProject().ErrorLimit, 0.02);
        // Puts the memory back in step with the databases, so that the next page starts from the
        // same state. The lock lasts to the end of the loop's body, where nothing else is done.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Instance()->GetAcqSettings()->ErrorLimit = 0.02;
    }
    // One row moved: the page writes.
    Visit(receiver);
    ASSERT_TRUE(ChooseByKeys(receiver, 8700, "4.1 s"));
    Leave();
    EXPECT_DOUBLE_EQ(StoredInSystem().Acq_DelaySec, 4.1);
    EXPECT_DOUBLE_EQ(StoredInProject().Acq_DelaySec, 4.1);
}

TEST_F(SettingsPagesTest, WithoutATaskOnlyTheSystemDatabaseIsWritten)
{
    OpenProject(false);
    Build();
    Visit(receiver);
    ChooseByKeys(receiver, 8715, "2.0 %");
    Leave();
    EXPECT_DOUBLE_EQ(StoredInSystem().ErrorLimit, 0.02);
    Database& db = project->GetDB();
    // The table may not exist in a project without tasks. The count is asked for just when it
    // does; otherwise the query would be run on a missing table.
    EXPECT_TRUE(!db.TableExists("AcqSettings") || db.ExecuteScalar("SELECT COUNT(*) FROM AcqSettings") == 0);
}

// ---- the settings files page --------------------------------------------------

class SettingsFilesPageTest : public SettingsPagesTest {
protected:
    // The files page is the first page of the category, so after Build it is already shown and its
    // buttons can be pressed at once. A skip has to be asked for here as well before the project
    // is opened.
    void SetUp() override
    {
        SettingsPagesTest::SetUp();
        if (IsSkipped())
            return;
        OpenProject(true);
        Build();
    }
    std::string File(const std::string& name) const { return settingsDir + "/" + name; }
    // Enter on a button of the files page.
    void Press(int id)
    {
        // Finds the button by its ID, since its place in the list is of no interest here. An
        // unknown ID presses nothing, which shows up in Run as steps that were not used.
        SettingsList* list = rw->GetSettingsList();
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetItem(i)->GetId() == id) {
                list->SetFocusTo(i);
                SendKey(list->GetItem(i), WXK_RETURN);
            }
    }
    // The name dialog's step: check the text offered, enter name, OK.
    static ChainedAnswers::Step Name(const wxString& offered, const wxString& name)
    {
        // The texts are captured by value because the step runs later, when the arguments are
        // gone. If the dialog is of another kind, the assertion leaves the step with the dialog
        // open, and ChainedAnswers then cancels and reports it.
        return [offered, name](wxDialog& d) {
            auto* dialog = dynamic_cast<EditTextDialog*>(&d);
            ASSERT_NE(dialog, nullptr) << d.GetTitle();
            auto* row = dynamic_cast<TextSetting*>(d.FindWindow(EditTextDialog::kNameId));
            EXPECT_EQ(row->GetStringValue(), offered);
            row->SetValue(name);
            Choose(d, wxID_OK, EditTextDialog::kListId);
            // Accepted means here that the dialog closed. A name that gives no file can still
            // close it: the program then shows the dialog again and offers that name, which the
            // next step checks.
            if (d.IsModal()) {
                ADD_FAILURE() << "the name " << name << " was not accepted";
                d.EndModal(wxID_CANCEL);
            }
        };
    }
    static ChainedAnswers::Step Answer(const wxString& message, int id)
    {
        // Checks the message and then ends the dialog with the given ID directly, without pressing
        // a button. The ID must therefore be one the caller of the dialog understands.
        return [message, id](wxDialog& d) {
            EXPECT_NE(dynamic_cast<ZelDialog*>(&d), nullptr) << d.GetClassInfo()->GetClassName() << " " << d.GetTitle();
            bool found = false;
            // The text may lie deeper than the dialog's direct children, so the whole window tree
            // is searched. The lambda is held in a std::function because it calls itself.
            std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
                for (wxWindow* c : w->GetChildren()) {
                    if (auto* t = wxDynamicCast(c, wxStaticText)) {
                        wxString text = t->GetLabelText();
                        text.Replace(wxT("\n"), wxT(" ")); // the box wraps its message
                        found = found || text == message;
                    }
                    walk(c);
                }
            };
            walk(&d);
            EXPECT_TRUE(found) << "no message " << message;
            d.EndModal(id);
        };
    }
    static ChainedAnswers::Step PickFile(const wxString& name)
    {
        return [name](wxDialog& d) {
            auto* list = wxDynamicCast(d.FindWindow(SelectFileDialog::kListId), wxListBox);
            ASSERT_NE(list, nullptr);
            const int index = list->FindString(name);
            ASSERT_NE(index, wxNOT_FOUND) << name;
            list->SetSelection(index);
            // SetSelection changes the list without sending an event, unlike a click by the
            // operator. The event is therefore made by hand, so that the dialog learns of the
            // choice before F10 confirms it.
            wxCommandEvent selected(wxEVT_LISTBOX, SelectFileDialog::kListId);
            selected.SetEventObject(list);
            selected.SetInt(index);
            list->GetEventHandler()->ProcessEvent(selected);
            SendKey(list, WXK_F10);
        };
    }
    // The answers are given while Press is still running, so the script starts before it and can
    // be judged as soon as it returns.
    void Run(ChainedAnswers& script, int button)
    {
        script.Start();
        Press(button);
        EXPECT_TRUE(script.Done());
    }
    // Reads the number from the file on disk, independently of the settings' own loader. A missing
    // element gives NaN, which equals no number, so the caller's comparison fails as well.
    static double XmlNumber(const std::string& path, const char* key)
    {
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
        const tinyxml2::XMLElement* e = doc.FirstChildElement("Settings");
        e = e ? e->FirstChildElement(key) : nullptr;
        EXPECT_NE(e, nullptr) << key;
        return e && e->GetText() ? std::atof(e->GetText()) : NAN;
    }
};

TEST_F(SettingsFilesPageTest, SavedNamesBecomeFilesInTheSettingsFolder)
{
    // Names as they may come in; the name dialog itself takes letters,
    // digits and " -.!" only.
    struct Path {
        const char* typed;
        const char* file; // nullptr: no file
    };
    // The part from the last dot on is replaced: "x.y.z" becomes "x.y.settings". Slashes and
    // quotes turn into underscores, so a name cannot lead into another folder. Names with nothing
    // usable before the last dot, and one with two dots in a row, give no file.
    for (const Path c : {Path{"my/set", "my_set.settings"}, Path{"field.old", "field.settings"},
                         Path{"a \"b\" c", "a _b_ c.settings"}, Path{"x.y.z", "x.y.settings"}, Path{"", nullptr},
                         Path{"...", nullptr}, Path{" . ", nullptr}, Path{".hidden", nullptr},
                         Path{"a..b.c", nullptr}}) {
        std::string path;
        const bool named = SettingsFilePathForName(wxString::FromUTF8(c.typed), path);
        EXPECT_EQ(named, c.file != nullptr) << c.typed;
        if (named && c.file) {
            EXPECT_EQ(path, File(c.file)) << c.typed;
        }
    }
    // The same rules through the dialog. It offers "saved" each time, also after a file with
    // another name was written.
    for (const Path c : {Path{"field.old", "field.settings"}, Path{"Line 2 - east!", "Line 2 - east!.settings"}}) {
        SCOPED_TRACE(c.typed);
        ChainedAnswers script;
        script.Then(Name("saved", c.typed)).Then(Answer(GetStr(strid::SETTINGS_SAVED_TEXT), wxID_OK));
        Run(script, 8771);
        EXPECT_TRUE(fs::exists(File(c.file)));
    }
    // Names that name no file go back to the name dialog.
    ChainedAnswers script;
    // Each refused name comes back as the offered text of the next showing: first the empty one,
    // then "...", then ".hidden", until the dialog is cancelled.
    script.Then(Name("saved", "")).Then(Name("", "...")).Then(Name("...", ".hidden")).Then([](wxDialog& d) {
        d.EndModal(wxID_CANCEL);
    });
    Run(script, 8771);
    // Just the two files from the loop above may exist; none of the refused names left one behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(settingsDir), fs::directory_iterator()), 2);
}

TEST_F(SettingsFilesPageTest, OverwritingAsksAndNoGoesBackToTheName)
{
    Seed([](AcqSettings& s) { s.ErrorLimit = 0.02; s.CurrentLimit.High = 0.5; });
    ChainedAnswers first;
    first.Then(Name("saved", "field")).Then(Answer(GetStr(strid::SETTINGS_SAVED_TEXT), wxID_OK));
    Run(first, 8771);
    // The numbers are looked up by element name in the file, with the current in ampere.
    EXPECT_DOUBLE_EQ(XmlNumber(File("field.settings"), "ErrorLimit"), 0.02);
    EXPECT_DOUBLE_EQ(XmlNumber(File("field.settings"), "CurrentLimitHighAmpere"), 0.5);

    // Settings changed on a page, then saved over the file.
    Visit(receiver);
    ChooseByKeys(receiver, 8715, "3.0 %");
    Leave();
    ChainedAnswers again;
    // "field.x" leads to the same file as "field", so the question comes although the names
    // differ. No returns to the dialog with "field.x" still in it, and the shorter name asks again
    // because the file is still there.
    again.Then(Name("saved", "field.x"))
        .Then(Answer(GetStr(strid::SETTINGS_FILE_EXISTS_TEXT), wxID_NO))
        .Then(Name("field.x", "field"))
        .Then(Answer(GetStr(strid::SETTINGS_FILE_EXISTS_TEXT), wxID_YES))
        .Then(Answer(GetStr(strid::SETTINGS_SAVED_TEXT), wxID_OK));
    Run(again, 8771);
    EXPECT_DOUBLE_EQ(XmlNumber(File("field.settings"), "ErrorLimit"), 0.03);
}

TEST_F(SettingsFilesPageTest, AFullMediumShowsTheErrorAndKeepsTheOldFile)
{
    fs::create_directories(settingsDir);
    if (mount("tmpfs", settingsDir.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Unmounts on each way out of the test, also when an assertion returns early, so that the
    // mount does not stay on the folder.
    struct Unmount {
        std::string dir;
        ~Unmount() { umount(dir.c_str()); }
    } unmount{settingsDir};
    Seed([](AcqSettings& s) { s.ErrorLimit = 0.02; });
    // The old file is written while there is still room. Its 0.02 is what must survive.
    ASSERT_TRUE(Current().WriteToFile(File("full.settings"), kSettingsFileXml));
    {
        std::ofstream filler(File("filler"), std::ios::binary);
        const std::string block(4096, 'x');
        // Up to 16 blocks of 4096 bytes are 64 KB, four times the size of the medium. Flushing
        // each block makes the lack of space show in the stream, and the loop then ends early.
        for (int i = 0; i < 16 && filler; ++i)
            filler << block << std::flush;
    }
    // The instrument now differs from the file, so the last check can tell the old content from a
    // new one.
    Seed([](AcqSettings& s) { s.ErrorLimit = 0.04; });
    ChainedAnswers script;
    script.Then(Name("saved", "full"))
        .Then(Answer(GetStr(strid::SETTINGS_FILE_EXISTS_TEXT), wxID_YES))
        .Then(Answer(FormatStr(strid::SETTINGS_SAVE_FAILED_TEXT, wxT("filename"), wxT("full")), wxID_OK));
    // Said once, by the settings store, as an error.
    test::LogCapture log;
    Run(script, 8771);
    EXPECT_EQ(log.Count("Write settings error:"), 1u) << log.Text();
    EXPECT_DOUBLE_EQ(XmlNumber(File("full.settings"), "ErrorLimit"), 0.02);
}

TEST_F(SettingsFilesPageTest, LoadingChangesWhatTheFileHoldsAndABrokenFileNothing)
{
    Seed([](AcqSettings& s) { s.ErrorLimit = 0.02; s.VoltageLimit.High = 400; });
    fs::create_directories(settingsDir);
    // The file holds two of the settings. The 400 V seeded above is not among them and has to stay
    // as it is. The stream is a temporary and is closed at the end of the statement, before the
    // file is loaded.
    std::ofstream(File("partial.settings")) << "<?xml version=\"1.0\"?>\n<Settings><ErrorLimit>0.035</ErrorLimit>"
                                               "<PowerLimitHighWatt>50</PowerLimitHighWatt></Settings>\n";
    std::ofstream(File("broken.settings")) << "<Settings><ErrorLimit>0.5</Error";
    AcqSettings expected = Current();
    expected.ErrorLimit = 0.035;
    expected.PowerLimit.High = 50;
    ChainedAnswers load;
    load.Then(PickFile("partial"));
    Run(load, 8770);
    ExpectStored(expected);
    Visit(transmitter);
    EXPECT_EQ(RowText(transmitter->GetChoiceById(8703)), "50W");
    Leave();

    ChainedAnswers broken;
    broken.Then(PickFile("broken"))
        .Then(Answer(FormatStr(strid::SETTINGS_LOAD_FAILED_TEXT, wxT("filename"), wxT("broken")), wxID_OK));
    {
        // The memory is made to differ from the databases. If the failed load saved the record
        // anyway, 0.045 would appear in place of the expected 0.035.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Instance()->GetAcqSettings()->ErrorLimit = 0.045; // not stored
    }
    {
        test::LogCapture quiet;
        Run(broken, 8770);
    }
    ExpectStored(expected);
}

TEST_F(SettingsFilesPageTest, DeletingAsksWithTheNameAndRemovesThatFile)
{
    fs::create_directories(settingsDir);
    // The second name holds quotes and characters with a meaning in a shell. It must be listed,
    // shown in the question and removed exactly as it is written.
    for (const char* name : {"saved.settings", "it's \"odd\" $(x).settings", "keep.settings"})
        std::ofstream(File(name)) << "<Settings/>";
    for (const char* name : {"saved", "it's \"odd\" $(x)"}) {
        SCOPED_TRACE(name);
        ChainedAnswers script;
        script.Then(PickFile(name))
            .Then(Answer(FormatStr(strid::SETTINGS_DELETE_FILE_TEXT, wxT("filename"), name), wxID_YES));
        Run(script, 8772);
        EXPECT_FALSE(fs::exists(File(std::string(name) + ".settings")));
    }
    // Fixes the English wording with its placeholder. The step below can then spell out the
    // finished question, which also checks that the name replaces the whole bracket.
    EXPECT_EQ(GetStr(strid::SETTINGS_DELETE_FILE_TEXT), wxString("Delete file: [filename]?"));
    // No: the file stays.
    ChainedAnswers no;
    no.Then(PickFile("keep")).Then(Answer("Delete file: keep?", wxID_NO));
    Run(no, 8772);
    EXPECT_TRUE(fs::exists(File("keep.settings")));
}

TEST_F(SettingsFilesPageTest, TheButtonsAreLockedWhileMeasuring)
{
    measuring.running = true;
    // The files page is already open when the measurement begins, so it is left and entered again
    // to take up the new state.
    Leave();
    Visit(receiver);
    Visit(rw);
    EXPECT_FALSE(rw->GetSettingsList()->IsEnabled());
    for (int id : {8770, 8771, 8772})
        EXPECT_FALSE(rw->GetRowById(id)->IsEnabled());
    // A press that still arrives (the measurement began on the page) is refused.
    ChainedAnswers script;
    script.Then(Answer(GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TEXT), wxID_OK));
    script.Start();
    // A disabled button takes no input, so the click is sent straight to the page with the button
    // as its source.
    wxCommandEvent click(wxEVT_BUTTON, 8771);
    click.SetEventObject(rw->GetRowById(8771));
    rw->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(script.Done());
}

// ---- languages ----------------------------------------------------------------

TEST_F(SettingsPagesTest, EveryRowFitsInEveryLanguage)
{
    GiveTransmitter(true, true);
    // Picks values that need added entries, 1.2 % and 250 mA, so that their texts are measured
    // too. Both transmitter flags bring in the optional rows.
    Seed([](AcqSettings& s) { s.MeasureMode = 6; s.ErrorLimit = 0.012; s.CurrentLimit.High = 0.25; });
    // The pages' place in the main window, from the category.
    Build();
    const wxSize pageSize = receiver->GetSize();
    // Shows that the layout has really given the page its room. In a page that was never sized,
    // the checks below would mean nothing.
    ASSERT_GT(pageSize.x, 600);
    for (const char* language : kAllLanguages) {
        SCOPED_TRACE(language);
        SetLanguage(StringToLanguageCode(language));
        // The panel takes the place and size of a page in the built category, so the texts are
        // measured in the room they have there. It is made anew for each language, since the pages
        // on it are built after the language is set.
        auto* holder = new wxPanel(Frame(), wxID_ANY, receiver->GetScreenPosition() - Frame()->GetClientAreaOrigin(),
                                   pageSize);
        // Set before the pages are made, because child windows take over the parent's font when
        // they are created. Another font would give other text widths.
        holder->SetFont(Frame()->GetFont());
        std::vector<SettingsPageFrame*> pages = {new SettingsRWPage(holder), new SettingsPage(holder),
                                                 new SettingsPage2(holder), new IPSettingsPage(holder),
                                                 new BoreholelogSettingsPage(holder)};
        holder->Raise();
        for (SettingsPageFrame* page : pages) {
            page->SetSize(pageSize);
            page->Show();
            page->Layout();
            // No category manages these pages, so entering and, further down, leaving are called
            // by hand.
            page->OnEnter();
            Settle();
            // Every row in view in turn, as the operator moves to it.
            SettingsList* list = page->GetSettingsList();
            for (int i = 0; i < list->GetCount(); ++i) {
                list->SetFocusTo(i);
                int unitX = 1, unitY = 1;
                list->GetScrollPixelsPerUnit(&unitX, &unitY);
                // A row's position is relative to the visible part, so the distance already
                // scrolled is added. With 10 pixels per unit, a view starting at unit 5 and a row
                // at 30, y is 80 and the list scrolls to unit 8. The unit is at least 1, since a
                // list that does not scroll may report 0.
                const int y = list->GetItem(i)->GetPosition().y + list->GetViewStart().y * std::max(unitY, 1);
                list->Scroll(0, y / std::max(unitY, 1));
                Settle();
                for (const std::string& cut : Clipped(list->GetItem(i)))
                    ADD_FAILURE() << page->GetId() << " row " << i << ": " << cut;
            }
            list->Scroll(0, 0);
            Settle();
            // Rows scrolled out of view were checked above, each in view.
            std::vector<std::string> hidden;
            // Back at the top, this collects the labels of the rows that are not wholly visible.
            // The check of the whole page would report them as cut although they fitted when in
            // view.
            for (int i = 0; i < list->GetCount(); ++i) {
                const wxRect row(list->GetItem(i)->GetPosition(), list->GetItem(i)->GetSize());
                if (!wxRect(list->GetClientSize()).Contains(row))
                    hidden.push_back(list->GetItem(i)->GetLabelText()->GetLabel().utf8_string());
            }
            for (const std::string& cut : Clipped(page)) {
                // A report belongs to a hidden row when it begins with that row's label. An empty
                // label would match every report and hide real ones, so it is left out.
                const bool inHiddenRow = std::any_of(hidden.begin(), hidden.end(), [&](const std::string& label) {
                    return !label.empty() && cut.rfind(label, 0) == 0;
                });
                if (!inHiddenRow)
                    ADD_FAILURE() << page->GetId() << ": " << cut;
            }
            if (std::string(language) == "eng" || std::string(language) == "ger")
                SaveScreenshot(page, wxString::Format("/tmp/i61/%d_%s.png", page->GetId(), language));
            page->OnExit();
            page->Hide();
        }
        // Takes the five pages with it, so that the next language starts on an empty place.
        holder->Destroy();
        Settle();
    }
}

} // namespace
} // namespace korvalin
