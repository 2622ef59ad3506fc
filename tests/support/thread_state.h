#ifndef KORVALIN_TESTS_SUPPORT_THREAD_STATE_H
#define KORVALIN_TESTS_SUPPORT_THREAD_STATE_H

// What another thread of the test is doing, as the kernel sees it: the point
// where it has blocked (on a lock, in a poll) can be waited for instead of
// slept towards.

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace korvalin::test {

// The calling thread's id, for the checks below.
inline pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread tid of this process is asleep in one of the system calls
// numbered calls (SYS_futex for a lock, SYS_poll or SYS_ppoll for a poll).
inline bool AsleepIn(pid_t tid, std::initializer_list<long> calls)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream stat(task + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'S')
        return false;
    std::ifstream sys(task + "/syscall");
    long nr = -1;
    if (!(sys >> nr))
        return false;
    for (long c : calls)
        if (c == nr)
            return true;
    return false;
}

inline bool AsleepOnALock(pid_t tid) { return AsleepIn(tid, {SYS_futex}); }

inline bool AsleepInPoll(pid_t tid)
{
#ifdef SYS_poll
    return AsleepIn(tid, {SYS_poll, SYS_ppoll});
#else
    return AsleepIn(tid, {SYS_ppoll});
#endif
}

// Asleep for a time of its own, as a database connection waits for a lock
// another connection holds.
inline bool AsleepInASleep(pid_t tid) { return AsleepIn(tid, {SYS_nanosleep, SYS_clock_nanosleep}); }

} // namespace korvalin::test

#endif
