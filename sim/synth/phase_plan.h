#ifndef KORVALIN_SIM_SYNTH_PHASE_PLAN_H
#define KORVALIN_SIM_SYNTH_PHASE_PLAN_H

// The phases one measuring pass runs, in order, as the sequencer strings them
// together for the measure mode of the settings: Init; the SP program (modes
// 3, 4, 5, or no current dipole); then the RES/IP program (modes 1, 2, 4, 5)
// or the full-duty program (mode 6); TXOff while the current may be on; Done.
// The sequencer's run-time questions are answered by the plan: how many
// stacking cycles end stacking, how many TXSetup and Auto range steps run and
// where a range change is pending. Each record carries what the phase list
// holds of the phase, plus the transmitter state the phase leaves.

#include "acqbase/acqsettings.h"

#include <cstdint>
#include <vector>

namespace korvalin::sim::synth {

struct PlanOptions {
    bool currentDipole = true; // false: an SP-only measure
    // Stacking cycles after which stacking is done; −1: as soon as the
    // settings allow (the lower stack limit, raised to 3 in mode 6 and held
    // within 3..6 there).
    int stacks = -1;
    int txSetupSteps = 1;             // TXSetup phases of the current set-up
    int autoRangeSteps = 1;           // Auto range phases of every AGC loop
    bool rangeChangeAtStart = false;  // ADSetup at the start of a program that checks for one
    bool rangeChangeInFirstAgc = false; // the first AGC loop ends with an ADSetup
    int firstPhaseId = 1;
};

// One phase of the pass: the fields of the phase list's record, and the
// transmitter after the phase's own action.
struct PlannedPhase {
    int id = -1;
    int phaseType = 0;
    int polarity = 0;         // recorded transmitter polarity (0 unless recorded)
    double durationSec = 0;   // AcqSettings::GetRoundedTimeSec
    int sampleCount = 0;      // AcqSettings::GetSampleCount (at least 1)
    int cycle = 0;            // stacking cycles completed when the phase ran
    int seriesType = 0;       // 5 or 7 on the first phase after a stack reset
    bool evaluateStacking = false;
    bool currentOn = false;   // the current flows during the phase
    int txPolarity = 1;       // the transmitter's polarity during the phase (±1)
};

std::vector<PlannedPhase> PlanPass(const AcqSettings& settings, const PlanOptions& options);

} // namespace korvalin::sim::synth

#endif
