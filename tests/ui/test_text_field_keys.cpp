// Keys typed into a text field: the navigation keys are offered to the field's
// owner first; what the owner leaves, and every other key, stays with the field.

#include "support/gui_harness.h"
#include "ui/kit/page_list_view.h"
#include "ui/kit/textbox_keys.h"

#include <wx/textctrl.h>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The field is a child of a window that records keys, with the handler under test pushed in front
// of the field's own handling. A key sent to the field therefore meets the handler first.
class TextFieldKeysTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // A skip in the base class returns only from the base SetUp, so it is asked for again
        // here. The pointers then stay null, which TearDown relies on.
        if (IsSkipped())
            return;
        owner = new KeyRecorder(Frame());
        field = new wxTextCtrl(owner, wxID_ANY, wxT("123"));
        handler = new TextboxCatchMoveMenuKeysHandler(owner);
        field->PushEventHandler(handler);
    }
    void TearDown() override
    {
        if (field) {
            // Removing a pushed handler does not delete it, so the test does. Both must happen
            // before the window is destroyed, as wxWidgets requires.
            field->RemoveEventHandler(handler);
            delete handler;
        }
        GuiTest::TearDown();
    }

    KeyRecorder* owner = nullptr;
    wxTextCtrl* field = nullptr;
    TextboxCatchMoveMenuKeysHandler* handler = nullptr;
};

struct KeyCase {
    int code;
    bool ownersKey;
};

// F11 and F7 stay with the field although F8, F9, F10 and F12 go to the owner.
const KeyCase kKeys[] = {
    {WXK_TAB, true},  {WXK_ALT, true},   {WXK_LEFT, true},    {WXK_UP, true},
    {WXK_RIGHT, true}, {WXK_DOWN, true}, {WXK_F8, true},      {WXK_F9, true},
    {WXK_F10, true},  {WXK_F12, true},   {WXK_F11, false},    {'A', false},
    {'5', false},     {WXK_RETURN, false}, {WXK_ESCAPE, true},  {WXK_CANCEL, true},  {WXK_BACK, false},
    {WXK_HOME, false}, {WXK_F7, false},
};

TEST_F(TextFieldKeysTest, OwnerTakesItsKeysFirstAndTheFieldKeepsTheRest)
{
    for (const KeyCase& k : kKeys) {
        SCOPED_TRACE(k.code);
        // The owner takes everything offered to it.
        owner->SetTakes([](const wxKeyEvent&) { return true; });
        owner->Forget();
        EXPECT_EQ(SendKey(field, k.code), k.ownersKey);
        // Fatal on a mismatch, because the first recorded entry is read next.
        ASSERT_EQ(owner->Count(k.code), k.ownersKey ? 1 : 0);
        if (k.ownersKey) {
            EXPECT_EQ(owner->objects[0], owner) << "the owner gets the key as its own";
        }

        // An owner that lets the key go leaves it to the field.
        owner->SetTakes({});
        owner->Forget();
        EXPECT_FALSE(SendKey(field, k.code));
        // The key is still offered once, even though the owner declines it.
        EXPECT_EQ(owner->Count(k.code), k.ownersKey ? 1 : 0);
    }
}

TEST_F(TextFieldKeysTest, ModifiedKeysReachTheOwnerWithTheirModifiers)
{
    // A page takes Shift+Left and Shift+Right (view change) but not plain Left.
    bool sawShift = false;
    owner->SetTakes([&](const wxKeyEvent& e) {
        sawShift = e.ShiftDown();
        return e.ShiftDown() && (e.GetKeyCode() == WXK_LEFT || e.GetKeyCode() == WXK_RIGHT);
    });
    EXPECT_TRUE(SendKey(field, WXK_LEFT, wxMOD_SHIFT));
    EXPECT_TRUE(sawShift);
    EXPECT_FALSE(SendKey(field, WXK_LEFT));
    // The flag was true after the first key, so false proves that plain Left was offered too and
    // then declined by the owner.
    EXPECT_FALSE(sawShift);
}

TEST(PageListViewTest, IsAListViewMadeWithTheGivenArguments)
{
    // There is no fixture here to skip the test, so it looks for a display itself before making a
    // window.
    if (!HasGui())
        GTEST_SKIP() << "no display";
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("list"));
    auto* list = new PageListView(frame, 4711, wxPoint(3, 4), wxSize(200, 100), wxLC_REPORT | wxLC_SINGLE_SEL,
                                  wxDefaultValidator, wxT("progress"));
    EXPECT_EQ(list->GetId(), 4711);
    EXPECT_EQ(list->GetName(), wxT("progress"));
    EXPECT_TRUE(list->HasFlag(wxLC_REPORT));
    EXPECT_TRUE(list->HasFlag(wxLC_SINGLE_SEL));
    EXPECT_EQ(list->GetPosition(), wxPoint(3, 4));
    EXPECT_TRUE(wxDynamicCast(list, wxListView) != nullptr);
    // Destroying the frame takes the list with it. Deletion of a top-level window is delayed, so
    // events are run before the test ends.
    frame->Destroy();
    Settle();
}

} // namespace
