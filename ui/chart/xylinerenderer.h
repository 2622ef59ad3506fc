#ifndef KORVALIN_UI_CHART_XYLINERENDERER_H
#define KORVALIN_UI_CHART_XYLINERENDERER_H

// Draws the series of an XY dataset as lines between neighbouring points,
// with a symbol on each point. Set on the dataset, which owns it.
//
// Points that an axis cannot place (not finite; not positive on a logarithmic
// axis) are left out, and the line breaks there. Segments are clipped to the
// shown window in device space, so a logarithmic segment ends on the window's
// edge where it is drawn to cross it.

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/pen.h>

#include "results/dataset.h"

class wxDC;

namespace korvalin::chart {

class Axis;
class Symbol;

class XYRenderer : public Renderer {
public:
    // Draws every series of dataset into the data area rc.
    virtual void Draw(wxDC& dc, const wxRect& rc, Axis* horizAxis, Axis* vertAxis, XYDataset* dataset) = 0;
    // The sample of a series in a legend.
    virtual void DrawLegendSymbol(wxDC& dc, const wxRect& rcSymbol, size_t serie) = 0;
};

class XYLineRenderer : public XYRenderer {
public:
    explicit XYLineRenderer(bool drawSymbols = false, bool drawLines = true, int defaultWidth = 1,
                            wxPenStyle defaultStyle = wxPENSTYLE_SOLID);
    ~XYLineRenderer() override;

    // A colour of the default table unless one was set.
    virtual wxColour GetSerieColour(size_t serie);
    void SetSerieColour(size_t serie, const wxColour& colour);
    // The symbol set for the series, or none.
    virtual Symbol* GetSerieSymbol(size_t serie);
    // Takes ownership.
    void SetSerieSymbol(size_t serie, Symbol* symbol);
    // The pen set for the series, or one of the series' colour with the
    // default width and style.
    wxPen GetSeriePen(size_t serie);
    void SetSeriePen(size_t serie, const wxPen& pen);

    void Draw(wxDC& dc, const wxRect& rc, Axis* horizAxis, Axis* vertAxis, XYDataset* dataset) override;
    void DrawLegendSymbol(wxDC& dc, const wxRect& rcSymbol, size_t serie) override;

    // Cut the segment p0-p1 to left <= x <= right (ClipHoriz) or
    // top <= y <= bottom (ClipVert); false when nothing of it is left.
    static bool ClipHoriz(double left, double right, wxRealPoint* p0, wxRealPoint* p1);
    static bool ClipVert(double top, double bottom, wxRealPoint* p0, wxRealPoint* p1);

protected:
    // One series: lines in linePen when lines is set, the series' symbol on
    // every drawn point when symbols is set.
    void DrawSerie(wxDC& dc, const wxRect& rc, Axis* horizAxis, Axis* vertAxis, XYDataset* dataset,
                   size_t serie, const wxPen& linePen, bool lines, bool symbols);

    bool m_drawSymbols;
    bool m_drawLines;

private:
    int m_defaultWidth;
    wxPenStyle m_defaultStyle;
    std::map<size_t, wxColour> m_colours;
    std::map<size_t, wxPen> m_pens;
    std::map<size_t, std::unique_ptr<Symbol>> m_symbols;
    // Reused between frames.
    std::vector<wxPoint> m_line;
    std::vector<wxPoint> m_marks;
};

} // namespace korvalin::chart

#endif
