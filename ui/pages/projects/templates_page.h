#ifndef KORVALIN_UI_PAGES_PROJECTS_TEMPLATES_PAGE_H
#define KORVALIN_UI_PAGES_PROJECTS_TEMPLATES_PAGE_H

// The task templates: the tasks of the project "Templates" (made on the
// page's first entry), listed by name. From a template the operator makes a
// new task of the active project ("New from"), renames or deletes it. The
// tasks page copies tasks into the list ("Save as Template").

#include "storage/task.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_list_view.h"
#include "ui/zel_page.h"

namespace korvalin {

class Project;

class TemplatesList : public ZelListView {
public:
    static constexpr int kWindowId = 7016;
    // Option-menu commands shared with the other project lists.
    static constexpr int kCmdDelete = 7072;
    static constexpr int kCmdNewFrom = 7073;
    static constexpr int kCmdActivate = 7074;
    static constexpr int kCmdRename = 7082;
    // Where a new task leads: the receiver settings.
    static constexpr int kReceiverSettingsPageId = 7024;

    explicit TemplatesList(wxWindow* parent);
    ~TemplatesList() override;

    // Lists the tasks of project (null: the listed project again).
    virtual void FillFromProject(Project* project);

    void OnDelete() override;
    void OnSpecialItemActivated() override;
    void ShowPopupMenu(const wxPoint& position) override;
    int CompareItems(long data1, long data2) override;
    void InitColumns() override;
    wxString GetSpecialItemText() override;

    void OnAddMenu();
    void OnRename();

    Project* GetProject() const { return m_project; }
    const TaskArray& GetTemplates() const { return m_templates; }

private:
    // The selected template, or null.
    Task* Selected() const;
    // Fills again, selecting the template of id keepId, else the row at
    // fallbackRow (the last row when past the end).
    void Refill(int keepId, long fallbackRow);
    void OnMenu(wxCommandEvent& event);

    Project* m_project = nullptr;
    wxFont m_italicFont;
    TaskArray m_templates;
};

class TemplatesPage : public ZelPage {
public:
    static constexpr int kPageId = 7021;

    explicit TemplatesPage(wxWindow* category);

    wxWindow* CreatePageWindow() override;
    wxSizer* CreatePageHeaderSizer() override;
    void DoOnNewProject() override;
    void DoOnNewTask() override;
    void OnEnter() override;

    static HelpItems GetHelpItems();

    TemplatesList* GetList() const { return m_tasksList; }
    Project* GetTemplatesProject() const { return m_templatesProject; }

private:
    void OnPageKeyDown(wxKeyEvent& event);

    Project* m_templatesProject = nullptr;
    TemplatesList* m_tasksList = nullptr;
};

} // namespace korvalin

#endif
