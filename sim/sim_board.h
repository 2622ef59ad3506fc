#ifndef KORVALIN_SIM_SIM_BOARD_H
#define KORVALIN_SIM_SIM_BOARD_H

// The simulated instrument. One board holds the state that the simulated
// devices share and the simulated system-call backend that routes the
// instrument's device paths to them. Devices are registered with their
// paths; the board owns them for its lifetime.

#include "core/process.h"
#include "hw/sysio.h"
#include "sim/sim_converter_state.h"
#include "sim/sim_switch_state.h"
#include "sim/sim_tx_state.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvalin::sim {

// State groups shared by the devices; each grows with the devices that use it.
struct FpgaState {};        // register file and phase marks
using ConverterState = SimConverterState; // receiver converters and board EEPROMs
using TransmitterState = SimTxState; // on/off, polarity, current, faults
using SwitchState = SimSwitchState; // relay boards and what they connect
struct BatteryState {};
struct SensorState {};

class SimBoard {
public:
    SimBoard();
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Guards the state groups below.
    std::mutex& StateMutex() { return m_stateMutex; }
    FpgaState& Fpga() { return m_fpga; }
    ConverterState& Converters() { return m_converters; }
    TransmitterState& Transmitter() { return m_transmitter; }
    SwitchState& Switches() { return m_switches; }
    BatteryState& Batteries() { return m_batteries; }
    SensorState& Sensors() { return m_sensors; }

    // Registers a device under each of the exact paths.
    void AddDevice(std::shared_ptr<sysio::SimDevice> dev, const std::vector<std::string>& paths);
    // Registers a device for every path under prefix (a sysfs tree).
    void AddDeviceTree(std::shared_ptr<sysio::SimDevice> dev, const std::string& prefix);
    // Registers a peer behind a pseudo-terminal on a serial device path.
    void AddSerialPeer(std::shared_ptr<sysio::SerialPeer> peer, const std::string& path);
    // Every path and prefix registered so far, in registration order.
    std::vector<std::string> Paths() const;

    // Keeps an object that devices refer to (a sample source) for the board's
    // lifetime; it goes after the devices.
    void Keep(std::shared_ptr<void> object);

    // The simulated backend holding every registered device.
    sysio::SimBackend& Backend() { return *m_backend; }
    // For devices that have become readable.
    void NotifyReadable() { m_backend->NotifyReadable(); }

    // What the simulated instrument answers when the program starts another
    // program; nothing real is run in simulated mode.
    ScriptedProcessRunner& Programs() { return m_programs; }

private:
    std::mutex m_stateMutex;
    FpgaState m_fpga;
    ConverterState m_converters;
    TransmitterState m_transmitter;
    SwitchState m_switches;
    BatteryState m_batteries;
    SensorState m_sensors;

    mutable std::mutex m_regMutex;
    std::vector<std::shared_ptr<void>> m_kept;
    std::vector<std::shared_ptr<sysio::SimDevice>> m_devices;
    std::vector<std::shared_ptr<sysio::SerialPeer>> m_peers;
    std::vector<std::string> m_paths;
    ScriptedProcessRunner m_programs;
    // Last, so that it goes first: it detaches peers that are still attached.
    std::unique_ptr<sysio::SimBackend> m_backend;
};

} // namespace korvalin::sim

#endif
