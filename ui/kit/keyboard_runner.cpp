/*
 * Keeps one pointer to the runner in use, starting at a static modal one, so a reference can be
 * returned without a null check.
 */
#include "ui/kit/keyboard_runner.h"

#include "ui/kit/virtual_keyboard.h"

namespace korvalin {

namespace {

class ModalKeyboard : public KeyboardRunner {
public:
    void Run(wxWindow* parent, wxTextCtrl* target, bool numeric) override
    {
        // The keyboard's constructor returns only when it has closed.
        VirtualKeyboard* keyboard = new VirtualKeyboard(parent, target, numeric);
        keyboard->Destroy();
    }
};

ModalKeyboard g_modalKeyboard;
KeyboardRunner* g_runner = &g_modalKeyboard;

} // namespace

KeyboardRunner& GetKeyboardRunner()
{
    return *g_runner;
}

KeyboardRunner* SetKeyboardRunner(KeyboardRunner* runner)
{
    KeyboardRunner* prev = g_runner;
    g_runner = runner ? runner : &g_modalKeyboard;
    // This may be the default itself; passing it back in restores it.
    return prev;
}

} // namespace korvalin
