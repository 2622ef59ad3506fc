/*
 * Puts one replaceable object between the window and the measure manager. GetMeasuringCalls
 * prefers an installed object to g_programCalls, whose methods forward to MeasureMgr and the start
 * hand-off, so MeasurementBlocks answers from whichever is in place.
 */
#include "ui/measuring_calls.h"

#include "acqbase/acqsettings.h"
#include "measurement/measure_start.h"
#include "measurement/measuremgr.h"
#include "ui/kit/dialogs.h"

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

bool MeasuringCalls::HandOff(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings)
{
    return HandStartToMeasureMgr(taskId, stationId, sessionId, std::move(settings));
}

MeasuringCalls& GetMeasuringCalls()
{
    // The seam is asked on each call, so an installed object takes effect at once.
    MeasuringCalls* calls = g_measuringCallsSeam.Get();
    return calls ? *calls : g_programCalls;
}

bool MeasurementBlocks(wxWindow* parent)
{
    if (!GetMeasuringCalls().IsRunning())
        return false;
    ShowMeasurementRunningBox(parent);
    return true;
}

} // namespace korvalin
