#include "ui/chart/symbol.h"

#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include "ui/kit/toolkit_calls.h"

namespace korvalin::chart {

namespace {

using Ptr = void*;

// The drawing library under the graphics context, called directly: through
// the context each picture costs a saved state, a new transformation and a
// path, which for thousands of small pictures is most of the frame.
struct PaintCalls {
    struct Matrix {
        double xx, yx, xy, yy, x0, y0;
    };
    Ptr (*patternForSurface)(Ptr surface) = nullptr;                   // cairo_pattern_create_for_surface
    void (*destroyPattern)(Ptr pattern) = nullptr;                     // cairo_pattern_destroy
    void (*setPatternMatrix)(Ptr pattern, const Matrix* m) = nullptr;  // cairo_pattern_set_matrix
    void (*setSource)(Ptr context, Ptr pattern) = nullptr;            // cairo_set_source
    void (*paint)(Ptr context) = nullptr;                              // cairo_paint
    void (*save)(Ptr context) = nullptr;                               // cairo_save
    void (*restore)(Ptr context) = nullptr;                            // cairo_restore
    bool ok = false;

    PaintCalls()
    {
        ok = FindToolkitCall(patternForSurface, "cairo_pattern_create_for_surface") &&
             FindToolkitCall(destroyPattern, "cairo_pattern_destroy") &&
             FindToolkitCall(setPatternMatrix, "cairo_pattern_set_matrix") &&
             FindToolkitCall(setSource, "cairo_set_source") && FindToolkitCall(paint, "cairo_paint") &&
             FindToolkitCall(save, "cairo_save") && FindToolkitCall(restore, "cairo_restore");
    }
};

} // namespace

const wxBitmap& Symbol::Stamp(const wxColour& colour, int* centre)
{
    // Room for the symbol, the one pixel its lines reach beyond it and the
    // smoothing round its edges.
    const int c = Half() + 2;
    *centre = c;
    if (m_stamp.IsOk() && m_stampColour == colour)
        return m_stamp;
    wxImage clear(2 * c + 1, 2 * c + 1);
    clear.InitAlpha();
    std::fill_n(clear.GetAlpha(), clear.GetWidth() * clear.GetHeight(), 0);
    wxBitmap stamp(clear, 32);
    {
        wxMemoryDC dc(stamp);
        Draw(dc, c, c, colour);
    }
    m_stamp = stamp;
    m_stampColour = colour;
    return m_stamp;
}

void Symbol::DrawAll(wxDC& dc, const std::vector<wxPoint>& points, const wxColour& colour)
{
    if (points.empty())
        return;
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    double sx = 1, sy = 1;
    dc.GetUserScale(&sx, &sy);
    // Without a graphics context under the device context (or with a
    // mapping of its own), symbol by symbol.
    if (!gc || sx != 1 || sy != 1 || dc.GetLogicalOrigin() != wxPoint(0, 0) || dc.GetDeviceOrigin() != wxPoint(0, 0)) {
        for (const wxPoint& p : points)
            Draw(dc, p.x, p.y, colour);
        return;
    }
    int c = 0;
    const wxBitmap& stamp = Stamp(colour, &c);
    const wxGraphicsBitmap picture = gc->CreateBitmap(stamp);
    static const PaintCalls calls;
    Ptr context = gc->GetNativeContext();
    Ptr surface = picture.GetNativeBitmap();
    Ptr pattern = calls.ok && context && surface ? calls.patternForSurface(surface) : nullptr;
    // Points that fall on the pixel before them show nothing more: the
    // symbol is there already.
    const wxPoint* last = nullptr;
    if (!pattern) {
        const double w = stamp.GetWidth(), h = stamp.GetHeight();
        for (const wxPoint& p : points) {
            if (last && *last == p)
                continue;
            gc->DrawBitmap(picture, p.x - c, p.y - c, w, h);
            last = &p;
        }
        return;
    }
    // The picture painted whole at each point, its corner on whole pixels:
    // the pixels are the picture's, as the context's own drawing of it
    // gives them.
    calls.save(context);
    calls.setSource(context, pattern);
    for (const wxPoint& p : points) {
        if (last && *last == p)
            continue;
        const PaintCalls::Matrix at{1, 0, 0, 1, double(c - p.x), double(c - p.y)};
        calls.setPatternMatrix(pattern, &at);
        calls.paint(context);
        last = &p;
    }
    calls.restore(context);
    calls.destroyPattern(pattern);
}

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
