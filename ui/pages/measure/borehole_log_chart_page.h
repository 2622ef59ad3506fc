#ifndef KORVALIN_UI_PAGES_MEASURE_BOREHOLE_LOG_CHART_PAGE_H
#define KORVALIN_UI_PAGES_MEASURE_BOREHOLE_LOG_CHART_PAGE_H

// The curves of the active borehole task against probe depth, one per
// logging mode with values, on linear axes. Like the VES curve it asks the
// data manager for a fresh dataset on every entry.

#include "ui/kit/help_dialog.h"
#include "ui/zel_page.h"

namespace korvalin {

namespace chart {
class Chart;
class wxKeyEventChartPanel;
} // namespace chart

class BoreholeLogChartPage : public ZelPage {
public:
    static constexpr int kWindowId = 7030;

    explicit BoreholeLogChartPage(wxWindow* category, bool flag = true);

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;

    chart::wxKeyEventChartPanel* GetPanel() const { return m_chartPanel; }
    chart::Chart* GetChart() const { return m_chart; }
    static HelpItems GetHelpItems();

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnFocus(wxFocusEvent& event);

    bool m_firstEntryLogged = false;
    int m_entryCounter = 0;
    chart::wxKeyEventChartPanel* m_chartPanel = nullptr;
    chart::Chart* m_chart = nullptr; // owned by the panel
};

} // namespace korvalin

#endif
