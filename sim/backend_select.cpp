/*
 * Turns the configured name into a backend choice and switches two process-wide seams, device
 * access and program runner, together, so that one never works on the simulation while the other
 * uses the real machine.
 */
#include "sim/backend_select.h"

#include "core/process.h"
#include "hw/sysio.h"
#include "sim/sim_board.h"

#include <wx/log.h>

namespace korvalin::sim {

BackendChoice ParseBackendName(const std::string& value)
{
    BackendChoice c;
    if (value == "sim") {
        c.kind = BackendKind::Sim;
    } else if (value.empty() || value == "device") {
        c.kind = BackendKind::Device;
    } else {
        c.kind = BackendKind::Device;
        c.message = "/HW/Backend: unknown value \"" + value + "\" (use \"sim\" or \"device\"); using \"device\"";
    }
    return c;
}

BackendChoice SelectBackend(const std::string& value, SimBoard& board)
{
    BackendChoice c = ParseBackendName(value);
    if (!c.message.empty())
        wxLogWarning("%s", c.message);
    if (c.kind == BackendKind::Sim) {
        // The active flag drops before the seams move to the simulation, and on the device path
        // rises only after they have moved back. The seams keep pointers into the board, so it
        // must outlive their use.
        SetDeviceBackendActive(false);
        sysio::g_backendSeam.Set(&board.Backend());
        g_processRunnerSeam.Set(&board.Programs());
    } else {
        sysio::g_backendSeam.Set(nullptr);
        g_processRunnerSeam.Set(nullptr);
        SetDeviceBackendActive(true);
    }
    return c;
}

void ResetBackend()
{
    SetDeviceBackendActive(false);
    sysio::g_backendSeam.Set(nullptr);
    g_processRunnerSeam.Set(nullptr);
}

} // namespace korvalin::sim
