/*
 * Shows the projects as a sortable list with an extra row for creating one, and opens, creates,
 * renames, deletes or exports them. A project row's item data is an index into projects, so Fill()
 * rebuilds rows and array together, and Project pointers taken before it must not be used
 * afterwards. Menu commands and row activation end in the same methods, which first ask
 * MeasurementBlocks(). An export runs on a copying thread: ExportObserver posts through CopyLink
 * to the main thread, where OnCopyNotice() drives the progress window and OnCopyFinished()
 * reports. A non-null m_copy marks the one export that may run.
 */
#include "ui/pages/projects/proj_list.h"

#include "core/str_mgr.h"
#include "core/zel_event.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "storage/removable.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/measuring_calls.h"
#include "ui/opt_menu.h"
#include "ui/page_mgr.h"
#include "ui/zel_page.h"

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/log.h>

#include <mutex>

namespace korvalin {

using namespace strid;

namespace {

// Thread events of a running export.
constexpr int kCopyProgressNotice = 1;
constexpr int kCopyEndedNotice = 2;

constexpr long kQuestion = wxYES | wxNO | wxICON_QUESTION;

// Callers go on only when the result is wxID_YES, so leaving the box in another way counts as a
// no.
int AskExport(wxWindow* parent, const wxString& text)
{
    ZelDialog box(parent, text, GetStr(EXPORT_PROJECT_DIALOG_TITLE), kQuestion);
    return box.ShowModal();
}

void TellExport(wxWindow* parent, const wxString& text, long style)
{
    ZelDialog box(parent, text, GetStr(EXPORT_PROJECT_DIALOG_TITLE), style);
    box.ShowModal();
}

} // namespace

// The end of an export is raised as a menu command by OnCopyNotice() and by a failed start in
// OnExport(), so both reach the same report. EVT_THREAD takes every id because the id carries the
// kind of notice.
wxBEGIN_EVENT_TABLE(ProjList, ZelListView)
    EVT_MENU(ProjList::kDeleteCommand, ProjList::OnMenuCommand)
    EVT_MENU(ProjList::kCreateCommand, ProjList::OnMenuCommand)
    EVT_MENU(ProjList::kOpenCommand, ProjList::OnMenuCommand)
    EVT_MENU(ProjList::kExportCommand, ProjList::OnMenuCommand)
    EVT_MENU(ProjList::kRenameCommand, ProjList::OnMenuCommand)
    EVT_MENU(ProjList::kCopyFinishedCommand, ProjList::OnCopyFinished)
    EVT_THREAD(wxID_ANY, ProjList::OnCopyNotice)
    EVT_KEY_DOWN(ProjList::OnKey)
wxEND_EVENT_TABLE()

// The way from the copying thread to the list: cleared when the list goes,
// so that a copy outliving the window posts nowhere.
struct ProjList::CopyLink {
    // Guards list. The destructor clears the pointer under this lock, so a post either queues its
    // event while the list still exists or finds null.
    std::mutex mutex;
    ProjList* list = nullptr;

    void Post(int notice, int value, bool ok = false, const wxString& error = wxString())
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!list)
            return;
        auto* event = new wxThreadEvent(wxEVT_THREAD, notice);
        event->SetInt(value);
        event->SetExtraLong(ok ? 1 : 0);
        // The clone has a buffer of its own, so the two threads never share one string's data.
        event->SetString(error.Clone());
        // The event now belongs to the queue and is handled later on the main thread;
        // OnCopyNotice() can therefore take the same mutex without waiting on itself.
        wxQueueEvent(list, event);
    }
};

// Heard on the copying thread; hands every notice to the main thread and
// deletes itself after the last one.
class ProjList::ExportObserver : public CopyObserver {
public:
    explicit ExportObserver(std::shared_ptr<CopyLink> link) : m_link(std::move(link)) {}
    void OnCopyProgress(uint64_t copied, uint64_t total) override
    {
        // 512 of 2048 bytes gives 25. A total of 0 counts as 100, which also avoids a division by
        // zero.
        const int percent = total ? int(copied * 100 / total) : 100;
        // Posting only when the whole percent changes keeps small copy steps from flooding the
        // event queue. Starting from -1 lets a first value of 0 through.
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        m_link->Post(kCopyProgressNotice, percent);
    }
    void OnCopyEnded(bool ok, const wxString& error) override
    {
        m_link->Post(kCopyEndedNotice, 100, ok, error);
        // The observer must come from new, and whoever reports the end must not touch it after
        // this call.
        delete this;
    }

private:
    // Shared with the list, so the mutex stays valid whichever of the two goes first.
    std::shared_ptr<CopyLink> m_link;
    int m_lastPercent = -1;
};

ProjList::ProjList(wxWindow* parent)
    : ZelListView(parent, kWindowId),
      m_activeFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, wxT("DejaVu"))
{
    // The two folder pictures must be added first and in this order, to match kProjectImage (0)
    // and kActiveProjectImage (1). The arrows may move, as their indexes are taken from Add().
    // AssignImageList() passes ownership of the images to the control.
    auto* images = new wxImageList(16, 16, true);
    images->Add(wxArtProvider::GetBitmap(zelART_MISC_FOLDER_CLOSED_16x16, wxART_OTHER));
    images->Add(wxArtProvider::GetBitmap(zelART_MISC_FOLDER_NORMAL_16x16, wxART_OTHER));
    m_sortUpImage = images->Add(wxArtProvider::GetBitmap(zelART_MISC_ARROW_UP, wxART_OTHER));
    m_sortDownImage = images->Add(wxArtProvider::GetBitmap(zelART_MISC_ARROW_DOWN, wxART_OTHER));
    AssignImageList(images, wxIMAGE_LIST_SMALL);
    InitColumns();
}

ProjList::~ProjList()
{
    // The lock is released at the end of this block, before the wait below. The copying thread may
    // need the mutex for its last notice, and waiting while holding it would block both threads
    // for good.
    if (m_copy) {
        std::lock_guard<std::mutex> lock(m_copy->mutex);
        m_copy->list = nullptr;
    }
    // The window goes at shutdown: the copy on the stick is finished first.
    Project::WaitForCopies();
}

void ProjList::InitColumns()
{
    InsertColumn(0, GetStr(PROJECT_NAME_LABEL), wxLIST_FORMAT_LEFT, 400);
    InsertColumn(1, GetStr(LAST_UPDATED_LABEL), wxLIST_FORMAT_LEFT, 230);
    ZelListView::InitColumns();
}

wxString ProjList::GetSpecialItemText()
{
    return wxString(wxT("< ")) + GetStr(CREATE_NEW_PROJECT_LABEL) + wxT(" >");
}

// The pointer leads into projects and is good only until the next Fill().
Project* ProjList::SelectedProject() const
{
    if (m_selectedData < 0 || size_t(m_selectedData) >= projects.GetCount())
        return nullptr;
    return &projects[size_t(m_selectedData)];
}

void ProjList::Fill()
{
    Freeze();
    // The selection is kept by folder: two projects may carry one name.
    const Project* before = SelectedProject();
    // The folder is copied as text because Clear() below ends the object that before points to.
    const wxString selectedFolder = before ? before->GetDirectoryPath() : wxString();
    const bool specialSelected = m_selectedData == kSpecialItemData;

    projects.Clear();
    Project::GetProjectList(projects, false);
    DeleteAllItems();
    AddSpecialItem();
    // The create row is the fallback: it stays selected if it was so before, or if the folder
    // selected earlier is no longer in the list.
    m_selectedData = kSpecialItemData;
    for (size_t i = 0; i < projects.GetCount(); ++i) {
        Project& p = projects[i];
        wxDateTime changed;
        const bool haveTime = p.GetDBModificationTime(changed);
        const bool active = p.IsActive();
        // Row 0 is left to the special item, so project 2 goes in at row 3. Its item data stays 2
        // wherever Sort() moves the row later.
        const long row = InsertItem(long(i) + 1, p.GetDisplayName(), active ? kActiveProjectImage : kProjectImage);
        SetItemFont(row, active ? m_activeFont : m_font);
        SetItemData(row, long(i));
        SetItem(row, 1, haveTime ? FormatDateText(changed) : wxString());
        if (!specialSelected && !selectedFolder.empty() && p.GetDirectoryPath() == selectedFolder) {
            SelectRow(row);
            m_selectedData = long(i);
        }
        p.CloseDB();
    }
    Sort();
    Thaw();
}

// Receives item data, not row numbers. Negative data marks rows that are not projects and is left
// to the base class; an index beyond the array compares as equal.
int ProjList::CompareItems(long data1, long data2)
{
    if (data1 < 0 || data2 < 0)
        return ZelListView::CompareItems(data1, data2);
    if (size_t(data1) >= projects.GetCount() || size_t(data2) >= projects.GetCount())
        return 0;
    const Project& a = projects[size_t(data1)];
    const Project& b = projects[size_t(data2)];
    int result = 0;
    if (m_sortColumn == 1) {
        // Unless both times can be read, the two projects count as equal.
        wxDateTime ta, tb;
        if (a.GetDBModificationTime(ta) && b.GetDBModificationTime(tb))
            result = ta.IsEarlierThan(tb) ? -1 : ta.IsLaterThan(tb) ? 1 : 0;
    } else {
        result = a.GetDisplayName().CmpNoCase(b.GetDisplayName());
        // CmpNoCase() promises only a sign, so the result is brought to -1, 0 or 1 before the sort
        // direction may negate it.
        result = result < 0 ? -1 : result > 0 ? 1 : 0;
    }
    return m_sortAscending ? result : -result;
}

void ProjList::ShowPopupMenu(const wxPoint&)
{
    OptMenu menu(this, GetStr(OPT_MENU_PROJECTS_TITLE));
    if (Project* p = SelectedProject()) {
        // The active project can be renamed but not opened again, deleted or exported. Delete also
        // needs a second project in the list, and export needs a removable medium at the moment
        // the menu opens.
        const bool active = p->IsActive();
        menu.Append(kOpenCommand, FormatStr(OPEN_PROJECT_LABEL, wxT("projectname"), p->GetDisplayName()));
        menu.EnableItem(kOpenCommand, !active);
        menu.Append(kDeleteCommand, GetStr(DELETE_PROJECT_LABEL));
        menu.EnableItem(kDeleteCommand, !active && projects.GetCount() > 1);
        menu.Append(kExportCommand, GetStr(EXPORT_PROJECT_LABEL));
        menu.EnableItem(kExportCommand, !active && FindRemovableMedia() > 0);
        menu.Append(kRenameCommand, GetStr(RENAME));
    }
    menu.Append(kCreateCommand, GetStr(CREATE_NEW_PROJECT_LABEL));
    // The choice comes back as a menu command (OnMenuCommand).
    menu.Popup();
}

void ProjList::OnMenuCommand(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case kDeleteCommand:
        OnDelete();
        break;
    case kCreateCommand:
        OnSpecialItemActivated();
        break;
    case kOpenCommand:
        OnItemActivated();
        break;
    case kExportCommand:
        OnExport();
        break;
    case kRenameCommand:
        OnRename();
        break;
    default:
        event.Skip();
    }
}

void ProjList::OnItemActivated()
{
    if (MeasurementBlocks(this))
        return;
    Project* p = SelectedProject();
    if (!p)
        return;
    // By folder: the display name may be shared, or differ only in case.
    if (!p->IsActive()) {
        p->MakeActive(true);
        // Moves the active picture and font to the new row. It refills projects, so p is not used
        // after this.
        Fill();
    }
    PostGotoPage(this, kTaskListPageId);
}

void ProjList::OnSpecialItemActivated()
{
    if (MeasurementBlocks(this))
        return;
    if (Project* created = Project::CreateNew(nullptr, "ProjList::OnSpecialItemActivated")) {
        created->MakeActive(true);
        // CreateNew() hands the object over, so it is deleted here once the project has been made
        // active.
        delete created;
    }
    PostGotoPage(this, kTaskListPageId);
}

void ProjList::OnDelete()
{
    if (MeasurementBlocks(this))
        return;
    // The row is noted while the project is still listed, because the choice of the next selection
    // starts from it.
    const long row = FindSelectedDataIndex();
    Project* p = SelectedProject();
    if (p && !p->IsActive() && ShowConfirmDeleteProjectDialog(this, p->GetDisplayName())) {
        // Copied before Delete(), so that the error box does not depend on the object's state
        // after a failed attempt.
        const wxString name = p->GetDisplayName();
        if (!p->Delete()) {
            ShowErrorDeleteProjectDialog(this, name);
        } else if (row >= 0) {
            DeleteItem(row);
            // The row below moves up into the gap and gets selected. If the last of rows 0 to 3
            // goes, next is 3 with 3 rows left, so it becomes 2.
            long next = row;
            if (next >= GetItemCount())
                next = std::max(0L, long(GetItemCount()) - 1);
            if (next < GetItemCount())
                SelectRow(next);
            // The item data still counts the deleted project, so rows and array are rebuilt
            // together. The neighbour is then selected once more by its position.
            Fill();
            if (next < GetItemCount())
                SelectRow(next);
            return;
        }
    }
    SetFocus();
}

void ProjList::OnRename()
{
    if (MeasurementBlocks(this))
        return;
    Project* p = SelectedProject();
    if (!p)
        return;
    EditTextDialog dialog(this, GetStr(PROJECT_NAME_LABEL));
    dialog.m_value = p->GetDisplayName();
    if (dialog.ShowModal() != wxID_OK) {
        SetFocus();
        return;
    }
    const wxString name = dialog.m_value.Strip(wxString::both);
    // A blank name would leave a row nobody can read: the old name stays.
    if (name.empty()) {
        SetFocus();
        return;
    }
    wxLogDebug("Set new name %s", name);
    p->SetDisplayName(name);
    p->UpdateListedName(name);
    const bool active = p->IsActive();
    if (active) {
        // The instrument holds a Project object of its own for the active project, which must get
        // the new name too. The block keeps the lock just for that change and releases it before
        // the pages are updated.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* instrument = Instrument::Find();
        if (Project* current = instrument ? instrument->GetProject() : nullptr)
            current->SetDisplayName(name);
    }
    const long row = FindSelectedDataIndex();
    if (row >= 0)
        SetItemText(row, name);
    if (active && PageMgr::Exists())
        PageMgr::GetInstance()->DoOnUpdateName();
    // Sorts the row in under its new name; the selection survives because Fill() finds it by
    // folder.
    Fill();
}

void ProjList::OnExport()
{
    if (MeasurementBlocks(this))
        return;
    Project* p = SelectedProject();
    // Asked again although the menu greys the entry out, since the medium may have been pulled
    // after the menu opened.
    if (!p || p->IsActive() || FindRemovableMedia() < 1)
        return;
    if (m_copy) {
        ShowErrorCopyProjectRunningDialog(this);
        return;
    }
    if (AskExport(this, GetStr(EXPORT_PROJECT_CONFIRM_DIALOG_TEXT)) != wxID_YES)
        return;
    // The separator is kept at the end of the export directory, so the project's own folder name
    // can be appended directly. A project folder ending in P7 is exported to P7 below that
    // directory.
    exportPath = wxFileName::DirName(Project::GetExportDirectoryPath()).GetPath(wxPATH_GET_SEPARATOR) +
                 p->GetFolder().GetDirs().Last();
    // A plain file of that name also counts as existing. The answer goes on to CopyTo(), which is
    // reached with exists set only after the operator agreed to overwrite.
    const bool exists = wxFileName::DirExists(exportPath) || wxFileName::FileExists(exportPath);
    if (exists && AskExport(this, FormatStr(EXPORT_PROJECT_CONFIRM_OVERWRITE_DIALOG_TEXT, wxT("filename"),
                                            exportPath)) != wxID_YES) {
        exportPath.clear();
        return;
    }
    // Link and result fields are set up before CopyTo(), because the copying thread may post its
    // first notice before that call returns.
    m_copy = std::make_shared<CopyLink>();
    m_copy->list = this;
    m_copyOk = false;
    m_copyError.clear();
    auto* observer = new ExportObserver(m_copy);
    if (!p->CopyTo(exportPath, observer, exists)) {
        // Not started: the observer hears nothing, so it is ours to delete.
        delete observer;
        m_copy->list = nullptr;
        m_copy.reset();
        // m_copyOk is still false here, so the shared report shows the error text.
        wxCommandEvent finished(wxEVT_MENU, kCopyFinishedCommand);
        ProcessWindowEvent(finished);
        return;
    }
    // The copy runs on its own thread; the window keeps turning meanwhile.
    m_progress = std::make_unique<wxProgressDialog>(GetStr(EXPORT_PROJECT_DIALOG_TITLE),
                                                    GetStr(EXPORT_PROJECT_PROGRESS_DIALOG_TEXT), 100, this,
                                                    wxPD_APP_MODAL | wxPD_AUTO_HIDE);
}

void ProjList::OnCopyNotice(wxThreadEvent& event)
{
    if (event.GetId() == kCopyProgressNotice) {
        // 100 is held back because a wxPD_AUTO_HIDE window closes itself at its maximum; the ended
        // notice removes the window instead.
        if (m_progress && event.GetInt() < 100)
            m_progress->Update(event.GetInt());
        return;
    }
    if (event.GetId() != kCopyEndedNotice)
        return;
    m_copyOk = event.GetExtraLong() != 0;
    m_copyError = event.GetString();
    // The application-modal progress window goes first, so that it does not stand in the way of
    // the report box. Dropping m_copy then allows the next export.
    m_progress.reset();
    if (m_copy) {
        std::lock_guard<std::mutex> lock(m_copy->mutex);
        m_copy->list = nullptr;
    }
    m_copy.reset();
    wxCommandEvent finished(wxEVT_MENU, kCopyFinishedCommand);
    ProcessWindowEvent(finished);
}

void ProjList::OnCopyFinished(wxCommandEvent&)
{
    // The old destination exists after a failed replacement too: only the
    // copy's own result tells that the new one arrived.
    if (m_copyOk && wxFileName::DirExists(exportPath))
        TellExport(this, FormatStr(EXPORT_PROJECT_SUCCESS_DIALOG_TEXT, wxT("filename"), exportPath), wxOK);
    else
        TellExport(this, GetStr(EXPORT_PROJECT_ERROR_DIALOG_TEXT), wxOK | wxICON_ERROR);
    SetFocus();
}

HelpItems ProjList::GetHelpItems()
{
    return {
        {"Projects",
         "Data are organised into Tasks and Projects. A task is an individual VES sounding, an ERT profile, ERT 3D "
         "volume, or a Korvalin Log record. Projects are a way to group a number of tasks together.",
         wxString()},
        {"TIP",
         "Use the left arrow key to sort a column; use the right arrow key to select a column.\n\nWhen using ORVA "
         "Korvalin NQ Toolbox for data transfer (recommended), it is only possible to download whole projects. If "
         "it is important to download a set of tasks separately, create them in separate projects during data "
         "collection. The transfer tool and further resources are available from the instrument's supplier.",
         wxString()},
    };
}

void ProjList::OnKey(wxKeyEvent& event)
{
    if (event.GetKeyCode() == kKeyF9) {
        ContextualHelpDialog help(this, GetHelpItems());
        help.ShowModal();
        return;
    }
    // Other keys go on to the list's own handling, such as moving the selection.
    event.Skip();
}

} // namespace korvalin
