#ifndef KORVALIN_REMOTE_SCPI_INSTRUMENT_LINK_H
#define KORVALIN_REMOTE_SCPI_INSTRUMENT_LINK_H

// The SCPI server's calls into the running instrument, installed at start-up
// (and by tests that run the same set-up): the analyzer's raw-data collection,
// the receiver's channels in the phase objects, whether a measurement runs
// (the instrument's measurement calls), and the measure manager's readiness
// and idle transmitter poll through the link the program gives.

#include <functional>

namespace korvalin {

struct ScpiMeasureMgrLink {
    // Waits until the measure manager has started; empty: there is none to wait for.
    std::function<bool(unsigned timeoutMs)> waitReady;
    // Stops (true) or resumes (false) its idle transmitter poll; empty: nothing polls.
    std::function<void(bool suspend)> suspendTxStatusPoll;
};

void InstallScpiInstrumentLink(ScpiMeasureMgrLink link);
void RemoveScpiInstrumentLink();

} // namespace korvalin

#endif
