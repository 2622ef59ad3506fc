#ifndef KORVALIN_TESTS_SUPPORT_FILE_SIZE_LIMIT_H
#define KORVALIN_TESTS_SUPPORT_FILE_SIZE_LIMIT_H

// Files of this process cannot grow past limit bytes while one of these
// lives: writes fail as on a full medium.

#include <sys/resource.h>

#include <csignal>

namespace korvalin::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_saved;
        l.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace korvalin::test

#endif
