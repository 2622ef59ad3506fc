/*
 * Computes the geometry of a four-electrode reading with current electrodes A, B and potential
 * electrodes M, N: the geometric factor, the point in the ground to plot it at, and the spacing a
 * with its multiple n. Remote electrodes run through all of it: their distances become infinite,
 * so their terms vanish, and midpoints ignore them. CalcFocusPoint scales the electrodes, averages
 * their positions and takes the depth from CalcFocusDepth, which runs GoldenSectionSearch over
 * FocusResidual.
 */
#include "core/geometric_factor.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <wx/log.h>

namespace korvalin {

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Scaled {
    double x, y, z;
};

// A remote electrode is put at the largest finite coordinates, so every
// distance to a real electrode overflows to infinity and its term drops out.
Scaled ScaleForFactor(const Point3D<double>& p, double sx, double sy, double sz)
{
    if (p.remote)
        return {DBL_MAX, DBL_MAX, DBL_MAX};
    return {p.x * sx, p.y * sy, p.z * sz};
}

// 1/distance, with 0 for anything not finite. Two remote points differ by 0, which would give 1/0;
// the check turns that into 0, so a remote pair drops out as well. Coincident electrodes are
// treated the same way.
double ReciprocalDistance(const Scaled& p, const Scaled& q)
{
    const double dx = p.x - q.x;
    const double dy = p.y - q.y;
    const double dz = p.z - q.z;
    const double t = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
    return std::isfinite(t) ? t : 0.0;
}

// Distances of the focus-depth search, in this order, and the fraction of
// the signal the depth is searched for.
struct FocusRecord {
    double bm;
    double bn;
    double am;
    double an;
    double target;
};

// Share of the term u = 1/distance that comes from above depth z: 0 at the surface, rising towards
// u with depth. For a distance of 10 (u = 0.1) and z = 8.66, t is 1.732, the root is 2 and the
// result 0.05, half of u.
double PartAbove(double u, double z)
{
    const double t = 2.0 * z * u;
    return u * (1.0 - 1.0 / std::sqrt(1.0 + t * t));
}

// |fraction of the four-electrode signal from above depth z − target|.
double FocusResidual(double z, void* user)
{
    const FocusRecord& r = *static_cast<const FocusRecord*>(user);
    const double d[4] = {r.bm, r.bn, r.am, r.an};
    double u[4];
    for (int i = 0; i < 4; ++i)
        u[i] = d[i] == 0.0 ? std::numeric_limits<double>::infinity() : 1.0 / d[i];
    // The signs are those of the geometric factor's sum, all reversed; the reversal cancels in num
    // / den. The order must match d above and the denominator below.
    const double num = ((PartAbove(u[0], z) - PartAbove(u[1], z)) - PartAbove(u[2], z)) + PartAbove(u[3], z);
    const double den = ((u[0] - u[1]) - u[2]) + u[3];
    return std::fabs(num / den - r.target);
}

template <class P>
P Difference(const P& a, const P& b)
{
    return detail::RemoteRule(a, b, [](double p, double q) { return p - q; });
}

// Takes a as the smaller of MN and AB, and n as the shortest current-to-potential distance divided
// by a, negative when that vector points towards lower x. With B, A, M, N at x = 0, 1, 3, 4, a is
// 1 and n is 2; with N, M, A, B at 0, 1, 3, 4, n is -2. Both outputs are written on every path.
template <class P>
bool GetAnImpl(const P& a, const P& b, const P& m, const P& n, double* aOut, double* nOut)
{
    const P candidates[4] = {Difference(m, a), Difference(n, a), Difference(m, b), Difference(n, b)};
    // The shortest vector that is not remote; on ties the earlier one stays.
    const P* d = nullptr;
    // Iterates by reference because d keeps the address of an array element after the loop.
    for (const P& c : candidates) {
        if (c.remote)
            continue;
        if (!d || d->Length() > c.Length())
            d = &c;
    }

    if (!m.remote && !n.remote) {
        double spacing = Difference(n, m).Length();
        if (!a.remote && !b.remote) {
            const double ab = Difference(b, a).Length();
            if (spacing > ab)
                spacing = ab;
        }
        *aOut = spacing;
        if (d) {
            double factor = d->Length() / spacing;
            if (d->x < 0)
                factor = -factor;
            *nOut = factor;
            return true;
        }
        // M and N are real but A and B are both remote: a is still MN, so the call succeeds with n
        // set to 1.
        wxLogDebug(wxT("Get_an: an factor invalid"));
        *nOut = 1;
        return true;
    }

    // M or N is remote, so there is no MN to measure; the shortest real current-to-potential
    // distance serves as a. With only A and M real, that is AM.
    if (d) {
        *aOut = d->Length();
        wxLogDebug(wxT("Get_an: an factor invalid"));
        *nOut = 1;
        return true;
    }
    wxLogDebug(wxT("Get_an: a factor invalid"));
    *aOut = 1;
    wxLogDebug(wxT("Get_an: an factor invalid"));
    *nOut = 1;
    return false;
}

} // namespace

double CalcGeometricFactor(const Point3D<double>& a, const Point3D<double>& b, const Point3D<double>& m,
                           const Point3D<double>& n, const Point3D<double>& spacing)
{
    const double sx = spacing.remote ? spacing.GetRemoteValue() : spacing.x;
    const double sy = spacing.remote ? spacing.GetRemoteValue() : spacing.y;
    const double sz = spacing.remote ? spacing.GetRemoteValue() : spacing.z;
    // Written as negated comparisons so that NaN is rejected along with negative spacings; zero
    // passes.
    if (!(sx >= 0) || !(sy >= 0) || !(sz >= 0))
        return std::numeric_limits<double>::quiet_NaN();

    const Scaled A = ScaleForFactor(a, sx, sy, sz);
    const Scaled B = ScaleForFactor(b, sx, sy, sz);
    const Scaled M = ScaleForFactor(m, sx, sy, sz);
    const Scaled N = ScaleForFactor(n, sx, sy, sz);

    const double t1 = ReciprocalDistance(A, M);
    const double t2 = ReciprocalDistance(B, M);
    const double t3 = ReciprocalDistance(A, N);
    const double t4 = ReciprocalDistance(B, N);
    auto atSurface = [](const Point3D<double>& p, const Scaled& s) { return p.remote || s.z == 0.0; };
    // Half-space formula. For A, M, N, B at 0, 1, 2, 3 with spacing 5 the sum is 0.2 - 0.1 - 0.1 +
    // 0.2 = 0.2, giving a factor of about 31.4.
    if (atSurface(a, A) && atSurface(b, B) && atSurface(m, M) && atSurface(n, N))
        return kTwoPi / (((t1 - t2) - t3) + t4);
    // A buried electrode: each current electrode's full-space term plus that
    // of its image in the surface (z = 0), which carries the same current.
    auto image = [](const Scaled& p) { return Scaled{p.x, p.y, -p.z}; };
    const double i1 = ReciprocalDistance(image(A), M);
    const double i2 = ReciprocalDistance(image(B), M);
    const double i3 = ReciprocalDistance(image(A), N);
    const double i4 = ReciprocalDistance(image(B), N);
    // The constant is 4π here, twice that of the surface case. At z = 0 each image term equals its
    // direct term, the sum doubles, and both formulas agree.
    return 2.0 * kTwoPi / ((((t1 + i1) - (t2 + i2)) - (t3 + i3)) + (t4 + i4));
}

WorldPoint MidPoint(const WorldPoint& p, const WorldPoint& q)
{
    // A remote end has no usable position, so the other point stands for the pair; the result is
    // remote only when both are.
    if (p.remote)
        return q.remote ? p : q;
    if (q.remote)
        return p;
    return WorldPoint(p.x + (q.x - p.x) * 0.5, p.y + (q.y - p.y) * 0.5, p.z + (q.z - p.z) * 0.5, false);
}

// Narrows a bracket around a minimum of f, given bx between ax and cx, and returns the value there
// with its position in xmin. The constants add up to 1, so one inner point can be reused and each
// pass needs a single new call of f.
double GoldenSectionSearch(SearchFunction f, void* user, double ax, double bx, double cx, double tol,
                           double* xmin)
{
    const double R = 0.61803399;
    const double C = 0.38196601;

    double x0 = ax;
    double x3 = cx;
    double x1;
    double x2;
    // The second inner point goes into the longer part of the bracket. For 0, 1, 2 the parts are
    // equal, so x2 becomes 1 and x1 about 0.618.
    if (std::fabs(cx - bx) > std::fabs(bx - ax)) {
        x1 = bx;
        x2 = bx + C * (cx - bx);
    } else {
        x2 = bx;
        x1 = bx - C * (bx - ax);
    }
    double f1 = f(x1, user);
    double f2 = f(x2, user);
    // The tolerance is relative to the inner points: with 0.001 the bracket shrinks to about 0.2 %
    // of the position found.
    while (std::fabs(x3 - x0) > tol * (std::fabs(x1) + std::fabs(x2))) {
        if (f2 < f1) {
            // The minimum lies beyond x1, so the lower end moves up and the old x2 with its value
            // becomes x1.
            x0 = x1;
            x1 = x2;
            x2 = R * x1 + C * x3;
            f1 = f2;
            f2 = f(x2, user);
        } else {
            x3 = x2;
            x2 = x1;
            x1 = R * x2 + C * x0;
            f2 = f1;
            f1 = f(x1, user);
        }
    }
    if (f1 < f2) {
        *xmin = x1;
        return f1;
    }
    *xmin = x2;
    return f2;
}

// Depth above which half of the signal originates. For surface electrodes A, M, N, B 10 apart, it
// comes to about 5.19. The distances must already be scaled, since the result is in their unit.
double CalcFocusDepth(const WorldPoint& a, const WorldPoint& b, const WorldPoint& m, const WorldPoint& n)
{
    // Length of a difference with a remote end is +infinity.
    FocusRecord r{(b - m).Length(), (b - n).Length(), (a - m).Length(), (a - n).Length(), 0.5};

    double dmax = 0.0;
    // Infinite distances of remote electrodes are left out, as dmax is the lower limit of nothing
    // but the upper end of the search bracket.
    for (double d : {r.bm, r.bn, r.am, r.an}) {
        if (std::isfinite(d) && d > dmax)
            dmax = d;
    }
    const double ax = 0.0001;
    const double bx = 0.0001 + (dmax - 0.0001) / 20.0;
    const double cx = dmax;
    double zmin = 0.0;
    GoldenSectionSearch(FocusResidual, &r, ax, bx, cx, 0.001, &zmin);
    // Rounds to three decimals.
    return std::round(1000.0 * zmin) / 1000.0;
}

WorldPoint CalcFocusPoint(const Point3D<double>& a, const Point3D<double>& b, const Point3D<double>& m,
                          const Point3D<double>& n, const Point3D<double>& spacing)
{
    const WorldPoint s(spacing);
    const WorldPoint as = WorldPoint(a) * s;
    const WorldPoint bs = WorldPoint(b) * s;
    const WorldPoint ms = WorldPoint(m) * s;
    const WorldPoint ns = WorldPoint(n) * s;

    const WorldPoint centre = MidPoint(MidPoint(as, bs), MidPoint(ms, ns));
    WorldPoint result;
    result.x = centre.x;
    result.y = centre.y;
    result.remote = centre.remote;
    // The z of the centre is not used; the depth from the search takes its place.
    result.z = CalcFocusDepth(as, bs, ms, ns);
    return result;
}

// Both overloads share the template, so a comes out in the units of the points passed in; no
// spacing is applied here.
bool Get_an(const GridPoint& a, const GridPoint& b, const GridPoint& m, const GridPoint& n, double* aOut,
            double* nOut)
{
    return GetAnImpl(a, b, m, n, aOut, nOut);
}

bool Get_an(const WorldPoint& a, const WorldPoint& b, const WorldPoint& m, const WorldPoint& n, double* aOut,
            double* nOut)
{
    return GetAnImpl(a, b, m, n, aOut, nOut);
}

} // namespace korvalin
