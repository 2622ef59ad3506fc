#ifndef KORVALIN_CORE_PROCESS_H
#define KORVALIN_CORE_PROCESS_H

// Running other programs. A program is started from an argument vector and
// never through a shell, so nothing in an argument (a project name, a path,
// a text from the network) is ever interpreted. The runner in force is the
// real one unless a test or the simulated instrument installed a scripted one.
//
// The data-card tools that can destroy data (mount, umount, fsck, mkfs and
// their file-system variants) are refused by the real runner until start-up
// has declared that the program runs on the instrument's own devices.

#include "core/scoped_install.h"
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvalin {

struct ProcessOptions {
    // Also capture standard error, merged into the output in order. Otherwise
    // the child writes its standard error to ours.
    bool captureStderr = false;
    // Kill the program (and what it started) after this long, in
    // milliseconds on the program's clock; negative: no limit.
    int timeoutMs = -1;
};

struct ProcessResult {
    bool started = false;   // the program was found and started
    bool exited = false;    // it ended by itself (exitStatus is valid)
    bool timedOut = false;  // it was killed at the time-out
    int exitStatus = -1;    // exit status when exited, else -1
    int signal = 0;         // the signal that ended it, else 0
    int error = 0;          // errno when it could not be started
    pid_t pid = -1;         // its process id (a started-without-waiting program)
    std::string output;     // what it wrote to standard output (and standard error)

    // Started, ended by itself within its time and reported success.
    bool Ok() const { return started && exited && !timedOut && exitStatus == 0; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs argv[0] (looked up in PATH when it has no slash) with the rest as
    // its arguments and waits until it has ended.
    virtual ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options = {}) = 0;
    // Starts the program without waiting for it; its end is collected in the
    // background, so it never lingers as a zombie. Output is not captured.
    virtual ProcessResult Start(const std::vector<std::string>& argv) = 0;
};

// Runs programs on this machine.
class RealProcessRunner : public ProcessRunner {
public:
    ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options = {}) override;
    ProcessResult Start(const std::vector<std::string>& argv) override;
};

// Answers from a script instead of running anything. Each call is recorded.
// A call whose argument vector was never scripted fails as a program that
// cannot be found does.
class ScriptedProcessRunner : public ProcessRunner {
public:
    struct Call {
        std::vector<std::string> argv;
        bool waited;  // Run (true) or Start (false)
    };

    // Scripts the answer to argv. Several answers to the same argv are given
    // out in order; the last one keeps being given.
    void Expect(const std::vector<std::string>& argv, int exitStatus, const std::string& output = std::string());
    // Forgets the script and the recorded calls.
    void Clear();

    std::vector<Call> Calls() const;
    // How often argv was called.
    int CallCount(const std::vector<std::string>& argv) const;

    ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options = {}) override;
    ProcessResult Start(const std::vector<std::string>& argv) override;

private:
    struct Answer {
        int exitStatus;
        std::string output;
    };
    ProcessResult Reply(const std::vector<std::string>& argv, bool waited);

    mutable std::mutex m_mutex;
    std::map<std::vector<std::string>, std::deque<Answer>> m_script;
    std::vector<Call> m_calls;
};

// The runner in force: the real runner unless another was installed.
ProcessRunner& GetProcessRunner();
// The runner a test or the simulation installed; none: the real runner.
inline Seam<ProcessRunner> g_processRunnerSeam;
// The real runner.
ProcessRunner& RealRunner();

// RAII: installs a runner for a scope (tests).
using ScopedProcessRunner = ScopedInstall<g_processRunnerSeam>;

// Start-up declares here whether the instrument's device backend is in force
// (false until it says so).
void SetDeviceBackendActive(bool active);
bool IsDeviceBackendActive();

// True for the data-card tools that may destroy data: mount, umount, fsck,
// mkfs and their "fsck.*"/"mkfs.*" variants, by name or by path.
bool IsDestructiveTool(const std::string& program);

// Shorthands for the runner in force.
ProcessResult RunProgram(const std::vector<std::string>& argv, const ProcessOptions& options = {});
ProcessResult StartProgram(const std::vector<std::string>& argv);

} // namespace korvalin

#endif
