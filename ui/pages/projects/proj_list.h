#ifndef KORVALIN_UI_PAGES_PROJECTS_PROJ_LIST_H
#define KORVALIN_UI_PAGES_PROJECTS_PROJ_LIST_H

// The list of the projects on the data card with their actions: open (make
// active), create, rename, delete and export to USB memory. Every action
// works on the project copy of the selected row; a project is known by its
// folder, never by its display name (names need not be unique).

#include "storage/project.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_list_view.h"

#include <memory>

class wxProgressDialog;

namespace korvalin {

class ProjList : public ZelListView {
public:
    static constexpr int kWindowId = 7015;
    // Option-menu commands.
    static constexpr int kDeleteCommand = 7072;
    static constexpr int kCreateCommand = 7073;
    static constexpr int kOpenCommand = 7074;
    static constexpr int kExportCommand = 7076;
    static constexpr int kRenameCommand = 7082;
    // A background copy has ended.
    static constexpr int kCopyFinishedCommand = 8791;
    // The task list page, where open and create lead.
    static constexpr int kTaskListPageId = 7020;
    // Image list indexes.
    static constexpr int kProjectImage = 0;
    static constexpr int kActiveProjectImage = 1;

    explicit ProjList(wxWindow* parent);
    ~ProjList() override;

    void Fill() override;
    void OnDelete() override;
    void OnItemActivated() override;
    void OnSpecialItemActivated() override;
    void ShowPopupMenu(const wxPoint& position) override;
    int CompareItems(long data1, long data2) override;
    void InitColumns() override;
    wxString GetSpecialItemText() override;

    void OnRename();
    void OnExport();

    const ProjectArray& GetProjects() const { return projects; }
    const wxString& GetExportPath() const { return exportPath; }
    // While a background export runs (its progress window is shown).
    bool IsExporting() const { return m_copy != nullptr; }
    wxProgressDialog* GetExportProgress() const { return m_progress.get(); }

    static HelpItems GetHelpItems();

private:
    struct CopyLink;
    class ExportObserver;

    // The selected project, or null (special row, stale or no selection).
    Project* SelectedProject() const;
    void OnMenuCommand(wxCommandEvent& event);
    void OnCopyFinished(wxCommandEvent& event);
    void OnCopyNotice(wxThreadEvent& event);
    void OnKey(wxKeyEvent& event);

    wxFont m_activeFont;
    ProjectArray projects;
    wxString exportPath;
    // The running export: the link its observer posts through, and its window.
    std::shared_ptr<CopyLink> m_copy;
    std::unique_ptr<wxProgressDialog> m_progress;
    bool m_copyOk = false;
    wxString m_copyError;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
