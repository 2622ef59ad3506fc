#ifndef KORVALIN_TESTS_SUPPORT_GUI_HARNESS_H
#define KORVALIN_TESTS_SUPPORT_GUI_HARNESS_H

// What a suite of real widgets under Xvfb needs: a GUI application, a frame to
// put widgets on, keys injected as the keypad's would arrive, modal loops
// answered by steps queued before they start, and waits for what the
// library does asynchronously (focus changes) bounded by a deadline.
//
// A GUI suite says so once, at namespace scope in one of its files:
//     const bool g_gui = korvalin::test::UseGuiApp();
// Without a display the GuiTest fixtures skip.
//
// Keys go through the event handler of the window they are sent to, as the
// library sends the keys of a real key press; what nobody consumes would then
// reach the native control (which a synthetic event does not drive: tests read
// "consumed or not" instead).

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/font.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h> // environ

namespace korvalin::test {

inline bool UseGuiApp()
{
    if (std::getenv("DISPLAY"))
        wxApp::SetInitializerFunction([]() -> wxAppConsole* { return new wxApp; });
    return true;
}

inline bool HasGui()
{
    return wxTheApp && wxTheApp->IsGUI();
}

// Lets the library handle its events until done is true; false when the
// deadline passed first.
inline bool Until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
    }
    return true;
}

// Handles what is queued now.
inline void Settle()
{
    for (int i = 0; i < 3; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
    }
    wxTheApp->ProcessIdle();
}

// Sends a key-down of keyCode (with wxMOD_SHIFT, wxMOD_ALT, ... in modifiers)
// through w's event handler. True when somebody consumed it.
inline bool SendKey(wxWindow* w, int keyCode, int modifiers = wxMOD_NONE)
{
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = keyCode;
    key.SetShiftDown(modifiers & wxMOD_SHIFT);
    key.SetControlDown(modifiers & wxMOD_CONTROL);
    key.SetAltDown(modifiers & wxMOD_ALT);
    key.SetEventObject(w);
    key.SetId(w->GetId());
    return w->GetEventHandler()->ProcessEvent(key);
}

// What a text field with the process-Enter style sends when Enter is pressed in it.
inline void SendTextEnter(wxTextCtrl* field)
{
    wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
    enter.SetEventObject(field);
    enter.SetString(field->GetValue());
    field->GetEventHandler()->ProcessEvent(enter);
}

// What pressing the button with this id inside top sends.
inline bool Click(wxWindow* top, int id)
{
    wxWindow* button = top->FindWindow(id);
    if (!button) {
        ADD_FAILURE() << "no button " << id;
        return false;
    }
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    return true;
}

// Focus gained or lost as the library reports it, for widgets whose
// reaction to it is under test rather than the window system's focus.
inline void SendFocus(wxWindow* w, bool gained)
{
    wxFocusEvent focus(gained ? wxEVT_SET_FOCUS : wxEVT_KILL_FOCUS, w->GetId());
    focus.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(focus);
}

// The modal dialog that runs now (the innermost), or null.
inline wxDialog* ActiveModal()
{
    wxDialog* found = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
        auto* d = wxDynamicCast(w, wxDialog);
        if (d && d->IsModal())
            found = d;
    }
    return found;
}

// Writes what the window shows on the screen to a PNG file (for a person to
// look at), read back from the display by Pillow. True when it was written.
inline bool SaveScreenshot(wxWindow* w, const wxString& path)
{
    Settle();
    w->Update();
    Settle();
    const wxRect r = w->GetScreenRect();
    const std::string script = "import sys\nfrom PIL import ImageGrab\n"
                               "x, y, w, h = map(int, sys.argv[1:5])\n"
                               "ImageGrab.grab(bbox=(x, y, x + w, y + h)).save(sys.argv[5])\n";
    const std::string args[] = {std::to_string(r.x), std::to_string(r.y), std::to_string(r.width),
                                std::to_string(r.height), path.utf8_string()};
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"),
                               const_cast<char*>(script.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;

    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Steps that answer a modal loop: queued before the code that shows the
// dialog, each runs from inside the loop, one per turn of it, on the dialog
// that is then modal. A dialog still open after the last step is a failure
// and is closed (with wxID_CANCEL), so that a wrong program cannot hang the
// suite; a test that wants it open checks that in its last step and closes it.
class ModalScript {
public:
    using Step = std::function<void(wxDialog&)>;

    ModalScript& Then(Step step)
    {
        m_state->steps.push_back(std::move(step));
        return *this;
    }
    // Queues the first step; call right before the code that runs the loop.
    void Start() { Queue(m_state); }
    // All steps ran inside a modal loop.
    bool Done() const { return m_state->next == m_state->steps.size() && !m_state->failed; }
    ~ModalScript() { m_state->cancelled = true; }

private:
    struct State {
        std::vector<Step> steps;
        size_t next = 0;
        bool cancelled = false;
        bool failed = false;
    };
    static void Queue(std::shared_ptr<State> state)
    {
        wxTheApp->CallAfter([state] { Run(state); });
    }
    static void Run(const std::shared_ptr<State>& state)
    {
        if (state->cancelled || state->failed)
            return;
        wxDialog* dialog = ActiveModal();
        const bool allRan = state->next == state->steps.size();
        if (!dialog) {
            if (!allRan) {
                state->failed = true;
                ADD_FAILURE() << "no modal dialog for step " << state->next + 1 << " of " << state->steps.size();
            }
            return;
        }
        if (allRan) {
            ADD_FAILURE() << "the dialog is still open after the last step";
            state->failed = true;
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        state->steps[state->next++](*dialog);
        Queue(state);
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A page stand-in: records the keys that reach it and consumes those that
// takes accepts (none by default).
class KeyRecorder : public wxPanel {
public:
    using Takes = std::function<bool(const wxKeyEvent&)>;

    explicit KeyRecorder(wxWindow* parent, Takes takes = {}) : wxPanel(parent), m_takes(std::move(takes))
    {
        Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
            keys.push_back(e.GetKeyCode());
            objects.push_back(e.GetEventObject());
            if (!m_takes || !m_takes(e))
                e.Skip();
        });
    }
    // Consumes the keys of these codes, whatever the modifiers.
    static Takes Codes(std::set<int> codes)
    {
        return [codes](const wxKeyEvent& e) { return codes.count(e.GetKeyCode()) > 0; };
    }
    void SetTakes(Takes takes) { m_takes = std::move(takes); }
    int Count(int keyCode) const { return int(std::count(keys.begin(), keys.end(), keyCode)); }
    void Forget() { keys.clear(); objects.clear(); }

    std::vector<int> keys;
    std::vector<wxObject*> objects;

private:
    Takes m_takes;
};

// What the library's sizers said they ignored during the test.
inline std::vector<std::string>& IgnoredSizerFlags()
{
    static std::vector<std::string> flags;
    return flags;
}

// A 640 x 480 frame in the pages' look, shown and active, for each test.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HasGui())
            GTEST_SKIP() << "no display";
        // The program runs without the library's assertion pop-ups; so do the
        // tests. A sizer's, though, says a layout flag was ignored: a fault.
        IgnoredSizerFlags().clear();
        wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString&, const wxString& msg) {
            if (msg.Contains(wxT("will be ignored in this sizer")))
                IgnoredSizerFlags().push_back(msg.BeforeFirst('\n').utf8_string());
        });
        // The program's main loop is active whenever its windows exist. Without
        // one, a progress dialog makes a loop of its own, and a yield that
        // runs on it would outlive it when the dialog closes inside the yield.
        m_loop = std::make_unique<wxEventLoop>();
        m_activeLoop = std::make_unique<wxEventLoopActivator>(m_loop.get());
        m_frame = new wxFrame(nullptr, wxID_ANY, wxT("test"), wxPoint(0, 0), wxSize(640, 480));
        m_frame->SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu")));
        m_frame->SetBackgroundColour(*wxWHITE);
        m_frame->Show();
        m_frame->Raise();
        Until([&] { return m_frame->IsShownOnScreen(); });
    }
    void TearDown() override
    {
        for (const std::string& flag : IgnoredSizerFlags())
            ADD_FAILURE() << "ignored sizer flag: " << flag;
        IgnoredSizerFlags().clear();
        if (m_frame) {
            while (wxDialog* d = ActiveModal())
                d->EndModal(wxID_CANCEL);
            m_frame->Destroy();
            m_frame = nullptr;
            Settle();
        }
        m_activeLoop.reset();
        m_loop.reset();
    }

    wxFrame* Frame() const { return m_frame; }

    wxFrame* m_frame = nullptr;

private:
    std::unique_ptr<wxEventLoopBase> m_loop;
    std::unique_ptr<wxEventLoopActivator> m_activeLoop;
};

} // namespace korvalin::test

#endif
