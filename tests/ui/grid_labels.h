#ifndef KORVALIN_TESTS_UI_GRID_LABELS_H
#define KORVALIN_TESTS_UI_GRID_LABELS_H

// Column headers of the grids inside a window that do not fit their column.
// The grid draws a header inside its cell less 2 px on each side; a text that
// fills that to the pixel reads as touching the column's border, so it keeps a
// pixel clear on both sides.

#include <wx/dcclient.h>
#include <wx/grid.h>

#include <functional>
#include <string>
#include <vector>

namespace korvalin::test {

inline std::vector<std::string> ClippedGridLabels(wxWindow* top)
{
    std::vector<std::string> out;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        if (auto* grid = wxDynamicCast(w, wxGrid); grid && grid->IsShown() && grid->GetColLabelSize() > 0) {
            wxClientDC dc(grid);
            dc.SetFont(grid->GetLabelFont());
            for (int c = 0; c < grid->GetNumberCols(); ++c) {
                const int width = grid->GetColSize(c);
                if (width <= 0)
                    continue;
                for (const wxString& line : wxSplit(grid->GetColLabelValue(c), '\n', '\0')) {
                    const int needed = dc.GetTextExtent(line).x + 6;
                    if (needed > width)
                        out.push_back(line.utf8_string() + " (" + std::to_string(needed) + " in " +
                                      std::to_string(width) + ")");
                }
            }
        }
        for (wxWindow* child : w->GetChildren())
            walk(child);
    };
    walk(top);
    return out;
}

} // namespace korvalin::test

#endif
