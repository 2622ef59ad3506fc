#include "sim/earth/hankel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvalin::sim::earth {
namespace {

// 15-point Kronrod extension of the 7-point Gauss rule on [-1, 1]: the
// abscissae from the outside in (the last is the centre), the Kronrod
// weights, and the Gauss weights of the even-indexed abscissae.
constexpr double kXgk[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                            0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                            0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                            0.207784955007898467600689403773245, 0.0};
constexpr double kWgk[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                            0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                            0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                            0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kWg[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                           0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

struct Integrand {
    const std::function<double(double)>& f;
    double r;
    int evaluations = 0;
    double operator()(double x) {
        ++evaluations;
        double v = f(x);
        return r > 0 ? v * std::cyl_bessel_j(0.0, x * r) : v;
    }
};

// One Gauss–Kronrod step: returns the Kronrod value, sets err to |K − G| and
// mag to the integral of |g| (the scale that rounding errors follow).
double Gk15(Integrand& g, double a, double b, double& err, double& mag) {
    const double c = 0.5 * (a + b), h = 0.5 * (b - a);
    const double fc = g(c);
    double k = fc * kWgk[7], gs = fc * kWg[3], ab = std::fabs(fc) * kWgk[7];
    for (int j = 0; j < 7; ++j) {
        const double dx = h * kXgk[j];
        const double f1 = g(c - dx), f2 = g(c + dx);
        k += kWgk[j] * (f1 + f2);
        ab += kWgk[j] * (std::fabs(f1) + std::fabs(f2));
        if (j % 2 == 1)
            gs += kWg[j / 2] * (f1 + f2);
    }
    err = std::fabs((k - gs) * h);
    mag = ab * std::fabs(h);
    return k * h;
}

// Bisects until the Kronrod–Gauss difference is within tol, or within what
// rounding allows, or the evaluation budget is spent.
constexpr int kEvaluationBudget = 4000000;

double Adaptive(Integrand& g, double a, double b, double tol, int depth) {
    double err = 0, mag = 0;
    const double v = Gk15(g, a, b, err, mag);
    if (err <= tol || err <= 1e-13 * mag || depth >= 30 || g.evaluations > kEvaluationBudget ||
        b - a <= 1e-14 * std::max(1.0, std::fabs(a)))
        return v;
    const double m = 0.5 * (a + b);
    return Adaptive(g, a, m, 0.5 * tol, depth + 1) + Adaptive(g, m, b, 0.5 * tol, depth + 1);
}

// Wynn's epsilon algorithm over the partial sums s[0..n-1]: the deepest even
// column of the table.
double Wynn(const double* s, int n) {
    if (n < 3)
        return s[n - 1];
    std::vector<double> km2(n + 1, 0.0), km1(s, s + n), cur(n);
    double best = s[n - 1];
    for (int k = 1; k < n; ++k) {
        const int len = n - k;
        for (int j = 0; j < len; ++j) {
            const double d = km1[j + 1] - km1[j];
            if (d == 0.0 || !std::isfinite(d))
                return best; // the table ended: the sequence has converged exactly
            cur[j] = km2[j + 1] + 1.0 / d;
        }
        if (k % 2 == 0)
            best = cur[len - 1];
        km2.assign(km1.begin(), km1.end());
        km1.assign(cur.begin(), cur.begin() + len);
    }
    return best;
}

} // namespace

double BesselJ0Zero(int k) {
    // McMahon's expansion, then Newton steps with J0' = −J1.
    const double beta = (k - 0.25) * M_PI;
    const double b8 = 8 * beta;
    double x = beta + 1 / b8 - 124 / (3 * b8 * b8 * b8);
    for (int i = 0; i < 6; ++i) {
        const double dx = std::cyl_bessel_j(0.0, x) / std::cyl_bessel_j(1.0, x);
        x += dx;
        if (std::fabs(dx) < 1e-15 * x)
            break;
    }
    return x;
}

double HankelJ0(const std::function<double(double)>& f, double r, double absTol, HankelStats* stats) {
    Integrand g{f, r};
    double tol = absTol > 0 ? absTol : 1e-12;
    const double segTol = 0.01 * tol;
    const double first = r > 0 ? BesselJ0Zero(1) / r : 1.0;

    // The first interval in octaves down to first·2⁻³⁰, so that a narrow
    // feature of f near λ = 0 (deep interfaces) is not stepped over.
    double sum = 0;
    double lo = first * std::ldexp(1.0, -30);
    sum += Adaptive(g, 0.0, lo, segTol, 0);
    while (lo < first) {
        const double hi = std::min(first, 2 * lo);
        sum += Adaptive(g, lo, hi, segTol, 0);
        lo = hi;
    }

    std::vector<double> partial{sum};
    double scale = std::fabs(sum);
    tol = std::max(tol, 1e-13 * scale);
    constexpr int kMaxIntervals = 20000;
    constexpr int kWynnDepth = 21;
    int quiet = 0, agree = 0;
    double lastEstimate = sum;
    bool converged = false;
    double a = first;
    int intervals = 1;
    for (int k = 2; k <= kMaxIntervals; ++k, ++intervals) {
        const double b = r > 0 ? BesselJ0Zero(k) / r : 2 * a;
        const double piece = Adaptive(g, a, b, segTol, 0);
        sum += piece;
        partial.push_back(sum);
        // No sum is known better than rounding allows: the partial sums' size
        // sets a floor under the tolerance.
        scale = std::max(scale, std::fabs(sum));
        tol = std::max(tol, 1e-13 * scale);
        const double tail = std::fabs(f(b)) * (b - a);
        a = b;
        // Directly converged: the pieces and the kernel have died away.
        if (std::fabs(piece) < 0.1 * tol && tail < 0.1 * tol) {
            if (++quiet >= 2) {
                converged = true;
                lastEstimate = sum;
                break;
            }
        } else {
            quiet = 0;
        }
        if (r > 0 && partial.size() >= 6) {
            const int n = std::min<int>(kWynnDepth, static_cast<int>(partial.size()));
            const double est = Wynn(partial.data() + partial.size() - n, n);
            if (std::fabs(est - lastEstimate) < tol) {
                if (++agree >= 3) {
                    converged = true;
                    lastEstimate = est;
                    break;
                }
            } else {
                agree = 0;
            }
            lastEstimate = est;
        } else {
            lastEstimate = sum;
        }
    }
    if (stats) {
        stats->intervals = intervals;
        stats->evaluations = g.evaluations;
        stats->converged = converged;
    }
    return lastEstimate;
}

} // namespace korvalin::sim::earth
