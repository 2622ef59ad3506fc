#ifndef KORVALIN_APP_PENDING_WORKERS_H
#define KORVALIN_APP_PENDING_WORKERS_H

// The start and stop of the measure manager thread, whose class is not in the
// program yet (it makes the sequencer and the devices when it first runs), and
// what others ask of it. Each is one call; until the class exists the call
// does nothing and says so by its result.

#include "remote/scpi_instrument_link.h"

#include <memory>

namespace korvalin {

class AcqSettings;

// MeasureMgr::Connect(1, 26). True when a measure manager thread was started.
bool ConnectMeasureMgr();
// MeasureMgr::Disconnect().
void DisconnectMeasureMgr();
// MeasureMgr::WaitReady(); false without a measure manager.
bool WaitMeasureMgrReady();
// InstallMeasureRunServices(): the switch's and the receiver's views of the
// channel assignment (SetSwitchMeasureCalls, SetReceiverMeasureView), the
// instrument's and the storage's calls into measurement control
// (SetInstrumentMeasureCalls, SetMeasureManagerCalls). RemoveMeasureRunServices().
void InstallMeasureMgrServices();
void RemoveMeasureMgrServices();
// The SCPI server's wait for the measure manager and its stop of the idle
// transmitter poll: MeasureMgr::WaitReady, MeasureMgr::SuspendTxStatusPoll.
ScpiMeasureMgrLink MeasureMgrScpiLink();

// The console's start and stop of a measurement: a measure request for the
// task's station with the session's settings posted to the measure manager
// (MeasureMgr::StartMeasuring; false when none took it), and
// MeasureMgr::StopMeasuring.
bool StartMeasuringOnMeasureMgr(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings);
void StopMeasuringOnMeasureMgr();

} // namespace korvalin

#endif
