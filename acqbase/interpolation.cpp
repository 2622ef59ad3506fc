/*
 * Interpolates between stored points, fits lines and exponentials, and turns running sums into a
 * mean and a deviation. Both fits gather their sums in passes over the list and then solve in
 * closed form, with no iteration. The line fit takes the means first and sums deviations from
 * them, which keeps large x values from swamping the slope. Where the points leave a fit
 * undetermined its results are NaN, so callers have to test before calculating on.
 */
#include "acqbase/interpolation.h"

#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvalin {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

double BitwiseLinearInterpolation::Interpolate(double x) const
{
    const size_t n = points.size();
    if (n == 0) {
        wxLogDebug("Error: Not enough data points ok1=%d ok2=%d", 0, 0);
        return 0.0;
    }
    if (x < points.front().x)
        return points.front().y;
    // With x ascending, i1 becomes the last point at or before x and i2 the first from there on
    // that is not before x. An exact hit makes them equal, and of several points at the same x the
    // last one wins.
    size_t i1 = 0;
    while (i1 + 1 < n && points[i1 + 1].x <= x)
        ++i1;
    size_t i2 = i1;
    while (i2 < n && points[i2].x < x)
        ++i2;
    if (i2 == n)
        return points.back().y;
    if (i1 == i2)
        return points[i1].y;
    // Here a.x < x < b.x, so the divisor cannot be zero. With (0, 10) and (10, 20), x = 4 gives 10
    // + 10 * 4 / 10 = 14.
    const Point& a = points[i1];
    const Point& b = points[i2];
    return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

// The list must not be empty, since 0 / 0 gives NaN; LinearRegression checks before it calls.
double MeanX(const PointList& points)
{
    double s = 0.0;
    for (const auto& p : points)
        s += p.x;
    return s / static_cast<double>(points.size());
}

double MeanY(const PointList& points)
{
    double s = 0.0;
    for (const auto& p : points)
        s += p.y;
    return s / static_cast<double>(points.size());
}

void LinearRegression(const PointList& points, RegressionLine& out)
{
    if (points.empty())
        return;
    const double n = static_cast<double>(points.size());
    const double mx = MeanX(points);
    const double my = MeanY(points);
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    double sx = 0.0, sy = 0.0, sx2 = 0.0, sy2 = 0.0, sxyRaw = 0.0;
    for (const auto& p : points) {
        const double dx = p.x - mx;
        const double dy = p.y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sx += p.x;
        sy += p.y;
        sx2 += p.x * p.x;
        sy2 += p.y * p.y;
        sxyRaw += p.x * p.y;
    }
    if (sxx == 0.0) {
        // All points at one x: no line through them is better than another.
        wxLogDebug("LinearRegression: all %d points share x=%g, no line", static_cast<int>(points.size()), mx);
        out.slope = out.intercept = out.residualStdError = out.slopeError = out.r = kNaN;
        return;
    }
    out.slope = sxy / sxx;
    out.intercept = my - out.slope * mx;
    // Slope and intercept use up two degrees of freedom, hence n - 2. The points (0, 0), (1, 1),
    // (2, 1) give slope 0.5, rss 1/6 and a residual error of about 0.41.
    if (points.size() > 2) {
        // Rounding can leave a hair below zero for points exactly on the line.
        const double rss = std::max(0.0, syy - sxy * out.slope);
        out.residualStdError = std::sqrt(rss / (n - 2.0));
        out.slopeError = out.residualStdError / std::sqrt(sxx);
    } else {
        // Two points always lie on their line: their scatter is not known.
        out.residualStdError = kNaN;
        out.slopeError = kNaN;
    }
    // The root of r squared loses the sign, so the slope supplies it below. Without scatter in y
    // there is nothing to correlate, hence the test of den.
    const double num = n * sxyRaw - sx * sy;
    const double den = (n * sx2 - sx * sx) * (n * sy2 - sy * sy);
    out.r = den > 0.0 ? std::sqrt(num * num / den) : kNaN;
    if (out.slope < 0.0)
        out.r = -out.r;
}

// Works on ln y, so y must be positive: zero or a negative value carries an infinity or NaN into a
// and b. The points (0, 2) and (1, 2e) give d = 1, a = 2 and b = 1.
void ExponentialRegression(const PointList& points, ExponentialFit& out)
{
    if (points.empty())
        return;
    const double n = static_cast<double>(points.size());
    double sx = 0.0, sx2 = 0.0, sl = 0.0, sxl = 0.0;
    for (const auto& p : points) {
        const double l = std::log(p.y);
        sx += p.x;
        sx2 += p.x * p.x;
        sl += l;
        sxl += p.x * l;
    }
    const double d = n * sx2 - sx * sx;
    out.c = 0.0;
    if (d == 0.0) {
        wxLogDebug("ExponentialRegression: all %d points share one x, no fit", static_cast<int>(points.size()));
        out.a = out.b = kNaN;
        return;
    }
    out.a = std::exp((sl * sx2 - sx * sxl) / d);
    out.b = (n * sxl - sx * sl) / d;
}

double RunningStats::GetMean() const
{
    return m_count == 0 ? m_sum : m_sum / static_cast<double>(m_count);
}

// Sample deviation from the sums alone: 1, 2, 3 give (14 - 36 / 3) / 2 = 1.
double RunningStats::GetStdDev() const
{
    if (m_count < 2)
        return 0.0;
    const double c = static_cast<double>(m_count);
    // Equal values can leave a rounding residue just below zero.
    const double var = std::max(0.0, (m_sumOfSquares - m_sum * m_sum / c) / (c - 1.0));
    return std::sqrt(var);
}

double RunningStats::GetRelStdDev() const
{
    const double mean = GetMean();
    if (m_count < 2 || std::fabs(mean) < kSmallestSignificant)
        return kNaN;
    return std::fabs(GetStdDev() / mean);
}

} // namespace korvalin
