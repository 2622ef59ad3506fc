#ifndef KORVALIN_UI_KIT_EDITTEXTDLG_H
#define KORVALIN_UI_KIT_EDITTEXTDLG_H

// Asks for one line of text (a name) through a text row: Enter on the row
// opens the on-screen keyboard, OK and Cancel end the dialog. Checking the
// name is the caller's business.

#include "ui/kit/help_dialog.h"

#include <wx/dialog.h>

namespace korvalin {

class EditTextDialog : public wxDialog {
public:
    // Ids inside the dialog.
    static constexpr int kNameId = 0;
    static constexpr int kListId = 1;

    EditTextDialog(wxWindow* parent, const wxString& caption);

    void CreateControls();
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    // Set before ShowModal; the edited text after OK.
    wxString m_value;
    wxString m_caption;

private:
    void OnKeyDown(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// The help of the settings-name use.
HelpItems GetEditTextHelpItems();

} // namespace korvalin

#endif
