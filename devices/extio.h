#ifndef KORVALIN_DEVICES_EXTIO_H
#define KORVALIN_DEVICES_EXTIO_H

// The worker that connects the front panel and the board sensors to the rest
// of the program: every 10 ms it scans the keypad matrix through the FPGA,
// debounces it and sends key presses and releases through a virtual input
// device; about once a second it reads the sensor converter and the
// batteries into the meters registry.

#include "core/zel_thread.h"
#include "hw/smbus.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace korvalin {

class MCP3204;

// A key position: the keyboard input bit that reads low (0-4) and the scan column (0-2).
using KeyPosition = std::pair<std::uint8_t, std::uint8_t>;

inline constexpr KeyPosition kShiftKey{3, 0};
inline constexpr KeyPosition kWakeUpKey{4, 0};

// Key map: Linux input codes of a position in the normal and the shift layer.
int KeyCode(KeyPosition key, bool shift);

// Turns successive scans into key events. A key goes down once its set of
// keys has been stable for the debounce count of passes; it goes up with the
// code it went down with, so a shift let go in between never leaves the
// shifted key held.
class KeypadDebouncer {
public:
    using Sender = std::function<void(int code, int value)>;

    explicit KeypadDebouncer(int bounceFilterMs) : m_debounce(bounceFilterMs / 10) {}

    // One pass with the keys down now, in scan order.
    void Pass(const std::vector<KeyPosition>& keys, const Sender& send);
    // Releases what is down (end of the thread).
    void ReleaseAll(const Sender& send);

    int DebounceCount() const { return m_debounce; }
    const std::vector<KeyPosition>& Stable() const { return m_stable; }

private:
    int m_debounce;
    int m_unchanged = 0;
    std::vector<KeyPosition> m_stable;
    std::map<KeyPosition, int> m_down; // position -> code sent with its press
};

// The sensor converter and the batteries into the meters registry.
class BoardSensors {
public:
    // smartBatteries: two packs behind the SMBus battery selector.
    explicit BoardSensors(bool smartBatteries);

    // Registers the meters this board has.
    void Register();
    // One sensor and battery pass.
    void Pass(MCP3204& adc);

    int ControllerAddress() const { return m_controller; }
    const SmartBatteryStatus& Batteries() const { return m_status; }

private:
    void SmartPass(SMBus& battery, SMBus& controller);
    // Reads pack A (or B) on the battery address into its meters.
    void ReadPack(SMBus& battery, bool a);
    void InternalPass(MCP3204& adc, SMBus& battery, SMBus& controller);

    bool m_smart;
    int m_controller;
    int m_step = 0;
    SmartBatteryStatus m_status;
};

class ExtIO : public ZelWorker<ExtIO> {
public:
    static constexpr const wchar_t* kName = L"ExtIO";
    static constexpr int kPassWaitMs = 10;
    static constexpr int kSensorEvery = 100; // passes

    ExtIO();

    // Creates and runs the thread when none exists; also makes the meters
    // the source of the measuring log's sensor columns.
    static void Connect(int policy, int priority);
    static int WaitUntilState(int state, unsigned timeoutMs);
    bool ThreadFunc() override;

private:
    bool WakeUpKeyDown(int fpgaFd) const;

    int m_bounceFilterMs;
    std::string m_uinputPath;
    int m_smartBatteries;
};

} // namespace korvalin

#endif
