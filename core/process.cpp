#include "core/process.h"

#include "core/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <wx/log.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/process"

extern char** environ;

namespace korvalin {

namespace {

std::atomic<bool> g_deviceBackend{false};

// Programs started without waiting whose waiter thread could not be made.
std::mutex g_unwatchedMutex;
std::vector<pid_t> g_unwatched;

void CollectUnwatched()
{
    std::lock_guard<std::mutex> lk(g_unwatchedMutex);
    g_unwatched.erase(std::remove_if(g_unwatched.begin(), g_unwatched.end(),
                                     [](pid_t p) {
                                         int status;
                                         return ::waitpid(p, &status, WNOHANG) != 0;
                                     }),
                      g_unwatched.end());
}

std::string Join(const std::vector<std::string>& argv)
{
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty())
            s += ' ';
        s += a;
    }
    return s;
}

// Closes a descriptor pair on every way out.
struct Pipe {
    int fd[2] = {-1, -1};
    bool Make() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void CloseRead() { CloseOne(0); }
    void CloseWrite() { CloseOne(1); }
    void CloseOne(int i)
    {
        if (fd[i] >= 0) {
            ::close(fd[i]);
            fd[i] = -1;
        }
    }
    ~Pipe()
    {
        CloseOne(0);
        CloseOne(1);
    }
};

// The child gets default signal handling and an empty mask (the spawning
// thread may block signals or the program may ignore SIGPIPE), its own
// process group (so a time-out kills what it started too), standard input at
// end of file (the console reads ours) and none of our other descriptors.
int Spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd, bool mergeStderr, pid_t& pid)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
        if (mergeStderr)
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);

    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Refuses what may not run here; fills result and returns false then.
bool Admissible(const std::vector<std::string>& argv, ProcessResult& result)
{
    if (argv.empty() || argv[0].empty()) {
        result.error = EINVAL;
        return false;
    }
    if (IsDestructiveTool(argv[0]) && !IsDeviceBackendActive()) {
        result.error = EPERM;
        wxLogWarning("process: refused \"%s\": data-card tools run only on the instrument's device backend",
                     Join(argv));
        return false;
    }
    return true;
}

void Decode(int status, ProcessResult& result)
{
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// How long the kernel may wait before the clock is looked at again: up to
// the deadline on the real clock, in short slices on a manual or scaled one.
int Slice(Clock& clock, Clock::TimePoint deadline, bool timed)
{
    const bool real = &clock == &RealClock();
    if (!timed)
        return real ? -1 : 10;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(real ? left : std::min<long long>(left, 10));
}

} // namespace

bool IsDestructiveTool(const std::string& program)
{
    std::string name = program.substr(program.find_last_of('/') == std::string::npos ? 0
                                                                                     : program.find_last_of('/') + 1);
    if (name == "mount" || name == "umount" || name == "fsck" || name == "mkfs")
        return true;
    return name.rfind("fsck.", 0) == 0 || name.rfind("mkfs.", 0) == 0;
}

void SetDeviceBackendActive(bool active)
{
    g_deviceBackend.store(active);
}

bool IsDeviceBackendActive()
{
    return g_deviceBackend.load();
}

ProcessRunner& RealRunner()
{
    static RealProcessRunner real;
    return real;
}

ProcessRunner& GetProcessRunner()
{
    ProcessRunner* r = g_processRunnerSeam.Get();
    return r ? *r : RealRunner();
}

ProcessResult RunProgram(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    return GetProcessRunner().Run(argv, options);
}

ProcessResult StartProgram(const std::vector<std::string>& argv)
{
    return GetProcessRunner().Start(argv);
}

// ---------------------------------------------------------------------------

ProcessResult RealProcessRunner::Run(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    ProcessResult result;
    if (!Admissible(argv, result))
        return result;

    Pipe in, out;
    if (!in.Make() || !out.Make()) {
        result.error = errno;
        return result;
    }
    pid_t pid = -1;
    int rc = Spawn(argv, in.fd[0], out.fd[1], options.captureStderr, pid);
    in.CloseRead();
    in.CloseWrite();
    out.CloseWrite();
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.started = true;
    result.pid = pid;

    Clock& clock = GetClock();
    const bool timed = options.timeoutMs >= 0;
    const Clock::TimePoint deadline = clock.Now() + std::chrono::milliseconds(timed ? options.timeoutMs : 0);
    // A timed run waits on the program clock until its deadline: a manual
    // clock in a test counts the runner as waiting (the program's own work
    // is not seen by it, so a test moving time by its waiters runs no
    // programs that take time).
    std::optional<ClockWaitScope> waiting;
    if (timed)
        waiting.emplace(clock, deadline);

    // Read until end of file (every writer closed) or the time-out.
    bool expired = false;
    char buf[4096];
    while (out.fd[0] >= 0) {
        struct pollfd p = {out.fd[0], POLLIN, 0};
        int slice = Slice(clock, deadline, timed);
        if (timed && slice == 0 && clock.Now() >= deadline) {
            expired = true;
            break;
        }
        int r = ::poll(&p, 1, slice);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        ssize_t n = ::read(out.fd[0], buf, sizeof buf);
        if (n > 0)
            result.output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            out.CloseRead();
    }

    // The output may end before the program does (it closed its standard
    // output, or a child of it holds the pipe): wait for the end itself.
    int status = 0;
    for (;;) {
        if (expired) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            Decode(status, result);
            result.timedOut = true;
            break;
        }
        pid_t w = ::waitpid(pid, &status, timed ? WNOHANG : 0);
        if (w == pid) {
            Decode(status, result);
            break;
        }
        if (w < 0 && errno != EINTR) {
            result.error = errno;
            break;
        }
        if (w == 0) {
            int slice = Slice(clock, deadline, timed);
            if (slice == 0 && clock.Now() >= deadline)
                expired = true;
            else
                ::poll(nullptr, 0, std::min(slice, 5));
        }
    }
    return result;
}

ProcessResult RealProcessRunner::Start(const std::vector<std::string>& argv)
{
    CollectUnwatched();
    ProcessResult result;
    if (!Admissible(argv, result))
        return result;

    Pipe in;
    if (!in.Make()) {
        result.error = errno;
        return result;
    }
    pid_t pid = -1;
    int rc = Spawn(argv, in.fd[0], -1, false, pid);
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.started = true;
    result.pid = pid;
    // One small waiter per started program; it collects the exit status the
    // moment the program ends, however long it runs.
    try {
        // It says nothing, so it takes no part of the log's per-thread state
        // (a detached thread's share of it would outlive the thread).
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the next start collects it once it has ended.
        std::lock_guard<std::mutex> lk(g_unwatchedMutex);
        g_unwatched.push_back(pid);
    }
    return result;
}

// ---------------------------------------------------------------------------

void ScriptedProcessRunner::Expect(const std::vector<std::string>& argv, int exitStatus, const std::string& output)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_script[argv].push_back(Answer{exitStatus, output});
}

void ScriptedProcessRunner::Clear()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_script.clear();
    m_calls.clear();
}

std::vector<ScriptedProcessRunner::Call> ScriptedProcessRunner::Calls() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_calls;
}

int ScriptedProcessRunner::CallCount(const std::vector<std::string>& argv) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return static_cast<int>(
        std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& c) { return c.argv == argv; }));
}

ProcessResult ScriptedProcessRunner::Reply(const std::vector<std::string>& argv, bool waited)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_calls.push_back(Call{argv, waited});
    ProcessResult result;
    auto it = m_script.find(argv);
    if (it == m_script.end() || it->second.empty()) {
        result.error = ENOENT;
        return result;
    }
    Answer a = it->second.front();
    if (it->second.size() > 1)
        it->second.pop_front();
    result.started = true;
    result.pid = 0;
    if (waited) {
        result.exited = true;
        result.exitStatus = a.exitStatus;
        result.output = a.output;
    }
    return result;
}

ProcessResult ScriptedProcessRunner::Run(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    (void)options;
    return Reply(argv, true);
}

ProcessResult ScriptedProcessRunner::Start(const std::vector<std::string>& argv)
{
    return Reply(argv, false);
}

} // namespace korvalin
