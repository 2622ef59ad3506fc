/*
 * Fills a heading line and a read-only grid from the last result, and keeps the page's keys
 * working while the grid has the focus. The page makes one ResultFrame and calls its
 * ShowLastResult, which loads a local Result, clears the cells and writes them again from the
 * values it finds by channel and data type. A value that is not found leaves its cell blank or its
 * part of the heading out. Keys travel the other way: the frame offers the grid's keys to the
 * page, and those the page skips return to the grid.
 */
#include "ui/pages/measure/result_page.h"

#include "core/autodisp.h"
#include "core/str_mgr.h"
#include "storage/result.h"

#include <wx/artprov.h>
#include <wx/grid.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

// The wxWidgets log macros pick this up where they are used, so the message logged per row carries
// this component name.
#define wxLOG_COMPONENT "ui/pages/measure/result_page"

namespace korvalin {

namespace {

const wxColour kPanelColour(239, 235, 231);

wxFont BoldFont()
{
    return wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu"));
}

// The value and its unit, the unit's leading blanks removed.
wxString ValueText(double value, int dataType)
{
    wxString unit;
    // FormatValue fills unit as well as returning the number, so it has to run before unit is
    // trimmed or joined. A number "12.5" with the unit " mV" becomes "12.5mV" here, while
    // HeadingPart keeps the blank.
    const wxString number = FormatValue(value, dataType, unit, 3);
    unit.Trim(false);
    return number + unit;
}

wxString ValueCell(const DPV& v)
{
    return ValueText(v.DataValue, v.DatatypeID);
}

wxString DeviationCell(const DPV& v)
{
    return FormatStatistics(v.DataValue, v.DataSDev, v.MCycles, true);
}

// " " + value + unit, as the heading strings its parts together.
wxString HeadingPart(double value, int dataType)
{
    wxString unit;
    const wxString number = FormatValue(value, dataType, unit, 3);
    return wxT(" ") + number + unit;
}

} // namespace

ResultFrame::ResultFrame(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                         const wxString& name)
    : wxPanel(parent, id, pos, size, style, name)
{
    SetBackgroundColour(kPanelColour);
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxBoxSizer(wxHORIZONTAL);
    heading->SetMinSize(-1, 18);
    // Without wxST_NO_AUTORESIZE the label would resize itself to each new text; this way it keeps
    // the width the sizer gives it.
    m_heading = new wxStaticText(this, wxID_ANY, GetStr(strid::NO_INFORMATION_YET), wxDefaultPosition,
                                 wxDefaultSize, wxST_NO_AUTORESIZE);
    m_heading->SetFont(BoldFont());
    m_heading->SetBackgroundColour(kPanelColour);
    // Clear of the panel's left edge, as the cells below keep clear of theirs.
    heading->Add(m_heading, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    box->Add(heading, 0, wxEXPAND);

    m_grid = new wxGrid(this, wxID_ANY);
    m_grid->CreateGrid(kRows, kCols, wxGrid::wxGridSelectCells);
    m_grid->EnableEditing(false);
    m_grid->EnableGridLines(true);
    m_grid->EnableDragGridSize(false);
    m_grid->SetMargins(0, 0);
    struct Column {
        int width;
        wxString header;
    };
    // The order here is the column numbering that ShowLastResult writes to by index, so a moved
    // entry needs its SetCellValue calls moved too. The widths add up to 640 (25 + 60 + 60 + 90 +
    // 105 + 3 * 100), the width the page gives the frame.
    const Column columns[kCols] = {
        {25, GetStr(strid::CHANNEL_SHORT)},
        {60, wxT("E1")},
        {60, wxT("E2")},
        {90, wxT("U & I")},
        {105, GetStr(strid::STANDARD_DEVIATION_SHORT)},
        {100, GetStr(strid::RESISTANCE)},
        {100, GetStr(strid::APPARENT_RESISTANCE_SHORT)},
        {100, GetStr(strid::CHARGEABILITY_SHORT)},
    };
    for (int c = 0; c < kCols; ++c) {
        m_grid->SetColSize(c, columns[c].width);
        m_grid->SetColLabelValue(c, columns[c].header);
    }
    m_grid->EnableDragColSize(true);
    m_grid->EnableDragColMove(false);
    m_grid->EnableDragRowSize(false);
    m_grid->SetColLabelSize(22);
    m_grid->SetColLabelAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
    // The grid's own row labels are hidden; column 0 carries the channel number or "Tx" instead.
    m_grid->SetRowLabelSize(0);
    // Pens of width 0 hide the frame around the current cell, also in a grid that cannot be
    // edited.
    m_grid->SetCellHighlightPenWidth(0);
    m_grid->SetCellHighlightROPenWidth(0);
    m_grid->SetLabelBackgroundColour(kPanelColour);
    m_grid->SetLabelFont(BoldFont());
    m_grid->SetDefaultCellFont(BoldFont());
    m_grid->SetDefaultCellAlignment(wxALIGN_RIGHT, wxALIGN_CENTER);
    box->Add(m_grid, 1, wxEXPAND);

    SetSizer(box);
    Layout();
    Centre(wxBOTH);
    m_grid->ClearSelection();
    m_grid->Bind(wxEVT_KEY_DOWN, &ResultFrame::OnGridKeyDown, this);
}

ResultFrame::~ResultFrame()
{
    m_grid->Unbind(wxEVT_KEY_DOWN, &ResultFrame::OnGridKeyDown, this);
}

// Key events do not climb to parent windows by themselves, so they are handed on here. The parent
// gets a copy, which keeps its skip flag apart from the original's. If the parent handles the key,
// the grid never sees it; otherwise Skip lets the grid use it, for instance to move with the
// arrows.
void ResultFrame::OnGridKeyDown(wxKeyEvent& event)
{
    wxWindow* parent = GetParent();
    wxKeyEvent copy(event);
    if (parent && parent->GetEventHandler()->ProcessEvent(copy))
        return;
    event.Skip();
}

void ResultFrame::ShowLastResult()
{
    Result result;
    result.GetLast();
    // Holds back repainting while the cells are emptied and refilled. Each way out below needs its
    // own Thaw, or the frame would stay frozen.
    Freeze();
    // Cells are written only for values that are found, so without this a channel missing from the
    // new result would go on showing the previous one.
    m_grid->ClearGrid();
    // An id of -1 means there is no result: the grid stays empty and the heading is not touched.
    if (result.GetMeasureID() == -1) {
        Thaw();
        return;
    }

    DPV v;
    // Measure 7 starts as "M7 Tx:", and each part found below brings its own leading blank, so a
    // missing value leaves no gap.
    wxString heading = wxString::Format(wxT("M%d Tx:"), result.GetMeasureID());
    double current = 0;
    double voltage = 0;
    if (result.FindChannelValue(0, 6, v, 0)) {
        current = v.DataValue;
        heading += HeadingPart(v.DataValue, 6);
    }
    if (result.FindChannelValue(0, 1, v, 0)) {
        voltage = v.DataValue;
        heading += HeadingPart(v.DataValue, 1);
    }
    // Power is derived, not looked up: 0.5 and 200 give 100. Both factors start at 0, so if either
    // value is missing the product is 0 and the part is left out, as it is for a negative product.
    if (current * voltage > 0)
        heading += HeadingPart(current * voltage, 14);
    DPV spread;
    if (result.FindChannelValue(0, 5, v, 0)) {
        heading += HeadingPart(v.DataValue, 5);
        if (result.FindChannelValue(14, 16, spread, 0)) {
            wxString unit;
            // The sign of the type 5 value decides how the channel 14 value reads: above 0 it is
            // formatted as type 16 after "var=", otherwise as type 5 in brackets after "Max=".
            if (v.DataValue > 0) {
                const wxString number = FormatValue(spread.DataValue, 16, unit, 3);
                heading += wxT(" var=") + number + unit;
            } else {
                const wxString number = FormatValue(spread.DataValue, 5, unit, 3);
                heading += wxT("(Max=") + number + unit + wxT(")");
            }
        }
    }
    if (result.FindChannelValue(0, 13, v, 0))
        heading += HeadingPart(v.DataValue, 13);
    m_heading->SetLabel(heading);

    m_grid->SetCellValue(kTxRow, 0, wxT("Tx"));
    m_grid->SetCellValue(kTxRow, 1, result.GetChannelElectrode1Name(0));
    m_grid->SetCellValue(kTxRow, 2, result.GetChannelElectrode2Name(0));
    // The transmitter's row takes its values from channels 14 and 13, not from channel 0, which
    // supplies its electrodes. Columns 5 and 6 hold a value and its deviation here, unlike in the
    // receiver rows.
    if (result.FindChannelValue(14, 6, v, 0)) {
        m_grid->SetCellValue(kTxRow, 3, ValueCell(v));
        m_grid->SetCellValue(kTxRow, 4, DeviationCell(v));
    }
    if (result.FindChannelValue(13, 7, v, 0)) {
        m_grid->SetCellValue(kTxRow, 5, ValueCell(v));
        m_grid->SetCellValue(kTxRow, 6, DeviationCell(v));
    }

    for (int b = 1; b <= 12; ++b) {
        if (!result.HasChannelDipole(b))
            continue;
        // Channels count from 1 and rows from 0: channel 12 lands in row 11, just above kTxRow. A
        // channel without a dipole keeps its blank row, so the others never shift.
        const int row = b - 1;
        m_grid->SetCellValue(row, 0, wxString::Format(wxT("%d"), b));
        m_grid->SetCellValue(row, 1, result.GetChannelElectrode1Name(b));
        m_grid->SetCellValue(row, 2, result.GetChannelElectrode2Name(b));
        DPV last;
        wxString lastText;
        bool any = false;
        // Writes a cell and remembers it as the row's latest, for the log line below. The
        // deviation is written without it and so is never the value logged.
        auto put = [&](int col, const DPV& value) {
            lastText = ValueCell(value);
            m_grid->SetCellValue(row, col, lastText);
            last = value;
            any = true;
        };
        // Type 1 is looked up only when type 7 is not found. The deviation beside it comes from
        // the same v, so it has to be written before the next lookup reuses v.
        if (result.FindChannelValue(b, 7, v, 0) || result.FindChannelValue(b, 1, v, 0)) {
            put(3, v);
            m_grid->SetCellValue(row, 4, DeviationCell(v));
        }
        if (result.FindChannelValue(b, 5, v, 0))
            put(5, v);
        if (result.FindChannelValue(b, 2, v, 0))
            put(6, v);
        if (result.FindChannelValue(b, 8, v, 1) || result.FindChannelValue(b, 3, v, 1))
            put(7, v);
        // Logs one value per row, the rightmost one filled through put; a row without values logs
        // nothing.
        if (any)
            wxLogMessage("%d %f, %s", last.DatatypeID, last.DataValue,
                         static_cast<const char*>(lastText.utf8_str()));
    }
    Thaw();
}

// ---- ResultPage -------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(ResultPage, ZelPage)
    EVT_KEY_DOWN(ResultPage::OnKeyDown)
wxEND_EVENT_TABLE()

ResultPage::ResultPage(wxWindow* category)
    : ZelPage(category, kWindowId, strid::RESULTS_RESISTIVITY_LABEL,
              wxArtProvider::GetBitmap("zelART_MAIN_MENU_RES_RESIST", "wxART_OTHER_C"),
              wxArtProvider::GetBitmap("zelART_TAB_ICONS_RES_RESIST", "wxART_OTHER_C"), true)
{
    // CreatePageWindow only hands out this frame, so it has to exist before the page is laid out.
    m_frame = new ResultFrame(this, wxID_ANY, wxDefaultPosition, wxSize(640, 427), wxBORDER_NONE, wxEmptyString);
    CreateAndSetPageSizer(false);
}

wxWindow* ResultPage::CreatePageWindow()
{
    return m_frame;
}

void ResultPage::OnEnter()
{
    ZelPage::OnEnter();
    m_frame->ShowLastResult();
}

void ResultPage::OnExit()
{
    ZelPage::OnExit();
}

void ResultPage::OnAnalysisReady(int)
{
    if (m_frame)
        m_frame->ShowLastResult();
}

void ResultPage::OnKeyDown(wxKeyEvent& event)
{
    // F9 is not skipped, so a key forwarded from the grid counts as handled and stops here.
    // Skipping the others is what lets OnGridKeyDown give them back to the grid.
    if (event.GetKeyCode() == WXK_F9)
        ShowHelp(this, GetHelpItems());
    else
        event.Skip();
}

HelpItems ResultPage::GetHelpItems()
{
    return {
        {"Resistivity Results",
         "Above the table: the transmitter's current, voltage, power, resistance and temperature of the last "
         "measure. The table lists per receiver channel the electrodes, the measured voltage with its deviation, "
         "the resistance, the apparent resistivity and the chargeability; its last row holds the transmitter's "
         "monitor values. The table updates after every measurement cycle.",
         {}},
        {"",
         "SDev: the deviation of the stacked values, shown in per mille. Below 1 % the data are most likely good.",
         wxT("zelART_HELP_RESISTIVITY_RESULTS_TABLE")},
        {"",
         "The last column has values only in IP surveys. Mostly negative values there suggest noise in the first IP "
         "window: lengthen the IP delay time.",
         {}},
        {"TIP",
         "A high SDev: check whether the transmitter's limits or the contact resistance limit the current.", {}},
    };
}

} // namespace korvalin
