#include "ui/chart/symbol.h"

#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <algorithm>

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

const PaintCalls& Calls()
{
    static const PaintCalls calls;
    return calls;
}

} // namespace

const wxBitmap& Symbol::Stamp(const wxColour& colour, wxPoint* corner)
{
    if (m_stamp.IsOk() && m_stampColour == colour) {
        *corner = m_stampCorner;
        return m_stamp;
    }
    // Room for the symbol, the one pixel its lines reach beyond it and the
    // smoothing round its edges.
    const int c = Half() + 2;
    wxImage clear(2 * c + 1, 2 * c + 1);
    clear.InitAlpha();
    std::fill_n(clear.GetAlpha(), clear.GetWidth() * clear.GetHeight(), 0);
    wxBitmap stamp(clear, 32);
    {
        wxMemoryDC dc(stamp);
        Draw(dc, c, c, colour);
    }
    // Cut to the pixels the symbol covers: a clear pixel painted over
    // changes nothing, and each one left out is one less at every point.
    wxRect covered(0, 0, stamp.GetWidth(), stamp.GetHeight());
    const wxImage drawn = stamp.ConvertToImage();
    if (drawn.HasAlpha()) {
        int x0 = drawn.GetWidth(), y0 = drawn.GetHeight(), x1 = -1, y1 = -1;
        for (int y = 0; y < drawn.GetHeight(); ++y)
            for (int x = 0; x < drawn.GetWidth(); ++x)
                if (drawn.GetAlpha(x, y) != 0) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
        if (x1 >= x0)
            covered = wxRect(wxPoint(x0, y0), wxPoint(x1, y1));
    }
    m_stamp = covered.GetSize() == stamp.GetSize() ? stamp : stamp.GetSubBitmap(covered);
    m_stampColour = colour;
    m_stampCorner = wxPoint(covered.x - c, covered.y - c);
    m_picture.reset();
    m_pattern.reset();
    *corner = m_stampCorner;
    return m_stamp;
}

const wxGraphicsBitmap& Symbol::Picture(wxGraphicsContext* gc, const wxColour& colour, wxPoint* corner)
{
    const wxBitmap& stamp = Stamp(colour, corner);
    if (!m_picture || m_pictureRenderer != gc->GetRenderer()) {
        m_pattern.reset();
        m_picture = std::make_shared<wxGraphicsBitmap>(gc->CreateBitmap(stamp));
        m_pictureRenderer = gc->GetRenderer();
    }
    return *m_picture;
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
    wxPoint corner;
    const wxGraphicsBitmap& picture = Picture(gc, colour, &corner);
    const PaintCalls& calls = Calls();
    Ptr context = gc->GetNativeContext();
    Ptr surface = picture.GetNativeBitmap();
    if (!m_pattern && calls.ok && surface)
        m_pattern = std::shared_ptr<void>(calls.patternForSurface(surface), calls.destroyPattern);
    Ptr pattern = context ? m_pattern.get() : nullptr;
    // Points that fall on the pixel before them show nothing more: the
    // symbol is there already.
    const wxPoint* last = nullptr;
    if (!pattern) {
        const double w = m_stamp.GetWidth(), h = m_stamp.GetHeight();
        for (const wxPoint& p : points) {
            if (last && *last == p)
                continue;
            gc->DrawBitmap(picture, p.x + corner.x, p.y + corner.y, w, h);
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
        const PaintCalls::Matrix at{1, 0, 0, 1, -double(p.x + corner.x), -double(p.y + corner.y)};
        calls.setPatternMatrix(pattern, &at);
        calls.paint(context);
        last = &p;
    }
    calls.restore(context);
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
