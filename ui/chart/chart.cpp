/*
 * Draws a titled plot from the top down: background, title, then the plot in the rectangle left
 * over. Redraw requests travel the other way, from the plot through the chart to its observers.
 */
#include "ui/chart/chart.h"

#include <algorithm>

#include <wx/dc.h>

#include "ui/chart/look.h"

namespace korvalin::chart {

Chart::Chart(XYPlot* plot, const wxString& title) : m_plot(plot), m_title(title)
{
    if (m_plot)
        m_plot->AddObserver(this);
}

Chart::~Chart()
{
    if (m_plot)
        m_plot->RemoveObserver(this);
}

void Chart::PlotNeedRedraw(XYPlot*)
{
    m_observers.Notify([this](ChartObserver* o) { o->ChartChanged(this); });
}

wxRect Chart::GetPlotRect(wxDC& dc, const wxRect& rc) const
{
    wxRect inner = rc;
    inner.Deflate(m_margin);
    if (!m_title.empty()) {
        // Measured in the dc's current font, so that must be set beforehand, as Draw does. With
        // margin 5 and a title 12 pixels high, the plot starts 22 pixels below the top of rc.
        const wxCoord h = dc.GetTextExtent(m_title).y + m_margin;
        inner.y += h;
        inner.height -= h;
    }
    inner.width = std::max(inner.width, 0);
    // A title taller than the room left would make the height negative.
    inner.height = std::max(inner.height, 0);
    return inner;
}

void Chart::Draw(wxDC& dc, const wxRect& rc)
{
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.SetPen(*wxWHITE_PEN);
    dc.DrawRectangle(rc);
    dc.SetFont(ChartFont());
    dc.SetTextForeground(ChartTextColour());
    if (!m_title.empty()) {
        const wxSize size = dc.GetTextExtent(m_title);
        dc.DrawText(m_title, rc.x + (rc.width - size.x) / 2, rc.y + m_margin);
    }
    if (m_plot)
        m_plot->Draw(dc, GetPlotRect(dc, rc));
}

} // namespace korvalin::chart
