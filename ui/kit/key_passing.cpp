/*
 * Keys are handed on as copies, so the sender's event keeps its own object and skip state until
 * PassKeyToParent decides from the result.
 */
#include "ui/kit/key_passing.h"

#include <wx/event.h>
#include <wx/window.h>

namespace korvalin {

bool OfferKey(wxWindow* target, const wxKeyEvent& event)
{
    if (!target)
        return false;
    wxKeyEvent copy(event);
    copy.SetEventObject(target);
    // The copy starts unskipped, whatever an earlier handler did to the original.
    copy.Skip(false);
    return target->GetEventHandler()->ProcessEvent(copy);
}

void PassKeyToParent(wxWindow* self, wxKeyEvent& event)
{
    if (!OfferKey(self ? self->GetParent() : nullptr, event))
        event.Skip();
}

bool IsEnterKey(const wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    return code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
}

bool IsCancelKey(const wxKeyEvent& event)
{
    return event.GetKeyCode() == WXK_ESCAPE || event.GetKeyCode() == WXK_CANCEL;
}

} // namespace korvalin
