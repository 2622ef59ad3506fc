#ifndef KORVALIN_APP_MEASURE_MGR_LINK_H
#define KORVALIN_APP_MEASURE_MGR_LINK_H

// The program's hold on the measure manager thread: its start and stop, the
// services a measuring run needs, and what the SCPI server and the console ask
// of it. The thread makes the devices and the sequencer when it first runs and
// tells the others by its ready message, which starts step 3.

#include "remote/scpi_instrument_link.h"

#include <memory>

namespace korvalin {

class AcqSettings;

// MeasureMgr::Connect(1, 26). True when a measure manager thread was started
// (its ready message will come).
bool ConnectMeasureMgr();
// Ends a run under way between two steps and stops the thread by message;
// the shutdown's rendezvous (StopAllZelThreads) waits for it to leave its loop.
void DisconnectMeasureMgr();
// At exit, before the workers a run stands on are stopped: stops a run under
// way and waits up to timeoutMs of the clock until it has ended (the measure
// in flight finished, the transmitter on standby). False when it had not.
bool StopMeasuringForExit(unsigned timeoutMs);
// MeasureMgr::WaitReady(): false when the devices were not made in time.
bool WaitMeasureMgrReady();
// InstallMeasureRunServices(): the switch's and the receiver's views of the
// channel assignment, the instrument's and the storage's calls into
// measurement control. RemoveMeasureRunServices().
void InstallMeasureMgrServices();
void RemoveMeasureMgrServices();
// The SCPI server's wait for the measure manager and its stop of the idle
// transmitter poll: MeasureMgr::WaitReady, MeasureMgr::SuspendTxStatusPoll.
ScpiMeasureMgrLink MeasureMgrScpiLink();

// The console's start and stop of a measurement: a measure request for the
// task's station with the session's settings handed to the measure manager
// (MeasureMgr::StartMeasuring), and MeasureMgr::StopMeasuring.
bool StartMeasuringOnMeasureMgr(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings);
void StopMeasuringOnMeasureMgr();

} // namespace korvalin

#endif
