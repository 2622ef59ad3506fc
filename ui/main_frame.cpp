/*
 * Carries the page manager and status bar, and turns worker events into calls on the pages or
 * texts in the bar. The constructor binds the event handlers, but worker events come in only once
 * the first show has registered the frame with UIMessageServer; closing or destroying the frame
 * withdraws it again. Two fields tie the status handlers together: m_statusText keeps the last
 * progress text, which phase changes extend, and m_remainingShown decides whether that text may
 * stay when measuring stops.
 */
#include "ui/main_frame.h"

#include "acqbase/phase.h"
#include "core/config.h"
#include "core/str_ids.h"
#include "core/sync.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "measurement/measuremgr.h"
#include "ui/category.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/key_passing.h"
#include "ui/kit/measure_error_dialog.h"
#include "ui/kit/pause_dialog.h"
#include "ui/main_menu.h"
#include "ui/measuring_roads.h"
#include "ui/page_mgr.h"
#include "ui/zel_page.h"
#include "results/dp.h"
#include "ui/status_bar.h"

#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>

namespace korvalin {

namespace {
// Offered answers when a question names none: all five rows.
constexpr int kAllMeasureErrorAnswers = 31;
} // namespace

MainFrame::MainFrame(const wxString& title, const std::function<void(PageMgr*)>& buildPages)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(640, 480))
{
    SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "DejaVu"));
    m_statusBar = new StatusBar(this);
    SetStatusBar(m_statusBar);

    m_pm = new PageMgr(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pm, 1, wxEXPAND);
    SetSizer(sizer);
    if (buildPages)
        buildPages(m_pm);

    // Menu and button events with the exit id share one handler; F4 comes this way too, as a
    // posted menu event.
    Bind(wxEVT_MENU, &MainFrame::OnExitCommand, this, UIMessageServer::kExitCommandId);
    Bind(wxEVT_BUTTON, &MainFrame::OnExitCommand, this, UIMessageServer::kExitCommandId);
    Bind(wxEVT_SHOW, &MainFrame::OnShow, this);
    Bind(zelEVT_PROJECT_ACTIVATED, &MainFrame::OnNewProject, this, ZelEvent::kId);
    Bind(zelEVT_MEASURE_PROGRESS, &MainFrame::OnMeasureProgress, this, ZelEvent::kId);
    Bind(zelEVT_ELECTRODE_TEST_PROGRESS, &MainFrame::OnElectrodeTestProgress, this, ZelEvent::kId);
    Bind(zelEVT_SEQUENCER_PHASE, &MainFrame::OnSequencerPhaseChanged, this, ZelEvent::kId);
    Bind(zelEVT_GOTO_PAGE, &MainFrame::OnGotoPage, this, ZelEvent::kId);
    Bind(zelEVT_MEASURE_ERROR, &MainFrame::OnMeasureError, this, ZelEvent::kId);
    Bind(zelEVT_TASK_ACTIVATED, &MainFrame::OnNewTask, this, ZelEvent::kId);
    Bind(zelEVT_ANALYSIS_READY, &MainFrame::OnAnalysisReady, this, ZelEvent::kId);
    Bind(zelEVT_NETWORK_CHANGED, &MainFrame::OnNetworkStatusChange, this, ZelEvent::kId);
    Bind(zelEVT_DATA_CHANGED, &MainFrame::OnDataChanged, this, ZelEvent::kId);
    Bind(zelEVT_MEASURING_STATUS, &MainFrame::OnMeasuringStatusChanged, this, ZelEvent::kId);
    Bind(zelEVT_EMERGENCY_STOP_STATUS, &MainFrame::OnEmergencyStopStatus, this, ZelEvent::kId);
    Bind(zelEVT_LOG_ADDED, &MainFrame::OnMeasuringLogAdded, this, ZelEvent::kId);
    wxLogDebug("USERINTERFACE READY");
}

MainFrame::~MainFrame()
{
    // The navigation menu is the page manager's child; its instance pointer
    // must not outlive it.
    delete MainMenu::GetInstance();
    // No worker event may reach a window that is gone.
    if (UIMessageServer::GetEvtHandler() == this)
        UIMessageServer::SetEvtHandler(nullptr);
    // A frame that was never shown has not enabled answers, so it leaves the question's state
    // alone.
    if (!m_firstShow)
        g_measureErrorQuestion.SetCanAnswer(false);
}

void MainFrame::ExitNow()
{
    {
        // The inner block releases the configuration lock before Close, so the close handling does
        // not run under it.
        ConfigLock lock;
        FlushConfig(lock);
    }
    // The forced close cannot be vetoed. After the first show it ends in OnClose, before that in
    // the default handler of wxWidgets, which also destroys the frame.
    Close(true);
}

void MainFrame::TakeExitRoad()
{
    if (m_exitRoad)
        m_exitRoad();
    else
        ExitNow();
}

void MainFrame::OnExitCommand(wxCommandEvent&)
{
    TakeExitRoad();
}

void MainFrame::OnShow(wxShowEvent& event)
{
    event.Skip();
    // Hiding the frame and showing it again stop here. Running the rest twice would bind the close
    // and key handlers a second time.
    if (!event.IsShown() || !m_firstShow)
        return;
    m_pm->SelectCategory(m_pm->GetActiveCategory());
    // Building the menu puts the focus on its tree, so this must come before the page takes the
    // focus below.
    MainMenu::CreateInstance(m_pm);
    // The keypad's keys go to the shown page from the start.
    if (Category* c = m_pm->GetActiveCategory())
        if (ZelPage* page = c->GetActivePage())
            page->SetFocus();
    // Registered only now, so that the first worker event finds a category selected and the menu
    // built.
    UIMessageServer::SetEvtHandler(this);
    g_measureErrorQuestion.SetCanAnswer(true);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(wxEVT_KEY_DOWN, &MainFrame::OnKeyDown, this);
    // F4 ends the program from any page: a key a page does not use does not
    // climb to the frame, so the frame hears it before the page does. Inside
    // a dialog it goes to the dialog (a top-level window of its own).
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        // OnKeyDown does not skip F4, so the key is used up here and no ordinary key event
        // follows. F4 with a modifier, such as Alt+F4, goes on as usual.
        if (e.GetKeyCode() == WXK_F4 && !e.HasAnyModifiers())
            OnKeyDown(e);
        else
            e.Skip();
    });
    m_firstShow = false;
}

void MainFrame::OnClose(wxCloseEvent&)
{
    // Nothing reaches the window after this: no worker event, no question
    // (one still open is answered Stop).
    UIMessageServer::SetEvtHandler(nullptr);
    g_measureErrorQuestion.SetCanAnswer(false);
    // A top-level window is deleted later, from the event loop, so the frame still exists while
    // this handler returns.
    Destroy();
}

void MainFrame::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_F4:
        // Posted rather than called, so the exit starts from the event loop after this key has
        // been dealt with.
        GetEventHandler()->AddPendingEvent(wxCommandEvent(wxEVT_MENU, UIMessageServer::kExitCommandId));
        break;
    case WXK_F10:
        // The pause dialog comes up only during a run, and a false result keeps the current page.
        // With no run the test short-circuits and F10 goes straight to the progress page.
        if (MeasureMgr::IsRunning() && !ShowPauseDialog(this, false))
            break;
        GetEventHandler()->AddPendingEvent(ZelEvent(zelEVT_GOTO_PAGE, kProgressPageId));
        break;
    case WXK_F12:
        // The key counts as used only if the power-off sequence returns true; otherwise it passes
        // on to further handlers.
        if (!PowerOffSequence(this))
            event.Skip();
        break;
    default:
        event.Skip();
        break;
    }
}

void MainFrame::StartMeasuring()
{
    StartMeasuringFromWindow(this);
}

void MainFrame::PauseMeasuring()
{
    PauseMeasuringFromWindow(this);
}

void MainFrame::SetStatus(const wxString& text)
{
    SetStatusText(text, 0);
}

void MainFrame::DoOnUpdateName()
{
    m_pm->DoOnUpdateName();
}

void MainFrame::OnNewProject(ZelEvent& event)
{
    m_pm->DoOnNewProject(event);
}

void MainFrame::OnNewTask(ZelEvent& event)
{
    m_pm->DoOnNewTask(event);
}

void MainFrame::OnAnalysisReady(ZelEvent& event)
{
    m_pm->OnAnalysisReady(event.GetInt());
}

void MainFrame::OnNetworkStatusChange(ZelEvent&)
{
    m_pm->OnNetworkStatusChange();
}

void MainFrame::OnDataChanged(ZelEvent& event)
{
    DataMgr::Instance().Update();
    event.Skip();
}

void MainFrame::OnMeasuringStatusChanged(ZelEvent& event)
{
    // A nonzero status starts with no count shown (-1). At status zero, a last count of 0 means
    // the done text is in the bar and stays; a run stopped with 40 datapoints left gets the paused
    // text instead. The initial -1 also leads to the paused text if a zero status comes before any
    // progress.
    if (event.GetInt() != 0) {
        m_remainingShown = -1;
    } else if (m_remainingShown != 0) {
        // The run ended before its last datapoint (or the electrode test
        // ended the start): the bar must not go on showing the count of a
        // survey that no longer runs.
        m_statusText = GetStr(strid::MEASURING_PAUSED_DIALOG_TEXT);
        SetStatus(m_statusText);
    }
    m_pm->OnMeasuringStatusChanged(event.GetInt());
    event.Skip();
}

void MainFrame::OnEmergencyStopStatus(ZelEvent& event)
{
    m_pm->OnEmergencyStopStatus(event.GetInt() != 0);
    event.Skip();
}

void MainFrame::OnMeasuringLogAdded(ZelEvent& event)
{
    m_pm->OnMeasuringLogAdded();
    event.Skip();
}

void MainFrame::OnMeasureProgress(ZelEvent& event)
{
    m_remainingShown = event.GetInt();
    if (event.GetInt() == 0) {
        m_statusText = GetStr(strid::STATUSBAR_MEASUREMENT_DONE);
    } else {
        // The event's integer is what is left and its double the total: 45 left of 120 gives 75
        // ready. The total is not read when nothing is left.
        const int total = static_cast<int>(static_cast<unsigned>(event.GetDouble()));
        const int ready = total - event.GetInt();
        m_statusText = FormatStr(strid::STATUSBAR_DATAPOINTS_XX_OF_YY_READY, "ready", wxString::Format("%d", ready),
                                 "total", wxString::Format("%d", total));
    }
    SetStatus(m_statusText);
}

void MainFrame::OnElectrodeTestProgress(ZelEvent& event)
{
    // Drops the count of an earlier run. A 0 left over from it would keep the electrode text in
    // the bar after a stop.
    m_remainingShown = -1;
    m_statusText = FormatStr(strid::TEST_ELECTRODE_COUNT, "count", wxString::Format("%d", event.GetInt()), "total",
                             wxString::Format("%d", static_cast<int>(event.GetDouble())));
    SetStatus(m_statusText);
}

void MainFrame::OnSequencerPhaseChanged(ZelEvent&)
{
    // Phase and cycle count are read from MeasureMgr now, not from the event, so a delayed event
    // shows the state at the time of handling.
    const unsigned phase = static_cast<unsigned>(MeasureMgr::GetSequencerPhase());
    // The joined text is not stored in m_statusText. Each phase therefore replaces the one before
    // it instead of lengthening the line.
    SetStatus(m_statusText + " " + wxString::FromUTF8(GetPhaseTypeName(phase)) + " n=" +
              wxString::Format("%d", MeasureMgr::GetCycleCount()));
}

void MainFrame::OnGotoPage(ZelEvent& event)
{
    event.Skip();
    m_pm->GotoPage(event.GetInt());
    // Without this the next phase change would bring back the progress text from before the page
    // change. Until new progress arrives, a phase is shown on its own.
    m_statusText.clear();
    SetStatus(" ");
}

void MainFrame::OnMeasureError(ZelEvent& event)
{
    event.Skip();
    // Zero means the question named no answers. The default 31 is 1+2+4+8+16, one bit for each of
    // the five rows.
    const int answers = event.GetInt() != 0 ? event.GetInt() : kAllMeasureErrorAnswers;
    AnswerMeasureErrorQuestion(this, answers);
}

} // namespace korvalin
