// The report lists' base: sorting by header clicks and Left/Right with the
// arrow in the sort column's header, the special row first in both
// directions, the remembered selection over refills, which keys activate,
// delete or go to the page, and the relative date texts.

#include "tests/ui/dialog_fixture.h"

#include "core/str_mgr.h"
#include "ui/kit/zel_list_view.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Two columns: a name and a number; the item data is the number.
class NumberList : public ZelListView {
public:
    explicit NumberList(wxWindow* parent) : ZelListView(parent, wxID_ANY)
    {
        // The two image numbers differ from each other and from -1, so the sort test can tell the
        // up arrow, the down arrow and no arrow apart by GetColumnImage.
        m_sortUpImage = 7;
        m_sortDownImage = 8;
    }
    void InitColumns() override
    {
        InsertColumn(0, wxT("Name"));
        InsertColumn(1, wxT("Number"));
        ZelListView::InitColumns();
    }
    // Rebuilds the rows from numbers and special, so a test changes those fields and calls Fill
    // again. The closing Sort makes the order of insertion irrelevant to what is shown.
    void Fill() override
    {
        DeleteAllItems();
        if (special)
            AddSpecialItem();
        for (long n : numbers) {
            // The letter runs against the number: 3 gives "ng", 2 gives "nh" and 1 gives "ni".
            // Numbers must stay within 0 to 9 to get a letter from j down to a.
            const long row = InsertItem(GetItemCount(), wxString::Format(wxT("n%c"), wxChar('a' + (9 - n))));
            SetItem(row, 1, wxString::Format(wxT("%ld"), n));
            SetItemData(row, n);
        }
        Sort();
    }
    // Column 0 sorts by name (a reversed order of the numbers), column 1 by number.
    int CompareItems(long a, long b) override
    {
        // A nonzero answer of the base is returned before the direction is applied. Compared by
        // its data alone, the special row would change ends whenever the sort is reversed.
        if (int base = ZelListView::CompareItems(a, b))
            return base;
        int r = a < b ? -1 : a > b ? 1 : 0;
        // For a = 3 and b = 1, r starts as 1 and becomes -1 here, so ascending by name puts 3
        // first and the start order is 3, 2, 1.
        if (m_sortColumn == 0)
            r = -r;
        return m_sortAscending ? r : -r;
    }
    wxString GetSpecialItemText() override { return wxT("New"); }
    // The hooks act on nothing; each appends a word to calls, so a test can check which of them
    // ran, how often and in what order.
    void OnDelete() override { calls.push_back("delete"); }
    void OnItemActivated() override { calls.push_back("activate"); }
    void OnSpecialItemActivated() override { calls.push_back("special"); }
    void ShowPopupMenu(const wxPoint& p) override
    {
        calls.push_back("menu");
        menuAt = p;
    }

    // The item data from the top row down, which is the sorted order as shown. With the special
    // row present its kSpecialItemData is part of the result.
    std::vector<long> Order() const
    {
        std::vector<long> out;
        for (long i = 0; i < GetItemCount(); ++i)
            out.push_back(long(GetItemData(i)));
        return out;
    }

    // The starting order is neither ascending nor descending, so an expected order can't come
    // about by insertion alone.
    std::vector<long> numbers = {3, 1, 2};
    bool special = false;
    std::vector<std::string> calls;
    wxPoint menuAt;
};

class ReportListTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // A skip in the base's SetUp returns from that function only, so this one has to stop too;
        // page and list then stay null.
        if (IsSkipped())
            return;
        // The recorder is the list's parent, so it counts the keys the list hands on to its page.
        page = new KeyRecorder(Frame());
        page->SetSize(640, 480);
        list = new NumberList(page);
        list->SetSize(600, 400);
        list->InitColumns();
        list->Fill();
    }

public:
    // Sends the list control's key-down notification, not the key event that SendKey delivers. It
    // is public, like ClickHeader, because the step lambdas call it through a ReportListTest
    // reference, which protected access would forbid.
    void ListKey(int code)
    {
        wxListEvent e(wxEVT_LIST_KEY_DOWN, list->GetId());
        e.SetKeyCode(code);
        e.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(e);
    }
    void ClickHeader(int col)
    {
        wxListEvent e(wxEVT_LIST_COL_CLICK, list->GetId());
        e.SetColumn(col);
        e.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(e);
    }

protected:
    KeyRecorder* page = nullptr;
    NumberList* list = nullptr;
};

TEST_F(ReportListTest, HeaderClicksAndLeftRightChangeTheSortAndTheArrow)
{
    struct Step {
        const char* what;
        std::function<void(ReportListTest&)> act;
        int column;
        bool ascending;
        std::vector<long> order;
    };
    // All steps run on one list, and each starts from the column and direction the step before
    // left, so inserting or moving one changes what the later ones must expect.
    const Step steps[] = {
        {"start", [](ReportListTest&) {}, 0, true, {3, 2, 1}},
        {"click column 0 again: reversed", [](ReportListTest& t) { t.ClickHeader(0); }, 0, false, {1, 2, 3}},
        {"click column 0 twice: back", [](ReportListTest& t) { t.ClickHeader(0); }, 0, true, {3, 2, 1}},
        {"click column 1: direction kept", [](ReportListTest& t) { t.ClickHeader(1); }, 1, true, {1, 2, 3}},
        {"Left reverses", [](ReportListTest& t) { t.ListKey(WXK_LEFT); }, 1, false, {3, 2, 1}},
        {"Right on the last column wraps", [](ReportListTest& t) { t.ListKey(WXK_RIGHT); }, 0, false, {1, 2, 3}},
        {"Right moves on", [](ReportListTest& t) { t.ListKey(WXK_RIGHT); }, 1, false, {3, 2, 1}},
        {"a click outside the columns changes nothing", [](ReportListTest& t) { t.ClickHeader(-1); }, 1, false,
         {3, 2, 1}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(*this);
        EXPECT_EQ(list->GetSortColumn(), s.column);
        EXPECT_EQ(list->IsSortAscending(), s.ascending);
        EXPECT_EQ(list->Order(), s.order);
        // Both headers are checked, so an arrow left behind in the former sort column fails too.
        // With column 1 descending, column 0 must give -1 and column 1 must give 8.
        for (int col = 0; col < 2; ++col)
            EXPECT_EQ(list->GetColumnImage(col), col != s.column ? -1 : s.ascending ? 7 : 8) << col;
    }
}

TEST_F(ReportListTest, RightWithoutColumnsDoesNothing)
{
    // Right wraps after the last column; with no columns there is none to wrap to, and the sort
    // column has to stay 0.
    list->DeleteAllItems();
    list->DeleteAllColumns();
    ListKey(WXK_RIGHT);
    EXPECT_EQ(list->GetSortColumn(), 0);
}

TEST_F(ReportListTest, SpecialRowStaysFirstInBothDirectionsAndSelectionSurvivesRefills)
{
    list->special = true;
    list->Fill();
    EXPECT_EQ(list->GetSelectedData(), ZelListView::kSpecialItemData);
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending);
        // Left reverses the direction, so it is sent only when needed: not in the first pass, as
        // the list starts ascending, and once in the second.
        if (list->IsSortAscending() != ascending)
            ListKey(WXK_LEFT);
        EXPECT_EQ(list->Order().front(), ZelListView::kSpecialItemData);
    }
    // Adding the special row selects it: lists with one re-select by their own key.
    // Without it: select "2", refill with other rows around it: "2" is selected again.
    list->special = false;
    list->Fill();
    // "nh" is the name of number 2. The row is looked up by text because its index depends on the
    // current sort.
    list->SelectRow(list->FindItem(-1, wxT("nh")));
    ASSERT_EQ(list->GetSelectedData(), 2);
    // The sort is still reversed by name here, so 2 moves from row 1 in 1, 2, 3 to row 0 in 2, 5,
    // 9. A selection remembered by row index would land on 5.
    list->numbers = {5, 2, 9};
    list->Fill();
    EXPECT_EQ(list->GetSelectedData(), 2);
    // The remembered value alone would not show that a row is selected, as the case below proves
    // by keeping 2 with no such row; so the selected row itself is read as well.
    EXPECT_EQ(list->GetItemData(list->GetFirstSelected()), 2u);
    // Gone: nothing is selected by the refill, and the memory stays.
    list->numbers = {5, 9};
    list->Fill();
    EXPECT_EQ(list->FindSelectedDataIndex(), -1);
    EXPECT_EQ(list->GetSelectedData(), 2);
}

TEST_F(ReportListTest, KeysActivateDeleteOpenTheMenuOrGoToThePage)
{
    list->special = true;
    list->Fill();
    struct Case {
        const char* what;
        int key;
        bool listStage; // the list key-down notification rather than the key itself
        bool selectSpecial;
        std::vector<std::string> calls;
        int pageKeys; // how many times the page saw the key
    };
    // Delete appears at both stages: as a key it reaches the page and deletes nothing, and the
    // deletion comes with the list's own notification.
    const Case cases[] = {
        {"Enter on the special row", WXK_RETURN, false, true, {"special"}, 0},
        {"Enter on a row", WXK_RETURN, false, false, {"activate"}, 0},
        {"keypad Enter goes to the page", WXK_NUMPAD_ENTER, false, false, {}, 1},
        {"F11 opens the menu", WXK_F11, false, false, {"menu"}, 0},
        {"Delete goes to the page first", WXK_DELETE, false, false, {}, 1},
        {"then deletes", WXK_DELETE, true, false, {"delete"}, 0},
        {"Cancel deletes too", WXK_CANCEL, true, false, {"delete"}, 0},
        {"Page down goes to the page", WXK_PAGEDOWN, false, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The special row sorts first, so row 0 is the special one and row 1 an ordinary one.
        list->SelectRow(c.selectSpecial ? 0 : 1);
        // Both records are emptied after the selection and before the key, so what is compared
        // comes from this key alone.
        list->calls.clear();
        page->Forget();
        if (c.listStage)
            ListKey(c.key);
        else
            SendKey(list, c.key);
        EXPECT_EQ(list->calls, c.calls);
        EXPECT_EQ(page->Count(c.key), c.pageKeys);
    }
    // A key the page takes ends there.
    page->SetTakes(KeyRecorder::Codes({WXK_F2}));
    EXPECT_TRUE(SendKey(list, WXK_F2));
    // F11 with nothing selected: the default position.
    list->Select(list->GetFirstSelected(), false);
    list->calls.clear();
    SendKey(list, WXK_F11);
    EXPECT_EQ(list->calls, std::vector<std::string>{"menu"});
    // A fresh menuAt is (0, 0) while wxDefaultPosition is (-1, -1), so an unwritten position can't
    // pass for the default one.
    EXPECT_EQ(list->menuAt, wxDefaultPosition);
}

TEST_F(ReportListTest, DoubleClickActivatesNothing)
{
    // wxWidgets sends this event for a double click as well as for Enter. It must reach no hook,
    // so the activation seen in the key test comes from the key itself.
    wxListEvent e(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
    e.SetIndex(0);
    e.SetEventObject(list);
    list->GetEventHandler()->ProcessEvent(e);
    EXPECT_TRUE(list->calls.empty());
}

TEST(ReportListDates, RelativeTextsAgainstAFixedNow)
{
    // The expected texts are English, so the language is set first and a failure to load it ends
    // the test.
    ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxT("eng"))));
    // Thursday 17 December 2026, 14:30.
    const wxDateTime now(17, wxDateTime::Dec, 2026, 14, 30);
    // FormatDate follows the locale, so the expected dates are computed by the same call and not
    // written out.
    const wxDateTime earlier6(11, wxDateTime::Dec, 2026, 0, 0);
    struct Case {
        wxDateTime time;
        wxString text;
    };
    // The cases sit on the limits. A later time today still counts as today, midnight starting
    // yesterday gives the weekday, and six days back gives the weekday at 00:01 but the date at
    // 00:00. Days after today give the date.
    const Case cases[] = {
        {wxDateTime(17, wxDateTime::Dec, 2026, 9, 5), wxT("Today at 09:05")},
        {wxDateTime(17, wxDateTime::Dec, 2026, 23, 59), wxT("Today at 23:59")},
        {wxDateTime(16, wxDateTime::Dec, 2026, 23, 59), wxT("Yesterday at 23:59")},
        {wxDateTime(16, wxDateTime::Dec, 2026, 0, 0), wxT("Wednesday")},
        {wxDateTime(14, wxDateTime::Dec, 2026, 12, 0), wxT("Monday")},
        {wxDateTime(11, wxDateTime::Dec, 2026, 0, 1), wxT("Friday")},
        {earlier6, earlier6.FormatDate()},
        {wxDateTime(1, wxDateTime::Mar, 2025, 8, 0), wxDateTime(1, wxDateTime::Mar, 2025, 8, 0).FormatDate()},
        {wxDateTime(18, wxDateTime::Dec, 2026, 0, 0), wxDateTime(18, wxDateTime::Dec, 2026).FormatDate()},
        {wxDateTime(19, wxDateTime::Dec, 2026, 10, 0), wxDateTime(19, wxDateTime::Dec, 2026).FormatDate()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZelListView::FormatDateText(c.time, now), c.text) << c.time.FormatISOCombined().utf8_string();
}

} // namespace
