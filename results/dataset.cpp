/*
 * Tells observers about changes and finds the value limits of point series. DatasetChanged and
 * EndUpdate both lead to Notify, but nobody is told while the update depth is above zero. The
 * limits come from a full scan of the points through the virtual GetX and GetY, repeated on each
 * call of GetMinValue or GetMaxValue.
 */
#include "results/dataset.h"

#include <algorithm>
#include <cmath>

namespace korvalin::chart {

void Dataset::AddObserver(DatasetObserver* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void Dataset::RemoveObserver(DatasetObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void Dataset::BeginUpdate()
{
    ++m_updating;
}

void Dataset::EndUpdate()
{
    if (m_updating > 0)
        --m_updating;
    // With two nested updates the first EndUpdate takes the depth from 2 to 1 and stays silent;
    // the second reaches 0 and tells.
    if (m_updating == 0)
        Notify();
}

void Dataset::DatasetChanged()
{
    if (m_updating > 0)
        m_changed = true;
    else
        Notify();
}

void Dataset::Notify()
{
    m_changed = false;
    // An observer may remove itself while it is told.
    const std::vector<DatasetObserver*> observers = m_observers;
    for (DatasetObserver* o : observers)
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end())
            o->DatasetChanged(this);
}

bool XYDataset::ScanLimits(bool vertical, double* minOut, double* maxOut)
{
    bool any = false;
    double lo = 0, hi = 0;
    const size_t series = GetSerieCount();
    for (size_t s = 0; s < series; ++s) {
        const size_t count = GetCount(s);
        for (size_t i = 0; i < count; ++i) {
            const double v = vertical ? GetY(i, s) : GetX(i, s);
            if (!std::isfinite(v))
                continue;
            // The first finite value seeds both limits; starting from 0 would give the values 5
            // and 9 a minimum of 0.
            if (!any) {
                lo = hi = v;
                any = true;
            } else {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    *minOut = lo;
    *maxOut = hi;
    return any;
}

double XYDataset::GetMinValue(bool vertical)
{
    double lo, hi;
    ScanLimits(vertical, &lo, &hi);
    return lo;
}

double XYDataset::GetMaxValue(bool vertical)
{
    double lo, hi;
    ScanLimits(vertical, &lo, &hi);
    return hi;
}

} // namespace korvalin::chart
