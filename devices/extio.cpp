/*
 * Runs a worker thread that turns the board's keypad into Linux key events and its sensors into
 * meter values. Connect first publishes a source through which the log can read the meters, then
 * launches the thread. Each pass of ThreadFunc scans the keys and hands the set to
 * KeypadDebouncer, which sends presses and releases through uinput; every kSensorEvery passes
 * BoardSensors refreshes the meters. On exit the thread releases held keys before it closes the
 * keypad.
 */
#include "devices/extio.h"

#include "core/config.h"
#include "core/config_keys.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/meters.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "hw/mcp3204.h"
#include "hw/sysfs.h"
#include "hw/sysio.h"
#include "hw/uinput_keypad.h"
#include "storage/log.h"

#include <wx/log.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#define wxLOG_COMPONENT "devices/extio"

namespace korvalin {

namespace {

// Indexed by input bit * 3 + column.
const int kNormalLayer[16] = {KEY_LEFTALT, KEY_F10,   KEY_F9,   KEY_TAB,     KEY_UP, KEY_ESC, KEY_LEFT, KEY_DOWN,
                              KEY_RIGHT,   KEY_LEFTSHIFT, KEY_F11, KEY_ENTER, KEY_F12, 0,      0,        0};
// A 0 here means the key has no shifted code, and KeyCode then uses the normal layer.
const int kShiftLayer[16] = {0, 0, 0, KEY_F8, KEY_PAGEUP, 0, KEY_HOME, KEY_PAGEDOWN,
                             KEY_END, 0, 0, 0, KEY_F12, 0, 0, 0};

// Key (1, 1) gives 1 * 3 + 1 = 4, which is KEY_UP, or KEY_PAGEUP with shift. The mask keeps the
// index inside the 16 entries.
int Index(KeyPosition key) { return (key.first * 3 + key.second) & 15; }

constexpr const char* kWakeUpPin = "cpu_wkup_3v3";

} // namespace

int KeyCode(KeyPosition key, bool shift) {
    const int i = Index(key);
    return (shift && kShiftLayer[i] != 0) ? kShiftLayer[i] : kNormalLayer[i];
}

// ---------------------------------------------------------------------------
// KeypadDebouncer

void KeypadDebouncer::Pass(const std::vector<KeyPosition>& keys, const Sender& send) {
    // Vectors are compared element by element, so the scan must list held keys in a steady order;
    // a mere reordering would restart the count.
    if (keys != m_stable) {
        for (const KeyPosition& k : m_stable) {
            if (std::find(keys.begin(), keys.end(), k) != keys.end())
                continue;
            auto down = m_down.find(k);
            if (down == m_down.end())
                continue; // never went down: nothing to let go
            // The code recorded at the press is released, not one worked out anew, because shift
            // may have changed since then.
            send(down->second, 0);
            m_down.erase(down);
        }
        m_stable = keys;
        m_unchanged = 0;
    } else if (m_unchanged < INT_MAX) {
        ++m_unchanged;
    }
    // Equality, not "at least", so a steady set is pressed once; the counter runs on past the
    // limit and stops at INT_MAX.
    if (m_unchanged != m_debounce)
        return;
    // The layer of the set going down (the same as before the pass unless
    // the press comes in the pass of the change).
    const bool shiftNow = std::find(m_stable.begin(), m_stable.end(), kShiftKey) != m_stable.end();
    for (const KeyPosition& k : m_stable) {
        // The shift key only selects the layer here and is never sent as a press itself.
        if (k == kShiftKey)
            continue;
        const int code = KeyCode(k, shiftNow);
        if (code == 0)
            continue;
        auto down = m_down.find(k);
        if (down != m_down.end() && down->second != code) {
            // The layer changed under a held key: let the old code go first.
            send(down->second, 0);
            m_down.erase(down);
        }
        // A key held through a change of the set is sent as pressed again once the new set is
        // steady, with no release between if its code is unchanged.
        send(code, 1);
        m_down[k] = code;
    }
}

// Lets go of the recorded codes first, then of both layers' codes for the keys in the last set, so
// no code of a held key stays down.
void KeypadDebouncer::ReleaseAll(const Sender& send) {
    for (const auto& d : m_down)
        send(d.second, 0);
    m_down.clear();
    for (const KeyPosition& k : m_stable) {
        const int i = Index(k);
        if (kShiftLayer[i] != 0)
            send(kShiftLayer[i], 0);
        if (kNormalLayer[i] != 0)
            send(kNormalLayer[i], 0);
    }
}

// ---------------------------------------------------------------------------
// BoardSensors

BoardSensors::BoardSensors(bool smartBatteries)
    : m_smart(smartBatteries), m_controller(smartBatteries ? kBatterySelectorAddress : 0x09) {}

void BoardSensors::Register() {
    Meters& m = Meters::Instance();
    m.Add(kMeterTemperature, Meter(GetStr(strid::BOREHOLELOG_MODE_TEMPERATURE), "Temp", "C"));
    // Currents and the second battery get meters only with smart batteries. The single internal
    // battery shares the ids of battery 1.
    if (m_smart) {
        for (int n = 1; n <= 2; ++n) {
            const wxString label = wxString::Format("Int %d", n);
            m.Add(n == 1 ? kMeterBattery1Voltage : kMeterBattery2Voltage,
                  Meter(FormatStr(strid::BATTERY_X_VOLTAGE, "[number]", n), label, "V"));
            m.Add(n == 1 ? kMeterBattery1Percent : kMeterBattery2Percent,
                  Meter(FormatStr(strid::BATTERY_X_PERCENT, "[number]", n), label, "%"));
            m.Add(n == 1 ? kMeterBattery1Current : kMeterBattery2Current,
                  Meter(FormatStr(strid::BATTERY_X_CURRENT, "[number]", n), label, "mA"));
        }
    } else {
        m.Add(kMeterBattery1Voltage, Meter(GetStr(strid::INTERNAL_BATTERY_VOLTAGE), "Int", "V"));
        m.Add(kMeterBattery1Percent, Meter(GetStr(strid::INTERNAL_BATTERY_PERCENT), "Int", "%"));
    }
    m.Add(kMeterExternalVoltage, Meter(GetStr(strid::EXTERNAL_POWER_VOLTAGE), "Ext", "V"));
    m.Add(kMeterLight, Meter(GetStr(strid::LIGHT_SENSOR), "Light", "%"));
}

void BoardSensors::Pass(MCP3204& adc) {
    // Conversion comes first, as the readings below and the battery voltage in InternalPass are
    // taken from it.
    adc.ConvertAll();
    Meters& m = Meters::Instance();
    m.Update(kMeterTemperature, adc.GetTemperature());
    m.Update(kMeterExternalVoltage, adc.GetExtBatteryVoltage());
    m.Update(kMeterLight, adc.GetLight());

    SMBus battery(kSMBusDevice, kSmartBatteryAddress);
    SMBus controller(kSMBusDevice, m_controller);
    if (m_smart)
        SmartPass(battery, controller);
    else
        InternalPass(adc, battery, controller);
}

void BoardSensors::SmartPass(SMBus& battery, SMBus& controller) {
    Meters& m = Meters::Instance();
    controller.ReadSelectorState(m_status);
    // A removed pack shows zero from this pass on, without waiting for its turn in the steps
    // below.
    if (!m_status.A.present) {
        m.Update(kMeterBattery1Voltage, 0);
        m.Update(kMeterBattery1Current, 0);
        m.Update(kMeterBattery1Percent, 0);
    }
    if (!m_status.B.present) {
        m.Update(kMeterBattery2Voltage, 0);
        m.Update(kMeterBattery2Current, 0);
        m.Update(kMeterBattery2Percent, 0);
    }
    // One step a second: select A, read A, select B, read B, so each pack is
    // read a second after the selector switched to it.
    switch (m_step) {
    case 0:
        if (m_status.A.present)
            controller.SelectBatteryA(m_status);
        break;
    case 1:
        ReadPack(battery, true);
        break;
    case 2:
        if (m_status.B.present)
            controller.SelectBatteryB(m_status);
        break;
    case 3:
        ReadPack(battery, false);
        break;
    }
    // Advances even when a pack is absent, so the other one keeps its place; each pack is read
    // once in four sensor passes.
    m_step = (m_step + 1) % 4;
}

void BoardSensors::ReadPack(SMBus& battery, bool a) {
    SmartBatteryStatus::Pack& p = a ? m_status.A : m_status.B;
    // Returning here leaves the zeros that SmartPass has put in the meters.
    if (!p.present)
        return;
    if (a) {
        battery.UpdateVoltageA(m_status);
        battery.UpdateCurrentA(m_status);
        battery.UpdateChargeA(m_status);
    } else {
        battery.UpdateVoltageB(m_status);
        battery.UpdateCurrentB(m_status);
        battery.UpdateChargeB(m_status);
    }
    Meters& m = Meters::Instance();
    // The meter shows volts, so a pack voltage of 12345 becomes 12.345; the current meter is in mA
    // and takes its value unchanged.
    m.Update(a ? kMeterBattery1Voltage : kMeterBattery2Voltage, p.voltage / 1000.0);
    m.Update(a ? kMeterBattery1Current : kMeterBattery2Current, p.current);
    m.Update(a ? kMeterBattery1Percent : kMeterBattery2Percent, p.charge);
}

void BoardSensors::InternalPass(MCP3204& adc, SMBus& battery, SMBus& controller) {
    Meters& m = Meters::Instance();
    m.Update(kMeterBattery1Voltage, adc.GetIntBatteryVoltage());
    const int charger = controller.ReadChargerStatus();
    // A negative status is a failed read and says nothing about the battery, so only a valid
    // status with the bit clear counts as absent.
    if (charger >= 0 && !(charger & smbus::kChargerBatteryPresent))
        m.Update(kMeterBattery1Percent, 0);
    // A battery that does not answer shows 0 percent, and the remaining reads are skipped.
    if (battery.ReadWord(smbus::kBatteryMode) == -1) {
        m.Update(kMeterBattery1Percent, 0);
        return;
    }
    const int current = battery.ReadWordInRange(smbus::kCurrent, -32768, 32767);
    // A positive current means charging, shown by the special value kBatteryCharging in place of a
    // percentage. At zero or below, the charge is read, and a result outside 0..100, including a
    // failed read, leaves the meter at its last value.
    if (current <= 0) {
        const int charge = battery.ReadWord(smbus::kRelativeStateOfCharge);
        if (charge >= 0 && charge <= 100)
            m.Update(kMeterBattery1Percent, charge);
    } else {
        m.Update(kMeterBattery1Percent, kBatteryCharging);
    }
}

// ---------------------------------------------------------------------------
// ExtIO

ExtIO::ExtIO() : ZelWorker(kName, 0) {
    // One lock covers all the reads. The values are taken once, so a later change of the
    // configuration does not reach this object.
    ConfigLock lock;
    m_bounceFilterMs = ReadConfigInt(lock, keys::kKeyPadBounceFilterMs.path, keys::kKeyPadBounceFilterMs.def);
    m_uinputPath = ReadConfigText(lock, keys::kKeyPadUinputDevice.path, keys::kKeyPadUinputDevice.def).ToStdString();
    m_smartBatteries = ReadConfigInt(lock, keys::kHWSmartBatteries.path, keys::kHWSmartBatteries.def);
}

void ExtIO::Connect(int policy, int priority) {
    // Static because its address is handed out and must stay valid after Connect returns. It
    // reports false for an id that Meters does not know.
    static const Log::MeterSource source = [](int id, double& value) {
        Meter m;
        if (!Meters::Instance().Get(id, m))
            return false;
        value = m.value;
        return true;
    };
    g_logMeterSourceSeam.Set(&source);
    wxLogTrace(kName, "Connect");
    Launch(policy, priority);
}

// Gives 0 both when there is no instance and when the state is not reached in time.
int ExtIO::WaitUntilState(int state, unsigned timeoutMs) {
    wxLogTrace(kName, "WaitUnitlState");
    if (!Instance())
        return 0;
    return ZelWorker::WaitUntilState(state, timeoutMs) ? 1 : 0;
}

// The FPGA device is asked when it is open, and a failed request counts as not pressed. Otherwise
// the pin is read, which is low while the key is down.
bool ExtIO::WakeUpKeyDown(int fpgaFd) const {
    if (fpgaFd >= 0) {
        unsigned char pressed[4] = {};
        if (sysio::Ioctl(fpgaFd, hw::kBoardGetWakeKey, pressed) < 0)
            return false;
        return pressed[0] != 0;
    }
    return sysfs_gpio_read(kWakeUpPin) == 0;
}

bool ExtIO::ThreadFunc() {
    int fpgaFd = sysio::Open(hw::kFpgaConfigDevice, O_RDWR);
    // Not fatal: the negative descriptor makes WakeUpKeyDown read the pin instead.
    if (fpgaFd < 0) {
        wxLogError("Exception: extio.cpp:%d open failed!", 116);
    }
    MCP3204 adc;
    auto keypad = std::make_unique<UInputKeypad>(m_uinputPath);
    if (!keypad->IsOpen())
        keypad = std::make_unique<UInputKeypad>(kUInputFallbackDevice);
    // Captures the pointer by reference, so send may be used only while keypad still holds an
    // object.
    const KeypadDebouncer::Sender send = [&keypad](int code, int value) { keypad->SendKey(code, value); };

    BoardSensors sensors(m_smartBatteries == 1);
    sensors.Register();
    KeypadDebouncer keys(m_bounceFilterMs);

    long pass = 0;
    while (running) {
        if (TestDestroy())
            break;
        Message* m = nullptr;
        // The wait for a message also paces the loop. The message itself is deleted without being
        // looked at.
        if (GetMessage(&m, kPassWaitMs))
            delete m;
        std::vector<KeyPosition> scan;
        // Without an FPGA object the scan stays empty, which releases the keypad keys that were
        // held.
        if (FPGAReg* fpga = FindFPGAReg())
            scan = fpga->ScanKeypad();
        // Added after the scanned keys, so its place in the list is steady for the comparison in
        // Pass.
        if (WakeUpKeyDown(fpgaFd))
            scan.push_back(kWakeUpKey);
        keys.Pass(scan, send);
        // True for pass 0 too, so the meters get values right at the start.
        if (pass % kSensorEvery == 0)
            sensors.Pass(adc);
        ++pass;
    }
    // Must come before the reset, as send goes through the keypad object.
    keys.ReleaseAll(send);
    keypad.reset();
    if (fpgaFd >= 0)
        sysio::Close(fpgaFd);
    return true;
}

} // namespace korvalin
