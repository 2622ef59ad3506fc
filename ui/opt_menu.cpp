/*
 * Runs a modal menu of button rows and reports the choice twice with the same id: as the result of
 * Popup and as a queued menu command to the invoking window. Rows are collected in m_entries by
 * Append and reach the list only in Popup, so labels and enabled states are set up before that.
 * Buttons end the dialog through OnButtonPressed, the cancel keys through Finish.
 */
#include "ui/opt_menu.h"

#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/sizer.h>

namespace korvalin {

wxBEGIN_EVENT_TABLE(OptMenu, wxDialog)
    EVT_BUTTON(wxID_ANY, OptMenu::OnButtonPressed)
    EVT_KEY_DOWN(OptMenu::OnKeyDown)
wxEND_EVENT_TABLE()

OptMenu::OptMenu(wxWindow* parent, const wxString& title) : OptMenu(parent, title, HelpItems())
{
}

OptMenu::OptMenu(wxWindow* parent, const wxString& title, const HelpItems& helpItems)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION),
      m_invokingWindow(parent), m_helpItems(helpItems)
{
    m_list = new SettingsList(this, wxID_ANY, 32, -1, 10, 10, 0);
    SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));
    SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(6);
    sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->AddSpacer(6);
    SetSizer(sizer);
}

OptMenu::~OptMenu() = default;

void OptMenu::Append(int commandId, const wxString& label)
{
    m_entries.push_back(new SettingButton(this, commandId, label, -1, false, false));
}

SettingButton* OptMenu::FindItem(int commandId) const
{
    for (SettingButton* row : m_entries)
        if (row->GetId() == commandId)
            return row;
    return nullptr;
}

void OptMenu::EnableItem(int commandId, bool enable)
{
    if (SettingButton* row = FindItem(commandId))
        row->Enable(enable);
}

wxString OptMenu::GetItemLabel(int commandId) const
{
    SettingButton* row = FindItem(commandId);
    return row ? row->GetLabel() : wxString();
}

void OptMenu::SetItemLabel(int commandId, const wxString& label)
{
    // The label is passed bare and gets its brackets here: "On" is shown as "< On >", and
    // GetItemLabel returns it with them.
    if (SettingButton* row = FindItem(commandId))
        row->SetLabel(wxT("< ") + label + wxT(" >"));
}

bool OptMenu::IsItemEnabled(int commandId) const
{
    SettingButton* row = FindItem(commandId);
    return row && row->IsEnabled();
}

int OptMenu::Popup()
{
    // A filled list marks a menu that was already popped up; a second call then returns
    // wxID_CANCEL without showing anything.
    wxCHECK_MSG(m_list->GetCount() == 0, wxID_CANCEL, wxT("By design, OptMenu can only be called once."));
    m_list->SetItems(std::vector<SettingsBase*>(m_entries.begin(), m_entries.end()), 0);
    // A scrolled list asks for no size of its own: it gets what its rows need.
    if (wxSizer* rows = m_list->GetSizer())
        m_list->SetMinSize(rows->CalcMin());
    // The order matters: the rows are in the list and its minimum size is known before the dialog
    // is fitted around it.
    Layout();
    GetSizer()->SetSizeHints(this);
    return ShowModal();
}

void OptMenu::OnButtonPressed(wxCommandEvent& event)
{
    const int id = event.GetId();
    // A disabled row takes no keys on the keypad; one reached anyway chooses nothing.
    SettingButton* row = FindItem(id);
    if (!row || !row->IsEnabled() || !IsModal())
        return;
    wxCommandEvent choice(wxEVT_COMMAND_MENU_SELECTED, id);
    choice.SetEventObject(m_invokingWindow);
    // The command is queued, not handled here, so its handler does not run inside this button
    // event.
    if (m_invokingWindow)
        wxPostEvent(m_invokingWindow->GetEventHandler(), choice);
    EndModal(id);
}

void OptMenu::Finish(int result)
{
    // A key that arrives after the menu closed (or before it opened) ends nothing.
    if (IsModal())
        EndModal(result);
}

void OptMenu::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case WXK_CANCEL:
    case WXK_F10:
        Finish(wxID_CANCEL);
        return;
    case WXK_F11:
        // The flag starts true, so the first F11 is passed on and clears it; the second one
        // cancels the menu.
        if (m_ignoreNextF11) {
            m_ignoreNextF11 = false;
            event.Skip();
            return;
        }
        Finish(wxID_CANCEL);
        return;
    case WXK_F9:
        // Without help items F9 does nothing, and it is not passed on either.
        if (!m_helpItems.empty()) {
            ContextualHelpDialog help(this, m_helpItems, wxDefaultPosition, wxDefaultSize);
            help.ShowModal();
        }
        return;
    default:
        event.Skip();
    }
}

} // namespace korvalin
