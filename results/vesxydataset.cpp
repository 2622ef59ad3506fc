/*
 * Rebuilds the sounding curves from the owner's datapoints. Under the data manager's lock it
 * copies the ready ones and widens the value ranges over all of them; with the lock released it
 * sorts the copies and cuts them into runs of equal a. A series is a start and a count into the
 * one sorted vector, so the getters find a point by adding its index to the start. Axis limits are
 * the ranges widened to whole decades.
 */
#include "results/vesxydataset.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <wx/debug.h>
#include <wx/log.h>

#include "results/dp.h"
#include "storage/dpv.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "results/dp"

namespace korvalin {

double LowerDecade(double x)
{
    // Written as !(x > 0) so that NaN takes this branch too and the logarithm always gets a
    // positive number.
    if (!(x > 0))
        x = 0.1;
    return std::pow(10.0, std::floor(std::log10(x)));
}

double UpperDecade(double x)
{
    if (!(x > 0))
        x = 0.1;
    return std::pow(10.0, std::ceil(std::log10(x)));
}

VESXYDataset::VESXYDataset(DataMgr* owner) : XYDataMgrDataset(owner)
{
    for (ValueRange& r : m_ranges)
        r.Reset();
}

void VESXYDataset::ResetRanges()
{
    m_min = WorldPoint(ValueRange::kResetMin, ValueRange::kResetMin, ValueRange::kResetMin);
    m_max = WorldPoint(ValueRange::kResetMax, ValueRange::kResetMax, ValueRange::kResetMax);
    for (ValueRange& r : m_ranges)
        r.Reset();
}

void VESXYDataset::CalcRanges(const RDatapoint& dp)
{
    // A remote focus, which GetY reports at infinity, stays out of the position limits, but its
    // values below still count.
    if (!dp.focus.remote) {
        m_min = WorldPoint(std::min(m_min.x, dp.focus.x), std::min(m_min.y, dp.focus.y),
                           std::min(m_min.z, dp.focus.z));
        m_max = WorldPoint(std::max(m_max.x, dp.focus.x), std::max(m_max.y, dp.focus.y),
                           std::max(m_max.z, dp.focus.z));
    }
    for (const RValue& v : dp.values) {
        // The data type is used as an index into m_ranges, so types outside the table are passed
        // over.
        if (v.datatype < 0 || v.datatype >= kRangeCount)
            continue;
        // Apparent resistivity counts by magnitude: -50 widens the range as 50 does.
        m_ranges[v.datatype].Take(v.datatype == DATATYPE_APP_RES ? std::fabs(v.value) : v.value);
    }
}

void VESXYDataset::UpdateDataSeries()
{
    BeginUpdate();
    m_OrderedDatapoints.clear();
    m_SerieInfo.clear();
    ResetRanges();
    {
        LockDataMgr lock(*m_owner);
        for (const auto& entry : lock.Datapoints()) {
            const RDatapoint& dp = *entry.second;
            // The shared pointer keeps the record alive after the lock is released, while the
            // getters read the copied figures.
            if (dp.ready)
                m_OrderedDatapoints.push_back({entry.second, dp.a, dp.n, dp.resistivity, dp.focus});
            CalcRanges(dp);
        }
    }
    // By a, then by |n|; stable, so equal datapoints keep the map's order.
    std::stable_sort(m_OrderedDatapoints.begin(), m_OrderedDatapoints.end(), [](const Shown& p, const Shown& q) {
        if (p.a != q.a)
            return p.a < q.a;
        return std::fabs(p.n) < std::fabs(q.n);
    });
    size_t start = 0;
    // Runs one past the end so that the last run is closed as well. Sorted spacings 1, 1, 2 give a
    // series at 0 with two points and one at 2 with a single point; an empty vector gives none.
    for (size_t i = 1; i <= m_OrderedDatapoints.size(); ++i) {
        if (i == m_OrderedDatapoints.size() || m_OrderedDatapoints[i].a != m_OrderedDatapoints[start].a) {
            AddNewSerie(m_OrderedDatapoints[start].a, start, i - start);
            start = i;
        }
    }
    EndUpdate();
}

void VESXYDataset::clear()
{
    wxLogDebug("VESXYDataset::clear");
    ResetRanges();
    m_SerieInfo.clear();
    m_OrderedDatapoints.clear();
}

void VESXYDataset::AddNewSerie(double a, size_t start, size_t count)
{
    wxLogDebug("DP: AddNewSerie %f, %zu %zu", a, start, count);
    m_SerieInfo.push_back({a, start, count});
}

size_t VESXYDataset::GetCount(size_t serie)
{
    return serie < m_SerieInfo.size() ? m_SerieInfo[serie].count : 0;
}

wxString VESXYDataset::GetSerieName(size_t)
{
    return wxString(L"\u03A9m");
}

const VESXYDataset::Shown* VESXYDataset::At(size_t index, size_t serie) const
{
    wxASSERT_MSG(serie < m_SerieInfo.size(), "serie < m_SerieInfo.size()");
    // Asserts vanish in release builds, so the bounds are tested again; GetX and GetY turn the
    // null into 0.
    if (serie >= m_SerieInfo.size())
        return nullptr;
    const size_t i = m_SerieInfo[serie].start + index;
    wxASSERT_MSG(i < m_OrderedDatapoints.size(), "i < m_OrderedDatapoints.size()");
    if (i >= m_OrderedDatapoints.size())
        return nullptr;
    wxASSERT_MSG(m_OrderedDatapoints[i].datapoint != nullptr, "dp != __null");
    return &m_OrderedDatapoints[i];
}

double VESXYDataset::GetX(size_t index, size_t serie)
{
    const Shown* shown = At(index, serie);
    return shown ? shown->resistivity : 0.0;
}

double VESXYDataset::GetY(size_t index, size_t serie)
{
    const Shown* shown = At(index, serie);
    if (!shown)
        return 0.0;
    return shown->focus.remote ? std::numeric_limits<double>::infinity() : shown->focus.z;
}

double VESXYDataset::GetMinValue(bool vertical)
{
    // Apparent resistivities from 35 to 420 give an axis from 10 to 1000.
    return LowerDecade(vertical ? m_min.z : m_ranges[DATATYPE_APP_RES].minimum);
}

double VESXYDataset::GetMaxValue(bool vertical)
{
    return UpperDecade(vertical ? m_max.z : m_ranges[DATATYPE_APP_RES].maximum);
}

} // namespace korvalin
