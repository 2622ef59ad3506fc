#ifndef KORVALIN_CORE_POINTS_H
#define KORVALIN_CORE_POINTS_H

// Three-dimensional points that may stand for a remote electrode (one so far
// away that it counts as lying at infinity). WorldPoint holds metres in the
// survey frame, GridPoint electrode-grid steps (integral in practice, stored
// as doubles). Plain value types: nothing here allocates, locks or logs.
//
// The remote rule of every binary operator: a remote left operand is returned
// as it is (remote); otherwise a remote right operand is returned (remote);
// otherwise the result is computed component by component, not remote. Terms
// with remote electrodes thereby drop out of distances.

#include <cmath>
#include <limits>
#include <string>

namespace korvalin {

template <class T>
class Point3D {
public:
    Point3D() : x(0), y(0), z(0), remote(false) {}
    Point3D(T x_, T y_, T z_, bool remote_ = false) : x(x_), y(y_), z(z_), remote(remote_) {}

    // The one number that stands for a remote point where a single value is
    // needed (its length, a remote spacing's components).
    virtual T GetRemoteValue() const = 0;

    T Length() const { return remote ? GetRemoteValue() : std::sqrt(x * x + y * y + z * z); }

    // "R" for a remote point, whatever its coordinates; otherwise the three
    // coordinates as "%g" would print them in the C locale, joined by ";".
    // The text never depends on the process locale: datapoint keys and stored
    // settings are built from it.
    std::string ToString() const;

    T x;
    T y;
    T z;
    bool remote;

protected:
    // Points are always held by value, never deleted through the base.
    ~Point3D() = default;
    Point3D(const Point3D&) = default;
    Point3D& operator=(const Point3D&) = default;
};

extern template class Point3D<double>;

class WorldPoint : public Point3D<double> {
public:
    WorldPoint() = default;
    WorldPoint(double x_, double y_, double z_, bool remote_ = false) : Point3D<double>(x_, y_, z_, remote_) {}
    // Takes the coordinates and the remote flag of any point.
    explicit WorldPoint(const Point3D<double>& p) : Point3D<double>(p.x, p.y, p.z, p.remote) {}
    WorldPoint(const WorldPoint&) = default;
    WorldPoint& operator=(const WorldPoint&) = default;
    ~WorldPoint() = default;

    double GetRemoteValue() const override { return std::numeric_limits<double>::infinity(); }

    // Three ";"-separated decimal numbers into x, y, z, each assigned as soon
    // as it is read. True when three were read (further pieces are ignored);
    // false as soon as a piece is missing or not a number, keeping what was
    // assigned. The remote flag is never changed, and "R" is not accepted.
    bool FromString(const std::string& text);
};

class GridPoint : public Point3D<double> {
public:
    GridPoint() = default;
    GridPoint(double x_, double y_, double z_, bool remote_ = false) : Point3D<double>(x_, y_, z_, remote_) {}
    explicit GridPoint(const Point3D<double>& p) : Point3D<double>(p.x, p.y, p.z, p.remote) {}
    // p shifted by origin: p when p is remote, origin when origin is remote
    // (both keep the remote flag), otherwise the sum, not remote.
    GridPoint(const WorldPoint& p, const GridPoint& origin);
    GridPoint(const GridPoint&) = default;
    GridPoint& operator=(const GridPoint&) = default;
    ~GridPoint() = default;

    double GetRemoteValue() const override { return 0.0; }

    // As WorldPoint::FromString, but each piece must be a base-10 integer.
    bool FromString(const std::string& text);
};

namespace detail {

// The remote rule around a component-wise operation.
template <class P, class Op>
P RemoteRule(const P& a, const P& b, Op op)
{
    if (a.remote)
        return a;
    if (b.remote)
        return b;
    return P(op(a.x, b.x), op(a.y, b.y), op(a.z, b.z), false);
}

} // namespace detail

inline WorldPoint operator+(const WorldPoint& a, const WorldPoint& b)
{
    return detail::RemoteRule(a, b, [](double p, double q) { return p + q; });
}

inline GridPoint operator+(const GridPoint& a, const GridPoint& b)
{
    return detail::RemoteRule(a, b, [](double p, double q) { return p + q; });
}

inline WorldPoint operator-(const WorldPoint& a, const WorldPoint& b)
{
    return detail::RemoteRule(a, b, [](double p, double q) { return p - q; });
}

inline WorldPoint operator*(const WorldPoint& a, const WorldPoint& b)
{
    return detail::RemoteRule(a, b, [](double p, double q) { return p * q; });
}

// A zero component of the divisor gives the remote origin: the quotient has
// no position.
inline WorldPoint operator/(const WorldPoint& a, const WorldPoint& b)
{
    if (a.remote)
        return a;
    if (b.remote)
        return b;
    if (b.x == 0 || b.y == 0 || b.z == 0)
        return WorldPoint(0, 0, 0, true);
    return WorldPoint(a.x / b.x, a.y / b.y, a.z / b.z, false);
}

inline GridPoint::GridPoint(const WorldPoint& p, const GridPoint& origin)
{
    if (p.remote)
        *this = GridPoint(p.x, p.y, p.z, true);
    else if (origin.remote)
        *this = origin;
    else
        *this = GridPoint(p.x + origin.x, p.y + origin.y, p.z + origin.z, false);
}

// The base of a protocol: the grid origin its measures are relative to.
class CoordinateSystem {
public:
    CoordinateSystem() : origin(0, 0, 0, false) {}
    ~CoordinateSystem() {}

    GridPoint origin;
};

} // namespace korvalin

#endif
