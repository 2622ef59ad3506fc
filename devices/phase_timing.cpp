/*
 * Stamps phase boundaries on the program's clock, and holds the CPU board revision in an atomic so
 * that threads can set and read it without a lock.
 */
#include "devices/phase_timing.h"

#include <atomic>

namespace korvalin {

namespace {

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

void SetCpuBoardRevision(int revision) { g_cpuBoardRevision = revision; }

int GetCpuBoardRevision() { return g_cpuBoardRevision.load(); }

} // namespace korvalin
