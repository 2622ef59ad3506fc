// The settings list: focus moves over the shown rows, Enter in a field opens
// the right keyboard, every other key goes to the page.

#include "tests/ui/kit_fixture.h"

#include "core/clock.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

using namespace korvalin;
using namespace korvalin::test;

namespace {

std::vector<SettingsBase*> Choices(wxWindow* parent, int n)
{
    std::vector<SettingsBase*> rows;
    for (int i = 0; i < n; ++i) {
        auto* c = new ChoiceSetting(parent, 10 + i, wxString::Format(wxT("Row %d"), i), -1);
        c->Append(wxT("a"));
        rows.push_back(c);
    }
    return rows;
}

struct MoveCase {
    int from;
    int key;
    int to;
};

TEST_F(RowsTest, UpAndDownWrapOverTheShownRowsAndStayInTheList)
{
    const std::vector<SettingsBase*> rows = Choices(page, 3);
    MakeList(rows, 0);
    rows[1]->Hide();
    const MoveCase moves[] = {{0, WXK_DOWN, 2}, {2, WXK_DOWN, 0}, {0, WXK_UP, 2}, {2, WXK_UP, 0}};
    for (const MoveCase& m : moves) {
        SCOPED_TRACE(m.from * 1000 + m.key);
        ASSERT_TRUE(FocusRow(m.from));
        page->Forget();
        EXPECT_TRUE(SendKey(rows[m.from], m.key));
        EXPECT_EQ(list->GetFocusIndex(), m.to);
        EXPECT_TRUE(Until([&] { return rows[m.to]->GetBackgroundColour() == kYellow; }));
        EXPECT_TRUE(page->keys.empty());
    }
}

TEST_F(RowsTest, OneRowKeepsTheFocusAndNoFocusMeansNoMove)
{
    const std::vector<SettingsBase*> rows = Choices(page, 1);
    MakeList(rows, 0);
    ASSERT_TRUE(FocusRow(0));
    for (int key : {WXK_UP, WXK_DOWN}) {
        EXPECT_TRUE(SendKey(rows[0], key));
        EXPECT_EQ(list->GetFocusIndex(), 0);
    }
    list->SetFocusIndex(5);
    EXPECT_TRUE(SendKey(list, WXK_DOWN));
    EXPECT_EQ(list->GetFocusIndex(), 5);
    EXPECT_TRUE(page->keys.empty());
}

TEST_F(RowsTest, OtherKeysGoToThePageOnce)
{
    const std::vector<SettingsBase*> rows = Choices(page, 2);
    MakeList(rows, 0);
    page->SetTakes(KeyRecorder::Codes({WXK_F9}));
    EXPECT_TRUE(SendKey(rows[1], WXK_F9));
    EXPECT_FALSE(SendKey(rows[1], WXK_ESCAPE));
    EXPECT_EQ(page->keys, (std::vector<int>{WXK_F9, WXK_ESCAPE}));
    EXPECT_EQ(page->objects[0], page) << "the page gets the key as its own";
}

TEST_F(RowsTest, RowsTakeTheListsHeightWidthAndSpacing)
{
    for (int spacing : {4, 0, -4}) {
        SCOPED_TRACE(spacing);
        const std::vector<SettingsBase*> rows = Choices(page, 3);
        MakeList(rows, 0, 150, spacing);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[i]->GetParent(), list);
            EXPECT_EQ(rows[i]->GetSettingsList(), list);
            EXPECT_EQ(rows[i]->GetIndex(), i);
            EXPECT_EQ(rows[i]->GetSize(), wxSize(640, 32));
            EXPECT_EQ(rows[i]->GetSettingWidth(), 150);
            wxStaticText* label = rows[i]->GetLabelText();
            EXPECT_EQ(label->GetPosition().x, 10 + 8) << "the left margin, then the label's";
            // Rows made on a shown page are sized again in the font they inherit here.
            EXPECT_GE(label->GetSize().x, label->GetTextExtent(label->GetLabel()).x);
        }
        const int gap = spacing > 0 ? spacing : 0;
        EXPECT_EQ(rows[0]->GetPosition().y, 0);
        EXPECT_EQ(rows[1]->GetPosition().y, 32 + gap);
        EXPECT_EQ(rows[2]->GetPosition().y, 2 * (32 + gap));
        EXPECT_EQ(list->GetSizer()->GetMinSize().y, 3 * (32 + gap));
        list->Destroy();
    }
}

struct EnterCase {
    const char* name;
    int kind;
    bool opens;
    bool numeric;
};

TEST_F(RowsTest, EnterInAFieldOpensTheKeyboardOfTheRowsKind)
{
    auto* text = new TextSetting(page, 3, wxT("Name"), -1);
    auto* number = new NumericSetting(page, 4, wxT("Spacing"), -1);
    MakeList({text, number}, 0);
    const EnterCase cases[] = {
        {"text", SETTING_TEXT, true, false},
        {"number", SETTING_NUMERIC, true, true},
    };
    for (const EnterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditSetting* row = c.kind == SETTING_TEXT ? (EditSetting*)text : (EditSetting*)number;
        ASSERT_TRUE(FocusRow(row->GetIndex()));
        keyboard.calls.clear();
        SendTextEnter(row->GetTextCtrl());
        ASSERT_EQ(keyboard.calls.size(), 1u);
        EXPECT_EQ(keyboard.calls[0].numeric, c.numeric);
        EXPECT_EQ(keyboard.calls[0].target, row->GetTextCtrl());
        EXPECT_EQ(keyboard.calls[0].parent, page);
    }
    // With no row focused nothing opens.
    list->SetFocusIndex(-1);
    keyboard.calls.clear();
    SendTextEnter(text->GetTextCtrl());
    EXPECT_TRUE(keyboard.calls.empty());
}

struct LockedPress {
    int advanceMs; // time since the press before
    bool opens;
};

TEST_F(RowsTest, ALockedRowOpensOnASecondEnterWithinASecond)
{
    ManualClock clock;
    ScopedClock scope(clock);
    auto* number = new NumericSetting(page, 4, wxT("Spacing"), -1);
    number->SetEditable(false);
    MakeList({number}, 0);
    ASSERT_TRUE(FocusRow(0));
    const LockedPress presses[] = {
        {200, true},   // the row was built just now: that counts as the first press
        {1500, false}, // a first press: only remembered
        {400, true},   // the second, soon after
        {300, true},   // still within the second of the first
        {5000, false}, // later: a first press again
        {60000, false}, // a whole minute later is not "the same second"
        {999, true},
        {1000, false},
        {1000, false},
    };
    for (const LockedPress& p : presses) {
        SCOPED_TRACE(p.advanceMs);
        clock.Advance(std::chrono::milliseconds(p.advanceMs));
        keyboard.calls.clear();
        SendTextEnter(number->GetTextCtrl());
        EXPECT_EQ(keyboard.calls.size(), p.opens ? 1u : 0u);
        if (p.opens) {
            ASSERT_FALSE(keyboard.calls.empty());
            EXPECT_TRUE(keyboard.calls[0].numeric);
        }
    }
}

TEST_F(RowsTest, ClearEmptiesTheListAndBadIndicesDoNothing)
{
    std::vector<SettingsBase*> rows = Choices(page, 3);
    MakeList(rows, 2);
    ASSERT_TRUE(Until([&] { return rows[2]->GetBackgroundColour() == kYellow; }));
    int destroyed = 0;
    for (SettingsBase* r : rows)
        r->Bind(wxEVT_DESTROY, [&, r](wxWindowDestroyEvent& e) {
            destroyed += e.GetEventObject() == r;
            e.Skip();
        });
    list->Clear();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_TRUE(list->GetChildren().empty());
    EXPECT_EQ(list->GetFocusIndex(), -1);
    EXPECT_EQ(list->GetFocusedLabel(), nullptr);
    EXPECT_EQ(list->GetItem(0), nullptr);
    list->SetFocusToFirst();
    list->SetFocusToLast();
    list->SetFocusTo(0);
    EXPECT_TRUE(SendKey(list, WXK_DOWN));
    EXPECT_EQ(list->GetFocusIndex(), -1);

    // Refilled shorter: the help key asks for the focused label.
    rows = Choices(page, 1);
    list->SetItems(rows, 0);
    ASSERT_NE(list->GetFocusedLabel(), nullptr);
    EXPECT_EQ(list->GetFocusedLabel()->GetLabel(), wxT("Row 0"));
    list->SetFocusTo(3);
    EXPECT_EQ(list->GetFocusIndex(), 0);

    list->Clear();
    rows = Choices(page, 2);
    list->SetItems(rows, 7);
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetFocusIndex(), -1);
    EXPECT_EQ(list->GetFocusedLabel(), nullptr);
}

TEST_F(RowsTest, FirstAndLastSkipHiddenRows)
{
    std::vector<SettingsBase*> rows = Choices(page, 4);
    MakeList(rows, 1);
    rows[0]->Hide();
    rows[3]->Hide();
    list->SetFocusToFirst();
    EXPECT_EQ(list->GetFocusIndex(), 1);
    list->SetFocusToLast();
    EXPECT_EQ(list->GetFocusIndex(), 2);
    EXPECT_TRUE(Until([&] { return rows[2]->GetBackgroundColour() == kYellow; }));
}

// The focused row is scrolled wholly into view, by whole scroll steps, and a
// row in view moves nothing; the page above still hears of the focus change.
TEST_F(RowsTest, TheFocusedRowIsScrolledWhollyIntoView)
{
    int pageHeard = 0;
    page->Bind(wxEVT_CHILD_FOCUS, [&](wxChildFocusEvent& e) {
        ++pageHeard;
        e.Skip();
    });
    const std::vector<SettingsBase*> rows = Choices(page, 20);
    MakeList(rows, 0);
    // 400 pixels show 12.5 rows of 32; steps of 10 pixels fall between rows.
    list->SetScrollRate(0, 10);
    list->FitInside();
    list->Layout();
    Settle();
    // Top to bottom in the shown height (the rows are as wide as the list,
    // its scroll bar takes some of its width).
    const auto inView = [&](int i) {
        const int top = rows[i]->GetPosition().y;
        return top >= 0 && top + rows[i]->GetSize().y <= list->GetClientSize().y;
    };
    // Down to the last row, back up to the first; then one in view.
    std::vector<int> order;
    for (int i = 1; i < 20; ++i)
        order.push_back(i);
    for (int i = 18; i >= 0; --i)
        order.push_back(i);
    for (int i : order) {
        SCOPED_TRACE(i);
        const int heardBefore = pageHeard;
        ASSERT_TRUE(FocusRow(i));
        Settle();
        EXPECT_TRUE(inView(i)) << rows[i]->GetPosition().y;
        EXPECT_GT(pageHeard, heardBefore);
    }
    EXPECT_EQ(list->GetViewStart().y, 0);
    // Row 12 ends at 416, below the 400 shown: two steps of 10 show it whole.
    ASSERT_TRUE(FocusRow(12));
    Settle();
    EXPECT_EQ(list->GetViewStart().y, 2);
    ASSERT_TRUE(FocusRow(5));
    Settle();
    EXPECT_EQ(list->GetViewStart().y, 2) << "a row in view scrolls nothing";
}

} // namespace
