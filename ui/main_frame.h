#ifndef KORVALIN_UI_MAIN_FRAME_H
#define KORVALIN_UI_MAIN_FRAME_H

// The program's only top-level window: the pages fill it, the status bar sits
// below them. Made hidden during start-up; on its first show it becomes the
// receiver of the workers' events, writes measuring progress into the status
// bar, puts the measuring threads' questions to the operator and handles the
// frame keys F4 (exit), F10 (progress page or pause) and F12 (power off).

#include "core/zel_event.h"

#include <wx/frame.h>

#include <functional>

namespace korvalin {

class PageMgr;
class StatusBar;

class MainFrame : public wxFrame {
public:
    static constexpr int kProgressPageId = 7028;

    // buildPages puts the categories and their pages onto the page manager
    // (the page table lives above this library); without it the frame has none.
    explicit MainFrame(const wxString& title, const std::function<void(PageMgr*)>& buildPages = {});
    ~MainFrame() override;

    // The program's way out. The exit command and F12 take it; without one
    // they end the frame at once (ExitNow).
    void SetExitRoad(std::function<void()> road) { m_exitRoad = std::move(road); }
    // Flushes the configuration file and closes the frame.
    void ExitNow();

    StatusBar* GetZelStatusBar() const { return m_statusBar; }
    PageMgr* GetPageMgr() const { return m_pm; }
    const wxString& GetStoredStatusText() const { return m_statusText; }
    bool FirstShowDone() const { return !m_firstShow; }

    // Project and task labels after a rename.
    void DoOnUpdateName();

    // Worker events (reached through UIMessageServer once shown).
    void OnNewProject(ZelEvent& event);

    // The window's start (the electric warning, then the instrument's start
    // road) and pause (the pause dialog, its focus on Stop once stopped).
    void StartMeasuring();
    void PauseMeasuring();

private:
    void OnExitCommand(wxCommandEvent& event);
    void OnShow(wxShowEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnMeasureProgress(ZelEvent& event);
    void OnElectrodeTestProgress(ZelEvent& event);
    void OnSequencerPhaseChanged(ZelEvent& event);
    void OnGotoPage(ZelEvent& event);
    void OnMeasureError(ZelEvent& event);
    void OnNewTask(ZelEvent& event);
    void OnAnalysisReady(ZelEvent& event);
    void OnNetworkStatusChange(ZelEvent& event);
    void OnDataChanged(ZelEvent& event);
    void OnMeasuringStatusChanged(ZelEvent& event);
    void OnEmergencyStopStatus(ZelEvent& event);
    void OnMeasuringLogAdded(ZelEvent& event);
    void SetStatus(const wxString& text);
    void TakeExitRoad();

    StatusBar* m_statusBar = nullptr;
    PageMgr* m_pm = nullptr;
    wxString m_statusText;
    // Datapoints still to measure by the last progress shown; -1 when the run
    // has shown none (the electrode test).
    int m_remainingShown = -1;
    bool m_firstShow = true;
    std::function<void()> m_exitRoad;
};

} // namespace korvalin

#endif
