#ifndef KORVALIN_UI_PAGES_PROJECTS_TASKS_PAGE_H
#define KORVALIN_UI_PAGES_PROJECTS_TASKS_PAGE_H

// The Task List page of the Projects category: its header and the list of
// the active project's tasks.

#include "ui/zel_page.h"

namespace korvalin {

class TasksList;

class TasksPage : public ZelPage {
public:
    static constexpr int kWindowId = 7020;

    explicit TasksPage(wxWindow* category);

    wxWindow* CreatePageWindow() override;
    wxSizer* CreatePageHeaderSizer() override;
    wxString GetPageTitle() override;
    void DoOnNewProject() override;
    void DoOnNewTask() override;
    void OnEnter() override;

    TasksList* GetList() const { return m_tasksList; }

private:
    TasksList* m_tasksList = nullptr;
};

} // namespace korvalin

#endif
