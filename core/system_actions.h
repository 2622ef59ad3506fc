#ifndef KORVALIN_CORE_SYSTEM_ACTIONS_H
#define KORVALIN_CORE_SYSTEM_ACTIONS_H

// What the program asks of the machine it runs on: powering it off or
// rebooting it. On the instrument that is the system's shutdown call; on the
// simulated instrument the program only ends, with a line saying so: a PC
// running the simulation (tests run as root) is never powered off or
// rebooted.
//
// Either is carried out only after the program has ended the way the exit
// command ends it (workers stopped, databases and configuration closed), so
// that it never cuts off a database write.

#include "core/scoped_install.h"

namespace korvalin {

class SystemActions {
public:
    virtual ~SystemActions() = default;
    // Ends the program as the exit command does; returns at once, the end
    // follows when the main loop next turns.
    virtual void EndProgram() = 0;
    // Asks for the power-off, carried out once the program has ended.
    virtual void PowerOff() = 0;
    // Asks for a reboot, carried out once the program has ended.
    virtual void Reboot();
};

// Actions a test installs (not owned); none: the program's own.
inline Seam<SystemActions> g_systemActionsSeam;
// The actions in force: the program's own unless a test installed others.
SystemActions& GetSystemActions();
using ScopedSystemActions = ScopedInstall<g_systemActionsSeam>;

// Called last on the program's way out: carries out a power-off or reboot
// that was asked for. True when one was.
bool CarryOutPendingSystemAction();

} // namespace korvalin

#endif
