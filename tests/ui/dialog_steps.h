#ifndef KORVALIN_TESTS_UI_DIALOG_STEPS_H
#define KORVALIN_TESTS_UI_DIALOG_STEPS_H

// Answers dialogs that open one after the other, each step in the next
// modal dialog that opens (a step that ends its dialog makes room for the
// next). Queued before the code that shows them; a dialog that does not
// come within the time limit fails the test.

#include "support/gui_harness.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace korvalin::test {

class DialogSteps {
public:
    using Step = std::function<void(wxDialog&)>;

    DialogSteps& Then(Step step)
    {
        m_state->steps.push_back(std::move(step));
        return *this;
    }
    void Start()
    {
        m_state->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::weak_ptr<State> weak = m_state;
        m_state->retry.Bind(wxEVT_TIMER, [weak](wxTimerEvent&) {
            if (auto s = weak.lock())
                Run(s);
        });
        Queue(m_state);
    }
    bool Done() const { return m_state->next == m_state->steps.size() && !m_state->failed; }
    ~DialogSteps() { m_state->cancelled = true; }

private:
    struct State {
        std::vector<Step> steps;
        size_t next = 0;
        bool cancelled = false;
        bool failed = false;
        std::chrono::steady_clock::time_point deadline;
        // Between two dialogs: looked for again once the main loop has turned.
        wxTimer retry;
    };
    static void Queue(std::shared_ptr<State> state)
    {
        wxTheApp->CallAfter([state] { Run(state); });
    }
    static void Run(const std::shared_ptr<State>& state)
    {
        if (state->cancelled || state->failed || state->next == state->steps.size())
            return;
        if (wxDialog* dialog = ActiveModal()) {
            state->steps[state->next++](*dialog);
            Queue(state);
        } else if (std::chrono::steady_clock::now() > state->deadline) {
            state->failed = true;
            ADD_FAILURE() << "no dialog for step " << state->next + 1 << " of " << state->steps.size();
        } else {
            state->retry.StartOnce(5);
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace korvalin::test

#endif
