#ifndef KORVALIN_UI_PAGES_PROJECTS_TASKS_LIST_H
#define KORVALIN_UI_PAGES_PROJECTS_TASKS_LIST_H

// The tasks of the active project: a special first row that creates a task,
// one row per task (the active one bold italic with its own icon), sorting by
// name, creation time or size, and the option menu with opening, renaming,
// deleting, copying into a new task or into the templates, and the exports
// to USB memory.

#include "storage/change_stamp.h"
#include "storage/task.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/zel_list_view.h"

#include <wx/font.h>

class wxImageList;

namespace korvalin {

class OptMenu;
class Project;

// The instrument's project, null without one; the caller holds the
// instrument lock.
Project* LockedProject();

class TasksList : public ZelListView {
public:
    static constexpr int kWindowId = 7016;
    // The option menu's command ids.
    enum Command {
        CMD_DELETE = 7072,
        CMD_CREATE = 7073,
        CMD_OPEN = 7074,
        CMD_EXPORT_DAT = 7076,
        CMD_EXPORT_TXT = 7077,
        CMD_EXPORT_USF = 7078,
        CMD_EXPORT_LAS = 7079,
        CMD_RENAME = 7082,
        CMD_SAVE_AS_TEMPLATE = 7083,
        CMD_NEW_FROM = 7084,
    };
    // The page the operator goes on to after a task was opened, made or copied.
    static constexpr int kReceiverSettingsPageId = 7024;

    explicit TasksList(wxWindow* parent);
    ~TasksList() override;

    void Fill() override;
    void OnDelete() override;
    void OnItemActivated() override;
    void OnSpecialItemActivated() override;
    void ShowPopupMenu(const wxPoint& position) override;
    int CompareItems(long data1, long data2) override;
    void InitColumns() override;
    wxString GetSpecialItemText() override;

    void OnRename();
    void OnSaveAsTemplate();
    void OnNewFromOther();
    // The four exports of the selected task.
    void Export();
    void TxtExport();
    void UsfExport();
    void LasExport();

    // The option menu as it would open now for the selected row (filled,
    // not shown); the caller owns it.
    OptMenu* BuildPopupMenu();

    const TaskArray& GetTasks() const { return m_tasks; }
    // The listed task the selection shows, or null.
    Task* GetSelectedTask() const;

    // "45.0m X 10.0m": x always, y and z when not zero.
    static wxString FormatExtent(const WorldPoint& extent);
    static HelpItems GetHelpItems();

private:
    enum class Format { Dat, Txt, Usf, Las };
    void RunExport(Format format);
    void OnMenuCommand(wxCommandEvent& event);
    void OnExportCommand(wxCommandEvent& event);
    void OnListKeyDown(wxKeyEvent& event);
    void GotoReceiverSettings();
    void TellFailure(int textId);
    // While a measurement runs: the common message, and true.
    bool RefusedWhileMeasuring();

    wxFont m_activeFont;
    TaskArray m_tasks;
    // The project database as it was when m_tasks was read.
    ChangeStamp m_filledStamp;
    wxImageList* m_images = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
