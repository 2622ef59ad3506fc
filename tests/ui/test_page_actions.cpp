// The page frame's modal roads under Xvfb: the navigation menu, F10 and F12
// with the measure manager and the system actions faked, text pages, and the
// frame in all languages at 640 x 480.

#include "core/clock.h"
#include "core/config.h"
#include "core/system_actions.h"
#include "ui/frame_fixture.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/pause_dialog.h"
#include "ui/measuring_calls.h"
#include "ui/text_page.h"

#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdlib>

namespace korvalin::test {
namespace {

// ---- Navigation menu -----------------------------------------------------------

class MenuTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // GTEST_SKIP in the base SetUp returns only from that function, so this one has to check
        // for itself before it touches the frame.
        if (IsSkipped())
            return;
        // The arguments are the category's id, its number of pages and the id of its first page:
        // 7100 gets 7200 and 7201, 7101 gets 7300 to 7302, and 7102 gets 7400.
        AddCategory(7100, 2, 7200);
        second = AddCategory(7101, 3, 7300);
        AddCategory(7102, 1, 7400);
        Start();
        mgr->GotoPage(7301);
        // The menu is created after the categories, so its tree has items for them that ItemOf can
        // find.
        MainMenu::CreateInstance(mgr);
        menu = MainMenu::GetInstance();
        tree = menu->GetTree();
    }
    // Opens the menu, runs the steps inside it, returns what was posted.
    std::vector<int> Run(ModalScript& script)
    {
        // SetUp and the tests move between pages themselves; clearing here leaves only what this
        // opening of the menu posts.
        gotos.clear();
        script.Start();
        MainMenu::Show();
        // A chosen id is posted rather than handled inside the menu, so pending events must run
        // before gotos is read.
        Settle();
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(MainMenu::IsMenuShown());
        return gotos;
    }
    // Hands the tree a key event directly and synchronously, wrapped in the tree's own key event
    // type. The outcome therefore does not depend on which window has the keyboard focus, and the
    // caller can check it on the next line.
    void TreeKey(int key)
    {
        wxKeyEvent k(wxEVT_KEY_DOWN);
        k.m_keyCode = key;
        wxTreeEvent e(wxEVT_TREE_KEY_DOWN, tree);
        e.SetKeyEvent(k);
        tree->GetEventHandler()->ProcessEvent(e);
    }
    // Searches the whole tree depth first by the id in each item's data. Items without a
    // PageMgrRef are passed over but their children are still visited. If no item has the id, the
    // returned item is not IsOk().
    wxTreeItemId ItemOf(int id)
    {
        wxTreeItemId found;
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) {
            // Each level of the recursion needs its own cookie, because it holds the position
            // among one item's children.
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie)) {
                if (auto* ref = dynamic_cast<PageMgrRef*>(tree->GetItemData(c)); ref && ref->GetId() == id)
                    found = c;
                walk(c);
            }
        };
        walk(tree->GetRootItem());
        return found;
    }

    CategoryWithTabs* second = nullptr;
    MainMenu* menu = nullptr;
    wxTreeCtrl* tree = nullptr;
};

TEST_F(MenuTest, EachOpeningExpandsOnlyTheActiveCategoryWithItsPageSelected)
{
    for (int target : {7301, 7400}) {
        mgr->GotoPage(target);
        // Open another category by hand in between: the next opening closes it.
        tree->Expand(ItemOf(7100));
        ModalScript script;
        script.Then([&](wxDialog&) {
            EXPECT_EQ(tree->GetSelection(), ItemOf(target));
            // For 7301 the active category is 7101, for 7400 it is 7102. Category 7100, expanded
            // by hand above, is active in neither round and must be found collapsed in both.
            const int active = mgr->GetActiveCategory()->GetId();
            for (int c : {7100, 7101, 7102})
                EXPECT_EQ(tree->IsExpanded(ItemOf(c)), c == active) << c;
            EXPECT_EQ(menu->GetSize(), wxSize(408, 480));
            MainMenu::Show(); // a second Alt closes the menu
        });
        EXPECT_TRUE(Run(script).empty());
    }
}

TEST_F(MenuTest, ReturnPostsTheChosenItemsIdAndCancelKeysPostNothing)
{
    struct Row {
        const char* name;
        int select; // item of this id; 0: an item without data
        int key;
        std::vector<int> posted;
    };
    const Row rows[] = {
        {"page", 7201, WXK_RETURN, {7201}},  {"category", 7102, WXK_RETURN, {7102}},
        {"no data", 0, WXK_RETURN, {}},      {"escape", 7201, WXK_ESCAPE, {}},
        {"cancel", 7201, WXK_CANCEL, {}},    {"alt", 7201, WXK_ALT, {}},
    };
    // An item appended without data has no id to post, so Return on it must close the menu with
    // nothing posted. It stays in the tree for all the rows.
    const wxTreeItemId bare = tree->AppendItem(ItemOf(7100), wxT("bare"));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ModalScript script;
        script.Then([&](wxDialog&) {
            // The item is selected inside the open menu, since opening it selects the active page
            // and would replace an earlier selection.
            tree->SelectItem(r.select ? ItemOf(r.select) : bare);
            TreeKey(r.key);
        });
        EXPECT_EQ(Run(script), r.posted);
    }
    // The main window's handler went to the chosen page.
    EXPECT_EQ(ShownId(), 7400);
}

// Here the keys go to the dialog itself instead of the tree, and must have the same effect: Escape
// posts nothing, Return posts the selected item's id.
TEST_F(MenuTest, TheDialogsOwnKeysCloseItToo)
{
    ModalScript script;
    script.Then([&](wxDialog& d) { SendKey(&d, WXK_ESCAPE); });
    EXPECT_TRUE(Run(script).empty());
    ModalScript enter;
    enter.Then([&](wxDialog& d) {
        tree->SelectItem(ItemOf(7300));
        SendKey(&d, WXK_RETURN);
    });
    EXPECT_EQ(Run(enter), std::vector<int>{7300});
}

TEST_F(MenuTest, LeftCollapsesAndF9ShowsTheHelpWithTheMenuStillOpen)
{
    std::vector<std::string> titles;
    // The help's modal loop inside the menu's: both are driven by timers
    // (events of the loops themselves, which a nested loop still serves).
    bool helpShown = false;
    wxTimer reader;
    // Looks for the help window once a millisecond until it is the active modal, reads its
    // headings and closes it, which lets the F9 call in the other timer return.
    reader.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        auto* shown = dynamic_cast<ContextualHelpDialog*>(ActiveModal());
        if (!shown) { // still being built (it shows progress meanwhile)
            reader.StartOnce(1);
            return;
        }
        helpShown = true;
        // The labels have to be copied before EndModal, while the help's content is sure to exist.
        // Only direct children that are static texts are taken.
        for (wxWindow* w : shown->GetContent()->GetChildren())
            if (auto* t = wxDynamicCast(w, wxStaticText))
                titles.push_back(t->GetLabel().utf8_string());
        shown->EndModal(wxID_CANCEL);
    });
    bool ran = false;
    wxTimer keys;
    keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ran = true;
        ASSERT_EQ(ActiveModal(), menu);
        tree->SelectItem(ItemOf(7101));
        EXPECT_TRUE(tree->IsExpanded(ItemOf(7101)));
        TreeKey(WXK_LEFT);
        EXPECT_FALSE(tree->IsExpanded(ItemOf(7101)));
        // The reader must be started before F9 is sent: that call does not return until the help
        // is closed, and the reader is what closes it.
        reader.StartOnce(1);
        TreeKey(WXK_F9);
        EXPECT_TRUE(helpShown);
        EXPECT_EQ(ActiveModal(), menu);
        EXPECT_TRUE(MainMenu::IsMenuShown());
        // Closes the menu and so ends the Show call below, which is still waiting while this
        // handler runs.
        TreeKey(WXK_ESCAPE);
    });
    keys.StartOnce(1);
    gotos.clear();
    MainMenu::Show();
    Settle();
    // Without this check the test would pass if the timer never fired, since the expectations
    // inside its handler would simply not run.
    EXPECT_TRUE(ran);
    EXPECT_TRUE(gotos.empty());
    for (const char* t : {"Navigation Menu", "Projects", "Settings", "Measure", "Instrument", "TIP"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), t), titles.end()) << t;
}

TEST_F(MenuTest, AltOnAPageOpensTheMenu)
{
    ModalScript script;
    script.Then([&](wxDialog& d) {
        EXPECT_EQ(&d, menu);
        SendKey(Shown(), WXK_ALT); // the page's Alt while open closes it
    });
    // The script is started before the key is sent, because the key opens the menu and its step
    // has to run inside the menu's loop.
    script.Start();
    SendKey(Shown(), WXK_ALT);
    Settle();
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(menu->IsShown());
}

// The views of both pages must show the shared picture, while the page that holds them has one of
// its own.
TEST_F(FrameTest, TwoMultiViewPagesShareOneNoIconPicture)
{
    CategoryWithTabs* c = AddCategory(7100, 1, 7200);
    auto* a = new ProbeMultiViewPage(&journal, c, 7210, strid::PROGRESS_LABEL, {7211, 7212});
    auto* b = new ProbeMultiViewPage(&journal, c, 7220, strid::PROGRESS_LABEL, {7221});
    c->AddPage(a);
    c->AddPage(b);
    Start();
    MainMenu::CreateInstance(mgr);
    wxTreeCtrl* tree = MainMenu::GetInstance()->GetTree();
    const int noIcon = MultiViewPage::NoIconIndex();
    // A tree item without a picture reports -1, so a negative index would let the comparisons
    // below succeed with no picture at all.
    ASSERT_GE(noIcon, 0);
    for (PageView* v : {a->GetViews().front(), a->GetViews().back(), b->GetViews().front()})
        EXPECT_EQ(tree->GetItemImage(v->GetTreeItemId()), noIcon);
    EXPECT_NE(tree->GetItemImage(a->GetTreeItemId()), noIcon);
}

// ---- F10 and F12 ------------------------------------------------------------------

class FakeMeasuring : public MeasuringCalls {
public:
    // Counts each question and answers yes up to and including number stopsAfter. With stopsAfter
    // 4, polls 1 to 4 say running and the fifth says stopped. The default of 1 << 30 is beyond any
    // count reached here.
    bool IsRunning() override
    {
        ++polls;
        return running && polls <= stopsAfter;
    }
    // Only counted: the fake goes on running after a stop request, and just the number of polls
    // decides when it ends.
    void StopMeasuring() override { ++stops; }
    bool running = false;
    int stopsAfter = 1 << 30;
    int polls = 0;
    int stops = 0;
};

class RecordedSystem : public SystemActions {
public:
    void EndProgram() override { calls.push_back("end"); }
    void PowerOff() override { calls.push_back("power-off"); }
    std::vector<std::string> calls;
};

// Replaces the measurement, the system actions and the clock for the length of a test. Each scope
// is declared after the object it refers to, so it is destroyed first and never outlives its fake.
class PowerKeysTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (IsSkipped())
            return;
        AddCategory(7100, 2, 7200);
        // Page 7028 is where F10 leads when nothing is measuring.
        AddCategory(7023, 1, 7028);
        Start();
        // The forty-second wait is counted on this clock, not in real time.
        clock.SetAutoAdvance(true);
    }

    FakeMeasuring measuring;
    ScopedMeasuringCalls measuringScope{measuring};
    RecordedSystem system;
    ScopedSystemActions systemScope{system};
    ManualClock clock;
    ScopedClock clockScope{clock};
};

TEST_F(PowerKeysTest, F12ConfirmsStopsWithinFortySecondsEndsThenPowersOff)
{
    using std::chrono::seconds;
    struct Row {
        const char* name;
        int answer;
        bool running;
        int stopsAfter;
        int polls; // of the measurement's state
        int stops;
        seconds waited;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> off = {"end", "power-off"};
    // The first poll comes before any stop request, as the idle row shows with one poll and no
    // stop. In the 3 s row, poll 1 says running and the stop is sent, polls 2 to 4 still say
    // running with a second's wait each, and poll 5 says stopped. A measurement that never stops
    // gives 1 + 40 polls and 40 s, and the shutdown goes ahead all the same.
    const Row rows[] = {
        {"no", wxID_NO, true, 1 << 30, 0, 0, seconds(0), {}},
        {"yes idle", wxID_YES, false, 0, 1, 0, seconds(0), off},
        {"yes, stops after 3 s", wxID_YES, true, 4, 5, 1, seconds(3), off},
        {"yes, never stops", wxID_YES, true, 1 << 30, 41, 1, seconds(40), off},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Assigning to the same object resets its counters and keeps the reference held by
        // measuringScope valid.
        measuring = FakeMeasuring();
        measuring.running = r.running;
        measuring.stopsAfter = r.stopsAfter;
        system.calls.clear();
        const auto start = clock.Now();
        ModalScript script;
        script.Then([&](wxDialog& d) {
            // Nothing is asked of the measurement before the answer.
            EXPECT_EQ(measuring.polls, 0);
            d.EndModal(r.answer);
        });
        script.Start();
        EXPECT_TRUE(SendKey(Shown(), WXK_F12));
        Settle();
        EXPECT_TRUE(script.Done());
        if (r.answer == wxID_NO)
            EXPECT_EQ(measuring.polls, 0);
        else
            EXPECT_EQ(measuring.polls, r.polls);
        EXPECT_EQ(measuring.stops, r.stops);
        EXPECT_EQ(clock.Now() - start, r.waited);
        // The order matters as well as the content: the program is ended before the power goes
        // off.
        EXPECT_EQ(system.calls, r.calls);
        EXPECT_EQ(ShownId(), 7200);
    }
}

TEST_F(PowerKeysTest, F10WhileMeasuringWithThePauseDialogCancelledStaysOnThePage)
{
    measuring.running = true;
    ModalScript script;
    script.Then([&](wxDialog& d) {
        EXPECT_NE(dynamic_cast<PauseDialog*>(&d), nullptr);
        d.EndModal(wxID_CANCEL);
    });
    script.Start();
    SendKey(Shown(), WXK_F10);
    Settle();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(gotos.empty());
    EXPECT_EQ(ShownId(), 7200);

    // With no measurement running, F10 goes to the page without asking, so no script is needed to
    // answer a dialog.
    measuring.running = false;
    SendKey(Shown(), WXK_F10);
    Settle();
    EXPECT_EQ(gotos, std::vector<int>{7028});
    EXPECT_EQ(ShownId(), 7028);
}

// ---- Text pages ------------------------------------------------------------------

class CountingTextPage : public TextPage {
public:
    CountingTextPage(wxWindow* category, int id)
        : TextPage(category, id, strid::POWER_SOURCE_LABEL, MenuIcon("POWER"), TabIcon("POWER"))
    {
    }
    void UpdateInfo() override
    {
        ++rebuilds;
        // ChangeValue sends no text event and leaves the control unmodified, which the timer test
        // checks at its end.
        m_infoText->ChangeValue(wxString::Format("rebuild %d", rebuilds));
    }
    int rebuilds = 0;
};

class TextPageTest : public FrameTest {
protected:
    CountingTextPage* Build(const wxString& period)
    {
        // An empty period writes no setting at all, which is how the tests reach the default. The
        // setting is written before the page is created, so the page finds it whenever it reads
        // it.
        if (!period.empty())
            WriteConfigText(wxT("/UI/TextPage/UpdatePeriodMs"), period);
        category = AddCategory(7100, 1, 7200);
        page = new CountingTextPage(category, 7066);
        category->AddPage(page);
        Start();
        return page;
    }
    // Delivers a tick at once instead of waiting for the period. The event takes its id from the
    // page's own timer, so it reaches the same handler as a real one; the cast is needed because
    // the getter returns a const timer.
    void Tick()
    {
        wxTimerEvent tick(const_cast<wxTimer&>(page->GetRefreshTimer()));
        page->GetEventHandler()->ProcessEvent(tick);
    }
    CategoryWithTabs* category = nullptr;
    CountingTextPage* page = nullptr;
};

TEST_F(TextPageTest, TheTextComesOnEntryAndTheTimerRunsOnlyWhileShown)
{
    Build(wxT("250"));
    EXPECT_EQ(page->GetRefreshPeriodMs(), 250);
    EXPECT_EQ(page->GetRefreshTimer().GetId(), 8292);
    mgr->GotoPage(7066);
    // At once, before any tick.
    EXPECT_EQ(page->rebuilds, 1);
    EXPECT_EQ(page->GetInfoText()->GetValue(), wxT("rebuild 1"));
    // Four rebuilds a second while shown.
    EXPECT_TRUE(page->GetRefreshTimer().IsRunning());
    EXPECT_EQ(page->GetRefreshTimer().GetInterval(), 250);
    EXPECT_FALSE(page->GetRefreshTimer().IsOneShot());
    Tick();
    EXPECT_EQ(page->rebuilds, 2);
    // None while another page is shown.
    mgr->GotoPage(7200);
    EXPECT_FALSE(page->GetRefreshTimer().IsRunning());
    EXPECT_FALSE(page->GetInfoText()->IsModified());
}

TEST_F(TextPageTest, PeriodsOfZeroOrLessAndNoneTakeTheDefault)
{
    for (const char* period : {"0", "-5", ""}) {
        SCOPED_TRACE(period);
        // Each period gets a fresh frame. The calls stay balanced, because the framework's own
        // SetUp precedes the first round and its TearDown follows the last.
        TearDown();
        SetUp();
        Build(wxString::FromUTF8(period));
        EXPECT_EQ(page->GetRefreshPeriodMs(), 1000);
    }
}

// The text control receives the keys here, not the page, and they must still reach the page's
// navigation. The category has the tabs 7200 and 7066, so Tab from the last comes round to 7200.
TEST_F(TextPageTest, TabAndAltFromTheTextStillNavigate)
{
    Build(wxT("250"));
    mgr->GotoPage(7066);
    MainMenu::CreateInstance(mgr);
    SendKey(page->GetInfoText(), WXK_TAB);
    Settle();
    EXPECT_EQ(ShownId(), 7200);
    mgr->GotoPage(7066);
    ModalScript script;
    script.Then([&](wxDialog& d) {
        EXPECT_EQ(&d, MainMenu::GetInstance());
        d.EndModal(wxID_CANCEL);
    });
    script.Start();
    SendKey(page->GetInfoText(), WXK_ALT);
    Settle();
    EXPECT_TRUE(script.Done());
}

// At namespace scope because the assert handler is a plain function pointer, and a lambda
// converted to one cannot capture a local.
std::vector<std::string> g_asserts;

TEST_F(TextPageTest, ItLeavesNoHandlerOnItsTextWhenDestroyed)
{
    Build(wxT("250"));
    // A window with nothing pushed on it is its own event handler; a difference shows that the
    // page has put one on its text.
    EXPECT_NE(page->GetInfoText()->GetEventHandler(), page->GetInfoText());
    g_asserts.clear();
    wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString& cond, const wxString& msg) {
        g_asserts.push_back((cond + " " + msg).utf8_string());
    });
    mgr->GotoPage(7066);
    // wxWidgets asserts when a window is destroyed with a handler still pushed. Deleting the page
    // here makes that happen while the recording handler is installed.
    delete page;
    wxSetAssertHandler(nullptr);
    EXPECT_TRUE(g_asserts.empty()) << g_asserts.front();
}

// ---- All languages at 640 x 480 ------------------------------------------------------

class LayoutTest : public FrameTest {};

TEST_F(LayoutTest, NamesTitlesAndTreeItemsFitInEveryLanguage)
{
    // Pictures are saved only when this variable names a directory; the checks run either way.
    const char* shots = std::getenv("KORVALIN_FRAME_SHOTS");
    for (const char* language : kAllLanguages) {
        SCOPED_TRACE(language);
        TearDown();
        SetUp();
        // Set before the layout is built, so that the pages are created under the language being
        // checked.
        SetLanguage(StringToLanguageCode(wxString::FromUTF8(language)));
        BuildMainWindowLayout(mgr, &journal);
        Frame()->Layout();
        mgr->RefreshLayout();
        Settle();
        for (Category* c : mgr->GetCategories()) {
            auto* tabs = dynamic_cast<CategoryWithTabs*>(c);
            for (ZelPage* p : c->GetPages()) {
                mgr->GotoPage(p->GetId());
                Settle();
                wxStaticText* title = p->GetHeaderLabel();
                wxClientDC dc(title);
                dc.SetFont(title->GetFont());
                // Measures the whole label in the title's own font, since the control's size alone
                // does not tell whether the text fits in it.
                const int width = dc.GetTextExtent(title->GetLabel()).x;
                EXPECT_LE(width, title->GetSize().x) << title->GetLabel();
                // Before the space kept for the hidden arrows and view name.
                EXPECT_LT(title->GetRect().GetRight(), p->FindWindow(101)->GetRect().GetLeft());
                const std::vector<std::string> clipped = Clipped(tabs->GetTopPanel());
                // The message is evaluated only when the check fails, so front() is not called on
                // an empty list.
                EXPECT_TRUE(clipped.empty()) << clipped.front();
            }
        }
        MainMenu::CreateInstance(mgr);
        MainMenu* menu = MainMenu::GetInstance();
        wxTreeCtrl* tree = menu->GetTree();
        // The menu is not opened for this check, so it is given by hand the size it has when
        // shown.
        menu->SetSize(408, 480);
        menu->Layout();
        // Items under a collapsed category are not visible and have no rectangle to measure.
        tree->ExpandAll();
        Settle();
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk(); c = tree->GetNextChild(item, cookie)) {
                wxRect r;
                // The last argument asks for the rectangle of the text alone; its right edge still
                // includes the indentation of the item's level.
                ASSERT_TRUE(tree->GetBoundingRect(c, r, true));
                // Every name fits the 408-pixel menu at 14 point: a tree
                // that scrolls sideways hides it from the keypad.
                EXPECT_LE(r.GetRight(), tree->GetClientSize().x) << tree->GetItemText(c);
                walk(c);
            }
        };
        walk(tree->GetRootItem());
        if (shots && (std::string(language) == "eng" || std::string(language) == "ger" ||
                      std::string(language) == "fin")) {
            mgr->GotoPage(7036);
            Frame()->Refresh();
            Until([&] { return Shown()->IsShownOnScreen(); });
            SaveScreenshot(Frame(), wxString::Format("%s/frame_%s.png", shots, language));
            ModalScript script;
            script.Then([&](wxDialog& d) {
                // Taken from inside the menu's modal loop, the only time it is on the screen.
                SaveScreenshot(&d, wxString::Format("%s/menu_%s.png", shots, language));
                d.EndModal(wxID_CANCEL);
            });
            script.Start();
            MainMenu::Show();
            Settle();
        }
        // This menu was made for the current page manager, so it is removed before the next round
        // tears the frame down and creates a menu for a new one.
        delete MainMenu::GetInstance();
    }
}

} // namespace
} // namespace korvalin::test
