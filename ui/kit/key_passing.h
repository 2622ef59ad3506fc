#ifndef KORVALIN_UI_KIT_KEY_PASSING_H
#define KORVALIN_UI_KIT_KEY_PASSING_H

// How keypad keys travel: a window that does not use a key offers a copy of it,
// with the receiver as event object, to the receiver's handler (key events do
// not rise to parents on their own), so that rows, lists and text fields leave
// the navigation keys to their page.

class wxKeyEvent;
class wxWindow;

namespace korvalin {

// Sends a copy of event, with target as its event object, through target's
// event handler. True when target handled it.
bool OfferKey(wxWindow* target, const wxKeyEvent& event);

// Offers event to self's parent; when nobody there handles it, skips it so
// that it goes on where it came from. Without a parent the event is skipped.
void PassKeyToParent(wxWindow* self, wxKeyEvent& event);

// Enter of the main keyboard or of the keypad.
bool IsEnterKey(const wxKeyEvent& event);

// Escape or the keypad's Cancel: what cancels a dialog from any of its rows.
bool IsCancelKey(const wxKeyEvent& event);

} // namespace korvalin

#endif
