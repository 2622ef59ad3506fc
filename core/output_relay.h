#ifndef KORVALIN_CORE_OUTPUT_RELAY_H
#define KORVALIN_CORE_OUTPUT_RELAY_H

// The program's standard output and error pass through a relay: what any
// thread writes lands in memory at once, and a thread of the relay hands it
// on to the real output as fast as its reader takes it. A reader that stalls
// (a paused terminal, a pipe nobody empties) then holds up the relay alone,
// never a worker in the middle of a measure nor the shutdown. What does not
// fit in the relay's memory is dropped, and the amount said when output
// flows again.

#include <chrono>
#include <cstddef>

namespace korvalin {

// Bytes the relay holds for a stalled reader before it drops.
constexpr std::size_t kOutputRelayBytes = 4 << 20;

// Puts the relay in front of file descriptors 1 and 2 (one relay for both
// when they are the same output, keeping their order). False, with the
// output left as it was, when that cannot be done.
bool StartOutputRelay();
// Hands on what is held, for at most patience of real time, then writes
// directly again. Called last, when no worker writes any more.
void StopOutputRelay(std::chrono::milliseconds patience);

} // namespace korvalin

#endif
