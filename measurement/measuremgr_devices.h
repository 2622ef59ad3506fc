#ifndef KORVALIN_MEASUREMENT_MEASUREMGR_DEVICES_H
#define KORVALIN_MEASUREMENT_MEASUREMGR_DEVICES_H

// The measure manager's steps on the device objects, kept in a file of
// their own: the device headers and the measure records name some types
// alike, so no file includes both.

#include "measurement/measuremgr.h"

namespace korvalin::measuremgr {

// The instrument's switch, transmitter on its link and receiver board.
MeasureDevices MakeInstrumentDevices();
// The devices register with PhaseObjects as they are made: it must exist first.
void EnsurePhaseObjects();
// Under the phase-objects lock.
void StoreInPhaseObjects(MeasureDevices devices);
// The FPGA's external output and the board's enable line for it.
void SetExtIo(bool on);
void SetExtIoFpgaOnly(bool on);
void SetRs485Select(bool on);
// Under the phase-objects lock; nothing without a transmitter.
void TransmitterStandby();
bool TransmitterIsReady();

} // namespace korvalin::measuremgr

#endif
