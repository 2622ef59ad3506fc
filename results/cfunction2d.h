#ifndef KORVALIN_RESULTS_CFUNCTION2D_H
#define KORVALIN_RESULTS_CFUNCTION2D_H

// Functions of one variable for the drawing kit: a line, a unit step, a
// pulse and a piecewise-linear envelope. Envelopes serve as colour maps of
// the pseudosection (one per colour channel).

#include <map>
#include <memory>
#include <vector>

#include "results/cbase.h"

namespace korvalin {

class CFunction2d : public CBase {
public:
    virtual double Evaluate(double x) = 0;
};

class CLine2d : public CFunction2d {
public:
    CLine2d() = default;
    CLine2d(double slope, double intercept) : m_slope(slope), m_intercept(intercept) {}
    // Through (x1, y1) and (x2, y2).
    CLine2d(double x1, double y1, double x2, double y2);
    double Evaluate(double x) override { return x * m_slope + m_intercept; }
    double GetSlope() const { return m_slope; }
    double GetIntercept() const { return m_intercept; }

private:
    double m_slope = 1;
    double m_intercept = 0;
};

// 0 for x < 0, else 1 (a NaN gives 1 as well).
class CTheta2d : public CFunction2d {
public:
    double Evaluate(double x) override { return x < 0 ? 0.0 : 1.0; }
};

// 1 / width on [0, width), else 0: a step up minus a step up at width.
class CPulse2d : public CFunction2d {
public:
    explicit CPulse2d(double width = 1) : m_width(width) {}
    double Evaluate(double x) override { return (m_theta.Evaluate(x) - m_theta.Evaluate(x - m_width)) / m_width; }

private:
    double m_width;
    CTheta2d m_theta;
};

// A point of an envelope.
class CEnvPos2d : public CBase {
public:
    CEnvPos2d() = default;
    CEnvPos2d(double x, double y) : m_x(x), m_y(y) {}
    double GetX() const { return m_x; }
    double GetY() const { return m_y; }

private:
    double m_x = 0;
    double m_y = 0;
};

// Piecewise linear through its points, constant beyond the first and the
// last. Points are collected with AddPoint and take effect at the next
// Prepare, which replaces every point of the previous preparation. Before
// the first Prepare, and for a NaN, the value is 0.
class CEnvelope2d : public CFunction2d {
public:
    CEnvelope2d() = default;
    ~CEnvelope2d() override { DeletePoints(); }
    CEnvelope2d(const CEnvelope2d&) = delete;
    CEnvelope2d& operator=(const CEnvelope2d&) = delete;

    // A second point with exactly the same x is discarded (the first
    // stays); a point with a NaN x has no place and is discarded too.
    void AddPoint(double x, double y);
    void Prepare();
    double Evaluate(double x) override;
    double GetMinX() const { return m_minX; }
    double GetMaxX() const { return m_maxX; }
    bool IsReady() const { return m_ready; }
    // The value at x of the line through p1 and p2.
    static double Interpolate(const CEnvPos2d& p1, const CEnvPos2d& p2, double x);
    void DeletePoints();

private:
    std::map<double, std::unique_ptr<CEnvPos2d>> m_pending;
    std::vector<std::unique_ptr<CEnvPos2d>> m_points;
    double m_minX = 1e300;
    double m_maxX = -1e300;
    bool m_ready = false;
};

} // namespace korvalin

#endif
