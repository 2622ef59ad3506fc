#ifndef KORVALIN_UI_PAGES_MEASURE_ELECTRODE_TABLE_PAGE_H
#define KORVALIN_UI_PAGES_MEASURE_ELECTRODE_TABLE_PAGE_H

// The Measure category's electrode table: the active task's spread with the
// electrode-test results, updated row by row while the test runs.

#include "ui/kit/help_dialog.h"
#include "ui/zel_page.h"

class wxEvtHandler;

namespace korvalin {

class ElectrodeList;
class ZelEvent;

class ElectrodeTablePage : public ZelPage {
public:
    static constexpr int kWindowId = 7033;

    explicit ElectrodeTablePage(wxWindow* category, bool flag = true);
    ~ElectrodeTablePage() override;

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;
    // An analysis has finished (its value is a measure id): the table loads again.
    void OnAnalysisReady(int value) override;

    ElectrodeList* GetList() const { return m_list; }
    static HelpItems GetHelpItems();

private:
    void OnElectrodeEvent(ZelEvent& event);
    void OnKey(wxKeyEvent& event);
    void Unbind();

    ElectrodeList* m_list = nullptr;
    wxEvtHandler* m_boundTo = nullptr;
};

} // namespace korvalin

#endif
