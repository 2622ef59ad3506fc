#include "ui/main_frame.h"

#include "acqbase/phase.h"
#include "core/config.h"
#include "core/str_ids.h"
#include "core/sync.h"
#include "core/str_mgr.h"
#include "core/ui_msg_server.h"
#include "measurement/measuremgr.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/key_passing.h"
#include "ui/kit/measure_error_dialog.h"
#include "ui/kit/pause_dialog.h"
#include "ui/status_bar.h"

#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>

namespace korvalin {

namespace {
// Offered answers when a question names none: all five rows.
constexpr int kAllMeasureErrorAnswers = 31;
} // namespace

MainFrame::MainFrame(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(640, 480))
{
    SetFont(wxFont(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "DejaVu"));
    m_statusBar = new StatusBar(this);
    SetStatusBar(m_statusBar);

    // The pages' place; keys nobody on it uses reach the frame.
    wxPanel* pages = new wxPanel(this, wxID_ANY);
    m_pages = pages;
    pages->SetBackgroundColour(*wxWHITE);
    pages->Bind(wxEVT_KEY_DOWN, [pages](wxKeyEvent& e) { PassKeyToParent(pages, e); });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(pages, 1, wxEXPAND);
    SetSizer(sizer);

    Bind(wxEVT_MENU, &MainFrame::OnExitCommand, this, UIMessageServer::kExitCommandId);
    Bind(wxEVT_BUTTON, &MainFrame::OnExitCommand, this, UIMessageServer::kExitCommandId);
    Bind(wxEVT_SHOW, &MainFrame::OnShow, this);
    Bind(zelEVT_PROJECT_ACTIVATED, &MainFrame::OnNewProject, this, ZelEvent::kId);
    Bind(zelEVT_MEASURE_PROGRESS, &MainFrame::OnMeasureProgress, this, ZelEvent::kId);
    Bind(zelEVT_ELECTRODE_TEST_PROGRESS, &MainFrame::OnElectrodeTestProgress, this, ZelEvent::kId);
    Bind(zelEVT_SEQUENCER_PHASE, &MainFrame::OnSequencerPhaseChanged, this, ZelEvent::kId);
    Bind(zelEVT_GOTO_PAGE, &MainFrame::OnGotoPage, this, ZelEvent::kId);
    Bind(zelEVT_MEASURE_ERROR, &MainFrame::OnMeasureError, this, ZelEvent::kId);
    wxLogDebug("USERINTERFACE READY");
}

MainFrame::~MainFrame()
{
    // No worker event may reach a window that is gone.
    if (UIMessageServer::GetEvtHandler() == this)
        UIMessageServer::SetEvtHandler(nullptr);
    if (!m_firstShow)
        g_measureErrorQuestion.SetCanAnswer(false);
}

void MainFrame::ExitNow()
{
    {
        ConfigLock lock;
        FlushConfig(lock);
    }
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
    if (!event.IsShown() || !m_firstShow)
        return;
    UIMessageServer::SetEvtHandler(this);
    g_measureErrorQuestion.SetCanAnswer(true);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(wxEVT_KEY_DOWN, &MainFrame::OnKeyDown, this);
    m_firstShow = false;
    // The keypad's keys go to the pages from the start.
    m_pages->SetFocus();
}

void MainFrame::OnClose(wxCloseEvent&)
{
    // Nothing reaches the window after this: no worker event, no question
    // (one still open is answered Stop).
    UIMessageServer::SetEvtHandler(nullptr);
    g_measureErrorQuestion.SetCanAnswer(false);
    Destroy();
}

void MainFrame::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_F4:
        GetEventHandler()->AddPendingEvent(wxCommandEvent(wxEVT_MENU, UIMessageServer::kExitCommandId));
        break;
    case WXK_F10:
        if (MeasureMgr::IsRunning() && !ShowPauseDialog(this, false))
            break;
        GetEventHandler()->AddPendingEvent(ZelEvent(zelEVT_GOTO_PAGE, kProgressPageId));
        break;
    case WXK_F12:
        if (!ShowConfirmPowerOffDialog(this)) {
            event.Skip();
            break;
        }
        wxLogDebug("## SHUT DOWN ##");
        TakeExitRoad();
        break;
    default:
        event.Skip();
        break;
    }
}

void MainFrame::SetStatus(const wxString& text)
{
    SetStatusText(text, 0);
}

void MainFrame::OnNewProject(ZelEvent&)
{
    // Handed to the pages once the page manager is here.
}

void MainFrame::OnMeasureProgress(ZelEvent& event)
{
    if (event.GetInt() == 0) {
        m_statusText = GetStr(strid::STATUSBAR_MEASUREMENT_DONE);
    } else {
        const int total = static_cast<int>(static_cast<unsigned>(event.GetDouble()));
        const int ready = total - event.GetInt();
        m_statusText = FormatStr(strid::STATUSBAR_DATAPOINTS_XX_OF_YY_READY, "ready", wxString::Format("%d", ready),
                                 "total", wxString::Format("%d", total));
    }
    SetStatus(m_statusText);
}

void MainFrame::OnElectrodeTestProgress(ZelEvent& event)
{
    m_statusText = FormatStr(strid::TEST_ELECTRODE_COUNT, "count", wxString::Format("%d", event.GetInt()), "total",
                             wxString::Format("%d", static_cast<int>(event.GetDouble())));
    SetStatus(m_statusText);
}

void MainFrame::OnSequencerPhaseChanged(ZelEvent&)
{
    const unsigned phase = static_cast<unsigned>(MeasureMgr::GetSequencerPhase());
    SetStatus(m_statusText + " " + wxString::FromUTF8(GetPhaseTypeName(phase)) + " n=" +
              wxString::Format("%d", MeasureMgr::GetCycleCount()));
}

void MainFrame::OnGotoPage(ZelEvent& event)
{
    event.Skip();
    m_statusText.clear();
    SetStatus(" ");
}

void MainFrame::OnMeasureError(ZelEvent& event)
{
    event.Skip();
    const int answers = event.GetInt() != 0 ? event.GetInt() : kAllMeasureErrorAnswers;
    AnswerMeasureErrorQuestion(this, answers);
}

} // namespace korvalin
