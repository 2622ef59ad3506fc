#ifndef KORVALIN_SIM_SIM_FIELD_CONFIG_H
#define KORVALIN_SIM_SIM_FIELD_CONFIG_H

// What the simulation configuration asks of a simulation run: the field
// layout file it stands on (/Sim/FieldLayout, relative to the working
// directory) and the clock scale factor (/Sim/ClockScale).

#include "sim/sim_field.h"

#include <string>

namespace korvalin::sim {

struct SimRunSetup {
    SimFieldLayout layout;
    double clockScale = 1.0;
    // Empty when both were taken as given; else why not (the run then
    // stands on the default field, or runs in real time).
    std::string message;
};

constexpr double kMinClockScale = 0.01;
constexpr double kMaxClockScale = 1000.0;

SimRunSetup ReadSimRunSetup();

} // namespace korvalin::sim

#endif
