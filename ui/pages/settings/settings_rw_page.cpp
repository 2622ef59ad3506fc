/*
 * Lets the operator load, save and delete named settings files with three buttons. A press arrives
 * in OnButtonPressed, which refuses it while a measurement blocks changes and otherwise starts one
 * of the three actions. Loading and saving use the shared settings record under the instrument
 * lock, but release the lock before a dialog opens. Deleting works on the file alone and takes no
 * lock.
 */
#include "ui/pages/settings/settings_rw_page.h"

#include "acqbase/acqsettings.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/utils.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/kit/select_file_dialog.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/measuring_calls.h"
#include "ui/pages/settings/settings_help.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cstdio>

namespace korvalin {

using namespace strid;

namespace {

constexpr long kQuestionStyle = wxYES_NO | wxICON_QUESTION;
// A height of -1 leaves the height to the default; only the width is fixed.
const wxSize kQuestionSize(300, -1);

} // namespace

// The name "  site.a.xml " is trimmed and loses the text from its last dot, so "site.a" goes on to
// GetSettingsFilePath. A name without a dot is kept whole.
bool SettingsFilePathForName(const wxString& typed, std::string& path)
{
    wxString name = typed;
    name.Trim(true).Trim(false);
    // Starts as true, so a name that is empty after trimming is refused together with "." and
    // "..".
    bool onlyDots = true;
    for (wxUniChar c : name)
        onlyDots = onlyDots && c == wxT('.');
    if (onlyDots)
        return false;
    FixFileName(name);
    // The search runs from the end, so only the last extension goes. ".xml" becomes empty here and
    // is refused below.
    const int dot = name.Find(wxT('.'), true);
    if (dot != wxNOT_FOUND)
        name.Truncate(size_t(dot));
    // No hidden files: the file lists would not show them.
    if (name.empty() || name.StartsWith(wxT(".")))
        return false;
    return AcqSettings::GetSettingsFilePath(name, path);
}

SettingsRWPage::SettingsRWPage(wxWindow* category)
    : SettingsPageFrame(category, kPageId, LOAD_SAVE_LABEL, "SAVE_LOAD_SETTINGS", true, 10)
{
    // Button events travel up from the rows to the page, so one handler serves all three.
    Bind(wxEVT_BUTTON, &SettingsRWPage::OnButtonPressed, this);
    CreateAndSetPageSizer(true);
}

SettingsList* SettingsRWPage::CreateSettingsList(wxWindow* parent)
{
    std::vector<SettingsBase*> rows = {
        new SettingButton(parent, kLoadId, GetStr(LOAD_SETTINGS), -1, true, true),
        new SettingButton(parent, kSaveId, GetStr(SAVE_SETTINGS), -1, true, true),
        new SettingButton(parent, kDeleteId, GetStr(DELETE_SETTINGS_DOTS), -1, true, true),
    };
    return MakeList(parent, 32, 0, rows, 0, 1);
}

void SettingsRWPage::ReadSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    ApplyLockOut();
}

HelpItems SettingsRWPage::GetHelpItems(int)
{
    return LoadSaveHelpItems();
}

void SettingsRWPage::OnButtonPressed(wxCommandEvent& event)
{
    wxASSERT_MSG(event.GetEventObject(), "the button");
    auto* sender = dynamic_cast<wxWindow*>(event.GetEventObject());
    // The sender's id decides; the event's own id is used only when the sender is not a window.
    const int id = sender ? sender->GetId() : event.GetId();
    // Skip passes on events that do not belong to this page, so that other handlers still get
    // them.
    if (id < kLoadId || id > kDeleteId + 3) {
        event.Skip();
        return;
    }
    if (id > kDeleteId)
        return;
    // The rows are locked while measuring; a measurement that started since
    // the page was entered is refused here.
    if (MeasurementBlocks(this))
        return;
    if (id == kLoadId)
        LoadSettingsFile();
    else if (id == kSaveId)
        SaveSettingsFile();
    else
        DeleteSettingsFile();
}

void SettingsRWPage::ShowFileError(int textId, const wxString& name)
{
    ZelDialog box(this, FormatStr(textId, wxT("filename"), name), GetStr(SETTINGS_FILE_ERROR_TITLE),
                  wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
}

void SettingsRWPage::LoadSettingsFile()
{
    wxFileName file;
    {
        SelectFileDialog select(this, wxEmptyString, GetStr(SELECT_FILE), 1, 0, 0);
        if (select.ShowModal() != wxID_OK || !select.GetSelectedFile(file))
            return;
    }
    // The result is carried out of the locked block, so that the error box does not hold the
    // instrument lock while it waits for the operator.
    bool loaded = false;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        AcqSettings* s = CurrentSettings();
        // A file that cannot be read or is refused leaves the record as it
        // was, and then there is nothing new to save.
        loaded = s && s->ReadFromFile(std::string(file.GetFullPath().fn_str()), kSettingsFileXml);
        if (loaded)
            SaveSettings();
    }
    if (!loaded)
        ShowFileError(SETTINGS_LOAD_FAILED_TEXT, file.GetName());
    // Runs after a failed load too, and takes the lock again for itself.
    ReadSettings();
}

void SettingsRWPage::SaveSettingsFile()
{
    EditTextDialog name(this, GetStr(SET_SETTINGS_NAME));
    wxString text;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        text = wxString::FromUTF8(AcqSettings::GetDefaultFileName());
    }
    FixFileName(text);
    std::string path;
    // Repeats until a usable name is given or the dialog is cancelled. A refused name comes back
    // as it was typed, and answering No to overwriting returns to the dialog with the fixed name.
    for (;;) {
        name.m_value = text;
        if (name.ShowModal() != wxID_OK)
            return;
        text = name.m_value;
        wxLogDebug("Set new name %s", text);
        const wxString typed = text;
        FixFileName(text);
        if (!SettingsFilePathForName(typed, path)) {
            text = typed;
            continue;
        }
        if (!wxFileName::FileExists(wxString::FromUTF8(path)))
            break;
        ZelDialog ask(this, GetStr(SETTINGS_FILE_EXISTS_TEXT), GetStr(SETTINGS_FILE_EXISTS_TITLE), kQuestionStyle,
                      wxDefaultPosition, kQuestionSize);
        if (ask.ShowModal() == wxID_YES)
            break;
    }
    const wxFileName target(wxString::FromUTF8(path));
    // The folder must exist before the file can be written; if it cannot be provided, the write is
    // not tried and the error box follows.
    bool written = EnsureFileDirExists(target, true);
    if (written) {
        InstrumentLocker lock(__FILE__, __LINE__);
        AcqSettings* s = CurrentSettings();
        written = s && s->WriteToFile(path, kSettingsFileXml);
    }
    if (!written) {
        ShowFileError(SETTINGS_SAVE_FAILED_TEXT, target.GetName());
        return;
    }
    ZelDialog done(this, GetStr(SETTINGS_SAVED_TEXT), GetStr(SETTINGS_SAVED_TITLE), wxOK);
    done.ShowModal();
}

void SettingsRWPage::DeleteSettingsFile()
{
    wxFileName file;
    {
        SelectFileDialog select(this, GetStr(DELETE_SETTINGS), GetStr(SELECT_FILE), 0, 0, 0);
        if (select.ShowModal() != wxID_OK || !select.GetSelectedFile(file))
            return;
    }
    ZelDialog ask(this, FormatStr(SETTINGS_DELETE_FILE_TEXT, wxT("filename"), file.GetName()),
                  GetStr(SETTINGS_DELETE_FILE_TITLE), kQuestionStyle, wxDefaultPosition, kQuestionSize);
    if (ask.ShowModal() != wxID_YES)
        return;
    // The path goes straight to the file system: no command interpreter sees it.
    if (std::remove(file.GetFullPath().fn_str()) != 0)
        ShowFileError(SETTINGS_DELETE_FAILED_TEXT, file.GetName());
}

} // namespace korvalin
