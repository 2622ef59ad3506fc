#ifndef KORVALIN_UI_KIT_KEYBOARD_FOCUS_H
#define KORVALIN_UI_KIT_KEYBOARD_FOCUS_H

// The keypad's keys must always reach the window in front. On a display with
// no window manager (the instrument's, and a bare X server) nobody hands the
// keyboard to a dialog that opens, nor back to the window below when it
// closes: the keys would go nowhere. The program does it itself: whenever a
// top-level window is shown or hidden, the one in front gets the keyboard
// from the X server, once the server has mapped it, and a focused child
// inside it (the one it had before a dialog disabled it).

#include <wx/eventfilter.h>

class wxTopLevelWindow;

namespace korvalin {

// The window that should have the keyboard: the newest shown modal dialog,
// else the newest shown top-level window; nullptr when none is shown.
wxTopLevelWindow* FrontWindow();

// Gives the keyboard to FrontWindow() now.
void GiveKeyboardToFrontWindow();

// Installed for the program's lifetime (wxEvtHandler::AddFilter): after each
// show or hide of a top-level window, on the next turn of the loop, the front
// window gets the keyboard.
class KeyboardToFrontWindow : public wxEventFilter {
public:
    KeyboardToFrontWindow();
    ~KeyboardToFrontWindow() override;
    int FilterEvent(wxEvent& event) override;
};

} // namespace korvalin

#endif
