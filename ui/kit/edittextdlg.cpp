/*
 * Runs a small dialog that edits one text through m_value. wxDialog calls TransferDataToWindow
 * when the dialog opens and TransferDataFromWindow when it is accepted, so m_value must be set
 * before ShowModal and holds the new text only after OK. Both look the row up by kNameId, which
 * ties them to the rows CreateControls builds.
 */
#include "ui/kit/edittextdlg.h"

#include "core/str_mgr.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/key_passing.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/sizer.h>

namespace korvalin {

namespace {
constexpr int kEditWidth = 560;
}

wxBEGIN_EVENT_TABLE(EditTextDialog, wxDialog)
    EVT_KEY_DOWN(EditTextDialog::OnKeyDown)
wxEND_EVENT_TABLE()

EditTextDialog::EditTextDialog(wxWindow* parent, const wxString& caption)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, kDialogStyle), m_caption(caption)
{
    ApplyDialogLook(this);
    CreateControls();
}

void EditTextDialog::CreateControls()
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* list = new SettingsList(this, kListId, kAnswerRowHeight, kAnswerWidth, 10, 10, 0);
    auto* name = new TextSetting(list, kNameId, wxString::Format(wxT("%s:"), GetStr(strid::NAME)), -1);
    auto* ok = new SettingButton(list, wxID_OK, GetStr(strid::WORD_OK), -1, false, true);
    auto* cancel = new SettingButton(list, wxID_CANCEL, GetStr(strid::WORD_CANCEL), -1, false, true);
    // The affirmative id makes wxDialog copy the text back before closing; the escape id closes
    // without copying.
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    list->SetItems({name, ok, cancel}, 0);
    box->Add(list, 1, wxEXPAND | wxALL, 4);
    SetSizer(box);
    // Works on the sizer set above and frames the dialog, which is done once per dialog: do not
    // run CreateControls again.
    FitDialog(this, kEditWidth);
}

bool EditTextDialog::TransferDataToWindow()
{
    auto* name = dynamic_cast<TextSetting*>(FindWindow(kNameId));
    wxASSERT_MSG(name, "the name row");
    if (name)
        name->SetValue(m_value);
    return true;
}

bool EditTextDialog::TransferDataFromWindow()
{
    auto* name = dynamic_cast<TextSetting*>(FindWindow(kNameId));
    wxASSERT_MSG(name, "the name row");
    if (name)
        m_value = name->GetStringValue();
    return true;
}

void EditTextDialog::OnKeyDown(wxKeyEvent& event)
{
    // The rows are not the library's buttons: its own escape handling finds
    // no Cancel button to press.
    if (IsCancelKey(event)) {
        // Ends the dialog without TransferDataFromWindow, so m_value keeps the caller's text.
        EndModal(wxID_CANCEL);
        return;
    }
    if (event.GetKeyCode() != WXK_F9) {
        event.Skip();
        return;
    }
    // The caption alone decides: under another one F9 is consumed and nothing opens.
    if (m_caption == GetStr(strid::SET_SETTINGS_NAME))
        ShowHelp(this, GetEditTextHelpItems());
}

HelpItems GetEditTextHelpItems()
{
    return {
        {"", "Use this window to create a settings file based on the current values in the other settings tabs.", {}},
        {"TIP",
         "Pressing the OK button on the front panel while the text box is highlighted will bring up an on-screen "
         "keyboard.",
         {}},
    };
}

} // namespace korvalin
