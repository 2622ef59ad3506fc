// The keypad debouncing and key map, the sensor and battery pass into the
// meters on the simulated converter and SMBus, and the ExtIO thread scanning
// the simulated FPGA's keypad matrix and wake-up line into the input sink.

#include "core/config.h"
#include "core/config_keys.h"
#include "core/zel_thread.h"
#include "devices/extio.h"
#include "devices/meters.h"
#include "hw/board_fixture.h"
#include "hw/fpga_reg.h"
#include "hw/mcp3204.h"
#include "hw/smbus.h"
#include "hw/uinput_keypad.h"
#include "sim/sim_mcp3204.h"
#include "sim/sim_smbus.h"
#include "sim/sim_uinput.h"
#include "support/eventually.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

namespace korvalin {
namespace {

using Events = std::vector<std::pair<int, int>>; // code, value
using Keys = std::vector<KeyPosition>;

const KeyPosition kUp{1, 1}, kDown{2, 1}, kLeft{2, 0}, kRight{2, 2}, kEnter{3, 2}, kTab{1, 0}, kEsc{1, 2};

struct Recorder {
    Events events;
    KeypadDebouncer::Sender Sender() {
        return [this](int code, int value) { events.emplace_back(code, value); };
    }
    Events Take() {
        Events e;
        e.swap(events);
        return e;
    }
};

// Runs the passes; what each pass sent.
std::vector<Events> Passes(KeypadDebouncer& d, const std::vector<Keys>& passes) {
    Recorder r;
    std::vector<Events> out;
    for (const Keys& k : passes) {
        d.Pass(k, r.Sender());
        out.push_back(r.Take());
    }
    return out;
}

TEST(KeypadDebouncer, PressAfterTheDebounceCountOnceOnly) {
    KeypadDebouncer d(20);
    ASSERT_EQ(d.DebounceCount(), 2);
    auto out = Passes(d, {{kEnter}, {kEnter}, {kEnter}, {kEnter}, {kEnter}});
    EXPECT_EQ(out, (std::vector<Events>{{}, {}, {{KEY_ENTER, 1}}, {}, {}}));
    // A bounce restarts the count.
    KeypadDebouncer b(20);
    out = Passes(b, {{kEnter}, {kEnter}, {}, {kEnter}, {kEnter}, {kEnter}});
    EXPECT_EQ(out, (std::vector<Events>{{}, {}, {}, {}, {}, {{KEY_ENTER, 1}}}));

    KeypadDebouncer fast(9);
    EXPECT_EQ(fast.DebounceCount(), 0);
    out = Passes(fast, {{kTab}, {kTab}, {}});
    EXPECT_EQ(out, (std::vector<Events>{{{KEY_TAB, 1}}, {}, {{KEY_TAB, 0}}}));
}

TEST(KeypadDebouncer, ShiftLayerAndShiftAlone) {
    struct Case {
        KeyPosition key;
        int normal, shifted;
    } cases[] = {{kUp, KEY_UP, KEY_PAGEUP},       {kDown, KEY_DOWN, KEY_PAGEDOWN}, {kLeft, KEY_LEFT, KEY_HOME},
                 {kRight, KEY_RIGHT, KEY_END},    {kTab, KEY_TAB, KEY_F8},         {kEsc, KEY_ESC, KEY_ESC},
                 {kWakeUpKey, KEY_F12, KEY_F12},  {{0, 0}, KEY_LEFTALT, KEY_LEFTALT}, {{3, 1}, KEY_F11, KEY_F11},
                 {{0, 1}, KEY_F10, KEY_F10},      {{0, 2}, KEY_F9, KEY_F9},        {{4, 1}, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.key.first) << "," << int(c.key.second));
        EXPECT_EQ(KeyCode(c.key, false), c.normal);
        EXPECT_EQ(KeyCode(c.key, true), c.shifted);
        KeypadDebouncer d(0);
        auto out = Passes(d, {{kShiftKey}, {kShiftKey, c.key}, {kShiftKey}, {}});
        EXPECT_EQ(out[0], Events{}); // shift alone presses nothing
        EXPECT_EQ(out[1], c.shifted ? (Events{{c.shifted, 1}}) : Events{});
        EXPECT_EQ(out[2], c.shifted ? (Events{{c.shifted, 0}}) : Events{});
        EXPECT_EQ(out[3], Events{});
    }
}

TEST(KeypadDebouncer, ReleaseSendsThePressedCodeWhateverShiftIsNow) {
    // Shift let go before the arrow: the arrow goes up as the PAGEUP it went down as.
    KeypadDebouncer d(0);
    auto out = Passes(d, {{kShiftKey, kUp}, {kUp}, {}});
    std::multiset<int> down;
    for (const Events& pass : out)
        for (auto [code, value] : pass) {
            if (value)
                down.insert(code);
            else if (down.count(code))
                down.erase(down.find(code));
        }
    EXPECT_TRUE(down.empty()) << "still down: " << *down.begin();
    EXPECT_EQ(out[0], (Events{{KEY_PAGEUP, 1}}));
    EXPECT_EQ(out[1], (Events{{KEY_PAGEUP, 0}, {KEY_UP, 1}})); // now the plain arrow
    EXPECT_EQ(out[2], (Events{{KEY_UP, 0}}));
}

TEST(KeypadDebouncer, SeveralKeysChangingInOnePass) {
    KeypadDebouncer d(20);
    auto out = Passes(d, {{kUp, kEnter, kTab}, {kUp, kEnter, kTab}, {kUp, kEnter, kTab}, {kEnter}});
    EXPECT_EQ(out[2], (Events{{KEY_UP, 1}, {KEY_ENTER, 1}, {KEY_TAB, 1}}));
    EXPECT_EQ(out[3], (Events{{KEY_UP, 0}, {KEY_TAB, 0}})); // two releases at once

    // One held key replaced by another: the old goes up at once, the new
    // goes down after the debounce time.
    KeypadDebouncer r(20);
    out = Passes(r, {{kUp}, {kUp}, {kUp}, {kDown}, {kDown}, {kDown}});
    EXPECT_EQ(out, (std::vector<Events>{{}, {}, {{KEY_UP, 1}}, {{KEY_UP, 0}}, {}, {{KEY_DOWN, 1}}}));

    // A key let go before it was reported sends nothing.
    KeypadDebouncer q(20);
    out = Passes(q, {{kUp}, {}});
    EXPECT_EQ(out, (std::vector<Events>{{}, {}}));
}

TEST(KeypadDebouncer, ReleaseAllLetsEveryHeldKeyGo) {
    KeypadDebouncer d(0);
    Recorder r;
    d.Pass({kShiftKey, kUp}, r.Sender());
    r.Take();
    d.ReleaseAll(r.Sender());
    const Events e = r.Take();
    std::set<int> released;
    for (auto [code, value] : e) {
        EXPECT_EQ(value, 0);
        released.insert(code);
    }
    EXPECT_EQ(released, (std::set<int>{KEY_PAGEUP, KEY_UP, KEY_LEFTSHIFT}));
}

// The sensor converter and the SMBus devices behind the simulated backend.
class Sensors : public ::testing::Test {
protected:
    Sensors() {
        backend.AddDevice(kMCP3204Device, &adcDevice);
        backend.AddDevice(kSMBusDevice, &bus);
        Meters::Instance().Clear();
    }
    ~Sensors() override { Meters::Instance().Clear(); }
    static double Value(int id) { return Meters::Instance().GetMeter(id).value; }

    sysio::SimBackend backend;
    sim::SimMCP3204 adcDevice;
    sim::SimSmbus bus;
    sysio::ScopedBackend scope{backend};
};

TEST_F(Sensors, InternalBatteryAndBoardSensors) {
    bus.SetSelectorPresent(false);
    adcDevice.SetTemperature(25.0);
    adcDevice.SetExtBatteryVoltage(12.5);
    adcDevice.SetIntBatteryVoltage(11.8);
    adcDevice.SetLight(40.0);
    bus.SetReading(0, 11800, -350, 64);
    MCP3204 adc;
    BoardSensors s(false);
    EXPECT_EQ(s.ControllerAddress(), 0x09);
    s.Register();
    EXPECT_EQ(Meters::Instance().GetMeter(kMeterBattery1Voltage).label, "Int");
    Meter none;
    EXPECT_FALSE(Meters::Instance().Get(kMeterBattery2Voltage, none)); // only with smart batteries
    s.Pass(adc);
    // One step of the 12-bit converter on 3.3 V, scaled as the board scales the pin.
    const double lsb = 3.3 / 4096;
    EXPECT_NEAR(Value(kMeterTemperature), 25.0, lsb / 0.0062);
    EXPECT_NEAR(Value(kMeterExternalVoltage), 12.5, lsb * 11);
    EXPECT_NEAR(Value(kMeterBattery1Voltage), 11.8, lsb * 11);
    EXPECT_NEAR(Value(kMeterLight), 40.0, 100.0 / 4096);
    EXPECT_EQ(Value(kMeterBattery1Percent), 64);

    bus.SetReading(0, 12100, 800, 70); // on the charger
    s.Pass(adc);
    EXPECT_EQ(Value(kMeterBattery1Percent), kBatteryCharging);

    bus.SetPresent(0, false); // no pack: the battery address does not answer
    s.Pass(adc);
    EXPECT_EQ(Value(kMeterBattery1Percent), 0);
}

TEST_F(Sensors, SmartBatteriesAreReadInTurnAndAMissingPackReadsZero) {
    bus.SetSelectorPresent(true);
    bus.SetReading(0, 12300, -420, 77);
    bus.SetPresent(1, false);
    MCP3204 adc;
    BoardSensors s(true);
    EXPECT_EQ(s.ControllerAddress(), kBatterySelectorAddress);
    s.Register();
    EXPECT_EQ(Meters::Instance().GetMeter(kMeterBattery2Percent).label, "Int 2");
    for (int pass = 0; pass < 8; ++pass) {
        s.Pass(adc);
        SCOPED_TRACE(pass);
        EXPECT_EQ(Value(kMeterBattery2Voltage), 0);
        EXPECT_EQ(Value(kMeterBattery2Percent), 0);
        EXPECT_EQ(Value(kMeterBattery2Current), 0);
        EXPECT_TRUE(Meters::Instance().GetMeter(kMeterBattery2Current).valueSet);
        if (pass == 0) {
            EXPECT_FALSE(Meters::Instance().GetMeter(kMeterBattery1Voltage).valueSet); // selected, not yet read
        }
    }
    EXPECT_EQ(bus.SelectedPack(), 0);
    EXPECT_DOUBLE_EQ(Value(kMeterBattery1Voltage), 12.3);
    EXPECT_EQ(Value(kMeterBattery1Current), -420);
    EXPECT_EQ(Value(kMeterBattery1Percent), 77);
}

// The thread on the simulated board: FPGA register file, configuration
// device (wake-up key), converter, SMBus and the input sink.
class ExtIOThread : public test::BoardTest {
protected:
    void SetUp() override {
        OpenConfig(wxString::FromUTF8((Dir() / "korvalin.ini").c_str()));
        Meters::Instance().Clear();
        AttachConfig();
        AttachReg();
        sim.AddDevice(kMCP3204Device, &adcDevice);
        sim.AddDevice(kSMBusDevice, &bus);
        sim.AddDevice(keys::kKeyPadUinputDevice.def, &sink);
        sim.AddDevice(kUInputFallbackDevice, &sink);
        fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, MakeFile("fpga.rbf", 5000).c_str());
    }
    void TearDown() override {
        ExtIO::Disconnect();
        EXPECT_TRUE(test::Eventually([] {
            std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
            return g_workerThreads.empty();
        }));
        fpga.reset();
        CloseConfig();
    }
    Events KeyEvents() const {
        Events e;
        for (const auto& ev : sink.Events())
            if (ev.type == EV_KEY)
                e.emplace_back(ev.code, ev.value);
        return e;
    }

    sim::SimMCP3204 adcDevice;
    sim::SimSmbus bus;
    sim::SimUInputSink sink;
    std::unique_ptr<FPGAReg> fpga;
};

TEST_F(ExtIOThread, KeysAndWakeUpLineBecomeKeyEvents) {
    adcDevice.SetTemperature(31.0);
    ExtIO::Connect(0, 0);
    ASSERT_TRUE(test::Eventually([] { return Meters::Instance().GetMeter(kMeterTemperature).valueSet; }));
    EXPECT_NEAR(Meters::Instance().GetMeter(kMeterTemperature).value, 31.0, 0.2);

    // Enter is input bit 3 in scan column 2, which the third row line drives.
    state.SetKey(3, 0, true);
    ASSERT_TRUE(test::Eventually([&] { return KeyEvents() == Events{{KEY_ENTER, 1}}; }));
    state.SetKey(3, 0, false);
    ASSERT_TRUE(test::Eventually([&] { return KeyEvents().size() == 2; }));
    EXPECT_EQ(KeyEvents().back(), std::make_pair(KEY_ENTER, 0));

    state.SetWakeKey(true);
    ASSERT_TRUE(test::Eventually([&] { return KeyEvents().size() == 3; }));
    EXPECT_EQ(KeyEvents().back(), std::make_pair(KEY_F12, 1));

    // Held when the thread ends: let go on the way out.
    ExtIO::Disconnect();
    ASSERT_TRUE(test::Eventually([&] {
        Events e = KeyEvents();
        return std::find(e.begin() + 3, e.end(), std::make_pair(KEY_F12, 0)) != e.end();
    }));
}

} // namespace
} // namespace korvalin
