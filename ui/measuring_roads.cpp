/*
 * Starts and pauses a measurement with the instrument lock held only for short checks, never while
 * a dialog of this code is up.
 */
#include "ui/measuring_roads.h"

#include "acqbase/acqsettings.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "measurement/measure_start.h"
#include "ui/kit/pause_dialog.h"
#include "ui/measuring_calls.h"

namespace korvalin {

bool StartMeasuringFromWindow(wxWindow* parent, const std::function<void()>& confirmed)
{
    {
        // Without a project there is nothing to warn about or to start.
        InstrumentLocker lock(__FILE__, __LINE__);
        // The lock ends with this block, before the warning dialog, so a waiting operator does not
        // hold the instrument.
        Instrument* ins = Instrument::Find();
        if (!ins || !ins->GetProject())
            return false;
    }
    if (!ShowElectricWarningDialog(parent))
        return false;
    if (confirmed)
        confirmed();
    const MeasureStartResult r = StartMeasuringOnInstrument(
        [](int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings) {
            return GetMeasuringCalls().HandOff(taskId, stationId, sessionId, std::move(settings));
        });
    // The project check above ran under an earlier lock, so only this result tells whether the
    // start happened.
    return r.code == MeasureStartResult::Started;
}

void PauseMeasuringFromWindow(wxWindow* parent, const std::function<void()>& underLock)
{
    ShowPauseDialog(parent, true);
    InstrumentLocker lock(__FILE__, __LINE__);
    if (underLock)
        underLock();
}

} // namespace korvalin
