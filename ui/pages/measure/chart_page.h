#ifndef KORVALIN_UI_PAGES_MEASURE_CHART_PAGE_H
#define KORVALIN_UI_PAGES_MEASURE_CHART_PAGE_H

// The VES sounding curve of the active task: apparent resistivity against
// pseudo focus depth, both logarithmic, depth growing downwards; one series
// per MN spacing. The data manager keeps the dataset; every entry asks it to
// rebuild the dataset, which then redraws the chart.

#include "ui/kit/help_dialog.h"
#include "ui/zel_page.h"

namespace korvalin {

namespace chart {
class Chart;
class wxKeyEventChartPanel;
} // namespace chart

class ChartPage : public ZelPage {
public:
    static constexpr int kWindowId = 7043;

    explicit ChartPage(wxWindow* category, bool flag = true);

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;

    chart::wxKeyEventChartPanel* GetPanel() const { return panel; }
    chart::Chart* GetChart() const { return chart; }
    static HelpItems GetHelpItems();

private:
    void OnKey(wxKeyEvent& event);
    void OnFocus(wxFocusEvent& event);

    chart::wxKeyEventChartPanel* panel = nullptr;
    chart::Chart* chart = nullptr; // owned by the panel
};

} // namespace korvalin

#endif
