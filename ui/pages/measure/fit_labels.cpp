#include "ui/pages/measure/fit_labels.h"

#include <wx/stattext.h>
#include <wx/window.h>

#include <functional>

namespace korvalin {

void FitLabels(wxWindow* root)
{
    bool changed = false;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (auto* t = wxDynamicCast(child, wxStaticText)) {
                const wxSize size = t->GetTextExtent(t->GetLabel());
                if (size != t->GetMinSize()) {
                    t->InvalidateBestSize();
                    t->SetMinSize(size);
                    changed = true;
                }
            }
            walk(child);
        }
    };
    walk(root);
    // Laying the page out again resizes its windows (a GL canvas reallocates
    // its surface); only when a text changed its size.
    if (changed)
        root->Layout();
}

} // namespace korvalin
