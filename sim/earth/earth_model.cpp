#include "sim/earth/earth_model.h"

#include "sim/earth/hankel.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace korvalin::sim::earth {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kFourPi = 4 * M_PI;

void CheckPoint(const EarthPoint& p) {
    if (!(p.z >= 0) || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        throw std::invalid_argument("earth point above the surface or not finite");
}

double Horizontal(const EarthPoint& a, const EarthPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// 1/R to a point at depth p on the source's vertical, seen from depth z.
double InvDist(double r, double z, double p) { return 1.0 / std::hypot(r, z - p); }

// 1/R + 1/R' of a source and its image in the surface.
double HalfSpaceSum(const EarthPoint& s, const EarthPoint& at) {
    const double r = Horizontal(s, at);
    if (r == 0 && s.z == at.z)
        return kInf;
    return InvDist(r, at.z, s.z) + InvDist(r, at.z, -s.z);
}

bool PositiveFinite(double v) { return v > 0 && std::isfinite(v); }

} // namespace

// ---- half-space -------------------------------------------------------------

HalfSpace::HalfSpace(double resistivityOhmM) : m_rho(resistivityOhmM) {
    if (!PositiveFinite(m_rho))
        throw std::invalid_argument("resistivity must be positive");
}

double HalfSpace::Potential(const EarthPoint& source, const EarthPoint& at) const {
    CheckPoint(source);
    CheckPoint(at);
    return m_rho / kFourPi * HalfSpaceSum(source, at);
}

// ---- layered earth ----------------------------------------------------------

LayeredEarth::LayeredEarth(std::vector<Layer> layers, Method method) : m_layers(std::move(layers)), m_method(method) {
    const int n = static_cast<int>(m_layers.size());
    if (n < 1 || n > kMaxLayers)
        throw std::invalid_argument("a layered earth has 1 to 8 layers");
    double top = 0;
    for (int i = 0; i < n; ++i) {
        if (!PositiveFinite(m_layers[i].resistivityOhmM))
            throw std::invalid_argument("layer resistivity must be positive");
        if (i + 1 < n && !PositiveFinite(m_layers[i].thicknessM))
            throw std::invalid_argument("layer thickness must be positive");
        m_top.push_back(top);
        if (i + 1 < n)
            top += m_layers[i].thicknessM;
    }
    if (m_method == Method::ImageSeries && n != 2)
        throw std::invalid_argument("the image series is for two layers");
}

int LayeredEarth::LayerAt(double z) const {
    int j = 0;
    while (j + 1 < static_cast<int>(m_top.size()) && z >= m_top[j + 1])
        ++j;
    return j;
}

double LayeredEarth::Potential(const EarthPoint& source, const EarthPoint& at) const {
    switch (m_method) {
    case Method::ImageSeries:
        return ImageSeriesPotential(source, at);
    case Method::Hankel:
        return HankelPotential(source, at);
    case Method::Auto:
        break;
    }
    if (m_layers.size() == 1) {
        CheckPoint(source);
        CheckPoint(at);
        return m_layers[0].resistivityOhmM / kFourPi * HalfSpaceSum(source, at);
    }
    if (m_layers.size() == 2) {
        const double r1 = m_layers[0].resistivityOhmM, r2 = m_layers[1].resistivityOhmM;
        // Near-total reflection makes the series crawl; the transform does not mind.
        if (std::fabs((r2 - r1) / (r2 + r1)) < 0.999)
            return ImageSeriesPotential(source, at);
    }
    return HankelPotential(source, at);
}

// Images of a source in a layer of thickness h (resistivity ρ1) over a
// basement (ρ2), reflection coefficient k = (ρ2 − ρ1)/(ρ2 + ρ1), surface
// reflecting with +1. Source and point in the layer: the source at zs and its
// surface image −zs, each with images at ±2nh of weight kⁿ. Point below the
// interface: only the downgoing images (±zs − 2nh) reach it, transmitted with
// 1 + k. Source below the interface: direct, the interface image at 2h − zs
// with −k, and what leaked into the layer, bounced at the surface and came
// back, (1 − k²) kⁿ at −zs − 2nh. The last case by reciprocity.
double LayeredEarth::ImageSeriesPotential(const EarthPoint& source, const EarthPoint& at) const {
    if (m_layers.size() != 2)
        throw std::invalid_argument("the image series is for two layers");
    CheckPoint(source);
    CheckPoint(at);
    const double rho1 = m_layers[0].resistivityOhmM, rho2 = m_layers[1].resistivityOhmM;
    const double h = m_layers[0].thicknessM;
    const double k = (rho2 - rho1) / (rho2 + rho1);
    const double r = Horizontal(source, at);
    if (r == 0 && source.z == at.z)
        return kInf;

    EarthPoint s = source, p = at;
    bool sIn1 = s.z < h, pIn1 = p.z < h;
    if (!sIn1 && pIn1) { // reciprocity: G(s, p) = G(p, s)
        std::swap(s, p);
        sIn1 = true;
        pIn1 = false;
    }
    const double zs = s.z, z = p.z;
    // Sum of kⁿ·term(n), n ≥ 1, until the remaining tail (bounded by the
    // geometric series of the current term) no longer shows.
    auto series = [&](auto term) {
        double sum = 0, kn = 1;
        for (int n = 1; n < 10000000; ++n) {
            kn *= k;
            if (kn == 0)
                break;
            const double t = kn * term(n);
            sum += t;
            if (std::fabs(t) / (1 - std::fabs(k)) <= 1e-15 * std::fabs(sum) || std::fabs(t) < 1e-300)
                break;
        }
        return sum;
    };
    if (sIn1 && pIn1) {
        const double direct = InvDist(r, z, zs) + InvDist(r, z, -zs);
        const double images = series([&](int n) {
            const double d = 2.0 * n * h;
            return InvDist(r, z, zs + d) + InvDist(r, z, -zs + d) + InvDist(r, z, zs - d) + InvDist(r, z, -zs - d);
        });
        return rho1 / kFourPi * (direct + images);
    }
    if (sIn1) { // point in the basement
        const double direct = InvDist(r, z, zs) + InvDist(r, z, -zs);
        const double images = series([&](int n) {
            const double d = 2.0 * n * h;
            return InvDist(r, z, zs - d) + InvDist(r, z, -zs - d);
        });
        return rho1 * (1 + k) / kFourPi * (direct + images);
    }
    // both in the basement
    const double direct = InvDist(r, z, zs) - k * InvDist(r, z, 2 * h - zs);
    const double leak = InvDist(r, z, -zs) + series([&](int n) { return InvDist(r, z, -zs - 2.0 * n * h); });
    return rho2 / kFourPi * (direct + (1 - k * k) * leak);
}

// The layer kernel by the boundary conditions at λ: in layer j (top d_j,
// thickness t_j) the potential's λ-component is
//     a_j·e^{−λ(z−d_j)} + b_j·e^{−λ(d_{j+1}−z)}   (+ ρ_s·e^{−λ|z−zs|} in the source layer),
// with no b in the basement. Every exponential is at most 1 inside its layer,
// so the system stays well conditioned at any λ. Equations: no normal current
// at the surface; potential and normal current continuous at each interface.
double LayeredEarth::Kernel(double lambda, double zs, double z) const {
    const int n = static_cast<int>(m_layers.size());
    const int unknowns = 2 * n - 1; // a_0..a_{n-1}, b_0..b_{n-2}
    const int s = LayerAt(zs), rl = LayerAt(z);
    const double rhoS = m_layers[s].resistivityOhmM;
    auto aIdx = [](int j) { return j; };
    auto bIdx = [n](int j) { return n + j; };
    auto ex = [&](int j) { // e^{−λ t_j}
        return j + 1 < n ? std::exp(-lambda * m_layers[j].thicknessM) : 0.0;
    };
    // Primary field of the source layer at depth d and its z-derivative / λ.
    // An interface at the source's own depth counts as above it.
    auto prim = [&](double d) { return rhoS * std::exp(-lambda * std::fabs(d - zs)); };
    auto primDz = [&](double d) { return d <= zs ? prim(d) : -prim(d); };

    double A[2 * kMaxLayers - 1][2 * kMaxLayers] = {};
    const int rhs = unknowns;
    int row = 0;
    // Surface: dV/dz = 0 at z = 0 (layer 0).
    A[row][aIdx(0)] = -1;
    if (n > 1)
        A[row][bIdx(0)] = ex(0);
    if (s == 0)
        A[row][rhs] = -primDz(0.0);
    ++row;
    for (int i = 1; i < n; ++i) {
        const double d = m_top[i];
        const double eu = ex(i - 1), el = ex(i);
        const double ru = m_layers[i - 1].resistivityOhmM, rl2 = m_layers[i].resistivityOhmM;
        // continuity of the potential: upper side − lower side = 0
        A[row][aIdx(i - 1)] = eu;
        A[row][bIdx(i - 1)] = 1;
        A[row][aIdx(i)] = -1;
        if (i + 1 < n)
            A[row][bIdx(i)] = -el;
        A[row][rhs] = (s == i ? prim(d) : 0.0) - (s == i - 1 ? prim(d) : 0.0);
        ++row;
        // continuity of the normal current (1/ρ)·dV/dz, divided by λ
        A[row][aIdx(i - 1)] = -eu / ru;
        A[row][bIdx(i - 1)] = 1 / ru;
        A[row][aIdx(i)] = 1 / rl2;
        if (i + 1 < n)
            A[row][bIdx(i)] = -el / rl2;
        A[row][rhs] = (s == i ? primDz(d) / rl2 : 0.0) - (s == i - 1 ? primDz(d) / ru : 0.0);
        ++row;
    }
    // Gaussian elimination with partial pivoting.
    for (int c = 0; c < unknowns; ++c) {
        int piv = c;
        for (int i = c + 1; i < unknowns; ++i)
            if (std::fabs(A[i][c]) > std::fabs(A[piv][c]))
                piv = i;
        if (piv != c)
            for (int j = 0; j <= unknowns; ++j)
                std::swap(A[c][j], A[piv][j]);
        const double p = A[c][c];
        for (int i = c + 1; i < unknowns; ++i) {
            const double f = A[i][c] / p;
            if (f == 0)
                continue;
            for (int j = c; j <= unknowns; ++j)
                A[i][j] -= f * A[c][j];
        }
    }
    double x[2 * kMaxLayers - 1];
    for (int i = unknowns - 1; i >= 0; --i) {
        double v = A[i][rhs];
        for (int j = i + 1; j < unknowns; ++j)
            v -= A[i][j] * x[j];
        x[i] = v / A[i][i];
    }
    double f = x[aIdx(rl)] * std::exp(-lambda * (z - m_top[rl]));
    if (rl + 1 < n)
        f += x[bIdx(rl)] * std::exp(-lambda * (m_top[rl + 1] - z));
    if (rl == s)
        f += prim(z);
    return f;
}

double LayeredEarth::HankelPotential(const EarthPoint& source, const EarthPoint& at) const {
    CheckPoint(source);
    CheckPoint(at);
    const double r = Horizontal(source, at);
    const double zs = source.z, z = at.z;
    if (r == 0 && zs == z)
        return kInf;
    const double rhoS = m_layers[LayerAt(zs)].resistivityOhmM;
    // The source layer's own half-space, ρs·(e^{−λ|z−zs|} + e^{−λ(z+zs)}),
    // transforms in closed form to ρs·(1/R + 1/R'); only the remainder, which
    // the interfaces make and which decays with λ, is integrated.
    const double analytic = rhoS * (InvDist(r, z, zs) + InvDist(r, z, -zs));
    auto rest = [&](double lambda) {
        return Kernel(lambda, zs, z) - rhoS * (std::exp(-lambda * std::fabs(z - zs)) + std::exp(-lambda * (z + zs)));
    };
    const double tol = 1e-10 * analytic;
    return (analytic + HankelJ0(rest, r, tol)) / kFourPi;
}

// ---- sphere -------------------------------------------------------------------

SphereInHalfSpace::SphereInHalfSpace(double resistivityOhmM, EarthPoint centre, double radiusM,
                                     double sphereResistivityOhmM)
    : m_rho(resistivityOhmM), m_c(centre), m_a(radiusM), m_rhoSphere(sphereResistivityOhmM) {
    if (!PositiveFinite(m_rho) || !PositiveFinite(m_rhoSphere) || !PositiveFinite(m_a))
        throw std::invalid_argument("sphere: resistivities and radius must be positive");
    if (!(m_c.z > m_a))
        throw std::invalid_argument("sphere must lie wholly below the surface");
    m_contrast = (m_rho - m_rhoSphere) / (m_rho + 2 * m_rhoSphere);
}

// D(p) = (p − c)/max(|p − c|, a)³ + mirror((p − c')/|p − c'|³), c' the centre's
// image above the surface and "mirror" flipping the vertical component: the
// field of the dipole and of its image (or, inside the sphere, the uniform
// interior field). The primary field at the centre from a source at p is
// −ρ/(4π)·D(p) as well, so the response −M a³ ρ/(4π) D(s)·D(p) is symmetric.
void SphereInHalfSpace::DipoleFactor(const EarthPoint& p, double out[3]) const {
    const double dx = p.x - m_c.x, dy = p.y - m_c.y, dz = p.z - m_c.z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double d3 = std::pow(std::max(d, m_a), 3);
    const double iz = p.z + m_c.z; // p − c' vertically
    const double di = std::sqrt(dx * dx + dy * dy + iz * iz);
    const double di3 = di * di * di;
    out[0] = dx / d3 + dx / di3;
    out[1] = dy / d3 + dy / di3;
    out[2] = dz / d3 - iz / di3;
}

double SphereInHalfSpace::Potential(const EarthPoint& source, const EarthPoint& at) const {
    CheckPoint(source);
    CheckPoint(at);
    const double primary = m_rho / kFourPi * HalfSpaceSum(source, at);
    double ds[3], dp[3];
    DipoleFactor(source, ds);
    DipoleFactor(at, dp);
    const double dot = ds[0] * dp[0] + ds[1] * dp[1] + ds[2] * dp[2];
    return primary - m_contrast * m_a * m_a * m_a * m_rho / kFourPi * dot;
}

// ---- superposition --------------------------------------------------------------

double TransferResistance(const EarthModel& model, const Pole& a, const Pole& b, const Pole& m, const Pole& n) {
    auto g = [&](const Pole& src, const Pole& at) {
        if (!src || !at)
            return 0.0;
        return model.Potential(*src, *at);
    };
    return (g(a, m) - g(a, n)) - (g(b, m) - g(b, n));
}

double LoadResistance(const EarthModel& model, const Electrode& a, const Electrode& b) {
    if (!a.contact || !b.contact)
        return kInf;
    double mutual = 0;
    if (a.position && b.position)
        mutual = model.Potential(*a.position, *b.position);
    const double r = a.contactOhm + b.contactOhm - 2 * mutual;
    return r > 0 ? r : 0.0;
}

} // namespace korvalin::sim::earth
