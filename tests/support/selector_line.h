#ifndef KORVALIN_TESTS_SUPPORT_SELECTOR_LINE_H
#define KORVALIN_TESTS_SUPPORT_SELECTOR_LINE_H

// Test helpers for the serial line: a bare pseudo-terminal pair, and a
// selector line made of the simulated backend and the simulated selector
// chain on a manual clock that a ClockDriver moves.

#include "core/clock.h"
#include "hw/sysio.h"
#include "sim/sim_selector.h"
#include "support/clock_driver.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace korvalin::testing {

class PtyPair {
public:
    PtyPair() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
            char name[128];
            if (::ptsname_r(m_master, name, sizeof name) == 0)
                m_slave = name;
        }
    }
    ~PtyPair() {
        if (m_master >= 0)
            ::close(m_master);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return m_master >= 0 && !m_slave.empty(); }
    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slave; }

    void WriteMaster(const std::string& bytes) const {
        ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        (void)n;
    }
    // Reads what is there on the master within timeoutMs (real time).
    std::string ReadMaster(size_t want, int timeoutMs) const {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {m_master, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
                char buf[512];
                ssize_t n = ::read(m_master, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, static_cast<size_t>(n));
            }
        }
        return out;
    }

private:
    int m_master = -1;
    std::string m_slave;
};

// The simulated backend with the selector chain on path, installed for the
// helper's lifetime, on a manual clock that a ClockDriver moves.
struct SelectorLine {
    static constexpr const char* kPath = "/dev/ttyS2";

    explicit SelectorLine(int units) : chain(units), clockScope(clock), ticker(clock) {
        backend.AddSerialPeer(kPath, &chain);
        backendScope.reset(new sysio::ScopedBackend(backend));
    }
    ~SelectorLine() {
        backendScope.reset();
        backend.RemoveSerialPeer(kPath);
    }

    sim::SimSelectorChain chain;
    sysio::SimBackend backend;
    ManualClock clock;
    ScopedClock clockScope;
    ClockDriver ticker;
    std::unique_ptr<sysio::ScopedBackend> backendScope;
};

} // namespace korvalin::testing

#endif
