#include "ui/measuring_calls.h"

#include "measurement/measuremgr.h"

namespace korvalin {

namespace {
MeasuringCalls g_programCalls;
MeasuringCalls* g_calls = nullptr;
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
    return g_calls ? *g_calls : g_programCalls;
}

MeasuringCalls* SetMeasuringCalls(MeasuringCalls* calls)
{
    MeasuringCalls* prev = g_calls;
    g_calls = calls;
    return prev;
}

} // namespace korvalin
