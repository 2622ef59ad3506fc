#ifndef KORVALIN_TESTS_CORE_CAPTURE_FD_H
#define KORVALIN_TESTS_CORE_CAPTURE_FD_H

// Redirects standard output or error into a pipe for the life of the object, so
// a test can wait for a line that another thread prints.

#include "core/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace korvalin::test {

class CaptureFd {
public:
    explicit CaptureFd(int fd) : m_fd(fd)
    {
        std::fflush(nullptr);
        int p[2];
        if (::pipe(p) != 0)
            return;
        m_read = p[0];
        ::fcntl(m_read, F_SETFL, O_NONBLOCK);
        m_saved = ::dup(m_fd);
        ::dup2(p[1], m_fd);
        ::close(p[1]);
    }
    ~CaptureFd()
    {
        std::fflush(nullptr);
        if (m_saved >= 0) {
            ::dup2(m_saved, m_fd);
            ::close(m_saved);
        }
        if (m_read >= 0)
            ::close(m_read);
    }
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;

    // Everything captured so far, after reading for up to waitMs more.
    const std::string& Text(int waitMs = 0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        do {
            Pull(10);
        } while (std::chrono::steady_clock::now() < end);
        return m_text;
    }

    // Waits (real time, as a safety limit) until needle occurs count times.
    bool WaitFor(const std::string& needle, int count = 1, int limitMs = 5000)
    {
        // Waiting for another thread's output: idle for manual clocks.
        korvalin::ClockIdleScope idle;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (Count(needle) < count) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            Pull(10);
        }
        return true;
    }

    int Count(const std::string& needle) const
    {
        int n = 0;
        for (auto pos = m_text.find(needle); pos != std::string::npos; pos = m_text.find(needle, pos + 1))
            ++n;
        return n;
    }

private:
    void Pull(int ms)
    {
        pollfd pfd{m_read, POLLIN, 0};
        if (::poll(&pfd, 1, ms) <= 0)
            return;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_read, buf, sizeof buf)) > 0)
            m_text.append(buf, static_cast<size_t>(n));
    }

    int m_fd;
    int m_read = -1;
    int m_saved = -1;
    std::string m_text;
};

} // namespace korvalin::test

#endif
