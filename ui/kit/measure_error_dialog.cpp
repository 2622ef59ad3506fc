/*
 * Turns a worker's open question into a modal dialog and carries one answer code back to it.
 * AnswerMeasureErrorQuestion reads the text, shows the dialog and passes on what ShowModal
 * returns. Each code serves three times: as a bit in the mask of offered answers, as the id a
 * pressed row reports, and as the dialog's result. Four codes end the dialog; the support code
 * only opens help.
 */
#include "ui/kit/measure_error_dialog.h"

#include "core/config_keys.h"
#include "core/str_mgr.h"
#include "core/sync.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace korvalin {

namespace {

constexpr int kAllAnswers = MEASURE_ERROR_STOP | MEASURE_ERROR_ACCEPT | MEASURE_ERROR_TRY_AGAIN |
                            MEASURE_ERROR_ACCEPT_ALL | MEASURE_ERROR_SUPPORT;

// One candidate row: code is both the mask bit that offers it and the id its button reports. label
// is a string id, looked up only when a dialog is built.
struct AnswerRow {
    int code;
    int label;
};
// In the order the rows are shown.
constexpr AnswerRow kRows[] = {
    {MEASURE_ERROR_STOP, strid::STOP_MEASURING_LABEL},
    {MEASURE_ERROR_TRY_AGAIN, strid::TRY_AGAIN_LABEL},
    {MEASURE_ERROR_ACCEPT, strid::ACCEPT_THIS_AND_CONTINUE},
    {MEASURE_ERROR_ACCEPT_ALL, strid::ACCEPT_THIS_AND_ALL_SIMILAR_AND_CONTINUE},
    {MEASURE_ERROR_SUPPORT, strid::RECURRING_ERROR_SELECT_TO_CONTACT_SUPPORT},
};

// The support code is left out on purpose of the result: that row opens help and leaves the
// question unanswered.
bool IsAnswerCode(int id)
{
    return id == MEASURE_ERROR_STOP || id == MEASURE_ERROR_ACCEPT || id == MEASURE_ERROR_TRY_AGAIN ||
           id == MEASURE_ERROR_ACCEPT_ALL;
}

// The one place the screen meets the asking workers.
wxString OpenQuestionText()
{
    return g_measureErrorQuestion.GetText();
}
bool QuestionIsOpen()
{
    return g_measureErrorQuestion.IsOpen();
}
void GiveAnswer(int code)
{
    g_measureErrorQuestion.Answer(code);
}

} // namespace

wxBEGIN_EVENT_TABLE(MeasureErrorDialog, wxDialog)
    EVT_BUTTON(wxID_ANY, MeasureErrorDialog::OnButton)
    EVT_KEY_DOWN(MeasureErrorDialog::OnKeyDown)
wxEND_EVENT_TABLE()

MeasureErrorDialog::MeasureErrorDialog(wxWindow* parent, const wxString& message, const wxString& caption,
                                       int answers, long style, const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, wxID_ANY, caption, pos, wxDefaultSize, kDialogStyle), m_style(style),
      m_answers(answers == 0 ? kAllAnswers : answers)
{
    // The mask picks rows but does not order them: MEASURE_ERROR_TRY_AGAIN | MEASURE_ERROR_STOP
    // gives two rows, with Stop first as in kRows.
    std::vector<Answer> rows;
    for (const AnswerRow& r : kRows)
        if (m_answers & r.code)
            rows.emplace_back(r.code, GetStr(r.label));
    wxTextCtrl* text = nullptr;
    // The callback has to run inside this call: it captures locals by reference, and the text
    // control it creates is needed by FitMessageControl below.
    BuildAnswerDialog(this, style, rows, [&](wxBoxSizer* column) {
        // The focus stays on the answers.
        text = new UnfocusableTextCtrl(this, 1, message, wxDefaultPosition, wxSize(-1, 125),
                                       wxTE_READONLY | wxTE_MULTILINE);
        column->Add(text, 1, wxEXPAND | wxFIXED_MINSIZE | wxRIGHT, 12);
    });
    // Only the width of size is used; the base class was given the default size.
    FitDialog(this, size.x);
    // The focus never reaches the text, so the keypad cannot scroll it: the
    // whole message is shown.
    FitMessageControl(this, text, message);
}

int MeasureErrorDialog::ShowModal()
{
    // wxID_CANCEL, for one, is no answer code, so it comes back as MEASURE_ERROR_STOP.
    const int result = wxDialog::ShowModal();
    return IsAnswerCode(result) ? result : MEASURE_ERROR_STOP;
}

void MeasureErrorDialog::OnButton(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (IsAnswerCode(id))
        EndModal(id);
    else if (id == MEASURE_ERROR_SUPPORT)
        ShowHelp(this, GetMeasureErrorHelpItems(MEASURE_ERROR_SUPPORT));
    else
        event.Skip();
}

void MeasureErrorDialog::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case WXK_CANCEL:
        // Stop is the cancel answer even when the mask offers no Stop row.
        EndModal(MEASURE_ERROR_STOP);
        return;
    case WXK_F9: {
        // The answer list is looked up by id 0. With no list or no focused row, F9 is used up and
        // nothing opens.
        auto* list = dynamic_cast<SettingsList*>(FindWindow(0));
        SettingsBase* focused = list ? list->GetItem(list->GetFocusIndex()) : nullptr;
        if (focused)
            ShowHelp(this, GetMeasureErrorHelpItems(focused->GetId()));
        return;
    }
    case WXK_F10:
        // Accepting is only an answer when the question offers it.
        if ((m_answers & MEASURE_ERROR_ACCEPT) && Validate() && TransferDataFromWindow())
            EndModal(MEASURE_ERROR_ACCEPT);
        // Reached without Skip, so F10 is also used up when accepting is not offered or validation
        // fails.
        return;
    default:
        event.Skip();
    }
}

HelpItems GetMeasureErrorHelpItems(int answerCode)
{
    // The address is read from the configuration on each call, so a changed setting shows the next
    // time the help opens.
    if (answerCode == MEASURE_ERROR_SUPPORT)
        return {{"Support mail", "Scan here to contact " + ReadConfig(keys::kUISupportMail).utf8_string(),
                 zelART_HELP_ERROR_MESSAGE_MAILOUT_QR}};
    return {
        {"Error Pop-ups",
         "Errors can arise for a number of reasons and the main messages have been summarised at the bottom of this "
         "guidance note. When an error message is shown, there are 4 options:",
         {}},
        {"Try again",
         "This should always be the first action - this ensures that the error was not just some temporary issue or "
         "passing noise.",
         {}},
        {"Accept this and continue",
         "If the error persists after trying to take the measurement again, and/or attempting to mitigate the "
         "reported issue, this is the best option - the poor reading will be stored and, if the same error arises "
         "again, a fresh error message will be posted.",
         {}},
        {"Accept this and all similar and continue",
         "This should only be used if it is absolutely necessary to continue recording without interruption. But "
         "this affords little opportunity for the user to determine if there is a recurring problem or high numbers "
         "of poor readings for some reason.",
         {}},
        {"Stop measuring",
         "Ends the measurement protocol to allow for further investigation of settings, cabling and electrodes.", {}},
        {"TIP",
         "The error message will show which electrodes were in use and the output current and measured voltage. This "
         "can help isolate whether a problem is linked to a particular electrode or region within the spread.",
         {}},
    };
}

void AnswerMeasureErrorQuestion(wxWindow* parent, int answers)
{
    if (!QuestionIsOpen())
        return;
    // Once the question was found open, the dialog's result goes back through a single GiveAnswer,
    // and ShowModal has already turned foreign results into Stop.
    MeasureErrorDialog dialog(parent, OpenQuestionText(), GetStr(strid::MEASURING_ERROR), answers, wxICON_ERROR);
    GiveAnswer(dialog.ShowModal());
}

} // namespace korvalin
