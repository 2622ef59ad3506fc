#ifndef KORVALIN_UI_PAGES_MEASURE_BOREHOLELOG_PAGE_H
#define KORVALIN_UI_PAGES_MEASURE_BOREHOLELOG_PAGE_H

// The borehole logging page: the probe level (the depth of the next reading),
// the fluid level and the measure mode of the active task, the Start row that
// says whether a start is possible and why not, Move Up / Move Down, and a
// table of the latest measured values. Start runs a log curve, an Up or Down
// set of curves, or one of the probe procedures (electrode test, depolarize
// cycle, level check).

#include "ui/kit/help_dialog.h"
#include "ui/pages/measure/start_row_kind.h"
#include "ui/ui_event_binding.h"
#include "ui/zel_page.h"

#include <wx/panel.h>

#include <vector>

class wxGrid;
class wxSizer;

namespace korvalin {
class ZelEvent;
}

namespace korvalin {

class ChoiceSetting;
class NumericSetting;
class SettingButton;
class SettingsList;

// The state and the Start row text of a start check code.
struct BoreholeStartRow {
    int state;
    wxString text;
};
BoreholeStartRow BoreholeStartRowFor(int startCode);

class BoreholeLogFrame : public wxPanel {
public:
    // Window ids of the rows and of their list.
    static constexpr int kModeId = 8602;
    static constexpr int kFluidLevelId = 8603;
    static constexpr int kProbeLevelId = 8604;
    static constexpr int kStartId = 8605;
    static constexpr int kMoveUpId = 8606;
    static constexpr int kMoveDownId = 8607;
    static constexpr int kListId = 8611;
    static constexpr int kTableRows = 13;

    BoreholeLogFrame(wxWindow* parent, wxWindowID id, const wxString& name, const wxPoint& pos,
                     const wxSize& size, long style);

    // Only the normal paint events repaint the frame.
    void Update() override {}

    void SetActionState();
    void UpdateResults();
    // The results grid within the frame's width: the left rows grow with the
    // language's labels, and the value column gives way for them.
    void FitGridToRoom();
    int GetActionState() const { return m_actionState; }
    // The text of the Start row, in a smaller face when one line cannot hold it.
    void ShowStartText(SettingButton* start, const wxString& text);

    wxGrid* GetGrid() const { return m_grid; }
    SettingsList* GetList() const;
    ChoiceSetting* GetModeRow() const;
    NumericSetting* GetProbeLevelRow() const;
    NumericSetting* GetFluidLevelRow() const;
    SettingButton* GetStartRow() const;

private:
    void OnButtonPressed(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    // The face of the Start row's text for the width the row gives it now.
    void FitStartText();

    wxGrid* m_grid = nullptr;
    int m_actionState = ROW_NOT_READY;
    // The width the Start row's text asks of the row, whatever it says.
    int m_startTextMinWidth = 0;
    // The sizer of the rows left of the grid.
    wxSizer* m_rowsColumn = nullptr;
};

class BoreholeLogPage : public ZelPage {
public:
    static constexpr int kPageId = 7029;

    explicit BoreholeLogPage(wxWindow* category);
    ~BoreholeLogPage() override;

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;
    void OnMeasuringStatusChanged(int status) override;
    void OnEmergencyStopStatus(bool active) override;
    void OnAnalysisReady(int value) override;

    // The action of the Start row.
    void Start();
    void MoveUp() { Move(+1); }
    void MoveDown() { Move(-1); }

    // The help items of the row at index of the settings list.
    static HelpItems HelpForRow(int index);

    BoreholeLogFrame* GetFrame() const { return m_panel; }
    double GetSpacingZ() const { return m_spacingZ; }
    int GetStepFactor() const { return m_stepFactor; }

private:
    void Move(int direction);
    // Makes (0, 0, level) the active task's unsaved towed position.
    void SetProbeLevel(double level);
    void OnPageKeyDown(wxKeyEvent& event);
    // The levels the rows showed for remote positions: a row still showing
    // that text is left as it is.
    bool ProbeRowUnchangedRemote() const;
    bool FluidRowUnchangedRemote() const;
    // Writes the probe and fluid levels of the rows to the task (the lock held).
    void StoreLevels(bool writePosition);
    void RunMeasurement(int mode);

    double m_spacingZ = 0;
    int m_stepFactor = 0;
    BoreholeLogFrame* m_panel = nullptr;
    wxString m_remoteProbeText;
    wxString m_remoteFluidText;
    // The data manager's new values: the table follows them while shown.
    UIEventBinding m_dataChanged;
};

} // namespace korvalin

#endif
