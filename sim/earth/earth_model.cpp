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

namespace {

constexpr int kL = SphereInHalfSpace::kDegree;

int Index(int l, int m) { return l * (l + 1) / 2 + m; }

// Schmidt semi-normalised associated Legendre functions S_l^m(x), l ≤ kL,
// for which P_l(cos γ) = Σ_m S_l^m(x) S_l^m(x') cos m(φ − φ').
void Schmidt(double x, std::vector<double>& out)
{
    out.assign(size_t(Index(kL, kL) + 1), 0.0);
    const double sn = std::sqrt(std::max(0.0, 1 - x * x));
    out[0] = 1;
    for (int m = 0; m <= kL; ++m) {
        if (m == 1)
            out[size_t(Index(1, 1))] = sn;
        else if (m > 1)
            out[size_t(Index(m, m))] = std::sqrt((2.0 * m - 1) / (2.0 * m)) * sn * out[size_t(Index(m - 1, m - 1))];
        if (m + 1 <= kL)
            out[size_t(Index(m + 1, m))] = std::sqrt(2.0 * m + 1) * x * out[size_t(Index(m, m))];
        for (int l = m + 2; l <= kL; ++l)
            out[size_t(Index(l, m))] =
                ((2.0 * l - 1) * x * out[size_t(Index(l - 1, m))] -
                 std::sqrt(double((l - 1) * (l - 1) - m * m)) * out[size_t(Index(l - 2, m))]) /
                std::sqrt(double(l * l - m * m));
    }
}

struct Polar {
    double r, x, phi; // distance, cos θ (θ from the depth axis), azimuth
};

Polar PolarOf(double dx, double dy, double dz)
{
    const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
    return {r, r > 0 ? dz / r : 1.0, std::atan2(dy, dx)};
}

// Gauss–Legendre nodes and weights on [−1, 1].
void GaussLegendre(int n, std::vector<double>& x, std::vector<double>& w)
{
    x.assign(size_t(n), 0.0);
    w.assign(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) {
        double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), pp = 0;
        for (int it = 0; it < 100; ++it) {
            double p1 = 1, p2 = 0;
            for (int k = 1; k <= n; ++k) {
                const double p3 = p2;
                p2 = p1;
                p1 = ((2.0 * k - 1) * z * p2 - (k - 1.0) * p3) / k;
            }
            pp = n * (z * p1 - p2) / (z * z - 1);
            const double dz = p1 / pp;
            z -= dz;
            if (std::fabs(dz) < 1e-15)
                break;
        }
        x[size_t(i)] = z;
        w[size_t(i)] = 2 / ((1 - z * z) * pp * pp);
    }
}

// Inverse of a small dense matrix (row-major), by Gauss–Jordan with pivots.
std::vector<double> Inverse(std::vector<double> a, int n)
{
    std::vector<double> inv(size_t(n * n), 0.0);
    for (int i = 0; i < n; ++i)
        inv[size_t(i * n + i)] = 1;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[size_t(r * n + col)]) > std::fabs(a[size_t(pivot * n + col)]))
                pivot = r;
        for (int k = 0; k < n; ++k) {
            std::swap(a[size_t(col * n + k)], a[size_t(pivot * n + k)]);
            std::swap(inv[size_t(col * n + k)], inv[size_t(pivot * n + k)]);
        }
        const double d = a[size_t(col * n + col)];
        for (int k = 0; k < n; ++k) {
            a[size_t(col * n + k)] /= d;
            inv[size_t(col * n + k)] /= d;
        }
        for (int r = 0; r < n; ++r) {
            if (r == col)
                continue;
            const double f = a[size_t(r * n + col)];
            if (f == 0)
                continue;
            for (int k = 0; k < n; ++k) {
                a[size_t(r * n + k)] -= f * a[size_t(col * n + k)];
                inv[size_t(r * n + k)] -= f * inv[size_t(col * n + k)];
            }
        }
    }
    return inv;
}

} // namespace

SphereInHalfSpace::SphereInHalfSpace(double resistivityOhmM, EarthPoint centre, double radiusM,
                                     double sphereResistivityOhmM)
    : m_rho(resistivityOhmM), m_c(centre), m_a(radiusM), m_rhoSphere(sphereResistivityOhmM) {
    if (!PositiveFinite(m_rho) || !PositiveFinite(m_rhoSphere) || !PositiveFinite(m_a))
        throw std::invalid_argument("sphere: resistivities and radius must be positive");
    if (!(m_c.z > m_a))
        throw std::invalid_argument("sphere must lie wholly below the surface");
    m_response.assign(kL + 1, 0.0);
    for (int l = 1; l <= kL; ++l)
        m_response[size_t(l)] = l * (m_rhoSphere - m_rho) / (l * m_rho + (l + 1) * m_rhoSphere);

    // The image of the sphere's field, expanded about the centre: degree l'
    // of the sphere's field gives, after mirroring in the surface, a field
    // regular at the centre whose degree-l part is image[l][l'] (the order m
    // stays: the image lies straight above). Projected on the sphere's own
    // surface by quadrature, in units of the radius.
    const double depth = m_c.z / m_a;
    std::vector<double> nodes, weights, leg, legImage;
    GaussLegendre(2 * kL + 8, nodes, weights);
    m_solve.assign(kL + 1, {});
    for (int m = 0; m <= kL; ++m) {
        const int n = kL - m + 1;
        std::vector<double> a(size_t(n * n), 0.0);
        for (size_t j = 0; j < nodes.size(); ++j) {
            const double x = nodes[j], sn = std::sqrt(1 - x * x);
            // The surface point (sin θ, 0, cos θ) and its mirror image.
            const Polar im = PolarOf(sn, 0, -2 * depth - x);
            Schmidt(x, leg);
            Schmidt(im.x, legImage);
            for (int l = m; l <= kL; ++l) {
                const double norm = (2.0 * l + 1) / (2.0 * (m == 0 ? 1 : 2));
                for (int lp = std::max(m, 1); lp <= kL; ++lp) {
                    const double g = legImage[size_t(Index(lp, m))] * std::pow(im.r, -(lp + 1));
                    a[size_t((l - m) * n + (lp - m))] += weights[j] * g * leg[size_t(Index(l, m))] * norm;
                }
            }
        }
        // α = α_primary + image · response · α.
        std::vector<double> sys(size_t(n * n), 0.0);
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k)
                sys[size_t(r * n + k)] = (r == k ? 1.0 : 0.0) - a[size_t(r * n + k)] * m_response[size_t(k + m)];
        m_solve[size_t(m)] = Inverse(std::move(sys), n);
    }
}

double SphereInHalfSpace::ScaledSecondary(const EarthPoint& source, const EarthPoint& at) const
{
    const double a = m_a;
    auto rel = [&](const EarthPoint& p, double zSign) {
        return PolarOf((p.x - m_c.x) / a, (p.y - m_c.y) / a, (zSign * p.z - m_c.z) / a);
    };
    // The arriving field of the source and its image in the surface, about
    // the centre: Σ r^l S_l^m (α_c cos mφ + α_s sin mφ).
    Coefficients alpha{std::vector<double>(size_t(Index(kL, kL) + 1), 0.0),
                       std::vector<double>(size_t(Index(kL, kL) + 1), 0.0)};
    std::vector<double> leg;
    for (double zSign : {1.0, -1.0}) {
        const Polar q = rel(source, zSign);
        Schmidt(q.x, leg);
        for (int l = 0; l <= kL; ++l) {
            const double radial = std::pow(q.r, -(l + 1));
            for (int m = 0; m <= l; ++m) {
                alpha.c[size_t(Index(l, m))] += radial * leg[size_t(Index(l, m))] * std::cos(m * q.phi);
                alpha.s[size_t(Index(l, m))] += radial * leg[size_t(Index(l, m))] * std::sin(m * q.phi);
            }
        }
    }
    // With the sphere's field and its image: solved order by order.
    Coefficients total = alpha;
    for (int m = 0; m <= kL; ++m) {
        const int n = kL - m + 1;
        const std::vector<double>& inv = m_solve[size_t(m)];
        for (std::vector<double>* part : {&total.c, &total.s}) {
            const std::vector<double>& in = part == &total.c ? alpha.c : alpha.s;
            for (int r = 0; r < n; ++r) {
                double v = 0;
                for (int k = 0; k < n; ++k)
                    v += inv[size_t(r * n + k)] * in[size_t(Index(k + m, m))];
                (*part)[size_t(Index(r + m, m))] = v;
            }
        }
    }
    const Polar p = rel(at, 1.0);
    if (p.r < 1) {
        // Inside: the whole potential, Σ r^l S (α + response·α) — less the
        // primary the caller adds.
        Schmidt(p.x, leg);
        double v = 0;
        for (int l = 0; l <= kL; ++l)
            for (int m = 0; m <= l; ++m) {
                const double k = 1 + m_response[size_t(l)];
                v += std::pow(p.r, l) * leg[size_t(Index(l, m))] * k *
                     (total.c[size_t(Index(l, m))] * std::cos(m * p.phi) +
                      total.s[size_t(Index(l, m))] * std::sin(m * p.phi));
            }
        return v - HalfSpaceSum(source, at) * a;
    }
    double v = 0;
    for (double zSign : {1.0, -1.0}) {
        const Polar u = rel(at, zSign);
        Schmidt(u.x, leg);
        for (int l = 1; l <= kL; ++l) {
            const double radial = std::pow(u.r, -(l + 1)) * m_response[size_t(l)];
            for (int m = 0; m <= l; ++m)
                v += radial * leg[size_t(Index(l, m))] *
                     (total.c[size_t(Index(l, m))] * std::cos(m * u.phi) +
                      total.s[size_t(Index(l, m))] * std::sin(m * u.phi));
        }
    }
    return v;
}

double SphereInHalfSpace::Potential(const EarthPoint& source, const EarthPoint& at) const {
    CheckPoint(source);
    CheckPoint(at);
    const double primary = m_rho / kFourPi * HalfSpaceSum(source, at);
    if (!std::isfinite(primary))
        return primary;
    auto inside = [&](const EarthPoint& p) {
        return std::hypot(p.x - m_c.x, p.y - m_c.y, p.z - m_c.z) < m_a;
    };
    // The field of a source inside the sphere is not expanded; the Green's
    // function is symmetric, so its electrode is taken as the point seen.
    const bool swap = inside(source);
    if (swap && inside(at))
        throw std::invalid_argument("sphere: both electrodes inside the sphere");
    const double secondary = swap ? ScaledSecondary(at, source) : ScaledSecondary(source, at);
    return primary + m_rho / kFourPi / m_a * secondary;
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
