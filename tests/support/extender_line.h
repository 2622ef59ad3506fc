#ifndef KORVALIN_TESTS_SUPPORT_EXTENDER_LINE_H
#define KORVALIN_TESTS_SUPPORT_EXTENDER_LINE_H

// The simulated extender units on the RS-485 line: the simulated backend
// routes the extender port's device path to a pseudo-terminal whose master
// side the units serve, on a manual clock moved along by a ticker (the
// port's read time-outs and the reset waits then pass quickly). The port is
// closed when the line is made and when it goes, so every test sets it up
// anew on its own units.

#include "core/clock.h"
#include "hw/extender_port.h"
#include "hw/sysio.h"
#include "sim/sim_extender.h"
#include "support/selector_line.h"

#include <chrono>
#include <memory>
#include <vector>

namespace korvalin::testing {

struct ExtenderLine {
    static constexpr const char* kPath = "/dev/ttyS2";

    explicit ExtenderLine(std::vector<int> addresses = {1},
                          std::chrono::milliseconds step = std::chrono::milliseconds(5))
        : units(std::move(addresses)), clockScope(clock), ticker(clock, step) {
        modbus_close_port();
        modbus_set_port_path(kPath);
        backend.AddSerialPeer(kPath, &units);
        backendScope.reset(new sysio::ScopedBackend(backend));
    }
    ~ExtenderLine() {
        modbus_close_port();
        backendScope.reset();
        backend.RemoveSerialPeer(kPath);
    }

    sim::SimExtenderUnits units;
    sysio::SimBackend backend;
    ManualClock clock;
    ScopedClock clockScope;
    ClockTicker ticker;
    std::unique_ptr<sysio::ScopedBackend> backendScope;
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
