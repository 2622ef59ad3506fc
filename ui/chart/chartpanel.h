#ifndef KORVALIN_UI_CHART_CHARTPANEL_H
#define KORVALIN_UI_CHART_CHARTPANEL_H

// A window that shows a chart and repaints when the chart asks for it. It
// owns the chart, takes the keyboard focus and every key (the keypad has no
// other way to reach a page showing only a chart); subclasses add their own
// event tables.

#include <memory>

#include <wx/window.h>

#include "ui/chart/chart.h"

namespace korvalin::chart {

class wxChartPanel : public wxWindow, public ChartObserver {
public:
    // Takes ownership of chart (may be null).
    wxChartPanel(wxWindow* parent, wxWindowID id = wxID_ANY, Chart* chart = nullptr,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~wxChartPanel() override;

    // Takes ownership; the chart shown before is deleted.
    void SetChart(Chart* chart);
    Chart* GetChart() const { return m_chart.get(); }

    bool AcceptsFocus() const override { return true; }

    void ChartChanged(Chart* chart) override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);

    std::unique_ptr<Chart> m_chart;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin::chart

#endif
