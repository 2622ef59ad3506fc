/*
 * Turns each series into pixel polylines and a list of symbol positions. DrawSerie takes the
 * points in order, maps the accepted ones to device space, cuts each segment to the window and
 * collects the results in m_line and m_marks, which the series use in turn. Lines are drawn
 * whenever a run breaks, symbols once at the end, so they lie on top of their own series' lines.
 * Pens, colours and symbols come from per-series maps, with defaults for pens and colours.
 */
#include "ui/chart/xylinerenderer.h"

#include <algorithm>
#include <iterator>

#include <wx/dc.h>

#include "ui/chart/axis.h"
#include "ui/chart/symbol.h"

namespace korvalin::chart {

namespace {

const wxColour& DefaultColour(size_t serie)
{
    static const wxColour colours[] = {
        wxColour(0, 0, 255),   wxColour(255, 0, 0),   wxColour(0, 160, 0),   wxColour(160, 96, 0),
        wxColour(160, 0, 160), wxColour(0, 160, 160), wxColour(96, 96, 96),  wxColour(224, 160, 0),
    };
    // Series 8 wraps round to the blue of series 0.
    return colours[serie % std::size(colours)];
}

// The parameter range [*t0, *t1] of p0 + t (p1 - p0) where lo <= coordinate <= hi.
bool ClipParameter(double lo, double hi, double c0, double c1, double* t0, double* t1)
{
    const double d = c1 - c0;
    // A segment parallel to the edges has no crossing to divide for: it lies between them whole or
    // not at all, and the range stays as it was.
    if (d == 0)
        return c0 >= lo && c0 <= hi;
    // From -50 to 150 against 0 to 100, d is 200, so a = 0.25 and b = 0.75: the middle half is
    // kept. A falling coordinate gives the two in reverse, hence the swap.
    double a = (lo - c0) / d, b = (hi - c0) / d;
    if (a > b)
        std::swap(a, b);
    *t0 = std::max(*t0, a);
    *t1 = std::min(*t1, b);
    return *t0 <= *t1;
}

bool Clip(double lo, double hi, bool horizontally, wxRealPoint* p0, wxRealPoint* p1)
{
    double t0 = 0, t1 = 1;
    const double c0 = horizontally ? p0->x : p0->y;
    const double c1 = horizontally ? p1->x : p1->y;
    if (!ClipParameter(lo, hi, c0, c1, &t0, &t1))
        return false;
    // Copied first, because the new p1 is still worked out from the old p0.
    const wxRealPoint a = *p0, d = *p1 - *p0;
    // Ends already inside stay exactly where they were.
    if (t0 > 0)
        *p0 = wxRealPoint(a.x + t0 * d.x, a.y + t0 * d.y);
    if (t1 < 1)
        *p1 = wxRealPoint(a.x + t1 * d.x, a.y + t1 * d.y);
    // The cut end lies on the edge, not a rounding error beside it.
    double& e0 = horizontally ? p0->x : p0->y;
    double& e1 = horizontally ? p1->x : p1->y;
    e0 = std::clamp(e0, lo, hi);
    e1 = std::clamp(e1, lo, hi);
    return true;
}

wxPoint Round(const wxRealPoint& p)
{
    return wxPoint(wxRound(p.x), wxRound(p.y));
}

// An axis as a series of points meets it: its scale and shown range taken
// once, for values the axis accepts.
struct SeriesAxis {
    SeriesAxis(const Axis* axis, const wxRect& rc)
        : scale(axis->ScaleIn(rc)), visibleMin(axis->GetVisibleMin()), visibleMax(axis->GetVisibleMax())
    {
        // Pixels may run against values, as on a vertical axis with its low end at the bottom, so
        // the two ends are sorted.
        const double a = scale.ToDevice(visibleMin), b = scale.ToDevice(visibleMax);
        deviceMin = std::min(a, b);
        deviceMax = std::max(a, b);
    }
    bool Shows(double v) const { return v >= visibleMin && v <= visibleMax; }
    // Overlap, not containment: a segment from 2 to 50 meets a window of 10 to 20 though neither
    // end is in it.
    bool Meets(double v0, double v1) const { return std::max(v0, v1) >= visibleMin && std::min(v0, v1) <= visibleMax; }

    const DeviceScale scale;
    const double visibleMin, visibleMax;
    // Device range of the shown window, smaller end first.
    double deviceMin, deviceMax;
};

} // namespace

XYLineRenderer::XYLineRenderer(bool drawSymbols, bool drawLines, int defaultWidth, wxPenStyle defaultStyle)
    : m_drawSymbols(drawSymbols), m_drawLines(drawLines), m_defaultWidth(defaultWidth),
      m_defaultStyle(defaultStyle)
{
}

XYLineRenderer::~XYLineRenderer() = default;

wxColour XYLineRenderer::GetSerieColour(size_t serie)
{
    const auto it = m_colours.find(serie);
    return it != m_colours.end() ? it->second : DefaultColour(serie);
}

void XYLineRenderer::SetSerieColour(size_t serie, const wxColour& colour)
{
    m_colours[serie] = colour;
}

Symbol* XYLineRenderer::GetSerieSymbol(size_t serie)
{
    const auto it = m_symbols.find(serie);
    return it != m_symbols.end() ? it->second.get() : nullptr;
}

void XYLineRenderer::SetSerieSymbol(size_t serie, Symbol* symbol)
{
    // Deletes the symbol set before. Null leaves an empty entry, for which GetSerieSymbol gives
    // null as if none were set.
    m_symbols[serie].reset(symbol);
}

wxPen XYLineRenderer::GetSeriePen(size_t serie)
{
    const auto it = m_pens.find(serie);
    if (it != m_pens.end())
        return it->second;
    // Built anew at each call, so it follows later colour changes until a pen is set; the virtual
    // GetSerieColour lets a subclass's colour in.
    return wxPen(GetSerieColour(serie), m_defaultWidth, m_defaultStyle);
}

void XYLineRenderer::SetSeriePen(size_t serie, const wxPen& pen)
{
    m_pens[serie] = pen;
}

bool XYLineRenderer::ClipHoriz(double left, double right, wxRealPoint* p0, wxRealPoint* p1)
{
    return Clip(left, right, true, p0, p1);
}

bool XYLineRenderer::ClipVert(double top, double bottom, wxRealPoint* p0, wxRealPoint* p1)
{
    return Clip(top, bottom, false, p0, p1);
}

void XYLineRenderer::Draw(wxDC& dc, const wxRect& rc, Axis* horizAxis, Axis* vertAxis, XYDataset* dataset)
{
    for (size_t s = 0, series = dataset->GetSerieCount(); s < series; ++s)
        DrawSerie(dc, rc, horizAxis, vertAxis, dataset, s, GetSeriePen(s), m_drawLines, m_drawSymbols);
}

void XYLineRenderer::DrawSerie(wxDC& dc, const wxRect& rc, Axis* horizAxis, Axis* vertAxis, XYDataset* dataset,
                               size_t serie, const wxPen& linePen, bool lines, bool symbols)
{
    const SeriesAxis h(horizAxis, rc), v(vertAxis, rc);
    const double left = h.deviceMin, right = h.deviceMax, top = v.deviceMin, bottom = v.deviceMax;
    // Emptied for this series but shared by the whole renderer, so one renderer cannot draw two
    // series at once.
    m_line.clear();
    m_marks.clear();
    // Neighbouring segments that join are drawn as one line, and their common
    // point gets its symbol once.
    auto flush = [&] {
        if (lines && m_line.size() >= 2) {
            dc.SetPen(linePen);
            dc.DrawLines(int(m_line.size()), m_line.data());
        }
        m_line.clear();
    };
    auto segment = [&](double x0, double y0, wxRealPoint a, double x1, double y1, wxRealPoint b) {
        // Most segments lie inside the window, and the cut leaves those as they are.
        const auto inside = [&](const wxRealPoint& p) {
            return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
        };
        // The value test drops segments wholly to one side before any cutting. The order of the
        // cuts matters to a and b: the vertical one works on the ends the horizontal one left.
        if (!h.Meets(x0, x1) || !v.Meets(y0, y1) ||
            (!(inside(a) && inside(b)) && (!ClipHoriz(left, right, &a, &b) || !ClipVert(top, bottom, &a, &b)))) {
            flush();
            return;
        }
        const wxPoint from = Round(a), to = Round(b);
        // Joined only if the start rounds to the line's last pixel. After a segment cut short at
        // the edge, a start elsewhere begins a new line.
        if (m_line.empty() || m_line.back() != from) {
            flush();
            m_line.push_back(from);
            m_marks.push_back(from);
        }
        m_line.push_back(to);
        m_marks.push_back(to);
    };
    // A point between two left out (or alone in its series) is a lone symbol.
    // (Values reach these two only once the axes accepted them.)
    auto lone = [&](double x, double y, wxRealPoint d) {
        if (h.Shows(x) && v.Shows(y))
            m_marks.push_back(Round(d));
    };

    // Accepted points in a row so far. A segment marks both its ends, so only a run of exactly one
    // still needs lone.
    size_t run = 0;
    double px = 0, py = 0;
    wxRealPoint pd;
    for (size_t i = 0, count = dataset->GetCount(serie); i < count; ++i) {
        const double x = dataset->GetX(i, serie), y = dataset->GetY(i, serie);
        if (!horizAxis->AcceptsValue(x) || !vertAxis->AcceptsValue(y)) {
            if (run == 1)
                lone(px, py, pd);
            run = 0;
            flush();
            continue;
        }
        const wxRealPoint d(h.scale.ToDevice(x), v.scale.ToDevice(y));
        if (run > 0)
            segment(px, py, pd, x, y, d);
        ++run;
        px = x;
        py = y;
        pd = d;
    }
    if (run == 1)
        lone(px, py, pd);
    // No rejected point follows the last run, so its line is drawn here.
    flush();

    Symbol* symbol = GetSerieSymbol(serie);
    if (!symbols || !symbol)
        return;
    const wxColour colour = GetSerieColour(serie);
    symbol->DrawAll(dc, m_marks, colour);
}

void XYLineRenderer::DrawLegendSymbol(wxDC& dc, const wxRect& rcSymbol, size_t serie)
{
    const int y = rcSymbol.y + rcSymbol.height / 2;
    if (m_drawLines) {
        dc.SetPen(GetSeriePen(serie));
        // The line leaves out its end pixel: one further reaches the right edge.
        dc.DrawLine(rcSymbol.x, y, rcSymbol.GetRight() + 1, y);
    }
    Symbol* symbol = GetSerieSymbol(serie);
    if (m_drawSymbols && symbol)
        symbol->Draw(dc, rcSymbol.x + rcSymbol.width / 2, y, GetSerieColour(serie));
}

} // namespace korvalin::chart
