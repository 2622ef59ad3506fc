#ifndef KORVALIN_UI_CHART_MYXYLINERENDERER_H
#define KORVALIN_UI_CHART_MYXYLINERENDERER_H

// The curves of the survey charts: every series red, triangles on series 0,
// 2, 4 … and crosses on 1, 3, 5 … so that neighbouring series stay apart,
// every line in the pen of series 0 and every point marked, a series of one
// point as a lone symbol.

#include "ui/chart/symbol.h"
#include "ui/chart/xylinerenderer.h"

namespace korvalin::chart {

class MyXYLineRenderer : public XYLineRenderer {
public:
    MyXYLineRenderer();

    wxColour GetSerieColour(size_t serie) override;
    Symbol* GetSerieSymbol(size_t serie) override;
    void Draw(wxDC& dc, const wxRect& rc, Axis* horizAxis, Axis* vertAxis, XYDataset* dataset) override;

private:
    CrossSymbol m_oddSymbol;
    TriangleSymbol m_evenSymbol;
};

} // namespace korvalin::chart

#endif
