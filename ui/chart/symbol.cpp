#include "ui/chart/symbol.h"

#include <wx/dc.h>

namespace korvalin::chart {

void CrossSymbol::Draw(wxDC& dc, wxCoord x, wxCoord y, const wxColour& colour)
{
    const int h = Half();
    dc.SetPen(wxPen(colour));
    // A line leaves out its last pixel: one further reaches the corner.
    dc.DrawLine(x - h, y - h, x + h + 1, y + h + 1);
    dc.DrawLine(x - h, y + h, x + h + 1, y - h - 1);
}

void TriangleSymbol::Draw(wxDC& dc, wxCoord x, wxCoord y, const wxColour& colour)
{
    const int h = Half();
    // Filled only: an outline would cost a stroke per point for half a pixel.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colour));
    const wxPoint corners[3] = {wxPoint(x, y - h), wxPoint(x + h, y + h), wxPoint(x - h, y + h)};
    dc.DrawPolygon(3, corners);
}

} // namespace korvalin::chart
