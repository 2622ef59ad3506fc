// The settings rows under keys and focus, read back from their widgets.

#include "tests/ui/kit_fixture.h"

#include "ui/kit/text_filters.h"
#include "ui/kit/toolkit_calls.h"

#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstdint>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Carries the number in the pointer value itself, so nothing is allocated and no entry has client
// data to free.
void* Data(int v)
{
    return reinterpret_cast<void*>(std::intptr_t(v));
}

// Shared by the choice row tests: a row with known entries, and a log of the events that climb
// from a row to the page.
class ChoiceTest : public RowsTest {
protected:
    // The client data 1, 7 and 9 differ from the indexes 0, 1 and 2, so a test that mixes up index
    // and data fails. The row is a child of the parent window, which deletes it along with itself.
    ChoiceSetting* ThreeEntries(wxWindow* parent)
    {
        auto* c = new ChoiceSetting(parent, 77, wxT("Stacks"), -1);
        c->Append(wxT("one"), Data(1));
        c->Append(wxT("two"), Data(7));
        c->Append(wxT("three"), Data(9));
        return c;
    }
    // Records the choice events that reach the page, from any choice row.
    void Record()
    {
        // Command events climb from a row to its parents, so one handler on the page hears every
        // choice row. The checks inside hold each event to the row it names: same id, and the
        // string of the entry at the index it carries. A failed ASSERT leaves only this handler,
        // not the test.
        page->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
            auto* c = dynamic_cast<ChoiceSetting*>(e.GetEventObject());
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(e.GetId(), c->GetId());
            EXPECT_EQ(e.GetString(), c->GetString(e.GetInt()));
            events.push_back(e.GetInt());
        });
    }
    // Entry indexes in the order their events arrived. Tests clear it after their own setup calls,
    // so only the action under test is counted.
    std::vector<int> events;
};

// One key press: the selected index before it, the key, then the index and the text expected after
// it.
struct StepCase {
    int from;
    int key;
    int to;
    const wchar_t* shown;
};

TEST_F(ChoiceTest, LeftAndRightStepWithWrapAndOneEventEach)
{
    ChoiceSetting* c = ThreeEntries(page);
    MakeList({c}, 0);
    Record();
    // With three entries, Right from 2 wraps to 0 and Left from 0 wraps to 2. The other two cases
    // are plain steps between neighbours.
    const StepCase steps[] = {
        {2, WXK_RIGHT, 0, L"one"}, {0, WXK_LEFT, 2, L"three"}, {0, WXK_RIGHT, 1, L"two"}, {1, WXK_LEFT, 0, L"one"},
    };
    for (const StepCase& s : steps) {
        SCOPED_TRACE(s.from * 1000 + s.key);
        c->SetSelection(s.from);
        // Cleared after SetSelection, so whatever setting the start index may send is not taken
        // for the step's event.
        events.clear();
        page->Forget();
        EXPECT_TRUE(SendKey(c, s.key));
        EXPECT_EQ(c->GetSelection(), s.to);
        EXPECT_EQ(c->GetChoiceText()->GetLabel(), wxString(s.shown));
        // Comparing the whole list proves two things at once: exactly one event came, and it
        // carried the new index.
        EXPECT_EQ(events, std::vector<int>{s.to});
        EXPECT_TRUE(page->keys.empty()) << "a step stays in the row";
    }
}

TEST_F(ChoiceTest, ALockedOrEmptyChoiceDoesNotStep)
{
    ChoiceSetting* locked = ThreeEntries(page);
    auto* empty = new ChoiceSetting(page, 77, wxT("Nothing"), -1);
    MakeList({locked, empty}, 0);
    Record();
    // The middle entry is selected so that a step in either direction would show as a changed
    // index.
    locked->SetSelection(1);
    locked->SetEditable(false);
    events.clear();
    for (int key : {WXK_LEFT, WXK_RIGHT}) {
        // The key goes on through the list to the page.
        EXPECT_FALSE(SendKey(locked, key));
        EXPECT_EQ(page->Count(key), 1);
    }
    EXPECT_EQ(locked->GetSelection(), 1);

    // An empty row differs from a locked one: it consumes the key although there is nothing to
    // step to, and sends no event.
    EXPECT_TRUE(SendKey(empty, WXK_RIGHT));
    EXPECT_EQ(empty->GetChoiceText()->GetLabel(), wxT(""));
    EXPECT_TRUE(events.empty());
}

// The client data to look for, the index to fall back on when no entry has it, then the expected
// return value and the selected index afterwards.
struct ClientDataCase {
    int data;
    unsigned fallback;
    int returned;
    int selected;
};

TEST_F(ChoiceTest, SelectionByClientData)
{
    // No entry carries 8. With fallback 2 the call selects index 2 and returns 2; with fallback 5,
    // past the last entry, it returns -1 and leaves the earlier selection of 1 alone.
    const ClientDataCase cases[] = {{7, 0, 1, 1}, {9, 0, 2, 2}, {8, 0, 0, 0}, {8, 2, 2, 2}, {8, 5, -1, 1}};
    for (const ClientDataCase& k : cases) {
        SCOPED_TRACE(k.data * 100 + int(k.fallback));
        // Each case gets a new row that starts at index 1, so an untouched selection can be told
        // from one moved by the call, and no case inherits the result of the one before.
        ChoiceSetting* c = ThreeEntries(page);
        c->SetSelection(1);
        EXPECT_EQ(c->SetSelectionByClientData(k.data, k.fallback), k.returned);
        EXPECT_EQ(c->GetSelection(), k.selected);
        EXPECT_EQ(c->GetSelectedClientDataAsInt(), k.selected == 0 ? 1 : k.selected == 1 ? 7 : 9);
        c->Destroy();
    }
}

TEST_F(ChoiceTest, EntriesGoToTheEndAndReadsStayInsideThem)
{
    ChoiceSetting* c = ThreeEntries(page);
    MakeList({c}, 0);
    // The position argument does not place the entry: asked for 0, it lands at 3, behind the three
    // that were there, and its client data goes with it.
    c->Insert(wxT("first?"), 0, Data(4));
    EXPECT_EQ(c->GetCount(), 4u);
    EXPECT_EQ(c->GetString(3), wxT("first?"));
    EXPECT_EQ(c->GetString(0), wxT("one"));
    // An index past the end reads as an empty string.
    EXPECT_EQ(c->GetString(9), wxT(""));
    EXPECT_EQ(c->GetClientData(3), Data(4));

    // The selected last entry goes: nothing is selected any more.
    c->SetSelection(3);
    c->Delete(3);
    EXPECT_EQ(c->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(c->GetSelectedClientDataAsInt(), 0);
    // A step starts again at the end it goes to.
    c->SetFocus(false);
    EXPECT_EQ(c->GetSelection(), 2);
    // Selecting the last entry and deleting it brings back the state with nothing selected, now
    // with two entries, so that the forward step can be tried too. It lands on index 0.
    c->SetSelection(2);
    c->Delete(2);
    c->SetFocus(true);
    EXPECT_EQ(c->GetSelection(), 0);
    EXPECT_EQ(c->GetChoiceText()->GetLabel(), wxT("one"));

    c->Clear();
    EXPECT_EQ(c->GetCount(), 0u);
    EXPECT_EQ(c->GetChoiceText()->GetLabel(), wxT(""));
    EXPECT_EQ(c->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(c->GetSelectedClientDataAsInt(), 0);
    // With no entries left even index 0 is out of range, and the selection stays at wxNOT_FOUND.
    c->SetSelection(0);
    EXPECT_EQ(c->GetSelection(), wxNOT_FOUND);
}

TEST_F(ChoiceTest, SetActiveShowsTheValueOrAGreyDash)
{
    ChoiceSetting* c = ThreeEntries(page);
    MakeList({c}, 0);
    c->SetSelection(2);
    // An inactive choice row shows the dash even though a value of 5 is passed, and it can't be
    // edited.
    c->SetActive(false, 5);
    EXPECT_EQ(c->GetChoiceText()->GetLabel(), wxT("-"));
    EXPECT_EQ(c->GetChoiceText()->GetForegroundColour(), kGrey);
    EXPECT_EQ(c->GetLabelText()->GetForegroundColour(), kGrey);
    EXPECT_FALSE(c->IsEditable());
    c->SetActive(true, 5);
    EXPECT_EQ(c->GetChoiceText()->GetLabel(), wxT("5"));
    EXPECT_EQ(c->GetChoiceText()->GetForegroundColour(), *wxBLACK);
    // SetActive writes only the shown text. The row reads 5 while index 2, whose entry is "three",
    // is still selected.
    EXPECT_EQ(c->GetSelection(), 2);
}

TEST_F(ChoiceTest, TheArrowsShowOnlyWhileTheRowHasTheFocus)
{
    ChoiceSetting* a = ThreeEntries(page);
    ChoiceSetting* b = ThreeEntries(page);
    MakeList({a, b}, 0);
    ASSERT_TRUE(FocusRow(0));
    // The two arrows are children of the row with ids 101 and 102. Both rows use the same ids, so
    // the search has to start at the row in question and not at the page.
    EXPECT_TRUE(a->FindWindow(101)->IsShown());
    EXPECT_TRUE(a->FindWindow(102)->IsShown());
    EXPECT_FALSE(b->FindWindow(101)->IsShown());
    EXPECT_NE(wxDynamicCast(a->FindWindow(101), wxStaticBitmap), nullptr);
    ASSERT_TRUE(FocusRow(1));
    // The row that lost the focus may need further events before it looks unfocused. The white
    // background is the sign that this is done; its arrows are read only after that.
    ASSERT_TRUE(Until([&] { return a->GetBackgroundColour() == *wxWHITE; }));
    EXPECT_FALSE(a->FindWindow(101)->IsShown());
    EXPECT_FALSE(a->FindWindow(102)->IsShown());
    EXPECT_TRUE(b->FindWindow(102)->IsShown());
    EXPECT_EQ(list->GetFocusIndex(), 1);
}

// Index and meaning run opposite ways: On is index 0 with client data 1, Off is index 1 with
// client data 0. The boolean follows the client data, and a new row starts as On.
TEST_F(RowsTest, OnOffChoiceSpeaksInBooleans)
{
    auto* o = new OnOffChoice(page, 3, wxT("Record"), -1);
    MakeList({o}, 0);
    EXPECT_EQ(o->GetString(0), wxT("On"));
    EXPECT_EQ(o->GetString(1), wxT("Off"));
    EXPECT_TRUE(o->GetValue());
    EXPECT_EQ(o->GetSelectedClientDataAsInt(), 1);
    o->SetValue(false);
    EXPECT_FALSE(o->GetValue());
    EXPECT_EQ(o->GetChoiceText()->GetLabel(), wxT("Off"));
    EXPECT_EQ(o->GetSelectedClientDataAsInt(), 0);
    o->SetValue(true);
    EXPECT_EQ(o->GetChoiceText()->GetLabel(), wxT("On"));
}

// The text in the field, and what it gives when read as a double and as an integer.
struct ReadCase {
    const wchar_t* text;
    double value;
    long intValue;
};

TEST_F(RowsTest, NumbersAreReadFromTheStartOfTheText)
{
    auto* n = new NumericSetting(page, 3, wxT("Current"), -1);
    MakeList({n}, 0);
    // Reading stops at the first character that doesn't fit, and text without a leading number
    // gives 0. The integer is not always the double cut short: "1e3" is 1000 as a double, but the
    // integer read stops at the "e" and gives 1.
    const ReadCase cases[] = {
        {L"12.5", 12.5, 12}, {L"12.5mA", 12.5, 12}, {L"-3", -3, -3}, {L"abc", 0, 0}, {L"", 0, 0}, {L"-", 0, 0},
        {L"1e3", 1000, 1},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(wxString(c.text).utf8_string());
        // Written straight into the edit field, since SetValue on the row takes a number and would
        // format it first.
        n->GetTextCtrl()->SetValue(c.text);
        EXPECT_DOUBLE_EQ(n->GetValue(), c.value);
        EXPECT_EQ(n->GetIntValue(), c.intValue);
        EXPECT_EQ(n->GetStringValue(), wxString(c.text));
    }
}

TEST_F(RowsTest, NumbersAreWrittenShortAndInactiveOnesGrey)
{
    auto* n = new NumericSetting(page, 3, wxT("Current"), -1);
    MakeList({n}, 0);
    // The change to exponent form lies between these two values, as with the %g format of printf:
    // 0.0001 is still written out, 0.00001 becomes 1e-05.
    n->SetValue(0.0001);
    EXPECT_EQ(n->GetStringValue(), wxT("0.0001"));
    n->SetValue(0.00001);
    EXPECT_EQ(n->GetStringValue(), wxT("1e-05"));
    n->SetValue(42);
    EXPECT_EQ(n->GetStringValue(), wxT("42"));
    n->SetValueInvalid();
    EXPECT_EQ(n->GetStringValue(), wxT("-"));

    // For an inactive number row the value decides what is shown: -1 gives the dash here, while 7
    // at the end of the test is written as a number. A choice row shows the dash for 5 as well.
    n->SetActive(false, -1.0);
    EXPECT_EQ(n->GetStringValue(), wxT("-"));
    EXPECT_EQ(n->GetTextCtrl()->GetForegroundColour(), kGrey);
    EXPECT_EQ(n->GetLabelText()->GetForegroundColour(), kGrey);
    EXPECT_FALSE(n->IsEditable());
    n->SetActive(true, 2.5);
    EXPECT_EQ(n->GetStringValue(), wxT("2.5"));
    EXPECT_EQ(n->GetTextCtrl()->GetForegroundColour(), *wxBLACK);
    EXPECT_TRUE(n->IsEditable());
    // Inactive rows still show their value.
    n->SetActive(false, 7);
    EXPECT_EQ(n->GetStringValue(), wxT("7"));
}

// The colour the toolkit draws a widget's text in now, as its style has
// worked it out (the library's own colour is only what was asked for).
wxColour DrawnTextColour(wxWindow* w)
{
    // The toolkit writes through a pointer to this struct, so it must keep the layout of GdkRGBA:
    // four doubles in the order red, green, blue, alpha.
    struct Rgba {
        double r, g, b, a;
    };
    // The calls are looked up by name at run time and typed with plain pointers, so the test needs
    // no toolkit headers. The signatures here have to agree with the real functions, because the
    // compiler can't check them.
    void* (*context)(void*) = nullptr;
    int (*state)(void*) = nullptr;
    void (*colour)(void*, int, Rgba*) = nullptr;
    if (!FindToolkitCall(context, "gtk_widget_get_style_context") ||
        !FindToolkitCall(state, "gtk_style_context_get_state") ||
        !FindToolkitCall(colour, "gtk_style_context_get_color")) {
        // An ASSERT can't be used in a function that returns a value, so the failure is recorded
        // by hand and an invalid colour is returned.
        ADD_FAILURE() << "no toolkit style calls";
        return wxColour();
    }
    // The style context belongs to the widget and is only borrowed, so it is not released here.
    void* c = context(w->GetHandle());
    Rgba rgba{};
    colour(c, state(c), &rgba);
    // Scales 0 to 1 up to 0 to 255 and rounds to the nearest: 0.5 gives 127.5, plus 0.5 makes 128.
    // Without the added half the cast would cut it to 127. Alpha is left out of the result.
    const auto byte = [](double v) { return static_cast<unsigned char>(v * 255 + 0.5); };
    return wxColour(byte(rgba.r), byte(rgba.g), byte(rgba.b));
}

// The theme fades an edit field's text colour: the grey of a row made
// inactive on a shown page must be the first colour its value is drawn in
// after black, not a dark step of the way (a picture taken then shows dark
// values beside grey labels), and back to black in the same way.
TEST_F(RowsTest, AShownRowGreysItsValueAtOnceAndBack)
{
    auto* a = new NumericSetting(page, 3, wxT("Window 1"), -1);
    auto* b = new NumericSetting(page, 4, wxT("Window 2"), -1);
    MakeList({a, b}, 0);
    b->SetValue(0.02);
    ASSERT_TRUE(Until([&] { return b->GetTextCtrl()->IsShownOnScreen(); }));
    // The field has to be drawn in black before the first step. Otherwise the wait for a colour
    // other than black would end at once on a leftover colour.
    ASSERT_TRUE(Until([&] { return DrawnTextColour(b->GetTextCtrl()) == *wxBLACK; }));
    const struct {
        bool active;
        wxColour from, to;
    } steps[] = {{false, *wxBLACK, kGrey}, {true, kGrey, *wxBLACK}};
    for (const auto& step : steps) {
        b->SetActive(step.active, 0.0);
        wxColour drawn;
        // Stops at the first colour seen that is no longer the old one and keeps it in drawn. If
        // the colour faded, this would be a shade between black and grey, and the comparison below
        // would fail.
        ASSERT_TRUE(Until([&] { return (drawn = DrawnTextColour(b->GetTextCtrl())) != step.from; }));
        EXPECT_EQ(drawn.GetAsString(), step.to.GetAsString()) << "active " << step.active;
        EXPECT_EQ(DrawnTextColour(b->GetLabelText()).GetAsString(), step.to.GetAsString());
    }
    // The neighbouring row was never switched and must still be black, so the change stays within
    // one row.
    EXPECT_EQ(DrawnTextColour(a->GetTextCtrl()).GetAsString(), wxBLACK->GetAsString());
}

// A text with the answers expected from the text row's filter and from the number row's filter.
// Passing the numeric one doesn't make a text a single number: "1.2.3" passes, while "inf" does
// not.
struct FilterCase {
    const wchar_t* text;
    bool textRow;
    bool numeric;
};

// Letters, digits and what the on-screen keyboard types pass a text row; the
// numeric filter is the library's, pinned here as it behaves.
const FilterCase kFilterCases[] = {
    {L"First empty project", true, false},
    {L"LINE-3.B!", true, false},
    {L"", true, true},
    {L"a\tb", false, false},
    {L"a/b", false, false},
    {L"x_y", false, false},
    {L"12.5", true, true},
    {L"-12.5e3", true, true},
    {L"1.2.3", true, true},
    {L"inf", true, false},
    {L"1,5", false, true},
    {L"+1", false, true},
};

TEST_F(RowsTest, TheFieldsFiltersAndTheirQuietRejection)
{
    auto* t = new TextSetting(page, 3, wxT("Name"), -1);
    auto* n = new NumericSetting(page, 4, wxT("Spacing"), -1);
    MakeList({t, n}, 0);
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE(wxString(c.text).utf8_string());
        t->SetValue(wxString(c.text));
        n->GetTextCtrl()->SetValue(c.text);
        // A rejection is only the answer: no message box comes up (it would block here).
        EXPECT_EQ(t->GetTextCtrl()->GetValidator()->Validate(page), c.textRow);
        EXPECT_EQ(n->GetTextCtrl()->GetValidator()->Validate(page), c.numeric);
    }
}

TEST_F(RowsTest, TheEditFieldIsKnownByItsClassName)
{
    // Creating by name works only while the class is registered with the library's run-time type
    // information under exactly this name.
    wxObject* made = wxCreateDynamicObject(wxT("wxOKTextCtrl"));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(wxCLASSINFO(wxTextCtrl)));
    EXPECT_STREQ(wxClassInfo::FindClass(wxT("wxOKTextCtrl"))->GetBaseClassName1(), wxT("wxTextCtrl"));
    // The object was default-constructed and never created as a window, so it is deleted directly
    // instead of through Destroy.
    delete made;

    auto* t = new TextSetting(page, 3, wxT("Name"), -1);
    EXPECT_TRUE(t->GetTextCtrl()->IsKindOf(wxCLASSINFO(wxOKTextCtrl)));
    // The field has id 0, not the row's id 3.
    EXPECT_EQ(t->GetTextCtrl()->GetId(), 0);
    // Without this style wxTextCtrl doesn't generate its text-enter event.
    EXPECT_TRUE(t->GetTextCtrl()->HasFlag(wxTE_PROCESS_ENTER));
    t->Destroy();
}

TEST_F(RowsTest, ButtonRowsShowTheirLabelBetweenBrackets)
{
    auto* save = new SettingButton(page, 5100, wxT("Save"), -1, false, false);
    MakeList({save}, 0);
    EXPECT_EQ(save->GetLabel(), wxT("< Save >"));
    EXPECT_EQ(save->GetButtonText()->GetLabel(), wxT("< Save >"));
    // The brackets come from the constructor. SetLabel takes the text as it is, so a caller who
    // wants them has to pass them.
    save->SetLabel(wxT("Save"));
    EXPECT_EQ(save->GetButtonText()->GetLabel(), wxT("Save"));
    // The row itself takes the focus.
    ASSERT_TRUE(FocusRow(0));
    EXPECT_EQ(wxWindow::FindFocus(), save);

    // Enter presses it for the page and is offered to the page as well.
    std::vector<wxObject*> clicks;
    page->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
        EXPECT_EQ(e.GetId(), 5100);
        clicks.push_back(e.GetEventObject());
    });
    for (int key : {WXK_RETURN, WXK_NUMPAD_ENTER}) {
        clicks.clear();
        page->Forget();
        SendKey(save, key);
        // One click for each press, with the row itself as the event's object, not the text widget
        // inside it.
        EXPECT_EQ(clicks, std::vector<wxObject*>{save});
        EXPECT_EQ(page->Count(key), 1);
    }
    clicks.clear();
    SendKey(save, WXK_F11);
    EXPECT_TRUE(clicks.empty());
    EXPECT_EQ(page->Count(WXK_F11), 1);
}

TEST_F(RowsTest, ValuesOfEveryKindLineUpInOneColumn)
{
    auto* choice = new ChoiceSetting(page, 1, wxT("Mode"), -1);
    choice->Append(wxT("Wenner"));
    auto* text = new TextSetting(page, 2, wxT("Name"), -1);
    auto* number = new NumericSetting(page, 3, wxT("Spacing"), -1);
    auto* button = new SettingButton(page, 4, wxT("Load"), -1, false, true);
    // The last argument gives this row a value width of its own, where the other rows pass -1 and
    // get the list's.
    auto* fixed = new NumericSetting(page, 5, wxT("Fixed"), 60);
    MakeList({choice, text, number, button, fixed}, 0);
    // The choice row's value is the reference that the other rows are measured against.
    const wxRect value = choice->GetChoiceText()->GetRect();
    EXPECT_EQ(value.width, 120);
    for (wxWindow* w : {(wxWindow*)text->GetTextCtrl(), (wxWindow*)number->GetTextCtrl(),
                        (wxWindow*)button->GetButtonText()}) {
        EXPECT_EQ(w->GetRect().x, value.x);
        EXPECT_EQ(w->GetRect().width, value.width);
    }
    // A fixed width wins over the list's; the right edges still line up.
    EXPECT_EQ(fixed->GetTextCtrl()->GetRect().width, 60);
    // Equal right edges mean that the narrower field starts further right: 60 wide against 120, it
    // begins 60 pixels after the others.
    EXPECT_EQ(fixed->GetTextCtrl()->GetRect().GetRight(), value.GetRight());
    // The room of one arrow with its border on the right, then the list's margin.
    EXPECT_EQ(choice->GetClientSize().x - value.GetRight() - 1, 8 + choice->GetArrowWidth() + 8 + 10);
    for (SettingsBase* row : {(SettingsBase*)choice, (SettingsBase*)text})
        EXPECT_EQ(row->GetSize().y, 32);
}

TEST_F(RowsTest, KeysOfAFocusedNumberField)
{
    auto* n = new NumericSetting(page, 3, wxT("Current"), -1);
    MakeList({n}, 0);
    // The page changes views with Shift+Left/Right and pages with Tab.
    page->SetTakes([](const wxKeyEvent& e) {
        return e.GetKeyCode() == WXK_TAB ||
               (e.ShiftDown() && (e.GetKeyCode() == WXK_LEFT || e.GetKeyCode() == WXK_RIGHT));
    });
    wxTextCtrl* field = n->GetTextCtrl();
    // The key and its modifiers, whether SendKey reports it consumed, and how often the page got
    // to see it. The last two are separate: a plain arrow reaches the page once without being
    // consumed.
    struct {
        int key;
        int modifiers;
        bool consumed;
        int pageSees;
    } const cases[] = {
        {WXK_LEFT, wxMOD_NONE, false, 1},   // left to the field: the cursor moves
        {WXK_RIGHT, wxMOD_NONE, false, 1},
        {WXK_LEFT, wxMOD_SHIFT, true, 1},   // the page's view change
        {WXK_RIGHT, wxMOD_SHIFT, true, 1},
        {WXK_TAB, wxMOD_NONE, true, 1},     // the page's next page
        {WXK_F11, wxMOD_NONE, false, 0},    // stays with the field
        {'7', wxMOD_NONE, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key * 10 + c.modifiers);
        page->Forget();
        EXPECT_EQ(SendKey(field, c.key, c.modifiers), c.consumed);
        EXPECT_EQ(page->Count(c.key), c.pageSees);
    }
}

TEST_F(RowsTest, EnterOnTheRowItselfOpensItsKeyboard)
{
    auto* t = new TextSetting(page, 3, wxT("Name"), -1);
    auto* n = new NumericSetting(page, 4, wxT("Spacing"), -1);
    MakeList({t, n}, 0);
    page->Forget();
    // Sent to the row and not to its edit field. The keyboard still gets the field as its target,
    // with the list as its parent.
    SendKey(t, WXK_RETURN);
    ASSERT_EQ(keyboard.calls.size(), 1u);
    EXPECT_FALSE(keyboard.calls[0].numeric);
    EXPECT_EQ(keyboard.calls[0].target, t->GetTextCtrl());
    EXPECT_EQ(keyboard.calls[0].parent, list);
    EXPECT_EQ(page->Count(WXK_RETURN), 1) << "a text row offers Enter on";

    EXPECT_TRUE(SendKey(n, WXK_NUMPAD_ENTER));
    // The recorded calls add up over the test, so the number row's call is the second one, at
    // index 1. The size is asserted first because indexing past the end would be undefined.
    ASSERT_EQ(keyboard.calls.size(), 2u);
    EXPECT_TRUE(keyboard.calls[1].numeric);
    EXPECT_EQ(keyboard.calls[1].target, n->GetTextCtrl());
    EXPECT_EQ(page->Count(WXK_NUMPAD_ENTER), 0) << "a number row keeps Enter";
}

TEST_F(RowsTest, AFocusedTextRowIsYellowAndLeavesNoSelectionBehind)
{
    auto* t = new TextSetting(page, 3, wxT("Name"), -1);
    auto* o = new OnOffChoice(page, 4, wxT("Record"), -1);
    MakeList({t, o}, 1);
    t->SetValue(wxT("Profile 7"));
    ASSERT_TRUE(FocusRow(0));
    EXPECT_EQ(wxWindow::FindFocus(), t->GetTextCtrl());
    // Gives the row a selection to lose when the focus moves on.
    t->GetTextCtrl()->SelectAll();
    ASSERT_TRUE(FocusRow(1));
    ASSERT_TRUE(Until([&] { return t->GetBackgroundColour() == *wxWHITE; }));
    long from = -1, to = -1;
    t->GetTextCtrl()->GetSelection(&from, &to);
    // Equal ends mean that no text is selected, wherever the cursor stands.
    EXPECT_EQ(from, to);
    EXPECT_EQ(list->GetFocusIndex(), 1);
}

TEST_F(RowsTest, AnEditRowTakesItsKeyHandlerOffTheFieldBeforeTheFieldGoes)
{
    for (bool numeric : {false, true}) {
        EditSetting* row = numeric ? (EditSetting*)new NumericSetting(page, 3, wxT("n"), -1)
                                   : (EditSetting*)new TextSetting(page, 3, wxT("t"), -1);
        wxTextCtrl* field = row->GetTextCtrl();
        // GetEventHandler returns the top of the window's handler chain. It differs from the field
        // as long as another handler is pushed on it.
        EXPECT_NE(field->GetEventHandler(), field);
        bool bare = false;
        // The state has to be read while the field is going, as it can't be asked afterwards. A
        // wxWindow must have its pushed handlers removed before it is destroyed.
        field->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
            // The field is bare when the top of the chain is the field itself. The object check
            // ignores destroy events of other windows.
            if (e.GetEventObject() == field)
                bare = field->GetEventHandler() == field;
            e.Skip();
        });
        // Destroying a child window deletes it at once, so the handler has run and set the flag
        // before the next line reads it.
        row->Destroy();
        EXPECT_TRUE(bare) << (numeric ? "numeric" : "text");
    }
}

} // namespace
