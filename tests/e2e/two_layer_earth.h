#ifndef KORVALIN_TESTS_E2E_TWO_LAYER_EARTH_H
#define KORVALIN_TESTS_E2E_TWO_LAYER_EARTH_H

// The expected values of surveys over a two-layer earth (an upper layer of
// resistivity rho1 and thickness h over a half-space of rho2), computed from
// the image series, independently of the program's own code.

#include <cmath>

namespace korvalin::test {

constexpr double kPi = 3.14159265358979323846;

// Potential of 1 A at distance r (m) on the surface of a two-layer earth,
// by the image series.
inline double TwoLayerPotential(double rho1, double rho2, double h, double r)
{
    const double k = (rho2 - rho1) / (rho2 + rho1);
    double sum = 1 / r;
    double kn = 1;
    for (int n = 1; n < 100000; ++n) {
        kn *= k;
        const double term = 2 * kn / std::sqrt(r * r + 4.0 * n * n * h * h);
        sum += term;
        if (std::fabs(term) < 1e-15 * std::fabs(sum))
            break;
    }
    return rho1 / (2 * kPi) * sum;
}

inline double Distance(const double* p, const double* q)
{
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// The geometric factor of a surface four-electrode array (positions in
// metres).
inline double GeometricFactor(const double* a, const double* b, const double* m, const double* n)
{
    return 2 * kPi / (1 / Distance(a, m) - 1 / Distance(b, m) - 1 / Distance(a, n) + 1 / Distance(b, n));
}

// Apparent resistivity of a surface four-electrode array A B M N over the
// two-layer earth: the potential difference of +1 A at A and -1 A at B, times
// the array's geometric factor.
inline double TwoLayerApparent(const double* a, const double* b, const double* m, const double* n, double rho1,
                               double rho2, double h)
{
    auto v = [&](const double* at) {
        return TwoLayerPotential(rho1, rho2, h, Distance(a, at)) - TwoLayerPotential(rho1, rho2, h, Distance(b, at));
    };
    return GeometricFactor(a, b, m, n) * (v(m) - v(n));
}

} // namespace korvalin::test

#endif
