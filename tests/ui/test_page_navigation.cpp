// The page frame under Xvfb: tabs and their slots, the keypad keys of pages
// and of the page manager, page changes across categories and the hooks.

#include "ui/frame_fixture.h"

#include <wx/stattext.h>

#include <algorithm>

namespace korvalin::test {
namespace {

// How the tab strip should stand, worked out apart from the category: the
// active page a on slot s of five, the strip rotating once there are more
// pages than tabs.
struct StripModel {
    // Must be at least 1, since stepping and slot lookup both divide by it.
    int n;
    int a = 0;
    int s = 0;

    // Up to five pages, page i sits on slot i and s equals a. Beyond five the two part, and the
    // slot has its own rules below.
    bool Rotates() const { return n > 5; }
    // A rotating strip stops the active tab at slot 3 and moves the pages under it. With n = 7, a
    // = 6 and s = 3 the page wraps to 0 but the slot stays 3; with n = 5 the slot wraps to 0 along
    // with the page.
    void Next()
    {
        const int t = (a + 1) % n;
        s = Rotates() ? std::min(s + 1, 3) : t;
        a = t;
    }
    // With n = 7, starting at a = 0 and s = 0, one step back gives page 6, still on slot 0. From
    // slot 3 the slots run 2, 1, 1 and so on.
    void Prev()
    {
        const int t = a == 0 ? n - 1 : a - 1;
        // Leftwards the tab stops at slot 1, or stays on slot 0 if it is there.
        s = Rotates() ? (s > 1 ? s - 1 : s) : t;
        a = t;
    }
    void Pointer(int i)
    {
        if (i == a)
            return; // the shown page again: nothing moves
        // The slot moves by the difference of page indices, clamped to 1..3, so a rotating strip
        // cannot reach slot 0 this way. With n = 7, a = 4 and s = 3, picking page 0 gives 3 + 0 -
        // 4 = -1, hence slot 1. The old a is needed here, so a is updated afterwards.
        s = Rotates() ? std::clamp(s + i - a, 1, 3) : i;
        a = i;
    }
    // The page on each slot, -1 for a hidden tab.
    std::vector<int> Slots() const
    {
        std::vector<int> out;
        // Slot s holds page a and the rest follow in a circle. The second modulo is for negative
        // values, because % keeps the sign in C++: with n = 7, a = 0 and s = 3, slot 0 gives -3 %
        // 7 = -3, then 4 after adding 7.
        for (int i = 0; i < 5; ++i)
            out.push_back(i < n ? ((i + a - s) % n + n) % n : -1);
        return out;
    }
};

// Puts a single category in the frame and compares its five real tabs with expected slots. Page
// ids are 7200 plus the page index, which Expect relies on.
class StripTest : public FrameTest {
protected:
    CategoryWithTabs* Build(int pages)
    {
        CategoryWithTabs* c = AddCategory(7100, pages, 7200);
        Start();
        return c;
    }
    // Uses the same -1 for a hidden tab as StripModel::Slots, so the two vectors compare directly.
    static std::vector<int> Slots(CategoryWithTabs* c)
    {
        std::vector<int> out;
        for (int i = 0; i < 5; ++i)
            out.push_back(c->GetTab(i)->IsShown() ? c->GetTab(i)->GetShownPage() : -1);
        return out;
    }
    // Checks the index, the slot, the page on each tab and the active marks together, so a strip
    // that is right in one respect and stale in another still fails. The last check wants exactly
    // one entered page: an old page that missed its exit would show up as a second id.
    void Expect(CategoryWithTabs* c, int a, int s, const std::vector<int>& slots, const std::string& where)
    {
        EXPECT_EQ(c->GetActivePageIndex(), a) << where;
        EXPECT_EQ(c->GetActiveTabSlot(), s) << where;
        EXPECT_EQ(Slots(c), slots) << where;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(c->GetTab(i)->IsActiveTab(), i == s) << where << " slot " << i;
        EXPECT_EQ(Entered(), std::vector<int>{7200 + a}) << where;
    }
};

TEST_F(StripTest, NextPreviousAndPointerAgreeWithTheModelFromEveryPageAndSlot)
{
    // Fewer pages than tabs, exactly as many, and more, so both branches of Rotates are covered as
    // well as the boundary between them.
    for (int n : {3, 5, 7}) {
        SCOPED_TRACE("pages " + std::to_string(n));
        // A fresh frame per count.
        TearDown();
        // SetUp and TearDown stay paired: the first pass takes down the frame the test framework
        // built, and the framework takes down the last one built here.
        SetUp();
        CategoryWithTabs* c = Build(n);
        StripModel m{n};
        Expect(c, 0, 0, m.Slots(), "start");
        EXPECT_EQ(c->ArrowsActive(), n >= 6);
        int step = 0;
        auto check = [&](const char* op) {
            Expect(c, m.a, m.s, m.Slots(), std::string(op) + " step " + std::to_string(++step));
        };
        // The n + 1 steps each way go once round and one further, crossing the wrap and ending on
        // page p again. The next pointer selection therefore moves one page on, while the very
        // first one hits the page already shown.
        for (int p = 0; p < n; ++p) {
            c->SelectPageByPointer(c->GetPages()[p]);
            m.Pointer(p);
            check("pointer");
            for (int k = 0; k <= n; ++k) {
                c->GotoNextPage();
                m.Next();
                check("next");
            }
            for (int k = 0; k <= n; ++k) {
                c->GotoPrevPage();
                m.Prev();
                check("prev");
            }
        }
    }
}

// The expected values are written out by hand and not taken from StripModel, so an error shared by
// the model and the category would still be caught.
TEST_F(StripTest, SevenPagesRotateRoundTheActiveTab)
{
    struct Case {
        const char* steps; // n next, p previous, digit: that page by pointer
        int page;
        int slot;
        std::vector<int> slots;
    };
    // Take "nnnn0": four steps lead to page 4 on slot 3, then page 0 by pointer clamps to slot 1,
    // which leaves page 6 on slot 0. In "nnnnnnn" the slot stays at 3 after the third step, so
    // page 0 ends there with page 4 on slot 0.
    const Case cases[] = {
        {"n", 1, 1, {0, 1, 2, 3, 4}},
        {"nnn", 3, 3, {0, 1, 2, 3, 4}},
        {"nnnn", 4, 3, {1, 2, 3, 4, 5}},
        {"p", 6, 0, {6, 0, 1, 2, 3}},
        {"nnnn0", 0, 1, {6, 0, 1, 2, 3}}, // far left by pointer: slot 1
        {"6", 6, 3, {3, 4, 5, 6, 0}},      // far right: slot 3
        {"nnnnnnn", 0, 3, {4, 5, 6, 0, 1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.steps);
        TearDown();
        SetUp();
        CategoryWithTabs* c = Build(7);
        for (const char* p = k.steps; *p; ++p) {
            if (*p == 'n')
                c->GotoNextPage();
            else if (*p == 'p')
                c->GotoPrevPage();
            else
                c->SelectPageByPointer(c->GetPages()[*p - '0']);
        }
        Expect(c, k.page, k.slot, k.slots, k.steps);
        EXPECT_TRUE(c->ArrowsActive());
    }
}

TEST_F(StripTest, FewPagesHideTheSpareTabsAndWrapToSlotZero)
{
    CategoryWithTabs* c = Build(3);
    EXPECT_FALSE(c->GetTab(3)->IsShown());
    EXPECT_FALSE(c->GetTab(4)->IsShown());
    EXPECT_FALSE(c->GetTab(3)->GetOverlay()->GetBitmap().IsOk());
    EXPECT_FALSE(c->ArrowsActive());
    c->GotoNextPage();
    Expect(c, 1, 1, {0, 1, 2, -1, -1}, "3 pages, next");
    // Tab icons sit over their tabs, 11 right and 8 down.
    const wxRect tab = c->GetTab(1)->GetRect();
    // Both positions are relative to a parent window, so the fixed offset holds only while tab and
    // overlay share the same origin.
    EXPECT_EQ(c->GetTab(1)->GetOverlay()->GetPosition(), tab.GetPosition() + wxPoint(11, 8));
    EXPECT_EQ(c->GetTopPanel()->GetSize().y, 50);
    // The page starts right below the 50 pixel top panel and gives up the same 50 pixels of
    // height.
    EXPECT_EQ(c->GetPages()[1]->GetRect(), wxRect(0, 50, c->GetSize().x, c->GetSize().y - 50));
}

// Covers selection by pointer and by index. The empty journal shows that the page was neither
// exited nor entered again; it relies on Build leaving nothing recorded.
TEST_F(StripTest, ReselectingTheActivePageDoesNotReenterIt)
{
    CategoryWithTabs* c = Build(5);
    c->SelectPageByPointer(c->GetPages()[0]);
    c->SelectPage(0);
    EXPECT_TRUE(journal.empty());
    for (int k = 0; k < 5; ++k)
        c->GotoNextPage();
    Expect(c, 0, 0, {0, 1, 2, 3, 4}, "5 pages, round");
}

// ---- Pages that go before their category, a category that goes with its pages --

class CategoryPagesTest : public StripTest {
protected:
    // Keeps the category's own order, so the comparisons also notice pages that changed places.
    static std::vector<int> Ids(const Category* c)
    {
        std::vector<int> ids;
        for (const ZelPage* p : c->GetPages())
            ids.push_back(p->GetId());
        return ids;
    }
};

// The shown page is tracked by index, so removing a page before it must shift that index: with
// page 2 shown and page 0 destroyed, 7202 stays active although it is now at index 1. When the
// shown page itself goes, there is no active page until the next page change.
TEST_F(CategoryPagesTest, APageDestroyedBeforeItsCategoryLeavesNoTraceInIt)
{
    struct Case {
        int active;    // the page shown before
        int destroyed; // the page destroyed
        std::vector<int> left;
        int activeAfter; // page id, -1 for none
    };
    const Case cases[] = {
        {2, 0, {7201, 7202, 7203, 7204}, 7202}, // before the shown page: the index follows it
        {2, 2, {7200, 7201, 7203, 7204}, -1},   // the shown page itself
        {2, 4, {7200, 7201, 7202, 7203}, 7202}, // after it
        {0, 0, {7201, 7202, 7203, 7204}, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("shown " + std::to_string(k.active) + ", destroyed " + std::to_string(k.destroyed));
        TearDown();
        SetUp();
        CategoryWithTabs* c = Build(5);
        c->SelectPage(k.active);
        // A child window is deleted at once by Destroy, so the category has to be right on the
        // very next line, before any event is processed.
        c->GetPages()[k.destroyed]->Destroy();
        EXPECT_EQ(Ids(c), k.left);
        EXPECT_EQ(c->GetActivePage() ? c->GetActivePage()->GetId() : -1, k.activeAfter);
        // Drops what the selection above recorded, so that the journal holds just the notices.
        // They are compared unsorted: one for each remaining page, in list order.
        journal.clear();
        c->DoOnNewProject();
        Journal told;
        for (int id : k.left)
            told.push_back(Entry("project", id));
        EXPECT_EQ(journal, told);
        // The queued focus hand-over and the next page change find only live pages.
        Settle();
        c->GotoNextPage();
        Settle();
        ASSERT_NE(c->GetActivePage(), nullptr);
        // Which page comes next is left open; it just has to be one that still exists.
        EXPECT_NE(std::find(k.left.begin(), k.left.end(), c->GetActivePage()->GetId()), k.left.end());
    }
}

TEST_F(CategoryPagesTest, ACategoryDestroyedWithItsPagesListsOnlyLivePagesWhileTheyGo)
{
    CategoryWithTabs* c = MakeCategory(mgr, 7101, strid::MEASURE_LABEL, "MEASURE");
    for (int i = 0; i < 3; ++i)
        c->AddPage(new ProbePage(&journal, c, 7300 + i, strid::PROGRESS_LABEL));
    // Makes a page active, so that the check on the shown page below has something to look at.
    c->SelectPage(1);
    // What the category says at each page's going: the page itself may
    // still be listed, a page gone before it may not.
    std::vector<int> gone;
    std::vector<std::string> faults;
    for (ZelPage* p : c->GetPages()) {
        // The handlers run during the Destroy call below, so p is copied for each page, while gone
        // and faults can be references because they outlive that call.
        p->Bind(wxEVT_DESTROY, [&, c, p](wxWindowDestroyEvent& e) {
            e.Skip();
            // Destroy events propagate to parent windows, so one from a child of the page can
            // arrive here too and must not count as the page going.
            if (e.GetEventObject() != p)
                return;
            for (int id : Ids(c))
                if (std::find(gone.begin(), gone.end(), id) != gone.end())
                    faults.push_back("page " + std::to_string(id) + " listed after it went");
            const ZelPage* shown = c->GetActivePage();
            if (shown && std::find(gone.begin(), gone.end(), shown->GetId()) != gone.end())
                faults.push_back("page " + std::to_string(shown->GetId()) + " shown after it went");
            // Recorded after the checks, which is what allows a page to be listed still during its
            // own destruction.
            gone.push_back(p->GetId());
        });
    }
    c->Destroy();
    EXPECT_EQ(faults, std::vector<std::string>{});
    // The order in which the pages go is left open, but a missing or repeated id still fails.
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<int>{7300, 7301, 7302}));
}

// ---- Keys of a page ------------------------------------------------------------

class PageKeysTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be tested here
        // before the frame is used.
        if (IsSkipped())
            return;
        AddCategory(7100, 3, 7200);
        Start();
    }
};

// Code 7004 leads to the next page and 7005 to the previous one. 7007 and 7008 are posted as well,
// but these pages have no views to step through, so the shown page stays.
TEST_F(PageKeysTest, EachKeyPostsItsRequestWhichActsAfterTheHandler)
{
    struct Row {
        const char* name;
        int key;
        int mods;
        int code; // -1: nothing posted
        bool consumed;
    };
    // Plain F8 on a page steps back just like Shift+F8, whereas at the manager it steps forward.
    // Consumed and posted are separate matters: F11 and Alt are consumed without posting a code.
    const Row rows[] = {
        {"Tab", WXK_TAB, wxMOD_NONE, 7004, true},
        {"Ctrl+Tab", WXK_TAB, wxMOD_CONTROL, 7004, true},
        {"Shift+Tab", WXK_TAB, wxMOD_SHIFT, 7005, true},
        {"F8", WXK_F8, wxMOD_NONE, 7005, true},
        {"Shift+F8", WXK_F8, wxMOD_SHIFT, 7005, true},
        {"Shift+Left", WXK_LEFT, wxMOD_SHIFT, 7008, true},
        {"Shift+Right", WXK_RIGHT, wxMOD_SHIFT, 7007, true},
        {"Left", WXK_LEFT, wxMOD_NONE, -1, false},
        {"Right", WXK_RIGHT, wxMOD_NONE, -1, false},
        {"A", 'A', wxMOD_NONE, -1, false},
        {"F11", WXK_F11, wxMOD_NONE, -1, true},
        // No navigation menu yet: Alt does nothing.
        {"Alt", WXK_ALT, wxMOD_NONE, -1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        codes.clear();
        journal.clear();
        const int before = ShownId();
        EXPECT_EQ(SendKey(Shown(), r.key, r.mods), r.consumed);
        // Queued, not acted on inside the key handler.
        EXPECT_EQ(ShownId(), before);
        Settle();
        EXPECT_EQ(codes, r.code < 0 ? std::vector<int>{} : std::vector<int>{r.code});
        // The first row starts on 7200 and the later ones on 7201, so the neighbour is worked out
        // from the page shown before the key.
        const int expected = r.code == 7004 ? before + 1 : r.code == 7005 ? before - 1 : before;
        EXPECT_EQ(ShownId(), expected);
        if (r.key == WXK_F11) {
            EXPECT_EQ(journal, Journal{Entry("special", before)});
        }
        // Back to the middle page for the next row.
        mgr->GotoPage(7201);
    }
}

TEST_F(PageKeysTest, F10WhenIdleGoesToTheProgressPage)
{
    Category* measure = AddCategory(7023, 2, 7028);
    (void)measure;
    // The category was added after Start, so the layout is refreshed before the key is sent.
    mgr->RefreshLayout();
    SendKey(Shown(), WXK_F10);
    Settle();
    EXPECT_EQ(gotos, std::vector<int>{7028});
    EXPECT_EQ(ShownId(), 7028);
}

// ---- Keys and codes of the page manager ----------------------------------------------

class ManagerTest : public FrameTest {
protected:
    // The categories stand in the order first, second, measure, so stepping back from first wraps
    // to measure. The multi-view page is the last of four in first, so the next page after 7210 is
    // 7200.
    void SetUp() override
    {
        FrameTest::SetUp();
        if (IsSkipped())
            return;
        first = AddCategory(7100, 3, 7200);
        views = new ProbeMultiViewPage(&journal, first, 7210, strid::PROGRESS_LABEL, {7211, 7212, 7213});
        first->AddPage(views);
        second = AddCategory(7101, 2, 7300);
        measure = AddCategory(7023, 1, 7028);
        Start();
    }
    int ActiveView() const { return views->GetActiveView() ? views->GetActiveView()->GetId() : -1; }

    // Plain pointers for access; the windows belong to their parents in the frame.
    CategoryWithTabs* first = nullptr;
    CategoryWithTabs* second = nullptr;
    CategoryWithTabs* measure = nullptr;
    ProbeMultiViewPage* views = nullptr;
};

// The rows build on each other. Starting with no view, Ctrl+Tab picks 7211, then 7212; a step back
// returns to 7211 and another wraps to 7213. That view stays active while the later rows change
// pages. No Settle is needed, as the manager acts within the key handler.
TEST_F(ManagerTest, TabAndF8AtTheManagerStepPagesAndWithCtrlViews)
{
    struct Row {
        int key;
        int mods;
        int page;
        int view;
    };
    mgr->GotoPage(7210);
    const Row rows[] = {
        {WXK_TAB, wxMOD_CONTROL, 7210, 7211},
        {WXK_TAB, wxMOD_CONTROL, 7210, 7212},
        {WXK_TAB, wxMOD_CONTROL | wxMOD_SHIFT, 7210, 7211},
        {WXK_F8, wxMOD_CONTROL | wxMOD_SHIFT, 7210, 7213},
        {WXK_TAB, wxMOD_NONE, 7200, 7213},
        {WXK_TAB, wxMOD_SHIFT, 7210, 7213},
        {WXK_F8, wxMOD_NONE, 7200, 7213},
        {WXK_F8, wxMOD_SHIFT, 7210, 7213},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(++n);
        EXPECT_TRUE(SendKey(mgr, r.key, r.mods));
        EXPECT_EQ(ShownId(), r.page);
        EXPECT_EQ(ActiveView(), r.view);
    }
    EXPECT_FALSE(SendKey(mgr, 'A'));
}

TEST_F(ManagerTest, NavigationCodesClimbFromThePage)
{
    struct Row {
        int code;
        int page;
        int view;
        std::vector<int> gotos;
    };
    mgr->GotoPage(7202);
    // Each row starts where the one before ended. From no view, 7007 selects 7211; from 7211, 7008
    // wraps to 7213. 7100 is the id of the category already active and changes nothing, while 7006
    // goes to 7028 and is the one row that records a goto.
    const Row rows[] = {
        {7004, 7210, -1, {}},   {7007, 7210, 7211, {}}, {7007, 7210, 7212, {}}, {7008, 7210, 7211, {}},
        {7008, 7210, 7213, {}}, {7005, 7202, 7213, {}}, {7100, 7202, 7213, {}}, {7006, 7028, 7213, {7028}},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(++n);
        gotos.clear();
        PostNavigation(Shown(), r.code);
        Settle();
        EXPECT_EQ(ShownId(), r.page);
        EXPECT_EQ(ActiveView(), r.view);
        EXPECT_EQ(gotos, r.gotos);
    }
}

TEST_F(ManagerTest, WindowChangeNavigationStepsPagesInACategoryAndCategoriesAtTheManager)
{
    // ProcessEvent handles the event at once, so the results can be checked without Settle. The
    // window it is sent to decides what is stepped: pages for a category, categories for the
    // manager.
    auto nav = [](wxWindow* w, bool forward, bool windowChange) {
        wxNavigationKeyEvent e;
        e.SetDirection(forward);
        e.SetWindowChange(windowChange);
        e.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(e);
    };
    nav(first, true, true);
    EXPECT_EQ(ShownId(), 7201);
    nav(first, false, true);
    EXPECT_EQ(ShownId(), 7200);
    nav(mgr, true, true);
    EXPECT_EQ(mgr->GetActiveCategory(), second);
    // Two steps back from second: first, then round to measure.
    nav(mgr, false, true);
    nav(mgr, false, true);
    EXPECT_EQ(mgr->GetActiveCategory(), measure);
    // Without the flag neither changes anything.
    nav(measure, true, false);
    nav(mgr, true, false);
    EXPECT_EQ(ShownId(), 7028);
}

TEST_F(ManagerTest, AClickOnTheBarePanelChangesNothing)
{
    for (wxEventType t : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_RIGHT_DOWN, wxEVT_MOUSEWHEEL}) {
        wxMouseEvent click(t);
        click.SetEventObject(mgr);
        EXPECT_TRUE(mgr->GetEventHandler()->ProcessEvent(click));
    }
    Settle();
    EXPECT_EQ(ShownId(), 7200);
    EXPECT_TRUE(journal.empty());
}

// For a page id in another category the target is entered first and the old page exited after it.
// Going back by category id gives the reverse order, exit then enter, so code in these hooks
// cannot count on one fixed order.
TEST_F(ManagerTest, GotoPageEntersTheTargetBeforeExitingTheOldPage)
{
    EXPECT_TRUE(mgr->GotoPage(7301));
    EXPECT_EQ(journal, (Journal{Entry("enter", 7301), Entry("exit", 7200)}));
    EXPECT_EQ(Entered(), std::vector<int>{7301});
    EXPECT_EQ(second->GetActiveTabSlot(), 1);
    EXPECT_TRUE(second->IsShown());
    EXPECT_FALSE(first->IsShown());

    journal.clear();
    EXPECT_TRUE(mgr->GotoPage(7101)); // the active category's own id
    EXPECT_FALSE(mgr->GotoPage(9999));
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(ShownId(), 7301);

    // Back to the first category: its page as it was left, entered again.
    EXPECT_TRUE(mgr->GotoPage(7100));
    EXPECT_EQ(journal, (Journal{Entry("exit", 7301), Entry("enter", 7200)}));
}

TEST_F(ManagerTest, HooksReachTheShownPageOnlyAndNoticesEveryPage)
{
    mgr->OnMeasuringLogAdded();
    mgr->OnMeasuringStatusChanged(1);
    mgr->OnEmergencyStopStatus(true);
    mgr->OnAnalysisReady(3);
    mgr->OnNetworkStatusChange();
    EXPECT_EQ(journal, (Journal{Entry("log", 7200), Entry("measuring1", 7200), Entry("estop", 7200),
                                Entry("analysis", 7200), Entry("network", 7200)}));

    // A multi-view page hands them to its active view.
    mgr->GotoPage(7212);
    journal.clear();
    mgr->OnMeasuringLogAdded();
    EXPECT_EQ(journal, Journal{Entry("log", 7212)});

    journal.clear();
    wxCommandEvent notice;
    mgr->DoOnNewProject(notice);
    Journal expected;
    // The plain pages of the three categories, shown or hidden, with both entries from the one
    // notice. 7210 and its views are not in the list, so an entry from them would fail. Sorting
    // leaves the order open but still catches duplicates.
    for (int id : {7200, 7201, 7202, 7300, 7301, 7028})
        for (const char* what : {"project", "task"})
            expected.push_back(Entry(what, id));
    std::sort(expected.begin(), expected.end());
    std::sort(journal.begin(), journal.end());
    EXPECT_EQ(journal, expected);
}

TEST_F(ManagerTest, TheLabelsShowNoNameWithoutAnOpenProject)
{
    // Old names are planted first, so that finding the placeholders proves the labels were
    // rewritten. Either notice has to reset the project label.
    first->GetProjectLabel()->SetLabel(wxT("Old project"));
    first->GetTaskLabel()->SetLabel(wxT("Old task"));
    wxCommandEvent notice;
    mgr->DoOnNewTask(notice);
    EXPECT_EQ(first->GetTaskLabel()->GetLabel(), wxT("<task>"));
    EXPECT_EQ(first->GetProjectLabel()->GetLabel(), wxT("<project>"));
    first->GetProjectLabel()->SetLabel(wxT("Old project"));
    mgr->DoOnUpdateName();
    EXPECT_EQ(first->GetProjectLabel()->GetLabel(), wxT("<project>"));
    EXPECT_EQ(second->GetTaskLabel()->GetLabel(), wxT("<task>"));
}

TEST_F(ManagerTest, TheWarningIconGoesWhenTheCategoryIsLeft)
{
    mgr->ShowElectricalWarning(true);
    EXPECT_TRUE(first->ShowsWarning());
    mgr->SelectNextCategory();
    EXPECT_FALSE(first->ShowsWarning());
    // The warning must not move along to the category that is now shown.
    EXPECT_FALSE(second->ShowsWarning());
}

TEST_F(FrameTest, CategoriesWrapWithOneAndWithFour)
{
    AddCategory(7100, 1, 7200);
    Start();
    mgr->SelectNextCategory();
    mgr->SelectPrevCategory();
    // With a single category both steps lead back to it, and its page must not be exited and
    // entered again on the way.
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(ShownId(), 7200);

    for (int i = 1; i < 4; ++i)
        AddCategory(7100 + i, 1, 7200 + i);
    mgr->RefreshLayout();
    // From the first of four, one step back wraps to the last, with page 7203, and one step on
    // wraps back to 7200.
    mgr->SelectPrevCategory();
    EXPECT_EQ(ShownId(), 7203);
    mgr->SelectNextCategory();
    EXPECT_EQ(ShownId(), 7200);
}

// ---- Multi-view pages ----------------------------------------------------------

TEST_F(ManagerTest, ViewsWrapBothWaysAndOnlySelectionEntersThem)
{
    mgr->GotoPage(7210);
    EXPECT_EQ(ActiveView(), -1); // entering the page does not enter a view
    EXPECT_EQ(journal, (Journal{Entry("exit", 7200), Entry("enter", 7210)}));
    views->GotoPrevView();
    EXPECT_EQ(ActiveView(), 7213);
    views->GotoNextView();
    EXPECT_EQ(ActiveView(), 7211);
    journal.clear();
    views->SelectView(views->GetActiveView());
    EXPECT_TRUE(journal.empty());
    views->GotoPrevView();
    EXPECT_EQ(journal, (Journal{Entry("exit", 7211), Entry("enter", 7213)}));
    // Leaving the page leaves its view entered: only view selection exits it.
    journal.clear();
    mgr->GotoPage(7200);
    EXPECT_EQ(journal, (Journal{Entry("exit", 7210), Entry("enter", 7200)}));
}

TEST_F(ManagerTest, GotoPageFindsAViewOfAPageInAHiddenCategory)
{
    mgr->GotoPage(7300);
    journal.clear();
    EXPECT_TRUE(mgr->GotoPage(7212));
    EXPECT_EQ(mgr->GetActiveCategory(), first);
    EXPECT_EQ(ShownId(), 7210);
    EXPECT_EQ(ActiveView(), 7212);
    EXPECT_TRUE(views->GetActiveView()->WasEntered());
    // The view is entered before its page, and the old page is exited last. There is no second
    // exit for 7200, which was left when 7300 was shown.
    EXPECT_EQ(journal, (Journal{Entry("enter", 7212), Entry("enter", 7210), Entry("exit", 7300)}));
}

} // namespace
} // namespace korvalin::test
