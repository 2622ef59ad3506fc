#ifndef KORVALIN_APP_PENDING_WORKERS_H
#define KORVALIN_APP_PENDING_WORKERS_H

// The start and stop of the measure manager thread, whose class is not in the
// program yet (it makes the sequencer and the devices when it first runs), and
// what others ask of it. Each is one call; until the class exists the call
// does nothing and says so by its result.

#include <memory>

namespace korvalin {

class AcqSettings;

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

// The console's start and stop of a measurement: a measure request for the
// task's station with the session's settings posted to the measure manager
// (false when none took it), and the stop message.
bool StartMeasuringOnMeasureMgr(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings);
void StopMeasuringOnMeasureMgr();

} // namespace korvalin

#endif
