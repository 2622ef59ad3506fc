#ifndef KORVALIN_ACQUISITION_BASE_INTERPOLATION_H
#define KORVALIN_ACQUISITION_BASE_INTERPOLATION_H

// Small numeric helpers of the signal analysis: piecewise-linear interpolation
// over (x, y) points, least-squares line and exponential fits over a point
// list, and a running mean and standard deviation. Thread-free and lock-free.

#include <cstdint>
#include <vector>

namespace korvalin {

struct Point {
    double x;
    double y;
};

using PointList = std::vector<Point>;

// Result of LinearRegression. Fields that the points cannot determine (a
// vertical line, or a deviation from two points or fewer) are NaN: "not
// available", never a division by zero dressed up as a number.
struct RegressionLine {
    double slope = 0.0;
    double intercept = 0.0;
    double residualStdError = 0.0;
    double slopeError = 0.0;
    double r = 0.0;
};

// y = a * e^(b x), from the least-squares line through (x, ln y).
struct ExponentialFit {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

class Interpolation {
public:
    virtual void AddPoint(double x, double y) { points.push_back(Point{x, y}); }
    virtual void Hook() {}
    virtual double Interpolate(double x) const = 0;
    virtual double InterpolateMidpoint(double x1, double x2) const { return Interpolate(x1 + (x2 - x1) * 0.5); }

    std::vector<Point> points;

protected:
    // Owners destroy an interpolation by its concrete type.
    ~Interpolation() = default;
};

// Straight lines between neighbouring points, which must be added in
// ascending x. Outside the span of the points the nearest end value is held,
// so that signals just before the first or after the last background point
// are compensated like their neighbours rather than not at all.
class BitwiseLinearInterpolation : public Interpolation {
public:
    double Interpolate(double x) const override;
};

double MeanX(const PointList& points);
double MeanY(const PointList& points);

// Nothing is written for an empty list.
void LinearRegression(const PointList& points, RegressionLine& out);
void ExponentialRegression(const PointList& points, ExponentialFit& out);

// Mean and standard deviation of the values added so far.
class RunningStats {
public:
    void Add(double x)
    {
        ++m_count;
        m_sum += x;
        m_sumOfSquares += x * x;
    }
    void Clear() { *this = RunningStats(); }
    uint32_t GetCount() const { return m_count; }
    double GetSum() const { return m_sum; }
    double GetMean() const;
    double GetStdDev() const;
    // NaN when fewer than two values were added or the mean is too close to
    // zero for a ratio to mean anything.
    double GetRelStdDev() const;

private:
    uint32_t m_count = 0;
    double m_sum = 0.0;
    double m_sumOfSquares = 0.0;
};

// The smallest magnitude that counts as a non-zero mean, voltage or current
// (one step of a 22-bit scale): 2^-22.
constexpr double kSmallestSignificant = 2.384185791015625e-07;

} // namespace korvalin

#endif
