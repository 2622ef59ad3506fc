#include "core/system_actions.h"

#include "core/process.h"
#include "core/ui_msg_server.h"

#include <wx/app.h>
#include <wx/utils.h>

#include <atomic>
#include <cstdio>

namespace korvalin {

namespace {

std::atomic<bool> g_powerOffPending{false};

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

SystemActions& GetSystemActions()
{
    SystemActions* a = g_systemActionsSeam.Get();
    return a ? *a : g_programActions;
}

bool CarryOutPendingSystemAction()
{
    if (!g_powerOffPending.exchange(false))
        return false;
    if (!IsDeviceBackendActive()) {
        std::fprintf(stderr, "Power-off asked for: the simulated instrument ends the program instead\n");
        std::fflush(stderr);
        return true;
    }
    std::fprintf(stderr, "Powering the instrument off\n");
    std::fflush(stderr);
    if (!wxShutdown(wxSHUTDOWN_POWEROFF))
        std::fprintf(stderr, "Power-off failed: the system refused the shutdown\n");
    return true;
}

} // namespace korvalin
