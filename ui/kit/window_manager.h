#ifndef KORVALIN_UI_KIT_WINDOW_MANAGER_H
#define KORVALIN_UI_KIT_WINDOW_MANAGER_H

namespace korvalin {

// Whether a window manager runs on the display and so draws the dialogs'
// frames and titles. The instrument's bare X server has none: there the
// dialogs draw their own.
bool WindowManagerDrawsFrames();

// Tests: 1 or 0 fixes the answer, -1 goes back to the display's.
void ForceWindowManagerForTests(int drawsFrames);

} // namespace korvalin

#endif
