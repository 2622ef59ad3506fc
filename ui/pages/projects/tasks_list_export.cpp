// The four exports of the task list's selected task to USB memory.

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "results/data_export.h"
#include "storage/project.h"
#include "storage/removable.h"
#include "ui/kit/dialogs.h"
#include "ui/pages/projects/tasks_list.h"

#include <wx/filename.h>
#include <wx/log.h>

namespace korvalin {

using namespace strid;

namespace {

// What sets one export format apart: file extension, question and writer. The writer gets the
// project, the task id and the target path, and returns one of the EXPORT_ results.
struct ExportKind {
    const wchar_t* extension;
    int confirmText;
    int (*writer)(Project*, int, const wxString&);
};

// A path that no file has yet: an export never replaces an earlier one, not
// even one made within the same second.
wxString FreePath(const wxString& path)
{
    if (!wxFileName::Exists(path))
        return path;
    const wxFileName name(path);
    // The number goes between name and extension and is always added to the first name: when a.dat
    // and a_1.dat exist, the result is a_2.dat, not a_1_1.dat.
    for (int n = 1;; ++n) {
        wxFileName candidate(name);
        candidate.SetName(wxString::Format(wxT("%s_%d"), name.GetName(), n));
        if (!wxFileName::Exists(candidate.GetFullPath()))
            return candidate.GetFullPath();
    }
}

void ShowOutcome(wxWindow* parent, const wxString& text, long icon)
{
    ZelDialog box(parent, text, GetStr(EXPORT_TASK_DIALOG_TITLE), wxOK | icon, wxDefaultPosition, wxSize(300, -1));
    box.ShowModal();
}

} // namespace

void TasksList::Export() { RunExport(Format::Dat); }
void TasksList::TxtExport() { RunExport(Format::Txt); }
void TasksList::UsfExport() { RunExport(Format::Usf); }
void TasksList::LasExport() { RunExport(Format::Las); }

void TasksList::OnExportCommand(wxCommandEvent& event)
{
    // The medium may have gone since the menu was built; the choice then does nothing beyond
    // returning the focus.
    if (FindRemovableMedia() > 0) {
        switch (event.GetId()) {
        case CMD_EXPORT_DAT:
            Export();
            break;
        case CMD_EXPORT_TXT:
            TxtExport();
            break;
        case CMD_EXPORT_USF:
            UsfExport();
            break;
        case CMD_EXPORT_LAS:
            LasExport();
            break;
        default:
            break;
        }
    }
    SetFocus();
}

void TasksList::RunExport(Format format)
{
    // The entries must stand in the order of the Format enum, whose value is the index:
    // Format::Usf is 2 and picks the third entry.
    static const ExportKind kinds[] = {
        {L".dat", EXPORT_TASK_CONFIRM_DIALOG_TEXT, &CreateRes2DInvFile},
        {L".txt", EXPORT_CONFIRM_TEXT_FILE, &CreateAmpFormatFile},
        {L".usf", EXPORT_CONFIRM_USF_FILE, &CreateUSFFile},
        {L".las", EXPORT_CONFIRM_LAS_FILE, &CreateLASFile},
    };
    const ExportKind& kind = kinds[int(format)];
    if (format == Format::Las)
        wxLogDebug("Las Export");
    if (RefusedWhileMeasuring())
        return;
    Task* task = GetSelectedTask();
    if (!task)
        return;
    // Only the id is handed to the writer, which finds the task in the project by it.
    const int taskId = task->GetID();
    const wxString folder = Project::GetExportDirectoryPath();
    if (format == Format::Dat)
        wxLogDebug("Filename: %s", task->GetName());
    // The time in the name is that of the request, taken before the question is answered.
    const wxString fileName = MakeExportFileName(task->GetName(), wxDateTime::Now(), kind.extension);
    if (format == Format::Dat)
        wxLogDebug("Filename: %s", fileName);

    {
        ZelDialog confirm(this, GetStr(kind.confirmText), GetStr(EXPORT_TASK_DIALOG_TITLE),
                          wxYES | wxNO | wxICON_QUESTION, wxDefaultPosition, wxSize(300, -1));
        // Any answer other than yes, closing the box included, ends the export before anything is
        // written.
        if (confirm.ShowModal() != wxID_YES)
            return;
    }
    // The stick may have been pulled while the question was open, and a
    // folder that is on no stick would fill the instrument's own storage.
    if (!IsOnRemovableMedium(folder)) {
        ShowOutcome(this, GetStr(EXPORT_TASK_ERROR_DIALOG_TEXT), wxICON_ERROR);
        return;
    }
    // The free name is sought after the confirmation, so files that appeared while the box was
    // open are counted.
    const wxString path = FreePath(folder + wxT("/") + fileName);
    // This value stands if the project is gone by the time the lock is held, and leads to the
    // general error text.
    int result = EXPORT_OTHER_ERROR;
    {
        // The lock is held for the whole writing, so the measuring thread waits for it meanwhile;
        // it is released before the outcome is shown.
        InstrumentLocker lock(__FILE__, __LINE__);
        if (Project* project = LockedProject())
            result = kind.writer(project, taskId, path);
    }
    switch (result) {
    case EXPORT_OK:
        // The path shown is the one really written, with any number FreePath added.
        ShowOutcome(this, FormatStr(EXPORT_TASK_SUCCESS_DIALOG_TEXT, wxT("filename"), path), 0);
        break;
    case EXPORT_NO_DATA:
        ShowOutcome(this, GetStr(EXPORT_TASK_ERROR_DIALOG_TEXT_NODATA), wxICON_ERROR);
        break;
    case EXPORT_NOT_BOREHOLE_LOG:
        // Only the LAS export has a text of its own for this result; the other formats show the
        // general error.
        ShowOutcome(this,
                    GetStr(format == Format::Las ? EXPORT_TASK_ERROR_DIALOG_TEXT_WRONGDATA : EXPORT_TASK_ERROR_DIALOG_TEXT),
                    wxICON_ERROR);
        break;
    case EXPORT_NOT_2D:
        ShowOutcome(this, GetStr(EXPORT_TASK_ERROR_DIALOG_TEXT_NOT_2D), wxICON_ERROR);
        break;
    default:
        ShowOutcome(this, GetStr(EXPORT_TASK_ERROR_DIALOG_TEXT), wxICON_ERROR);
        break;
    }
}

} // namespace korvalin
