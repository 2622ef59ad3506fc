#include "ui/kit/textbox_keys.h"

#include "ui/kit/key_passing.h"

#include <wx/window.h>

namespace korvalin {

wxBEGIN_EVENT_TABLE(TextboxCatchMoveMenuKeysHandler, wxEvtHandler)
    EVT_KEY_DOWN(TextboxCatchMoveMenuKeysHandler::OnKeyDown)
wxEND_EVENT_TABLE()

TextboxCatchMoveMenuKeysHandler::TextboxCatchMoveMenuKeysHandler(wxWindow* owner) : m_owner(owner) {}

bool TextboxCatchMoveMenuKeysHandler::IsOwnersKey(int keyCode)
{
    switch (keyCode) {
    case WXK_TAB:
    case WXK_ALT:
    case WXK_LEFT:
    case WXK_UP:
    case WXK_RIGHT:
    case WXK_DOWN:
    case WXK_F8:
    case WXK_F9:
    case WXK_F10:
    case WXK_F12:
    // The keypad's cancel keys: a dialog whose number or name field has the
    // focus must still close on them.
    case WXK_ESCAPE:
    case WXK_CANCEL:
        return true;
    default:
        return false;
    }
}

void TextboxCatchMoveMenuKeysHandler::OnKeyDown(wxKeyEvent& event)
{
    if (IsOwnersKey(event.GetKeyCode()) && OfferKey(m_owner, event))
        return;
    event.Skip();
}

} // namespace korvalin
