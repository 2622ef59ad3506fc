#ifndef KORVALIN_CORE_TIMESPEC_H
#define KORVALIN_CORE_TIMESPEC_H

// Arithmetic on {seconds, nanoseconds} time points of the monotonic clock, as
// the transmitter link and the phase timing keep their deadlines.

#include <cstdint>
#include <ctime>

#include "core/clock.h"

namespace korvalin {

// Adds ns to t in place, carrying whole seconds so that the nanoseconds end in
// 0 ... 999999999 (also after a negative count).
void TimespecAddNanoseconds(struct timespec& t, std::int64_t ns);
// The same with milliseconds (truncated to whole nanoseconds).
void TimespecAddMilliseconds(struct timespec& t, double ms);

// Conversions between the program clock's time points and time values.
struct timespec ToTimespec(Clock::TimePoint tp);
Clock::TimePoint FromTimespec(const struct timespec& t);

} // namespace korvalin

#endif
