/*
 * Lays out and paints a plot: axis limits first, then the data area the axes leave, grid, frame,
 * axes and last the curves. Datasets and axes must be added before they are linked, since links
 * address both by index and are ignored when an index is out of range; a dataset lacking either
 * link does not count as data and is not drawn. A changed dataset only leads to a redraw request
 * to the observers, and the limits are worked out again at the next Draw.
 */
#include "ui/chart/xyplot.h"

#include <algorithm>

#include <wx/dc.h>

#include "ui/chart/axis.h"
#include "ui/chart/look.h"
#include "ui/chart/xylinerenderer.h"

namespace korvalin::chart {

XYPlot::XYPlot() = default;

XYPlot::~XYPlot()
{
    // The datasets live on after the plot (the data manager keeps them).
    for (const Entry& e : m_datasets)
        e.dataset->RemoveObserver(this);
}

void XYPlot::AddDataset(XYDataset* dataset)
{
    if (!dataset)
        return;
    m_datasets.push_back({dataset, nullptr, nullptr});
    dataset->AddObserver(this);
}

void XYPlot::AddAxis(Axis* axis)
{
    if (axis)
        m_axes.emplace_back(axis);
}

Axis* XYPlot::FindAxis(bool vertical, size_t index) const
{
    // The index counts down only on axes of the wanted direction, since && stops before it on the
    // others: for index 1 the first match leaves 0 and the second is returned.
    for (const auto& a : m_axes)
        if (a->IsVertical() == vertical && index-- == 0)
            return a.get();
    return nullptr;
}

Axis* XYPlot::GetVerticalAxis(size_t index) const
{
    return FindAxis(true, index);
}

Axis* XYPlot::GetHorizontalAxis(size_t index) const
{
    return FindAxis(false, index);
}

void XYPlot::Link(size_t dataset, bool vertical, size_t axisIndex)
{
    Axis* axis = FindAxis(vertical, axisIndex);
    if (dataset >= m_datasets.size() || !axis)
        return;
    (vertical ? m_datasets[dataset].vertical : m_datasets[dataset].horizontal) = axis;
    axis->AddDataset(m_datasets[dataset].dataset);
}

void XYPlot::LinkDataVerticalAxis(size_t dataset, size_t verticalAxis)
{
    Link(dataset, true, verticalAxis);
}

void XYPlot::LinkDataHorizontalAxis(size_t dataset, size_t horizontalAxis)
{
    Link(dataset, false, horizontalAxis);
}

void XYPlot::NeedRedraw()
{
    m_observers.Notify([this](PlotObserver* o) { o->PlotNeedRedraw(this); });
}

void XYPlot::DatasetChanged(Dataset*)
{
    NeedRedraw();
}

void XYPlot::UpdateBounds()
{
    for (const auto& a : m_axes)
        a->UpdateBounds();
}

bool XYPlot::HasData() const
{
    for (const Entry& e : m_datasets) {
        if (!e.vertical || !e.horizontal)
            continue;
        XYDataset* d = e.dataset;
        for (size_t s = 0, series = d->GetSerieCount(); s < series; ++s)
            for (size_t i = 0, count = d->GetCount(s); i < count; ++i)
                if (e.horizontal->AcceptsValue(d->GetX(i, s)) && e.vertical->AcceptsValue(d->GetY(i, s)))
                    return true;
    }
    return false;
}

wxCoord XYPlot::CharHeight(wxDC& dc) const
{
    if (!(dc.GetFont() == m_charFont)) {
        m_charFont = dc.GetFont();
        m_charHeight = dc.GetCharHeight();
    }
    return m_charHeight;
}

wxRect XYPlot::GetDataArea(wxDC& dc, const wxRect& rc) const
{
    wxCoord left = 0, bottom = 0, right = 0;
    for (const auto& a : m_axes) {
        if (a->IsVertical()) {
            left = std::max(left, a->GetExtent(dc));
        } else {
            bottom = std::max(bottom, a->GetExtent(dc));
            // Room for half of the last label beyond the right edge.
            if (a->GetTickCount() > 0)
                right = std::max(right, a->TextExtent(dc, a->GetLabel(a->GetTickCount() - 1)).x / 2);
        }
    }
    // Room for half of the top label of a vertical axis.
    const wxCoord top = CharHeight(dc) / 2;
    // The right margin is at least the top one, even when no horizontal axis has ticks.
    right = std::max(right, top);
    wxRect area(rc.x + left, rc.y + top, rc.width - left - right, rc.height - top - bottom);
    // An rc smaller than the margins would give a zero or negative size; two pixels keep the first
    // and last apart for the axes to map over.
    area.width = std::max(area.width, 2);
    area.height = std::max(area.height, 2);
    return area;
}

void XYPlot::DrawNoData(wxDC& dc, const wxRect& rc) const
{
    dc.SetTextForeground(ChartTextColour());
    const wxSize size = dc.GetTextExtent(m_noDataText);
    dc.DrawText(m_noDataText, rc.x + (rc.width - size.x) / 2, rc.y + (rc.height - size.y) / 2);
}

void XYPlot::Draw(wxDC& dc, const wxRect& rc)
{
    // Must come before GetDataArea, whose margins depend on the tick labels of the current limits.
    UpdateBounds();
    if (!HasData()) {
        DrawNoData(dc, rc);
        return;
    }
    const wxRect area = GetDataArea(dc, rc);
    for (const auto& a : m_axes)
        a->DrawGridLines(dc, area);
    // Drawn after the grid so that the frame lies over the ends of its lines, and without a brush
    // so that the grid inside stays visible.
    dc.SetPen(wxPen(ChartTextColour()));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(area);

    for (const auto& a : m_axes) {
        // GetBottom is the last row inside: with the area ending at row 259 and rc at 299, the
        // strip below starts at 260 and is 40 high.
        if (a->IsVertical())
            a->Draw(dc, wxRect(rc.x, area.y, area.x - rc.x, area.height), area);
        else
            a->Draw(dc, wxRect(area.x, area.GetBottom() + 1, area.width, rc.GetBottom() - area.GetBottom()), area);
    }

    for (const Entry& e : m_datasets) {
        // No renderer, or one of another kind, gives null and the dataset is skipped. Later
        // datasets are painted over earlier ones.
        auto* renderer = dynamic_cast<XYRenderer*>(e.dataset->GetRenderer());
        if (renderer && e.vertical && e.horizontal)
            renderer->Draw(dc, area, e.horizontal, e.vertical, e.dataset);
    }
}

} // namespace korvalin::chart
