#ifndef KORVALIN_TESTS_MEASUREMENT_MGR_FAKE_DEVICES_H
#define KORVALIN_TESTS_MEASUREMENT_MGR_FAKE_DEVICES_H

// Devices for the measure manager's thread without a board: a switch that
// places every potential dipole of a measure on its own channel, a
// twelve-channel receiver and a transmitter whose contact test and current
// set-up can be made to fail. Kept in a file apart because the device
// headers and the measure records name some types alike.

#include "measurement/measuremgr.h"

#include <atomic>
#include <functional>

namespace korvalin::test {

struct FakeDeviceControl {
    // Thrown by the transmitter's contact-test start / current set-up when set.
    std::function<void()> onElectrodeTestStart;
    std::function<void()> onSetupCurrent;
    // Contact result code written for every tested electrode (4 OK).
    std::atomic<int> testResult{4};
    // When not 0: the n-th electrode tested (counting from 1 over every run)
    // gets failedResult instead.
    std::atomic<int> failAt{0};
    std::atomic<int> failedResult{2};
    std::atomic<int> tested{0};
    std::atomic<int> standbyCalls{0};
    std::atomic<int> setupCalls{0};
    std::atomic<bool> ready{true};
};

// A factory for g_measureDeviceFactorySeam; control outlives the devices.
MeasureDeviceFactory FakeDeviceFactory(FakeDeviceControl& control);

} // namespace korvalin::test

#endif
