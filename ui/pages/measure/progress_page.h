#ifndef KORVALIN_UI_PAGES_MEASURE_PROGRESS_PAGE_H
#define KORVALIN_UI_PAGES_MEASURE_PROGRESS_PAGE_H

// The page from which the operator starts a measurement and follows it: a
// line on where the station stands, how far the spread reaches and which
// cables are in use, and the progress list, where everything is done.

#include "ui/zel_page.h"

class wxStaticText;

namespace korvalin {

class ProgressList;

class ProgressPage : public ZelPage {
public:
    static constexpr int kSpreadInfoId = 8600;

    explicit ProgressPage(wxWindow* category);

    void CreateAndSetPageSizer(bool withLine) override;
    wxWindow* CreatePageWindow() override;
    void DoOnNewTask() override;
    void OnEnter() override;
    void OnMeasuringStatusChanged(int status) override;
    void OnEmergencyStopStatus(bool active) override;
    void OnMeasuringLogAdded() override;
    void OnAnalysisReady(int value) override;

    // Recomputes the spread line (takes the instrument lock).
    void UpdateSpreadInfo();
    // The spread line's text for the instrument's task. The caller holds the
    // instrument lock.
    static wxString SpreadInfoText();

    ProgressList* GetList() const { return m_progressList; }
    wxStaticText* GetSpreadInfo() const { return m_SpreadInfo; }

private:
    wxStaticText* m_SpreadInfo = nullptr;
    ProgressList* m_progressList = nullptr;
};

} // namespace korvalin

#endif
