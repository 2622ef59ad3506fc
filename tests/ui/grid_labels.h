#ifndef KORVALIN_TESTS_UI_GRID_LABELS_H
#define KORVALIN_TESTS_UI_GRID_LABELS_H

// Column headers of the grids inside a window that do not fit their column.
// The grid draws a header inside its cell less 2 px on each side; a text that
// fills that to the pixel reads as touching the column's border, so it keeps a
// pixel clear on both sides.

#include <wx/dcclient.h>
#include <wx/grid.h>
#include <wx/listctrl.h>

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

// Grids and report lists inside a window whose columns reach past what the
// window shows: the last ones cut at the right edge (or only reached by
// scrolling, which the keypad does not do).
inline std::vector<std::string> ColumnsPastRightEdge(wxWindow* top)
{
    std::vector<std::string> out;
    auto check = [&](wxWindow* w, int right, int shown, const wxString& last) {
        if (right > shown)
            out.push_back(wxString(w->GetClassInfo()->GetClassName()).utf8_string() + " \"" + last.utf8_string() +
                          "\" ends at " + std::to_string(right) + " of " + std::to_string(shown));
    };
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        if (!w->IsShown())
            return;
        if (auto* grid = wxDynamicCast(w, wxGrid); grid && grid->GetNumberCols() > 0) {
            int right = grid->GetRowLabelSize();
            for (int c = 0; c < grid->GetNumberCols(); ++c)
                right += grid->GetColSize(c);
            check(w, right, grid->GetClientSize().x, grid->GetColLabelValue(grid->GetNumberCols() - 1));
        } else if (auto* list = wxDynamicCast(w, wxListCtrl); list && list->InReportView() && list->GetColumnCount() > 0) {
            int right = 0;
            for (int c = 0; c < list->GetColumnCount(); ++c)
                right += list->GetColumnWidth(c);
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(list->GetColumnCount() - 1, item);
            check(w, right, list->GetClientSize().x, item.GetText());
        }
        for (wxWindow* child : w->GetChildren())
            walk(child);
    };
    walk(top);
    return out;
}

} // namespace korvalin::test

#endif
