/*
 * Lists the tasks of the templates project and turns the operator's choice into a new, renamed or
 * deleted task. The page finds that project on entry and passes it to the list, which keeps the
 * pointer and reads the tasks into m_templates on each fill. A row's item data and m_selectedData
 * are indexes into that array, so they hold only until the next fill. Menu commands arrive in
 * OnMenu; rename and delete end in Refill, while a new task leads on to the receiver settings.
 */
#include "ui/pages/projects/templates_page.h"

#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "storage/project.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/edittextdlg.h"
#include "ui/measuring_calls.h"
#include "ui/opt_menu.h"
#include "ui/pages/projects/page_header.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/log.h>

#include <algorithm>

namespace korvalin {

namespace {

wxBitmap SmallArt(const char* id)
{
    return wxArtProvider::GetBitmap(id, "wxART_OTHER_C", wxSize(16, 16));
}

// The instrument's project (not owned), or null; the caller holds the lock.
Project* InstrumentProject()
{
    Instrument* in = Instrument::Find();
    return in ? in->GetProject() : nullptr;
}

} // namespace

// ---- TemplatesList ------------------------------------------------------------

TemplatesList::TemplatesList(wxWindow* parent)
    : ZelListView(parent, kWindowId),
      m_italicFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, wxT("DejaVu"))
{
    auto* images = new wxImageList(16, 16, true);
    // The order fixes the image indexes: 0 is the closed template that Refill gives its rows, 2
    // and 3 are the arrows set below as sort images. A picture put in front of them would shift
    // these numbers.
    for (const char* id : {zelART_MISC_TEMPLATE_SMALL_CLOSED, zelART_MISC_DOC_SMALL_ACTIVE, zelART_MISC_ARROW_UP,
                           zelART_MISC_ARROW_DOWN})
        images->Add(SmallArt(id));
    // Assigning, unlike SetImageList, hands the image list to the control, which deletes it.
    AssignImageList(images, wxIMAGE_LIST_SMALL);
    m_sortUpImage = 2;
    m_sortDownImage = 3;
    TemplatesList::InitColumns();
    Bind(wxEVT_MENU, &TemplatesList::OnMenu, this, kCmdDelete, kCmdRename);
}

TemplatesList::~TemplatesList()
{
    m_templates.Clear();
}

void TemplatesList::InitColumns()
{
    ZelListView::InitColumns();
    InsertColumn(0, GetStr(strid::TASK_TEMPLATES_LABEL), wxLIST_FORMAT_LEFT, 600);
}

wxString TemplatesList::GetSpecialItemText()
{
    return wxT("< ") + wxString(GetStr(strid::CREATE_NEW_TASK_LABEL)) + wxT(" >");
}

void TemplatesList::OnSpecialItemActivated()
{
    wxLogDebug("Implement copy to active project");
}

Task* TemplatesList::Selected() const
{
    // A negative or outdated index gives null. The pointer goes into m_templates, so it must not
    // be used after Refill has cleared the array.
    if (m_selectedData < 0 || size_t(m_selectedData) >= m_templates.GetCount())
        return nullptr;
    return &m_templates[size_t(m_selectedData)];
}

void TemplatesList::FillFromProject(Project* project)
{
    if (project)
        m_project = project;
    // The selection follows the template, not the row: a rename re-sorts.
    const Task* selected = Selected();
    // The id and the row are passed as plain numbers, because Refill clears the array that
    // selected points into. With nothing selected the id is -1, which skips the search, and only
    // the row counts.
    Refill(selected ? selected->GetID() : -1, FindSelectedDataIndex());
}

void TemplatesList::Refill(int keepId, long fallbackRow)
{
    Freeze();
    // Rows, array and selection are emptied together, since the row data and m_selectedData are
    // indexes into the array that is being replaced.
    DeleteAllItems();
    m_templates.Clear();
    m_selectedData = kNoSelection;
    if (m_project)
        m_project->GetTasks(m_templates, false);
    for (size_t i = 0; i < m_templates.GetCount(); ++i) {
        const long row = InsertItem(long(i), m_templates[i].GetName(), 0);
        SetItemTextColour(row, m_textColour);
        SetItemFont(row, m_font);
        // Sorting moves the rows but not m_templates, so after Sort the row number is no longer
        // the index; the item data keeps the link.
        SetItemData(row, long(i));
    }
    Sort();
    const long count = GetItemCount();
    long row = -1;
    // Searched after sorting and by id, so the template is found at its new row even when its name
    // has changed.
    for (long r = 0; keepId >= 0 && r < count && row < 0; ++r) {
        if (m_templates[size_t(GetItemData(r))].GetID() == keepId)
            row = r;
    }
    // With three rows and the middle one deleted, fallbackRow 1 picks the template that moved up;
    // with the last one deleted, fallbackRow 2 is cut to 1. A negative fallbackRow gives the first
    // row, and an empty list stays without a selection.
    if (row < 0 && count > 0)
        row = fallbackRow < 0 ? 0 : std::min(fallbackRow, count - 1);
    if (row >= 0) {
        m_selectedData = long(GetItemData(row));
        SelectRow(row);
    }
    Thaw();
}

int TemplatesList::CompareItems(long data1, long data2)
{
    // A nonzero answer of the base class stands as it is, without the reversal for descending
    // order applied below.
    const int base = ZelListView::CompareItems(data1, data2);
    if (base != 0)
        return base;
    if (data1 < 0 || data2 < 0 || size_t(data1) >= m_templates.GetCount() ||
        size_t(data2) >= m_templates.GetCount())
        return 0;
    const Task& a = m_templates[size_t(data1)];
    const Task& b = m_templates[size_t(data2)];
    int result;
    if (m_sortColumn == 1)
        result = a.GetTime().IsEarlierThan(b.GetTime()) ? -1 : a.GetTime().IsLaterThan(b.GetTime()) ? 1 : 0;
    else
        result = a.GetName().CmpNoCase(b.GetName());
    // Reduced to -1, 0 or 1 before the sign is turned: "alpha" against "Beta" gives -1 ascending
    // and 1 descending, as case is ignored.
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
    return m_sortAscending ? result : -result;
}

void TemplatesList::ShowPopupMenu(const wxPoint&)
{
    Task* t = Selected();
    if (!t)
        return;
    OptMenu menu(this, GetStr(strid::OPT_MENU_TASKS_TITLE));
    wxLogDebug("m_selData=%ld name=%s", m_selectedData, t->GetName());
    menu.Append(kCmdNewFrom, FormatStr(strid::NEW_FROM, wxT("name"), t->GetName()));
    menu.Append(kCmdRename, GetStr(strid::RENAME));
    menu.Append(kCmdDelete, GetStr(strid::DELETE_TEMPLATE));
    menu.Popup();
}

void TemplatesList::OnMenu(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case kCmdNewFrom:
        OnAddMenu();
        break;
    case kCmdRename:
        OnRename();
        break;
    case kCmdDelete:
        OnDelete();
        break;
    case kCmdActivate:
        OnItemActivated();
        break;
    default:
        event.Skip();
    }
}

void TemplatesList::OnAddMenu()
{
    if (MeasurementBlocks(this))
        return;
    Task* t = Selected();
    if (!t || !m_project)
        return;
    wxLogDebug("Copy  template project %s", t->GetName());
    Project* active = nullptr;
    int id = -1;
    {
        // The lock covers both finding the active project and copying into it, and its scope ends
        // before SetActiveTask. Without an active project the id stays -1 and the warning at the
        // end is shown.
        InstrumentLocker lock(__FILE__, __LINE__);
        active = InstrumentProject();
        if (active)
            id = t->SaveObject(active, m_project);
    }
    // SaveObject gives 0 after an SQL error, nothing copied; activating takes
    // the instrument lock itself.
    if (id > 0) {
        wxLogDebug("New task created id=%d", id);
        if (active->SetActiveTask(id)) {
            PostGotoPage(this, kReceiverSettingsPageId);
            return;
        }
    }
    ShowWarningBox(this, strid::TEMPLATE_NEW_FROM_FAILED, strid::TASK_TEMPLATES_LABEL, wxT("name"), t->GetName());
    SetFocus();
}

void TemplatesList::OnRename()
{
    Task* t = Selected();
    if (!t || !m_project)
        return;
    EditTextDialog dialog(this, wxT("Edit name"));
    dialog.m_value = t->GetName();
    if (dialog.ShowModal() != wxID_OK) {
        SetFocus();
        return;
    }
    wxString name = dialog.m_value;
    // Strip returns a trimmed copy and leaves name alone, so the test only refuses blank input:
    // three spaces are rejected, while " A " is stored with its spaces.
    if (name.Strip(wxString::both).empty()) {
        ShowWarningBox(this, strid::TEMPLATE_NAME_EMPTY, strid::TASK_TEMPLATES_LABEL);
        SetFocus();
        return;
    }
    wxLogDebug("Set new name %s", dialog.m_value);
    t->SetName(dialog.m_value);
    t->Rename(m_project);
    FillFromProject(nullptr);
}

void TemplatesList::OnDelete()
{
    // Read while the selection still exists; after the deletion this row number tells Refill where
    // to put the new selection.
    const long row = FindSelectedDataIndex();
    wxLogDebug("Last selected item=%ld", row);
    Task* t = Selected();
    if (!t || !m_project || !ShowConfirmDeleteTemplateDialog(this, t->GetName())) {
        SetFocus();
        return;
    }
    if (!m_project->DeleteTask(*t)) {
        ShowErrorDeleteTemplateDialog(this, t->GetName());
        SetFocus();
        return;
    }
    // The row that took the deleted one's place, or the new last row.
    Refill(-1, row);
}

// ---- TemplatesPage ------------------------------------------------------------

TemplatesPage::TemplatesPage(wxWindow* category)
    : ZelPage(category, kPageId, strid::TASK_TEMPLATES_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_TEMPLATE, "wxART_OTHER_C"),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_TEMPLATE, "wxART_OTHER_C"), true)
{
    // The list must exist before the sizer is built, because CreatePageWindow hands it out and
    // asserts that it is there.
    m_tasksList = new TemplatesList(this);
    CreateAndSetPageSizer(false);
    Bind(wxEVT_KEY_DOWN, &TemplatesPage::OnPageKeyDown, this);
}

wxWindow* TemplatesPage::CreatePageWindow()
{
    wxASSERT(m_tasksList);
    return m_tasksList;
}

wxSizer* TemplatesPage::CreatePageHeaderSizer()
{
    return CreateFolderHeaderSizer(this, GetPageTitle(), &m_PageHeaderLabel);
}

void TemplatesPage::DoOnNewProject()
{
    if (!IsShownOnScreen())
        return;
    UpdatePageHeaderLabel();
    m_tasksList->FillFromProject(m_templatesProject);
}

void TemplatesPage::DoOnNewTask()
{
    if (IsShownOnScreen())
        m_tasksList->FillFromProject(m_templatesProject);
}

void TemplatesPage::OnEnter()
{
    ZelPage::OnEnter();
    bool hasProject = false;
    {
        // The project is only tested for null under the lock, so no pointer to it is kept after
        // the scope ends.
        InstrumentLocker lock(__FILE__, __LINE__);
        hasProject = InstrumentProject() != nullptr;
    }
    UpdatePageHeaderLabel();
    // Kept once found; a card that cannot hold it leaves the page empty.
    if (!m_templatesProject)
        m_templatesProject = Project::GetTemplatesProject(true);
    if (hasProject && m_templatesProject)
        m_tasksList->FillFromProject(m_templatesProject);
    m_tasksList->SetFocus();
}

void TemplatesPage::OnPageKeyDown(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_F9) {
        ShowHelp(this, GetHelpItems());
        return;
    }
    event.Skip();
}

HelpItems TemplatesPage::GetHelpItems()
{
    return {
        {"Task Templates",
         "Allows for fast creation of a task using pre-defined spread, protocol and measurement settings. To create "
         "a template, highlight any task within the Task List, press the OPT button, and select < Save As Template>",
         {}},
        {"TIP",
         "This is a fast way to set-up the instrument if many tasks are being made in a similar environment for the "
         "same purpose.",
         {}},
    };
}

} // namespace korvalin
