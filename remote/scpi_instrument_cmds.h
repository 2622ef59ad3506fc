#ifndef KORVALIN_REMOTE_SCPI_INSTRUMENT_CMDS_H
#define KORVALIN_REMOTE_SCPI_INSTRUMENT_CMDS_H

// The instrument's own command families: the transmitter (SOURce), the
// board's service lines and information tree (SYSTem), the relay boards
// (ROUTe) and the receiver channels (SENSe). Each binds its patterns into the
// session's factory map.

#include "remote/scpi_cmd.h"

#include <string>

namespace korvalin {

class ScpiServerState;

void RegisterSourceCommands(ScpiFactoryMap& factories);
void RegisterSystemCommands(ScpiFactoryMap& factories);
void RegisterRouteCommands(ScpiFactoryMap& factories);
void RegisterSenseCommands(ScpiFactoryMap& factories);

// The named service lines of the board. A known name sets ok and returns
// the line's reading (0 for a direction the line does not have); an unknown
// name clears ok and touches nothing.
int AccessIoLine(ScpiServerState& server, const std::string& name, bool write, int value, bool& ok);

// Starts the transmitter set-up on a worker of its own; the server's barrier
// is pending until it has ended. False when no worker could be started.
bool StartTxAutoSetup(ScpiServerState& server);

} // namespace korvalin

#endif
