#ifndef KORVALIN_UI_PAGES_PROJECTS_NEW_STATION_DLG_H
#define KORVALIN_UI_PAGES_PROJECTS_NEW_STATION_DLG_H

// Where the spread lies next (a roll-along step): the operator picks one of
// the spread file's roll-along positions, or types the station position in
// grid units; the dialog shows where the station and the spread's extent then
// lie, in grid units and in metres. It proposes the position after the task's
// last station. It stores nothing: after ShowModal() returned wxID_OK the
// caller reads m_positionIndex (the spread position id to store, 0 when the
// spread has no roll-along positions) and m_position (the grid position).

#include "core/points.h"
#include "ui/kit/help_dialog.h"

#include <wx/dialog.h>

#include <vector>

class wxStaticText;

namespace korvalin {

class ChoiceSetting;
class IStation;
class NumericSetting;
class SettingsList;
class Spread;
class Task;

class NewStationDlg : public wxDialog {
public:
    // Window ids inside the dialog.
    enum {
        kListId = 0,
        kTypeId = 1,
        kPosXId = 2,
        kPosYId = 3,
        kPosZId = 4,
        kStationTextId = 5,
        kExtentTextId = 6,
        kHelpButtonId = 7,
    };
    // Row indexes of the settings list.
    enum { kRowX = 0, kRowY = 1, kRowZ = 2, kRowType = 3, kRowOk = 4, kRowCancel = 5, kRowHelp = 6 };

    // stations: the task's stations in id order (not owned; the caller
    // deletes them after the dialog). firstStation: the task has none yet.
    NewStationDlg(wxWindow* parent, Task* task, bool firstStation, const std::vector<IStation*>& stations);
    ~NewStationDlg() override;

    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;

    // Guidance for a row of the settings list (empty: none).
    static HelpItems GetHelpItems(int row);

    // Results.
    int m_positionIndex = -1;
    GridPoint m_position;

    GridPoint m_basePosition;
    int m_defaultPositionIndex = 1;

    ChoiceSetting* GetTypeChoice() const { return m_type; }
    NumericSetting* GetField(int axis) const { return m_fields[axis]; }
    SettingsList* GetList() const { return m_list; }
    wxStaticText* GetStationText() const { return m_stationText; }
    wxStaticText* GetExtentText() const { return m_extentText; }

private:
    void CreateControls();
    Spread* GetSpread() const;
    // The roll-along position n applied on the base: the fields show it.
    void ApplyPosition(int n);
    bool Accept();
    void OnKeyDown(wxKeyEvent& event);
    void OnButtonPressed(wxCommandEvent& event);
    void OnNewPos(wxUpdateUIEvent& event);

    Task* m_task;
    std::vector<IStation*> m_stations;
    SettingsList* m_list = nullptr;
    ChoiceSetting* m_type = nullptr;
    NumericSetting* m_fields[3] = {};
    wxStaticText* m_stationText = nullptr;
    wxStaticText* m_extentText = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
