#ifndef KORVALIN_UI_KIT_KIT_COLOURS_H
#define KORVALIN_UI_KIT_KIT_COLOURS_H

// The colours of the keypad look.

#include <wx/colour.h>

namespace korvalin {

// Marks the row or key that has the keyboard focus.
const wxColour kFocusYellow(252, 232, 82);
// Labels and values of inactive rows.
const wxColour kInactiveGrey(211, 211, 211);
const wxColour kRowWhite(255, 255, 255);
const wxColour kActiveBlack(0, 0, 0);
// The text of pages, lists and dialogs.
const wxColour kLookText(0, 32, 96);
// The background of the top panels, the status bar and dialog titles.
const wxColour kPanelBlue(0, 85, 160);

} // namespace korvalin

#endif
