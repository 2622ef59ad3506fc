#ifndef KORVALIN_TESTS_RESULTS_COLOUR_MAP_H
#define KORVALIN_TESTS_RESULTS_COLOUR_MAP_H

// The pseudosection's colour map from its table of points, evaluated by a
// plain walk over the points (independently of the drawing kit's envelopes).

#include <array>
#include <utility>
#include <vector>

namespace korvalin::test {

inline double EnvelopeAt(const std::vector<std::pair<double, double>>& pts, double t)
{
    if (t <= pts.front().first)
        return pts.front().second;
    if (t >= pts.back().first)
        return pts.back().second;
    for (size_t i = 1; i < pts.size(); ++i)
        if (t <= pts[i].first)
            return pts[i - 1].second +
                   (t - pts[i - 1].first) * (pts[i].second - pts[i - 1].second) / (pts[i].first - pts[i - 1].first);
    return 0;
}

// Red, green and blue at t (0 bottom of the scale, 1 top).
inline std::array<double, 3> ColourMapAt(double t)
{
    static const std::vector<std::pair<double, double>> red{{0.375, 0}, {0.625, 1}, {0.875, 1}, {1.0, 0.5}};
    static const std::vector<std::pair<double, double>> green{{0.125, 0}, {0.375, 1}, {0.625, 1}, {0.875, 0}};
    static const std::vector<std::pair<double, double>> blue{{0.0, 0.5}, {0.125, 1}, {0.375, 1}, {0.625, 0}};
    return {EnvelopeAt(red, t), EnvelopeAt(green, t), EnvelopeAt(blue, t)};
}

} // namespace korvalin::test

#endif
