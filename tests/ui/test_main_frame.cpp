// The main window: it takes the workers' events from its first show on, and
// writes measuring progress into its status bar's first field.

#include "tests/ui/main_frame_fixture.h"

#include "acqbase/phase.h"
#include "devices/instrument.h"
#include "devices/phase_objects.h"
#include "storage/project.h"
#include "support/log_capture.h"
#include "support/storage_fakes.h"
#include "ui/measuring_calls.h"
#include "core/str_ids.h"
#include "core/sync.h"
#include "core/system_actions.h"
#include "core/ui_msg_server.h"
#include "core/zel_thread.h"
#include "measurement/measuremgr.h"
#include "ui/category.h"
#include "ui/kit/keyboard_focus.h"
#include "ui/kit/measure_error_dialog.h"
#include "ui/kit/toolkit_calls.h"
#include "ui/main_frame.h"
#include "ui/main_menu.h"
#include "ui/page_mgr.h"
#include "ui/pages/page_table.h"
#include "ui/status_bar.h"
#include "ui/zel_page.h"

#include <wx/evtloop.h>

#include <filesystem>
#include <future>

using namespace korvalin;
using namespace korvalin::test;

namespace {

TEST_F(MainFrameTest, WorkerEventsReachTheWindowFromItsFirstShowOn)
{
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), wxTheApp) << "made hidden, the application still takes them";
    ShowMain();
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), m_main);

    // A later show changes nothing.
    UIMessageServer::SetEvtHandler(wxTheApp);
    m_main->Hide();
    m_main->Show();
    Settle();
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), wxTheApp);

    // Closed, it takes nothing any more.
    UIMessageServer::SetEvtHandler(m_main);
    m_main->Close(true);
    m_main = nullptr;
    Settle();
    EXPECT_EQ(UIMessageServer::GetEvtHandler(), nullptr);
}

TEST_F(MainFrameTest, ProgressAndPhaseTextsInTheFirstField)
{
    ShowMain();
    MeasureMgr::SetSequencerPhase(2);
    MeasureMgr::SetCycleCount(4);
    const wxString phase = wxString(" ") + GetPhaseTypeName(2) + " n=4";

    struct Case {
        wxEventType type;
        int value;
        double number;
        const char* text;
    };
    for (const Case& c : {Case{zelEVT_MEASURE_PROGRESS, 0, 10.0, "Measuring done!"},
                          Case{zelEVT_MEASURE_PROGRESS, 3, 10.0, "Measuring: 7/10"},
                          Case{zelEVT_ELECTRODE_TEST_PROGRESS, 2, 48.0, "Test electrode 2/48"}}) {
        Send(c.type, c.value, c.number);
        EXPECT_EQ(Field0(), c.text);
        // The phase follows the progress text, which stays as it was.
        Send(zelEVT_SEQUENCER_PHASE, 0);
        EXPECT_EQ(Field0(), wxString(c.text) + phase);
        EXPECT_EQ(m_main->GetStoredStatusText(), c.text);
    }

    // A page change clears the text; the phase then starts with the blank.
    Send(zelEVT_GOTO_PAGE, 7019);
    EXPECT_EQ(Field0(), " ");
    Send(zelEVT_SEQUENCER_PHASE, 0);
    EXPECT_EQ(Field0(), phase);
}

// The end of a run: the bar says how the survey ended, never the count of a
// survey that no longer runs.
TEST_F(MainFrameTest, TheFirstFieldSaysTheSurveyStoppedOrIsDone)
{
    ShowMain();
    struct Case {
        const char* what;
        std::vector<std::tuple<wxEventType, int, double>> run; // after the start
        const char* shown;
    };
    const Case cases[] = {
        {"stopped after 16 of 1224", {{zelEVT_MEASURE_PROGRESS, 1208, 1224.0}}, "Measuring has been stopped."},
        {"done", {{zelEVT_MEASURE_PROGRESS, 3, 10.0}, {zelEVT_MEASURE_PROGRESS, 0, 10.0}}, "Measuring done!"},
        {"the electrode test ended the start", {{zelEVT_ELECTRODE_TEST_PROGRESS, 64, 64.0}},
         "Measuring has been stopped."},
        {"a new run after a done one, stopped at once", {}, "Measuring has been stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(zelEVT_MEASURING_STATUS, 1);
        for (const auto& [type, value, number] : c.run)
            Send(type, value, number);
        Send(zelEVT_MEASURING_STATUS, 0);
        EXPECT_EQ(Field0(), c.shown);
        // And it stays so on any page until the next run.
        Send(zelEVT_SEQUENCER_PHASE, 0);
        EXPECT_TRUE(Field0().StartsWith(c.shown)) << Field0();
    }
}

TEST_F(MainFrameTest, ProgressTextsInEveryLanguageFitTheFirstField)
{
    ShowMain();
    m_main->SetSize(640, 480);
    Settle();
    wxRect field;
    ASSERT_TRUE(m_main->GetZelStatusBar()->GetFieldRect(0, field));
    for (const char* language : kAllLanguages) {
        SetLanguage(StringToLanguageCode(language));
        for (const auto& [type, value, number] : std::vector<std::tuple<wxEventType, int, double>>{
                 {zelEVT_MEASURE_PROGRESS, 0, 0}, {zelEVT_MEASURE_PROGRESS, 1, 9999}, {zelEVT_ELECTRODE_TEST_PROGRESS, 99, 128}}) {
            Send(type, value, number);
            const wxString text = Field0();
            EXPECT_FALSE(text.empty()) << language;
            EXPECT_LE(m_main->GetZelStatusBar()->GetTextExtent(text).x, field.width) << language << ": " << text;
        }
        // A survey stopped before its end says so in the language's words.
        Send(zelEVT_MEASURING_STATUS, 1);
        Send(zelEVT_MEASURE_PROGRESS, 1208, 1224.0);
        Send(zelEVT_MEASURING_STATUS, 0);
        EXPECT_EQ(Field0(), GetStr(strid::MEASURING_PAUSED_DIALOG_TEXT)) << language;
        EXPECT_LE(m_main->GetZelStatusBar()->GetTextExtent(Field0()).x, field.width) << language << ": " << Field0();
    }
}

TEST_F(MainFrameTest, TheExitCommandTakesTheProgramsRoad)
{
    int roads = 0;
    m_main->SetExitRoad([&] { ++roads; });
    ShowMain();
    wxCommandEvent exit(wxEVT_MENU, UIMessageServer::kExitCommandId);
    m_main->GetEventHandler()->ProcessEvent(exit);
    // F4 posts the command to the frame itself.
    EXPECT_TRUE(SendKey(m_main, WXK_F4));
    Settle();
    EXPECT_EQ(roads, 2);
    EXPECT_TRUE(m_main->IsShown()) << "the road decides when the window goes";
}

TEST_F(WindowPagesTest, TheFourCategoriesHoldTheirPagesInOrderAndTheFirstShowEntersWelcome)
{
    const std::vector<CategoryRow>& table = MainWindowPages();
    const CategoryList& categories = m_main->GetPageMgr()->GetCategories();
    ASSERT_EQ(categories.size(), 4u);
    size_t pages = 0;
    auto c = categories.begin();
    for (const CategoryRow& row : table) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ((*c)->GetId(), row.id);
        EXPECT_EQ((*c)->GetName(), GetStr(row.titleId));
        EXPECT_TRUE((*c)->GetIcon().IsOk());
        ASSERT_EQ((*c)->GetPages().size(), row.pages.size());
        for (size_t i = 0; i < row.pages.size(); ++i) {
            ZelPage* page = (*c)->GetPages()[i];
            ASSERT_NE(row.pages[i].make, nullptr) << row.pages[i].id;
            EXPECT_EQ(page->GetId(), row.pages[i].id);
            EXPECT_EQ(page->GetName(), GetStr(row.pages[i].titleId));
            EXPECT_TRUE(page->GetMenuIcon().IsOk()) << row.pages[i].id;
            EXPECT_TRUE(page->GetTabIcon().IsOk()) << row.pages[i].id;
            EXPECT_FALSE(page->WasEntered()) << "nothing is entered before the first show";
        }
        pages += row.pages.size();
        ++c;
    }
    EXPECT_EQ(pages, 26u);
    EXPECT_EQ(MainMenu::GetInstance(), nullptr);

    ShowMain();
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Shown()->GetId(), 7017);
    EXPECT_TRUE(Shown()->WasEntered());
    EXPECT_EQ(m_main->GetPageMgr()->GetActiveCategory()->GetId(), 7018);
    EXPECT_NE(MainMenu::GetInstance(), nullptr);

    // A go-to-page request through the frame changes the page; a later show
    // does not go back to the first.
    Send(zelEVT_GOTO_PAGE, 7066);
    EXPECT_EQ(Shown()->GetId(), 7066);
    m_main->Hide();
    m_main->Show();
    Settle();
    EXPECT_EQ(Shown()->GetId(), 7066);
}

// What the toolkit has placed a window at (its own allocation), which is
// what the screen shows; the library's rectangle is what it was asked.
wxRect Allocation(wxWindow* w)
{
    struct Box {
        int x, y, width, height;
    };
    void (*allocation)(void*, Box*) = nullptr;
    if (!FindToolkitCall(allocation, "gtk_widget_get_allocation"))
        return wxRect();
    Box b{};
    allocation(w->GetHandle(), &b);
    return wxRect(b.x, b.y, b.width, b.height);
}

// A category or page shown for the first time is placed by the toolkit
// before the loop can paint the screen: a frame painted before that layout
// shows the page at its parent's corner, over the tab strip, and a busy
// machine can leave that frame on the screen for a while. The names in the
// tab strips change while the categories are hidden (a task made from the
// console), as in the field.
TEST_F(WindowPagesTest, EveryPageIsPlacedByTheToolkitWhenItIsShown)
{
    ShowMain();
    PageMgr* mgr = m_main->GetPageMgr();
    for (Category* c : mgr->GetCategories())
        c->DoOnNewTask();
    for (Category* c : mgr->GetCategories()) {
        for (ZelPage* page : c->GetPages()) {
            Send(zelEVT_GOTO_PAGE, page->GetId());
            ASSERT_EQ(Shown(), page);
            // Read in the same turn as the show, before the loop runs.
            EXPECT_EQ(Allocation(c), c->GetRect()) << c->GetName();
            EXPECT_EQ(Allocation(page), page->GetRect()) << page->GetName();
            EXPECT_EQ(page->GetPosition().y, CategoryWithTabs::kTopHeight) << page->GetName();
        }
    }
    Settle();
}

class RecordedPowerOff : public SystemActions {
public:
    void EndProgram() override { calls.push_back("end"); }
    void PowerOff() override { calls.push_back("power-off"); }
    std::vector<std::string> calls;
};

TEST_F(WindowPagesTest, F12OnAnyPageReachesThePowerOffRoad)
{
    RecordedPowerOff system;
    ScopedSystemActions scope(system);
    ShowMain();
    for (const int answer : {wxID_NO, wxID_YES}) {
        system.calls.clear();
        ModalScript script;
        script.Then([&](wxDialog& d) { d.EndModal(answer); });
        script.Start();
        // Sent to the page manager, as a key no page takes; answered No, the
        // key goes on.
        EXPECT_EQ(SendKey(m_main->GetPageMgr(), WXK_F12), answer == wxID_YES);
        Settle();
        EXPECT_TRUE(script.Done());
        const std::vector<std::string> expected =
            answer == wxID_YES ? std::vector<std::string>{"end", "power-off"} : std::vector<std::string>{};
        EXPECT_EQ(system.calls, expected);
    }
}

// The keypad's keys go to the focused window, so after every page change and
// every closed dialog the focus must be on the visible page, also when it sat
// on the frame itself before (as GTK may leave it).
TEST_F(InstrumentWindowTest, TheFocusIsOnTheVisiblePageAfterEveryPageChangeAndDialog)
{
    KeyboardToFrontWindow handOver; // as the program runs
    ShowMain();
    auto onShownPage = [&] {
        for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
            if (w == Shown())
                return true;
        return false;
    };
    auto focusName = [] {
        wxWindow* w = wxWindow::FindFocus();
        return w ? w->GetClassInfo()->GetClassName() + wxString::Format(" %d", w->GetId()) : wxString("none");
    };
    // Every page of the table, across categories and within them, once from a
    // focused page and once from the frame holding the focus.
    bool fromFrame = false;
    for (const CategoryRow& row : MainWindowPages()) {
        for (const PageRow& page : row.pages) {
            SCOPED_TRACE(page.id);
            if (fromFrame)
                m_main->SetFocus();
            fromFrame = !fromFrame;
            Send(zelEVT_GOTO_PAGE, page.id);
            ASSERT_EQ(Shown()->GetId(), page.id);
            EXPECT_TRUE(Until(onShownPage)) << focusName();
        }
    }
    // Tab from the focused control steps to the next page and keeps the focus.
    Send(zelEVT_GOTO_PAGE, 7017);
    ASSERT_TRUE(Until(onShownPage));
    SendKey(wxWindow::FindFocus(), WXK_TAB);
    ASSERT_TRUE(Until([&] { return Shown()->GetId() == 7019; }));
    EXPECT_TRUE(Until(onShownPage)) << focusName();

    // A modal dialog over a page, answered after the page behind it changed,
    // as the new-station question leads to the progress page: the focus
    // comes back to the page now shown, not to the control left hidden.
    RecordedPowerOff system;
    ScopedSystemActions scope(system);
    ModalScript script;
    script.Then([&](wxDialog& d) {
        Send(zelEVT_GOTO_PAGE, 7028);
        d.EndModal(wxID_NO);
    });
    script.Start();
    SendKey(m_main->GetPageMgr(), WXK_F12);
    Settle();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(Shown()->GetId(), 7028);
    EXPECT_TRUE(Until(onShownPage)) << focusName();
}

TEST_F(WindowPagesTest, AWorkersQuestionIsPutByTheWindowAndItsAnswerGoesBack)
{
    // The message server's thread carries the question to whoever takes the
    // workers' events: the window, once shown.
    UIMessageServer::Connect(wxTheApp, 0, 0);
    // The warning said when nobody can answer goes to the log, not into a
    // message box that would wait for a key.
    struct Down {
        LogCapture log;
        ~Down() { StopAllZelThreads(); }
    } down;
    ShowMain();
    const wxString text = wxT("Electrode 12: no contact");
    wxString shownText;
    ModalScript script;
    script.Then([&](wxDialog& d) {
        shownText = d.GetTitle();
        d.EndModal(MEASURE_ERROR_ACCEPT);
    });
    // The answer is given from inside the dialog's loop once the question came.
    m_main->Bind(zelEVT_MEASURE_ERROR, [&](ZelEvent& e) {
        script.Start();
        e.Skip();
    });
    auto worker = std::async(std::launch::async, [&] { return g_measureErrorQuestion.Ask(text, 3); });
    // The worker waits until the window answers; the main loop runs meanwhile.
    ASSERT_TRUE(Until([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(worker.get(), MEASURE_ERROR_ACCEPT);
    EXPECT_EQ(shownText, GetStr(strid::MEASURING_ERROR));

    // Once the window is gone, a question is answered Stop at once.
    m_main->Close(true);
    m_main = nullptr;
    Settle();
    EXPECT_EQ(g_measureErrorQuestion.Ask(text, 31), MEASURE_ERROR_STOP);
    EXPECT_EQ(down.log.Count("no window can answer it: " + text.ToStdString()), 1u) << down.log.Text();
}

} // namespace
