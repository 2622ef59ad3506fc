/*
 * Fixes each series' look by its index alone: the colour and symbol overrides ignore anything set
 * through the base class, whose DrawSerie asks for both while drawing.
 */
#include "ui/chart/myxylinerenderer.h"

namespace korvalin::chart {

MyXYLineRenderer::MyXYLineRenderer()
    : XYLineRenderer(true, true, 1, wxPENSTYLE_SOLID), m_oddSymbol(9), m_evenSymbol(9)
{
}

wxColour MyXYLineRenderer::GetSerieColour(size_t)
{
    return wxColour(255, 0, 0);
}

// The symbol stays a member of this renderer; callers must not delete it.
Symbol* MyXYLineRenderer::GetSerieSymbol(size_t serie)
{
    if (serie % 2 == 1)
        return &m_oddSymbol;
    return &m_evenSymbol;
}

void MyXYLineRenderer::Draw(wxDC& dc, const wxRect& rc, Axis* horizAxis, Axis* vertAxis, XYDataset* dataset)
{
    // One pen for every curve; symbols whatever the symbol flag says.
    const wxPen pen = GetSeriePen(0);
    for (size_t s = 0, series = dataset->GetSerieCount(); s < series; ++s)
        DrawSerie(dc, rc, horizAxis, vertAxis, dataset, s, pen, true, true);
}

} // namespace korvalin::chart
