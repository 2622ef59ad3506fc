#ifndef KORVALIN_UI_KIT_TEXTBOX_KEYS_H
#define KORVALIN_UI_KIT_TEXTBOX_KEYS_H

// A focused text control takes every key for itself. This handler, pushed onto
// such a control, offers the page-navigation keys to the control's owner (its
// page or settings row) first and leaves the control only what the owner does
// not take, so that the keypad can still leave the page or cancel the dialog.
//
// Whoever pushes it pops and deletes it before the control is destroyed.

#include <wx/event.h>

class wxWindow;

namespace korvalin {

class TextboxCatchMoveMenuKeysHandler : public wxEvtHandler {
public:
    explicit TextboxCatchMoveMenuKeysHandler(wxWindow* owner);

    // The keys offered to the owner first: Tab, Alt, the arrows, F8, F9, F10,
    // F12, Escape and Cancel.
    static bool IsOwnersKey(int keyCode);

private:
    void OnKeyDown(wxKeyEvent& event);

    wxWindow* m_owner;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
