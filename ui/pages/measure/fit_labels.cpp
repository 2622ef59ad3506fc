#include "ui/pages/measure/fit_labels.h"

#include <wx/stattext.h>
#include <wx/window.h>

#include <functional>

namespace korvalin {

void FitLabels(wxWindow* root)
{
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* child : w->GetChildren()) {
            if (auto* t = wxDynamicCast(child, wxStaticText)) {
                t->InvalidateBestSize();
                t->SetMinSize(t->GetTextExtent(t->GetLabel()));
            }
            walk(child);
        }
    };
    walk(root);
    root->Layout();
}

} // namespace korvalin
