// The welcome page on real widgets: the identity lines from the serial
// number file, the devices and the network summary, the "Recent Activities"
// rows for a task, no task and no project with the pages they lead to, the
// guidance per row, and the page in the seven languages at 640 x 480.

#include "core/zel_event.h"
#include "core/config_keys.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/transmitter.h"
#include "storage/project.h"
#include "storage/task.h"
#include "support/fake_interfaces.h"
#include "support/log_capture.h"
#include "ui/frame_fixture.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/projects/welcome_page.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvalin {
namespace {

using namespace korvalin::test;

// Runs WelcomePage in a real frame and checks its information lines, its recent rows with the
// pages they open, its help and its fit on the screen. The page draws on the serial number file,
// the Instrument and PhaseObjects singletons and a fake network interface list, which the fixture
// helpers fill. What the first display should show has to be set before Build, which creates the
// page and starts the frame; later changes are brought in by a refresh, a network change or a task
// event. TearDown removes the singletons, so that no test sees the devices or tasks of another.
class FourteenChannels : public Receiver {
public:
    FourteenChannels() : Receiver(L"Receiver", nullptr) {}
    Channel* GetChannel(int) override { return nullptr; }
    // The two counts differ so that a page counting the monitor channels would show 16 instead of
    // the expected 14.
    int GetNumberOfChannels(bool withMonitors) override { return withMonitors ? 16 : 14; }
};

// Returns a fixed version text, so that the transmitter line can be compared exactly.
class VersionedTransmitter : public Transmitter {
public:
    VersionedTransmitter() : Transmitter(L"Transmitter") {}
    wxString GetSoftwareVersionText() override { return wxT("TX 2.17"); }
};

class WelcomePageTest : public PageFrameTest {
protected:
    void SetUp() override
    {
        PageFrameTest::SetUp();
        // The base SetUp may have skipped the test, and its return does not stop this function, so
        // the flag is checked here.
        if (IsSkipped())
            return;
        // Only the name is set; the file does not exist until Serial writes it.
        serialFile = m_dir + "/hostname";
        WriteConfig(keys::kInstrumentSerialNumberFileName, wxString::FromUTF8(serialFile));
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(m_dir + "/system.db"));
        // A number remembered from an earlier test would otherwise stand in for the file
        // configured above.
        Instrument::ForgetSerialNumber();
    }
    void TearDown() override
    {
        // The singletons and the cached task id outlive a test object, so they are reset here,
        // before the base class takes its own set-up down.
        Instrument::DeleteInstance();
        PhaseObjects::DeleteInstance();
        Project::SetCachedActiveTaskID(-1);
        Instrument::ForgetSerialNumber();
        PageFrameTest::TearDown();
    }
    // Pages join the category before it is added to the frame, and Start comes last. The returned
    // page belongs to its parent window, so callers do not delete it.
    WelcomePage* Build()
    {
        CategoryWithTabs* c = MakeCategory(mgr, 7018, strid::PROJECTS_LABEL, "PROJECTS");
        auto* page = new WelcomePage(c, &fake);
        c->AddPage(page);
        for (int id : {7019, 7020})
            c->AddPage(new ProbePage(&journal, c, id, strid::PROGRESS_LABEL));
        Add(c);
        Start();
        return page;
    }
    void Serial(const std::string& text)
    {
        // Opening the stream empties the file, and the temporary closes at the end of the
        // statement, so the full text is on disk before the remembered number is dropped.
        std::ofstream(serialFile) << text;
        Instrument::ForgetSerialNumber();
    }
    // The instrument with a project, and in it a task named name (none: no task).
    void Survey(const wxString& taskName, bool taskInTheInstrument)
    {
        test::LogCapture quiet;
        Instrument::CreateInstance();
        const std::string folder = m_dir + "/p";
        // The folder has to exist before the project creates its database in it.
        std::filesystem::create_directories(folder);
        auto* project = new Project();
        project->SetFolder(wxString::FromUTF8(folder));
        EXPECT_TRUE(project->CreateNewDB());
        {
            // The lock covers just the hand-over to the instrument and is released before the task
            // is inserted.
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Get().SetProject(project);
        }
        if (!taskName.empty()) {
            Task t;
            t.SetName(taskName);
            // The flag is true when the instrument gets no task: the new task then becomes the
            // project's active one, and the page has to find it that way.
            const int id = project->InsertTask(t, !taskInTheInstrument);
            storedTaskName = Task(project, id).GetName(); // made unique in the project
            if (taskInTheInstrument) {
                InstrumentLocker lock(__FILE__, __LINE__);
                // Loads the stored task by its id, so the instrument holds the name as the project
                // saved it and not the one asked for.
                Instrument::Get().SetTask(new Task(project, id));
            }
        }
    }
    static void InstallDevices()
    {
        {
            // The instance has to exist before its lock is taken and devices are put in.
            test::LogCapture quiet;
            PhaseObjects::CreateInstance();
        }
        {
            POLocker lock(__FILE__, __LINE__);
            PhaseObjects::Instance()->SetReceiver(new FourteenChannels);
            PhaseObjects::Instance()->SetTransmitter(new VersionedTransmitter);
        }
    }
    // Gives the labels in display order, so a test can compare all the rows at once.
    std::vector<wxString> RowLabels(WelcomePage* page)
    {
        std::vector<wxString> labels;
        SettingsList* list = page->GetRecentList();
        for (int i = 0; i < list->GetCount(); ++i)
            labels.push_back(list->GetItem(i)->GetLabel());
        return labels;
    }

    std::string serialFile;
    // Empty until Survey has inserted a task.
    wxString storedTaskName;
    // The page gets a pointer to this, so a test can change fake.ifs later and the next refresh
    // reads the new list.
    FakeInterfaces fake;
};

TEST_F(WelcomePageTest, SerialNumberAfterItsPrefixOrTheBareLabel)
{
    // X123 begins with none of the prefixes used below, so the line stays the bare label.
    Serial("X123");
    WelcomePage* page = Build();
    const wxString label = GetStr(strid::WELCOME_INFO_SERIALNUMBER);
    EXPECT_EQ(page->InfoLine(WelcomePage::kSerialNumberId), label);
    const struct {
        const char* file;
        const char* shown;
    } cases[] = {
        {"nq123456", ": 123456"},
        {"VES0042", ": 0042"},
        {"NQ2-0815\n", ": 2-0815"},
        {"Nq77\nsecond line", ": 77"}, // "." stops at the line end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The same page is refreshed each time, so an earlier number must be replaced and not
        // added to.
        Serial(c.file);
        page->GetInstrumentInfo();
        EXPECT_EQ(page->InfoLine(WelcomePage::kSerialNumberId), label + wxString::FromUTF8(c.shown));
    }
    // Find returns 0 when the line begins with the label; the version after it is left open.
    EXPECT_EQ(page->InfoLine(WelcomePage::kSoftwareVersionId).Find(GetStr(strid::WELCOME_INFO_SOFTWAREVERSION)), 0);
}

TEST_F(WelcomePageTest, DeviceAndNetworkLinesOnceTheMainWindowShows)
{
    WelcomePage* page = Build();
    const wxString channels = wxString(GetStr(strid::WELCOME_INFO_AVAILABLECHANNELS)) + wxT(": ");
    const wxString transmitter = wxString(GetStr(strid::WELCOME_INFO_TRANSMITTERPOWER)) + wxT(": ");
    // No devices (remote mode): the lines as they were built.
    page->GetInstrumentInfo();
    EXPECT_EQ(page->InfoLine(WelcomePage::kChannelsId), channels);
    EXPECT_EQ(page->InfoLine(WelcomePage::kTransmitterId), transmitter);

    InstallDevices();
    fake.ifs = {{"eth0", {{0x00, 0x50, 0xc2, 1, 2, 3}, kEthFlags, "192.168.23.4"}}};
    // At start-up, before the main window shows, the devices are not asked.
    const wxString eth0Before = page->InfoLine(WelcomePage::kEth0Id);
    Frame()->Hide();
    page->GetInstrumentInfo();
    EXPECT_EQ(page->InfoLine(WelcomePage::kChannelsId), channels);
    EXPECT_EQ(page->InfoLine(WelcomePage::kEth0Id), eth0Before);
    Frame()->Show();
    Settle();

    const FakeInterfaces::If tun0{{0, 0, 0, 0, 0, 0}, IFF_UP | IFF_POINTOPOINT | IFF_RUNNING, "10.8.0.6"};
    const FakeInterfaces::If eth0{{0x00, 0x50, 0xc2, 1, 2, 3}, kEthFlags, "192.168.23.4"};
    const struct {
        const char* what;
        std::vector<std::pair<std::string, FakeInterfaces::If>> ifs;
        const char* eth0;
        const char* tun0;
    } cases[] = {
        {"no network", {{"lo", kLo}}, "No network", ""},
        {"both, each line to its end only", {{"eth0", eth0}, {"tun0", tun0}}, "eth0: 192.168.23.4", "tun0: 10.8.0.6"},
        {"only eth0: the tunnel line is kept", {{"eth0", {{0x00, 0x50, 0xc2, 1, 2, 3}, kEthFlags, "192.168.23.9"}}},
         "eth0: 192.168.23.9", "tun0: 10.8.0.6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake.ifs = c.ifs;
        // Goes through the manager instead of calling the page, so the passing on of the event is
        // tested too.
        mgr->OnNetworkStatusChange(); // the page is the shown one
        EXPECT_EQ(page->InfoLine(WelcomePage::kEth0Id), wxString::FromUTF8(c.eth0));
        EXPECT_EQ(page->InfoLine(WelcomePage::kTun0Id), wxString::FromUTF8(c.tun0));
    }
    EXPECT_EQ(page->InfoLine(WelcomePage::kChannelsId), channels + wxT("14"));
    EXPECT_EQ(page->InfoLine(WelcomePage::kTransmitterId), transmitter + wxT("TX 2.17"));
}

// ids are the expected rows from top to bottom, and gotos the pages reached by pressing Return on
// each in turn.
struct RowsCase {
    const char* what;
    bool project;
    const char* task;
    bool taskInTheInstrument;
    std::vector<int> ids;
    bool taskRow; // the first row names the stored task
    std::vector<int> gotos;
};
// With a task the first row is 8600 and leads to 7028, without one it is 8599 and leads to 7020.
// The second row is the same in all cases.
const RowsCase kRowsCases[] = {
    {"no project", false, "", false, {8599, 8597}, false, {7020, 7019}},
    {"a project without a task", true, "", false, {8599, 8597}, false, {7020, 7019}},
    {"the instrument's task", true, "Line 4", true, {8600, 8597}, true, {7028, 7019}},
    {"the project's active task", true, "Line 5", false, {8600, 8597}, true, {7028, 7019}},
};

// Each table row becomes a test of its own, with its own set-up and tear-down, so no project
// carries over to the next row.
class WelcomeRowsTest : public WelcomePageTest, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(WelcomeRowsTest, RecentRowsLeadToTheirPages)
{
    const RowsCase& c = GetParam();
    // Done before Build, so that the rows are right from the first display and need no event.
    if (c.project)
        Survey(wxString::FromUTF8(c.task), c.taskInTheInstrument);
    WelcomePage* page = Build();
    EXPECT_EQ(RowIds(page, WelcomePage::kRecentListId), c.ids);
    auto shown = [](const wxString& text) { return wxT("< ") + text + wxT(" >"); };
    if (c.taskRow) {
        // Compares only the beginning, because the project may extend a name to make it unique.
        EXPECT_TRUE(storedTaskName.StartsWith(wxString::FromUTF8(c.task))) << storedTaskName;
    }
    const std::vector<wxString> labels = {
        c.taskRow ? shown(storedTaskName) : shown(GetStr(strid::ERROR_NO_TASK_LABEL)),
        shown(GetStr(strid::SHOW_LIST_OF_PROJECTS_LABEL))};
    EXPECT_EQ(RowLabels(page), labels);
    EXPECT_EQ(page->GetRecentList()->GetFocusIndex(), 0);
    for (int i = 0; i < 2; ++i) {
        page->GetRecentList()->SetFocusTo(i);
        Press(page, WXK_RETURN, WelcomePage::kRecentListId);
        // Lets the page change go through before the next row is pressed, so the journal of gotos
        // keeps the order.
        Settle();
    }
    EXPECT_EQ(gotos, c.gotos);
}

INSTANTIATE_TEST_SUITE_P(Cases, WelcomeRowsTest, ::testing::ValuesIn(kRowsCases));

TEST_F(WelcomePageTest, GuidanceOfEachRow)
{
    WelcomePage* page = Build();
    EXPECT_EQ(WelcomePage::GetHelpItems(0).size(), 8u);
    EXPECT_EQ(WelcomePage::GetHelpItems(1).size(), 2u);
    // The page has two rows, so index 2 is past the end and must give an empty list.
    EXPECT_TRUE(WelcomePage::GetHelpItems(2).empty());
    const struct {
        int row;
        const char* starts;
        size_t pictures;
    } rows[] = {// the items' pictures and the window's own
                {0, "Last task|Use Play/Pause button", 4 + 1},
                {1, "Show List of Projects|Shortcut to the Projects tab", 0 + 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        page->GetRecentList()->SetFocusTo(r.row);
        HelpShown shown;
        ModalScript script;
        script.Then([&](wxDialog& d) {
            // Copied out while the dialog is open, because its widgets cannot be read once it has
            // closed.
            shown = ReadHelp(d);
            EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
            d.EndModal(wxID_CANCEL);
        });
        // Started before the key press, because the help runs modally and the press returns only
        // after the step has ended it.
        script.Start();
        Press(page, WXK_F9, WelcomePage::kRecentListId);
        Settle();
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(shown.text.StartsWith(wxString::FromUTF8(r.starts))) << shown.text;
        EXPECT_EQ(shown.pictures.size(), r.pictures);
    }
}

TEST_F(WelcomePageTest, EnteredWhileHiddenItRefreshesNothing)
{
    // Added first, so this category is the one on screen and the welcome page stays hidden behind
    // it; the assertion below makes sure of that.
    CategoryWithTabs* shown = MakeCategory(mgr, 7023, strid::MEASURE_LABEL, "MEASURE");
    shown->AddPage(new ProbePage(&journal, shown, 7028, strid::PROGRESS_LABEL));
    Add(shown);
    CategoryWithTabs* hidden = MakeCategory(mgr, 7018, strid::PROJECTS_LABEL, "PROJECTS");
    auto* page = new WelcomePage(hidden, &fake);
    hidden->AddPage(page);
    Add(hidden);
    Start();
    ASSERT_FALSE(page->IsShownOnScreen());
    // Serial number and network both change after the page was built, so a refresh would be
    // visible in the lines checked below.
    Serial("NQ99");
    fake.ifs = {{"eth0", {{0x00, 0x50, 0xc2, 1, 2, 3}, kEthFlags, "192.168.23.4"}}};
    // Entering a page may move the focus to its rows; while hidden it must leave the focus where
    // it is.
    wxWindow* focus = wxWindow::FindFocus();
    page->OnEnter();
    EXPECT_EQ(page->InfoLine(WelcomePage::kSerialNumberId), wxString(GetStr(strid::WELCOME_INFO_SERIALNUMBER)));
    EXPECT_EQ(page->InfoLine(WelcomePage::kEth0Id), wxString());
    EXPECT_EQ(wxWindow::FindFocus(), focus);
    page->OnExit();
}

// Runs the fit check as a separate test for each language code.
class WelcomePageLanguageTest : public WelcomePageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WelcomePageLanguageTest, FitsTheScreen)
{
    // Copied into a string so that the comparisons below look at the characters and not at the
    // pointers.
    const std::string language = GetParam();
    // Set before the page is built, so that its texts are created in this language.
    SetLanguage(StringToLanguageCode(wxString::FromUTF8(language)));
    Serial("NQ2-0815");
    // The long task name and the long addresses below make the lines wide, which is the hard case
    // for the layout.
    Survey(wxT("Profile 12 north-east extension"), true);
    InstallDevices();
    fake.ifs = {{"eth0", {{0x00, 0x50, 0xc2, 1, 2, 3}, kEthFlags, "192.168.123.234"}},
                {"tun0", {{0, 0, 0, 0, 0, 0}, IFF_UP | IFF_POINTOPOINT | IFF_RUNNING, "10.108.100.206"}}};
    Frame()->SetSize(640, 480);
    WelcomePage* page = Build();
    page->GetInstrumentInfo();
    Settle();
    // Gives the layout up to five seconds to settle; the check after it then names whatever is
    // still clipped.
    Until([&] { return Clipped(Frame()).empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(Clipped(Frame()), std::vector<std::string>{});
    // Pictures too: nothing reaches past the page.
    const wxRect area(page->GetScreenPosition(), page->GetClientSize());
    for (wxWindow* child : page->GetChildren()) {
        // Hidden children take no visible space, so their position is not judged.
        if (child->IsShown()) {
            EXPECT_TRUE(area.Contains(wxRect(child->GetScreenPosition(), child->GetSize())))
                << child->GetClassInfo()->GetClassName() << " at " << child->GetPosition().x << ","
                << child->GetPosition().y << " size " << child->GetSize().x << "x" << child->GetSize().y;
        }
    }
    if (language == "eng" || language == "fin")
        SaveScreenshot(Frame(), wxString::Format("%s/welcome_%s.png", KORVALIN_BINARY_DIR, language));
}

INSTANTIATE_TEST_SUITE_P(Languages, WelcomePageLanguageTest, ::testing::ValuesIn(kAllLanguages));

} // namespace
} // namespace korvalin

namespace korvalin {
namespace {

// A task made while the page is shown (the console's "T", the task list):
// the task event names it in the first row at once, and the keyboard focus
// stays where it was when it was not on the old rows.
TEST_F(WelcomePageTest, ATaskMadeWhileShownIsNamedOnItsEvent)
{
    // A project without a task, so the first row starts as 8599 and the event has to turn it into
    // 8600.
    Survey(wxString(), false);
    WelcomePage* page = Build();
    Settle();
    ASSERT_TRUE(page->IsShownOnScreen());
    EXPECT_EQ(RowIds(page, WelcomePage::kRecentListId), (std::vector<int>{8599, 8597}));
    struct Case {
        const char* what;
        const char* task;
        bool focusOnRows;
    };
    const Case cases[] = {
        {"focus on the rows", "Console line", true},
        {"focus elsewhere", "Second line", false},
    };
    // Sits on the frame and not on the page, so it can hold the focus outside the rows.
    auto* elsewhere = new wxTextCtrl(Frame(), wxID_ANY);
    // In the second pass the row id is 8600 already, so only the label proves that the newer task
    // was taken up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.focusOnRows)
            page->GetRecentList()->SetFocusTo(1);
        else
            elsewhere->SetFocus();
        Settle();
        {
            {
                test::LogCapture quiet;
                // The inner scope releases the lock before the event is handled, so the refresh
                // does not run under it.
                InstrumentLocker lock(__FILE__, __LINE__);
                Project* project = Instrument::Get().GetProject();
                Task t;
                t.SetName(wxString::FromUTF8(c.task));
                // Not made the project's active task; the row must take its name from the task set
                // in the instrument.
                const int id = project->InsertTask(t, false);
                Instrument::Get().SetTask(new Task(project, id));
            }
        }
        wxCommandEvent event(zelEVT_TASK_ACTIVATED);
        // Calls the handler directly, so the refresh does not wait for a queued event.
        mgr->DoOnNewTask(event);
        Settle();
        EXPECT_EQ(RowIds(page, WelcomePage::kRecentListId), (std::vector<int>{8600, 8597}));
        ASSERT_GE(page->GetRecentList()->GetCount(), 1);
        // Contains is enough, because the label puts brackets around the name and the project may
        // have extended it.
        EXPECT_TRUE(page->GetRecentList()->GetItem(0)->GetLabel().Contains(wxString::FromUTF8(c.task)));
        if (c.focusOnRows) {
            // Asks only that the focus is within the list, since a refresh may replace the row
            // window that held it.
            EXPECT_TRUE(page->GetRecentList()->IsDescendant(wxWindow::FindFocus()));
        } else {
            EXPECT_EQ(wxWindow::FindFocus(), elsewhere);
        }
    }
}

} // namespace
} // namespace korvalin
