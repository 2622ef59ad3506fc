/*
 * Runs the borehole logging page: a column of settings rows beside a table of the newest readings.
 * Entering the page copies probe level, fluid level and mode from the active task into the rows;
 * leaving it or starting a run writes them back under the instrument lock. A start first works out
 * the Start row's state, then runs a probe procedure on the spot or prepares the protocol and
 * hands a new session to the measure manager. When the measurement reports its end, the step
 * remembered at the start moves the probe level on.
 */
#include "ui/pages/measure/boreholelog_page.h"

#include "acqbase/acqsettings.h"
#include "core/autodisp.h"
#include "core/boreholelog.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "results/dp.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/key_passing.h"
#include "ui/kit/pause_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/measure/borehole_start_calls.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/stattext.h>
#include <wx/grid.h>
#include <wx/log.h>
#include <wx/toplevel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace korvalin {

using namespace strid;

namespace {

constexpr int kTasksPageId = 7020;
constexpr int kLengthDataType = 15;

wxString Bracketed(int stringId)
{
    return wxT("< ") + wxString(GetStr(stringId)) + wxT(" >");
}

// The value and its unit, as the table shows them.
wxString ValueText(double value, int dataType)
{
    // FormatValue fills the unit as well as returning the number. Leading blanks are cut from the
    // unit, so one blank stands between the two whatever the formatter gave.
    wxString unit;
    const wxString number = FormatValue(value, dataType, unit, 3);
    unit.Trim(false);
    return number + wxT(" ") + unit;
}

// Takes no lock itself; the callers here hold the instrument lock while they use the pointer. The
// result is null without an instrument.
Task* ActiveTask()
{
    Instrument* ins = Instrument::Find();
    return ins ? ins->GetTask() : nullptr;
}

Project* ActiveProject()
{
    Instrument* ins = Instrument::Find();
    return ins ? ins->GetProject() : nullptr;
}

wxBitmap PageArt(const char* id)
{
    return wxArtProvider::GetBitmap(id, "wxART_OTHER_C");
}

} // namespace

// The state decides what a press of Start does, the text what the operator reads. Several refusals
// share ROW_NOT_READY and differ merely in the reason shown.
BoreholeStartRow BoreholeStartRowFor(int code)
{
    switch (code) {
    case kStartOk:
    case 3:
        return {ROW_START_MEASURING, Bracketed(START_MEASURING_LABEL)};
    case kStartNoReceiverChannels:
        return {ROW_NOT_READY, GetStr(NO_RECEIVER_CHANNELS_AVAILABLE)};
    case kStartNoTask:
        return {ROW_NO_TASK, Bracketed(ERROR_NO_TASK_LABEL)};
    case kStartTransmitterNotReady:
        return {ROW_SAFETY_STOP, Bracketed(SAFETY_SWITCH_STOP)};
    case kStartNoDatapointsLeft:
        return {ROW_NOT_READY, GetStr(NO_DATA_POINTS_TO_MEASURE)};
    case kStartMeasureRunning:
        return {ROW_STOP_MEASURING, Bracketed(STOP_MEASURING_LABEL)};
    case kStartWrongMeasuringMode:
        return {ROW_NOT_READY, GetStr(NOT_A_BOREHOLE_TASK)};
    case kStartDiskSpaceLow:
        return {ROW_NOT_READY, GetStr(DISK_SPACE_LOW)};
    default:
        break;
    }
    // A code without a case of its own keeps the usual caption but is not ready, so a press of
    // Start returns without doing anything.
    return {ROW_NOT_READY, Bracketed(START_MEASURING_LABEL)};
}

// ---- The frame --------------------------------------------------------------

BoreholeLogFrame::BoreholeLogFrame(wxWindow* parent, wxWindowID id, const wxString& name, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxPanel(parent, id, pos, size, style, name)
{
    wxLogDebug("Create BOREHOLELOGFRAME");
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

    auto* list = new SettingsList(this, kListId, 32, 120, 0, 0, 0);
    auto* mode = new ChoiceSetting(list, kModeId, wxString::Format(wxT("%s:"), GetStr(SETTINGS_MEASURE_MODE_LABEL)),
                                   -1);
    // The mode number travels as client data, so entries can be reordered or renamed without
    // touching the code that reads the selection.
    const struct {
        int text;
        int mode;
    } fixed[] = {{DIRECTION_DOWN, eModeDown},
                 {DIRECTION_UP, eModeUp},
                 {ELECTRODE_TEST, eModeElectrodeCheckCurrent},
                 {DEPOLARIZE, eModeDepolarizing},
                 {LEVEL_CHECK, eModeLevelCheckCurrent}};
    for (const auto& f : fixed)
        mode->Append(GetStr(f.text), reinterpret_cast<void*>(static_cast<wxIntPtr>(f.mode)));
    std::vector<BoreholeModeAssignment> loggable;
    GetLoggableBoreholeModes(loggable);
    for (const BoreholeModeAssignment& m : loggable)
        mode->Append(GetBoreholeModeText(m.mode), reinterpret_cast<void*>(static_cast<wxIntPtr>(m.mode)));
    // A first choice until OnEnter selects the mode stored in the task; with no loggable mode
    // nothing is preselected here.
    if (!loggable.empty())
        mode->SetSelectionByClientData(loggable.front().mode, 0);

    auto* start = new SettingButton(list, kStartId, GetStr(START), -1, true, true);
    // The Start row's text asks for the width of the row's usual text, so a
    // longer reason never widens the rows; it takes what the row gives it.
    {
        wxClientDC dc(start);
        dc.SetFont(start->GetFont());
        m_startTextMinWidth = dc.GetTextExtent(Bracketed(START_MEASURING_LABEL)).x;
        start->GetButtonText()->SetMinSize(wxSize(m_startTextMinWidth, -1));
    }
    auto* up = new SettingButton(list, kMoveUpId, GetStr(MOVE_UP), -1, true, true);
    auto* down = new SettingButton(list, kMoveDownId, GetStr(MOVE_DOWN), -1, true, true);
    auto* probe = new NumericSetting(list, kProbeLevelId, wxString::Format(wxT("%s [m]: "), GetStr(PROBE_LEVEL)), -1);
    auto* fluid = new NumericSetting(list, kFluidLevelId, wxString::Format(wxT("%s [m]: "), GetStr(FLUID_LEVEL)), -1);
    // This order is the row index HelpForRow switches on: mode 0, start 1, up 2, down 3, probe
    // level 4, fluid level 5. A row added or moved here needs the same change there.
    list->SetItems({mode, start, up, down, probe, fluid}, 2);

    m_grid = new wxGrid(this, wxID_ANY, wxDefaultPosition, wxSize(300, -1));
    // The rows are made once; UpdateResults clears and refills them and shows no more than
    // kTableRows values.
    m_grid->CreateGrid(kTableRows, 3);
    m_grid->EnableEditing(false);
    m_grid->EnableGridLines(true);
    m_grid->EnableDragGridSize(false);
    m_grid->EnableDragRowSize(false);
    m_grid->EnableDragColMove(false);
    m_grid->EnableDragColSize(true);
    m_grid->SetMargins(0, 0);
    m_grid->SetColSize(0, 75);
    m_grid->SetColSize(1, 56);
    // This width has to match kValueWidth in FitGridToRoom, and the grid's 300 its kGridWidth: the
    // fit takes what is missing off this column and leaves the other two alone.
    m_grid->SetColSize(2, 151);
    m_grid->SetColLabelSize(30);
    m_grid->SetColLabelValue(0, wxT("Z"));
    m_grid->SetColLabelValue(1, GetStr(PROPERTY_SHORT));
    m_grid->SetColLabelValue(2, GetStr(VALUE));
    m_grid->SetColLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    m_grid->SetRowLabelSize(1);
    m_grid->SetRowLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    m_grid->SetLabelBackgroundColour(wxColour(239, 235, 231));
    const wxFont font(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu"));
    m_grid->SetLabelFont(font);
    m_grid->SetDefaultCellFont(font);
    m_grid->SetDefaultCellAlignment(wxALIGN_LEFT, wxALIGN_TOP);

    auto* main = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(list, 0);
    main->Add(left, 0);
    main->Add(1, 0, 1);
    // Kept for FitGridToRoom, which measures this sizer. The frame owns it through SetSizer, so
    // the raw pointer must not be deleted.
    m_rowsColumn = left;
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(m_grid, 1);
    main->Add(right, 1, wxALL, 2);
    main->Add(1, 0, 1);
    SetSizer(main);
    Layout();
    FitGridToRoom();
    Centre(wxBOTH);
    // A new size of this window lays the rows out anew, and the toolkit
    // widens them then (the chosen mode, the Start row's text): the grid
    // beside them, pushed right, gives way in the same turn, before the
    // screen shows it past the edge; once more when the places have settled.
    // The fit touches no focus.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // Skip lets the window's own size handling go on besides this handler.
        e.Skip();
        Layout();
        FitGridToRoom();
        CallAfter([this] { FitGridToRoom(); });
    });
    m_grid->ClearSelection();
    // The Start row's face follows the width the row gives its text
    // whenever that changes: the rows reach their final width only after
    // the frame is built.
    start->GetButtonText()->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        FitStartText();
    });

    // Button presses are command events and climb from the rows to this panel, so one binding
    // serves the three buttons.
    Bind(wxEVT_BUTTON, &BoreholeLogFrame::OnButtonPressed, this);
    Bind(wxEVT_KEY_DOWN, &BoreholeLogFrame::OnKeyDown, this);
}

// The rows are looked up by window id, not kept as members. The result is null when no window of
// that id and type is found, which the users of these getters test for.
SettingsList* BoreholeLogFrame::GetList() const
{
    return dynamic_cast<SettingsList*>(FindWindow(kListId));
}

ChoiceSetting* BoreholeLogFrame::GetModeRow() const
{
    return dynamic_cast<ChoiceSetting*>(FindWindow(kModeId));
}

NumericSetting* BoreholeLogFrame::GetProbeLevelRow() const
{
    return dynamic_cast<NumericSetting*>(FindWindow(kProbeLevelId));
}

NumericSetting* BoreholeLogFrame::GetFluidLevelRow() const
{
    return dynamic_cast<NumericSetting*>(FindWindow(kFluidLevelId));
}

SettingButton* BoreholeLogFrame::GetStartRow() const
{
    return dynamic_cast<SettingButton*>(FindWindow(kStartId));
}

void BoreholeLogFrame::SetActionState()
{
    int code;
    {
        // The lock covers the query alone and is gone before the row is changed.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        // A missing instrument is treated like a missing project.
        code = ins ? ins->CanStartMeasure(false, 3) : kStartNoProject;
    }
    wxLogDebug("CanStartMeasure %d", code);
    const BoreholeStartRow row = BoreholeStartRowFor(code);
    m_actionState = row.state;
    if (SettingButton* start = GetStartRow())
        ShowStartText(start, row.text);
}

void BoreholeLogFrame::ShowStartText(SettingButton* start, const wxString& text)
{
    start->SetLabel(text);
    FitStartText();
}

void BoreholeLogFrame::FitStartText()
{
    // The reasons a start is refused are long in some languages. The text
    // stands centred between the room other rows keep for their arrows; a
    // text longer than that takes that room too (still centred: the room
    // is alike on both sides), and only a text the whole row cannot hold
    // takes two lines of a smaller face.
    SettingButton* start = GetStartRow();
    if (!start)
        return;
    wxStaticText* label = start->GetButtonText();
    // The label is searched for in the row's sizer, because the arrow room can be told only by its
    // place: the spacers directly before and after the label.
    std::vector<wxSizerItem*> arrowRoom;
    int hidden = 0;
    const wxSizerItemList& items = start->GetRowSizer()->GetChildren();
    for (auto it = items.begin(); it != items.end(); ++it) {
        if ((*it)->GetWindow() != label)
            continue;
        for (auto side : {std::prev(it), std::next(it)})
            if (side != items.end() && (*side)->IsSpacer()) {
                arrowRoom.push_back(*side);
                // The label has already gained the width of a hidden spacer, so that width is
                // taken off again. A label 200 wide beside two hidden spacers of 24 counts as 152.
                // The choice below thus doesn't depend on the present state, and the row doesn't
                // flip between two layouts.
                hidden += (*side)->IsShown() ? 0 : (*side)->GetMinSize().x;
            }
        break;
    }
    // The label's width with the arrows' room kept.
    const int between = label->GetSize().x - hidden;
    int arrows = 0;
    for (wxSizerItem* item : arrowRoom)
        arrows += item->GetMinSize().x;
    const wxString text = label->GetLabel();
    wxFont face = start->GetFont();
    wxClientDC dc(label);
    dc.SetFont(face);
    const wxSize extent = dc.GetTextExtent(text);
    int height = extent.y;
    bool useArrowRoom = false;
    if (extent.x > between) {
        // With 152 between and 48 of arrow room, a text of 180 fits into 200 and hides the
        // spacers, while one of 210 goes to the smaller face.
        if (extent.x <= between + arrows) {
            useArrowRoom = true;
        } else {
            face.SetPointSize(8);
            dc.SetFont(face);
            // Room for two lines, measured with the 8 point face just set and not with the row's
            // own.
            height = 2 * dc.GetTextExtent(text).y;
        }
    }
    const wxSize minSize(m_startTextMinWidth, height);
    // Changing the label can raise its size event, which calls this method again; this comparison
    // ends the circle once nothing differs.
    bool same = label->GetFont() == face && label->GetMinSize() == minSize;
    for (wxSizerItem* item : arrowRoom)
        same = same && item->IsShown() == !useArrowRoom;
    if (same)
        return;
    for (wxSizerItem* item : arrowRoom)
        item->Show(!useArrowRoom);
    label->SetFont(face);
    label->SetMinSize(minSize);
    start->Layout();
    label->Refresh();
}

void BoreholeLogFrame::FitGridToRoom()
{
    constexpr int kGridWidth = 300;
    constexpr int kValueWidth = 151;
    // Beside the rows: the spacers (1 each) and the grid's border (2 each
    // side); and a few pixels short of the edge, so no value is set
    // against the glass.
    constexpr int kBesideRows = 1 + 2 + 2 + 1;
    constexpr int kEdgeMargin = 4;
    // There is nothing to measure before the constructor has built the rows' sizer.
    if (!m_rowsColumn)
        return;
    // The room ends at this window's edge or the screen's (the window's
    // top-level parent), whichever comes first: rows wider than the page
    // make this window wider than the screen. The rows' width is what
    // their sizer asks for now, not where the toolkit has put the grid
    // so far (it hands out new places a few loop turns later).
    int right = GetClientSize().x;
    // Both edges must be in this window's coordinates, so the top-level window's right edge is
    // converted by way of the screen.
    if (wxWindow* top = wxGetTopLevelParent(this))
        right = std::min(right, ScreenToClient(top->ClientToScreen(wxPoint(top->GetClientSize().x, 0))).x);
    // A room of 640 beside rows of 340 gives 640 - 340 - 6 - 4 = 290, so the value column below
    // shrinks from 151 to 141. A room of 800 would give 450 and is capped at 300.
    const int width = std::min(kGridWidth, right - m_rowsColumn->CalcMin().x - kBesideRows - kEdgeMargin);
    // Whatever the grid lacks of its width comes off the value column.
    const int value = kValueWidth - (kGridWidth - width);
    // A width of 149 or less would leave the value column nothing, so the old layout stays. The
    // second test returns when the fit is already in place, which keeps repeated size events from
    // causing further layouts.
    if (value <= 0 || (m_grid->GetMinSize().x == width && m_grid->GetColSize(2) == value))
        return;
    m_grid->SetColSize(2, value);
    m_grid->SetMinSize(wxSize(width, -1));
    Layout();
    // The grid repaints its columns only when told to.
    m_grid->ForceRefresh();
}

// Rebuilds the whole table from the data manager and carries nothing over from the last call, so a
// repeated notice merely costs a redraw.
void BoreholeLogFrame::UpdateResults()
{
    std::vector<RValue> values;
    DataMgr& data = DataMgr::Instance();
    data.GetValues(values);
    // The newest values: the manager keeps them in the order received.
    const size_t first = values.size() > size_t(kTableRows) ? values.size() - kTableRows : 0;
    // Drawing is held back until Thaw, so the emptied grid isn't seen while it is being refilled.
    Freeze();
    m_grid->ClearGrid();
    int row = 0;
    // Counting down puts the newest value in row 0. With 50 values and a table of 20 rows, first
    // would be 30 and rows 0 to 19 would show values 49 down to 30. Comparing before the decrement
    // lets the unsigned index end correctly when first is 0.
    for (size_t i = values.size(); i-- > first; ++row) {
        const RValue& v = values[i];
        const std::shared_ptr<RMeasure> measure = data.FindMeasure(v.measureId, false);
        // A value whose measure isn't found is still listed, with depth 0.
        const double depth = measure ? measure->position.z : 0.0;
        wxLogDebug("Value: %.2f %d %.3f", depth, v.datatype, v.value);
        m_grid->SetCellValue(row, 0, ValueText(depth, kLengthDataType));
        int mode = eModeNothing;
        if (const std::shared_ptr<RDatapoint> dp = data.FindDatapoint(v.dpid)) {
            // Undoes the offset BoreholeModeList adds: with a base of 1000, a datapoint mode of
            // 1003 gives 3. A result outside 0 to 14, or a value without a datapoint, gets the
            // label of eModeNothing.
            const int m = dp->mode - kBoreholeDatapointModeBase;
            if (m >= 0 && m <= 14)
                mode = m;
        }
        m_grid->SetCellValue(row, 1, GetBoreholeModeLabel(mode));
        m_grid->SetCellValue(row, 2, ValueText(v.value, v.datatype));
        m_grid->SetCellAlignment(row, 2, wxALIGN_RIGHT, wxALIGN_CENTRE);
    }
    Thaw();
}

void BoreholeLogFrame::OnButtonPressed(wxCommandEvent& event)
{
    wxASSERT_MSG(event.GetEventObject(), "sender");
    // The page is expected as the direct parent; under another parent the cast gives null and the
    // presses do nothing.
    auto* page = dynamic_cast<BoreholeLogPage*>(GetParent());
    switch (event.GetId()) {
    case kStartId:
        if (page)
            page->Start();
        break;
    case kMoveUpId:
        if (page)
            page->MoveUp();
        break;
    case kMoveDownId:
        if (page)
            page->MoveDown();
        break;
    default:
        // A button with another id is left to the windows further up.
        event.Skip();
    }
}

void BoreholeLogFrame::OnKeyDown(wxKeyEvent& event)
{
    // Key events don't climb to the parent in wxWidgets as command events do, so the page's F9
    // help depends on this hand-over.
    PassKeyToParent(this, event);
}

// ---- The page ---------------------------------------------------------------

BoreholeLogPage::BoreholeLogPage(wxWindow* category)
    : ZelPage(category, kPageId, BOREHOLELOG_LABEL, PageArt(zelART_MAIN_MENU_BOREHOLELOG),
              PageArt(zelART_TAB_ICONS_BOREHOLELOG), false),
      // The analysis-ready notice comes before the sequencer hands the
      // measure's values over (it keeps them until it accepts the measure),
      // so the table also follows the data manager: without this the newest
      // reading, and the last of a log always, would be missing from it. The
      // main window takes the new values in on this same notice: the table is
      // refilled once the notice has gone round.
      m_dataChanged(zelEVT_DATA_CHANGED, [this] {
          CallAfter([this] {
              // Asked when the deferred call runs, so a page left in the meantime isn't refilled.
              if (IsShownOnScreen())
                  m_panel->UpdateResults();
          });
      })
{
    wxLogDebug("BoreholeLogPage::BoreholeLogPage()");
    // CreatePageWindow returns this panel and builds none itself, so the panel is made before the
    // page sizer is set up.
    m_panel = new BoreholeLogFrame(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(640, 427),
                                   wxBORDER_NONE);
    Bind(wxEVT_KEY_DOWN, &BoreholeLogPage::OnPageKeyDown, this);
    CreateAndSetPageSizer(false);
}

BoreholeLogPage::~BoreholeLogPage() = default;

wxWindow* BoreholeLogPage::CreatePageWindow()
{
    wxLogDebug("BoreholeLogPage::CreatePageWindow()");
    wxASSERT(m_panel);
    return m_panel;
}

void BoreholeLogPage::OnEnter()
{
    wxLogDebug("BoreholeLogPage::OnEnter()");
    ZelPage::OnEnter();
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Task* task = ActiveTask();
        if (!task)
            return;
        // Kept for Move and for the step after a measurement. The step multipliers of the settings
        // count in this unit.
        m_spacingZ = task->GetSpacing().z;
        TaskPosition* position = task->GetPosition();
        const Position& towed = position->GetTowed();
        // A remote probe has no depth to show, so infinity stands in the row instead.
        const double probe = towed.point.remote ? std::numeric_limits<double>::infinity() : towed.point.z;
        double fluid = 0;
        position->GetFluidLevel(&fluid);
        if (NumericSetting* row = m_panel->GetProbeLevelRow()) {
            row->SetValue(probe);
            // The row's own text for infinity is read back after SetValue and remembered. An empty
            // string means the level was not remote, and ProbeRowUnchangedRemote is then false.
            m_remoteProbeText = towed.point.remote ? row->GetStringValue() : wxString();
        }
        if (NumericSetting* row = m_panel->GetFluidLevelRow()) {
            row->SetValue(fluid);
            // No remote flag is read for the fluid level; an infinite value marks it here.
            m_remoteFluidText = std::isinf(fluid) ? row->GetStringValue() : wxString();
        }
        if (ChoiceSetting* mode = m_panel->GetModeRow())
            mode->SetSelectionByClientData(int(task->GetProtocolMode()), 0);
    }
    // SetActionState takes the instrument lock itself, so it is called after the locked block has
    // ended.
    m_panel->SetActionState();
    m_panel->UpdateResults();
    m_panel->FitGridToRoom();
    // Undone in OnExit, so the table stops following data notices once the page is left.
    m_dataChanged.Bind();
}

// Compares texts rather than numbers: what counts is whether the row still shows exactly what
// OnEnter put there for a remote level.
bool BoreholeLogPage::ProbeRowUnchangedRemote() const
{
    NumericSetting* row = m_panel->GetProbeLevelRow();
    return row && !m_remoteProbeText.empty() && row->GetStringValue() == m_remoteProbeText;
}

bool BoreholeLogPage::FluidRowUnchangedRemote() const
{
    NumericSetting* row = m_panel->GetFluidLevelRow();
    return row && !m_remoteFluidText.empty() && row->GetStringValue() == m_remoteFluidText;
}

// The caller holds the instrument lock. The rows are the source here: their levels go into the
// task's position, and writePosition decides whether GetPositionID is also called with the
// project, whose result isn't used.
void BoreholeLogPage::StoreLevels(bool writePosition)
{
    Task* task = ActiveTask();
    Project* project = ActiveProject();
    if (!task || !project)
        return;
    TaskPosition* position = task->GetPosition();
    // A remote level the operator left alone stays remote: the row's "inf"
    // is no depth to store.
    if (NumericSetting* row = m_panel->GetProbeLevelRow(); row && !ProbeRowUnchangedRemote()) {
        const WorldPoint point(0, 0, row->GetValue());
        Position& towed = position->GetTowed();
        // Only an exactly equal, non-remote point with x and y at 0 keeps the towed position and
        // its Id; otherwise a new position replaces it.
        const bool same = !towed.point.remote && towed.point.x == 0 && towed.point.y == 0 &&
                          towed.point.z == point.z;
        if (!same) {
            towed = Position(point);
            // The Id is reset so that the new depth doesn't go under the Id of the position it
            // replaces.
            towed.Id = -1;
            towed.PositionType = POSITION_TOWED;
            wxLogDebug("AddTowedPosition from GUI %s", wxString(point.ToString()));
            m_remoteProbeText.clear();
        }
        if (writePosition)
            position->GetPositionID(project);
    }
    if (NumericSetting* row = m_panel->GetFluidLevelRow(); row && !FluidRowUnchangedRemote()) {
        // The save depends on SetFluidLevel returning true. The remembered remote text is dropped
        // then, since the row now holds the operator's own value.
        if (position->SetFluidLevel(row->GetValue())) {
            position->SaveFluidLevel(project);
            m_remoteFluidText.clear();
        }
    }
}

void BoreholeLogPage::OnExit()
{
    // Unbinding comes first, so a data notice raised during the rest of the exit queues no refill
    // through this page.
    m_dataChanged.Unbind();
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        // Checked before the mode is stored as well, because ActiveTask is used there without a
        // further test.
        if (ActiveTask() && ActiveProject()) {
            StoreLevels(true);
            if (ChoiceSetting* mode = m_panel->GetModeRow())
                ActiveTask()->SetProtocolMode(mode->GetSelectedClientDataAsInt());
        }
    }
    ZelPage::OnExit();
}

// Keeps the row and the task's towed position at the same depth; nothing is written to the project
// here. Both callers in this file hold the instrument lock.
void BoreholeLogPage::SetProbeLevel(double level)
{
    if (NumericSetting* row = m_panel->GetProbeLevelRow())
        row->SetValue(level);
    // The row has been given a new level, so StoreLevels must no longer skip it as an untouched
    // remote one.
    m_remoteProbeText.clear();
    if (Task* task = ActiveTask()) {
        Position& towed = task->GetPosition()->GetTowed();
        towed = Position(WorldPoint(0, 0, level));
        towed.Id = -1;
        towed.PositionType = POSITION_TOWED;
        wxLogDebug("Update depth to %.2f", level);
    }
}

void BoreholeLogPage::Move(int direction)
{
    InstrumentLocker lock(__FILE__, __LINE__);
    Instrument* ins = Instrument::Find();
    NumericSetting* row = m_panel->GetProbeLevelRow();
    if (!ins || !row)
        return;
    const AcqSettings* s = ins->GetAcqSettings();
    // Moving up adds to the value. From 10.0 with a spacing of 0.5, a BoreholeStepUp of 2 gives
    // 11.0, and a BoreholeStepDown of 1 gives 9.5.
    const double level = direction > 0 ? row->GetValue() + m_spacingZ * s->BoreholeStepUp
                                       : row->GetValue() - m_spacingZ * s->BoreholeStepDown;
    SetProbeLevel(level);
}

void BoreholeLogPage::OnMeasuringStatusChanged(int status)
{
    if (!IsShownOnScreen())
        return;
    // Comes before the step test, because the Start row has to follow a status that moves no probe
    // level too.
    m_panel->SetActionState();
    // The step belongs to status 0 of an Up or Down run; a single log curve has factor 0 and
    // leaves the level where it is.
    if (status != 0 || m_stepFactor == 0)
        return;
    InstrumentLocker lock(__FILE__, __LINE__);
    // The factor already has its sign, so one addition serves both directions: from 10.0, a Down
    // run with factor -2 and a spacing of 0.5 leads to 9.0.
    if (NumericSetting* row = m_panel->GetProbeLevelRow())
        SetProbeLevel(row->GetValue() + m_stepFactor * m_spacingZ);
}

void BoreholeLogPage::OnEmergencyStopStatus(bool active)
{
    (void)active;
    // The flag itself isn't needed, as SetActionState asks the instrument anew.
    if (IsShownOnScreen())
        m_panel->SetActionState();
}

void BoreholeLogPage::OnAnalysisReady(int value)
{
    (void)value;
    if (IsShownOnScreen())
        m_panel->UpdateResults();
}

void BoreholeLogPage::Start()
{
    int state = ROW_NOT_READY;
    if (m_panel) {
        // Worked out again at the press, since the state shown may date from an earlier moment.
        m_panel->SetActionState();
        state = m_panel->GetActionState();
    }
    wxLogDebug("Start %d", state);
    SettingsList* list = m_panel ? m_panel->GetList() : nullptr;
    switch (state) {
    case ROW_STOP_MEASURING:
        ShowPauseDialog(this, true);
        // Returns the focus to the rows after the modal dialog, so the operator can go on with the
        // keys.
        if (list)
            list->SetFocus();
        return;
    case ROW_NO_TASK:
        PostGotoPage(this, kTasksPageId);
        return;
    case ROW_START_MEASURING:
        break;
    // Covers the not-ready and safety-stop states; the row's text, just refreshed, is the answer
    // the operator gets.
    default:
        return;
    }
    double probe = 0;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        if (!ActiveTask() || !ActiveProject())
            return;
        // False leaves out the GetPositionID call that OnExit asks for; a changed fluid level is
        // saved to the project either way.
        StoreLevels(false);
        if (NumericSetting* row = m_panel->GetProbeLevelRow())
            probe = row->GetValue();
    }
    if (ChoiceSetting* modeRow = m_panel->GetModeRow()) {
        const int mode = modeRow->GetSelectedClientDataAsInt();
        {
            // Held for the mode alone and released before the procedures below, which open modal
            // dialogs and take locks of their own.
            InstrumentLocker lock(__FILE__, __LINE__);
            if (Task* task = ActiveTask())
                task->SetProtocolMode(mode);
        }
        // Written before the run, so an attempt that is then refused or cancelled is on record
        // too.
        AddUserLogRow(wxString::Format(wxT("Start borehole <%s> at probe level %.2f"), GetBoreholeModeLabel(mode),
                                       probe));
        // The procedures set no step of their own. A factor left from an earlier Up or Down run
        // would otherwise shift the probe level at the next status 0.
        m_stepFactor = 0;
        switch (mode) {
        case eModeElectrodeCheckCurrent:
            RunElectrodeTest(this);
            break;
        case eModeDepolarizing:
            RunDepolarizeCycle(this);
            break;
        case eModeLevelCheckCurrent:
            RunLevelCheck(this);
            break;
        default:
            RunMeasurement(mode);
        }
    }
    if (list)
        list->SetFocus();
}

// Works in two locked parts with the warning dialog between them, so the instrument isn't locked
// while the operator decides. The first part prepares the protocol, the second opens the session.
void BoreholeLogPage::RunMeasurement(int mode)
{
    std::vector<int> modes;
    int count = 0;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Task* task = ActiveTask();
        if (!ins || !task)
            return;
        int factor = 0;
        modes = BoreholeModeList(mode, *ins->GetAcqSettings(), &factor);
        // Remembered until OnMeasuringStatusChanged applies it at the end of the run.
        m_stepFactor = factor;
        wxLogDebug("*********** Dump modelist size=%d", int(modes.size()));
        for (int m : modes)
            wxLogDebug("Modelist=%d", m);
        wxLogDebug("*********** Dump modelist");
        // With no data types to measure the start ends here, before the protocol is touched.
        if (modes.empty())
            return;
        count = PrepareBoreholeProtocol(*task, modes);
    }
    // The count is tested first, so no warning appears when there is nothing to measure or no
    // current station.
    if (count == 0 || !ShowElectricWarningDialog(this))
        return;
    int taskId = -1, stationId = -1, sessionId = -1;
    std::unique_ptr<AcqSettings> settings;
    {
        // Pointers from the first part aren't reused: the lock was free during the dialog, so
        // instrument, task and project are fetched and tested again.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Task* task = ActiveTask();
        Project* project = ActiveProject();
        if (!ins || !task || !project)
            return;
        taskId = task->GetID();
        stationId = task->GetLastStationID(false);
        // Inserted after the operator has agreed, so a refusal leaves no empty session behind. A
        // negative id ends the start.
        sessionId = project->InsertSession(taskId);
        if (sessionId < 0)
            return;
        ins->SaveAcqSettings(sessionId);
        // The request gets its own copy, so later edits of the instrument's settings don't reach
        // it. The settings were saved under the session just before, within the same lock, so the
        // two agree.
        settings = std::make_unique<AcqSettings>(*ins->GetAcqSettings());
    }
    // Called after the lock is released. Ownership of the settings passes on with the call.
    GetBoreholeStartCalls().StartMeasuring(taskId, stationId, sessionId, std::move(settings));
}

void BoreholeLogPage::OnPageKeyDown(wxKeyEvent& event)
{
    // F9 is used up here without Skip; other keys go on to the parent.
    if (event.GetKeyCode() == kKeyF9) {
        SettingsList* list = m_panel ? m_panel->GetList() : nullptr;
        wxASSERT_MSG(list, "recList");
        if (list)
            ShowHelp(this, HelpForRow(list->GetFocusIndex()));
        return;
    }
    PassKeyToParent(this, event);
}

// Builds the entries anew at each call, as a title, a text and a third string that stays empty
// here. The index follows the order given to SetItems in the frame's constructor.
HelpItems BoreholeLogPage::HelpForRow(int index)
{
    static const char* const kWarning =
        "When measurements, electrode tests, and depolarize cycles are being run, the take-outs on the sonde and "
        "borehole cable become energised. ENSURE NO ONE IS TOUCHING THE CABLE TAKE-OUTS OR SONDE DURING THE "
        "ELECTRODE TEST, DEPOLARIZING CYCLE, OR MEASUREMENTS.";
    // Begins with the quoted row name, so two rows can put their own opening before it: "The" for
    // row 0 and "Because the" for row 4.
    static const std::string kProbeTip =
        "\"Probe Level (m)\" value automatically steps up/down after each measurement is complete to show the "
        "next depth to move the sonde to. Therefore, after the last down measurement, it will be necessary to "
        "manually edit the \"Probe Level\" or take a dummy \"Up\" measurement so that the first real data point on "
        "the upward measurement is at the same level as the last downward measurement.";
    switch (index) {
    case 0:
        return {{"Measure Mode",
                 "Choose whether the measurement should be an \"Up\" or \"Down\" set of readings or any one of the "
                 "individual measurement types. The content of the \"Up\" and \"Down\" measurements are defined in "
                 "the \"Borehole Log Settings\" tab. You can also choose:\n- Electrode Test: for the remote "
                 "electrodes\n- Depolarize: removes voltage build up on probe before SP measurements (takes 10 "
                 "minutes)\n- Level Check: determines location of borehole fluid\nInstructions for the electrode "
                 "test, depolarize cycle and fluid level check are provided on screen when \"Start Measuring\" is "
                 "pressed.",
                 wxString()},
                {"WARNING",
                 "When electrode tests and depolarize cycles are being run, the take-outs on the sonde and borehole "
                 "cable become energised. ENSURE NO ONE IS TOUCHING THE CABLE TAKE-OUTS OR SONDE DURING THE "
                 "ELECTRODE TEST, DEPOLARIZING CYCLE, OR MEASUREMENTS.",
                 wxString()},
                {"TIP", "The " + kProbeTip, wxString()}};
    case 1:
        return {{"Start",
                 "Begins whatever mode of measurement has been selected above. Results will be displayed in the "
                 "table to the right.",
                 wxString()},
                {"WARNING", kWarning, wxString()},
                {"TIP",
                 "A typical borehole measurement would run as follows:\n- Set up the hardware (Korvalin to Vane via "
                 "multifunction cable, connect remote electrodes to Vane and position 50-75m away from borehole, "
                 "connect power);\n- Do an electrode test;\n- Do a water level check;\n- Run a depolarize cycle;\n- "
                 "Set up temperature and SP to be measured in down-logging;\n- Set up resistivity and IP to be "
                 "measured in up-logging;\n- Do down logging (temperature and SP recorded);\n- Do up logging "
                 "(resistivity and IP recorded);\n- Export the recorded data as LAS (either via NQ Toolbox or direct "
                 "from \"Task List\" tab);\n- Perform post-processing on data and visualize.",
                 wxString()}};
    // This help and the next differ in the direction and the multiplier they name. A multiplier of
    // 2 with a minimum spacing of 0.5 m means a step of 1 m, as computed in Move.
    case 2:
        return {{"Move Up", "Manually change the measurement depth upwards one step.", wxString()},
                {"TIP",
                 "Remember that the \"Step Up\" size has been defined in the \"Borehole Log Settings\" tab by "
                 "defining a multiplier (1, 2 or 4) for the minimum spacing defined in the \"Create New Task\" "
                 "window.",
                 wxString()}};
    case 3:
        return {{"Move Down", "Manually change the measurement depth downwards one step.", wxString()},
                {"TIP",
                 "Remember that the \"Step Down\" size has been defined in the \"Borehole Log Settings\" tab by "
                 "defining a multiplier (1, 2 or 4) for the minimum spacing defined in the \"Create New Task\" "
                 "window.",
                 wxString()}};
    case 4:
        return {{"Probe Level",
                 "Shows the depth of the next measurement and updates automatically after each measurement has "
                 "been completed. It is possible to enter a custom value in this box if, for example, absolute "
                 "depth is required as opposed to relative depth from top of fluid (press OK to bring up the "
                 "virtual number pad).",
                 wxString()},
                {"TIP", "Because the " + kProbeTip, wxString()}};
    case 5:
        return {{"Fluid Level",
                 "Allows for recording the depth to fluid either from the \"Level Check\" test or some outside "
                 "source.",
                 wxString()},
                {"TIP", "Use OK to bring up the virtual number pad.", wxString()}};
    // An index outside 0 to 5 gives an empty list, which is passed to ShowHelp as it is.
    default:
        return {};
    }
}

} // namespace korvalin
