#ifndef KORVALIN_DEVICES_PHASE_TIMING_H
#define KORVALIN_DEVICES_PHASE_TIMING_H

// Time stamps of phase boundaries on the program's monotonic clock. The
// sequencer holds one record (stamped at every phase synchronisation and
// when the transmitter switches the current), the transmitter another.

#include "core/clock.h"
#include "core/scoped_install.h"

#include <vector>

namespace korvalin {

struct PhaseTiming {
    Clock::TimePoint start{};
    Clock::TimePoint previous{};
    Clock::TimePoint current{};
    std::vector<Clock::TimePoint> stamps;

    // The current stamp becomes the previous one; now is the current stamp
    // and is appended to the list.
    void Stamp();
    // Start, previous and current := now; the list holds that one stamp.
    void Reset();
};

// The sequencer's record, installed by the sequencer (not owned); null: none.
inline Seam<PhaseTiming> g_sequencerPhaseTimingSeam;
inline PhaseTiming* GetSequencerPhaseTiming() { return g_sequencerPhaseTimingSeam.Get(); }
using ScopedSequencerPhaseTiming = ScopedInstall<g_sequencerPhaseTimingSeam>;

// The CPU board's revision byte (3 until the board's EEPROM was read). The
// control-line object reads it through the hook PhaseObjects installs.
void SetCpuBoardRevision(int revision);
int GetCpuBoardRevision();

} // namespace korvalin

#endif
