#include "app/pending_workers.h"

namespace korvalin {

bool ConnectMeasureMgr() { return false; }
void DisconnectMeasureMgr() {}
bool WaitMeasureMgrReady(unsigned) { return false; }
void InstallMeasureMgrServices() {}
void RemoveMeasureMgrServices() {}

bool ConnectConsole(bool) { return false; }
void DisconnectConsole() {}

} // namespace korvalin
