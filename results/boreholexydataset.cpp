/*
 * Turns the data manager's datapoints into curves of value against depth. UpdateDataSeries drives
 * the rebuild: ReinitDataset copies the datapoints into one sorted array and gathers ranges, then
 * runs of equal mode become series that hold only a start and a count into it. The point getters
 * go from a series through m_map to that array, so reordering it means rebuilding the series. Axis
 * limits come from the ranges and from group flags set as series are added.
 */
#include "results/boreholexydataset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include <wx/debug.h>
#include <wx/log.h>

#include "core/autodisp.h"
#include "core/boreholelog.h"
#include "results/dp.h"
#include "storage/dpv.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "results/dp"

namespace korvalin {

int BoreholeXYDataset::ModeGroup(int mode)
{
    // Datapoint modes carry an offset, taken off here to reach the enum; modes without a case
    // share group 0, which GroupLimit skips.
    switch (mode - kBoreholeDatapointModeBase) {
    case eModeTemperature:
        return 1;
    case eModeSelfPotential:
        return 2;
    case eModeShortNormal:
        return 3;
    case eModeLongNormal:
        return 4;
    case eModeLateral18foot:
        return 5;
    case eModeFluidResistivity:
        return 6;
    default:
        return 0;
    }
}

void BoreholeXYDataset::ResetRanges()
{
    for (int g = 0; g < kGroupCount; ++g) {
        m_ranges[g].Reset();
        m_groups[g] = false;
    }
    m_depth.Reset();
}

// Leaves the group flags unset, so until series are added the horizontal limits stay at 0 and 1.
void BoreholeXYDataset::ReinitDataset()
{
    ResetRanges();
    m_LogData.clear();
    {
        // The lock covers only the copying; sorting and later reads use m_LogData alone.
        LockDataMgr lock(*m_owner);
        for (const auto& entry : lock.Datapoints()) {
            const RDatapoint& dp = *entry.second;
            const int m = dp.mode;
            for (const RValue& v : dp.values) {
                std::shared_ptr<RMeasure> measure = lock.FindMeasure(v.measureId);
                // A value whose measure is not found is kept at depth 0, which also enters the
                // depth range.
                const double depth = measure ? measure->position.z : 0.0;
                wxASSERT_MSG(m >= kBoreholeDatapointModeBase, "dpm >= 1000");
                wxASSERT_MSG(m <= eModeFluidResistivityNegative, "dpm <= eModeFluidResistivityNegative");
                // DATATYPE_APP_RES values lose their sign before storage, so -50 is plotted and
                // ranged as 50.
                const double value = v.datatype == DATATYPE_APP_RES ? std::fabs(v.value) : v.value;
                m_LogData.push_back({v.datatype, m, value, depth});
                m_ranges[ModeGroup(m)].Take(value);
                m_depth.Take(depth);
            }
        }
    }
    // Brings equal modes of a datatype together, as the run splitting in UpdateDataSeries needs,
    // with depth ascending among them.
    std::sort(m_LogData.begin(), m_LogData.end(), [](const LogEntry& p, const LogEntry& q) {
        return std::tie(p.datatype, p.mode, p.depth) < std::tie(q.datatype, q.mode, q.depth);
    });
}

void BoreholeXYDataset::UpdateDataSeries()
{
    wxLogDebug("BoreholeXYDataset::UpdateDataSeries()");
    BeginUpdate();
    ReinitDataset();
    m_SerieInfo.clear();
    m_map.clear();
    size_t start = 0;
    // The extra pass at i == size closes the last run: modes A, A, B give (0, 2) at i = 2 and (2,
    // 1) at i = 3. An empty log skips the loop.
    for (size_t i = 1; i <= m_LogData.size(); ++i) {
        if (i == m_LogData.size() || m_LogData[i].mode != m_LogData[i - 1].mode) {
            AddNewSerie(m_LogData[start].mode, start, i - start, m_LogData[start].datatype);
            start = i;
        }
    }
    for (size_t s = 0; s < m_SerieInfo.size(); ++s)
        m_map.push_back(int(s));
    EndUpdate();
}

void BoreholeXYDataset::clear()
{
    ResetRanges();
    m_LogData.clear();
    m_SerieInfo.clear();
    m_map.clear();
}

void BoreholeXYDataset::AddNewSerie(int mode, size_t start, size_t count, int datatype)
{
    m_SerieInfo.push_back({mode, start, count, datatype});
    m_groups[ModeGroup(mode)] = true;
}

int BoreholeXYDataset::MapSerie(size_t serie) const
{
    if (serie < m_map.size())
        return m_map[serie];
    wxLogError("**** index < m_map.size() fail");
    return 0;
}

size_t BoreholeXYDataset::GetCount(size_t serie)
{
    // An out-of-range serie arrives here as 0 and reads the first series; with no series the count
    // is 0.
    const size_t s = size_t(MapSerie(serie));
    wxASSERT_MSG(s < m_SerieInfo.size(), "serie < m_SerieInfo.size()");
    return s < m_SerieInfo.size() ? m_SerieInfo[s].count : 0;
}

wxString BoreholeXYDataset::GetSerieName(size_t serie)
{
    const size_t index = size_t(MapSerie(serie));
    wxASSERT_MSG(index < m_SerieInfo.size(), "index < m_SerieInfo.size()");
    if (index >= m_SerieInfo.size())
        return wxString();
    const SerieInfo& e = m_SerieInfo[index];
    return GetBoreholeModeText(e.mode - kBoreholeDatapointModeBase) + wxT(" ") + GetDatatypeName(e.datatype) +
           wxT(" [") + GetUnit(e.datatype) + wxT("]");
}

const BoreholeXYDataset::LogEntry* BoreholeXYDataset::At(size_t index, size_t serie) const
{
    const size_t s = size_t(MapSerie(serie));
    wxASSERT_MSG(s < m_SerieInfo.size(), "serie < m_SerieInfo.size()");
    if (s >= m_SerieInfo.size())
        return nullptr;
    const size_t i = m_SerieInfo[s].start + index;
    wxASSERT_MSG(i < m_LogData.size(), "i < m_LogData.size()");
    return i < m_LogData.size() ? &m_LogData[i] : nullptr;
}

double BoreholeXYDataset::GetX(size_t index, size_t serie)
{
    const LogEntry* e = At(index, serie);
    return e ? e->value : 0.0;
}

double BoreholeXYDataset::GetY(size_t index, size_t serie)
{
    const LogEntry* e = At(index, serie);
    return e ? e->depth : 0.0;
}

double BoreholeXYDataset::GroupLimit(bool maximum) const
{
    bool any = false;
    double v = 0.0;
    // The first group present seeds v, since starting from 0.0 would pull a minimum of 5 down to
    // 0. Groups spanning 10 to 20 and 5 to 50 give 5 and 50.
    for (int g = 1; g < kGroupCount; ++g) {
        if (!m_groups[g])
            continue;
        const double limit = maximum ? m_ranges[g].maximum : m_ranges[g].minimum;
        v = !any ? limit : maximum ? std::max(v, limit) : std::min(v, limit);
        any = true;
    }
    if (!any)
        return maximum ? 1.0 : 0.0;
    return v;
}

double BoreholeXYDataset::GetMinValue(bool vertical)
{
    return vertical ? m_depth.minimum : GroupLimit(false);
}

double BoreholeXYDataset::GetMaxValue(bool vertical)
{
    return vertical ? m_depth.maximum : GroupLimit(true);
}

} // namespace korvalin
