/*
 * Records requests to power off or reboot as flags and acts on them at the end of the program.
 * PowerOff and Reboot only set a flag; EndProgram queues the exit command, and
 * CarryOutPendingSystemAction later takes the flags and calls the system. GetSystemActions gives
 * the program's own object unless another is installed on the seam.
 */
#include "core/system_actions.h"

#include "core/process.h"
#include "core/ui_msg_server.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <atomic>
#include <cstdio>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/system_actions"

namespace korvalin {

namespace {

std::atomic<bool> g_powerOffPending{false};
std::atomic<bool> g_rebootPending{false};

class ProgramActions : public SystemActions {
public:
    void EndProgram() override
    {
        if (wxTheApp)
            wxQueueEvent(wxTheApp, new wxCommandEvent(wxEVT_MENU, UIMessageServer::kExitCommandId));
    }
    void PowerOff() override { g_powerOffPending.store(true); }
};

ProgramActions g_programActions;

} // namespace

void SystemActions::Reboot()
{
    g_rebootPending.store(true);
}

SystemActions& GetSystemActions()
{
    SystemActions* a = g_systemActionsSeam.Get();
    return a ? *a : g_programActions;
}

bool CarryOutPendingSystemAction()
{
    // Both flags are read and cleared, so a reboot that loses to a power-off is not left over.
    const bool powerOff = g_powerOffPending.exchange(false);
    const bool reboot = g_rebootPending.exchange(false);
    if (!powerOff && !reboot)
        return false;
    // A power-off asked for together with a reboot wins: the operator asked
    // for the instrument to be off.
    const char* const what = powerOff ? "Power-off" : "Reboot";
    if (!IsDeviceBackendActive()) {
        wxLogMessage("%s asked for: the simulated instrument ends the program instead", what);
        return true;
    }
    wxLogMessage(powerOff ? "Powering the instrument off" : "Rebooting the instrument");
    if (!wxShutdown(powerOff ? wxSHUTDOWN_POWEROFF : wxSHUTDOWN_REBOOT))
        wxLogError("%s failed: the system refused the shutdown", what);
    // True says that an action was asked for, even when the system refused it.
    return true;
}

} // namespace korvalin
