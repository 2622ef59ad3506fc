#ifndef KORVALIN_UI_PAGES_PROJECTS_ALL_PROJECTS_PAGE_H
#define KORVALIN_UI_PAGES_PROJECTS_ALL_PROJECTS_PAGE_H

// The Projects category's project list: every project on the data card,
// the active one marked, with the project actions of ProjList.

#include "ui/zel_page.h"

namespace korvalin {

class ProjList;

class AllProjectsPage : public ZelPage {
public:
    static constexpr int kWindowId = 7019;

    explicit AllProjectsPage(wxWindow* category);

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void DoOnNewProject() override;

    ProjList* GetList() const { return m_projlist; }

private:
    ProjList* m_projlist = nullptr;
};

} // namespace korvalin

#endif
