/*
 * Builds a MainFrame for a test and takes it down again, with the virtual Pages() deciding what
 * the window holds. SetUp calls Pages() for the constructor's argument, so an override can also
 * prepare what the pages stand on before the frame exists; the instrument fixture does its whole
 * set-up there. Teardown goes the other way: the window first, then the instrument objects, then
 * the replaced seam and event handler.
 */
#ifndef KORVALIN_TESTS_UI_MAIN_FRAME_FIXTURE_H
#define KORVALIN_TESTS_UI_MAIN_FRAME_FIXTURE_H

// The program's main window on the test display: empty, with the window's
// 26 pages, or with those pages on an instrument (system database, empty
// projects folder, the measure manager and the measuring calls faked).

#include "tests/ui/dialog_fixture.h"

#include "devices/instrument.h"
#include "devices/phase_objects.h"
#include "storage/project.h"
#include "support/log_capture.h"
#include "support/storage_fakes.h"
#include "ui/measuring_calls.h"
#include "core/str_ids.h"
#include "core/ui_msg_server.h"
#include "measurement/measuremgr.h"
#include "ui/category.h"
#include "ui/main_frame.h"
#include "ui/page_mgr.h"
#include "ui/status_bar.h"
#include "ui/pages/page_table.h"
#include "ui/zel_page.h"

#include <filesystem>

namespace korvalin::test {

class MainFrameTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        if (IsSkipped())
            return;
        m_previous = UIMessageServer::GetEvtHandler();
        UIMessageServer::SetEvtHandler(wxTheApp);
        m_main = new MainFrame(GetStr(strid::PRODUCT_NAME), Pages());
    }
    virtual std::function<void(PageMgr*)> Pages() { return {}; }
    void TearDown() override
    {
        // Null when SetUp skipped, or when a derived TearDown has already destroyed the window.
        if (m_main)
            m_main->Destroy();
        m_main = nullptr;
        // Destroy only queues a top-level window for deletion, so events are settled before the
        // handler is put back.
        Settle();
        UIMessageServer::SetEvtHandler(m_previous);
        DialogTest::TearDown();
    }
    // Handled synchronously: the window's handlers have run when this returns.
    void Send(const wxEventType type, int value, double number = 0)
    {
        ZelEvent e(type, value);
        e.doubleValue = number;
        m_main->GetEventHandler()->ProcessEvent(e);
    }
    wxString Field0() const { return m_main->GetZelStatusBar()->GetStatusText(0); }
    void ShowMain()
    {
        m_main->Show();
        // A failed ASSERT leaves only this helper; the calling test runs on unless it checks
        // HasFatalFailure().
        ASSERT_TRUE(Until([&] { return m_main->FirstShowDone(); }));
    }

    MainFrame* m_main = nullptr;
    wxEvtHandler* m_previous = nullptr;
};

class WindowPagesTest : public MainFrameTest {
protected:
    std::function<void(PageMgr*)> Pages() override { return BuildMainWindowPages; }
    ZelPage* Shown() const
    {
        Category* c = m_main->GetPageMgr()->GetActiveCategory();
        // Null while no category is active.
        return c ? c->GetActivePage() : nullptr;
    }
};

class NotMeasuring : public MeasuringCalls {
public:
    bool IsRunning() override { return false; }
    void StopMeasuring() override {}
};

// The window's pages on an instrument with its system database and an empty
// projects folder, and the measure manager's and measuring calls faked.
class InstrumentWindowTest : public WindowPagesTest {
protected:
    std::function<void(PageMgr*)> Pages() override
    {
        const std::string projects = m_dir + "/card/projects";
        std::filesystem::create_directories(projects);
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(m_dir + "/system.db"));
        WriteConfigText("/Projects/DirectoryPath", wxString::FromUTF8(projects));
        ResetProjects();
        m_prevMeasureMgr = g_measureManagerSeam.Set(&m_measureMgr);
        {
            test::LogCapture quiet; // device files that are missing here say so
            PhaseObjects::CreateInstance();
            Instrument::CreateInstance();
        }
        // Set only once both instances exist. In a skipped test Pages() is never called, the flag
        // stays false and TearDown leaves the instrument and the seam alone.
        m_instrument = true;
        return BuildMainWindowPages;
    }
    void TearDown() override
    {
        // Repeats the base class's steps early, so that the window is gone before the instrument
        // is deleted; the base then finds m_main null.
        if (m_main)
            m_main->Destroy();
        m_main = nullptr;
        Settle();
        if (m_instrument) {
            Instrument::DeleteInstance();
            PhaseObjects::DeleteInstance();
            g_measureManagerSeam.Set(m_prevMeasureMgr);
            ResetProjects();
        }
        WindowPagesTest::TearDown();
    }

private:
    // Runs before and after each instrument test, since this Project state is static and would
    // carry over into the next one.
    static void ResetProjects()
    {
        Project::ReleaseAll();
        Project::ForgetActiveFolder();
        Project::ForgetKeptPaths();
        Project::SetCachedActiveTaskID(-1);
    }
    bool m_instrument = false;
    FakeMeasureManager m_measureMgr;
    MeasureManagerCalls* m_prevMeasureMgr = nullptr;
    NotMeasuring m_measuring;
    // Declared after m_measuring, which it refers to, so it is destroyed first.
    ScopedMeasuringCalls m_measuringScope{m_measuring};
};

} // namespace korvalin::test

#endif
