#ifndef KORVALIN_SIM_BACKEND_SELECT_H
#define KORVALIN_SIM_BACKEND_SELECT_H

// The choice, once at start-up, between the instrument's own devices and the
// simulated instrument, from the configuration value /HW/Backend.

#include <string>

namespace korvalin::sim {

class SimBoard;

enum class BackendKind { Device, Sim };

struct BackendChoice {
    BackendKind kind = BackendKind::Device;
    std::string message; // why the value was not taken as given, else empty
};

// "sim" or "device"; empty (the key is not set) is "device"; any other value
// is "device" with a message.
BackendChoice ParseBackendName(const std::string& value);

// Installs the chosen backend. "device": the libc seam and the real program
// runner, and the device backend is declared active so that the data-card
// tools may run. "sim": the board's simulated backend and its scripted
// programs, with the device backend declared inactive. A message is also
// logged as a warning.
BackendChoice SelectBackend(const std::string& value, SimBoard& board);

// Back to the libc seam and the real runner, with the device backend
// declared inactive (shut-down and tests).
void ResetBackend();

} // namespace korvalin::sim

#endif
