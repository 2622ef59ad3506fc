#include "ui/kit/keyboard_focus.h"

#include "ui/kit/toolkit_calls.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <X11/Xlib.h>

#include <map>
#include <string>

namespace korvalin {

namespace {

// The few calls of the toolkit that the hand-over needs. Opaque pointers.
struct Toolkit {
    using Ptr = void*;
    Ptr (*widgetWindow)(Ptr widget) = nullptr;        // gtk_widget_get_window
    Ptr (*windowFocus)(Ptr window) = nullptr;         // gtk_window_get_focus
    int (*isSensitive)(Ptr widget) = nullptr;         // gtk_widget_is_sensitive
    int (*isVisible)(Ptr widget) = nullptr;           // gtk_widget_get_visible
    Ptr (*windowDisplay)(Ptr gdkWindow) = nullptr;    // gdk_window_get_display
    const char* (*typeName)(Ptr instance) = nullptr;  // g_type_name_from_instance
    Display* (*xDisplay)(Ptr gdkDisplay) = nullptr;   // gdk_x11_display_get_xdisplay
    Window (*xid)(Ptr gdkWindow) = nullptr;           // gdk_x11_window_get_xid
    void (*trapPush)(Ptr gdkDisplay) = nullptr;       // gdk_x11_display_error_trap_push
    void (*trapPop)(Ptr gdkDisplay) = nullptr;        // gdk_x11_display_error_trap_pop_ignored

    bool ok = false;

    Toolkit()
    {
        const auto find = [](auto& f, const char* name) { return FindToolkitCall(f, name); };
        ok = find(widgetWindow, "gtk_widget_get_window") && find(windowFocus, "gtk_window_get_focus") &&
             find(isSensitive, "gtk_widget_is_sensitive") && find(isVisible, "gtk_widget_get_visible") &&
             find(windowDisplay, "gdk_window_get_display") && find(typeName, "g_type_name_from_instance") &&
             find(xDisplay, "gdk_x11_display_get_xdisplay") && find(xid, "gdk_x11_window_get_xid") &&
             find(trapPush, "gdk_x11_display_error_trap_push") &&
             find(trapPop, "gdk_x11_display_error_trap_pop_ignored");
    }
};

const Toolkit& Gtk()
{
    static const Toolkit toolkit;
    return toolkit;
}

// One hand-over queued at a time (main thread only).
bool g_handOverQueued = false;
// Turns of the loop a hand-over waits for its window to be mapped.
int g_unmappedTurns = 0;
constexpr int kMaxUnmappedTurns = 50;

// The window inside each top-level window that had the keyboard last.
std::map<const wxWindow*, wxWeakRef<wxWindow>>& LastFocus()
{
    static std::map<const wxWindow*, wxWeakRef<wxWindow>> last;
    return last;
}

bool CanTakeKeys(wxWindow* w)
{
    return w && !w->IsBeingDeleted() && w->IsEnabled() && w->IsShownOnScreen() && w->AcceptsFocus();
}

// The first window inside parent that can take the keyboard, depth first.
wxWindow* FirstTakingKeys(wxWindow* parent)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown() || !child->IsEnabled())
            continue;
        if (wxWindow* inner = FirstTakingKeys(child))
            return inner;
        if (CanTakeKeys(child))
            return child;
    }
    return nullptr;
}

// A modal dialog disables every other top-level window while it is open,
// and a disabled widget loses the toolkit's focus for real: the window below
// comes back with no focused child, and a window with none hears no key
// (the first Tab would only put the focus somewhere again). The toolkit's
// own bookkeeping still names the old child, so asking through it would not
// help either. The window gets its last focused child back, asked for
// directly.
void GiveFocusedChildBack(wxTopLevelWindow* w)
{
    const Toolkit& gtk = Gtk();
    void* widget = w->GetHandle();
    if (!gtk.ok || !widget)
        return;
    if (void* focus = gtk.windowFocus(widget); focus && gtk.isSensitive(focus) && gtk.isVisible(focus))
        return;
    wxWindow* target = nullptr;
    if (auto it = LastFocus().find(w); it != LastFocus().end() && CanTakeKeys(it->second.get()) &&
                                       wxGetTopLevelParent(it->second.get()) == w)
        target = it->second.get();
    if (!target)
        target = FirstTakingKeys(w);
    if (target)
        target->wxWindow::SetFocus();
}

// The X server's keyboard to w, once the server shows it. The request
// carries no time of the program's: the server stamps it when it carries it
// out. The toolkit's own request is stamped with the time of the last key it
// saw, and the server ignores a request older than its last focus change:
// an earlier hand-over (the frame's at start, stamped when the server came
// to it) that the server carried out after that key made the dialog's
// request lose, and the keyboard stayed on the frame. Nothing is asked
// while w is not mapped: the server refuses it then.
enum class XFocus { Given, NotMapped, NotX };

XFocus GiveXFocus(wxTopLevelWindow* w)
{
    const Toolkit& gtk = Gtk();
    void* widget = w->GetHandle();
    void* window = gtk.ok && widget ? gtk.widgetWindow(widget) : nullptr;
    void* display = window ? gtk.windowDisplay(window) : nullptr;
    if (!display || std::string(gtk.typeName(display)) != "GdkX11Display")
        return XFocus::NotX;
    Display* x = gtk.xDisplay(display);
    const Window id = gtk.xid(window);
    // A window that goes away meanwhile is an error the toolkit must not
    // take for a fatal one.
    gtk.trapPush(display);
    XWindowAttributes attributes;
    // A round trip: the map request the toolkit sent before is done by then.
    const bool viewable = XGetWindowAttributes(x, id, &attributes) && attributes.map_state == IsViewable;
    if (viewable) {
        XRaiseWindow(x, id);
        XSetInputFocus(x, id, RevertToParent, CurrentTime);
    }
    gtk.trapPop(display);
    return viewable ? XFocus::Given : XFocus::NotMapped;
}

void QueueHandOver();

void HandOver()
{
    g_handOverQueued = false;
    wxTopLevelWindow* w = FrontWindow();
    if (!w)
        return;
    GiveFocusedChildBack(w);
    switch (GiveXFocus(w)) {
    case XFocus::Given:
        g_unmappedTurns = 0;
        break;
    case XFocus::NotMapped:
        // Shown, but the server has not mapped it yet: again on the next turn.
        if (++g_unmappedTurns <= kMaxUnmappedTurns)
            QueueHandOver();
        else
            g_unmappedTurns = 0;
        break;
    case XFocus::NotX:
        w->Raise(); // presents the window: raised and given the input focus
        break;
    }
}

void QueueHandOver()
{
    if (g_handOverQueued || !wxTheApp)
        return;
    g_handOverQueued = true;
    wxTheApp->CallAfter([] { HandOver(); });
}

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
    HandOver();
}

KeyboardToFrontWindow::KeyboardToFrontWindow()
{
    wxEvtHandler::AddFilter(this);
}

KeyboardToFrontWindow::~KeyboardToFrontWindow()
{
    wxEvtHandler::RemoveFilter(this);
    LastFocus().clear();
}

int KeyboardToFrontWindow::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_SET_FOCUS) {
        if (auto* w = dynamic_cast<wxWindow*>(event.GetEventObject()); w && !w->IsTopLevel())
            if (wxWindow* top = wxGetTopLevelParent(w))
                LastFocus()[top] = w;
    } else if (type == wxEVT_DESTROY) {
        if (auto* w = dynamic_cast<wxWindow*>(event.GetEventObject()); w && w->IsTopLevel())
            LastFocus().erase(w);
    } else if (type == wxEVT_SHOW && dynamic_cast<wxTopLevelWindow*>(event.GetEventObject())) {
        // After the loop has turned: the window is mapped (or gone) by then.
        QueueHandOver();
    }
    return Event_Skip;
}

} // namespace korvalin
