// Counts heap allocations of this test program while counting is on.
#pragma once

namespace korvalin::test {

void StartCountingAllocations();
// Stops counting and returns the allocations since the start.
unsigned StopCountingAllocations();

}  // namespace korvalin::test
