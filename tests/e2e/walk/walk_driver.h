#ifndef KORVALIN_TESTS_E2E_WALK_WALK_DRIVER_H
#define KORVALIN_TESTS_E2E_WALK_WALK_DRIVER_H

// Drives the running program as an operator does: a list of steps, each one
// waiting for what the screen shows and then pressing a key as an X key
// event. The steps run from timers on whatever event loop turns: a key that
// opens a modal dialog does not return until the dialog is closed, so the
// next step is always scheduled before a key is pressed, and it runs inside
// the dialog's own loop, where it answers the dialog by keys.

#include "support/gui_harness.h"
#include "ui/kit/toolkit_calls.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvalin::test {

struct WalkKey {
    int code = 0; // 0: the step is done; -1: not yet, ask again
    int modifiers = wxMOD_NONE;
};

class WalkDriver {
public:
    using Clock = std::chrono::steady_clock;
    using Drive = std::function<WalkKey()>;

    static constexpr WalkKey kDone{0};
    static constexpr WalkKey kNotYet{-1};

    // done: called once, after the last step or the first failure.
    explicit WalkDriver(std::function<void(bool ok)> done) : m_done(std::move(done)) {}
    ~WalkDriver()
    {
        for (auto& t : m_timers)
            t->Stop();
        if (m_filtering)
            wxEvtHandler::RemoveFilter(&m_arrivals);
    }

    // A step: drive is asked at every tick until it returns kDone; any other
    // key it returns is pressed. limit bounds the step's time.
    WalkDriver& Step(std::string what, Drive drive, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        m_steps.push_back({std::move(what), std::move(drive), limit});
        return *this;
    }
    // Waits until ready holds.
    WalkDriver& Wait(std::string what, std::function<bool()> ready,
                     std::chrono::seconds limit = std::chrono::seconds(30))
    {
        return Step(std::move(what), [ready] { return ready() ? kDone : kNotYet; }, limit);
    }
    // Presses a key once.
    WalkDriver& Press(std::string what, int code, int modifiers = wxMOD_NONE)
    {
        auto pressed = std::make_shared<bool>(false);
        return Step(std::move(what), [=] {
            if (*pressed)
                return kDone;
            *pressed = true;
            return WalkKey{code, modifiers};
        });
    }
    // Presses key until done holds, at most presses times.
    WalkDriver& PressUntil(std::string what, std::function<bool()> done, int code, int presses,
                           int modifiers = wxMOD_NONE)
    {
        auto count = std::make_shared<int>(0);
        return Step(std::move(what), [=] {
            if (done())
                return kDone;
            if (++*count > presses)
                return kNotYet; // the step's time runs out
            return WalkKey{code, modifiers};
        });
    }
    // Runs checks (gtest expectations); false ends the walk.
    WalkDriver& Check(std::string what, std::function<bool()> check)
    {
        return Step(std::move(what), [this, check] {
            if (!check())
                Fail("check failed");
            return kDone;
        });
    }

    void Start()
    {
        wxEvtHandler::AddFilter(&m_arrivals);
        m_filtering = true;
        m_begun = m_stepStart = Clock::now();
        Schedule();
    }

    void Fail(const std::string& why)
    {
        if (m_failed)
            return;
        m_failed = true;
        ADD_FAILURE() << "walk step " << m_next + 1 << " \"" << Current() << "\": " << why
                      << (m_describe ? "; " + m_describe() : std::string());
    }

    // A standing answer: whenever `when` holds, the keys of drive are
    // pressed before the walk goes on.
    void AnswerWhenever(std::function<bool()> when, Drive drive)
    {
        m_answers.push_back({std::move(when), std::move(drive)});
    }

    // What the screen shows, for a failure's message.
    void SetDescription(std::function<std::string()> describe) { m_describe = std::move(describe); }

    bool Failed() const { return m_failed; }
    bool Finished() const { return m_finished; }
    std::string Current() const { return m_next < m_steps.size() ? m_steps[m_next].what : std::string("(end)"); }

    // The modal dialog in front, or null.
    static wxDialog* FrontModal() { return ActiveModal(); }

private:
    // The keys the program received.
    struct Arrivals : wxEventFilter {
        int FilterEvent(wxEvent& event) override
        {
            // A dialog sees a key first as its char hook.
            if (event.GetEventType() == wxEVT_KEY_DOWN || event.GetEventType() == wxEVT_CHAR_HOOK)
                downs.push_back(static_cast<wxKeyEvent&>(event).GetKeyCode());
            return Event_Skip;
        }
        std::vector<int> downs;
    };
    struct StandingAnswer {
        std::function<bool()> when;
        Drive drive;
    };

    struct Entry {
        std::string what;
        Drive drive;
        std::chrono::seconds limit;
    };

    // One tick later, on a timer of its own: the timer of a tick that is
    // still inside a modal loop does not fire again until that loop ends.
    void Schedule()
    {
        wxTimer* timer = nullptr;
        for (auto& t : m_timers)
            if (!t->IsRunning() && !m_inTick.count(t.get())) {
                timer = t.get();
                break;
            }
        if (!timer) {
            m_timers.push_back(std::make_unique<wxTimer>());
            timer = m_timers.back().get();
            timer->Bind(wxEVT_TIMER, [this, timer](wxTimerEvent&) {
                m_inTick.insert(timer);
                Tick();
                m_inTick.erase(timer);
            });
        }
        timer->StartOnce(15);
    }

    void Tick()
    {
        if (m_finished)
            return;
        Schedule();
        // Inside a yield (the key press below lets the loop turn): later.
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive(); loop && loop->IsYielding())
            return;
        // A key reaches the program some time after the X server took it:
        // the next step looks at the screen once the key was handled.
        if (m_awaited) {
            const auto& downs = m_arrivals.downs;
            if (std::find(downs.begin() + long(m_downsBefore), downs.end(), m_awaited) == downs.end()) {
                // A key the toolkit still holds is late, not lost: pressed
                // again it would arrive twice. The 3 s for a key that never
                // shows up (one the toolkit dropped while a window was being
                // made) count from when the toolkit held nothing more, within
                // 15 s of the press (other events may keep coming).
                const auto now = Clock::now();
                if (now - m_sent < std::chrono::seconds(15) && EventsStillQueued()) {
                    m_lastQueued = now;
                    return;
                }
                if (now - m_lastQueued < std::chrono::seconds(3))
                    return;
                std::fprintf(stderr, "walk: key %d not seen by the program\n", m_awaited);
            }
            m_awaited = 0;
        }
        if (!m_failed && m_next < m_steps.size())
            for (StandingAnswer& a : m_answers)
                if (a.when()) {
                    // A question the survey asks at a time of its own.
                    Send(a.drive());
                    return;
                }
        if (m_failed || m_next >= m_steps.size()) {
            m_finished = true;
            m_done(!m_failed);
            return;
        }
        Entry& step = m_steps[m_next];
        if (Clock::now() - m_stepStart > step.limit) {
            Fail("not reached within " + std::to_string(step.limit.count()) + " s");
            return;
        }
        const WalkKey key = step.drive();
        if (m_failed)
            return;
        if (key.code == 0) {
            // The walk's road in the test's output, with the time it took.
            std::fprintf(stderr, "walk %3zu %6.1f s  %s\n", m_next + 1,
                         std::chrono::duration<double>(Clock::now() - m_begun).count(), step.what.c_str());
            ++m_next;
            m_stepStart = Clock::now();
            return;
        }
        if (key.code < 0)
            return;
        Send(key);
    }

    // Whether the toolkit has input events still to handle: the display
    // server sends a key to the program before it answers the round trip
    // below, so afterwards a key on its way is in the program's queues.
    static bool EventsStillQueued()
    {
        struct Calls {
            void* (*display)() = nullptr;               // gdk_display_get_default
            const char* (*typeName)(void*) = nullptr;   // g_type_name_from_instance
            void* (*xDisplay)(void*) = nullptr;         // gdk_x11_display_get_xdisplay
            int (*sync)(void*, int) = nullptr;          // XSync
            int (*pending)() = nullptr;                 // gdk_events_pending
            bool ok = FindToolkitCall(display, "gdk_display_get_default") &&
                      FindToolkitCall(typeName, "g_type_name_from_instance") &&
                      FindToolkitCall(xDisplay, "gdk_x11_display_get_xdisplay") && FindToolkitCall(sync, "XSync") &&
                      FindToolkitCall(pending, "gdk_events_pending");
        };
        static const Calls calls;
        void* display = calls.ok ? calls.display() : nullptr;
        if (!display || std::string(calls.typeName(display)) != "GdkX11Display")
            return false;
        calls.sync(calls.xDisplay(display), 0);
        return calls.pending() != 0;
    }

    void Send(WalkKey key)
    {
        if (key.code <= 0)
            return;
        if (!m_keys)
            m_keys = std::make_unique<wxUIActionSimulator>();
        m_awaited = key.code;
        m_downsBefore = m_arrivals.downs.size();
        m_sent = m_lastQueued = Clock::now();
        // A key that opens a modal dialog returns once the dialog is closed.
        m_keys->Char(key.code, key.modifiers);
    }

    std::function<void(bool)> m_done;
    std::function<std::string()> m_describe;
    std::vector<Entry> m_steps;
    size_t m_next = 0;
    Clock::time_point m_stepStart;
    Clock::time_point m_begun;
    bool m_failed = false;
    bool m_finished = false;
    std::vector<std::unique_ptr<wxTimer>> m_timers;
    std::set<wxTimer*> m_inTick;
    std::unique_ptr<wxUIActionSimulator> m_keys;
    Arrivals m_arrivals;
    bool m_filtering = false;
    int m_awaited = 0;
    size_t m_downsBefore = 0;
    std::vector<StandingAnswer> m_answers;
    Clock::time_point m_sent;       // the awaited key's press
    Clock::time_point m_lastQueued; // the toolkit last held events after it
};

} // namespace korvalin::test

#endif
