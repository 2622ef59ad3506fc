#ifndef KORVALIN_UI_CHART_KEYEVENTCHARTPANEL_H
#define KORVALIN_UI_CHART_KEYEVENTCHARTPANEL_H

// A chart panel that hands every key press to its parent page, so that the
// keypad's navigation and help keys work while the chart has the focus.

#include "ui/chart/chartpanel.h"

namespace korvalin::chart {

class wxKeyEventChartPanel : public wxChartPanel {
public:
    wxKeyEventChartPanel(wxWindow* parent, wxWindowID id, Chart* chart, const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxDefaultSize);

private:
    void OnKeyDown(wxKeyEvent& event);
    void OnSetFocus(wxFocusEvent& event);

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin::chart

#endif
