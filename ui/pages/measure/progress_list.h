#ifndef KORVALIN_UI_PAGES_MEASURE_PROGRESS_LIST_H
#define KORVALIN_UI_PAGES_MEASURE_PROGRESS_LIST_H

// The list of the progress page: can a measurement start now (or why not),
// what can be done next (start, stop, a roll-along station, the electrode
// selection, go and create a task) and the newest measuring-log entries of
// the active task. Rebuilt from the instrument and the project database on
// every entry of the page and every measuring hook; the operator acts on the
// selected row with the keypad.

#include "core/points.h"
#include "core/scoped_install.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/page_list_view.h"
#include "ui/pages/measure/start_row_kind.h"

#include <functional>
#include <vector>

class wxImageList;

namespace korvalin {

class IStation;
class Instrument;
class Task;

struct ProgressRow {
    wxString time; // column 0: the time of a log entry
    wxString text; // column 1
    int image = 0;
    int kind = ROW_PLAIN;
    int logId = -1;
};

// The operator's choice in the new-station dialog.
struct NewStationChoice {
    int spreadPositionId = -1;
    GridPoint position;
};

// Opens the new-station dialog modally on parent for the task (read only while
// the dialog is open) and its stations; true, with the choice, when the
// operator accepted it. Called without the instrument lock held.
class NewStationDialogCall {
public:
    virtual ~NewStationDialogCall() = default;
    virtual bool Run(wxWindow* parent, Task* task, bool firstStation, const std::vector<IStation*>& stations,
                     NewStationChoice& choice) = 0;
};
// A dialog a test installs (not owned); none: the program's own.
inline Seam<NewStationDialogCall> g_newStationDialogSeam;
using ScopedNewStationDialog = ScopedInstall<g_newStationDialogSeam>;

// The instrument's start check as Load asks it (tests put states the
// simulation cannot reach); none: Instrument::CanStartMeasure.
using StartCheckCall = std::function<int(Instrument& instrument, bool requireDatapoints, int requiredMode)>;
inline Seam<const StartCheckCall> g_startCheckSeam;
using ScopedStartCheck = ScopedInstall<g_startCheckSeam>;

class ProgressList : public PageListView {
public:
    // Command ids of the log-options menu.
    static constexpr int kDeleteAfterCommand = 7999;
    static constexpr int kUndeleteDatasetCommand = 8000;
    static constexpr int kDeleteDatasetCommand = 8001;
    static constexpr int kMaxLogRows = 20;
    static constexpr size_t kMaxLogText = 100;

    explicit ProgressList(wxWindow* parent);
    ~ProgressList() override;

    // Rebuilds the rows and selects the one the operator most likely wants.
    // The caller holds the instrument lock.
    void Load();
    // The same, taking the instrument lock only while the instrument is
    // asked: the log is read and the list drawn without it.
    void Reload();
    // Each reloads the rows (Reload).
    void OnMeasuringStatusChanged();
    void OnEmergencyStopStatus();
    void OnMeasuringLogAdded();
    void LoadAndFocus();

    int GetRowCount() const;
    const ProgressRow* GetRow(long index) const;
    int GetRowKind(long index) const;
    int GetRowLogId(long index) const;
    // Replaces the text of the first action row of that kind.
    void SetRowText(int kind, const wxString& text);
    int GetSelectedIndex() const { return m_selectedIndex; }
    int GetSelectedKind() const { return m_selectedKind; }
    int GetInfoRowCount() const { return int(m_infoRows.size()); }
    int GetActionRowCount() const { return int(m_actionRows.size()); }

    // The log options of the selected row.
    virtual void ShowPopupMenu(const wxPoint& position);
    static HelpItems GetHelpItems(int topic);
    // The help topic of the selected row.
    int GetHelpTopic() const;

    void StartMeasuring();
    void PauseMeasuring();
    void CreateNewStation();

    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;
    wxListItemAttr* OnGetItemAttr(long item) const override;

private:
    void CreateColumns();
    // False when the log could not be read (the rows read so far stay).
    bool ReadLogRows(int taskId);
    // The rows that come from the instrument (under its lock); the task
    // whose log follows them, -1 for none, -2 when no log is read.
    int GatherRows();
    // Adds the log's rows of that task and shows them all.
    void ShowRows(int taskId);
    void OnItemSelected(wxListEvent& event);
    void OnItemActivated(wxListEvent& event);
    void OnItemRightClick(wxListEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnReturn();
    void StepSelection(int step);

    std::vector<ProgressRow> m_infoRows;
    std::vector<ProgressRow> m_actionRows;
    std::vector<ProgressRow> m_logRows;
    int m_selectedIndex = -1;
    int m_gatheredSelection = 0; // the row GatherRows chose
    bool m_gatherFailed = false;
    int m_selectedKind = -1;
    wxListItemAttr* m_infoAttr = nullptr;
    wxListItemAttr* m_actionAttr = nullptr;
};

} // namespace korvalin

#endif
