#ifndef KORVALIN_TESTS_UI_SURVEY_DB_FIXTURE_H
#define KORVALIN_TESTS_UI_SURVEY_DB_FIXTURE_H

// Survey pages on the probe frame over real project databases: a projects
// folder of the test's own, the system database beside it, the instrument
// with an active project, the measure manager's upcalls recorded and the
// measuring state of the page keys scripted.

#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "storage/project.h"
#include "storage/task.h"
#include "support/log_capture.h"
#include "support/storage_fakes.h"
#include "ui/frame_fixture.h"
#include "ui/measuring_calls.h"

#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace korvalin::test {

class ScriptedMeasuring : public MeasuringCalls {
public:
    bool IsRunning() override { return running; }
    void StopMeasuring() override {}
    bool running = false;
};

// Answers dialogs that follow one another (a question, then the message its
// answer leads to): each step waits for the modal dialog of its title, so
// that a step never runs on the dialog that is closing. A step whose dialog
// does not come within the limit is a failure.
class DialogChain {
public:
    using Step = std::function<void(wxDialog&)>;

    DialogChain& On(const wxString& title, Step step)
    {
        m_state->steps.push_back({title, std::move(step)});
        return *this;
    }
    void Start()
    {
        std::weak_ptr<State> weak = m_state;
        m_state->timer.Bind(wxEVT_TIMER, [weak](wxTimerEvent&) {
            if (auto state = weak.lock())
                Run(state);
        });
        m_state->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Queue(m_state);
    }
    bool Done() const { return m_state->next == m_state->steps.size() && !m_state->failed; }
    ~DialogChain()
    {
        m_state->cancelled = true;
        m_state->timer.Stop();
    }

private:
    struct State {
        std::vector<std::pair<wxString, Step>> steps;
        size_t next = 0;
        bool cancelled = false;
        bool failed = false;
        std::chrono::steady_clock::time_point deadline;
        wxTimer timer;
    };
    static void Queue(std::shared_ptr<State> state)
    {
        wxTheApp->CallAfter([state] { Run(state); });
    }
    static void Run(const std::shared_ptr<State>& state)
    {
        if (state->cancelled || state->failed || state->next == state->steps.size())
            return;
        wxDialog* dialog = ActiveModal();
        if (!dialog || dialog->GetTitle() != state->steps[state->next].first) {
            if (std::chrono::steady_clock::now() > state->deadline) {
                state->failed = true;
                ADD_FAILURE() << "no dialog \"" << state->steps[state->next].first << "\" for step "
                              << state->next + 1;
                if (dialog)
                    dialog->EndModal(wxID_CANCEL);
                return;
            }
            // Polled from a timer: re-queueing at once would keep a closing
            // modal loop from ever returning.
            state->timer.StartOnce(10);
            return;
        }
        state->steps[state->next++].second(*dialog);
        Queue(state);
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The texts a message box shows, line breaks as blanks.
inline wxString BoxText(wxWindow& d)
{
    wxString text;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* c : w->GetChildren()) {
            if (auto* t = wxDynamicCast(c, wxStaticText))
                text += t->GetLabelText() + wxT("|");
            walk(c);
        }
    };
    walk(&d);
    text.Replace(wxT("\n"), wxT(" "));
    return text;
}

class SurveyDbTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (IsSkipped())
            return;
        projectsDir = m_dir + "/card/projects";
        std::filesystem::create_directories(projectsDir);
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(m_dir + "/system.db"));
        WriteConfigText("/Projects/DirectoryPath", wxString::FromUTF8(projectsDir));
        ResetProjects();
        m_prevMeasureMgr = g_measureManagerSeam.Set(&measureMgr);
        wxLog::EnableLogging(false);
        {
            test::LogCapture quiet; // device files that are missing here say so
            PhaseObjects::CreateInstance();
            Instrument::CreateInstance();
        }
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            FrameTest::TearDown();
            Instrument::DeleteInstance();
            PhaseObjects::DeleteInstance();
            g_measureManagerSeam.Set(m_prevMeasureMgr);
            ResetProjects();
            wxLog::EnableLogging(true);
            return;
        }
        FrameTest::TearDown();
    }
    static void ResetProjects()
    {
        Project::ReleaseAll();
        Project::ForgetActiveFolder();
        Project::ForgetKeptPaths();
        Project::SetCachedActiveTaskID(-1);
    }
    // A key of a list as the list control reports it (its sorting and delete keys).
    static void ListKey(wxListCtrl* list, int code)
    {
        wxListEvent e(wxEVT_LIST_KEY_DOWN, list->GetId());
        e.SetKeyCode(code);
        e.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(e);
    }

    // A new project in the projects folder, made the instrument's (owned by it).
    Project* UseNewProject(const char* name)
    {
        Project* p = Project::CreateNew(name, "test");
        EXPECT_NE(p, nullptr);
        if (!p)
            return nullptr;
        p->MakeActive(true);
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetProject(p);
        return p;
    }
    // Makes the task of id the instrument's task.
    void UseTask(Project* p, int id)
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetTask(new Task(p, id));
    }
    // A task of exactly that name (inserting would number it).
    static int AddTask(Project* p, const wxString& name)
    {
        Task t;
        const int id = p->InsertTask(t, false);
        t.SetName(name);
        EXPECT_TRUE(t.Rename(p));
        return id;
    }

    std::string projectsDir;
    FakeMeasureManager measureMgr;
    ScriptedMeasuring measuring;
    ScopedMeasuringCalls measuringScope{measuring};

private:
    MeasureManagerCalls* m_prevMeasureMgr = nullptr;
};

} // namespace korvalin::test

#endif
