#ifndef KORVALIN_UI_PAGES_MEASURE_FIT_LABELS_H
#define KORVALIN_UI_PAGES_MEASURE_FIT_LABELS_H

class wxWindow;

namespace korvalin {

// Gives every label inside root the size its text needs in the font it
// shows with now, then lays root out again when a size changed: a label
// sized before the window was shown keeps the size of the font it was
// created with.
void FitLabels(wxWindow* root);

} // namespace korvalin

#endif
