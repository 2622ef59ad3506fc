#ifndef KORVALIN_TESTS_SUPPORT_EXTENDER_LINE_H
#define KORVALIN_TESTS_SUPPORT_EXTENDER_LINE_H

// The simulated extender units on the RS-485 line: the simulated backend
// routes the extender port's device path to a pseudo-terminal whose master
// side the units serve, on a manual clock moved by a ClockDriver (the port's
// read time-outs and the reset waits pass as soon as everybody waits). The port is
// closed when the line is made and when it goes, so every test sets it up
// anew on its own units.

#include "core/clock.h"
#include "hw/extender_port.h"
#include "hw/sysio.h"
#include "sim/sim_extender.h"
#include "support/clock_driver.h"
#include "support/selector_line.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <vector>

namespace korvalin::testing {

// Advances a manual clock by a step every real millisecond; the step can be
// raised once the exchanges that must succeed are done. Time then runs at a
// rate tied to real time, which a loaded machine turns into late answers:
// new tests use ClockDriver.
class SteppingTicker {
public:
    SteppingTicker(ManualClock& clock, std::chrono::milliseconds step) : m_clock(clock), m_stepMs(step.count()) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                m_clock.Advance(std::chrono::milliseconds(m_stepMs.load()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SteppingTicker() {
        m_stop = true;
        m_thread.join();
    }
    void SetStep(std::chrono::milliseconds step) { m_stepMs = step.count(); }

private:
    ManualClock& m_clock;
    std::atomic<long long> m_stepMs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct ExtenderLine {
    static constexpr const char* kPath = "/dev/ttyS2";

    // The step is unused (the clock driver moves time); kept for callers.
    explicit ExtenderLine(std::vector<int> addresses = {1},
                          std::chrono::milliseconds step = std::chrono::milliseconds(2))
        : units(std::move(addresses)), clockScope(clock), ticker(clock, step) {
        backend.AddSerialPeer(kPath, &units);
        backendScope.reset(new sysio::ScopedBackend(backend));
    }
    ~ExtenderLine() {
        port.ClosePort();
        backendScope.reset();
        backend.RemoveSerialPeer(kPath);
    }

    sim::SimExtenderUnits units;
    sysio::SimBackend backend;
    ManualClock clock;
    ScopedClock clockScope;
    ClockDriver ticker;
    std::unique_ptr<sysio::ScopedBackend> backendScope;
    ExtenderPort port{kPath}; // the line's own port, for the commands under test
};

// The written control value of every relay-block write to unit, in order.
inline std::vector<int> ControlWrites(const std::vector<sim::SimExtenderUnits::Request>& rq, int unit) {
    std::vector<int> out;
    for (const auto& r : rq)
        if (r.unit == unit && r.fc == 16 && r.address >= 40 && r.address < 60 && !r.values.empty())
            out.push_back(r.values[0]);
    return out;
}

} // namespace korvalin::testing

#endif
