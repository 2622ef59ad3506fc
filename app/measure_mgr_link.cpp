#include "app/measure_mgr_link.h"

#include "acqbase/acqsettings.h"
#include "measurement/measure_run_services.h"
#include "measurement/measure_start.h"
#include "measurement/measuremgr.h"

namespace korvalin {

bool ConnectMeasureMgr()
{
    MeasureMgr::Connect(1, 26);
    return true;
}

void DisconnectMeasureMgr()
{
    // A run under way leaves its loop between datapoints, so what it has
    // stored stays whole; the stop message also wakes an idle thread at once.
    MeasureMgr::StopMeasuring();
    MeasureMgr::Disconnect();
}

bool StopMeasuringForExit(unsigned timeoutMs)
{
    MeasureMgr::StopMeasuring();
    return MeasureMgr::WaitIdle(timeoutMs);
}

bool WaitMeasureMgrReady()
{
    return MeasureMgr::WaitReady();
}

void InstallMeasureMgrServices()
{
    InstallMeasureRunServices();
}

void RemoveMeasureMgrServices()
{
    RemoveMeasureRunServices();
}

ScpiMeasureMgrLink MeasureMgrScpiLink()
{
    return {[](unsigned) { return MeasureMgr::WaitReady(); },
            [](bool suspend) {
                if (suspend)
                    MeasureMgr::SuspendTxStatusPoll();
            }};
}

bool StartMeasuringOnMeasureMgr(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings)
{
    return HandStartToMeasureMgr(taskId, stationId, sessionId, std::move(settings));
}

void StopMeasuringOnMeasureMgr()
{
    MeasureMgr::StopMeasuring();
}

} // namespace korvalin
