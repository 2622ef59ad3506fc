#ifndef KORVALIN_UI_KIT_TOOLKIT_CALLS_H
#define KORVALIN_UI_KIT_TOOLKIT_CALLS_H

// The few calls of the toolkit under the windowing library that the kit needs
// beyond what the library offers. They are found in the running program (the
// library has loaded the toolkit), so the toolkit's headers are not needed;
// its objects are opaque pointers here.

class wxWindow;

namespace korvalin {

// The toolkit's function of that name in the running program, or nullptr.
void* ToolkitSymbol(const char* name);

// f becomes the toolkit's function of that name; false when there is none.
template <class F>
bool FindToolkitCall(F& f, const char* name)
{
    f = reinterpret_cast<F>(ToolkitSymbol(name));
    return f != nullptr;
}

// The toolkit's theme fades an edit field's text colour over a fifth of a
// second when it changes: a row made inactive would show its value dark
// beside its grey label meanwhile, and a picture of the page taken then keeps
// it so. The field's colours change at once instead.
void ChangeColoursAtOnce(wxWindow* field);

// A multi-line text that is only read: no caret over its first letter, and
// margin pixels between the box's edges and the text.
void ShowAsReadOnlyText(wxWindow* text, int margin);
constexpr int kReadOnlyTextMargin = 6;

// Lays out at once what was just shown in window's top-level window, as the
// toolkit's next frame would. Until then a window the toolkit never placed
// stands at its parent's corner (a page over the tab strip), and a frame
// painted before that layout, which a busy machine can leave on the screen
// for a while, shows it there.
void PlaceShownWindowsNow(wxWindow* window);

// The window and those inside it no longer hear the pointer come and go. The
// window is worked with keys alone, yet the toolkit tells every window that
// appears or goes under the resting pointer so, and the library answers each
// time with a cursor question to the window and every parent, each a round
// trip to the display. Windows made inside later still hear it.
void IgnorePointerCrossings(wxWindow* window);

} // namespace korvalin

#endif
