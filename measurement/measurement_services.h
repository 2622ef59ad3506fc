#ifndef KORVALIN_MEASUREMENT_MEASUREMENT_SERVICES_H
#define KORVALIN_MEASUREMENT_MEASUREMENT_SERVICES_H

// What measurement control answers to the layers below it, installed in one
// step at start-up (and by tests that run the same set-up): the devices' view
// of measures and channel assignments, the switch's channel optimizer, the
// spreads, protocols and stations that tasks make, and the last electrode
// address of the active spread for the external bus guards.

namespace korvalin {

void InstallMeasurementServices();
// Takes every one of them away again (shut-down, tests).
void RemoveMeasurementServices();

} // namespace korvalin

#endif
