#ifndef KORVALIN_UI_PAGES_PROJECTS_TASK_DIALOG_H
#define KORVALIN_UI_PAGES_PROJECTS_TASK_DIALOG_H

// "Create New Task": the operator picks a spread from the index of spread
// files, a protocol made for that spread and the minimum electrode spacing
// along the axes the spread uses; the choice is written into the task.

#include "ui/kit/help_dialog.h"

#include <wx/dialog.h>

namespace korvalin {

class ChoiceSetting;
class NumericSetting;
class SettingsList;
class Task;

class TaskDialog : public wxDialog {
public:
    // Window ids inside the dialog.
    enum {
        ID_SPREAD = 0,
        ID_PROTOCOL = 1,
        ID_SPACE_X = 2,
        ID_SPACE_Y = 3,
        ID_SPACE_Z = 4,
        ID_LIST = 8,
    };
    static constexpr int kWidth = 560;
    // The value column; the labels take the rest of the 560 pixels.
    static constexpr int kSettingWidth = 170;

    // task: edited in place, not owned.
    TaskDialog(wxWindow* parent, Task* task);
    ~TaskDialog() override;

    void CreateControls();
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;
    // Every enabled spacing row holds a number above 0.
    bool ValidateSpacing();

    ChoiceSetting* GetSpreadChoice() const { return m_spread; }
    ChoiceSetting* GetProtocolChoice() const { return m_protocol; }
    NumericSetting* GetSpacingRow(int axis) const { return m_space[axis]; }
    SettingsList* GetList() const { return m_list; }

    // The guidance of the row at index (empty: none).
    static HelpItems GetHelpItems(int rowIndex);

private:
    void OnSpreadSelected(wxCommandEvent& event);
    void FillProtocols();
    void OnButton(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    // The checks of OK, then the transfer; ends the dialog when both pass.
    void Accept();

    Task* m_task;
    NumericSetting* m_space[3] = {nullptr, nullptr, nullptr};
    double m_remembered[3] = {0, 0, 0};
    class IndexProgress* m_progress = nullptr;
    ChoiceSetting* m_spread = nullptr;
    ChoiceSetting* m_protocol = nullptr;
    SettingsList* m_list = nullptr;
    bool m_fillingSpread = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
