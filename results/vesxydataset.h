#ifndef KORVALIN_RESULTS_VESXYDATASET_H
#define KORVALIN_RESULTS_VESXYDATASET_H

// The curves of a VES sounding: apparent resistivity (x) against the depth
// of the focus point (y) of the ready datapoints, one curve per a spacing,
// each ordered by |n|. The values shown are copied at every rebuild, so the
// chart never reads records that the analyzer thread is changing.

#include <memory>
#include <vector>

#include "core/points.h"
#include "results/xydatamgrdataset.h"

namespace korvalin {

class RDatapoint;

class VESXYDataset : public XYDataMgrDataset {
public:
    static constexpr int kRangeCount = 14;  // data types 0 to 13

    struct SerieInfo {
        double a;
        size_t start;
        size_t count;
    };
    // A ready datapoint as the chart shows it.
    struct Shown {
        std::shared_ptr<RDatapoint> datapoint;
        double a;
        double n;
        double resistivity;
        WorldPoint focus;
    };

    explicit VESXYDataset(DataMgr* owner);

    void UpdateDataSeries() override;
    void clear() override;

    size_t GetSerieCount() override { return m_SerieInfo.size(); }
    size_t GetCount(size_t serie) override;
    // "Ωm" for every series.
    wxString GetSerieName(size_t serie) override;
    double GetX(size_t index, size_t serie) override;
    // Focus depth; +infinity for a remote focus.
    double GetY(size_t index, size_t serie) override;
    // Decades around the focus depths (vertical) or the App.Res values.
    double GetMinValue(bool vertical) override;
    double GetMaxValue(bool vertical) override;

    void AddNewSerie(double a, size_t start, size_t count);

    const std::vector<SerieInfo>& GetSerieInfo() const { return m_SerieInfo; }
    const std::vector<Shown>& GetOrderedDatapoints() const { return m_OrderedDatapoints; }
    const ValueRange& GetRange(int datatype) const { return m_ranges[datatype]; }
    const WorldPoint& GetMinPoint() const { return m_min; }
    const WorldPoint& GetMaxPoint() const { return m_max; }

private:
    void ResetRanges();
    // The shown datapoint of a series' point, or null past the data.
    const Shown* At(size_t index, size_t serie) const;
    // Over every datapoint of the owner, ready or not; called under its lock.
    void CalcRanges(const RDatapoint& dp);

    std::vector<Shown> m_OrderedDatapoints;
    std::vector<SerieInfo> m_SerieInfo;
    WorldPoint m_min;
    WorldPoint m_max;
    ValueRange m_ranges[kRangeCount];
};

} // namespace korvalin

#endif
