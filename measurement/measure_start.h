#ifndef KORVALIN_MEASUREMENT_MEASURE_START_H
#define KORVALIN_MEASUREMENT_MEASURE_START_H

// The one start of a measurement on the instrument's active task, whoever asks
// for it (the window's start rows and keys, the console): under the instrument
// lock the start checks, the session row of this start and the acquisition
// settings stored under it, so that the project, the task, the session and the
// settings belong together; then, with the lock released, the hand-off of the
// request to the measure manager.

#include <functional>
#include <memory>

namespace korvalin {

class AcqSettings;

// Gives the start to the measure manager; false when it was not taken.
using MeasureHandOff =
    std::function<bool(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings)>;

struct MeasureStartResult {
    enum Code { Started, NoProject, Refused, Failed };
    Code code = Started;
    int startCode = 0; // the instrument's start check (0 when the checks passed)
    int taskId = -1;
    int stationId = -1;
    int sessionId = -1;
};

// The caller must not hold the instrument lock (it is taken here).
MeasureStartResult StartMeasuringOnInstrument(const MeasureHandOff& handOff);

// The measure manager's own hand-off: a start request for the task's station
// carrying the settings (MeasureMgr::StartMeasuring owns it from then on).
bool HandStartToMeasureMgr(int taskId, int stationId, int sessionId, std::unique_ptr<AcqSettings> settings);

} // namespace korvalin

#endif
