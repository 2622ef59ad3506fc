#ifndef KORVALIN_UI_CHART_SYMBOL_H
#define KORVALIN_UI_CHART_SYMBOL_H

// Marks drawn at the points of a series, centred on the point, size pixels
// across.

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>

#include <memory>
#include <vector>

class wxDC;
class wxGraphicsBitmap;
class wxGraphicsContext;

namespace korvalin::chart {

class Symbol {
public:
    explicit Symbol(int size) : m_size(size) {}
    virtual ~Symbol() = default;

    virtual void Draw(wxDC& dc, wxCoord x, wxCoord y, const wxColour& colour) = 0;
    // The symbol at every point, as Draw at each would draw it. A series
    // has thousands of points: the kinds below draw them in one call.
    // Drawn once into a picture of its own, then set at every point: a
    // series has thousands of points, and the picture is what Draw would
    // give at each.
    void DrawAll(wxDC& dc, const std::vector<wxPoint>& points, const wxColour& colour);
    wxSize GetExtent() const { return wxSize(m_size, m_size); }
    int GetSize() const { return m_size; }

protected:
    // Distance from the centre to the symbol's edge.
    int Half() const { return (m_size - 1) / 2; }

private:
    // The symbol drawn in colour into a transparent picture cut to the
    // pixels it covers; *corner becomes the picture's top left corner seen
    // from the point.
    const wxBitmap& Stamp(const wxColour& colour, wxPoint* corner);
    // The stamp as gc's renderer holds pictures, made once per colour.
    const wxGraphicsBitmap& Picture(wxGraphicsContext* gc, const wxColour& colour, wxPoint* corner);

    int m_size;
    wxBitmap m_stamp;
    wxColour m_stampColour;
    wxPoint m_stampCorner;
    std::shared_ptr<wxGraphicsBitmap> m_picture;
    const void* m_pictureRenderer = nullptr;
    std::shared_ptr<void> m_pattern; // the drawing library's pattern of m_picture
};

// A diagonal cross.
class CrossSymbol : public Symbol {
public:
    explicit CrossSymbol(int size = 9) : Symbol(size) {}
    void Draw(wxDC& dc, wxCoord x, wxCoord y, const wxColour& colour) override;

};

// A filled triangle standing on its base.
class TriangleSymbol : public Symbol {
public:
    explicit TriangleSymbol(int size = 9) : Symbol(size) {}
    void Draw(wxDC& dc, wxCoord x, wxCoord y, const wxColour& colour) override;

};

} // namespace korvalin::chart

#endif
