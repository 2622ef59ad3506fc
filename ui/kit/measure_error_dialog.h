#ifndef KORVALIN_UI_KIT_MEASURE_ERROR_DIALOG_H
#define KORVALIN_UI_KIT_MEASURE_ERROR_DIALOG_H

// The question a measuring thread puts to the operator, on the screen: one
// answer row per offered answer, the support row opening the support help.

#include "ui/kit/help_dialog.h"

#include <wx/dialog.h>

namespace korvalin {

class MeasureErrorDialog : public wxDialog {
public:
    // answers: the offered codes OR-ed (0: all five); style: the icon bits.
    MeasureErrorDialog(wxWindow* parent, const wxString& message, const wxString& caption, int answers, long style,
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    // The chosen code: 1, 2, 4 or 8. Any other end (the frame's close box, a
    // dialog ended from outside) is Stop Measuring.
    int ShowModal() override;

    long m_style;

private:
    void OnButton(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    int m_answers;

    wxDECLARE_EVENT_TABLE();
};

// The help of the row with this answer code: the support entry for the
// support row, the guide to the answers for any other.
HelpItems GetMeasureErrorHelpItems(int answerCode);

// What the main window does with the question event: shows the open
// question's text with the offered answers (0: all five) and hands the
// operator's code to whoever asked. Nothing when no question is open.
void AnswerMeasureErrorQuestion(wxWindow* parent, int answers);

} // namespace korvalin

#endif
