/*
 * Reads the active task's measured values from its database and folds them into table lines, one
 * per datapoint of a measurement. VesTablePage calls LoadPage(true) when it is entered, or when
 * the project or task changes while it is visible; the Up and Down keys go through TurnPage to
 * LoadPage(false). LoadPage gets its lines from ReadLines, then fills the list cells and m_rows
 * together, and each item's data is its index in m_rows. CompareItems sorts through that index, so
 * the cell texts serve display alone. The offset and the total count value rows, not table lines.
 */
#include "ui/pages/measure/ves_table_page.h"

#include "core/autodisp.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/projects/page_header.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/wxsqlite3.h>

#define wxLOG_COMPONENT "ui/pages/measure/ves_table_page"

namespace korvalin {

namespace {

// The value rows of a task's ready datapoints: channels 1 to 12, SP,
// apparent resistivity and the resistivity voltage, and the first IP window.
// Within a measurement the rows go by datapoint in their stored order, so that
// a measurement cut by a page boundary is split at the same row every time.
const char kFrom[] =
    " FROM DP_ABMN JOIN DP_MEASURE ON DP_ABMN.ID = DP_MEASURE.DPID"
    " JOIN DPV ON DP_MEASURE.MeasureID = DPV.MeasureID AND DP_MEASURE.DPID = DPV.DPID"
    " JOIN Measures ON Measures.ID = DPV.MeasureID"
    " WHERE DP_MEASURE.Ready <> 0 AND DPV.Channel BETWEEN 1 AND 12"
    " AND (DPV.DatatypeID IN (1, 2, 7) OR (DPV.DatatypeID = 3 AND DPV.SeqNum = 1))"
    " AND DP_ABMN.TaskID = ?";
// Shares kFrom with the page query, so the total and the offsets count the same rows. A datapoint
// with a voltage, a resistivity and a chargeability counts as three.
const wxString kCountSql = wxString("SELECT COUNT(*)") + kFrom + ";";
// The order of the selected columns is what the Field indices refer to. Rows of one datapoint must
// come out next to each other, because ReadLines starts a new line at each change of measure or
// datapoint.
const wxString kPageSql =
    wxString("SELECT DP_ABMN.ID, DPV.SeqNum, DP_ABMN.APosX AS A, DP_ABMN.BPosX AS B, DP_ABMN.MPosX AS M,"
             " DP_ABMN.NPosX AS N, DPV.DatatypeID, DPV.DataValue, DP_ABMN.APosY, DP_ABMN.BPosY, DP_ABMN.MPosY,"
             " DP_ABMN.NPosY, DPV.MeasureID, DPV.DataSDev, Measures.PositionId") +
    kFrom + " ORDER BY DP_MEASURE.MeasureID DESC, DP_ABMN.ID, DPV.ID LIMIT ? OFFSET ?;";

// The order must match the headers in InitColumns, and A, B, M and N must stay adjacent because
// ReadLines reaches them as kColA + e.
enum Column { kColId, kColA, kColB, kColM, kColN, kColU, kColSDev, kColRho, kColCharge, kColumnCount };
// Zero-based places in the select list of kPageSql. B, M and N are 3, 4 and 5, reached as kFieldA
// + e.
enum Field { kFieldDatapoint = 0, kFieldA = 2, kFieldType = 6, kFieldValue = 7, kFieldMeasure = 12, kFieldSDev = 13 };

wxString PositionText(wxSQLite3ResultSet& rs, int field)
{
    const wxString stored = rs.GetAsString(field);
    if (stored == wxT("R"))
        return stored;
    return wxString::Format("%.1lf", rs.GetDouble(field));
}

wxString ValueText(double value, int type)
{
    wxString unit;
    // This call fills unit, so it has to finish before unit is read; joining both in a single
    // expression would leave the order open.
    const wxString number = FormatValue(value, type, unit, 3);
    return number + unit.Strip(wxString::leading);
}

// Sorting needs an int, and a plain cast would turn a difference of 0.4 into 0, making unequal
// values compare as equal.
int Sign(double d)
{
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// One line of the table: the row it sorts by and the text of each cell.
struct VesLine {
    VesRow row;
    // A cell whose value did not come up among the rows read stays empty.
    wxString texts[kColumnCount];
};

// The lines of a page of a task's rows from offset on, and with count the
// number of its rows. False, with no lines, when the database failed (said
// on standard error).
bool ReadLines(Database& db, int taskId, bool count, int offset, int* total, std::vector<VesLine>* lines)
{
    // Declared outside the try block because the last line is still pending when the loop ends;
    // open tells whether it holds anything yet.
    VesLine line;
    bool open = false;
    try {
        // When a page is turned the count is skipped and *total keeps the value the caller put in.
        if (count) {
            *total = 0;
            wxSQLite3Statement counting = db.PrepareStatement(kCountSql);
            counting.Bind(1, taskId);
            wxSQLite3ResultSet rs = counting.ExecuteQuery();
            if (rs.NextRow())
                *total = rs.GetInt(0);
        }
        wxSQLite3Statement page = db.PrepareStatement(kPageSql);
        page.Bind(1, taskId);
        // The limit applies to value rows. With three values per datapoint a page of 45 rows gives
        // 15 lines; with two it gives 22 whole lines and one half, whose other value opens the
        // next page under the same ID.
        page.Bind(2, VesList::kPageSize);
        page.Bind(3, offset);
        wxSQLite3ResultSet rs = page.ExecuteQuery();
        int lineDatapoint = -1;
        while (rs.NextRow()) {
            const int measureId = rs.GetInt(kFieldMeasure);
            // A measure of several receiver channels holds several
            // datapoints: each has a line of its own, with its own positions.
            const int datapoint = rs.GetInt(kFieldDatapoint);
            if (!open || measureId != line.row.measureId || datapoint != lineDatapoint) {
                lineDatapoint = datapoint;
                // A line is complete only once the next one begins, so the previous line is stored
                // here.
                if (open)
                    lines->push_back(line);
                line = VesLine();
                line.row.measureId = measureId;
                line.texts[kColId] = wxString::Format("%d", measureId);
                open = true;
                // Same order as the columns and the fields, so that e picks the same electrode in
                // all three.
                double* positions[4] = {&line.row.a, &line.row.b, &line.row.m, &line.row.n};
                for (int e = 0; e < 4; ++e) {
                    line.texts[kColA + e] = PositionText(rs, kFieldA + e);
                    *positions[e] = rs.GetDouble(kFieldA + e);
                }
            }
            const int type = rs.GetInt(kFieldType);
            const double value = rs.GetDouble(kFieldValue);
            const double sdev = rs.GetDouble(kFieldSDev);
            // Types 1 and 7 share the U and SDev cells. If a datapoint has both, the row with the
            // higher DPV.ID comes later and stays.
            switch (type) {
            case 1:
            case 7:
                line.texts[kColU] = ValueText(value, type);
                line.texts[kColSDev] = FormatStatistics(value, sdev, -1, false);
                line.row.voltage = value;
                // The raw deviation is kept for sorting, while the cell text is formed from the
                // deviation and the value together.
                line.row.deviation = sdev;
                break;
            case 2:
                line.texts[kColRho] = ValueText(value, type);
                line.row.apparentResistivity = value;
                break;
            case 3:
                line.texts[kColCharge] = ValueText(value, type);
                line.row.chargeability = value;
                break;
            default:
                break;
            }
        }
    } catch (const wxSQLite3Exception& e) {
        wxLogError("**** wxSQLite3 EXCEPTION code=%d, msg=%s FILE:%s:%d", e.GetErrorCode(),
                   e.GetMessage().utf8_str().data(), "ves_table", 294);
        // Lines gathered before the failure are dropped, so the caller gets a whole page or
        // nothing.
        lines->clear();
        return false;
    }
    // No further row follows to close the last line, so it is stored here. With no rows at all,
    // open is still false and nothing is added.
    if (open)
        lines->push_back(line);
    return true;
}

} // namespace

// ---- VesList ------------------------------------------------------------------

wxString VesList::CountSql()
{
    return kCountSql;
}

wxString VesList::PageSql()
{
    return kPageSql;
}

VesList::VesList(wxWindow* parent) : ZelListView(parent, kWindowId)
{
    auto* images = new wxImageList(16, 16, true);
    // The order of the ids gives the image indices: the arrows are added third and fourth, hence 2
    // and 3 below.
    for (const char* id :
         {zelART_MISC_DOC_SMALL_CLOSED, zelART_MISC_DOC_SMALL_ACTIVE, zelART_MISC_ARROW_UP, zelART_MISC_ARROW_DOWN})
        images->Add(wxArtProvider::GetBitmap(id, "wxART_OTHER_C", wxSize(16, 16)));
    // The list takes ownership of the image list and deletes it.
    AssignImageList(images, wxIMAGE_LIST_SMALL);
    m_sortUpImage = 2;
    m_sortDownImage = 3;
    // Qualified because virtual dispatch does not reach a derived class while this constructor
    // runs.
    VesList::InitColumns();
    Bind(wxEVT_KEY_DOWN, &VesList::OnListKeyDown, this);
    Bind(wxEVT_LIST_ITEM_SELECTED, &VesList::OnRowSelected, this);
}

void VesList::InitColumns()
{
    // The widths below add up to 640: 45 + 5 x 70 + 50 + 95 + 100. Widening one column means
    // narrowing another to keep that sum.
    ZelListView::InitColumns();
    // The chargeability's name comes in the operator's language and is the
    // longer one: it takes the wider of the two last columns.
    const struct {
        wxString header;
        int width;
    } kColumns[kColumnCount] = {{L"ID", 45}, {L"A", 70},    {L"B", 70},     {L"M", 70},
                                {L"N", 70},  {L"U", 70},    {L"SDev", 50}, {L"App p", 95},
                                {GetStr(strid::CHARGEABILITY_SHORT), 100}};
    for (int c = 0; c < kColumnCount; ++c)
        InsertColumn(c, kColumns[c].header, wxLIST_FORMAT_LEFT, kColumns[c].width);
}

void VesList::LoadPage(bool fromStart)
{
    // The rows are read and shown without the instrument lock, so that the
    // measuring thread, which takes it for every measure, never waits on
    // this page.
    int taskId = -1;
    Database* db = Instrument::ActiveTaskDatabase(&taskId);
    // Without a database the list is emptied. The offset and total are reset only for a load from
    // the start.
    if (!db) {
        DeleteAllItems();
        m_rows.clear();
        m_firstPageAsRead = false;
        if (fromStart)
            m_offset = m_total = 0;
        return;
    }
    // Taken before the rows are read: a measure stored while they are read
    // shows in the next stamp.
    const ChangeStamp stamp = db->GetChangeStamp();
    // The task, the stamp and the flag must all agree. The list is then left untouched, with its
    // selection.
    if (fromStart && m_firstPageAsRead && taskId == m_readTask && stamp == m_readStamp)
        return;
    // Cleared before the read, so that a failed read leaves it false and the next load from the
    // start tries again.
    m_firstPageAsRead = false;
    std::vector<VesLine> lines;
    int total = m_total;
    const int offset = fromStart ? 0 : m_offset;
    const bool read = ReadLines(*db, taskId, fromStart, offset, &total, &lines);
    // Emptied only after the read, so the old lines stay in place while the database works.
    DeleteAllItems();
    m_rows.clear();
    m_offset = offset;
    // A failed first page counts as no rows. A failed page turn keeps the old total and the new
    // offset, so Up can still lead back from the emptied list.
    m_total = fromStart && !read ? 0 : total;
    Freeze();
    for (const VesLine& line : lines) {
        const long item = InsertItem(GetItemCount(), line.texts[kColId]);
        // Taken before the push_back below, so the size is the index this row is about to get. The
        // data travels with the item when the list is sorted, which keeps it tied to its VesRow.
        SetItemData(item, long(m_rows.size()));
        for (int c = kColA; c < kColumnCount; ++c)
            if (!line.texts[c].empty())
                SetItem(item, c, line.texts[c]);
        m_rows.push_back(line.row);
    }
    Thaw();
    if (read && fromStart) {
        m_firstPageAsRead = true;
        m_readTask = taskId;
        m_readStamp = stamp;
    }
}

// Orders only the lines of the page on show. The next load from the start then reads again and
// puts the newest first.
void VesList::Sort()
{
    // A sorted page is not what a fresh read would show.
    m_firstPageAsRead = false;
    ZelListView::Sort();
}

int VesList::CompareItems(long data1, long data2)
{
    // The base class decides first; the columns are compared only where it sees no difference.
    const int base = ZelListView::CompareItems(data1, data2);
    if (base != 0)
        return base;
    // Item data that does not index m_rows compares as equal instead of reading outside the
    // vector.
    if (data1 < 0 || data2 < 0 || size_t(data1) >= m_rows.size() || size_t(data2) >= m_rows.size())
        return 0;
    const VesRow& a = m_rows[size_t(data1)];
    const VesRow& b = m_rows[size_t(data2)];
    double d = 0;
    switch (m_sortColumn) {
    // Converted before subtracting, so that the difference of two ids cannot overflow an int.
    case kColId: d = double(a.measureId) - double(b.measureId); break;
    case kColA: d = a.a - b.a; break;
    case kColB: d = a.b - b.b; break;
    case kColM: d = a.m - b.m; break;
    case kColN: d = a.n - b.n; break;
    case kColU: d = a.voltage - b.voltage; break;
    case kColSDev: d = a.deviation - b.deviation; break;
    case kColRho: d = a.apparentResistivity - b.apparentResistivity; break;
    case kColCharge: d = a.chargeability - b.chargeability; break;
    default: return 0;
    }
    // For A positions 1.5 and 1.9 the difference is -0.4, which gives -1 ascending and 1
    // descending.
    return m_sortAscending ? Sign(d) : -Sign(d);
}

// The caller sets m_offset first; the total is not counted again.
void VesList::TurnPage()
{
    m_selected = 0;
    m_firstPageAsRead = false;
    LoadPage(false);
    SetFocus();
    if (GetItemCount() > 0)
        SelectRow(0);
}

void VesList::OnRowSelected(wxListEvent& event)
{
    // Remembered for OnListKeyDown, which falls back on it when the list reports no selected row.
    m_selected = event.GetIndex();
    event.Skip();
}

void VesList::OnListKeyDown(wxKeyEvent& event)
{
    const long selected = GetFirstSelected() >= 0 ? GetFirstSelected() : m_selected;
    switch (event.GetKeyCode()) {
    case WXK_F9:
        ShowHelp(this, GetHelpItems());
        return;
    case WXK_UP:
        // On the first line of a later page Up goes back one page: offset 90 becomes 45, then 0.
        // The key is not skipped, so the list does not move the selection as well.
        if (selected == 0 && m_offset >= 1) {
            m_offset = m_offset >= kPageSize ? m_offset - kPageSize : 0;
            TurnPage();
            // The new page's first line stays selected.
            return;
        }
        break;
    case WXK_DOWN:
        // With 100 value rows the offsets run 0, 45, 90. At 90 the test 135 < 100 fails and the
        // key goes on to the list; with exactly 90 rows the last offset is 45.
        if (selected >= 0 && selected == GetItemCount() - 1 && m_offset + kPageSize < m_total) {
            m_offset += kPageSize;
            TurnPage();
            return;
        }
        break;
    default:
        break;
    }
    event.Skip();
}

HelpItems VesList::GetHelpItems()
{
    return {
        {"VES Table",
         "This tab lists the measurements of the active task, newest first: the measurement ID (counted across the "
         "tasks of a project), the positions of the electrodes A, B, M and N, the measured voltage U with its "
         "standard deviation \"SDev\", the apparent resistivity and the chargeability of the first IP window.\n\n"
         "Negative chargeability values hint at EMF noise: try a longer \"IP Delay Time\". An \"SDev\" below 1% "
         "means good data; small deviations are shown in permille.",
         {}},
        {"TIP",
         "Although this table is designed for VES measurements, it can also be used to review 2D and 3D Tasks.\n\n"
         "Use the right arrow key to select a column; use the left arrow key to sort a column. Note that on some "
         "columns, where the header is long, the sorting arrow may not be visible.",
         {}},
    };
}

// ---- VesTablePage -------------------------------------------------------------

VesTablePage::VesTablePage(wxWindow* category)
    : ZelPage(category, kPageId, strid::VESTABLE_LABEL,
              wxArtProvider::GetBitmap(zelART_MAIN_MENU_TABLE, "wxART_OTHER_C"),
              wxArtProvider::GetBitmap(zelART_TAB_ICONS_TABLE, "wxART_OTHER_C"), true)
{
    // CreatePageWindow only hands this list out, so it has to exist before the page's sizer is set
    // up.
    m_tasksList = new VesList(this);
    CreateAndSetPageSizer(false);
}

wxWindow* VesTablePage::CreatePageWindow()
{
    return m_tasksList;
}

wxSizer* VesTablePage::CreatePageHeaderSizer()
{
    return CreateFolderHeaderSizer(this, GetPageTitle(), &m_PageHeaderLabel);
}

void VesTablePage::DoOnNewProject()
{
    // A hidden page does no reading here; OnEnter loads the rows when the page is opened.
    if (!IsShownOnScreen())
        return;
    UpdatePageHeaderLabel();
    m_tasksList->LoadPage(true);
}

void VesTablePage::DoOnNewTask()
{
    if (IsShownOnScreen())
        m_tasksList->LoadPage(true);
}

void VesTablePage::OnEnter()
{
    ZelPage::OnEnter();
    bool hasProject = false;
    {
        // The lock covers only the look at the project and is released at the end of this block,
        // before LoadPage reads the database.
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument* in = Instrument::Find();
        hasProject = in && in->GetProject();
    }
    UpdatePageHeaderLabel();
    if (hasProject)
        m_tasksList->LoadPage(true);
    m_tasksList->SetFocus();
    // The keypad moves a selection: without one, Down and Up would do nothing
    // and the later pages could not be reached.
    if (m_tasksList->GetItemCount() > 0)
        m_tasksList->SelectRow(0);
}

} // namespace korvalin
