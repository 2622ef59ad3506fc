/*
 * Computes straight lines and piecewise-linear envelopes. AddPoint collects points, Prepare moves
 * them to the array that Evaluate searches, and Evaluate returns 0 until then; outside the x range
 * it holds the end values.
 */
#include "results/cfunction2d.h"

#include <cmath>

namespace korvalin {

CLine2d::CLine2d(double x1, double y1, double x2, double y2)
    : m_slope((y2 - y1) / (x2 - x1)), m_intercept(y1 - x1 * m_slope)
{
}

// A NaN x is dropped because it has no order; the first point at an x wins over later ones.
void CEnvelope2d::AddPoint(double x, double y)
{
    if (std::isnan(x))
        return;
    m_pending.try_emplace(x, std::make_unique<CEnvPos2d>(x, y));
}

void CEnvelope2d::Prepare()
{
    m_points.clear();
    m_minX = 1e300;
    m_maxX = -1e300;
    for (auto& entry : m_pending) {
        const double x = entry.second->GetX();
        if (x < m_minX)
            m_minX = x;
        if (x > m_maxX)
            m_maxX = x;
        // Moving empties the pending points, so each Prepare replaces the envelope with those
        // added since the last one.
        m_points.push_back(std::move(entry.second));
    }
    m_pending.clear();
    m_ready = true;
}

double CEnvelope2d::Interpolate(const CEnvPos2d& p1, const CEnvPos2d& p2, double x)
{
    const double s = (p2.GetY() - p1.GetY()) / (p2.GetX() - p1.GetX());
    return (p1.GetY() - p1.GetX() * s) + x * s;
}

double CEnvelope2d::Evaluate(double x)
{
    if (!m_ready || m_points.empty())
        return 0.0;
    if (x <= m_minX)
        return m_points.front()->GetY();
    if (x >= m_maxX)
        return m_points.back()->GetY();
    if (!(x > m_minX && x < m_maxX))
        return 0.0;  // NaN
    // Bisection for lo.x < x <= hi.x; the first split is at half the count.
    size_t lo = 0;
    // Five points start with lo = 0, hi = 4, m = 2; two points skip the loop.
    size_t hi = m_points.size() - 1;
    size_t m = m_points.size() / 2;
    while (hi > lo + 1) {
        if (m <= lo || m >= hi)
            m = lo + (hi - lo) / 2;
        if (x > m_points[m]->GetX())
            lo = m;
        else
            hi = m;
        m = lo + (hi - lo) / 2;
    }
    return Interpolate(*m_points[lo], *m_points[hi], x);
}

void CEnvelope2d::DeletePoints()
{
    m_pending.clear();
    m_points.clear();
}

} // namespace korvalin
