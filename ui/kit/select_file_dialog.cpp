/*
 * Lets the operator pick one settings file from the configured folder and, when asked, previews
 * what loading it would change. The constructor fills the list from ListSettingsFiles and keeps
 * the paths in m_files in the same order, so a list index is also an index into m_files. Keys
 * pressed in the list reach the dialog through the pushed handler. Accepting by key or double
 * click goes through Accept, which stores the selection before the modal loop ends. The caller
 * then fetches the path with GetSelectedFile.
 */
#include "ui/kit/select_file_dialog.h"

#include "acqbase/acqsettings.h"
#include "core/config_keys.h"
#include "core/str_mgr.h"
#include "devices/instrument_lock.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"

#include <wx/dir.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace korvalin {

namespace {

constexpr int kXmlFormat = 1;

// Plain case-sensitive comparison by character code: "Zeta" comes before "alpha", and "Run10"
// before "Run2" because '1' is below '2'. The strict < is what std::sort requires; equal names
// must give false both ways.
bool ByNameCode(const wxFileName& a, const wxFileName& b)
{
    return a.GetName().compare(b.GetName()) < 0;
}

wxString Bracketed(int id)
{
    return wxString::Format(wxT("<%s>"), GetStr(id));
}

// What loading the file would change in the present set-up.
wxString ChangesOf(const wxFileName& file)
{
    // Held until the function returns, so the present set-up is loaded and compared under one
    // lock.
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings present;
    present.LoadFromSystemDB();
    // Starts as a copy of the present set-up, so that a setting the reading leaves untouched
    // compares as unchanged.
    AcqSettings candidate(present);
    if (!candidate.ReadFromFile(file.GetFullPath().utf8_string(), kXmlFormat))
        return Bracketed(strid::SETTINGS_FILE_UNREADABLE);
    wxString text;
    // A result below 1 counts as no difference, and the bracketed note replaces whatever the
    // comparison put into text.
    if (present.CompareTo(candidate, text) < 1)
        text = Bracketed(strid::NO_CHANGES);
    return text;
}

} // namespace

// ---- CatchOKCancelKeysHandler

wxBEGIN_EVENT_TABLE(CatchOKCancelKeysHandler, wxEvtHandler)
    EVT_KEY_DOWN(CatchOKCancelKeysHandler::OnKeyDown)
wxEND_EVENT_TABLE()

void CatchOKCancelKeysHandler::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_ESCAPE:
    case WXK_CANCEL:
    case WXK_F9:
    case WXK_F10: {
        // The dialog gets a copy that names it as the source, while the original event still
        // belongs to the list. If the dialog does not take the copy, the original is skipped and
        // goes on to the list.
        wxKeyEvent copy(event);
        copy.SetEventObject(m_owner);
        if (m_owner->GetEventHandler()->ProcessEvent(copy))
            return;
        break;
    }
    default:
        break;
    }
    event.Skip();
}

// ---- SelectFileDialog

std::vector<wxFileName> ListSettingsFiles(const wxString& folder)
{
    std::vector<wxFileName> files;
    wxDir dir;
    // A missing or unreadable folder gives an empty list, so the dialog still opens, with no rows.
    if (!wxDir::Exists(folder) || !dir.Open(folder))
        return files;
    wxString name;
    // Only files: a folder named like a settings file is no settings file.
    for (bool more = dir.GetFirst(&name, wxT("*.settings"), wxDIR_FILES); more; more = dir.GetNext(&name))
        files.emplace_back(folder, name);
    std::sort(files.begin(), files.end(), ByNameCode);
    return files;
}

wxBEGIN_EVENT_TABLE(SelectFileDialog, wxDialog)
    EVT_BUTTON(wxID_ANY, SelectFileDialog::OnButton)
    EVT_KEY_DOWN(SelectFileDialog::OnKeyDown)
    EVT_LISTBOX_DCLICK(SelectFileDialog::kListId, SelectFileDialog::OnListDoubleClicked)
    EVT_LISTBOX(SelectFileDialog::kListId, SelectFileDialog::OnListSelected)
wxEND_EVENT_TABLE()

SelectFileDialog::SelectFileDialog(wxWindow* parent, const wxString& text, const wxString& caption, int showChanges,
                                   int, int, const wxPoint& pos, const wxSize& size)
    : wxDialog(parent, wxID_ANY, caption, pos, wxDefaultSize, kDialogStyle), m_text(text), m_caption(caption),
      m_showChanges(showChanges != 0)
{
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);
    ApplyDialogLook(this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(12);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(6);

    m_list = new wxListBox(this, kListId, wxDefaultPosition, wxSize(400, 200), 0, nullptr,
                           wxLB_SINGLE | wxWANTS_CHARS);
    m_keys = new CatchOKCancelKeysHandler(this);
    // The pushed handler sees key events before the list does. The destructor has to take it off
    // again.
    m_list->PushEventHandler(m_keys);
    m_files = ListSettingsFiles(ReadConfig(keys::kInstrumentSettingsDirPath));
    // The rows must stay in the order of m_files, since selections are used directly as indexes
    // into it; a sorting list style would break that.
    for (const wxFileName& f : m_files)
        m_list->Append(f.GetName());
    column->Add(m_list, 1, wxEXPAND | wxRIGHT, 12);

    // Without the preview m_changes stays null, which OnListSelected checks. With it, the box
    // shows m_text until a file is selected.
    if (m_showChanges) {
        m_changes = new UnfocusableTextCtrl(this, kChangesId, m_text, wxDefaultPosition, wxSize(-1, 100),
                                   wxTE_READONLY | wxTE_MULTILINE);
        column->Add(m_changes, 1, wxEXPAND | wxFIXED_MINSIZE | wxRIGHT, 12);
    }
    column->AddSpacer(6);
    row->Add(column, 1, wxEXPAND);
    SetSizer(row);
    FitDialog(this, size.x);
}

SelectFileDialog::~SelectFileDialog()
{
    // Runs before the base destructor destroys the child windows, so the list still exists here.
    // The argument true also deletes the handler.
    m_list->PopEventHandler(true);
}

// Leaves file untouched when it returns false. A row that was merely highlighted counts as well,
// so the modal result is what tells acceptance from cancelling.
bool SelectFileDialog::GetSelectedFile(wxFileName& file) const
{
    if (m_selection < 0 || m_selection >= int(m_files.size()))
        return false;
    file = m_files[m_selection];
    return true;
}

// Reads the list again, so the result does not depend on a selection event having come. It
// succeeds even with no row selected: the dialog then ends with OK, m_selection is -1 and
// GetSelectedFile returns false.
bool SelectFileDialog::TransferDataFromWindow()
{
    m_selection = m_list->GetSelection();
    return true;
}

void SelectFileDialog::Accept()
{
    if (Validate() && TransferDataFromWindow())
        EndModal(wxID_OK);
}

void SelectFileDialog::OnButton(wxCommandEvent& event)
{
    if (event.GetId() == kListId)
        return;
    // Ends with the plain result 1, which is neither wxID_OK nor wxID_CANCEL. Other buttons are
    // skipped to wxDialog, which handles the affirmative and escape ids set in the constructor.
    if (event.GetId() == kChangesId)
        EndModal(1);
    else
        event.Skip();
}

void SelectFileDialog::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_ESCAPE:
    case WXK_CANCEL:
        EndModal(wxID_CANCEL);
        return;
    case WXK_RETURN:
    case WXK_F10:
        Accept();
        return;
    case WXK_F9: {
        // Mode 0, the help for loading, needs both an empty text and the standard caption; any
        // text or another caption selects mode 1, the help for removing a file.
        const int mode = (!m_text.empty() || m_caption != GetStr(strid::SELECT_FILE)) ? 1 : 0;
        ShowHelp(this, GetSelectFileHelpItems(mode));
        return;
    }
    default:
        event.Skip();
    }
}

void SelectFileDialog::OnListDoubleClicked(wxCommandEvent&)
{
    Accept();
}

void SelectFileDialog::OnListSelected(wxCommandEvent&)
{
    m_selection = m_list->GetSelection();
    if (m_selection < 0 || !m_changes)
        return;
    // The file is read and compared anew at each selection, inside the event handler, so the list
    // waits until the preview is ready.
    m_changes->SetValue(ChangesOf(m_files[m_selection]));
}

// An unknown mode gives no items. The resource centre address is read from the configuration at
// each call in mode 0.
HelpItems GetSelectFileHelpItems(int mode)
{
    const std::string okAndC = "\n\nPress the OK button on the front panel to apply the changes.\n\n"
                               "Press the C button on the front panel to exit without making any changes.";
    switch (mode) {
    case 0:
        return {
            {"",
             "Selecting a settings file will show what changes will be made from the present set-up in the box "
             "below the file list." + okAndC,
             {}},
            {"TIP",
             "A description of the different settings files can be found at the following link or via the resource "
             "centre (" + ReadConfig(keys::kUIResourceCentreAddress).utf8_string() + ")",
             zelART_HELP_PRELOADED_SETTINGS_QR},
        };
    case 1:
        return {{"", "Use this window to remove a settings file from the list of options." + okAndC, {}}};
    default:
        return {};
    }
}

} // namespace korvalin
