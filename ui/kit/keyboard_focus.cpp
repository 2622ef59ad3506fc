#include "ui/kit/keyboard_focus.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

namespace korvalin {

namespace {
// One hand-over queued at a time (main thread only).
bool g_handOverQueued = false;
} // namespace

wxTopLevelWindow* FrontWindow()
{
    wxTopLevelWindow* newest = nullptr;
    wxTopLevelWindow* modal = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
        auto* t = dynamic_cast<wxTopLevelWindow*>(w);
        if (!t || !t->IsShown() || t->IsBeingDeleted())
            continue;
        newest = t;
        if (auto* d = dynamic_cast<wxDialog*>(t); d && d->IsModal())
            modal = d;
    }
    return modal ? modal : newest;
}

void GiveKeyboardToFrontWindow()
{
    if (wxTopLevelWindow* w = FrontWindow())
        w->Raise(); // presents the window: raised and given the input focus
}

KeyboardToFrontWindow::KeyboardToFrontWindow()
{
    wxEvtHandler::AddFilter(this);
}

KeyboardToFrontWindow::~KeyboardToFrontWindow()
{
    wxEvtHandler::RemoveFilter(this);
}

int KeyboardToFrontWindow::FilterEvent(wxEvent& event)
{
    if (event.GetEventType() == wxEVT_SHOW && !g_handOverQueued && wxTheApp &&
        dynamic_cast<wxTopLevelWindow*>(event.GetEventObject())) {
        // After the loop has turned: the window is mapped (or gone) by then.
        g_handOverQueued = true;
        wxTheApp->CallAfter([] {
            g_handOverQueued = false;
            GiveKeyboardToFrontWindow();
        });
    }
    return Event_Skip;
}

} // namespace korvalin
