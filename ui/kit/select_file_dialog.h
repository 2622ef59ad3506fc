#ifndef KORVALIN_UI_KIT_SELECT_FILE_DIALOG_H
#define KORVALIN_UI_KIT_SELECT_FILE_DIALOG_H

// The choice of a named acquisition-settings file, to load it (with a
// preview of what would change) or to delete it.

#include "ui/kit/help_dialog.h"

#include <wx/dialog.h>
#include <wx/filename.h>

#include <vector>

class wxListBox;
class wxTextCtrl;

namespace korvalin {

class SelectFileDialog;

// Lets the dialog have the keypad's accept, cancel and help keys while its
// file list has the focus; the arrows stay with the list.
class CatchOKCancelKeysHandler : public wxEvtHandler {
public:
    explicit CatchOKCancelKeysHandler(wxDialog* owner) : m_owner(owner) {}

private:
    void OnKeyDown(wxKeyEvent& event);

    wxDialog* m_owner;

    wxDECLARE_EVENT_TABLE();
};

class SelectFileDialog : public wxDialog {
public:
    static constexpr int kListId = 0;
    static constexpr int kChangesId = 1;

    // showChanges: preview the changes of the selected file. The two integers
    // have no effect here.
    SelectFileDialog(wxWindow* parent, const wxString& text, const wxString& caption, int showChanges, int, int,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~SelectFileDialog() override;

    // False when no file was chosen.
    bool GetSelectedFile(wxFileName& file) const;
    bool TransferDataFromWindow() override;

    std::vector<wxFileName> m_files;
    int m_selection = -1;
    wxString m_text;
    wxString m_caption;
    bool m_showChanges;

private:
    void OnButton(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnListDoubleClicked(wxCommandEvent& event);
    void OnListSelected(wxCommandEvent& event);
    void Accept();

    wxListBox* m_list = nullptr;
    wxTextCtrl* m_changes = nullptr;
    CatchOKCancelKeysHandler* m_keys = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// The settings files of folder (regular files named *.settings, not hidden),
// sorted by name without the extension, by character code.
std::vector<wxFileName> ListSettingsFiles(const wxString& folder);

// Mode 0: choosing a file to load; 1: choosing one to delete.
HelpItems GetSelectFileHelpItems(int mode);

} // namespace korvalin

#endif
