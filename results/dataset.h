#ifndef KORVALIN_UI_CHART_DATA_DATASET_H
#define KORVALIN_UI_CHART_DATA_DATASET_H

// What a chart plots: a set of named series with their value limits. A
// dataset tells its observers (the plots that show it) when its content has
// changed, so that they redraw. Changes made between BeginUpdate and the
// matching EndUpdate are told once, when the outermost update ends.
//
// Datasets and their observers live on the user-interface thread; nothing
// here locks.

#include <cstddef>
#include <memory>
#include <vector>

#include <wx/string.h>

namespace korvalin::chart {

class Dataset;

// What draws a dataset. The dataset owns the one set on it, so that every plot
// showing the dataset draws it alike; the drawing side derives from this.
class Renderer {
public:
    virtual ~Renderer() = default;
};

class DatasetObserver {
public:
    virtual void DatasetChanged(Dataset* dataset) = 0;

protected:
    ~DatasetObserver() = default;
};

class Dataset {
public:
    Dataset() = default;
    virtual ~Dataset() = default;
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    // Observers are not owned; one added twice is told once.
    void AddObserver(DatasetObserver* observer);
    void RemoveObserver(DatasetObserver* observer);
    size_t GetObserverCount() const { return m_observers.size(); }

    // Takes ownership; the renderer set before is deleted.
    void SetRenderer(Renderer* renderer) { m_renderer.reset(renderer); }
    Renderer* GetRenderer() const { return m_renderer.get(); }

    // Opens a (possibly nested) rebuild of the content.
    void BeginUpdate();
    // Closes it; the outermost EndUpdate tells the observers that the data
    // changed. An EndUpdate without BeginUpdate tells them as well.
    void EndUpdate();
    bool IsUpdating() const { return m_updating > 0; }

    // Tells the observers now, or at the end of the running update.
    void DatasetChanged();

    virtual size_t GetSerieCount() = 0;
    virtual wxString GetSerieName(size_t serie) = 0;
    // Limits of the values along one axis (vertical: y, else x).
    virtual double GetMinValue(bool vertical) = 0;
    virtual double GetMaxValue(bool vertical) = 0;

private:
    void Notify();

    std::vector<DatasetObserver*> m_observers;
    std::unique_ptr<Renderer> m_renderer;
    int m_updating = 0;
    bool m_changed = false;
};

// Series of (x, y) points.
class XYDataset : public Dataset {
public:
    virtual size_t GetCount(size_t serie) = 0;
    virtual double GetX(size_t index, size_t serie) = 0;
    virtual double GetY(size_t index, size_t serie) = 0;

    // Smallest and largest finite coordinate over every point of every
    // series; 0 for both when there is none. Datasets with limits of their
    // own override these.
    double GetMinValue(bool vertical) override;
    double GetMaxValue(bool vertical) override;

    double GetMinX() { return GetMinValue(false); }
    double GetMaxX() { return GetMaxValue(false); }
    double GetMinY() { return GetMinValue(true); }
    double GetMaxY() { return GetMaxValue(true); }

private:
    // Scans the points; false when no point has a finite coordinate.
    bool ScanLimits(bool vertical, double* minOut, double* maxOut);
};

} // namespace korvalin::chart

#endif
