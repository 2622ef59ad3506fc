// The keypad's message boxes: which rows and icon a style gives, what the
// accept and cancel keys end them with, the message's size, and the one-call
// questions.

#include "tests/ui/dialog_fixture.h"

#include "support/log_capture.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialog_upcalls.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/window_manager.h"
#include "ui/measuring_calls.h"

#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <functional>

using namespace korvalin;
using namespace korvalin::test;

namespace {

class MessageBoxTest : public DialogTest {
protected:
    // Looks at the direct children only and gives the first bitmap, or null for a box without an
    // icon. Callers that dereference the result at once rely on a style that brings an icon.
    static wxStaticBitmap* IconOf(wxWindow* box)
    {
        for (wxWindow* w : box->GetChildren())
            if (auto* b = wxDynamicCast(w, wxStaticBitmap))
                return b;
        return nullptr;
    }
};

// A key pressed on the focused row of the modal box.
ModalScript::Step Key(int key)
{
    // The key is captured by value because the step runs later, inside ShowModal, when this
    // function has long returned.
    return [key](wxDialog& d) { Press(&d, key); };
}

// Enter on the row with this id.
ModalScript::Step ChooseStep(int id)
{
    return [id](wxDialog& d) { Choose(d, id); };
}

// The message as written, before the box wrapped it to its width.
wxString Unwrapped(wxWindow* text)
{
    // Wrapping puts line breaks into the label, so they are turned back into spaces before a
    // comparison. Line breaks of the message itself would be lost too, so this suits only texts
    // that have none. The cast is unchecked: the window must be a wxStaticText.
    wxString s = static_cast<wxStaticText*>(text)->GetLabelText();
    s.Replace(wxT("\n"), wxT(" "));
    return s;
}

// Follows a key that must not end the box. It proves that the box is still modal and then ends it
// with -1, a result that no row or key gives in these tests. Without this step ShowModal would not
// return.
ModalScript::Step StillOpen()
{
    return [](wxDialog& d) {
        EXPECT_TRUE(d.IsModal());
        d.EndModal(-1);
    };
}

} // namespace

TEST_F(MessageBoxTest, StylesGiveTheirRowsIconAndKeyResults)
{
    // The ids are those of wxWidgets: 5100 is wxID_OK, 5101 wxID_CANCEL, 5103 wxID_YES and 5104
    // wxID_NO. Escape gives 5104 when the style has wxNO without wxCANCEL, otherwise 5101, even
    // where no Cancel row is shown. F10 gives 5103 for wxYES, else 5100 for wxOK, else it leaves
    // the box open. Either of wxYES and wxNO alone brings both rows. In hexadecimal, 0x40A is
    // wxYES | wxNO | wxICON_QUESTION.
    struct Case {
        long style;
        std::vector<int> rows;
        const char* icon; // null: none
        int escape;
        int f10; // 0: stays open
    } cases[] = {
        {wxCANCEL, {5101}, nullptr, 5101, 0},
        {wxYES, {5103, 5104}, nullptr, 5101, 5103},
        {wxNO, {5103, 5104}, nullptr, 5104, 0},
        {wxYES | wxNO, {5103, 5104}, nullptr, 5104, 5103},
        {wxOK | wxCANCEL, {5100, 5101}, nullptr, 5101, 5100},
        {wxYES | wxNO | wxCANCEL, {5103, 5104, 5101}, nullptr, 5101, 5103},
        {wxOK, {5100}, nullptr, 5101, 5100},
        {0x40A, {5103, 5104}, zelART_MISC_DIALOG_SIGN_QUESTION, 5104, 5103},
        {0x204, {5100}, zelART_MISC_DIALOG_SIGN_WARNING_YELLOW, 5101, 5100},
        {0x104, {5100}, zelART_MISC_DIALOG_SIGN_WARNING_WHITE, 5101, 5100},
        // Several icon bits: exclamation, then question, then error.
        {wxOK | wxICON_ERROR | wxICON_QUESTION, {5100}, zelART_MISC_DIALOG_SIGN_QUESTION, 5101, 5100},
        {wxOK | wxICON_ERROR | wxICON_EXCLAMATION | wxICON_QUESTION, {5100}, zelART_MISC_DIALOG_SIGN_WARNING_WHITE,
         5101, 5100},
        {wxOK | wxICON_INFORMATION, {5100}, nullptr, 5101, 5100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style 0x" << std::hex << c.style);
        // Escape and the C key must end the box alike, so both are held against the escape column.
        // Each key gets a new box, since the key before has ended the last one.
        for (int key : {WXK_ESCAPE, WXK_CANCEL, WXK_F10}) {
            SCOPED_TRACE(key);
            ZelDialog box(Frame(), wxT("Message"), wxT("Caption"), c.style);
            EXPECT_EQ(RowIds(&box), c.rows);
            wxStaticBitmap* icon = IconOf(&box);
            if (c.icon) {
                // Stops the test here when the icon is missing, because the next line dereferences
                // it.
                ASSERT_NE(icon, nullptr);
                EXPECT_EQ(icon->GetName(), c.icon);
            } else {
                EXPECT_EQ(icon, nullptr);
            }
            const int want = key == WXK_F10 ? c.f10 : c.escape;
            // A new capture for each key, so that a warning logged for one key is not found again
            // under the next.
            LogCapture log;
            ModalScript script;
            script.Then(Key(key));
            if (want == 0)
                script.Then(StillOpen());
            // The script has to be started before ShowModal, which blocks until one of the steps
            // ends the box.
            script.Start();
            const int result = box.ShowModal();
            EXPECT_TRUE(script.Done());
            // For wxCANCEL alone, F10 leaves the box open, StillOpen ends it with -1 and the
            // warning is logged. Escape on the same style gives 5101, and no warning may appear.
            EXPECT_EQ(result, want == 0 ? -1 : want);
            EXPECT_EQ(log.Contains("Warning: Dialog accepts none of wxYES and wxOK"), want == 0);
        }
    }
}

TEST_F(MessageBoxTest, EachRowEndsTheBoxWithItsId)
{
    // Goes through the three rows with Enter, where the test above uses keys that work from any
    // row.
    for (int id : {5103, 5104, 5101}) {
        ZelDialog box(Frame(), wxT("Message"), wxT("Caption"), wxYES | wxNO | wxCANCEL);
        ModalScript script;
        script.Then(ChooseStep(id)).Start();
        EXPECT_EQ(box.ShowModal(), id);
    }
    // The box for long texts takes the same style bits and must give the same rows and results as
    // ZelDialog.
    ZelTextMessageDialog text(Frame(), wxT("Long\nmessage"), wxT("Caption"), wxYES | wxNO);
    EXPECT_EQ(RowIds(&text), (std::vector<int>{5103, 5104}));
    EXPECT_EQ(IconOf(&text), nullptr);
    ModalScript script;
    script.Then(ChooseStep(5104)).Start();
    EXPECT_EQ(text.ShowModal(), 5104);
}

TEST_F(MessageBoxTest, TheTextBoxAnswersTheKeysAsTheShortOne)
{
    // With wxYES | wxNO the results are those of the table for the short box: Escape means No and
    // F10 means Yes.
    for (auto [key, want] : {std::pair{WXK_ESCAPE, 5104}, std::pair{WXK_F10, 5103}}) {
        ZelTextMessageDialog box(Frame(), wxT("Long"), wxT("Caption"), wxYES | wxNO);
        ModalScript script;
        script.Then(Key(key)).Start();
        EXPECT_EQ(box.ShowModal(), want);
    }
}

TEST_F(MessageBoxTest, MessageLayout)
{
    // Without an icon the column starts after the 12-pixel spacer.
    ZelDialog plain(Frame(), wxT("One line"), wxT("Caption"), wxOK | wxICON_INFORMATION);
    // The message is the child window with id 1. The other tests in this file find it by the same
    // id.
    auto* text = plain.FindWindow(1);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ListOf(&plain)->GetPosition().x, 12);
    // A one-line message gets the 48-pixel minimum; a long one its own height.
    EXPECT_EQ(text->GetSize().y, 48);
    // Five lines need more than the minimum, so the height has to come from the text and not from
    // the constant.
    ZelDialog tall(Frame(), wxT("1\n2\n3\n4\n5"), wxT("Caption"), wxOK);
    EXPECT_GT(tall.FindWindow(1)->GetSize().y, 48);
    // With an icon: spacer, icon, spacer, text.
    ZelDialog question(Frame(), wxT("One line"), wxT("Caption"), 0x40A);
    wxStaticBitmap* icon = IconOf(&question);
    ASSERT_NE(icon, nullptr);
    // Below the title band the dialog draws on a bare X server.
    EXPECT_EQ(icon->GetPosition(), wxPoint(12, 6 + DialogTitleHeight(&question)));
    // The column moves right by the icon and its second spacer: the left spacer of 12, the icon's
    // width, then 12 more. Without an icon only the first 12 remain.
    EXPECT_EQ(ListOf(&question)->GetPosition().x, 12 + icon->GetSize().x + 12);
    // The given width is the box's; the fitted one without.
    ZelDialog wide(Frame(), wxT("One line"), wxT("Caption"), wxOK, wxDefaultPosition, wxSize(300, -1));
    // Only the width is given. The -1 leaves the height to the layout, so just the width can be
    // checked against a fixed number.
    EXPECT_EQ(wide.GetSize().x, 300);
    // A message longer than the box is wrapped inside it.
    ZelDialog wrapped(Frame(), wxString(" a longer word", 30), wxT("Caption"), 0x40A, wxDefaultPosition,
                      wxSize(300, -1));
    EXPECT_EQ(wrapped.GetSize().x, 300);
    EXPECT_LE(wrapped.FindWindow(1)->GetRect().GetRight(), wrapped.GetClientSize().x - 12);
}

TEST_F(MessageBoxTest, WrappersAreTrueOnlyOnYesAndFillTheirName)
{
    using Confirm = std::function<bool(wxWindow*)>;
    // A std::function holds plain wrappers and lambdas alike; the lambdas supply the name that
    // some wrappers take as a second argument. Texts without a name come from GetStr, while those
    // with a name are written out in English, so those rows need the English texts to be active.
    struct Case {
        const char* name;
        Confirm show;
        int caption;
        wxString expectText;
    } cases[] = {
        {"reboot", ShowConfirmRebootDialog, strid::CONFIRM_REBOOT_DIALOG_TITLE,
         GetStr(strid::CONFIRM_REBOOT_DIALOG_TEXT)},
        {"power off", ShowConfirmPowerOffDialog, strid::CONFIRM_POWER_OFF_DIALOG_TITLE,
         GetStr(strid::CONFIRM_POWER_OFF_DIALOG_TEXT)},
        {"stop", ShowConfirmStopMeasuringDialog, strid::STOP_MEASURING_DIALOG_TEXT_TITLE,
         GetStr(strid::STOP_MEASURING_DIALOG_TEXT)},
        {"start", ShowConfirmStartMeasuringDialog, strid::START_MEASURING_DIALOG_TEXT_TITLE,
         GetStr(strid::START_MEASURING_DIALOG_TEXT)},
        {"calibration reset", ShowConfirmCalibrationResetDialog, strid::CALIBRATION_DIALOG_TITLE,
         GetStr(strid::CALIBRATION_RESET_DIALOG_TEXT)},
        {"calibration save", ShowConfirmCalibrationSaveDialog, strid::CALIBRATION_DIALOG_TITLE,
         GetStr(strid::CALIBRATION_SAVE_DIALOG_TEXT)},
        {"template", [](wxWindow* p) { return ShowConfirmDeleteTemplateDialog(p, wxT("Grid A")); },
         strid::CONFIRM_DELETE_TEMPLATE_DIALOG_TITLE, wxT("Do you really want do delete the Grid A template?")},
        {"task", [](wxWindow* p) { return ShowConfirmDeleteTaskDialog(p, wxT("Line 1")); },
         strid::CONFIRM_DELETE_TASK_DIALOG_TITLE, wxT("Do you really want to delete the Line 1 task?")},
        {"overwrite", [](wxWindow* p) { return ShowConfirmOverwriteProjectDialog(p, wxT("/media/usb/P1")); },
         strid::OVERWRITE_PROJECT_DIALOG_TITLE,
         wxT("The directory /media/usb/P1 already exists.! Do you want to overwrite it?")},
        {"project", [](wxWindow* p) { return ShowConfirmDeleteProjectDialog(p, wxEmptyString); },
         strid::CONFIRM_DELETE_PROJECT_DIALOG_TITLE, wxT("Do you really want to delete the  project?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list mixes key codes and row ids. The step tells them apart by size: the key codes
        // used here lie below 5100, so 5103 and 5104 are chosen as rows and the rest are pressed.
        for (int key : {int(WXK_F10), int(WXK_ESCAPE), int(WXK_CANCEL), 5103, 5104}) {
            ModalScript script;
            // Capturing by reference is fine here, because the step runs inside c.show below,
            // while key and c still exist.
            script.Then([&](wxDialog& d) {
                EXPECT_EQ(d.GetTitle(), GetStr(c.caption));
                // The box is only 300 wide, so the message may have been broken into lines.
                // Unwrapped joins them for the comparison.
                EXPECT_EQ(Unwrapped(d.FindWindow(1)), c.expectText);
                EXPECT_EQ(d.GetSize().x, 300);
                EXPECT_EQ(IconOf(&d)->GetName(), zelART_MISC_DIALOG_SIGN_QUESTION);
                if (key >= 5100)
                    Choose(d, key);
                else
                    Press(&d, key);
            });
            script.Start();
            // Of the five ways to end the box, only F10 and the Yes row count as consent. Escape,
            // the C key and the No row must give false, so that backing out never starts the
            // action.
            EXPECT_EQ(c.show(Frame()), key == WXK_F10 || key == 5103) << key;
            // Without this check a wrapper that returned false without opening a box would pass
            // for three of the five inputs.
            EXPECT_TRUE(script.Done());
        }
    }
}

TEST_F(MessageBoxTest, ErrorWrappersShowAnOkBoxWithTheirText)
{
    using Show = std::function<void(wxWindow*)>;
    // These wrappers return nothing, so the test can look only at the box they open and at their
    // return once it is closed.
    struct Case {
        Show show;
        int caption;
        wxString expectText;
    } cases[] = {
        {[](wxWindow* p) { ShowErrorDeleteTemplateDialog(p, wxT("Grid A")); },
         strid::ERROR_DELETE_TEMPLATE_DIALOG_TITLE, wxT("Error when deleting Grid A template")},
        {[](wxWindow* p) { ShowErrorDeleteTaskDialog(p, wxT("Line 1")); }, strid::ERROR_DELETE_TASK_DIALOG_TITLE,
         wxT("Delete Line 1 failed!")},
        {[](wxWindow* p) { ShowErrorDeleteProjectDialog(p, wxT("P1")); }, strid::ERROR_DELETE_PROJECT_DIALOG_TITLE,
         wxT("Delete P1 failed!")},
        {ShowErrorCopyProjectRunningDialog, strid::COPY_PROJECT_RUNNING_ERROR_DIALOG_TITLE,
         GetStr(strid::COPY_PROJECT_RUNNING_ERROR_DIALOG_TEXT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        ModalScript script;
        script.Then([&](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), GetStr(c.caption));
            EXPECT_EQ(Unwrapped(d.FindWindow(1)), c.expectText);
            // An error leaves nothing to decide, so OK is the only row and Enter on it closes the
            // box.
            EXPECT_EQ(RowIds(&d), std::vector<int>{5100});
            EXPECT_EQ(IconOf(&d)->GetName(), zelART_MISC_DIALOG_SIGN_WARNING_YELLOW);
            Press(&d, WXK_RETURN);
        });
        script.Start();
        c.show(Frame());
        EXPECT_TRUE(script.Done());
    }
}

TEST_F(MessageBoxTest, MeasurementRunningGuardIsSilentWhenIdle)
{
    // A box would fail the script: it has no steps.
    ModalScript none;
    // Started even without steps, so that the script is watching when the guard is called.
    none.Start();
    EXPECT_FALSE(MeasurementBlocks(Frame()));
    // Lets pending events run, so that a box opened with a delay would also be noticed by the two
    // checks below.
    Settle();
    EXPECT_TRUE(none.Done());
    EXPECT_EQ(ActiveModal(), nullptr);
}

TEST_F(MessageBoxTest, StorageQuestionsBecomeKeypadBoxes)
{
    // The object through which a question without a dialog class of its own is asked. It has to
    // end up in the same keypad box as the wrappers above.
    KitUserInterfaceCalls calls;
    ModalScript script;
    script.Then([](wxDialog& d) {
        // The cast tells the keypad box from a native message dialog, which would be a wxDialog as
        // well.
        EXPECT_NE(dynamic_cast<ZelDialog*>(&d), nullptr);
        EXPECT_EQ(RowIds(&d), (std::vector<int>{5103, 5104}));
        EXPECT_EQ(d.GetSize().x, 420);
        Press(&d, WXK_ESCAPE);
    });
    script.Start();
    // The last argument is the width that the step finds as 420. The style contains wxYES and wxNO
    // but not wxCANCEL, so Escape answers wxID_NO, as in the style table.
    EXPECT_EQ(calls.ShowDialog(Frame(), wxT("Format the card?"), wxT("Data card"), 0x48A, 420), wxID_NO);
    EXPECT_TRUE(script.Done());

    // Progress goes to the published window only.
    EXPECT_EQ(ZelProgressDialog::GetGlobal(), nullptr);
    // With no window published, the call must simply return. There is no object it could send the
    // text to.
    calls.PulseProgress(wxT("Initialize"));
    {
        // The inner block sets the lifetime of the window. Its end destroys progress, and the
        // check after the block shows that a destroyed window is no longer the published one, so
        // no later pulse can reach a dangling pointer.
        ZelProgressDialog progress(wxT("Task"), wxT("Loading"), 10, Frame(), wxPD_AUTO_HIDE);
        // Constructing the window does not publish it. PulseProgress finds it only after this
        // call.
        progress.MakeGlobal();
        EXPECT_EQ(ZelProgressDialog::GetGlobal(), &progress);
        calls.PulseProgress(wxT("Initialize"));
        EXPECT_EQ(progress.GetMessage(), wxT("Initialize"));
    }
    EXPECT_EQ(ZelProgressDialog::GetGlobal(), nullptr);
}

// On the instrument's bare X server nobody draws a dialog's frame or title:
// the dialog does, in the look's colours, with its texts in the look's
// text colour. Where a window manager runs, it leaves the title to it.
TEST_F(MessageBoxTest, TheDialogDrawsItsTitleAndFrameWhereNoWindowManagerDoes)
{
    struct Case {
        const char* what;
        int windowManager;  // as ForceWindowManagerForTests takes it
        bool band;
    };
    const Case cases[] = {
        {"bare X server", 0, true},
        {"window manager", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the box is built, because the constructor's layout already depends on whether
        // a band is needed.
        ForceWindowManagerForTests(c.windowManager);
        ZelDialog box(Frame(), wxT("One line"), wxT("Korvalin Power Off"), 0x40A);
        const int band = DialogTitleHeight(&box);
        if (c.band) {
            // The band is one line of text with the padding above and below it, so it follows the
            // dialog's font.
            EXPECT_EQ(band, box.GetCharHeight() + 2 * kDialogTitlePadding);
        } else {
            EXPECT_EQ(band, 0);
        }
        // The 6 is the margin above the content. Where the window manager draws the title the band
        // is 0, and the same check asks only for the margin.
        EXPECT_GE(IconOf(&box)->GetPosition().y, band + 6) << "the content starts below the band";
        EXPECT_EQ(box.FindWindow(1)->GetForegroundColour(), wxColour(0, 32, 96));
        EXPECT_LE(box.GetSize().y, 480);
    }
    // The forced value outlasts the boxes, so it is replaced before the next check. The loop above
    // uses only EXPECT, so this line is reached even after a failure.
    ForceWindowManagerForTests(-1);
    // A dialog that the band would push past the screen's height goes
    // without it.
    ZelDialog tall(Frame(), wxString('\n', 28), wxT("Caption"), wxOK);
    // The 28 line breaks make 29 lines, which leave no room for a band within 480. Giving up the
    // title keeps the rows at the bottom reachable.
    EXPECT_EQ(DialogTitleHeight(&tall), 0);
    EXPECT_LE(tall.GetSize().y, 480);
}
