#ifndef KORVALIN_UI_OPT_MENU_H
#define KORVALIN_UI_OPT_MENU_H

// The pop-up option menu of list pages: one button row per command; the
// chosen command's id is returned and also queued to the window that opened
// the menu as a menu command. Built, filled, popped up once, destroyed by its
// creator.

#include "ui/kit/help_dialog.h"

#include <wx/dialog.h>

#include <vector>

namespace korvalin {

class SettingButton;
class SettingsList;

class OptMenu : public wxDialog {
public:
    OptMenu(wxWindow* parent, const wxString& title);
    OptMenu(wxWindow* parent, const wxString& title, const HelpItems& helpItems);
    ~OptMenu() override;

    void Append(int commandId, const wxString& label);
    // An id without a row is ignored by these (and gives an empty label or
    // false): a page asking about a command it did not add changes nothing.
    void EnableItem(int commandId, bool enable);
    SettingButton* FindItem(int commandId) const;
    wxString GetItemLabel(int commandId) const;
    void SetItemLabel(int commandId, const wxString& label);
    bool IsItemEnabled(int commandId) const;

    // The chosen command id, or wxID_CANCEL. Once per menu.
    int Popup();

    SettingsList* GetList() const { return m_list; }

private:
    void OnButtonPressed(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void Finish(int result);

    SettingsList* m_list = nullptr;
    std::vector<SettingButton*> m_entries;
    bool m_ignoreNextF11 = true;
    wxWindow* m_invokingWindow = nullptr;
    HelpItems m_helpItems;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
