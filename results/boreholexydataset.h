#ifndef KORVALIN_RESULTS_BOREHOLEXYDATASET_H
#define KORVALIN_RESULTS_BOREHOLEXYDATASET_H

// The curves of a borehole log: logged values (x) against the probe depth
// (y, the z of the measure's position), one curve per borehole-log mode.

#include <vector>

#include "results/xydatamgrdataset.h"

namespace korvalin {

class BoreholeXYDataset : public XYDataMgrDataset {
public:
    static constexpr int kGroupCount = 7;

    struct LogEntry {
        int datatype;
        int mode;
        double value;
        double depth;
    };
    struct SerieInfo {
        int mode;
        size_t start;
        size_t count;
        int datatype;  // of the series' first entry
    };

    explicit BoreholeXYDataset(DataMgr* owner) : XYDataMgrDataset(owner) {}

    // The value group of a datapoint mode: 1 temperature, 2 SP, 3 short
    // normal, 4 long normal, 5 lateral, 6 fluid resistivity, 0 the rest.
    static int ModeGroup(int mode);

    void UpdateDataSeries() override;
    void clear() override;
    void ReinitDataset();

    size_t GetSerieCount() override { return m_map.size(); }
    size_t GetCount(size_t serie) override;
    // Mode text, data type name and unit.
    wxString GetSerieName(size_t serie) override;
    double GetX(size_t index, size_t serie) override;
    double GetY(size_t index, size_t serie) override;
    // Depth limits (vertical); value limits over the groups 1 to 6 present
    // (horizontal), 0 and 1 when none is.
    double GetMinValue(bool vertical) override;
    double GetMaxValue(bool vertical) override;

    void AddNewSerie(int mode, size_t start, size_t count, int datatype);
    // Index into the series entries; 0 with a message for an index beyond them.
    int MapSerie(size_t serie) const;

    const std::vector<LogEntry>& GetLogData() const { return m_LogData; }
    const std::vector<SerieInfo>& GetSerieInfo() const { return m_SerieInfo; }
    const ValueRange& GetGroupRange(int group) const { return m_ranges[group]; }
    bool HasGroup(int group) const { return m_groups[group]; }
    const ValueRange& GetDepthRange() const { return m_depth; }

private:
    void ResetRanges();
    // The log entry of a series' point, or null past the data.
    const LogEntry* At(size_t index, size_t serie) const;
    // Limit over the groups 1 to 6 present.
    double GroupLimit(bool maximum) const;

    std::vector<int> m_map;
    std::vector<LogEntry> m_LogData;
    std::vector<SerieInfo> m_SerieInfo;
    ValueRange m_ranges[kGroupCount];
    bool m_groups[kGroupCount] = {};
    ValueRange m_depth;
};

} // namespace korvalin

#endif
