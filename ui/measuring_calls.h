#ifndef KORVALIN_UI_MEASURING_CALLS_H
#define KORVALIN_UI_MEASURING_CALLS_H

// What the window asks of the measure manager: whether a measurement runs,
// stopping it, and taking a start that the instrument's start road prepared.
// The program's own answers go to the measure manager; tests install others.

#include "core/scoped_install.h"

#include <memory>

class wxWindow;

namespace korvalin {

class AcqSettings;

class MeasuringCalls {
public:
    virtual ~MeasuringCalls() = default;
    virtual bool IsRunning();
    virtual void StopMeasuring();
    // The session's start request for the task's station; false when it was
    // not taken.
    virtual bool HandOff(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings);
};

// Calls a test installs (not owned); none: the program's own.
inline Seam<MeasuringCalls> g_measuringCallsSeam;
MeasuringCalls& GetMeasuringCalls();

// The guard of actions that must not run while a measurement runs: false
// when none runs; else the measurement-running box is shown and true.
bool MeasurementBlocks(wxWindow* parent);
using ScopedMeasuringCalls = ScopedInstall<g_measuringCallsSeam>;

} // namespace korvalin

#endif
