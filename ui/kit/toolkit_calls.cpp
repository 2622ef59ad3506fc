/*
 * Reaches GTK and GDK functions by name at run time to adjust details of native widgets behind
 * wxWidgets windows. Each public function that changes a widget looks up its calls once, on first
 * use, and keeps them in function-local statics. When a needed call is not found, or the window
 * has no native widget yet, the function returns without doing anything. Callers therefore get no
 * sign of whether the adjustment was made.
 */
#include "ui/kit/toolkit_calls.h"

#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <dlfcn.h>

namespace korvalin {

// Searches the libraries already loaded into the process and loads nothing itself; an unknown name
// gives null.
void* ToolkitSymbol(const char* name)
{
    return ::dlsym(RTLD_DEFAULT, name);
}

namespace {

using Ptr = void*;

struct StyleCalls {
    Ptr (*context)(Ptr widget) = nullptr;                               // gtk_widget_get_style_context
    void (*addProvider)(Ptr context, Ptr provider, unsigned) = nullptr; // gtk_style_context_add_provider
    Ptr (*newProvider)() = nullptr;                                     // gtk_css_provider_new
    int (*load)(Ptr provider, const char* css, long length, Ptr* error) = nullptr; // gtk_css_provider_load_from_data
    // One provider shared by all fields. It stays null unless every call was found and the style
    // text loaded, so testing it alone tells whether the other pointers may be used.
    Ptr provider = nullptr;

    StyleCalls()
    {
        if (FindToolkitCall(context, "gtk_widget_get_style_context") &&
            FindToolkitCall(addProvider, "gtk_style_context_add_provider") &&
            FindToolkitCall(newProvider, "gtk_css_provider_new") &&
            FindToolkitCall(load, "gtk_css_provider_load_from_data")) {
            provider = newProvider();
            // The length -1 tells GTK that the text ends at its null character.
            if (provider && !load(provider, "* { transition: none; }", -1, nullptr))
                provider = nullptr;
        }
    }
};

// Above the theme's and the library's own colours (GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1).
constexpr unsigned kAboveTheLibrary = 601;

} // namespace

// Switches off the theme's animated transitions for this field, so a new colour shows at once
// instead of fading in. The provider is added to the field's own style context and does not reach
// its child widgets.
void ChangeColoursAtOnce(wxWindow* field)
{
    static const StyleCalls calls;
    if (!calls.provider || !field || !field->GetHandle())
        return;
    if (Ptr context = calls.context(field->GetHandle()))
        calls.addProvider(context, calls.provider, kAboveTheLibrary);
}

// Hides the text cursor and sets the left, right and top margins in pixels; the bottom margin
// keeps its value. A null window, another kind of control or a single-line field is left alone,
// because these calls need a GtkTextView.
void ShowAsReadOnlyText(wxWindow* text, int margin)
{
    struct TextViewCalls {
        void (*cursorVisible)(Ptr view, int visible) = nullptr; // gtk_text_view_set_cursor_visible
        void (*leftMargin)(Ptr view, int margin) = nullptr;     // gtk_text_view_set_left_margin
        void (*rightMargin)(Ptr view, int margin) = nullptr;    // gtk_text_view_set_right_margin
        void (*topMargin)(Ptr view, int margin) = nullptr;      // gtk_text_view_set_top_margin
        bool ok = false;
        TextViewCalls()
        {
            ok = FindToolkitCall(cursorVisible, "gtk_text_view_set_cursor_visible") &&
                 FindToolkitCall(leftMargin, "gtk_text_view_set_left_margin") &&
                 FindToolkitCall(rightMargin, "gtk_text_view_set_right_margin") &&
                 FindToolkitCall(topMargin, "gtk_text_view_set_top_margin");
        }
    };
    static const TextViewCalls calls;
    auto* ctrl = wxDynamicCast(text, wxTextCtrl);
    if (!calls.ok || !ctrl || !ctrl->IsMultiLine())
        return;
    // The text view itself, inside the scrolled window the library wraps it in.
    Ptr view = ctrl->GetConnectWidget();
    if (!view)
        return;
    calls.cursorVisible(view, 0);
    calls.leftMargin(view, margin);
    calls.rightMargin(view, margin);
    calls.topMargin(view, margin);
}

// GTK normally puts off a queued layout until the event loop is idle; this carries it out before
// returning. It works on the whole top-level window that holds the given one, and does nothing
// while that is hidden.
void PlaceShownWindowsNow(wxWindow* window)
{
    static void (*checkResize)(Ptr container) = nullptr; // gtk_container_check_resize
    static const bool found = FindToolkitCall(checkResize, "gtk_container_check_resize");
    wxWindow* top = window ? wxGetTopLevelParent(window) : nullptr;
    if (!found || !top || !top->IsShown() || !top->GetHandle())
        return;
    checkResize(top->GetHandle());
}

void IgnorePointerCrossings(wxWindow* window)
{
    // Must match the memory layout of GLib's GList, with data, next and prev in this order,
    // because the list GDK returns is read through it.
    struct List {
        Ptr data;
        List* next;
        List* prev;
    };
    struct CrossingCalls {
        Ptr (*widgetWindow)(Ptr widget) = nullptr;         // gtk_widget_get_window
        List* (*children)(Ptr window) = nullptr;           // gdk_window_peek_children
        int (*type)(Ptr window) = nullptr;                 // gdk_window_get_window_type
        unsigned (*events)(Ptr window) = nullptr;          // gdk_window_get_events
        void (*setEvents)(Ptr window, unsigned) = nullptr; // gdk_window_set_events
        bool ok = false;
        CrossingCalls()
        {
            ok = FindToolkitCall(widgetWindow, "gtk_widget_get_window") &&
                 FindToolkitCall(children, "gdk_window_peek_children") &&
                 FindToolkitCall(type, "gdk_window_get_window_type") &&
                 FindToolkitCall(events, "gdk_window_get_events") &&
                 FindToolkitCall(setEvents, "gdk_window_set_events");
        }
        // Clears the enter and leave bits of one GDK window, then does the same for all its
        // descendants. With kCrossings 0x3000, a mask of 0x3004 becomes 0x0004, and a mask without
        // these bits is not written again.
        void Strip(Ptr w) const
        {
            // The top-level window keeps them: its keyboard focus follows
            // the pointer when no window manager gives it.
            constexpr int kTopLevel = 1;                  // GDK_WINDOW_TOPLEVEL
            constexpr unsigned kCrossings = 3u << 12;     // GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK
            if (type(w) != kTopLevel) {
                const unsigned mask = events(w);
                if (mask & kCrossings)
                    setEvents(w, mask & ~kCrossings);
            }
            // The peeked list belongs to GDK and must not be freed or changed here.
            for (List* c = children(w); c; c = c->next)
                Strip(c->data);
        }
    };
    static const CrossingCalls calls;
    if (!calls.ok || !window || !window->GetHandle())
        return;
    // There is no GDK window until the widget is realized, so an earlier call has no effect. Child
    // windows created after the call keep their crossing events.
    if (Ptr w = calls.widgetWindow(window->GetHandle()))
        calls.Strip(w);
}

} // namespace korvalin
