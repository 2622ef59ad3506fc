#ifndef KORVALIN_TESTS_UI_KIT_FAKES_H
#define KORVALIN_TESTS_UI_KIT_FAKES_H

// Stand-ins for the keypad kit's seams.

#include "ui/kit/keyboard_runner.h"

#include <wx/textctrl.h>

#include <vector>

namespace korvalin::test {

// Records which keyboard was asked for instead of running one.
class RecordingKeyboard : public KeyboardRunner {
public:
    struct Call {
        wxWindow* parent;
        wxTextCtrl* target;
        bool numeric;
    };
    void Run(wxWindow* parent, wxTextCtrl* target, bool numeric) override
    {
        calls.push_back({parent, target, numeric});
    }
    std::vector<Call> calls;
};

} // namespace korvalin::test

#endif
