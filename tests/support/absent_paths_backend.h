#ifndef KORVALIN_TESTS_SUPPORT_ABSENT_PATHS_BACKEND_H
#define KORVALIN_TESTS_SUPPORT_ABSENT_PATHS_BACKEND_H

// A backend in front of another one in which some paths do not exist: Exists
// says false and Open fails with ENOENT without asking anybody, so tests of
// "device missing" never reach the real /dev.

#include "hw/sysio.h"

#include <cerrno>
#include <set>
#include <string>

namespace korvalin::test {

class AbsentPathsBackend : public sysio::Backend {
public:
    AbsentPathsBackend(sysio::Backend& inner, std::set<std::string> absent)
        : m_inner(inner), m_absent(std::move(absent)) {}
    void SetAbsent(const std::string& path, bool absent) {
        if (absent)
            m_absent.insert(path);
        else
            m_absent.erase(path);
    }
    const char* Name() const override { return m_inner.Name(); }
    int Open(const std::string& path, int flags, mode_t mode) override {
        if (m_absent.count(path)) {
            errno = ENOENT;
            return -1;
        }
        return m_inner.Open(path, flags, mode);
    }
    int Close(int fd) override { return m_inner.Close(fd); }
    ssize_t Read(int fd, void* buf, size_t count) override { return m_inner.Read(fd, buf, count); }
    ssize_t Write(int fd, const void* buf, size_t count) override { return m_inner.Write(fd, buf, count); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return m_inner.Ioctl(fd, request, arg); }
    int Poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) override { return m_inner.Poll(fds, nfds, timeoutMs); }
    off_t Seek(int fd, off_t offset, int whence) override { return m_inner.Seek(fd, offset, whence); }
    bool Exists(const std::string& path) override { return !m_absent.count(path) && m_inner.Exists(path); }

private:
    sysio::Backend& m_inner;
    std::set<std::string> m_absent;
};

} // namespace korvalin::test

#endif
