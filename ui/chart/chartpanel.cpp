/*
 * Shows one chart in a window: a change in the chart only marks the window for repainting, and
 * OnPaint draws the picture later.
 */
#include "ui/chart/chartpanel.h"

#include <wx/dcbuffer.h>

namespace korvalin::chart {

wxBEGIN_EVENT_TABLE(wxChartPanel, wxWindow)
    EVT_PAINT(wxChartPanel::OnPaint)
    EVT_SIZE(wxChartPanel::OnSize)
wxEND_EVENT_TABLE()

wxChartPanel::wxChartPanel(wxWindow* parent, wxWindowID id, Chart* chart, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE)
{
    // The whole picture is painted; no erase first, so nothing flickers.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetChart(chart);
}

wxChartPanel::~wxChartPanel()
{
    if (m_chart)
        m_chart->RemoveObserver(this);
}

void wxChartPanel::SetChart(Chart* chart)
{
    // Detaching comes first because reset deletes the old chart.
    if (m_chart)
        m_chart->RemoveObserver(this);
    m_chart.reset(chart);
    if (m_chart)
        m_chart->AddObserver(this);
    Refresh(false);
}

void wxChartPanel::ChartChanged(Chart*)
{
    Refresh(false);
}

void wxChartPanel::OnPaint(wxPaintEvent&)
{
    // Created even without a chart, since a paint handler must make a paint DC for the window to
    // count as repainted.
    wxAutoBufferedPaintDC dc(this);
    const wxRect rc(GetClientSize());
    if (m_chart) {
        m_chart->Draw(dc, rc);
    } else {
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
}

void wxChartPanel::OnSize(wxSizeEvent& event)
{
    Refresh(false);
    // Lets the toolkit's own size handling run as well.
    event.Skip();
}

} // namespace korvalin::chart
