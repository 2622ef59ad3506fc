#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/geometric_factor.h"

using korvalin::CalcFocusPoint;
using korvalin::CalcGeometricFactor;
using korvalin::Get_an;
using korvalin::GridPoint;
using korvalin::WorldPoint;

namespace {

const double kPi = std::acos(-1.0);
const WorldPoint kUnit(1, 1, 1);

WorldPoint X(double x) { return WorldPoint(x, 0, 0); }
WorldPoint Remote() { return WorldPoint(0, 0, 0, true); }

// Fraction of a four-electrode signal from above depth z in a homogeneous
// half-space, written from the pole potentials 1/r − 1/√(r² + 4z²).
double FractionAbove(double am, double bm, double an, double bn, double z)
{
    auto part = [z](double r) { return std::isinf(r) ? 0.0 : 1.0 / r - 1.0 / std::sqrt(r * r + 4 * z * z); };
    auto whole = [](double r) { return std::isinf(r) ? 0.0 : 1.0 / r; };
    return (part(am) - part(bm) - part(an) + part(bn)) / (whole(am) - whole(bm) - whole(an) + whole(bn));
}

// Depth where that fraction is one half, by plain bisection.
double MedianDepth(double am, double bm, double an, double bn)
{
    double lo = 1e-6, hi = 1e4;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (FractionAbove(am, bm, an, bn, mid) < 0.5 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

} // namespace

TEST(GeometricFactor, TextbookArraysOnALine)
{
    struct Case {
        const char* name;
        WorldPoint a, b, m, n;
        double expected;
    };
    const double a = 5.0;
    const double L = 25.0, l = 2.5;  // Schlumberger half-separations
    const Case cases[] = {
        {"Wenner", X(0), X(3 * a), X(a), X(2 * a), 2 * kPi * a},
        {"Schlumberger", X(-L), X(L), X(-l), X(l), kPi * (L * L - l * l) / (2 * l)},
        // B A M N with dipole length a and n = 1, 2, 3
        {"dipole-dipole n=1", X(a), X(0), X(2 * a), X(3 * a), kPi * 1 * 2 * 3 * a},
        {"dipole-dipole n=2", X(a), X(0), X(3 * a), X(4 * a), kPi * 2 * 3 * 4 * a},
        {"dipole-dipole n=3", X(a), X(0), X(4 * a), X(5 * a), kPi * 3 * 4 * 5 * a},
        // B at infinity: 2π n (n+1) a
        {"pole-dipole n=2", X(0), Remote(), X(2 * a), X(3 * a), 2 * kPi * 2 * 3 * a},
        {"pole-pole", X(0), Remote(), X(a), Remote(), 2 * kPi * a},
        // Reversed potential electrodes change the sign only.
        {"Wenner, M and N swapped", X(0), X(3 * a), X(2 * a), X(a), -2 * kPi * a},
        {"pole-dipole, M and N swapped", X(0), Remote(), X(3 * a), X(2 * a), -2 * kPi * 2 * 3 * a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double k = CalcGeometricFactor(c.a, c.b, c.m, c.n, kUnit);
        EXPECT_NEAR(k, c.expected, 1e-9 * std::fabs(c.expected));
    }
}

TEST(GeometricFactor, GridPositionsAreScaledBySpacingComponentByComponent)
{
    // Wenner laid along y in grid steps, 2.5 m per step along y only.
    const GridPoint a(0, 0, 0), m(0, 1, 0), n(0, 2, 0), b(0, 3, 0);
    EXPECT_NEAR(CalcGeometricFactor(a, b, m, n, WorldPoint(100, 2.5, 7)), 2 * kPi * 2.5, 1e-9);

    // Off the line, on the surface: K from the four distances directly.
    const WorldPoint A(0, 0, 0), B(4, 0, 0), M(1, 2, 0), N(3, 2, 0);
    auto dist = [](const WorldPoint& p, const WorldPoint& q) {
        return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
    };
    const WorldPoint s(1, 0.5, 2);
    auto sc = [&](const WorldPoint& p) { return WorldPoint(p.x * s.x, p.y * s.y, p.z * s.z); };
    const double expected = 2 * kPi /
                            (1 / dist(sc(A), sc(M)) - 1 / dist(sc(B), sc(M)) - 1 / dist(sc(A), sc(N)) +
                             1 / dist(sc(B), sc(N)));
    EXPECT_NEAR(CalcGeometricFactor(A, B, M, N, s), expected, 1e-9 * std::fabs(expected));
}

// Below the surface a current electrode's potential in a half-space of
// resistivity rho is rho I / 4pi (1/r + 1/r'), r' from its mirror image above
// the surface; K is rho I over the potential difference M - N.
TEST(GeometricFactor, BuriedElectrodesTakeTheirImageInTheSurface)
{
    auto dist = [](const WorldPoint& p, double x, double y, double z) {
        return std::sqrt((p.x - x) * (p.x - x) + (p.y - y) * (p.y - y) + (p.z - z) * (p.z - z));
    };
    auto potential = [&](const WorldPoint& source, const WorldPoint& at) {
        return (1 / dist(at, source.x, source.y, source.z) + 1 / dist(at, source.x, source.y, -source.z)) / (4 * kPi);
    };
    struct Case {
        const char* name;
        WorldPoint a, b, m, n;
    };
    const Case cases[] = {
        {"cross-hole", WorldPoint(0, 0, 2), WorldPoint(0, 0, 5), WorldPoint(4, 0, 3), WorldPoint(4, 0, 6)},
        {"cross-hole, depths negative", WorldPoint(0, 0, -2), WorldPoint(0, 0, -5), WorldPoint(4, 0, -3),
         WorldPoint(4, 0, -6)},
        {"surface current, borehole potential", X(-3), X(3), WorldPoint(1, 0, 2), WorldPoint(1, 0, 4)},
        {"pole-pole in a borehole", WorldPoint(0, 0, 3), Remote(), WorldPoint(0, 0, 4), Remote()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = [&](const WorldPoint& at) {
            double u = 0;
            if (!c.a.remote)
                u += potential(c.a, at);
            if (!c.b.remote)
                u -= potential(c.b, at);
            return u;
        };
        const double expected = 1 / (v(c.m) - (c.n.remote ? 0.0 : v(c.n)));
        EXPECT_NEAR(CalcGeometricFactor(c.a, c.b, c.m, c.n, kUnit), expected, 1e-9 * std::fabs(expected));
    }
    // Far below the surface the image no longer counts: the full space's
    // 4pi / (1/AM - 1/BM - 1/AN + 1/BN).
    const double d = 1e7;
    const double full = 4 * kPi / (1.0 - 1.0 - 1.0 / 3 + 1.0); // AM 1, BM 1, AN 3, BN 1
    EXPECT_NEAR(CalcGeometricFactor(WorldPoint(0, 0, d), WorldPoint(2, 0, d), WorldPoint(1, 0, d), WorldPoint(3, 0, d),
                                    kUnit),
                full, 1e-6 * full);
}

TEST(GeometricFactor, DegenerateInputs)
{
    // A negative or NaN spacing component: NaN whatever the electrodes.
    EXPECT_TRUE(std::isnan(CalcGeometricFactor(X(0), X(3), X(1), X(2), WorldPoint(1, -1, 1))));
    EXPECT_TRUE(std::isnan(
        CalcGeometricFactor(X(0), X(3), X(1), X(2), WorldPoint(1, std::numeric_limits<double>::quiet_NaN(), 1))));
    // Coinciding electrodes add nothing instead of an infinite term: B on N
    // leaves 2π / (1/AM − 1/BM − 1/AN).
    const double k = CalcGeometricFactor(X(0), X(2), X(1), X(2), kUnit);
    EXPECT_NEAR(k, 2 * kPi / (1.0 - 1.0 - 0.5), 1e-12);
    // Every term dropped: +infinity.
    EXPECT_EQ(CalcGeometricFactor(Remote(), Remote(), Remote(), Remote(), kUnit),
              std::numeric_limits<double>::infinity());
}

TEST(FocusPoint, DepthsOfWennerAndPolePole)
{
    // Wenner, a = 10.
    const WorldPoint w = CalcFocusPoint(X(0), X(30), X(10), X(20), kUnit);
    EXPECT_DOUBLE_EQ(w.z, 5.19);
    EXPECT_DOUBLE_EQ(w.x, 15);
    EXPECT_DOUBLE_EQ(w.y, 0);
    EXPECT_FALSE(w.remote);
    EXPECT_NEAR(w.z, MedianDepth(10, 20, 20, 10), 0.01);

    // Pole-pole, AM = 10: plotted under the middle of A and M.
    const WorldPoint p = CalcFocusPoint(X(0), Remote(), X(10), Remote(), kUnit);
    EXPECT_DOUBLE_EQ(p.x, 5);
    EXPECT_DOUBLE_EQ(p.y, 0);
    EXPECT_DOUBLE_EQ(p.z, 8.659);
    EXPECT_FALSE(p.remote);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_NEAR(p.z, MedianDepth(10, inf, inf, inf), 0.01);
}

TEST(FocusPoint, GridUnitsAreScaledAndDepthIsRounded)
{
    // Dipole-dipole n = 2 in grid steps of 5 m.
    const WorldPoint f = CalcFocusPoint(GridPoint(1, 0, 0), GridPoint(0, 0, 0), GridPoint(3, 0, 0),
                                        GridPoint(4, 0, 0), WorldPoint(5, 5, 5));
    EXPECT_DOUBLE_EQ(f.x, 10);
    EXPECT_NEAR(f.z, MedianDepth(10, 15, 15, 20), 0.02);
    EXPECT_DOUBLE_EQ(f.z * 1000, std::round(f.z * 1000));
}

TEST(FocusPoint, AllRemoteGivesARemotePoint)
{
    EXPECT_TRUE(CalcFocusPoint(Remote(), Remote(), Remote(), Remote(), kUnit).remote);
}

TEST(AnFactor, ArraysOnALine)
{
    struct Case {
        const char* name;
        GridPoint a, b, m, n;
        bool ok;
        double aSpacing, nFactor;
    };
    const GridPoint R(0, 0, 0, true);
    const Case cases[] = {
        {"Wenner", GridPoint(0, 0, 0), GridPoint(3, 0, 0), GridPoint(1, 0, 0), GridPoint(2, 0, 0), true, 1, 1},
        {"dipole-dipole", GridPoint(1, 0, 0), GridPoint(0, 0, 0), GridPoint(3, 0, 0), GridPoint(4, 0, 0), true, 1, 2},
        {"dipole-dipole mirrored", GridPoint(3, 0, 0), GridPoint(4, 0, 0), GridPoint(1, 0, 0), GridPoint(0, 0, 0),
         true, 1, -2},
        {"pole-pole", GridPoint(0, 0, 0), R, GridPoint(4, 0, 0), R, true, 4, 1},
        {"all remote", R, R, R, R, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double a = -99, n = -99;
        EXPECT_EQ(Get_an(c.a, c.b, c.m, c.n, &a, &n), c.ok);
        EXPECT_DOUBLE_EQ(a, c.aSpacing);
        EXPECT_DOUBLE_EQ(n, c.nFactor);
    }
}

TEST(AnFactor, WorldFormAndLongerPotentialDipole)
{
    // A potential dipole longer than the current dipole: a is |AB|.
    double a = 0, n = 0;
    EXPECT_TRUE(Get_an(X(0), X(2), X(10), X(20), &a, &n));
    EXPECT_DOUBLE_EQ(a, 2);
    EXPECT_DOUBLE_EQ(n, 8 / 2.0);  // shortest vector M − B, length 8
}
