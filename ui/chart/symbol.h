#ifndef KORVALIN_UI_CHART_SYMBOL_H
#define KORVALIN_UI_CHART_SYMBOL_H

// Marks drawn at the points of a series, centred on the point, size pixels
// across.

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>

#include <vector>

class wxDC;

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
    // The symbol drawn in colour at the centre of a transparent picture;
    // where the centre lies in it.
    const wxBitmap& Stamp(const wxColour& colour, int* centre);

    int m_size;
    wxBitmap m_stamp;
    wxColour m_stampColour;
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
