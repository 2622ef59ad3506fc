#ifndef KORVALIN_UI_KIT_KEYBOARD_RUNNER_H
#define KORVALIN_UI_KIT_KEYBOARD_RUNNER_H

// Rows and lists open the on-screen keyboard through this runner, so that a
// test can see which keyboard was asked for without running a modal loop.
// The program keeps the default, which shows the real keyboard.

#include "core/scoped_install.h"

class wxTextCtrl;
class wxWindow;

namespace korvalin {

class KeyboardRunner {
public:
    virtual ~KeyboardRunner() = default;
    // Lets the user edit target (may be null in numeric mode) on a modal
    // keyboard; returns when it has closed.
    virtual void Run(wxWindow* parent, wxTextCtrl* target, bool numeric) = 0;
};

KeyboardRunner& GetKeyboardRunner();
// Installs runner (not owned); nullptr restores the default. Returns the one before.
KeyboardRunner* SetKeyboardRunner(KeyboardRunner* runner);
using ScopedKeyboardRunner = ScopedInstall<KeyboardRunner, SetKeyboardRunner>;

inline void RunKeyboard(wxWindow* parent, wxTextCtrl* target, bool numeric)
{
    GetKeyboardRunner().Run(parent, target, numeric);
}

} // namespace korvalin

#endif
