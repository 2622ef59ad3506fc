#ifndef KORVALIN_CORE_GEOMETRIC_FACTOR_H
#define KORVALIN_CORE_GEOMETRIC_FACTOR_H

// Geometry of a four-electrode datapoint (current electrodes A and B,
// potential electrodes M and N): the geometric factor of a homogeneous
// half-space, the pseudosection plotting point and the a spacing / n factor.
// Free functions without state; any electrode may be remote.
//
// The storage computes K and the focus point of every datapoint from grid
// positions and the task's electrode spacing; the data manager works on world
// positions and passes the spacing (1, 1, 1).

#include "core/points.h"

namespace korvalin {

// K = 2π / (1/AM − 1/BM − 1/AN + 1/BN) with the electrodes scaled by the
// spacing S component by component. A term that is not finite counts as 0:
// that drops pairs with one remote end, pairs of two remote electrodes and
// coinciding electrodes. A quiet NaN when S has a negative (or NaN)
// component; +infinity when every term drops.
double CalcGeometricFactor(const Point3D<double>& a, const Point3D<double>& b, const Point3D<double>& m,
                           const Point3D<double>& n, const Point3D<double>& spacing);

// x and y of the array centre and, as z, the depth above which half of the
// signal originates in a homogeneous half-space (metres below the electrodes,
// rounded to 0.001). The remote flag is the centre's.
WorldPoint CalcFocusPoint(const Point3D<double>& a, const Point3D<double>& b, const Point3D<double>& m,
                          const Point3D<double>& n, const Point3D<double>& spacing);

// The middle of P and Q; a pair with one remote end is represented by its
// other point, a pair of two remote points by P.
WorldPoint MidPoint(const WorldPoint& p, const WorldPoint& q);

// The focus depth of already scaled electrodes.
double CalcFocusDepth(const WorldPoint& a, const WorldPoint& b, const WorldPoint& m, const WorldPoint& n);

// Golden-section minimisation of f over the bracket (ax, bx, cx) down to the
// relative tolerance tol. Writes the abscissa of the minimum to *xmin and
// returns the function value there.
using SearchFunction = double (*)(double x, void* user);
double GoldenSectionSearch(SearchFunction f, void* user, double ax, double bx, double cx, double tol,
                           double* xmin);

// a spacing and n factor of a datapoint. Always writes both; false (a and n
// both 1) only when no a spacing could be found, which needs every
// electrode-to-electrode vector to be remote.
bool Get_an(const GridPoint& a, const GridPoint& b, const GridPoint& m, const GridPoint& n, double* aOut,
            double* nOut);
bool Get_an(const WorldPoint& a, const WorldPoint& b, const WorldPoint& m, const WorldPoint& n, double* aOut,
            double* nOut);

} // namespace korvalin

#endif
