#ifndef KORVALIN_SIM_SIM_TX_STATE_H
#define KORVALIN_SIM_SIM_TX_STATE_H

// The simulated 250 W transmitter's state: what its controller reports about
// itself, what the program has set up, the current it drives into the ground
// and the faults a test or a simulation run injects. The simulated board holds
// one (guarded by its state mutex); the simulated transmitter device works on
// it, and the sample stream reads the current and polarity from it.

#include "core/clock.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvalin::sim {

struct SimTxFaults {
    int badChecksumReplies = 0; // the next n replies carry a wrong checksum
    int wrongAckReplies = 0;    // the next n replies acknowledge another id
    int oversizeReplies = 0;    // the next n replies are 8 bytes longer than their type
    bool noContact = false;     // the current electrodes are open
    bool emergencyStop = false; // the emergency-stop switch is pressed
    bool overTemperature = false;
    bool readyLineStuck = false; // the ready line stays inactive; frames are not taken
};

struct SimTxState {
    // What the controller reports about itself.
    int protocolVersion = 5;
    std::string serial = "TX0001";
    std::string product = "TX250";
    std::string revision = "C";
    std::string softwareVersion = "2.1.7";
    std::string buildNumber = "995";

    // The earth between the current electrodes.
    double loadOhm = 100.0;
    // When set, the load is asked for at each auto set-up (the contact
    // resistances and the earth between the electrodes the switches route to
    // the transmitter; infinite when one of them has no contact). Called with
    // the board's state mutex held.
    std::function<double()> routedLoad;
    // The ranges the controller supports per limit index (what it answers to
    // a limit request), and what it uses while the program set none.
    float supportedLow[8] = {0.0005f, 0.0f, 0.0f, 0.0f, 10.0f, 1.0f, 0.0f, 0.0f};
    float supportedHigh[8] = {2.5f, 600.0f, 250.0f, 0.0f, 25.0f, 1.12f, 1.0f, 0.0f};
    // How long an auto set-up takes.
    Clock::Duration autoSetupDelay = std::chrono::milliseconds(300);
    // How long the change to standby takes.
    Clock::Duration modeChangeDelay = std::chrono::milliseconds(10);

    // Set by the program.
    std::uint32_t setup[3] = {};
    float limitLow[8] = {};
    float limitHigh[8] = {};
    bool limitSet[8] = {};
    float autoSetupValue = 0;
    int polarity = +1;
    bool bootLoader = false;

    // Operating state.
    int mode = 0;                 // 0 idle, 1 standby, 2 set up, 3 on
    bool autoSetupRunning = false;
    Clock::TimePoint autoSetupDone{};
    Clock::TimePoint modeChangeDone{};
    bool workingPoint = false;    // the last auto set-up found a current it can drive
    bool on = false;              // current flowing
    double current = 0;           // A, magnitude while on
    std::uint32_t commandErrors = 0; // unhandled command / wrong mode bits (version 5)
    std::uint32_t extraStatus = 0;   // further bits reported as they are (tests)
    std::uint32_t updateCount = 0;

    // Value channels that answer other than the defaults: channel -> (raw, value).
    std::map<int, std::pair<std::int32_t, float>> values;

    SimTxFaults faults;
    // No current can flow: injected, or an open circuit on the routed electrodes.
    bool OpenCircuit() const { return faults.noContact || !std::isfinite(loadOhm); }

    // What the device saw.
    std::uint64_t transfers = 0;
    std::uint64_t badRequests = 0;    // frames with a wrong checksum or length
    std::uint64_t earlyRequests = 0;  // frames sent before the previous one's delay had passed
    std::uint64_t refusedTransfers = 0; // transfers while the ready line was inactive
    std::vector<int> requestTypes;    // types of the frames taken, oldest first (last 4096)
    std::vector<Clock::TimePoint> requestTimes;

    // The current in the ground, signed by the polarity; 0 while off.
    double SignedCurrent() const { return on ? polarity * current : 0.0; }

    // When the signed current changed, oldest first (the last 4096 changes):
    // the sample stream, computed later than the samples' own instants,
    // takes each sample's current from here.
    struct CurrentChange {
        Clock::TimePoint at;
        double amps;
    };
    std::vector<CurrentChange> currentChanges;
    void RecordCurrent(Clock::TimePoint at)
    {
        const double amps = SignedCurrent();
        if (!currentChanges.empty() && currentChanges.back().amps == amps)
            return;
        if (!currentChanges.empty() && at < currentChanges.back().at)
            at = currentChanges.back().at;
        if (currentChanges.size() >= 4096)
            currentChanges.erase(currentChanges.begin(), currentChanges.begin() + 1024);
        currentChanges.push_back({at, amps});
    }
    // The signed current at t (0 before the first change known).
    double SignedCurrentAt(Clock::TimePoint t) const
    {
        double amps = currentChanges.empty() ? SignedCurrent() : 0.0;
        for (const auto& c : currentChanges) {
            if (c.at > t)
                break;
            amps = c.amps;
        }
        return amps;
    }
};

} // namespace korvalin::sim

#endif
