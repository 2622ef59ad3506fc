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

struct ExtenderLine {
    static constexpr const char* kPath = "/dev/ttyS2";

    explicit ExtenderLine(std::vector<int> addresses = {1})
        : units(std::move(addresses)), clockScope(clock), ticker(clock) {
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
