#ifndef KORVALIN_CORE_LOG_SETUP_H
#define KORVALIN_CORE_LOG_SETUP_H

// How much of the program's own log reaches its output. By default the
// start-up lines, warnings and errors, and what the operator is told; the
// developers' debug lines only when asked for (--verbose), and trace lines
// only for the masks asked for (a trace mask shows the debug lines too).

#include <string>
#include <vector>

namespace korvalin {

struct LogOptions {
    bool verbose = false;
    std::vector<std::string> traceMasks;
};

// Splits a list of trace masks ("AcqSettings,UIMessageServer" or with ';'
// or spaces) into its names; empty names are dropped.
std::vector<std::string> ParseTraceMasks(const std::string& list);

// Sets the log level and trace masks of wx's log for the whole process.
void ApplyLogOptions(const LogOptions& options);

} // namespace korvalin

#endif
