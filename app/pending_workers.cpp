/*
 * Answers for the measure manager without any thread: starts and waits report false at once, and
 * the SCPI link is value-initialized.
 */
#include "app/pending_workers.h"

#include "acquisition/base/acqsettings.h"

namespace korvalin {

bool ConnectMeasureMgr() { return false; }
void DisconnectMeasureMgr() {}
bool WaitMeasureMgrReady() { return false; }
void InstallMeasureMgrServices() {}
void RemoveMeasureMgrServices() {}
ScpiMeasureMgrLink MeasureMgrScpiLink() { return {}; }

// Takes ownership even though it returns false: the settings are destroyed, which needs the full
// AcqSettings type.
bool StartMeasuringOnMeasureMgr(int, int, int, std::unique_ptr<AcqSettings>) { return false; }
void StopMeasuringOnMeasureMgr() {}

} // namespace korvalin
