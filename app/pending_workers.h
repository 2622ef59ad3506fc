#ifndef KORVALIN_APP_PENDING_WORKERS_H
#define KORVALIN_APP_PENDING_WORKERS_H

// The start and stop of the workers whose classes are not in the program yet:
// the measure manager thread (which makes the sequencer and the devices when
// it first runs) and the console. Each is one call; until the class exists the
// call does nothing and says so by its result.

namespace korvalin {

// MeasureMgr::Connect(1, 26). True when a measure manager thread was started.
bool ConnectMeasureMgr();
// MeasureMgr::Disconnect().
void DisconnectMeasureMgr();
// MeasureMgr::WaitReady(timeoutMs); false without a measure manager.
bool WaitMeasureMgrReady(unsigned timeoutMs);
// The sequencer's answers to the switch and the receiver
// (SetSwitchMeasureCalls, SetReceiverMeasureView) and the measure manager's
// to the instrument, the storage and the SCPI server (SetInstrumentMeasureCalls,
// SetMeasureManagerCalls, SetScpiInstrumentCalls).
void InstallMeasureMgrServices();
void RemoveMeasureMgrServices();

// ConsoleInput::Connect(withUserInterface, 0, 0). True when it was started.
bool ConnectConsole(bool withUserInterface);
// ConsoleInput::Disconnect().
void DisconnectConsole();

} // namespace korvalin

#endif
