/*
 * Puts the task list on a page under a header row with a folder icon and the page title. The
 * constructor makes the list and then has the page laid out around it. New projects and tasks
 * refresh the list only while the page is on screen; a hidden page catches up in OnEnter.
 */
#include "ui/pages/projects/tasks_page.h"

#include "core/str_ids.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/projects/tasks_list.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace korvalin {

namespace {

const wxColour kHeaderText(0, 32, 96);

wxBitmap PageArt(const char* prefix)
{
    // The prefix picks the variant of one picture: "zelART_TAB_ICONS_" becomes
    // "zelART_TAB_ICONS_SCHEDULE".
    return wxArtProvider::GetBitmap(wxString(prefix) + wxT("SCHEDULE"), "wxART_OTHER_C");
}

} // namespace

TasksPage::TasksPage(wxWindow* category)
    : ZelPage(category, kWindowId, strid::TASKS_LIST_LABEL, PageArt("zelART_MAIN_MENU_"),
              PageArt("zelART_TAB_ICONS_"), true)
{
    // The list has to exist before the sizer is made, since CreatePageWindow only hands it out and
    // asserts that it is there.
    m_tasksList = new TasksList(this);
    CreateAndSetPageSizer(false);
}

wxWindow* TasksPage::CreatePageWindow()
{
    wxASSERT(m_tasksList);
    return m_tasksList;
}

wxSizer* TasksPage::CreatePageHeaderSizer()
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(4);
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(zelART_MISC_FOLDER_NORMAL_16x16,
                                                                         "wxART_OTHER_C")),
             0, wxALIGN_CENTER_VERTICAL);
    // The row decides the width, so that a long title is cut rather than
    // pushing the row wider than the page.
    m_PageHeaderLabel = new wxStaticText(this, wxID_ANY, GetPageTitle(), wxDefaultPosition, wxDefaultSize,
                                         wxST_NO_AUTORESIZE);
    m_PageHeaderLabel->SetForegroundColour(kHeaderText);
    // The minimum width of 0 lets the label shrink, while its height still comes from the text.
    m_PageHeaderLabel->SetMinSize(wxSize(0, m_PageHeaderLabel->GetBestSize().y));
    row->Add(m_PageHeaderLabel, 1, wxEXPAND | wxLEFT, 2);
    return row;
}

wxString TasksPage::GetPageTitle()
{
    return GetName();
}

void TasksPage::DoOnNewProject()
{
    if (!IsShownOnScreen())
        return;
    m_PageHeaderLabel->SetLabel(GetPageTitle());
    m_tasksList->Fill();
}

void TasksPage::DoOnNewTask()
{
    if (IsShownOnScreen())
        m_tasksList->Fill();
}

void TasksPage::OnEnter()
{
    ZelPage::OnEnter();
    // Only the answer leaves the locked block; Fill takes the lock itself when it looks up the
    // project.
    bool hasProject = false;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        if (Instrument* instrument = Instrument::Find())
            hasProject = instrument->FindProject() != nullptr;
    }
    m_PageHeaderLabel->SetLabel(GetPageTitle());
    // Without a project the rows are left as they are, but the list still gets the focus.
    if (hasProject)
        m_tasksList->Fill();
    m_tasksList->SetFocus();
}

} // namespace korvalin
