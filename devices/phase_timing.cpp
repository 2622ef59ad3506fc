#include "devices/phase_timing.h"

#include <atomic>

namespace korvalin {

namespace {

std::atomic<PhaseTiming*> g_sequencerTiming{nullptr};
std::atomic<int> g_cpuBoardRevision{3};

} // namespace

void PhaseTiming::Stamp()
{
    previous = current;
    current = GetClock().Now();
    stamps.push_back(current);
}

void PhaseTiming::Reset()
{
    start = previous = current = GetClock().Now();
    stamps.assign(1, current);
}

PhaseTiming* SetSequencerPhaseTiming(PhaseTiming* timing) { return g_sequencerTiming.exchange(timing); }

PhaseTiming* GetSequencerPhaseTiming() { return g_sequencerTiming.load(); }

void SetCpuBoardRevision(int revision) { g_cpuBoardRevision = revision; }

int GetCpuBoardRevision() { return g_cpuBoardRevision.load(); }

} // namespace korvalin
