// The pause dialog against the real measure manager running a short survey
// on the simulated instrument: it stops the measurement, continues it with a
// trigger, and follows the worker events through its four states.

#include "e2e/sim_survey.h"
#include "tests/ui/dialog_fixture.h"

#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "ui/kit/art_ids.h"
#include "ui/kit/pause_dialog.h"

#include <wx/eventfilter.h>
#include <wx/gauge.h>

#include <algorithm>
#include <vector>

using namespace korvalin;
using namespace korvalin::test;

namespace {

struct Shown {
    PauseDialog::State state;
    wxString text;
    wxString icon;
    bool gaugeShown;
    bool rowsEnabled;
    std::vector<int> rows;
};

Shown Read(PauseDialog& d)
{
    return {d.GetState(),
            static_cast<wxStaticText*>(d.FindWindow(2))->GetLabel(),
            d.FindWindow(0)->GetName(),
            d.FindWindow(1)->IsShown(),
            ListOf(&d, 5)->IsEnabled(),
            RowIds(&d, 5)};
}

// The main window's part: it takes the phase, so the measure manager sends
// the next one.
class Screen : public wxEvtHandler {
public:
    Screen()
    {
        Bind(zelEVT_SEQUENCER_PHASE, [this](ZelEvent& e) {
            phases.push_back(e.intValue);
            MeasureMgr::GetSequencerPhase();
        });
        Bind(zelEVT_MEASURING_STATUS, [this](ZelEvent& e) { statuses.push_back(e.intValue); });
    }
    std::vector<int> phases;
    std::vector<int> statuses;
};

// Keeps the worker's "stopped" notices from the screen (and the dialog bound
// to it) until released: a loaded machine can end a stop before the dialog
// is first looked at, and the keys of a stopping dialog would go untried.
class StoppedNoticesHeld : public wxEventFilter {
public:
    explicit StoppedNoticesHeld(wxEvtHandler& screen) : m_screen(screen) { wxEvtHandler::AddFilter(this); }
    ~StoppedNoticesHeld() override { Release(); }
    void Release()
    {
        if (!m_holding)
            return;
        m_holding = false;
        wxEvtHandler::RemoveFilter(this);
        for (wxEvent* e : m_held)
            m_screen.QueueEvent(e);
        m_held.clear();
    }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != zelEVT_MEASURING_STATUS || static_cast<ZelEvent&>(event).intValue == 1)
            return Event_Skip;
        m_held.push_back(event.Clone());
        return Event_Ignore;
    }

private:
    wxEvtHandler& m_screen;
    bool m_holding = true;
    std::vector<wxEvent*> m_held;
};

class PauseDialogTest : public DialogTest {
protected:
    void TearDown() override
    {
        survey.reset();
        UIMessageServer::SetEvtHandler(nullptr);
        DialogTest::TearDown();
    }
    // A survey running, seen by the screen.
    void StartSurvey()
    {
        survey = std::make_unique<SimSurvey>(m_dir + "/survey", sim::DefaultSimFieldLayout(), 200.0);
        ASSERT_EQ(survey->MakeTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"),
                                   QuickSurveySettings),
                  "");
        UIMessageServer::Connect(&screen, 0, 0);
        ASSERT_TRUE(survey->StartThreads());
        MeasureMgr::GetSequencerPhase();
        MeasureMgr::StartMeasuring(new MeasureRequest(survey->TaskId(), 1));
        ASSERT_TRUE(Until([&] { return MeasureMgr::IsRunning() && !screen.phases.empty(); },
                          std::chrono::seconds(60)));
    }
    // Runs check inside the dialog once it is modal.
    static void Inside(std::function<void(PauseDialog&)> check)
    {
        Later([check] {
            auto* d = dynamic_cast<PauseDialog*>(ActiveModal());
            ASSERT_NE(d, nullptr);
            check(*d);
        });
    }
    static bool WaitFor(PauseDialog& d, PauseDialog::State s)
    {
        return Until([&] { return d.GetState() == s; }, std::chrono::seconds(120));
    }

    Screen screen;
    std::unique_ptr<SimSurvey> survey;
};

} // namespace

TEST_F(PauseDialogTest, PausesARunningMeasurementAndResumesItOnce)
{
    StartSurvey();
    if (HasFatalFailure())
        return;
    int startsBefore = 0;
    size_t phasesRunning = 0;
    StoppedNoticesHeld held(screen);
    Inside([&](PauseDialog& d) {
        EXPECT_EQ(d.GetTitle(), GetStr(strid::MEASURING_PAUSE_DIALOG_TITLE));
        EXPECT_EQ(d.GetSize(), wxSize(600, 200));
        Shown s = Read(d);
        EXPECT_EQ(s.state, PauseDialog::STOPPING);
        EXPECT_EQ(s.text, GetStr(strid::MEASUREMENT_STOPPING_PROGRESS_DIALOG_TEXT));
        EXPECT_EQ(s.icon, zelART_MISC_DIALOG_PAUSE_SYMBOL);
        EXPECT_TRUE(s.gaugeShown);
        EXPECT_FALSE(s.rowsEnabled);
        EXPECT_EQ(s.rows, (std::vector<int>{3, 4}));
        // A continue while it still runs does nothing.
        Press(&d, WXK_F10);
        EXPECT_EQ(d.GetState(), PauseDialog::STOPPING);
        held.Release();

        ASSERT_TRUE(WaitFor(d, PauseDialog::PAUSED));
        // The manager says so a moment after its stop notice.
        ASSERT_TRUE(Until([] { return !MeasureMgr::IsRunning(); }));
        s = Read(d);
        EXPECT_EQ(s.text, GetStr(strid::MEASURING_PAUSED_DIALOG_TEXT));
        EXPECT_FALSE(s.gaugeShown);
        EXPECT_TRUE(s.rowsEnabled);
        EXPECT_EQ(ListOf(&d, 5)->GetFocusIndex(), 0);

        startsBefore = int(std::count(screen.statuses.begin(), screen.statuses.end(), 1));
        Press(&d, WXK_F10);
        s = Read(d);
        EXPECT_EQ(s.state, PauseDialog::STARTING);
        EXPECT_EQ(s.text, GetStr(strid::MEASUREMENT_STARTING_PROGRESS_DIALOG_TEXT));
        EXPECT_TRUE(s.gaugeShown);
        EXPECT_FALSE(s.rowsEnabled);
        // A second press before the measure manager began posts nothing more.
        Press(&d, WXK_F10);
        EXPECT_EQ(d.GetState(), PauseDialog::STARTING);

        ASSERT_TRUE(WaitFor(d, PauseDialog::RUNNING));
        s = Read(d);
        EXPECT_EQ(s.text, GetStr(strid::MEASUREMENT_RUNNING_DIALOG_TEXT));
        EXPECT_EQ(s.icon, zelART_MISC_DIALOG_PLAY_SYMBOL);
        EXPECT_EQ(s.rows, std::vector<int>{wxID_OK});
        EXPECT_TRUE(d.m_resumed);
        phasesRunning = screen.phases.size();
        // It closes itself when the sequencer is done with a datapoint.
    });
    EXPECT_TRUE(ShowPauseDialog(Frame(), false));
    EXPECT_TRUE(MeasureMgr::IsRunning());
    // More phases may reach the screen before the dialog's loop returns: the
    // end of a datapoint is among those since the run was resumed.
    EXPECT_NE(std::find(screen.phases.begin() + long(phasesRunning), screen.phases.end(), 2), screen.phases.end());
    // One trigger: the run was started again once.
    MeasureMgr::StopMeasuring();
    ASSERT_TRUE(Until([] { return !MeasureMgr::IsRunning(); }, std::chrono::seconds(60)));
    Settle();
    EXPECT_EQ(std::count(screen.statuses.begin(), screen.statuses.end(), 1), startsBefore + 1);
    EXPECT_FALSE(MeasureMgr::IsRunning());
}

TEST_F(PauseDialogTest, FocusStopPutsTheFocusOnStopAndCancelKeysLeaveItStopped)
{
    StartSurvey();
    if (HasFatalFailure())
        return;
    Inside([&](PauseDialog& d) {
        ASSERT_TRUE(WaitFor(d, PauseDialog::PAUSED));
        EXPECT_EQ(ListOf(&d, 5)->GetFocusIndex(), 1);
        ASSERT_TRUE(Until([] { return !MeasureMgr::IsRunning(); }));
        Press(&d, WXK_F10);
        ASSERT_TRUE(WaitFor(d, PauseDialog::RUNNING));
        Press(&d, WXK_ESCAPE);
    });
    EXPECT_FALSE(ShowPauseDialog(Frame(), true));

    // Escape while stopping, and the Stop row.
    StoppedNoticesHeld held(screen);
    Inside([](PauseDialog& d) {
        EXPECT_EQ(d.GetState(), PauseDialog::STOPPING);
        Press(&d, WXK_CANCEL);
    });
    EXPECT_FALSE(ShowPauseDialog(Frame(), true));
    held.Release();
    ASSERT_TRUE(Until([] { return !MeasureMgr::IsRunning(); }, std::chrono::seconds(60)));
}

TEST_F(PauseDialogTest, OpenedIdleItIsPausedWithResumeFocused)
{
    for (int key : {int(WXK_ESCAPE), int(WXK_CANCEL), 4}) {
        Inside([key](PauseDialog& d) {
            const Shown s = Read(d);
            EXPECT_EQ(s.state, PauseDialog::PAUSED);
            EXPECT_EQ(s.text, GetStr(strid::MEASURING_PAUSED_DIALOG_TEXT));
            EXPECT_FALSE(s.gaugeShown);
            EXPECT_TRUE(s.rowsEnabled);
            EXPECT_EQ(ListOf(&d, 5)->GetFocusIndex(), 0);
            if (key == 4)
                Choose(d, 4, 5);
            else
                Press(&d, key, 5);
        });
        EXPECT_FALSE(ShowPauseDialog(Frame(), false)) << key;
    }
}

TEST_F(PauseDialogTest, AClosedDialogGetsNoMoreWorkerEvents)
{
    // The worker events' handler changes while a dialog is open: the dialog
    // leaves the one it bound to.
    wxEvtHandler first;
    wxEvtHandler second;
    UIMessageServer::SetEvtHandler(&first);
    {
        PauseDialog dialog(Frame(), false);
        UIMessageServer::SetEvtHandler(&second);
    }
    ZelEvent status(zelEVT_MEASURING_STATUS, 1);
    EXPECT_FALSE(first.ProcessEvent(status));
    ZelEvent phase(zelEVT_SEQUENCER_PHASE, 2);
    EXPECT_FALSE(first.ProcessEvent(phase));
}
