/*
 * Shows what can be started or stopped now above the newest log entries of the active task, in a
 * virtual list drawn from three row vectors. A load has two halves: GatherRows asks the instrument
 * and builds the info and action rows, then ShowRows reads the log, sets the item count and
 * selects a row. Enter and the arrow keys act on the kind of the selected row, the option menu on
 * its log id. The station dialog and the option menu wait for the operator without the instrument
 * lock, so the instrument is asked again afterwards.
 */
#include "ui/pages/measure/progress_list.h"

#include "ui/pages/projects/new_station_dlg.h"

#include "core/repeat_report.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "core/zel_event.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measuremgr.h"
#include "measurement/protocol.h"
#include "measurement/spread.h"
#include "measurement/userselect.h"
#include "storage/dataset.h"
#include "storage/log.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/key_passing.h"
#include "ui/measuring_calls.h"
#include "ui/measuring_roads.h"
#include "ui/opt_menu.h"
#include "ui/survey_keys.h"
#include "ui/zel_page.h"

#include <wx/artprov.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/wxsqlite3.h>

#define wxLOG_COMPONENT "ui/pages/measure/progress_list"

namespace korvalin {

namespace {

// The roll-along dialog of the Projects pages.
class ProgramNewStationDialog : public NewStationDialogCall {
public:
    bool Run(wxWindow* parent, Task* task, bool firstStation, const std::vector<IStation*>& stations,
             NewStationChoice& choice) override
    {
        // The dialog lives on the stack, so its choice is copied out before it goes. On anything
        // but wxID_OK the caller's choice is left untouched.
        NewStationDlg dialog(parent, task, firstStation, stations);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        choice.spreadPositionId = dialog.m_positionIndex;
        choice.position = dialog.m_position;
        return true;
    }
};

NewStationDialogCall& NewStationDialog()
{
    static ProgramNewStationDialog program;
    // Asked on each call, so a dialog installed in the seam later takes effect at once; without
    // one the program's own is used.
    NewStationDialogCall* installed = g_newStationDialogSeam.Get();
    return installed ? *installed : program;
}

} // namespace

namespace {

constexpr int kLogSourceUser = 4;

// The values index the image list filled in the constructor and must follow the order of its art
// ids: IMG_WRONG_WAY is 2, the third picture. Several values share the same green arrow.
enum Image { IMG_DOT_GREY, IMG_UNUSED, IMG_WRONG_WAY, IMG_START, IMG_LEFT_RIGHT, IMG_STOP, IMG_DOT_BLUE };

// GetHelpTopic compares a row's text with the result of this function, so row and comparison must
// both use it.
wxString ActionText(int stringId)
{
    return wxString(wxT("< ")) + GetStr(stringId) + wxT(" >");
}

ProgressRow Row(const wxString& text, int image, int kind)
{
    ProgressRow r;
    r.text = text;
    r.image = image;
    r.kind = kind;
    return r;
}

int StartCheck(Instrument& ins, bool requireDatapoints, int requiredMode)
{
    // An installed check answers in place of the instrument, both for the rows shown and for the
    // start itself.
    if (const StartCheckCall* check = g_startCheckSeam.Get())
        return (*check)(ins, requireDatapoints, requiredMode);
    return ins.CanStartMeasure(requireDatapoints, requiredMode);
}

bool IsRunning()
{
    return GetMeasuringCalls().IsRunning();
}

// The user selection of the task's protocol, or null.
UserSelection* SelectionOf(Task* task)
{
    return task && task->HasUserSelection() ? task->GetUserSelection() : nullptr;
}

} // namespace

// wxLC_VIRTUAL means that the control stores no cells: it asks OnGetItemText, OnGetItemImage and
// OnGetItemAttr for a row when it draws it, so the row vectors and SetItemCount must agree.
ProgressList::ProgressList(wxWindow* parent)
    : PageListView(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                   wxLC_REPORT | wxLC_VIRTUAL | wxLC_NO_HEADER | wxLC_SINGLE_SEL, wxDefaultValidator,
                   wxT("ProgressList"))
{
    SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));
    SetBackgroundColour(wxColour(224, 224, 224));
    SetForegroundColour(wxColour(73, 123, 157));
    const wxFont italic(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, wxT("DejaVu"));
    // wxListCtrl does not take over the attributes that OnGetItemAttr returns, so they are kept
    // for the life of the list and deleted in the destructor.
    m_infoAttr = new wxListItemAttr(wxColour(0, 0, 40), wxNullColour, italic);
    m_actionAttr = new wxListItemAttr(wxColour(0, 0, 40), wxNullColour, italic);

    auto* images = new wxImageList(16, 16, true);
    for (const char* art : {zelART_MISC_DOT_GREY_16x16, zelART_MISC_ARROW_RIGHT_GREEN_16x16,
                            zelART_MISC_WRONG_WAY_SIGN_16x16, zelART_MISC_ARROW_RIGHT_GREEN_16x16,
                            zelART_MISC_ARROW_LEFT_RIGHT_16x16, zelART_MISC_ARROW_RIGHT_GREEN_16x16,
                            zelART_MISC_DOT_BLUE_16x16}) {
        wxBitmap b = wxArtProvider::GetBitmap(art, wxART_OTHER, wxSize(16, 16));
        // An empty bitmap stands in for missing art, so that the following pictures keep their
        // indexes.
        if (!b.IsOk())
            b = wxBitmap(16, 16);
        images->Add(b);
    }
    // AssignImageList, unlike SetImageList, hands the list over to the control, which deletes it.
    AssignImageList(images, wxIMAGE_LIST_SMALL);
    CreateColumns();
    SetItemCount(0);

    Bind(wxEVT_LIST_ITEM_SELECTED, &ProgressList::OnItemSelected, this);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &ProgressList::OnItemActivated, this);
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &ProgressList::OnItemRightClick, this);
    Bind(wxEVT_KEY_DOWN, &ProgressList::OnKeyDown, this);
}

ProgressList::~ProgressList()
{
    delete m_infoAttr;
    delete m_actionAttr;
}

void ProgressList::CreateColumns()
{
    InsertColumn(0, GetStr(strid::TIME_COLUMN_HEADER), wxLIST_FORMAT_LEFT, 95);
    InsertColumn(1, GetStr(strid::EVENT_COLUMN_HEADER), wxLIST_FORMAT_LEFT, 540);
}

// --- Rows ----------------------------------------------------------------------

int ProgressList::GetRowCount() const
{
    return int(m_infoRows.size() + m_actionRows.size() + m_logRows.size());
}

const ProgressRow* ProgressList::GetRow(long index) const
{
    if (index < 0)
        return nullptr;
    size_t i = size_t(index);
    // The groups follow each other in display order, and OnGetItemAttr relies on the same order.
    // With one info and two action rows, index 3 becomes 2, then 0: the first log row. The pointer
    // holds until the vectors change, so not beyond the next load.
    for (const std::vector<ProgressRow>* group : {&m_infoRows, &m_actionRows, &m_logRows}) {
        if (i < group->size())
            return &(*group)[i];
        i -= group->size();
    }
    return nullptr;
}

int ProgressList::GetRowKind(long index) const
{
    const ProgressRow* r = GetRow(index);
    // An index outside the rows, -1 for no selection included, counts as a plain row, on which
    // Enter does nothing.
    return r ? r->kind : ROW_PLAIN;
}

int ProgressList::GetRowLogId(long index) const
{
    const ProgressRow* r = GetRow(index);
    return r ? r->logId : -1;
}

void ProgressList::SetRowText(int kind, const wxString& text)
{
    // Searches the action rows alone and changes the first of the kind; without a match nothing is
    // redrawn.
    for (ProgressRow& r : m_actionRows)
        if (r.kind == kind) {
            r.text = text;
            Refresh();
            return;
        }
}

wxString ProgressList::OnGetItemText(long item, long column) const
{
    const ProgressRow* r = GetRow(item);
    if (!r)
        return wxString();
    return column == 0 ? r->time : r->text;
}

int ProgressList::OnGetItemImage(long item) const
{
    const ProgressRow* r = GetRow(item);
    return r ? r->image : 0;
}

wxListItemAttr* ProgressList::OnGetItemAttr(long item) const
{
    if (item < 0)
        return nullptr;
    if (size_t(item) < m_infoRows.size())
        return m_infoAttr;
    if (size_t(item) < m_infoRows.size() + m_actionRows.size())
        return m_actionAttr;
    return nullptr;
}

// --- Load ----------------------------------------------------------------------

void ProgressList::Load()
{
    // Takes no lock itself, so it can be called with the instrument lock already held, as
    // CreateNewStation does; Reload takes it around the gathering.
    ShowRows(GatherRows());
}

void ProgressList::Reload()
{
    // The instrument lock only while the instrument is asked; the log is
    // read and the list drawn without it, so that the measuring thread,
    // which takes it for every measure, never waits on either.
    int taskId = -1;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        taskId = GatherRows();
    }
    ShowRows(taskId);
}

int ProgressList::GatherRows()
{
    SetItemCount(0);
    m_infoRows.clear();
    m_actionRows.clear();
    m_logRows.clear();
    // Kept in a member because ShowRows uses it after the gathering has ended; it is a row index
    // counted before any log row is added.
    m_gatheredSelection = 0;
    m_gatherFailed = false;
    int& selected = m_gatheredSelection;
    int taskId = -1;
    try {
        Instrument* ins = Instrument::Find();
        Project* project = ins ? ins->GetProject() : nullptr;
        Task* task = project ? ins->GetTask() : nullptr;
        if (!project) {
            // Nothing to start and no log to read: only the way to a task.
            m_actionRows.push_back(Row(ActionText(strid::ERROR_NO_TASK_LABEL), IMG_WRONG_WAY, ROW_NO_TASK));
            // -2 tells ShowRows to leave the log out. A project without a task gives -1 instead,
            // and the log is then read for that id.
            return -2;
        }
        taskId = task ? task->GetID() : -1;
        const bool hasStation = task && task->GetLastStationID(false) > 0;
        // Data points are required here, while OnReturn passes false, so the code shown and the
        // code a start acts on can differ.
        const int code = StartCheck(*ins, true, 0);
        switch (code) {
        case kStartOk:
            m_actionRows.push_back(Row(ActionText(strid::START_MEASURING_LABEL), IMG_START, ROW_START_MEASURING));
            break;
        case kStartNoReceiverChannels:
            m_infoRows.push_back(Row(wxT("No receiver channels available"), IMG_DOT_GREY, ROW_PLAIN));
            break;
        case kStartNoTask:
            m_actionRows.push_back(Row(ActionText(strid::ERROR_NO_TASK_LABEL), IMG_WRONG_WAY, ROW_NO_TASK));
            break;
        case kStartTransmitterNotReady:
            m_actionRows.push_back(Row(ActionText(strid::SAFETY_SWITCH_STOP), IMG_WRONG_WAY, ROW_SAFETY_STOP));
            break;
        case kStartNoDatapointsLeft:
            m_infoRows.push_back(Row(GetStr(strid::NO_DATA_POINTS_TO_MEASURE), IMG_DOT_GREY, ROW_PLAIN));
            break;
        case kStartMeasureRunning:
            m_actionRows.push_back(Row(ActionText(strid::STOP_MEASURING_LABEL), IMG_STOP, ROW_STOP_MEASURING));
            break;
        case kStartDiskSpaceLow:
            m_infoRows.push_back(Row(wxT("Disk space low. Can not measure."), IMG_DOT_GREY, ROW_PLAIN));
            break;
        default:
            break;
        }
        // While measuring, the stop row is the sole action row, so neither a station nor another
        // electrode position is offered.
        if (code == kStartMeasureRunning) {
            selected = 0;
        } else {
            // The first row after the info rows, normally the first action. If no action follows,
            // this index falls on the newest log row, or ShowRows moves it back: with one info row
            // and nothing else, 1 becomes 0.
            selected = int(m_infoRows.size());
            if (task) {
                // The cast gives null for a missing or different spread; then a new station is
                // offered just while the task has none.
                auto* spread = dynamic_cast<Spread*>(ins->GetSpread());
                if (!hasStation || (spread && spread->HasPositions()))
                    m_actionRows.push_back(
                        Row(ActionText(strid::CREATE_NEW_STATION_LABEL), IMG_START, ROW_NEW_STATION));
                if (task->HasUserSelection()) {
                    wxString text = wxT("< Select Electrode position >");
                    UserSelection* selection = task->GetUserSelection();
                    if (selection) {
                        if (selection->IsEmpty())
                            text = wxT("No Electrode Positions available");
                        else if (UserSelectEntry* current = selection->GetCurrent())
                            text = current->name;
                    }
                    m_actionRows.push_back(Row(text, IMG_LEFT_RIGHT, ROW_ELECTRODE_SELECTION));
                    // The electrode row is added last and selected, so that the left and right
                    // keys work without moving to it first. With start and station rows above and
                    // no info row the index is 2.
                    selected = int(m_infoRows.size() + m_actionRows.size()) - 1;
                }
            }
        }
    } catch (const std::exception& e) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: progress_page:%d %s", __LINE__, e.what());
        // Rows gathered so far are not shown: the flag makes this return -2 and ShowRows clear the
        // vectors.
        m_gatherFailed = true;
    } catch (...) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: progress_page:%d", __LINE__);
        m_gatherFailed = true;
    }
    return m_gatherFailed ? -2 : taskId;
}

void ProgressList::ShowRows(int taskId)
{
    int selected = m_gatheredSelection;
    // -2: no project, or the instrument could not be asked.
    if (taskId != -2) {
        try {
            // The operator sees that the log below is not the whole story.
            if (!ReadLogRows(taskId)) {
                // This row goes in above the action rows and pushes them down by one, so the
                // selection moves along: a start row at 0 is now at 1.
                m_infoRows.push_back(Row(GetStr(strid::LOG_UNREADABLE), IMG_DOT_GREY, ROW_PLAIN));
                ++selected;
            }
        } catch (...) {
            ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: progress_page:%d", __LINE__);
            m_gatherFailed = true;
        }
    }
    // A half-built list could offer an action that does not fit the instrument's state, so a
    // failure shows an empty list.
    if (m_gatherFailed) {
        m_infoRows.clear();
        m_actionRows.clear();
        m_logRows.clear();
    }
    const int count = GetRowCount();
    SetItemCount(count);
    if (selected >= count)
        selected = count > 0 ? count - 1 : -1;
    if (selected >= 0) {
        Select(selected, true);
        Focus(selected);
        EnsureVisible(selected);
    }
    // Stored here as well as in OnItemSelected, so that an empty list also resets the kind on
    // which Enter and the arrow keys act.
    m_selectedIndex = selected;
    m_selectedKind = GetRowKind(selected);
    Refresh();
}

bool ProgressList::ReadLogRows(int taskId)
{
    Instrument* ins = Instrument::Find();
    Project* project = ins ? ins->GetProject() : nullptr;
    if (!project)
        return true;
    // The statement ends with this read: an open read on the project's
    // connection would hold the measuring threads' writes off ("database is
    // locked") until the next reload.
    bool failed = false;
    try {
        // The newest 20 entries come first, and SQLite turns the stored time into local time. The
        // loop stops at kMaxLogRows too, so the smaller of the two limits counts.
        wxSQLite3Statement st = project->GetDB().PrepareStatement(
            "SELECT datetime(Time,'localtime'),What,ID FROM Log WHERE TaskID=? ORDER BY ROWID DESC LIMIT 20;");
        st.Bind(1, taskId);
        try {
            wxSQLite3ResultSet rs = st.ExecuteQuery();
            while (rs.NextRow() && m_logRows.size() < size_t(kMaxLogRows)) {
                ProgressRow r;
                wxDateTime t;
                const wxString stamp = rs.GetAsString(0);
                // A time of 14:07:33 is shown as 14:07. One that cannot be parsed leaves the cell
                // empty, but the entry still appears.
                if (t.ParseFormat(stamp, wxT("%Y-%m-%d %H:%M:%S")))
                    r.time = t.Format(wxT("%H:%M"));
                r.text = rs.GetAsString(1).Left(kMaxLogText);
                r.image = IMG_DOT_BLUE;
                r.kind = ROW_PLAIN;
                // The id makes this a log row for ShowPopupMenu, which ignores rows with a
                // negative one.
                r.logId = rs.GetInt(2);
                m_logRows.push_back(r);
            }
            rs.Finalize();
        } catch (...) {
            // Finalized before the exception goes on, so that a failed read does not leave the
            // statement open either; the outer handler logs it.
            st.Finalize();
            throw;
        }
        st.Finalize();
    } catch (const wxSQLite3Exception& e) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "**** wxSQLite3 EXCEPTION code=%d, msg=%s FILE:%s:%d", e.GetErrorCode(),
                           static_cast<const char*>(e.GetMessage().utf8_str()), "progress_page", __LINE__);
        // Entries read before the failure stay in m_logRows and are shown below the notice that
        // the log is unreadable.
        failed = true;
    } catch (...) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: progress_page:%d", __LINE__);
        failed = true;
    }
    return !failed;
}

void ProgressList::OnMeasuringStatusChanged()
{
    wxLogDebug("ProgressList::OnMeasuringStatusChanged: Load and Refresh");
    Reload();
}

void ProgressList::OnEmergencyStopStatus()
{
    Reload();
}

void ProgressList::OnMeasuringLogAdded()
{
    Reload();
}

void ProgressList::LoadAndFocus()
{
    Reload();
    SetFocus();
}

// --- Events --------------------------------------------------------------------

void ProgressList::OnItemSelected(wxListEvent& event)
{
    m_selectedIndex = int(event.GetIndex());
    m_selectedKind = GetRowKind(m_selectedIndex);
    event.Skip();
}

void ProgressList::OnItemActivated(wxListEvent& /*event*/) {}

void ProgressList::OnItemRightClick(wxListEvent& event)
{
    const long item = event.GetIndex();
    // The clicked row is selected before the menu opens, because ShowPopupMenu works on the
    // selected row and not on the point.
    if (item >= 0) {
        Focus(item);
        EnsureVisible(item);
        Select(item, true);
        m_selectedIndex = int(item);
        m_selectedKind = GetRowKind(item);
    }
    ShowPopupMenu(event.GetPoint());
}

void ProgressList::OnReturn()
{
    switch (m_selectedKind) {
    case ROW_START_MEASURING:
    case ROW_STOP_MEASURING: {
        // The running state decides, not the row's kind: the row may have been drawn before a
        // measurement began or ended, and a start row that is out of date then pauses instead of
        // starting again.
        if (IsRunning()) {
            PauseMeasuring();
            return;
        }
        int code = 0;
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument* ins = Instrument::Find();
            code = ins ? StartCheck(*ins, false, 0) : kStartNoProject;
        }
        if (code == kStartOk)
            StartMeasuring();
        break;
    }
    case ROW_NEW_STATION:
        CreateNewStation();
        break;
    case ROW_NO_TASK:
        GoToPage(this, 7020);
        break;
    default:
        break;
    }
}

void ProgressList::StepSelection(int step)
{
    // The position stays fixed during a measurement, and the keys count just on the electrode row.
    if (IsRunning() || m_selectedKind != ROW_ELECTRODE_SELECTION)
        return;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        UserSelection* selection = SelectionOf(ins && ins->GetProject() ? ins->GetTask() : nullptr);
        if (!selection || selection->IsEmpty())
            return;
        selection->Move(step);
        UserSelectEntry* current = selection->GetCurrent();
        if (!current)
            return;
        SetRowText(ROW_ELECTRODE_SELECTION, current->name);
        MeasureMgr::MakeUserSelection();
    }
    // Loaded again because the new position may have data points left where the old had none,
    // which changes the start row. The lock is released first, as Reload takes it itself.
    Reload();
}

void ProgressList::OnKeyDown(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    // Keys handled here are not skipped, so the control's own handling does not see them; left and
    // right are used up even where StepSelection does nothing.
    if (IsEnterKey(event)) {
        OnReturn();
        return;
    }
    switch (key) {
    case WXK_TAB:
        PostNavigation(this, event.ShiftDown() ? NAV_PREV_PAGE : NAV_NEXT_PAGE);
        break;
    case kKeyF8:
        PostNavigation(this, NAV_PREV_PAGE);
        break;
    case WXK_ALT:
    case kKeyF12:
        if (!OfferKey(GetParent(), event))
            event.Skip();
        break;
    case WXK_LEFT:
        StepSelection(-1);
        break;
    case WXK_RIGHT:
        StepSelection(1);
        break;
    case kKeyF9:
        ShowHelp(this, GetHelpItems(GetHelpTopic()));
        break;
    case kKeyF10:
        if (IsRunning())
            PauseMeasuring();
        else {
            // OnReturn acts on m_selectedKind, so setting it lets F10 start from whichever row is
            // selected, through the same start check as Enter.
            m_selectedKind = ROW_START_MEASURING;
            OnReturn();
        }
        break;
    case kKeyF11: {
        wxPoint at = wxDefaultPosition;
        wxRect rect, top;
        // The y value is taken relative to the first visible row: tops of 60 and 20 give 40.
        // Without a selected row, or if either rectangle is unavailable, the default position
        // stays.
        if (m_selectedIndex >= 0 && GetSubItemRect(m_selectedIndex, 0, rect) &&
            GetSubItemRect(GetTopItem(), 0, top))
            at = wxPoint(rect.GetRight() - 1, rect.GetTop() - top.GetTop());
        ShowPopupMenu(at);
        break;
    }
    default:
        event.Skip();
        break;
    }
}

// --- Help ----------------------------------------------------------------------

int ProgressList::GetHelpTopic() const
{
    int topic = m_selectedIndex;
    const ProgressRow* row = GetRow(m_selectedIndex);
    const wxString text = row ? row->text : wxString();
    // Recognised by its text, because its place varies: with the unreadable-log notice and the
    // start row above, it stands at index 2 and still gets topic 1.
    if (text == ActionText(strid::CREATE_NEW_STATION_LABEL))
        topic = 1;
    // Static, so the pattern is compiled once. It needs MN before AB in any letter case: "MN 1 AB
    // 10" matches, "AB 10 MN 1" does not.
    static const wxRegEx selectionRow(wxT(".*MN.*AB.*"), wxRE_ICASE | wxRE_NOSUB);
    if (!text.empty() && selectionRow.Matches(text))
        topic = -1;
    return topic;
}

HelpItems ProgressList::GetHelpItems(int topic)
{
    // 0, 1 and -1 have help of their own; any other number, such as 5 for a log row, gets the log
    // help.
    switch (topic) {
    case 0:
        return {
            {"Start Measuring / No datapoints to measure / SAFETY SWITCH STOP",
             "The top line of the log section of the \"Progress\" tab changes depending upon the measurement "
             "scenario.",
             wxString()},
            {"No datapoints to measure",
             "The database of requested points has been filled as far as possible with the active electrodes; "
             "enabling cables/electrodes or moving the station forward or backward will revert this to \"Start "
             "Measuring\"",
             wxString()},
            {"SAFETY SWITCH STOP",
             "This means the red stop button on the end panel has been engaged; twist to release it.", wxString()},
            {"Start Measuring",
             "This starts the instrument running through the protocol to fill the project database with "
             "measurements. The \"Play/Pause\" button will shortcut this action. You should confirm all items on "
             "this checklist before starting a measurement:\n- All connectors are free from moisture, dirt or "
             "foreign objects;",
             zelART_HELP_DIRTY_CONNECTOR},
            {"",
             "- All cables and connectors are properly seated and locking collars are tight;\n- Cable dust caps "
             "have been interlocked with connector dust caps to keep them dry and clean during measurement;",
             zelART_HELP_INTERCONNECT_DUSTCAPS},
            {"",
             "- All cables are laid out with take-out numbers increasing along the spread (unless a \"mirror\" "
             "spread file is in use);\n- Any cable joints (if used) are the correct way round, with striped end "
             "always towards the instrument);",
             zelART_HELP_GENERIC_LAYOUT},
            {"",
             "- External power source is in good condition.\n- As a safety precaution, you can ground the "
             "instrument casing (use a lead from the GND post to a well inserted electrode)",
             zelART_HELP_GROUNDING_POINT},
            {"TIP",
             "During measurements, pressing the Play/Pause button will complete the current measurement cycle and "
             "then stop; pressing the red stop button on the end panel will stop the measurement where it is. "
             "\n\nIf a measurement is fully stopped and then restarted, the measurement counter (bottom left of the "
             "screen) will reset to show the number of data points left to collect from that point.",
             wxString()},
        };
    case 1:
        return {
            {"Stations",
             "Stations define the cable spread position. (This only applies to ERT measurements, VES measurements "
             "define the absolute position of each electrode and this screen will look different).",
             wxString()},
            {"",
             "For ERT the \"station\" is the first electrode in the spread and is defined in relative electrode "
             "positions. The absolute distance (shown in brackets) is automatically calculated by the instrument, "
             "based on the registered electrode spacing. Thus, for a particular cable spread, the station positions "
             "used during survey will always be the same, regardless of electrode spacing.",
             wxString()},
            {"",
             "For example, with a 4x16 cable spread, the first station will be at 0, the next station in a "
             "roll-along will be at 16, the next at 32 etc. regardless of the electrode spacing entered when "
             "creating the task.",
             wxString()},
        };
    case -1:
        return {
            {"Measurement Selection",
             "Use the left and right arrows to cycle through different electrode spacings. If a measurement has "
             "been taken already it will say \"No datapoints to measure\" directly above.",
             wxString()},
            {"TIP",
             "It is possible to take VES measurements with a custom electrode spacing. This can be done:\n- on a "
             "measurement-by-measurement basis, using the \"Create Electrode Position\" option on the \"Electrodes "
             "Position\" tab;\nor:\n- By creating a custom VES protocol and uploading it to the instrument.\n\nIf "
             "you need to repeat a measurement, you can manually create a new list entry with one or more of the "
             "electrode positions shifted by a very small distance (i.e. a decimal of a metre) so that the "
             "instrument sees it as a new measurement location but the apparent depth and apparent resistivity "
             "calculation remains practically the same.",
             wxString()},
        };
    default:
        return {
            {"Log Entries",
             "This is a list of events that have occurred during the measurement procedure. By selecting an entry "
             "in the list, and pressing the \"OPT\" button it is possible to delete all data collected after that "
             "entry was made. This will add a new entry confirming the range of measurements and number of data "
             "points removed.",
             wxString()},
            {"TIP",
             "Removing all data after a particular entry allows measurements to be retaken if a problem was "
             "identified with the data quality or settings.",
             wxString()},
        };
    }
}

// --- Log options ---------------------------------------------------------------

void ProgressList::ShowPopupMenu(const wxPoint& /*position*/)
{
    wxLogDebug("ShowPopup");
    const long index = GetFirstSelected();
    const int logId = GetRowLogId(index);
    wxLogDebug("DBID=%d index=%ld", logId, index);
    // Just log rows carry an id to act on, and stored measures are not deleted while a measurement
    // runs.
    if (logId < 0 || IsRunning())
        return;
    const LogEntry entry = Log::GetLogEntry(logId);
    Dataset dataset(-1);
    OptMenu menu(this, GetStr(strid::LOG_OPTIONS));
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Project* project = ins ? ins->GetProject() : nullptr;
        if (!project || !ins->GetTask())
            return;
        // An entry of class 2 refers to a dataset by an id kept as text, and offers to delete or
        // restore that dataset. Other entries offer to delete the measures that follow them.
        if (entry.GetEventClass().eventClass == 2) {
            long id = -1;
            entry.GetEventClass().eventClassId.ToLong(&id);
            dataset.Load(project, int(id));
            menu.Append(kUndeleteDatasetCommand, wxString::Format(wxT("Undelete '%s'"), dataset.GetName()));
            menu.Append(kDeleteDatasetCommand, wxString::Format(wxT("Delete '%s'"), dataset.GetName()));
        } else if (entry.GetMeasureID() < 1) {
            // Below 1 there is no measure number to put into the label, so a general text is used;
            // the command is the same as for a numbered entry.
            menu.Append(kDeleteAfterCommand, GetStr(strid::DELETE_MEASUREMENTS_IN_TASK));
        } else {
            wxString text = GetStr(strid::DELETE_MEASUREMENTS_AFTER_M);
            text.Replace(wxT("[num]"), wxString::Format(wxT("%d"), entry.GetMeasureID()));
            menu.Append(kDeleteAfterCommand, text);
        }
    }
    // The menu waits without the lock. A measurement may have started meanwhile, so running is
    // tested again, and project and task are fetched anew instead of kept from before.
    const int command = menu.Popup();
    if (IsRunning())
        return;
    bool changed = false;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Project* project = ins ? ins->GetProject() : nullptr;
        Task* task = project ? ins->GetTask() : nullptr;
        if (project) {
            switch (command) {
            case kUndeleteDatasetCommand:
                dataset.Undelete(project);
                changed = true;
                break;
            case kDeleteDatasetCommand:
                dataset.Delete(project);
                changed = true;
                break;
            case kDeleteAfterCommand:
                if (task) {
                    Dataset after(-1);
                    // The measures after the entry are gathered in a new dataset, which is then
                    // deleted in the same way as an existing one.
                    after.CreateFromMeasuresAfter(project, task->GetID(), entry.GetMeasureID());
                    after.Delete(project);
                    changed = true;
                }
                break;
            default:
                break;
            }
        }
    }
    // Deleting or restoring measures changes which data points are still open, so the protocol is
    // brought in step. A command that matched no case skips this.
    if (changed) {
        ZelProgressDialog progress(wxT("Synchronize task"), wxT("Update data points"), 100, this,
                                   wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        progress.MakeGlobal();
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Task* task = ins && ins->GetProject() ? ins->GetTask() : nullptr;
        // A task whose protocol did not load has nothing to bring in step.
        if (auto* protocol = task ? dynamic_cast<Protocol*>(task->GetProtocol()) : nullptr)
            protocol->SyncronizeWithCurrentTask(task);
    }
    SetFocus();
}

// --- Start, pause, new station -------------------------------------------------

void ProgressList::StartMeasuring()
{
    // SetStatusText needs a status bar, so a top-level window without one, or one that is no
    // frame, is passed over.
    StartMeasuringFromWindow(this, [this] {
        // The operator sees at once that the start was taken.
        if (auto* frame = wxDynamicCast(wxGetTopLevelParent(this), wxFrame))
            if (frame->GetStatusBar())
                frame->SetStatusText(GetStr(strid::PREPARING_TO_MEASURE), 0);
    });
    Reload();
}

void ProgressList::PauseMeasuring()
{
    PauseMeasuringFromWindow(this, [this] { Load(); });
}

void ProgressList::CreateNewStation()
{
    int taskId = -1;
    int lastStation = -1;
    Task* task = nullptr;
    std::vector<IStation*> stations;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Project* project = ins ? ins->GetProject() : nullptr;
        task = project ? ins->GetTask() : nullptr;
        if (!project || project->GetActiveTaskID() == -1 || !task)
            return;
        taskId = task->GetID();
        lastStation = task->GetLastStationID(false);
        // GetStations fills the vector with objects that belong to this method from here on; they
        // are deleted after the dialog, whether the choice was accepted or not.
        task->GetStations(stations);
    }
    // The dialog runs without the instrument lock: the measuring threads and
    // the hooks that reach this page on the main thread take it meanwhile.
    NewStationChoice choice;
    bool accepted = false;
    // A last station id below 1 means that the task has none yet, so 0 and -1 both ask for the
    // first station.
    accepted = NewStationDialog().Run(this, task, lastStation < 1, stations, choice);
    for (IStation* s : stations)
        delete s;
    if (accepted) {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* ins = Instrument::Find();
        Project* project = ins ? ins->GetProject() : nullptr;
        Task* now = project ? ins->GetTask() : nullptr;
        // Another task made active meanwhile: the choice was for the old one.
        if (now && now->GetID() == taskId && project->GetActiveTaskID() == taskId) {
            {
                // The inner block closes the progress dialog before the log entry is written and
                // the list drawn.
                ZelProgressDialog progress(GetStr(strid::PROGRESS_SYNCHRONIZE_TASK),
                                           GetStr(strid::PROGRESS_CREATE_DATA_POINTS), 100, this,
                                           wxPD_APP_MODAL | wxPD_AUTO_HIDE);
                progress.MakeGlobal();
                project->InsertStation(taskId, choice.spreadPositionId, choice.position);
            }
            wxString text = GetStr(strid::CREATED_NEW_STATION_AT);
            text.Replace(wxT("[pos]"), wxString::FromUTF8(choice.position.ToString()));
            Log::Add(kLogSourceUser, wxString(), text, wxString());
            // Load and not Reload: the instrument lock is already held in this block.
            Load();
        } else {
            wxLogWarning("The active task changed while the station dialog was open: no station stored");
        }
    }
    SetFocus();
}

} // namespace korvalin
