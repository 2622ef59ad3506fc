#ifndef KORVALIN_UI_CHART_SYMBOL_H
#define KORVALIN_UI_CHART_SYMBOL_H

// Marks drawn at the points of a series, centred on the point, size pixels
// across.

#include <wx/colour.h>
#include <wx/gdicmn.h>

class wxDC;

namespace korvalin::chart {

class Symbol {
public:
    explicit Symbol(int size) : m_size(size) {}
    virtual ~Symbol() = default;

    virtual void Draw(wxDC& dc, wxCoord x, wxCoord y, const wxColour& colour) = 0;
    wxSize GetExtent() const { return wxSize(m_size, m_size); }
    int GetSize() const { return m_size; }

protected:
    // Distance from the centre to the symbol's edge.
    int Half() const { return (m_size - 1) / 2; }

private:
    int m_size;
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
