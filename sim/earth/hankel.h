#ifndef KORVALIN_SIM_EARTH_HANKEL_H
#define KORVALIN_SIM_EARTH_HANKEL_H

// The zero-order Hankel transform  H(r) = ∫₀^∞ f(λ) J0(λr) dλ  by direct
// numerical integration: adaptive Gauss–Kronrod (7/15) between consecutive
// zeros of J0(λr), the partial sums of the resulting alternating series
// accelerated with Wynn's epsilon algorithm. f must be smooth and must not
// grow; its tail may decay slowly (the acceleration sums it) or fast.
// At r = 0 (a point straight above or below the source) J0 is 1 and the
// integral is taken over growing intervals until it has converged.

#include <functional>

namespace korvalin::sim::earth {

struct HankelStats {
    int intervals = 0;   // integration intervals used
    int evaluations = 0; // calls of f
    bool converged = false;
};

// absTol: the wanted absolute accuracy of H(r).
double HankelJ0(const std::function<double(double)>& f, double r, double absTol, HankelStats* stats = nullptr);

// The k-th positive zero of J0 (k ≥ 1), to machine precision.
double BesselJ0Zero(int k);

} // namespace korvalin::sim::earth

#endif
