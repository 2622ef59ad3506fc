// Every dialog of the kit fits the 640 x 480 screen in every language, with
// no text cut. KORVALIN_DIALOG_SHOTS=<folder> also writes each one as a
// picture there, for a person to look at.

#include "tests/ui/dialog_fixture.h"

#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/measure_error_dialog.h"
#include "core/exception.h"
#include "core/operator_question.h"
#include "ui/kit/pause_dialog.h"
#include "ui/kit/select_file_dialog.h"

#include <wx/textctrl.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace korvalin;
using namespace korvalin::test;

namespace {

struct Made {
    std::string name;
    std::unique_ptr<wxDialog> dialog;
};

// Dialogs are built as plain objects and never run modally: Check shows one, measures it and hides
// it again, so a single test can take every dialog through every language without answering any.
class DialogLanguagesTest : public DialogTest {
protected:
    // What every dialog must satisfy: on the screen, nothing cut; looked at
    // when asked for.
    void Check(const std::string& lang, const std::string& name, wxDialog& d)
    {
        // The same checks run for many pairs of language and dialog, so each failure below has to
        // carry both names.
        SCOPED_TRACE(lang + " " + name);
        EXPECT_LE(d.GetSize().x, 640);
        EXPECT_LE(d.GetSize().y, 480);
        // The dialog is on the screen before Clipped looks at it, so what is measured is the shown
        // layout and not the state after construction.
        d.Show();
        Settle();
        for (const std::string& c : Clipped(&d))
            ADD_FAILURE() << "clipped: " << c;
        // Without the variable getenv gives null and no picture is written. The file name is the
        // language, an underscore and the dialog's name, so names must differ within a language or
        // a later picture would replace an earlier one.
        if (const char* shots = std::getenv("KORVALIN_DIALOG_SHOTS"))
            SaveScreenshot(&d, wxString::FromUTF8(std::string(shots) + "/" + lang + "_" + name + ".png"));
        // The dialog is hidden and not destroyed, because the pause dialog comes through here four
        // times as the same object.
        d.Hide();
    }
};

} // namespace

TEST_F(DialogLanguagesTest, EveryDialogFitsTheScreenInEveryLanguage)
{
    const std::string folder = m_dir + "/settings";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the config points at its folder.
    std::ofstream(folder + "/Field default.settings") << "x";
    WriteConfigText("/Instrument/SettingsDirPath", wxString::FromUTF8(folder));

    // The boxes the wrappers show, with their texts.
    const int boxes[][2] = {
        {strid::CONFIRM_REBOOT_DIALOG_TEXT, strid::CONFIRM_REBOOT_DIALOG_TITLE},
        {strid::CONFIRM_POWER_OFF_DIALOG_TEXT, strid::CONFIRM_POWER_OFF_DIALOG_TITLE},
        {strid::STOP_MEASURING_DIALOG_TEXT, strid::STOP_MEASURING_DIALOG_TEXT_TITLE},
        {strid::START_MEASURING_DIALOG_TEXT, strid::START_MEASURING_DIALOG_TEXT_TITLE},
        {strid::CALIBRATION_RESET_DIALOG_TEXT, strid::CALIBRATION_DIALOG_TITLE},
        {strid::CALIBRATION_SAVE_DIALOG_TEXT, strid::CALIBRATION_DIALOG_TITLE},
        {strid::ERROR_DELETE_TEMPLATE_DIALOG_TEXT, strid::ERROR_DELETE_TEMPLATE_DIALOG_TITLE},
        {strid::CONFIRM_DELETE_TEMPLATE_DIALOG_TEXT, strid::CONFIRM_DELETE_TEMPLATE_DIALOG_TITLE},
        {strid::ERROR_DELETE_TASK_DIALOG_TEXT, strid::ERROR_DELETE_TASK_DIALOG_TITLE},
        {strid::CONFIRM_DELETE_TASK_DIALOG_TEXT, strid::CONFIRM_DELETE_TASK_DIALOG_TITLE},
        {strid::OVERWRITE_PROJECT_XX_DIALOG_TEXT, strid::OVERWRITE_PROJECT_DIALOG_TITLE},
        {strid::COPY_PROJECT_RUNNING_ERROR_DIALOG_TEXT, strid::COPY_PROJECT_RUNNING_ERROR_DIALOG_TITLE},
        {strid::ERROR_DELETE_PROJECT_DIALOG_TEXT, strid::ERROR_DELETE_PROJECT_DIALOG_TITLE},
        {strid::CONFIRM_DELETE_PROJECT_DIALOG_TEXT, strid::CONFIRM_DELETE_PROJECT_DIALOG_TITLE},
        {strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TEXT, strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE},
    };
    for (const char* lang : kAllLanguages) {
        // The language is set before any dialog of this pass exists, since GetStr fetches the
        // texts as the dialogs are constructed. A language that cannot be set ends the test here,
        // or the pass would check the wrong texts.
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        for (const auto& box : boxes) {
            // Every box gets the same three name and value pairs, so the table above needs no
            // column for arguments.
            const wxString text = FormatStr(box[0], wxT("templatename"), wxT("Grid A"), wxT("taskname"),
                                            wxT("Line 1"), wxT("projectname"), wxT("Survey 2026"));
            ZelDialog d(Frame(), text, GetStr(box[1]), 0x40A | wxCANCEL, wxDefaultPosition, wxSize(300, -1));
            // The text's id goes into the name because titles repeat: both calibration boxes share
            // one title, but no text id occurs twice.
            Check(lang, "box" + std::to_string(box[0]), d);
            // The answers have their 170 pixels.
            for (int i = 0; i < ListOf(&d)->GetCount(); ++i)
                EXPECT_GE(ListOf(&d)->GetItem(i)->GetSize().x, 170);
        }
        ZelTextMessageDialog text(Frame(), wxT("Channel 1: 1.0021\nChannel 2: 0.9987"),
                                  GetStr(strid::CALIBRATION_DIALOG_TITLE), wxYES | wxNO);
        Check(lang, "textbox", text);

        MeasureErrorDialog error(Frame(), wxT("Electrodes 1 2 3 4: current too low (0.2 mA at 400 V)"),
                                 GetStr(strid::MEASURING_ERROR), 31, wxICON_ERROR);
        Check(lang, "measure_error", error);
        // The electrode test's end at its longest: eight electrodes named
        // with their word, the rest counted, only the stop to answer.
        wxString names;
        // Electrodes 57 to 64 make eight names, joined by a comma except before the first; the 56
        // counted behind them bring the sum to 64.
        for (int e = 57; e <= 64; ++e)
            names << (names.empty() ? wxT("") : wxT(", ")) << wxString::Format("E%d (", e)
                  << GetStr(strid::NO_CONTACT) << wxT(")");
        names << wxT(" \u2026 (+56)");
        MeasureErrorDialog failedTest(Frame(),
                                      FormatStr(strid::ELECTRODE_TEST_FAILED_XX, wxT("page"),
                                                GetStr(strid::ELECTRODES_LABEL), wxT("use"), GetStr(strid::USE),
                                                wxT("exclude"), GetStr(strid::EXCLUDE), wxT("electrodes"), names),
                                      GetStr(strid::MEASURING_ERROR), 1, wxICON_ERROR);
        Check(lang, "electrode_test_failed", failedTest);

        // The stop of a run, with only its stop row: the words of each card
        // fault are shown whole, the keypad cannot scroll them.
        for (CardFault fault : {CardFault::kFull, CardFault::kReadOnly, CardFault::kMissing, CardFault::kOther}) {
            MeasureErrorDialog stop(Frame(), CardFaultText(fault), GetStr(strid::MEASURING_ERROR),
                                    MEASURE_ERROR_STOP, wxICON_ERROR);
            // The fault's number keeps the four cases apart in failure messages and picture names.
            const std::string name = "card_stop" + std::to_string(static_cast<int>(fault));
            Check(lang, name, stop);
            // The cast gives null both when no window has the id 1 and when that window is no text
            // control; the assertion stops either case before the pointer is used.
            auto* text = wxDynamicCast(stop.FindWindow(1), wxTextCtrl);
            ASSERT_NE(text, nullptr);
            // The trace set inside Check ended when Check returned, so the assertions that follow
            // need their own.
            SCOPED_TRACE(std::string(lang) + " " + name);
            // Inside the text view's own margins of a few pixels.
            const auto [width, height] = NeededTextSize(text, text->GetValue(), text->GetClientSize().x - 8);
            // The width is there for the failure message alone; it is the height that decides
            // whether lines would be hidden.
            EXPECT_LE(height, text->GetClientSize().y - 4) << width;
        }

        // The pause dialog in each state's text.
        PauseDialog pause(Frame(), false);
        // The size is pinned exactly here, before any of the texts is put in, where Check would
        // accept any size up to the full screen.
        EXPECT_EQ(pause.GetSize(), wxSize(600, 200));
        for (int t : {strid::MEASUREMENT_STOPPING_PROGRESS_DIALOG_TEXT, strid::MEASURING_PAUSED_DIALOG_TEXT,
                      strid::MEASUREMENT_STARTING_PROGRESS_DIALOG_TEXT, strid::MEASUREMENT_RUNNING_DIALOG_TEXT}) {
            // One dialog takes all four texts in turn. The cast is not checked at run time, so
            // window 2 must stay a static text.
            static_cast<wxStaticText*>(pause.FindWindow(2))->SetLabel(GetStr(t));
            // A new label needs a new layout; without it Check would measure the places worked out
            // for the previous text.
            pause.Layout();
            Check(lang, "pause" + std::to_string(t), pause);
        }

        InvalidSettingsDialog invalid(Frame());
        Check(lang, "invalid_settings", invalid);
        ElectricWarningDialog warning(Frame());
        Check(lang, "electric_warning", warning);
        EditTextDialog name(Frame(), GetStr(strid::SET_SETTINGS_NAME));
        Check(lang, "edit_text", name);
        SelectFileDialog files(Frame(), wxEmptyString, GetStr(strid::SELECT_FILE), 1, 3, 20);
        Check(lang, "select_file", files);
        ContextualHelpDialog help(Frame(), GetMeasureErrorHelpItems(1));
        Check(lang, "help", help);
    }
}
