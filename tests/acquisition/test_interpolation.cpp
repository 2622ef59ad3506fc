/*
 * Checks the numeric helpers against values that can be worked out by hand: piecewise linear
 * interpolation, straight-line and exponential regression, and running statistics. Each test
 * builds its own small data set, so no state passes between them. Much of the weight lies on thin
 * input, where the helpers must return a held value, NaN or zero, or leave the result alone, and
 * never an infinity. A captured log tells a missing table from a valid one.
 */
#include "acqbase/interpolation.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace korvalin;

namespace {

// The three points lie on y = x / 10, so inside the span an expected value is simply x / 10.
BitwiseLinearInterpolation Ramp()
{
    BitwiseLinearInterpolation l;
    l.AddPoint(0, 0);
    l.AddPoint(10, 1);
    l.AddPoint(20, 2);
    return l;
}

} // namespace

TEST(Interpolation, InsideTheSpanFollowsTheSegments)
{
    const auto l = Ramp();
    const struct {
        double x, want;
    } cases[] = {{5, 0.5}, {10, 1}, {20, 2}, {0, 0}, {12.5, 1.25}, {19.999, 1.9999}};
    for (auto c : cases)
        EXPECT_NEAR(l.Interpolate(c.x), c.want, 1e-12) << c.x;
    EXPECT_DOUBLE_EQ(l.InterpolateMidpoint(0, 10), l.Interpolate(5));
}

TEST(Interpolation, OutsideTheSpanHoldsTheEndValues)
{
    test::LogCapture log;
    const auto l = Ramp();
    EXPECT_EQ(l.Interpolate(-1), 0.0);
    EXPECT_EQ(l.Interpolate(21), 2.0);
    EXPECT_EQ(l.Interpolate(1e9), 2.0);

    // Extending this segment's slope of 0.01 would give 9.5 at x = 50 and 21 at x = 1200; the end
    // values 10 and 20 show that nothing is extrapolated.
    BitwiseLinearInterpolation shifted;
    shifted.AddPoint(100, 10);
    shifted.AddPoint(1100, 20);
    EXPECT_EQ(shifted.Interpolate(50), 10.0);
    EXPECT_EQ(shifted.Interpolate(1200), 20.0);

    // One point is a valid table: it answers for every x tried here without logging an error.
    BitwiseLinearInterpolation one;
    one.AddPoint(5, 7);
    EXPECT_EQ(one.Interpolate(0), 7.0);
    EXPECT_EQ(one.Interpolate(5), 7.0);
    EXPECT_EQ(one.Interpolate(9), 7.0);
    EXPECT_FALSE(log.Contains("Not enough data points"));

    BitwiseLinearInterpolation empty;
    EXPECT_EQ(empty.Interpolate(3), 0.0);
    EXPECT_TRUE(log.Contains("Error: Not enough data points ok1=0 ok2=0"));
}

TEST(LinearRegression, KnownLineAndScatter)
{
    // y = 3 - 2x with residuals +1, -1, -1, +1 at x = 0..3 (orthogonal to 1 and x).
    const PointList pts = {{0, 4}, {1, 0}, {2, -2}, {3, -2}};
    RegressionLine r;
    LinearRegression(pts, r);
    EXPECT_NEAR(r.slope, -2.0, 1e-12);
    EXPECT_NEAR(r.intercept, 3.0, 1e-12);
    // Residual sum of squares 4 over n - 2 = 2 degrees of freedom; Sxx = 5.
    EXPECT_NEAR(r.residualStdError, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(r.slopeError, std::sqrt(2.0) / std::sqrt(5.0), 1e-12);
    // r^2 = 1 - SSres/SStot = 1 - 4/24.
    EXPECT_NEAR(r.r, -std::sqrt(1.0 - 4.0 / 24.0), 1e-12);
    EXPECT_NEAR(MeanX(pts), 1.5, 1e-15);
    EXPECT_NEAR(MeanY(pts), 0.0, 1e-15);
}

TEST(LinearRegression, TooFewPointsReportNotAvailable)
{
    RegressionLine r;
    r.slope = 42;
    // With no points the result is not written at all, so a caller keeps whatever the structure
    // held before.
    LinearRegression({}, r);
    EXPECT_EQ(r.slope, 42);

    LinearRegression({{1, 1}, {3, 5}}, r);
    EXPECT_DOUBLE_EQ(r.slope, 2.0);
    EXPECT_DOUBLE_EQ(r.intercept, -1.0);
    // Two points fix the line exactly but leave n - 2 = 0 degrees of freedom, so the scatter is
    // unknown and reported as NaN, not as a perfect 0.
    EXPECT_TRUE(std::isnan(r.residualStdError));
    EXPECT_TRUE(std::isnan(r.slopeError));

    LinearRegression({{2, 1}}, r);
    EXPECT_TRUE(std::isnan(r.slope));
    EXPECT_TRUE(std::isnan(r.residualStdError));
    EXPECT_FALSE(std::isinf(r.residualStdError));

    // Equal x values make Sxx zero, so no slope exists however many points there are.
    LinearRegression({{2, 1}, {2, 3}, {2, 4}}, r);
    EXPECT_TRUE(std::isnan(r.slope));
    EXPECT_TRUE(std::isnan(r.intercept));
}

// Noise-free data makes ln y = ln 3 - 0.7x an exact line; the offset c stays 0.
TEST(ExponentialRegression, RecoversAmplitudeAndRate)
{
    PointList pts;
    for (int i = 0; i < 10; ++i)
        pts.push_back({i * 0.5, 3.0 * std::exp(-0.7 * i * 0.5)});
    ExponentialFit f;
    ExponentialRegression(pts, f);
    EXPECT_NEAR(f.a, 3.0, 1e-12);
    EXPECT_NEAR(f.b, -0.7, 1e-12);
    EXPECT_EQ(f.c, 0.0);
}

TEST(RunningStats, MeanDeviationAndRelativeDeviation)
{
    RunningStats s;
    EXPECT_EQ(s.GetMean(), 0.0);
    EXPECT_EQ(s.GetStdDev(), 0.0);
    EXPECT_TRUE(std::isnan(s.GetRelStdDev()));
    s.Add(4.0);
    EXPECT_EQ(s.GetMean(), 4.0);
    EXPECT_EQ(s.GetStdDev(), 0.0);
    EXPECT_TRUE(std::isnan(s.GetRelStdDev()));
    s.Add(6.0);
    s.Add(8.0);
    EXPECT_EQ(s.GetCount(), 3u);
    EXPECT_DOUBLE_EQ(s.GetMean(), 6.0);
    // The squared deviations 4 + 0 + 4 are divided by n - 1 = 2, which gives a deviation of 2.
    EXPECT_DOUBLE_EQ(s.GetStdDev(), 2.0);
    EXPECT_DOUBLE_EQ(s.GetRelStdDev(), 2.0 / 6.0);

    // The mean cancels to zero, so a relative deviation would divide by it.
    RunningStats zero;
    zero.Add(1e-8);
    zero.Add(-1e-8);
    EXPECT_TRUE(std::isnan(zero.GetRelStdDev()));

    // Equal values whose squares sum a hair short of the square of their sum
    // (0.7 seven times does) must give 0, not the root of a negative number.
    RunningStats same;
    for (int i = 0; i < 7; ++i)
        same.Add(0.7);
    EXPECT_EQ(same.GetStdDev(), 0.0);
    EXPECT_EQ(same.GetRelStdDev(), 0.0);
}
