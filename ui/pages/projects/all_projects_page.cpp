/*
 * Shows the project list as a page and fills it again whenever the page is entered or the project
 * changes.
 */
#include "ui/pages/projects/all_projects_page.h"

#include "core/str_ids.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/projects/proj_list.h"

#include <wx/artprov.h>

namespace korvalin {

AllProjectsPage::AllProjectsPage(wxWindow* category)
    : ZelPage(category, kWindowId, strid::PROJECTS_LIST_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_PROJ_LIST, "wxART_OTHER_C"),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_PROJ_LIST, "wxART_OTHER_C"), true)
{
    CreateAndSetPageSizer(false);
}

wxWindow* AllProjectsPage::CreatePageWindow()
{
    // The list exists only from here on; OnEnter and DoOnNewProject assert that this has run
    // before they fill it.
    m_projlist = new ProjList(this);
    return m_projlist;
}

void AllProjectsPage::OnEnter()
{
    ZelPage::OnEnter();
    wxASSERT(m_projlist);
    m_projlist->Fill();
    m_projlist->SetFocus();
}

void AllProjectsPage::DoOnNewProject()
{
    wxASSERT(m_projlist);
    m_projlist->Fill();
}

} // namespace korvalin
