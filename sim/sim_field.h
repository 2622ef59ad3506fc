#ifndef KORVALIN_SIM_SIM_FIELD_H
#define KORVALIN_SIM_SIM_FIELD_H

// The field the simulated instrument stands on: where each electrode address
// stands, its contact, and the earth below. Read from a small text file that
// the simulation configuration names:
//
//   ; comment (also #)
//   [Earth]
//   Model = halfspace | layered | sphere
//   Resistivity = 100                 ; half-space, or the sphere's host
//   Layers = 30/2.5, 300/10, 100      ; resistivity/thickness ..., basement
//   SphereCentre = 10 0 4             ; x y depth
//   SphereRadius = 2
//   SphereResistivity = 10
//   [Signal]                          ; on every receiver channel, volts
//   SP = 0.005   Drift = 1e-5 (V/s)   ExpDrift = 0.01 30 (V, tau s)
//   Chargeability = 0.05   IpTau = 1   IpC = 1
//   Hum = 0.01   MainsHz = 50   Noise = 1e-6   Seed = 1
//   [Electrodes]
//   Contact = 1000                    ; default contact resistance, ohm
//   Board 1-64 = 0 0 0 / 1 0 0        ; a row: first x y z / step dx dy dz
//   Board 17 = 16 0 0 1500            ; one electrode: x y z [contact ohm]
//   External 1-128 = 0 0 0 / 1 0 0
//   Terminal C1 = -1.5 0 0            ; C1 C2 P1 P2
//   Terminal C2 = remote              ; far away ("at infinity")
//   NoContact = Board 12, External 3  ; these have no contact
//
// Later lines override earlier ones. Every number is checked (finite; depths
// not above the surface; resistances positive); the file and its lines are
// bounded. Errors name the line.

#include "sim/earth/channel_signal.h"
#include "sim/earth/earth_model.h"
#include "sim/sim_switch_state.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvalin::sim {

// The instrument's own terminals as electrode references.
constexpr int kSimTerminalKind = 8;
enum SimTerminal { kTerminalC1 = 1, kTerminalC2 = 2, kTerminalP1 = 3, kTerminalP2 = 4 };
// The terminal reached over outside line `line` (C1 line 0, C2 line 1, P1 the
// even and P2 the odd lines above), as the channel inputs of board 4 take them.
int SimTerminalOnLine(int line);

struct SimEarthSpec {
    enum class Model { HalfSpace, Layered, Sphere };
    Model model = Model::HalfSpace;
    double resistivity = 100.0;
    std::vector<earth::Layer> layers;
    earth::EarthPoint sphereCentre{0, 0, 5};
    double sphereRadius = 1.0;
    double sphereResistivity = 10.0;
    // Throws std::invalid_argument for parameters the models refuse.
    std::unique_ptr<earth::EarthModel> Build() const;
};

struct SimFieldLayout {
    static constexpr int kBoardElectrodes = 64;
    static constexpr int kMaxExternal = 640;

    SimEarthSpec earth;
    earth::ChannelEffects effects; // applied to every receiver channel
    // By electrode reference (board 1..64, external 1..640, terminal 1..4).
    std::map<SimElectrodeRef, earth::Electrode> electrodes;

    // The electrode at ref; null when nothing stands there.
    const earth::Electrode* Find(const SimElectrodeRef& ref) const;
    earth::Electrode* Find(const SimElectrodeRef& ref);
};

class SimFieldError : public std::runtime_error {
public:
    SimFieldError(int line, const std::string& what);
    int Line() const { return m_line; }

private:
    int m_line;
};

// The layout a new user measures at once (config/field/default.ini): a
// 100 ohm-m half-space; board electrodes 1..64 and external electrodes 1..128
// one metre apart along x from 0; nothing on the terminals; 300 ohm contacts.
SimFieldLayout DefaultSimFieldLayout();

// Throws SimFieldError.
SimFieldLayout ParseSimFieldLayout(const std::string& text);
// The same from a file, which must also stand the field on something: a
// folder, an empty file and a file that places no electrode are refused.
SimFieldLayout LoadSimFieldLayout(const std::string& path);

} // namespace korvalin::sim

#endif
