// The simulated earth against independent solutions: closed forms for the
// half-space, the surface image series of two layers, and a brute-force
// Simpson integration of the classical resistivity-transform recurrence for
// three layers, all written out here.

#include "sim/earth/earth_model.h"
#include "sim/earth/hankel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvalin::sim::earth {
namespace {

EarthPoint S(double x, double y = 0, double z = 0) { return EarthPoint{x, y, z}; }

double InvOrZero(const Pole& p, const Pole& q) {
    if (!p || !q)
        return 0;
    return 1.0 / std::sqrt(std::pow(p->x - q->x, 2) + std::pow(p->y - q->y, 2) + std::pow(p->z - q->z, 2));
}

// Surface geometric factor, written out: K = 2π / (1/AM − 1/AN − 1/BM + 1/BN).
double GeometricFactor(const Pole& a, const Pole& b, const Pole& m, const Pole& n) {
    return 2 * M_PI / (InvOrZero(a, m) - InvOrZero(a, n) - InvOrZero(b, m) + InvOrZero(b, n));
}

struct Array {
    const char* name;
    Pole a, b, m, n;
};

// The common arrays along x at spacing s (centred near the origin).
std::vector<Array> Arrays(double s) {
    return {
        {"Wenner", S(-1.5 * s), S(1.5 * s), S(-0.5 * s), S(0.5 * s)},
        {"Schlumberger", S(-3 * s), S(3 * s), S(-0.5 * s), S(0.5 * s)},
        {"dipole-dipole", S(-2 * s), S(-s), S(s), S(2 * s)},
        {"pole-dipole", S(0), std::nullopt, S(2 * s), S(3 * s)},
        {"pole-pole", S(0), std::nullopt, S(s), std::nullopt},
    };
}

// ---- Hankel transform on known pairs --------------------------------------------

TEST(HankelTransform, KnownPairsAndZeros) {
    EXPECT_NEAR(BesselJ0Zero(1), 2.404825557695773, 1e-13);
    EXPECT_NEAR(BesselJ0Zero(2), 5.520078110286311, 1e-13);
    EXPECT_NEAR(BesselJ0Zero(10), 30.634606468431975, 1e-12);
    struct Case {
        double a, r;
    } cases[] = {{1, 0}, {1, 0.5}, {1, 10}, {0.01, 100}, {50, 1}, {2, 300}};
    for (const Case& c : cases) {
        // ∫ e^{−aλ} J0(λr) dλ = 1/√(r² + a²);  ∫ λ e^{−aλ} J0(λr) dλ = a/(r² + a²)^{3/2}
        const double want0 = 1 / std::hypot(c.r, c.a);
        HankelStats st;
        const double got0 = HankelJ0([&](double l) { return std::exp(-c.a * l); }, c.r, 1e-12 * want0, &st);
        EXPECT_NEAR(got0, want0, 1e-9 * want0) << "a=" << c.a << " r=" << c.r;
        EXPECT_TRUE(st.converged);
        const double want1 = c.a / std::pow(c.r * c.r + c.a * c.a, 1.5);
        const double got1 =
            HankelJ0([&](double l) { return l * std::exp(-c.a * l); }, c.r, 1e-12 * want1, nullptr);
        EXPECT_NEAR(got1, want1, 1e-8 * want1) << "a=" << c.a << " r=" << c.r;
    }
}

// ---- half-space ---------------------------------------------------------------

TEST(HalfSpaceEarth, PotentialAndApparentResistivityOfTheCommonArrays) {
    const double rho = 100;
    std::vector<std::unique_ptr<EarthModel>> models;
    models.push_back(std::make_unique<HalfSpace>(rho));
    models.push_back(std::make_unique<LayeredEarth>(std::vector<Layer>{{rho, 0}}));
    for (const auto& model : models) {
        for (double r : {0.1, 1.0, 7.5, 250.0})
            EXPECT_NEAR(model->Potential(S(0), S(r)), rho / (2 * M_PI * r), 1e-9 * rho / (2 * M_PI * r));
        for (double s : {0.5, 2.0, 10.0, 80.0}) {
            for (const Array& ar : Arrays(s)) {
                const double rhoA =
                    GeometricFactor(ar.a, ar.b, ar.m, ar.n) * TransferResistance(*model, ar.a, ar.b, ar.m, ar.n);
                EXPECT_NEAR(rhoA, rho, 1e-9 * rho) << ar.name << " s=" << s;
            }
        }
    }
}

TEST(HalfSpaceEarth, BuriedSourceSeesItsSurfaceImage) {
    const double rho = 30;
    HalfSpace hs(rho);
    const EarthPoint src = S(1, 2, 5), at = S(4, -2, 3);
    const double r1 = std::sqrt(9 + 16 + 4), r2 = std::sqrt(9 + 16 + 64);
    EXPECT_NEAR(hs.Potential(src, at), rho / (4 * M_PI) * (1 / r1 + 1 / r2), 1e-12);
    EXPECT_TRUE(std::isinf(hs.Potential(src, src)));
    EXPECT_THROW(hs.Potential(S(0, 0, -1), at), std::invalid_argument);
    EXPECT_THROW(HalfSpace(0), std::invalid_argument);
}

TEST(LayeredEarthModel, EqualLayersByTheTransformAreTheHalfSpace) {
    const double rho = 55;
    LayeredEarth same({{rho, 3}, {rho, 4}, {rho, 0}}, LayeredEarth::Method::Hankel);
    for (double r : {0.3, 5.0, 60.0}) {
        const double want = rho / (2 * M_PI * r);
        EXPECT_NEAR(same.Potential(S(0), S(r)), want, 1e-7 * want);
    }
    // Kernel of equal layers: ρ·(e^{−λ|z−zs|} + e^{−λ(z+zs)}).
    for (double l : {0.01, 0.7, 9.0})
        EXPECT_NEAR(same.Kernel(l, 2.0, 5.0), rho * (std::exp(-3 * l) + std::exp(-7 * l)), 1e-12 * rho);
}

// ---- two layers -------------------------------------------------------------------

// Surface-to-surface image series, written out:
// V = ρ1 I/(2π)·[1/r + 2 Σ kⁿ / √(r² + (2nh)²)], k = (ρ2 − ρ1)/(ρ2 + ρ1).
double TwoLayerSurface(double rho1, double rho2, double h, double r) {
    const double k = (rho2 - rho1) / (rho2 + rho1);
    double sum = 1 / r, kn = 1;
    for (int n = 1; n < 200000; ++n) {
        kn *= k;
        const double t = 2 * kn / std::hypot(r, 2 * n * h);
        sum += t;
        if (std::fabs(t) < 1e-16 * sum)
            break;
    }
    return rho1 / (2 * M_PI) * sum;
}

double SurfaceRhoA(double rho1, double rho2, double h, const Array& ar) {
    auto v = [&](const Pole& src, const Pole& at) {
        if (!src || !at)
            return 0.0;
        return TwoLayerSurface(rho1, rho2, h, std::hypot(src->x - at->x, src->y - at->y));
    };
    const double r = v(ar.a, ar.m) - v(ar.a, ar.n) - v(ar.b, ar.m) + v(ar.b, ar.n);
    return GeometricFactor(ar.a, ar.b, ar.m, ar.n) * r;
}

TEST(TwoLayerEarth, TransformAgreesWithTheImageSeriesForSchlumbergerAndWenner) {
    const double rho1 = 100, h = 5;
    for (double ratio : {10.0, 0.1}) {
        const double rho2 = rho1 * ratio;
        LayeredEarth hankel({{rho1, h}, {rho2, 0}}, LayeredEarth::Method::Hankel);
        LayeredEarth images({{rho1, h}, {rho2, 0}}, LayeredEarth::Method::ImageSeries);
        double first = 0, last = 0;
        for (double ab2 : {0.5, 1.0, 2.0, 3.0, 5.0, 8.0, 12.0, 20.0, 30.0, 50.0, 70.0, 100.0}) {
            const Array schl{"Schlumberger", S(-ab2), S(ab2), S(-ab2 / 10), S(ab2 / 10)};
            const double a = 2 * ab2 / 3;
            const Array wenner{"Wenner", S(-1.5 * a), S(1.5 * a), S(-0.5 * a), S(0.5 * a)};
            for (const Array& ar : {schl, wenner}) {
                const double want = SurfaceRhoA(rho1, rho2, h, ar);
                const double k = GeometricFactor(ar.a, ar.b, ar.m, ar.n);
                const double viaHankel = k * TransferResistance(hankel, ar.a, ar.b, ar.m, ar.n);
                const double viaImages = k * TransferResistance(images, ar.a, ar.b, ar.m, ar.n);
                EXPECT_NEAR(viaHankel, want, 1e-3 * want) << ar.name << " AB/2=" << ab2 << " ratio=" << ratio;
                EXPECT_NEAR(viaImages, want, 1e-9 * want) << ar.name << " AB/2=" << ab2 << " ratio=" << ratio;
            }
            const double v = SurfaceRhoA(rho1, rho2, h, schl);
            if (ab2 == 0.5)
                first = v;
            last = v;
        }
        // Short spacings see the top layer, long ones the basement.
        EXPECT_NEAR(first, rho1, 0.01 * rho1) << ratio;
        EXPECT_LT(std::fabs(last - rho2), std::fabs(last - rho1)) << ratio;
    }
}


TEST(TwoLayerEarth, BuriedPointsByImagesAndByTransformAgree) {
    // Two independent solutions of the same boundary problem, with the source
    // and the point on either side of the interface (borehole electrodes).
    for (double ratio : {8.0, 0.2}) {
        const std::vector<Layer> layers{{50, 4}, {50 * ratio, 0}};
        LayeredEarth hankel(layers, LayeredEarth::Method::Hankel);
        LayeredEarth images(layers, LayeredEarth::Method::ImageSeries);
        const EarthPoint pts[] = {S(0, 0, 0), S(3, 0, 1.5), S(-2, 1, 6), S(10, 0, 9), S(0, 0, 4)};
        for (const auto& p : pts)
            for (const auto& q : pts) {
                if (&p == &q)
                    continue;
                const double want = images.Potential(p, q);
                EXPECT_NEAR(hankel.Potential(p, q), want, 1e-6 * std::fabs(want))
                    << "ratio " << ratio << " (" << p.x << "," << p.z << ") -> (" << q.x << "," << q.z << ")";
            }
    }
}

// ---- three layers ------------------------------------------------------------------

// Classical resistivity transform of a layered earth for surface source and
// point, by its recurrence from the basement up:
//   T_N = ρ_N,  T_i = ρ_i (T_{i+1} + ρ_i tanh λh_i) / (ρ_i + T_{i+1} tanh λh_i),
// and V(r) = I/(2π) ∫ T(λ) J0(λr) dλ = I/(2π)·[ρ1/r + ∫ (T − ρ1) J0(λr) dλ],
// the remainder by composite Simpson on a fine grid out to where it has died.
double ThreeLayerSurfaceBruteForce(const double rho[3], const double h[2], double r) {
    auto t = [&](double l) {
        double tt = rho[2];
        for (int i = 1; i >= 0; --i) {
            const double th = std::tanh(l * h[i]);
            tt = rho[i] * (tt + rho[i] * th) / (rho[i] + tt * th);
        }
        return tt - rho[0];
    };
    const double lmax = 40.0 / (2 * h[0]);
    const int n = 40000;
    const double dl = lmax / n;
    double sum = t(0) + (t(lmax) * std::cyl_bessel_j(0.0, lmax * r));
    for (int i = 1; i < n; ++i) {
        const double l = i * dl;
        sum += (i % 2 ? 4 : 2) * t(l) * std::cyl_bessel_j(0.0, l * r);
    }
    return (rho[0] / r + sum * dl / 3) / (2 * M_PI);
}

TEST(ThreeLayerEarth, TransformAgreesWithABruteForceIntegration) {
    const double rho[3] = {100, 10, 1000};
    const double h[2] = {2, 6};
    LayeredEarth earth({{rho[0], h[0]}, {rho[1], h[1]}, {rho[2], 0}});
    for (double r : {0.5, 2.0, 6.0, 15.0, 40.0, 100.0}) {
        const double want = ThreeLayerSurfaceBruteForce(rho, h, r);
        EXPECT_NEAR(earth.Potential(S(0), S(r)), want, 1e-4 * want) << "r=" << r;
    }
}

TEST(LayeredEarthModel, RefusesBadLayerSets) {
    EXPECT_THROW(LayeredEarth({}), std::invalid_argument);
    EXPECT_THROW(LayeredEarth(std::vector<Layer>(9, Layer{10, 1})), std::invalid_argument);
    EXPECT_THROW(LayeredEarth({{10, 0}, {20, 0}}), std::invalid_argument);
    EXPECT_THROW(LayeredEarth({{-1, 1}, {20, 0}}), std::invalid_argument);
    EXPECT_THROW(LayeredEarth({{10, 1}, {20, 2}, {5, 0}}, LayeredEarth::Method::ImageSeries), std::invalid_argument);
    EXPECT_NO_THROW(LayeredEarth(std::vector<Layer>(8, Layer{10, 1})));
}

TEST(LayeredEarthModel, EightLayersStayFiniteAndPositive) {
    std::vector<Layer> layers;
    for (int i = 0; i < 8; ++i)
        layers.push_back({i % 2 ? 10.0 : 300.0, 1.0 + i});
    LayeredEarth earth(layers);
    for (double r : {0.5, 10.0, 200.0}) {
        const double v = earth.Potential(S(0), S(r));
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GT(v, 0);
    }
    // Far out the deepest layer dominates.
    const double rhoA = 2 * M_PI * 5000 * earth.Potential(S(0), S(5000));
    EXPECT_NEAR(rhoA, 10.0, 1.0);
}

// ---- reciprocity ------------------------------------------------------------------

TEST(EarthReciprocity, SwappingCurrentAndPotentialDipolesKeepsTheTransferResistance) {
    std::vector<std::pair<const char*, std::unique_ptr<EarthModel>>> models;
    models.emplace_back("half-space", std::make_unique<HalfSpace>(70));
    models.emplace_back("two layers, images",
                        std::make_unique<LayeredEarth>(std::vector<Layer>{{70, 3}, {700, 0}},
                                                       LayeredEarth::Method::ImageSeries));
    models.emplace_back("two layers, transform",
                        std::make_unique<LayeredEarth>(std::vector<Layer>{{70, 3}, {7, 0}},
                                                       LayeredEarth::Method::Hankel));
    models.emplace_back("four layers", std::make_unique<LayeredEarth>(std::vector<Layer>{
                                           {70, 2}, {700, 3}, {20, 5}, {200, 0}}));
    models.emplace_back("sphere", std::make_unique<SphereInHalfSpace>(100, S(1, 0, 4), 2, 5));
    struct Quad {
        Pole a, b, m, n;
    } quads[] = {
        {S(-3), S(3), S(-1), S(1)},
        {S(0, 0, 1), S(2, 1, 7), S(5, 0, 0), S(6, -1, 2.5)}, // borehole electrodes
        {S(-4, 0, 2), std::nullopt, S(1, 0, 3), S(2, 0, 8)},
    };
    for (const auto& [name, model] : models)
        for (const Quad& q : quads) {
            const double fwd = TransferResistance(*model, q.a, q.b, q.m, q.n);
            const double rev = TransferResistance(*model, q.m, q.n, q.a, q.b);
            EXPECT_NEAR(fwd, rev, 1e-6 * std::fabs(fwd)) << name;
            EXPECT_TRUE(std::isfinite(fwd)) << name;
        }
}

// ---- buried sphere -----------------------------------------------------------------

TEST(BuriedSphere, ShowsAnAnomalyAboveItAndNoneFarAway) {
    const double rho = 100;
    const double s = 2;
    auto rhoA = [&](const EarthModel& m, double centre) {
        const Pole a = S(centre - 1.5 * s), b = S(centre + 1.5 * s), mm = S(centre - 0.5 * s), n = S(centre + 0.5 * s);
        return GeometricFactor(a, b, mm, n) * TransferResistance(m, a, b, mm, n);
    };
    SphereInHalfSpace conductive(rho, S(0, 0, 4), 2, 1);
    SphereInHalfSpace resistive(rho, S(0, 0, 4), 2, 10000);
    SphereInHalfSpace same(rho, S(0, 0, 4), 2, rho);
    EXPECT_LT(rhoA(conductive, 0), 0.99 * rho);
    EXPECT_GT(rhoA(resistive, 0), 1.005 * rho);
    EXPECT_NEAR(rhoA(same, 0), rho, 1e-9 * rho);
    EXPECT_NEAR(rhoA(conductive, 500), rho, 1e-4 * rho);
    // The anomaly fades as the sphere goes deeper.
    SphereInHalfSpace deeper(rho, S(0, 0, 8), 2, 1);
    EXPECT_GT(rhoA(deeper, 0), rhoA(conductive, 0));
    EXPECT_THROW(SphereInHalfSpace(rho, S(0, 0, 1), 2, 1), std::invalid_argument);
}

// Legendre polynomials P_0 … P_n at x, by the three-term recurrence.
std::vector<double> LegendreSeries(int n, double x) {
    std::vector<double> p(size_t(n) + 1, 1.0);
    if (n > 0)
        p[1] = x;
    for (int k = 2; k <= n; ++k)
        p[size_t(k)] = ((2.0 * k - 1) * x * p[size_t(k - 1)] - (k - 1.0) * p[size_t(k - 2)]) / k;
    return p;
}

// The exact potential of 1 A entering the surface straight above a sphere
// (radius a, resistivity rhoS, centre depth d) in a half-space rho, at a
// point p, written as an axisymmetric series about the centre: the source
// and its image give 2/|r + d z| = 2 Σ (−1)^k r^k P_k / d^(k+1); degree l of
// the arriving field comes back from the sphere as f_l a^(2l+1) r^-(l+1) P_l,
// f_l = l(rhoS − rho)/(l rho + (l + 1) rhoS); the sphere's image in the
// surface, at distance D = 2d above the centre, arrives as
// (−1)^l |r + D z|^-(l+1) P_l(cos θ') = Σ_k (−1)^(k+l) C(k+l, k) r^k P_k / D^(k+l+1)
// (the l-th derivative in D of 1/|r + D z|). Solved by iteration.
double AxialSpherePotential(double rho, double rhoS, double a, double d, double px, double pz) {
    const int L = 90;
    const double dd = d / a, D = 2 * dd;
    std::vector<double> f(L + 1, 0.0), primary(L + 1), alpha(L + 1), next(L + 1);
    for (int l = 1; l <= L; ++l)
        f[size_t(l)] = l * (rhoS - rho) / (l * rho + (l + 1) * rhoS);
    for (int k = 0; k <= L; ++k)
        primary[size_t(k)] = 2 * (k % 2 ? -1.0 : 1.0) / std::pow(dd, k + 1);
    // C(k+l, k) / D^(k+l+1), built up without overflow.
    std::vector<std::vector<double>> t(L + 1, std::vector<double>(L + 1));
    for (int k = 0; k <= L; ++k)
        for (int l = 0; l <= L; ++l) {
            const double logC = std::lgamma(k + l + 1.0) - std::lgamma(k + 1.0) - std::lgamma(l + 1.0);
            t[size_t(k)][size_t(l)] = ((k + l) % 2 ? -1.0 : 1.0) * std::exp(logC - (k + l + 1) * std::log(D));
        }
    alpha = primary;
    for (int it = 0; it < 200; ++it) {
        for (int k = 0; k <= L; ++k) {
            double v = primary[size_t(k)];
            for (int l = 1; l <= L; ++l)
                v += t[size_t(k)][size_t(l)] * f[size_t(l)] * alpha[size_t(l)];
            next[size_t(k)] = v;
        }
        alpha.swap(next);
    }
    // At p (scaled by a): the sphere's field and that of its image.
    auto field = [&](double x, double z) {
        const double r = std::hypot(x, z);
        const std::vector<double> P = LegendreSeries(L, z / r);
        double v = 0;
        for (int l = 1; l <= L; ++l)
            v += f[size_t(l)] * alpha[size_t(l)] * std::pow(r, -(l + 1)) * P[size_t(l)];
        return v;
    };
    const double x = px / a;
    const double secondary = field(x, pz / a - dd) + field(x, -pz / a - dd);
    const double toSource = 2 / std::hypot(px, pz);
    return rho / (4 * M_PI) * (toSource + secondary / a);
}

// Against the exact series, at centre depth two radii (where an induced
// dipole alone is off by several per cent): surface and borehole points, a
// conducting and a resisting sphere.
TEST(BuriedSphere, MatchesTheExactSeriesAtTwoRadiiDepth) {
    const double rho = 100, a = 2, d = 4;
    for (const double rhoS : {1.0, 10000.0}) {
        SphereInHalfSpace sphere(rho, S(0, 0, d), a, rhoS);
        const HalfSpace plain(rho);
        struct At {
            double x, z;
        } points[] = {{0.5, 0}, {1, 0}, {2, 0}, {4, 0}, {8, 0}, {20, 0}, {3, 4}, {5, 1.5}};
        for (const At& p : points) {
            SCOPED_TRACE(testing::Message() << "rho sphere " << rhoS << " at " << p.x << ", " << p.z);
            const double exact = AxialSpherePotential(rho, rhoS, a, d, p.x, p.z);
            const double got = sphere.Potential(S(0), S(p.x, 0, p.z));
            EXPECT_NEAR(got, exact, 1e-3 * std::fabs(exact));
            // The anomaly itself, which carries the sphere.
            const double background = plain.Potential(S(0), S(p.x, 0, p.z));
            EXPECT_NEAR(got - background, exact - background, 1e-4 * std::fabs(exact - background) + 1e-12);
        }
    }
}

// ---- electrodes ----------------------------------------------------------------------

TEST(ElectrodeContact, LoadIsBothContactsLessTheMutualTermAndOpenWithoutContact) {
    const double rho = 100;
    HalfSpace hs(rho);
    Electrode a{S(0), 800, true}, b{S(10), 1200, true};
    EXPECT_NEAR(LoadResistance(hs, a, b), 2000 - 2 * rho / (2 * M_PI * 10), 1e-9);
    Electrode remote{std::nullopt, 50, true};
    EXPECT_NEAR(LoadResistance(hs, a, remote), 850, 1e-12);
    b.contact = false;
    EXPECT_TRUE(std::isinf(LoadResistance(hs, a, b)));
    Electrode tiny{S(0.01), 0, true}, tiny2{S(0.02), 0, true};
    EXPECT_EQ(LoadResistance(hs, tiny, tiny2), 0.0);
}

} // namespace
} // namespace korvalin::sim::earth
