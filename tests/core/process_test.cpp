/*
 * Runs real child processes through RealRunner and checks how arguments, output, exit status,
 * signals and time-outs come back in a ProcessResult. Failures to start are reported in that
 * result, through started and an errno value. Time-outs follow the clock in force, so one test
 * drives them with a ManualClock while the others use real time. The last tests swap in a scripted
 * runner, which RunProgram and StartProgram then reach through the global runner. Clock, runner,
 * PATH and the device backend flag are process-wide, so each change is held by a scope object that
 * puts the old value back.
 */
#include "core/clock.h"
#include "core/process.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <wx/log.h>

using namespace korvalin;
using korvalin::test::Eventually;

namespace {

class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/korvalin-process-XXXXXX";
        m_path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// True for whatever stat can reach, directories included, which the check on the /proc entry
// depends on.
bool FileExists(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Puts dir in front of PATH for the scope.
class PathPrefix {
public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    explicit PathPrefix(const std::string& dir) : m_old(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        ::setenv("PATH", (dir + ":" + m_old).c_str(), 1);
    }
    ~PathPrefix() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

void WriteScript(const std::string& path, const std::string& body)
{
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before anything can run it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// Restores the declaration of the device backend after a test.
class DeviceBackendGuard {
public:
    DeviceBackendGuard() : m_was(IsDeviceBackendActive()) {}
    ~DeviceBackendGuard() { SetDeviceBackendActive(m_was); }

private:
    bool m_was;
};

} // namespace

TEST(Process, ArgumentsArePassedLiterallyNeverToAShell)
{
    TempDir tmp;
    const std::string marker = tmp.Path() + "/pwned";
    // Each of these would change if a shell saw it: commands would create the marker, runs of
    // spaces would collapse, the star would expand to file names and the empty word would vanish.
    const std::vector<std::string> hostile = {
        "$(touch " + marker + ")", "; touch " + marker, "`touch " + marker + "`", "a b  c", "*", "",
        "| touch " + marker, "'\"\\",
    };
    // printf repeats its format for each remaining argument, so every argument gives one bracketed
    // line. The empty one must show as [] and the spaced one as [a b  c].
    std::vector<std::string> argv = {"printf", "[%s]\n"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());

    ProcessResult r = RealRunner().Run(argv);
    ASSERT_TRUE(r.Ok()) << r.error;
    std::string expected;
    for (const auto& a : hostile)
        expected += "[" + a + "]\n";
    EXPECT_EQ(r.output, expected);
    EXPECT_FALSE(FileExists(marker));
}

TEST(Process, ExitStatusAndOutput)
{
    // The case with 100000 characters is larger than the usual 65536-byte pipe buffer on Linux, so
    // it can end only if the runner reads while the program is still writing.
    struct Case {
        std::string script;
        bool captureStderr;
        int status;
        std::string output;
    } cases[] = {
        {"echo out; echo err >&2; exit 3", false, 3, "out\n"},
        {"echo out; echo err >&2; exit 0", true, 0, "out\nerr\n"},
        {"exit 255", false, 255, ""},
        {"awk 'BEGIN { for (i = 0; i < 100000; i++) printf \"x\" }'", false, 0, std::string(100000, 'x')},
        {"read line || echo eof", false, 0, "eof\n"}, // standard input is at its end, never ours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ProcessOptions o;
        o.captureStderr = c.captureStderr;
        ProcessResult r = RealRunner().Run({"sh", "-c", c.script}, o);
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.exited);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_EQ(r.Ok(), c.status == 0);
        EXPECT_EQ(r.output, c.output);
    }

    // The shell sends the signal to itself, so it never exits normally: exited stays false and the
    // signal number is reported in place of a status.
    ProcessResult killed = RealRunner().Run({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.started);
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGTERM);
    EXPECT_FALSE(killed.Ok());
}

TEST(Process, ProgramsThatCannotStart)
{
    TempDir tmp;
    // A missing program must be told apart from one that ran and failed, hence started is false
    // and the errno is kept.
    ProcessResult missing = RealRunner().Run({"korvalin-no-such-program-here"});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(missing.Ok());

    // An empty argument list names no program, so it is refused with EINVAL.
    ProcessResult empty = RealRunner().Run({});
    EXPECT_FALSE(empty.started);
    EXPECT_EQ(empty.error, EINVAL);

    EXPECT_FALSE(RealRunner().Start({tmp.Path() + "/nothing"}).started);
}

TEST(Process, TimeOutKillsTheProgramAndWhatItStarted)
{
    // A background child keeps the output pipe open after the shell is gone.
    ProcessOptions o;
    o.timeoutMs = 300;
    ProcessResult r = RealRunner().Run({"sh", "-c", "echo begun; sleep 60 & sleep 60"}, o);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.Ok());
    // The signal is the one that ended the shell. What it wrote before the kill is kept in the
    // output.
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.output, "begun\n");

    // Output that ends early does not end the wait for the program itself.
    ProcessResult closed = RealRunner().Run({"sh", "-c", "exec >&-; sleep 60"}, o);
    // The shell closed its own standard output, so the reader sees the end at once, yet the 300 ms
    // limit must still apply to the 60 s sleep.
    EXPECT_TRUE(closed.timedOut);

    // Within its time a program is not disturbed.
    o.timeoutMs = 30000;
    ProcessResult quick = RealRunner().Run({"sh", "-c", "echo ok"}, o);
    EXPECT_TRUE(quick.Ok());
    EXPECT_EQ(quick.output, "ok\n");
}

TEST(Process, TimeOutRunsOnTheProgramClock)
{
    ManualClock clock;
    ScopedClock scoped(clock);
    std::atomic<bool> done{false};
    // Written by the runner thread and read here only after join, so it needs no lock. The done
    // flag is read while that thread may still run and is therefore atomic.
    ProcessResult r;
    std::thread runner([&] {
        ProcessOptions o;
        o.timeoutMs = 20000;
        r = RealRunner().Run({"sleep", "60"}, o);
        done = true;
    });
    // The runner waits on the program clock until its deadline, twenty
    // seconds after it started: only moving the clock ends the wait.
    ASSERT_TRUE(Eventually([&] { return clock.NextDeadline() != Clock::kNoDeadline; }));
    // The manual clock has not moved since the start, so the full 20000 ms are still ahead.
    EXPECT_EQ(clock.NextDeadline() - clock.Now(), std::chrono::seconds(20));
    EXPECT_FALSE(done.load());
    // This lands exactly on the deadline, which already counts as reached.
    clock.Advance(std::chrono::seconds(20));
    runner.join();
    EXPECT_TRUE(r.timedOut);
}

TEST(Process, StartedWithoutWaitingIsReaped)
{
    // Nothing in this test waits for the child, so its /proc entry disappears only if the runner's
    // side collects it.
    ProcessResult r = RealRunner().Start({"true"});
    ASSERT_TRUE(r.started);
    ASSERT_GT(r.pid, 0);
    // A zombie keeps its /proc entry until it is collected.
    const std::string proc = "/proc/" + std::to_string(r.pid);
    EXPECT_TRUE(Eventually([&] { return !FileExists(proc); }, std::chrono::seconds(10)))
        << "the started program was left as a zombie";
}

TEST(Process, DestructiveToolsNeedTheDeviceBackend)
{
    // The cases expect the decision to rest on the last part of the path. The bare names and the
    // forms with a suffix, such as fsck.ext4, match; mountpoint and xmount show that merely
    // containing mount is not enough.
    struct Case {
        const char* program;
        bool destructive;
    } names[] = {
        {"mount", true},          {"umount", true},   {"fsck", true},        {"fsck.fat", true},
        {"/sbin/mkfs.fat", true}, {"mkfs", true},     {"mkfs.vfat", true},   {"/usr/sbin/fsck.ext4", true},
        {"df", false},            {"ls", false},      {"mountpoint", false}, {"/usr/bin/korvalin-dhcp", false},
        {"xmount", false},
    };
    for (const auto& c : names)
        EXPECT_EQ(IsDestructiveTool(c.program), c.destructive) << c.program;

    // Stand-ins found first in PATH leave a mark when they run.
    TempDir tmp;
    for (const char* tool : {"mount", "umount", "fsck.fat", "mkfs.fat"})
        WriteScript(tmp.Path() + "/" + tool, std::string("touch ") + tmp.Path() + "/ran-" + tool);
    PathPrefix path(tmp.Path());
    // Remembers the flag before the test changes it, so the old value returns even if an assertion
    // leaves early.
    DeviceBackendGuard guard;
    wxLogNull quiet;

    SetDeviceBackendActive(false);
    for (const char* tool : {"mount", "umount", "fsck.fat", "mkfs.fat"}) {
        SCOPED_TRACE(tool);
        ProcessResult r = RealRunner().Run({tool, "/dev/mmcblk0p1"});
        EXPECT_FALSE(r.started);
        EXPECT_EQ(r.error, EPERM);
        EXPECT_FALSE(RealRunner().Start({tool, "/dev/mmcblk0p1"}).started);
        EXPECT_FALSE(FileExists(tmp.Path() + "/ran-" + tool));
    }

    SetDeviceBackendActive(true);
    // The PATH prefix must still be in force here, because this command really is started; without
    // it the system's own mount would be run.
    ProcessResult r = RealRunner().Run({"mount", "/dev/mmcblk0p1"});
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(FileExists(tmp.Path() + "/ran-mount"));
}

TEST(Process, ScriptedRunnerAnswersFromItsScript)
{
    ScriptedProcessRunner scripted;
    ScopedProcessRunner scope(scripted);
    EXPECT_EQ(&GetProcessRunner(), &scripted);

    const std::vector<std::string> df = {"df"};
    // Answers for the same command queue up in the order they were added, so the three runs of df
    // below use the first, the second and the second again.
    scripted.Expect(df, 0, "none\n");
    scripted.Expect(df, 0, "/dev/mmcblk0p1 ...\n");
    scripted.Expect({"mount", "/dev/mmcblk0p1"}, 32);

    EXPECT_EQ(RunProgram(df).output, "none\n");
    EXPECT_EQ(RunProgram(df).output, "/dev/mmcblk0p1 ...\n");
    EXPECT_EQ(RunProgram(df).output, "/dev/mmcblk0p1 ...\n") << "the last answer stays";

    ProcessResult m = RunProgram({"mount", "/dev/mmcblk0p1"});
    EXPECT_TRUE(m.started);
    EXPECT_EQ(m.exitStatus, 32);
    EXPECT_FALSE(m.Ok());

    // The script is matched on the whole argument list: mount is known for another device, but
    // this one has no entry and counts as a program not found.
    ProcessResult unknown = RunProgram({"mount", "/dev/sda1"});
    EXPECT_FALSE(unknown.started);
    EXPECT_EQ(unknown.error, ENOENT);

    EXPECT_FALSE(StartProgram({"/etc/init.d/networkmode.sh", "wlan"}).started);
    scripted.Expect({"/etc/init.d/networkmode.sh", "wlan"}, 0);
    EXPECT_TRUE(StartProgram({"/etc/init.d/networkmode.sh", "wlan"}).started);

    auto calls = scripted.Calls();
    // Three df, two mount and two networkmode calls. Calls without an answer are recorded too, so
    // index 4 is the unknown mount, and 5 and 6 are the two starts.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[4].argv, (std::vector<std::string>{"mount", "/dev/sda1"}));
    EXPECT_TRUE(calls[4].waited);
    EXPECT_FALSE(calls[6].waited);
    EXPECT_EQ(scripted.CallCount(df), 3);

    // Drops the answers along with the recorded calls, so df is unknown again afterwards.
    scripted.Clear();
    EXPECT_TRUE(scripted.Calls().empty());
    EXPECT_FALSE(RunProgram(df).started);
}

TEST(Process, RunnerInForceIsRestored)
{
    EXPECT_EQ(&GetProcessRunner(), &RealRunner());
    ScriptedProcessRunner a, b;
    {
        ScopedProcessRunner sa(a);
        {
            // Each scope puts back the runner it found, so scopes must end in the reverse order of
            // their creation, as nested blocks do.
            ScopedProcessRunner sb(b);
            EXPECT_EQ(&GetProcessRunner(), &b);
        }
        EXPECT_EQ(&GetProcessRunner(), &a);
    }
    EXPECT_EQ(&GetProcessRunner(), &RealRunner());
}
