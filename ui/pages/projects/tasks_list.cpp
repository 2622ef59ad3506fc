/*
 * Shows the active project's tasks as list rows and carries out the commands of their option menu.
 * Fill copies the tasks into m_tasks and gives each task row its index there as item data; sorting
 * and GetSelectedTask go through that index, so rows may move freely while m_tasks stays as read.
 * A command takes the selected task, changes the project and then either fills the list again or
 * moves on to the receiver settings. Renaming, deleting and copying hold the instrument lock for
 * just the database step and release it before a message box opens. Opening and creating are
 * called without it.
 */
#include "ui/pages/projects/tasks_list.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/removable.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/measuring_calls.h"
#include "ui/opt_menu.h"
#include "ui/page_mgr.h"
#include "ui/pages/projects/task_dialog.h"
#include "ui/zel_page.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/log.h>

#include <cmath>

namespace korvalin {

using namespace strid;

// The range entry catches all ids from 7076 to 7079, so a new command numbered in there would land
// in OnExportCommand instead of OnMenuCommand.
wxBEGIN_EVENT_TABLE(TasksList, ZelListView)
    EVT_KEY_DOWN(TasksList::OnListKeyDown)
    EVT_MENU(TasksList::CMD_OPEN, TasksList::OnMenuCommand)
    EVT_MENU(TasksList::CMD_RENAME, TasksList::OnMenuCommand)
    EVT_MENU(TasksList::CMD_SAVE_AS_TEMPLATE, TasksList::OnMenuCommand)
    EVT_MENU(TasksList::CMD_DELETE, TasksList::OnMenuCommand)
    EVT_MENU(TasksList::CMD_NEW_FROM, TasksList::OnMenuCommand)
    EVT_MENU(TasksList::CMD_CREATE, TasksList::OnMenuCommand)
    EVT_MENU_RANGE(TasksList::CMD_EXPORT_DAT, TasksList::CMD_EXPORT_LAS, TasksList::OnExportCommand)
wxEND_EVENT_TABLE()

namespace {

// Below this a length counts as none.
constexpr double kTiny = 2.384185791015625e-7;

// Lengths match within kTiny on each axis, so rounding noise does not separate two equal sizes;
// the remote flags must agree exactly.
bool SameExtent(const WorldPoint& a, const WorldPoint& b)
{
    return std::fabs(a.x - b.x) < kTiny && std::fabs(a.y - b.y) < kTiny && std::fabs(a.z - b.z) < kTiny &&
           a.remote == b.remote;
}

// Orders by the remote flag first, unset before set, then by x, y and z. With equal flags, 45 by
// 10 comes before 45 by 20, because y decides only once x is equal. CompareItems asks SameExtent
// first, so near-equal sizes do not get here.
bool ExtentLess(const WorldPoint& a, const WorldPoint& b)
{
    if (a.remote != b.remote)
        return !a.remote;
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.z < b.z;
}

wxBitmap ListArt(const char* id)
{
    // The size must be that of the image list, which holds 16 by 16 pictures.
    return wxArtProvider::GetBitmap(id, "wxART_OTHER_C", wxSize(16, 16));
}

// The instrument's project; the caller keeps it only while the window runs
// this command (the main thread alone replaces it).
Project* ActiveProject()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    return LockedProject();
}

} // namespace

TasksList::TasksList(wxWindow* parent)
    : ZelListView(parent, kWindowId),
      m_activeFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, wxT("DejaVu"))
{
    m_images = new wxImageList(16, 16, true);
    // The order of adding fixes the image indexes: 0 closed and 1 active, which Fill passes to
    // InsertItem, then 2 and 3 for the sort arrows set below. A new picture belongs at the end.
    for (const char* id : {zelART_MISC_DOC_SMALL_CLOSED, zelART_MISC_DOC_SMALL_ACTIVE, zelART_MISC_ARROW_UP,
                           zelART_MISC_ARROW_DOWN})
        m_images->Add(ListArt(id));
    // The control owns the image list from here on and deletes it, so the destructor must not.
    AssignImageList(m_images, wxIMAGE_LIST_SMALL);
    m_sortUpImage = 2;
    m_sortDownImage = 3;
    InitColumns();
}

TasksList::~TasksList() = default;

void TasksList::InitColumns()
{
    // The columns are inserted once only; a repeated call goes straight to the base class.
    if (GetColumnCount() == 0) {
        InsertColumn(0, GetStr(TASK_NAME_LABEL), wxLIST_FORMAT_LEFT, 225);
        InsertColumn(1, GetStr(CREATED_LABEL), wxLIST_FORMAT_LEFT, 165);
        InsertColumn(2, GetStr(SIZE_LABEL), wxLIST_FORMAT_LEFT, 240);
        wxListItem item;
        // With the format as the only field in the mask, SetColumn leaves the title and the width
        // of column 0 as they were inserted.
        item.SetMask(wxLIST_MASK_FORMAT);
        item.SetAlign(wxLIST_FORMAT_LEFT);
        SetColumn(0, item);
    }
    ZelListView::InitColumns();
}

wxString TasksList::GetSpecialItemText()
{
    return wxT("< ") + wxString(GetStr(CREATE_NEW_TASK_LABEL)) + wxT(" >");
}

wxString TasksList::FormatExtent(const WorldPoint& extent)
{
    // An axis that counts as zero is dropped without a gap: x 45, y 0 and z 12 give "45.0m X
    // 12.0m", the same text as y 12 and z 0.
    wxString text = wxString::Format(wxT("%.1fm"), extent.x);
    if (std::fabs(extent.y) >= kTiny)
        text += wxString::Format(wxT(" X %.1fm"), extent.y);
    if (std::fabs(extent.z) >= kTiny)
        text += wxString::Format(wxT(" X %.1fm"), extent.z);
    return text;
}

Task* TasksList::GetSelectedTask() const
{
    // A negative or outdated index gives null, so callers have to test the result. The pointer
    // leads into m_tasks and must not be used after Fill, which clears that array.
    if (m_selectedData < 0 || size_t(m_selectedData) >= m_tasks.GetCount())
        return nullptr;
    return &m_tasks[size_t(m_selectedData)];
}

void TasksList::Fill()
{
    // The tasks are read and listed without the instrument lock, which the
    // measuring thread takes for every measure; only the window replaces
    // the project, so it stays while this runs.
    Project* project = ActiveProject();
    // The stamp is taken before the tasks are read. A change that arrives during the reading then
    // makes the next Fill see a different stamp and read again, where a later stamp would hide it.
    const ChangeStamp stamp = project ? project->GetDB().GetChangeStamp() : ChangeStamp();
    // A list of the same rows read again would show what it shows.
    if (project && stamp == m_filledStamp && GetItemCount() == int(m_tasks.GetCount()) + 1)
        return;
    Freeze();
    wxString remembered;
    // The selection is kept by name, since row numbers and indexes may both change with the new
    // reading.
    const long selected = GetFirstSelected();
    if (selected >= 0)
        remembered = GetItemText(selected, 0);

    // From here the list is rebuilt in step with m_tasks; without a project only the special row
    // remains.
    DeleteAllItems();
    AddSpecialItem();
    m_tasks.Clear();
    if (project)
        project->GetTasks(m_tasks, true);
    bool matched = false;
    for (size_t i = 0; i < m_tasks.GetCount(); ++i) {
        const Task& task = m_tasks[i];
        // Row 0 is the special row, so the task at index 2 goes into row 3 until Sort moves it.
        const long row = InsertItem(long(i) + 1, task.GetName(), task.IsActive() ? 1 : 0);
        // Only the active row carries a font of its own: the others draw
        // with the list's.
        if (task.IsActive())
            SetItemFont(row, m_activeFont);
        // This index is what ties the row to its task after sorting.
        SetItemData(row, long(i));
        SetItem(row, 1, FormatDateText(task.GetTime()));
        SetItem(row, 2,
                FormatStr(TASK_SIZE_EXPR, wxT("distance"), FormatExtent(task.GetExtent()), wxT("NumMeasures"),
                          wxString::Format(wxT("%d"), task.GetReadyCount())));
        // Names may repeat; SelectRow then runs for each match in turn, the last one in m_tasks
        // coming last.
        if (!remembered.empty() && remembered == task.GetName()) {
            SelectRow(row);
            matched = true;
        }
    }
    if (!matched)
        SelectRow(0);
    // Sorting has to wait until m_tasks and all item data are complete, because CompareItems looks
    // the tasks up through them.
    Sort();
    Thaw();
    m_filledStamp = stamp;
}

int TasksList::CompareItems(long data1, long data2)
{
    // A decision of the base class is final and is not turned round by the sort direction below.
    if (const int base = ZelListView::CompareItems(data1, data2))
        return base;
    // Item data that leads to no task compares as equal rather than reading outside the array.
    if (data1 < 0 || data2 < 0 || size_t(data1) >= m_tasks.GetCount() || size_t(data2) >= m_tasks.GetCount())
        return 0;
    const Task& a = m_tasks[size_t(data1)];
    const Task& b = m_tasks[size_t(data2)];
    int result = 0;
    switch (m_sortColumn) {
    case 1:
        result = a.GetTime().IsEarlierThan(b.GetTime()) ? -1 : a.GetTime().IsLaterThan(b.GetTime()) ? 1 : 0;
        break;
    case 2:
        // Equal sizes are ordered by their number of ready measures: 120 against 80 gives 40, so
        // the task with 80 comes first when ascending.
        if (SameExtent(a.GetExtent(), b.GetExtent()))
            result = a.GetReadyCount() - b.GetReadyCount();
        else
            result = ExtentLess(a.GetExtent(), b.GetExtent()) ? -1 : 1;
        break;
    default:
        result = a.GetName().CmpNoCase(b.GetName());
        break;
    }
    // Descending order only flips the sign, so -1 becomes 1 and equal tasks stay equal.
    return m_sortAscending ? result : -result;
}

// Without a selected task the menu has a single entry, the one that creates a task. Every other
// entry depends on the selection at the time of building.
OptMenu* TasksList::BuildPopupMenu()
{
    auto* menu = new OptMenu(this, GetStr(OPT_MENU_TASKS_TITLE));
    if (Task* task = GetSelectedTask()) {
        wxLogDebug("m_selData=%ld name=%s", m_selectedData, task->GetName());
        // Looked up once for all four exports; OnExportCommand asks again when one is chosen.
        const bool usb = FindRemovableMedia() > 0;
        menu->Append(CMD_OPEN, FormatStr(OPEN_TASK_LABEL, wxT("taskname"), task->GetName()));
        menu->EnableItem(CMD_OPEN, !task->IsActive());
        menu->Append(CMD_RENAME, GetStr(RENAME));
        menu->Append(CMD_SAVE_AS_TEMPLATE, GetStr(SAVE_TASK_AS_TEMPLATE));
        menu->Append(CMD_DELETE, GetStr(DELETE_TASK_LABEL));
        // The active task cannot be deleted, nor can the last one listed.
        menu->EnableItem(CMD_DELETE, !task->IsActive() && m_tasks.GetCount() > 1);
        const std::pair<int, int> exports[] = {{CMD_EXPORT_DAT, EXPORT_TASK_AS_DAT},
                                               {CMD_EXPORT_TXT, EXPORT_TASK_AS_TXT},
                                               {CMD_EXPORT_USF, EXPORT_TASK_AS_USF},
                                               {CMD_EXPORT_LAS, EXPORT_TASK_AS_LAS}};
        for (const auto& [id, text] : exports) {
            menu->Append(id, GetStr(text));
            menu->EnableItem(id, usb);
        }
        menu->Append(CMD_NEW_FROM, FormatStr(NEW_FROM, wxT("name"), task->GetName()));
    }
    menu->Append(CMD_CREATE, GetStr(CREATE_NEW_TASK_LABEL));
    return menu;
}

void TasksList::ShowPopupMenu(const wxPoint&)
{
    // The chosen command comes back as a menu event once the menu is gone.
    std::unique_ptr<OptMenu> menu(BuildPopupMenu());
    menu->Popup();
}

void TasksList::OnListKeyDown(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_F9) {
        ShowHelp(this, GetHelpItems());
        return;
    }
    // Other keys must be passed on, or the list would lose its own keyboard handling.
    event.Skip();
}

void TasksList::OnMenuCommand(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case CMD_OPEN:
        OnItemActivated();
        break;
    case CMD_RENAME:
        OnRename();
        break;
    case CMD_SAVE_AS_TEMPLATE:
        OnSaveAsTemplate();
        break;
    case CMD_DELETE:
        // Focus goes back to the list here as well, which covers the early return of OnDelete
        // during a measurement.
        OnDelete();
        SetFocus();
        break;
    case CMD_NEW_FROM:
        OnNewFromOther();
        break;
    case CMD_CREATE:
        OnSpecialItemActivated();
        break;
    default:
        event.Skip();
    }
}

void TasksList::GotoReceiverSettings()
{
    PostGotoPage(this, kReceiverSettingsPageId);
}

void TasksList::TellFailure(int textId)
{
    // The height of -1 lets the box fit its text. Focus returns to the list afterwards, so callers
    // can simply return.
    ZelDialog box(this, GetStr(textId), GetStr(TASKS_LIST_LABEL), wxOK | wxICON_ERROR, wxDefaultPosition,
                  wxSize(300, -1));
    box.ShowModal();
    SetFocus();
}

void TasksList::OnItemActivated()
{
    if (RefusedWhileMeasuring())
        return;
    Task* task = GetSelectedTask();
    // The active task needs no activation; choosing it only leads on to the receiver settings.
    if (task && !task->IsActive()) {
        Project* project = ActiveProject();
        // Activation takes the instrument lock itself, on this thread.
        if (!project || !project->SetActiveTask(*task)) {
            TellFailure(TASK_OPEN_FAILED);
            return;
        }
    }
    GotoReceiverSettings();
}

void TasksList::OnDelete()
{
    if (RefusedWhileMeasuring())
        return;
    Task* task = GetSelectedTask();
    // The menu disables deletion of the active task, but this method can also be called without
    // the menu, so the rule is tested again.
    if (!task || task->IsActive() || !ShowConfirmDeleteTaskDialog(this, task->GetName())) {
        SetFocus();
        return;
    }
    // The name is copied now for the error box, which opens after the deletion was tried.
    const wxString name = task->GetName();
    long row = FindSelectedDataIndex();
    bool deleted = false;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        if (Project* project = LockedProject())
            deleted = project->DeleteTask(*task);
    }
    if (!deleted) {
        ShowErrorDeleteTaskDialog(this, name);
        SetFocus();
        return;
    }
    if (row >= 0)
        DeleteItem(row);
    // Deleting the last of five rows, row 4, leaves four, so the selection moves to row 3;
    // otherwise the row that moved up is selected.
    if (row >= GetItemCount())
        row = GetItemCount() - 1;
    if (row < 0)
        row = 0;
    if (row < GetItemCount())
        SelectRow(row);
    // The neighbour is already selected, so Fill remembers its name. The removed row also makes
    // the row count differ from the size of m_tasks plus one, which rules out the early return in
    // Fill.
    Fill();
    if (row < GetItemCount())
        SelectRow(row);
    SetFocus();
}

void TasksList::OnRename()
{
    Task* task = GetSelectedTask();
    if (!task) {
        SetFocus();
        return;
    }
    EditTextDialog dialog(this, GetStr(TASK_NAME_LABEL));
    dialog.m_value = task->GetName();
    if (dialog.ShowModal() != wxID_OK) {
        SetFocus();
        return;
    }
    // Only a copy is trimmed for the test below; the name is stored with its outer blanks as
    // typed.
    const wxString name = dialog.m_value;
    // A name of blanks only would list as an empty row and export as a file
    // named by its date alone.
    if (wxString(name).Trim(true).Trim(false).empty()) {
        TellFailure(TASK_NAME_EMPTY);
        return;
    }
    wxLogDebug("Set new name %s", name);
    const wxString old = task->GetName();
    const long row = FindSelectedDataIndex();
    // The listed task takes the new name before Rename is called on it, and gets the old one back
    // if that fails or no project is there.
    task->SetName(name);
    bool renamed = false;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        if (Project* project = LockedProject()) {
            renamed = task->Rename(project);
            // The instrument's current task gets the name too when it has the same id, and only
            // after the database accepted it.
            Task* current = Instrument::Get().GetTask();
            if (renamed && current && current->GetID() == task->GetID())
                current->SetName(name);
        }
    }
    if (!renamed) {
        task->SetName(old);
        TellFailure(TASK_RENAME_FAILED);
        return;
    }
    // This has to come before Fill, which looks for the selected row's text among the new names.
    // With the old text it would find no match and select the first row.
    if (row >= 0)
        SetItemText(row, name);
    if (PageMgr* mgr = PageMgr::GetInstance())
        mgr->DoOnUpdateName();
    Fill();
    SetFocus();
}

void TasksList::OnSaveAsTemplate()
{
    if (Task* task = GetSelectedTask()) {
        wxLogDebug("Copy task to template project %s", task->GetName());
        int id = -1;
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Project* project = LockedProject();
            // The templates project is only asked for when there is a project to copy from.
            Project* templates = project ? Project::GetTemplatesProject(true) : nullptr;
            if (templates)
                id = task->SaveObject(templates, project);
        }
        // 0 is what a failed copy gives: no row has that id.
        if (id <= 0) {
            TellFailure(TASK_SAVE_AS_TEMPLATE_FAILED);
            return;
        }
    }
    SetFocus();
}

void TasksList::OnSpecialItemActivated()
{
    if (RefusedWhileMeasuring())
        return;
    Project* project = ActiveProject();
    if (!project) {
        SetFocus();
        return;
    }
    // This task exists only here until InsertTask stores it. The dialog edits it in place, so
    // cancelling leaves nothing behind in the project.
    Task task(project, -1);
    task.LoadDefaultsFromSystemDB();
    int answer = wxID_CANCEL;
    {
        TaskDialog dialog(this, &task);
        answer = dialog.ShowModal();
    }
    if (answer != wxID_OK) {
        SetFocus();
        return;
    }
    // Storing makes the task active through the measure manager, which takes
    // the instrument lock on this thread: it is not held here.
    const int id = project->InsertTask(task, true);
    if (id < 0) {
        TellFailure(TASK_CREATE_FAILED);
        return;
    }
    wxLogDebug("New task created id=%d", id);
    GotoReceiverSettings();
}

void TasksList::OnNewFromOther()
{
    if (RefusedWhileMeasuring())
        return;
    Task* task = GetSelectedTask();
    if (!task) {
        SetFocus();
        return;
    }
    wxLogDebug("Copy  template project %s", task->GetName());
    int id = -1;
    Project* project = nullptr;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        project = LockedProject();
        // The same project is target and source, so the copy joins the tasks it was made from.
        if (project)
            id = task->SaveObject(project, project);
    }
    if (id <= 0) {
        TellFailure(TASK_COPY_FAILED);
        return;
    }
    wxLogDebug("New task created id=%d", id);
    // The copy is already stored when activation fails, so the list is filled again to show it
    // before the message. The lock was released above, before this call.
    if (!project->SetActiveTask(id)) {
        Fill();
        TellFailure(TASK_OPEN_FAILED);
        return;
    }
    GotoReceiverSettings();
}

bool TasksList::RefusedWhileMeasuring()
{
    // MeasurementBlocks gets the window for its message; callers only have to return on true, as
    // focus is already back on the list.
    if (!MeasurementBlocks(this))
        return false;
    SetFocus();
    return true;
}

Project* LockedProject()
{
    Instrument* instrument = Instrument::Find();
    return instrument ? instrument->FindProject() : nullptr;
}

HelpItems TasksList::GetHelpItems()
{
    return {
        {"Task List",
         "Data are organised into projects and tasks. A task is one VES sounding, one ERT profile, one ERT 3D volume "
         "or one borehole log record.",
         {}},
        {"TIP",
         "The left arrow key sorts the selected column, the right arrow key selects the column to sort by. The Create "
         "New Task window offers a guide to the most common cable layouts.",
         {}},
    };
}

} // namespace korvalin
