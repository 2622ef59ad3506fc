#ifndef KORVALIN_UI_CHART_CHART_H
#define KORVALIN_UI_CHART_CHART_H

// A plot with its title and margin, drawn on a white background. The chart
// owns the plot and passes the plot's redraw requests on to its observers
// (the panel showing it).

#include <memory>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/string.h>

#include "ui/chart/observers.h"
#include "ui/chart/xyplot.h"

class wxDC;

namespace korvalin::chart {

class Chart;

class ChartObserver {
public:
    virtual void ChartChanged(Chart* chart) = 0;

protected:
    ~ChartObserver() = default;
};

class Chart : public PlotObserver {
public:
    // Takes ownership of plot.
    Chart(XYPlot* plot, const wxString& title);
    ~Chart();
    Chart(const Chart&) = delete;
    Chart& operator=(const Chart&) = delete;

    XYPlot* GetPlot() const { return m_plot.get(); }
    const wxString& GetTitle() const { return m_title; }
    void SetTitle(const wxString& title) { m_title = title; }
    // Pixels left free around the title and the plot.
    void SetMargin(int margin) { m_margin = margin; }
    int GetMargin() const { return m_margin; }

    void AddObserver(ChartObserver* observer) { m_observers.Add(observer); }
    void RemoveObserver(ChartObserver* observer) { m_observers.Remove(observer); }

    void Draw(wxDC& dc, const wxRect& rc);
    // Where the plot goes within rc.
    wxRect GetPlotRect(wxDC& dc, const wxRect& rc) const;

    void PlotNeedRedraw(XYPlot* plot) override;

private:
    std::unique_ptr<XYPlot> m_plot;
    wxString m_title;
    int m_margin = 5;
    ObserverList<ChartObserver> m_observers;
};

} // namespace korvalin::chart

#endif
