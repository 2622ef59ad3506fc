/*
 * Puts a pipe and a bounded buffer between the process's standard outputs and their real
 * destination, so that a destination that stops reading does not block the threads that print. For
 * each distinct output a Relay runs two threads: one empties the pipe into m_held, the other
 * writes m_held to the saved descriptor. They share the buffer under m_mutex and signal through
 * m_changed. Bytes that find the buffer full are counted and reported in the output. Stopping
 * points the descriptors back and lets the buffer drain.
 */
#include "core/output_relay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalin {

namespace {

class Relay {
public:
    // Takes the descriptors over; false leaves them as they were.
    bool Start(const std::vector<int>& fds)
    {
        m_fds = fds;
        // Keeps a way to the real output before the descriptors are redirected. The 3 keeps the
        // copy clear of the standard descriptor numbers 0 to 2.
        m_real = ::fcntl(fds.front(), F_DUPFD_CLOEXEC, 3);
        if (m_real < 0)
            return false;
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            ::close(m_real);
            return false;
        }
        for (int fd : m_fds)
            ::dup2(p[1], fd); // without close-on-exec: programs the instrument starts write here too
        ::close(p[1]);
        // With p[1] closed, the redirected descriptors and copies inherited by child programs are
        // the pipe's only writers; read reports the end once they are all gone.
        m_in = p[0];
        m_reader = std::thread([this] { ReadLoop(); });
        m_writer = std::thread([this] { WriteLoop(); });
        return true;
    }

    // False when the reader is still stalled after patience.
    bool Stop(std::chrono::milliseconds patience)
    {
        // The descriptors write directly again, which also closes the pipe's
        // last writers: the reader sees its end.
        for (int fd : m_fds)
            ::dup2(m_real, fd);
        // Both conditions matter: the reader has seen the end of the pipe, and the writer has
        // taken everything held.
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool drained = m_changed.wait_for(lock, patience, [this] { return m_ended && m_held.empty(); });
        m_stop = true;
        m_changed.notify_all();
        lock.unlock();
        if (!drained) {
            // Blocked on a reader that takes nothing: left to the end of the process.
            m_reader.detach();
            m_writer.detach();
            return false;
        }
        m_reader.join();
        m_writer.join();
        ::close(m_in);
        ::close(m_real);
        return true;
    }

private:
    void ReadLoop()
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(m_in, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // Locked only after read returns, so a quiet pipe does not keep the writer from the
            // buffer.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n <= 0) {
                m_ended = true;
                m_changed.notify_all();
                return;
            }
            // The comparison keeps the unsigned subtraction from wrapping. With 100 bytes of room,
            // a read of 300 keeps the first 100 and adds 200 to m_dropped.
            const std::size_t room = kOutputRelayBytes > m_held.size() ? kOutputRelayBytes - m_held.size() : 0;
            const std::size_t take = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
            m_held.insert(m_held.end(), buf, buf + take);
            m_dropped += static_cast<std::size_t>(n) - take;
            m_changed.notify_all();
        }
    }

    void WriteLoop()
    {
        std::string chunk;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // A drop count alone is reason to wake, since the notice must go out even with no
                // bytes held.
                m_changed.wait(lock, [this] { return m_stop || !m_held.empty() || m_dropped > 0 || m_ended; });
                if (m_held.empty() && m_dropped == 0 && (m_ended || m_stop))
                    return;
                chunk.clear();
                if (m_dropped > 0) {
                    chunk = std::string(m_atLineStart ? "" : "\n") + "[" + std::to_string(m_dropped) +
                            " bytes of output dropped: the reader did not keep up]\n";
                    m_dropped = 0;
                }
                // At most 65536 bytes leave per turn, and they are written after the unlock, so
                // the reader goes on emptying the pipe during a slow write.
                const std::size_t n = m_held.size() < 65536 ? m_held.size() : 65536;
                chunk.append(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(n));
                m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(n));
                if (!chunk.empty())
                    m_atLineStart = chunk.back() == '\n';
            }
            if (!WriteAll(chunk)) {
                // The reader is gone: nothing will be read any more.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_held.clear();
                m_dropped = 0;
            }
            m_changed.notify_all();
        }
    }

    bool WriteAll(const std::string& text)
    {
        // write may accept just a part: if it takes 4 of 10 bytes, the next call starts at offset
        // 4 with 6 left.
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(m_real, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::vector<int> m_fds;
    int m_real = -1;
    int m_in = -1;
    std::thread m_reader;
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<char> m_held;
    std::size_t m_dropped = 0;
    // Whether the last chunk ended in a newline; used by the writer thread alone, to start the
    // drop notice on its own line.
    bool m_atLineStart = true;
    bool m_ended = false;
    bool m_stop = false;
};

// Never deleted: a relay left blocked at the end of the process is still in use.
std::vector<Relay*> g_relays;

// Compares the open files themselves, not the descriptor numbers. A failed fstat counts as
// different, which gives each descriptor its own relay.
bool SameOutput(int a, int b)
{
    struct stat sa{}, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
           sa.st_rdev == sb.st_rdev;
}

} // namespace

bool StartOutputRelay()
{
    if (!g_relays.empty())
        return true;
    // Text buffered so far goes out directly, ahead of anything relayed.
    std::fflush(stdout);
    std::fflush(stderr);
    // Standard output keeps the buffering it would have had on its own output.
    if (::isatty(STDOUT_FILENO))
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // When both streams share one output they share one pipe, which keeps their writes in order.
    std::vector<std::vector<int>> groups;
    if (SameOutput(STDOUT_FILENO, STDERR_FILENO))
        groups = {{STDOUT_FILENO, STDERR_FILENO}};
    else
        groups = {{STDOUT_FILENO}, {STDERR_FILENO}};
    bool ok = true;
    for (const std::vector<int>& fds : groups) {
        // A relay that fails to start does not undo the other, so false can still mean that one
        // output is relayed.
        Relay* r = new Relay;
        if (r->Start(fds)) {
            g_relays.push_back(r);
        } else {
            delete r;
            ok = false;
        }
    }
    return ok;
}

void StopOutputRelay(std::chrono::milliseconds patience)
{
    // Flushed while the pipe is still in place, so this text follows what was relayed before it.
    std::fflush(stdout);
    std::fflush(stderr);
    // After a false Stop the detached threads still use the object, so it is dropped from the list
    // but not deleted.
    for (Relay* r : g_relays) {
        if (r->Stop(patience))
            delete r;
    }
    g_relays.clear();
}

} // namespace korvalin
