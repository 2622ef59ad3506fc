#include "ui/kit/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace korvalin {

namespace {

bool AskDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    // Without an X display there is nothing to ask: leave frames to whatever
    // shows the windows.
    if (!display)
        return true;
    // A window manager names its check window on the root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    bool found = false;
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            found = type == XA_WINDOW && count == 1;
            XFree(data);
        }
    }
    XCloseDisplay(display);
    return found;
}

int g_forced = -1;

} // namespace

bool WindowManagerDrawsFrames()
{
    if (g_forced >= 0)
        return g_forced == 1;
    // The instrument's X server has no window manager, and none comes or
    // goes while the program runs: asked once.
    static const bool found = AskDisplay();
    return found;
}

void ForceWindowManagerForTests(int drawsFrames)
{
    g_forced = drawsFrames;
}

} // namespace korvalin
