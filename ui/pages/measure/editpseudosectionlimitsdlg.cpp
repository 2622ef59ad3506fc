/*
 * Lets the user type a maximum and a minimum in a list of setting rows closed by OK and Cancel.
 * The constructor builds the rows, and the values travel between them and the public members
 * through the two wxWidgets transfer hooks. A caller therefore sets m_maxValue and m_minValue
 * before the dialog is shown and reads them after it was accepted.
 */
#include "ui/pages/measure/editpseudosectionlimitsdlg.h"

#include "core/str_mgr.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/key_passing.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/sizer.h>

namespace korvalin {

// Key events do not climb to parent windows by themselves in wxWidgets, so OnKeyDown sees only
// those that reach the dialog or are passed to it.
wxBEGIN_EVENT_TABLE(EditPseudosectionLimitsDialog, wxDialog)
    EVT_KEY_DOWN(EditPseudosectionLimitsDialog::OnKeyDown)
wxEND_EVENT_TABLE()

EditPseudosectionLimitsDialog::EditPseudosectionLimitsDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kDialogStyle), m_title(title)
{
    ApplyDialogLook(this);
    CreateControls();
}

void EditPseudosectionLimitsDialog::CreateControls()
{
    auto* box = new wxBoxSizer(wxVERTICAL);
    settings = new SettingsList(this, kListId, kAnswerRowHeight, kAnswerWidth, 10, 10, 0);
    // The number rows take only the characters of a number.
    ns_max_value = new NumericSetting(settings, kMaxId, GetStr(strid::MAXIMUM_VALUE), -1);
    ns_min_value = new NumericSetting(settings, kMinId, GetStr(strid::MINIMUM_VALUE), -1);
    btn_Ok = new SettingButton(settings, wxID_OK, GetStr(strid::WORD_OK), -1, false, true);
    btn_Cancel = new SettingButton(settings, wxID_CANCEL, GetStr(strid::WORD_CANCEL), -1, false, true);
    // wxDialog runs TransferDataFromWindow when it is accepted through the affirmative id, but not
    // when it closes through the escape id.
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    settings->SetItems({ns_max_value, ns_min_value, btn_Ok, btn_Cancel}, 0);
    box->Add(settings, 1, wxEXPAND | wxALL, 4);
    SetSizer(box);
    FitDialog(this, 320);
}

bool EditPseudosectionLimitsDialog::TransferDataToWindow()
{
    ns_max_value->SetValue(m_maxValue);
    ns_min_value->SetValue(m_minValue);
    return true;
}

bool EditPseudosectionLimitsDialog::TransferDataFromWindow()
{
    // Succeeds whatever was typed: a maximum of 10 with a minimum of 50 comes back unchanged, so
    // the caller has to compare the two.
    m_maxValue = ns_max_value->GetValue();
    m_minValue = ns_min_value->GetValue();
    return true;
}

// A cancel key ends the dialog directly, without the transfer back, so the members keep the values
// they had.
void EditPseudosectionLimitsDialog::OnKeyDown(wxKeyEvent& event)
{
    // The rows are not the library's buttons: its own escape handling finds
    // no Cancel button to press.
    if (IsCancelKey(event))
        EndModal(wxID_CANCEL);
    else if (event.GetKeyCode() == WXK_F9)
        ShowHelp(this, GetHelpItems());
    else
        event.Skip();
}

HelpItems EditPseudosectionLimitsDialog::GetHelpItems()
{
    return {{"",
             "Use this window to set the upper and lower limits of the pseudo section.\nThis will not affect the data "
             "only the display of the data.",
             {}}};
}

} // namespace korvalin
