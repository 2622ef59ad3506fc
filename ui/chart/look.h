#ifndef KORVALIN_UI_CHART_LOOK_H
#define KORVALIN_UI_CHART_LOOK_H

// The colours and font the chart kit draws its frame, axes and texts with.

#include <wx/colour.h>
#include <wx/font.h>

namespace korvalin::chart {

inline wxColour ChartTextColour() { return wxColour(0, 32, 96); }
inline wxColour ChartGridColour() { return wxColour(224, 224, 224); }
// One font object for every frame, so what was measured in it is known again
// at a glance; made on first use, once the toolkit runs, and kept to the end.
inline const wxFont& ChartFont()
{
    static const wxFont* const font = new wxFont(wxFontInfo(9).Family(wxFONTFAMILY_SWISS));
    return *font;
}

} // namespace korvalin::chart

#endif
