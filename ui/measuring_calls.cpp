#include "ui/measuring_calls.h"

#include "measurement/measuremgr.h"

namespace korvalin {

namespace {
MeasuringCalls g_programCalls;
} // namespace

bool MeasuringCalls::IsRunning()
{
    return MeasureMgr::IsRunning();
}

void MeasuringCalls::StopMeasuring()
{
    MeasureMgr::StopMeasuring();
}

MeasuringCalls& GetMeasuringCalls()
{
    MeasuringCalls* calls = g_measuringCallsSeam.Get();
    return calls ? *calls : g_programCalls;
}

} // namespace korvalin
