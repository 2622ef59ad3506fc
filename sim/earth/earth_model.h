#ifndef KORVALIN_SIM_EARTH_EARTH_MODEL_H
#define KORVALIN_SIM_EARTH_EARTH_MODEL_H

// Forward models of the simulated earth: the potential that a point current
// source produces anywhere in the ground, for
//   - a homogeneous half-space,
//   - a horizontally layered earth of 1 to 8 layers (two layers by the exact
//     image series, any number by the Hankel transform of the layer kernel),
//   - a sphere buried in a homogeneous half-space (exact multipole series).
// Coordinates are metres; x and y along the surface, z the depth below it
// (z ≥ 0; z = 0 is the surface). Every model answers the Green's function
// G(source, at): the potential at `at`, in volts per ampere, of a current
// entering the ground at `source` with the other pole at infinity. Four-pole
// quantities follow by superposition (TransferResistance). Physics only:
// nothing here knows of channels, drivers or settings.

#include <memory>
#include <optional>
#include <vector>

namespace korvalin::sim::earth {

struct EarthPoint {
    double x = 0, y = 0, z = 0; // z: depth below the surface, ≥ 0
};

// An electrode; nullopt stands for a remote electrode ("at infinity").
using Pole = std::optional<EarthPoint>;

class EarthModel {
public:
    virtual ~EarthModel() = default;
    // V/A at `at` for 1 A injected at `source`; +infinity when the two points
    // coincide. Throws std::invalid_argument for a point above the surface.
    virtual double Potential(const EarthPoint& source, const EarthPoint& at) const = 0;
};

class HalfSpace : public EarthModel {
public:
    explicit HalfSpace(double resistivityOhmM);
    double Potential(const EarthPoint& source, const EarthPoint& at) const override;
    double Resistivity() const { return m_rho; }

private:
    double m_rho;
};

struct Layer {
    double resistivityOhmM = 100;
    double thicknessM = 0; // ignored for the last layer (the basement)
};

class LayeredEarth : public EarthModel {
public:
    enum class Method {
        Auto,        // half-space for 1 layer, image series for 2 (unless |k| ≥ 0.999,
                     // where the series crawls), the transform for more
        ImageSeries, // two layers only
        Hankel,      // any number of layers
    };
    static constexpr int kMaxLayers = 8;

    // Throws std::invalid_argument for 0 or more than kMaxLayers layers, a
    // resistivity that is not positive and finite, a non-positive thickness of
    // an upper layer, or ImageSeries with other than two layers.
    explicit LayeredEarth(std::vector<Layer> layers, Method method = Method::Auto);

    double Potential(const EarthPoint& source, const EarthPoint& at) const override;
    double ImageSeriesPotential(const EarthPoint& source, const EarthPoint& at) const;
    // The transform of Kernel() minus its closed-form half-space part, by
    // direct adaptive integration between the zeros of J0 with Wynn's epsilon
    // on the tail (hankel.h) rather than a fixed digital filter: no
    // coefficient table to trust, about 1e-10 relative, ~1 ms per call.
    double HankelPotential(const EarthPoint& source, const EarthPoint& at) const;

    const std::vector<Layer>& Layers() const { return m_layers; }
    // Index of the layer holding depth z (a point on an interface belongs to
    // the layer below it).
    int LayerAt(double z) const;

    // The layer kernel: F(λ) such that the potential at depth z, horizontal
    // distance r from a source at depth zs, is (1/4π) ∫ F(λ) J0(λr) dλ.
    double Kernel(double lambda, double zs, double z) const;

private:
    std::vector<Layer> m_layers;
    std::vector<double> m_top; // depth of the top of each layer
    Method m_method;
};

// A sphere of radius a and resistivity ρs, centre c, in a half-space of
// resistivity ρ. Exact: the field is expanded in spherical harmonics about
// the centre; each degree l of the field arriving at the sphere comes back
// scaled by l(ρs − ρ)/(lρ + (l + 1)ρs), and the surface is kept free of
// normal current by the mirror image of the sphere's field, which in turn
// arrives at the sphere (solved degree by degree up to kDegree; the terms
// fall off as (a/r)^l, r the distance of the nearer electrode from the
// centre, and as (a/2d)^l for the surface, d the centre depth). Electrodes
// may stand inside the sphere, but not both of a pair.
class SphereInHalfSpace : public EarthModel {
public:
    SphereInHalfSpace(double resistivityOhmM, EarthPoint centre, double radiusM, double sphereResistivityOhmM);
    double Potential(const EarthPoint& source, const EarthPoint& at) const override;

    static constexpr int kDegree = 48;

private:
    // Coefficients per degree l and order m (index l(l+1)/2 + m), cosine and
    // sine parts, in units of the radius.
    struct Coefficients {
        std::vector<double> c, s;
    };
    double ScaledSecondary(const EarthPoint& source, const EarthPoint& at) const;
    double m_rho;
    EarthPoint m_c;
    double m_a;
    double m_rhoSphere;
    std::vector<double> m_response;             // per degree
    std::vector<std::vector<double>> m_solve;   // per order: (I − image · response)^-1, row-major
};

// ΔV between M and N per ampere injected at A and taken out at B (ohms).
// Any pole may be remote; a remote current pole adds nothing, a remote
// potential pole is at zero potential.
double TransferResistance(const EarthModel& model, const Pole& a, const Pole& b, const Pole& m, const Pole& n);

// One electrode of the field: where it stands, its contact (grounding)
// resistance and whether it has contact at all.
struct Electrode {
    Pole position;             // nullopt: a remote electrode
    double contactOhm = 1000;  // includes the spreading resistance of the electrode itself
    bool contact = true;       // false: no contact (open circuit)
};

// Resistance the transmitter sees between A and B (and the contact test
// between any two electrodes): both contact resistances plus the mutual earth
// term −2·G(A,B) (the self terms of point electrodes are part of the contact
// resistances); +infinity when either has no contact; never below 0.
double LoadResistance(const EarthModel& model, const Electrode& a, const Electrode& b);

} // namespace korvalin::sim::earth

#endif
