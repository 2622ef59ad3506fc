#ifndef KORVALIN_ACQUISITION_BASE_PHASE_INFO_H
#define KORVALIN_ACQUISITION_BASE_PHASE_INFO_H

// The record of one executed phase as the sequencer lists it and the phase
// analyzer reads it, and the phase-list text file written beside a measure's
// raw sample files (read back by the re-analysis). Also the handshake record
// through which the receiver's phase action and the sequencer agree on
// waiting for the analyzer.

#include "core/utils.h"

#include <cstdio>
#include <vector>

namespace korvalin {

// The range a channel worked in during a measure, with the datapoint id of
// the channel's set-up. Only what identifies the range and its calibrated
// scale is kept: the converter range itself is rebuilt from the id by the
// devices that need it (this record sits below them).
struct PhaseRangeRecord {
    int channel = 0;
    bool output = false;
    int rangeId = -1;
    Scale scale{1.0, 0.0};
    int datapointId = -1;
};

struct PhaseInfo {
    PhaseInfo() = default;
    explicit PhaseInfo(int type) : phaseType(type) {}

    // One phase line and its range lines, in the phase-list format.
    void Dump(std::FILE* f) const;
    void ClearRanges() { ranges.clear(); }

    int id = -1;
    int phaseType = 0;
    int polarity = 0;
    double durationSec = 0.0;
    int sampleCount = 0;
    int cycle = 0;
    int seriesType = 0;
    unsigned char evaluateStacking = 0;
    std::vector<PhaseRangeRecord> ranges;
};

using PhaseInfoList = std::vector<PhaseInfo>;

void DumpPhaseInfoList(const PhaseInfoList& list, std::FILE* f);
// Appends the records of a phase-list file; lines that do not parse are
// skipped without a word.
void ReadPhaseInfoList(PhaseInfoList& list, std::FILE* f);

// Created once; the sequencer resets it before every phase.
class PhaseActionStatus {
public:
    static PhaseActionStatus& Instance();
    void Reset();
    void RequestAnalyzerWait(int mark);
    void SetDelay(double seconds, bool flag);
    bool SetDelayMs(double ms, bool flag);

    double delayMs = 0.0;
    bool flag = false;
    bool waitForAnalyzer = false;
    int markId = -1;
};

} // namespace korvalin

#endif
