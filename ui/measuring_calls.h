#ifndef KORVALIN_UI_MEASURING_CALLS_H
#define KORVALIN_UI_MEASURING_CALLS_H

// What the page keys ask of the measure manager: whether a measurement runs,
// and stopping it. The program's own answers go to the measure manager; tests
// install others.

#include "core/scoped_install.h"

class wxWindow;

namespace korvalin {

class MeasuringCalls {
public:
    virtual ~MeasuringCalls() = default;
    virtual bool IsRunning();
    virtual void StopMeasuring();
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
