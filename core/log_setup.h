#ifndef KORVALIN_CORE_LOG_SETUP_H
#define KORVALIN_CORE_LOG_SETUP_H

// The program's one door for diagnostics: every error, warning, debug and
// trace line goes through the windowing library's log (wxLogError,
// wxLogWarning, wxLogMessage, wxLogDebug, wxLogTrace), each source file
// under its own log component (#define wxLOG_COMPONENT "folder/file"), so a
// maintainer can raise or silence one file, one folder or one trace mask.
//
// How much of it reaches the terminal: by default the start-up lines,
// warnings and errors, and what the operator is told; the developers' debug
// lines only when asked for (--verbose), and trace lines only for the masks
// asked for (a trace mask shows the debug lines too).
//
// Text that is the console's own output (prompts, answers, tables) is not a
// diagnostic: it stays on standard output, written by the console.

#include <cstdio>
#include <string>
#include <vector>

class wxLog;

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

// The terminal's sink: each line written to standard error at once, from
// whichever thread logs it. Errors, warnings and messages are written as
// their text alone, as the program has always written them by hand; debug
// and trace lines carry the time as the library formats them. One instance
// for the process, never destroyed (threads may log during exit).
wxLog* TerminalLog();

// The same sink writing to out instead (a test of what the terminal shows).
// The caller owns it.
wxLog* NewTerminalLog(std::FILE* out);

// Makes target the log of every thread: the main thread's, and every thread
// that called AttachThreadToLog (whenever it called it). Main thread only;
// returns the previous target. nullptr drops every line.
wxLog* SetLogTarget(wxLog* target);

// The log target in force (the last SetLogTarget).
wxLog* GetLogTarget();

// Called at the start of a worker thread: its lines reach the target at once
// instead of waiting in the library's queue for the main loop (which the
// console mode may not turn for a while, and which a crash never empties).
// Does nothing on the main thread.
void AttachThreadToLog();

// perror's and strerror's text for an errno value (thread-safe).
std::string ErrnoText(int err);

} // namespace korvalin

#endif
