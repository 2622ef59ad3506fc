#ifndef KORVALIN_CORE_REPEAT_REPORT_H
#define KORVALIN_CORE_REPEAT_REPORT_H

// Lines that a poll can repeat without end (a device that is not there, asked
// every few milliseconds): the first is printed, the ones that follow with
// the same text are counted, and the count is printed with the text at most
// once a period (on the clock in force) while they keep coming. A flood of
// one line would bury everything else the program has to say.

#include <chrono>
#include <cstdio>

namespace korvalin {

constexpr std::chrono::seconds kRepeatReportPeriod{60};

// printf to stream, limited as above; the text after formatting is the key.
void PrintRepeatable(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same, with the repeats counted under key instead of the text: for a
// fault whose lines differ in a detail (a file name, a source line) but say
// the same thing, so that each kind of fault is one line.
void PrintRepeatableAs(std::FILE* stream, const char* key, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Forgets every line (tests).
void ResetRepeatReports();

} // namespace korvalin

#endif
