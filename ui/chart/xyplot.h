#ifndef KORVALIN_UI_CHART_XYPLOT_H
#define KORVALIN_UI_CHART_XYPLOT_H

// A plot of XY datasets against linked axes. The plot owns its axes; the
// datasets belong to whoever filled them and must outlive the plot, which
// observes them while it lives and asks for a redraw when one changes.

#include <cstddef>
#include <memory>
#include <vector>

#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include "results/dataset.h"
#include "ui/chart/observers.h"

class wxDC;

namespace korvalin::chart {

class Axis;
class XYPlot;

class PlotObserver {
public:
    virtual void PlotNeedRedraw(XYPlot* plot) = 0;

protected:
    ~PlotObserver() = default;
};

class XYPlot : public DatasetObserver {
public:
    XYPlot();
    virtual ~XYPlot();
    XYPlot(const XYPlot&) = delete;
    XYPlot& operator=(const XYPlot&) = delete;

    // Not owned; drawn by the renderer set on it.
    void AddDataset(XYDataset* dataset);
    // Owned. Vertical and horizontal axes are counted apart for the links.
    // Axes of one side share its place: the charts here have one of each.
    void AddAxis(Axis* axis);
    void LinkDataVerticalAxis(size_t dataset, size_t verticalAxis);
    void LinkDataHorizontalAxis(size_t dataset, size_t horizontalAxis);

    size_t GetDatasetCount() const { return m_datasets.size(); }
    XYDataset* GetDataset(size_t index) const { return m_datasets[index].dataset; }
    Axis* GetVerticalAxis(size_t index) const;
    Axis* GetHorizontalAxis(size_t index) const;

    // Shown in place of the data when no point can be drawn.
    void SetNoDataText(const wxString& text) { m_noDataText = text; }
    const wxString& GetNoDataText() const { return m_noDataText; }

    void AddObserver(PlotObserver* observer) { m_observers.Add(observer); }
    void RemoveObserver(PlotObserver* observer) { m_observers.Remove(observer); }
    // Tells the observers that the plot must be drawn again.
    void NeedRedraw();

    // Axis limits from the datasets, then the picture into rc.
    void Draw(wxDC& dc, const wxRect& rc);
    // Whether some point has both coordinates on its axes.
    bool HasData() const;
    // Where the data are drawn within rc, with the current limits; the axes
    // map over its pixels from the first to the last.
    wxRect GetDataArea(wxDC& dc, const wxRect& rc) const;

    void DatasetChanged(Dataset* dataset) override;

private:
    struct Entry {
        XYDataset* dataset;
        Axis* vertical;
        Axis* horizontal;
    };

    Axis* FindAxis(bool vertical, size_t index) const;
    void Link(size_t dataset, bool vertical, size_t axis);
    void UpdateBounds();
    void DrawNoData(wxDC& dc, const wxRect& rc) const;

    // The dc's character height, asked of the dc once per font.
    wxCoord CharHeight(wxDC& dc) const;

    std::vector<Entry> m_datasets;
    mutable wxFont m_charFont;
    mutable wxCoord m_charHeight = 0;
    std::vector<std::unique_ptr<Axis>> m_axes;
    ObserverList<PlotObserver> m_observers;
    wxString m_noDataText;
};

} // namespace korvalin::chart

#endif
