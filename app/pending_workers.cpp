#include "app/pending_workers.h"

#include "acquisition/base/acqsettings.h"

namespace korvalin {

bool ConnectMeasureMgr() { return false; }
void DisconnectMeasureMgr() {}
bool WaitMeasureMgrReady(unsigned) { return false; }
void InstallMeasureMgrServices() {}
void RemoveMeasureMgrServices() {}

bool StartMeasuringOnMeasureMgr(int, int, int, std::unique_ptr<AcqSettings>) { return false; }
void StopMeasuringOnMeasureMgr() {}

} // namespace korvalin
