// The status bar's pictures follow the meters, the selector's charging bits
// and the clock.

#include "tests/ui/dialog_fixture.h"

#include "core/config_keys.h"
#include "devices/meters.h"
#include "hw/smbus.h"
#include "sim/sim_board.h"
#include "sim/sim_smbus.h"
#include "support/log_capture.h"
#include "ui/status_bar.h"

#include <algorithm>
#include <memory>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Checks how the status bar turns meter readings, charging bits and the time into picture indexes
// and text. The first four tests call the conversion functions directly with values on and around
// their limits. The fixture tests build a real bar, feed it through the shared Meters instance and
// a simulated SMBus, and read the indexes back after UpdateFields. The simulated bus has to be the
// active backend before a bar is made, since making one can already ask the selector.
TEST(StatusBarPictures, SupplyVoltageToPicture)
{
    // A worked row: 11.7 V lies 0.98 V above the 10.72 V floor of a 2 V span, so the level is 49
    // and the picture 3. The floor itself is still 0, while 10.7202 V already counts as 1. Above
    // 12.72 V the level stays at 101.
    struct Case {
        double volts;
        int level;
        int picture;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{-3, 0, 0}, Case{0.5, 0, 0}, Case{10.72, 0, 0},
                          Case{10.7202, 1, 1}, Case{11.7, 49, 3}, Case{12.72, 100, 6}, Case{12.73, 101, 6},
                          Case{24.0, 101, 6}}) {
        EXPECT_EQ(ExternalSupplyLevel(c.volts), c.level) << c.volts;
        EXPECT_EQ(SupplyPicture(ExternalSupplyLevel(c.volts)), c.picture) << c.volts;
    }
    // Steps of 20 between "not present" and the mains picture.
    for (const auto& [level, picture] : std::vector<std::pair<int, int>>{{1, 1}, {19, 1}, {20, 2}, {39, 2}, {40, 3},
                                                                         {79, 4}, {80, 5}, {99, 5}, {100, 6}})
        EXPECT_EQ(SupplyPicture(level), picture) << level;
}

TEST(StatusBarPictures, BatteryLevelAndChargingToPicture)
{
    struct Case {
        int level;
        bool charging;
        int picture;
    };
    // An empty battery wins over the charging flag: level 0 with charging gives picture 0, not 6.
    // Level 101 gives the charging picture even with the flag off.
    for (const Case& c : {Case{0, false, 0}, Case{0, true, 0}, Case{-5, true, 0}, Case{19, false, 1},
                          Case{20, false, 2}, Case{80, false, 5}, Case{100, false, 5}, Case{101, false, 6},
                          Case{50, true, 6}})
        EXPECT_EQ(BatteryPicture(c.level, c.charging), c.picture) << c.level << " " << c.charging;
}

TEST(StatusBarPictures, SignalLevelToMeterPicture)
{
    // Five pictures make steps of 20, so 50 gives picture 2. Levels outside 0 to 100 are held at
    // the ends: -1 gives 0 and 150 gives 4.
    for (const auto& [level, picture] : std::vector<std::pair<int, int>>{
             {-1, 0}, {0, 0}, {19, 0}, {20, 1}, {50, 2}, {79, 3}, {80, 4}, {99, 4}, {150, 4}})
        EXPECT_EQ(MeterPicture(level, 5), picture) << level;
}

TEST(StatusBarPictures, ClockInTwentyFourHoursWithLeadingZeros)
{
    EXPECT_EQ(FormatStatusClock(wxDateTime(17, wxDateTime::Dec, 2026, 9, 5)), "09:05");
    EXPECT_EQ(FormatStatusClock(wxDateTime(17, wxDateTime::Dec, 2026, 21, 30)), "21:30");
}

class StatusBarTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        if (IsSkipped())
            return;
        // Meters is one instance for the whole process, so it is emptied here and again in
        // TearDown; otherwise values of one test would show up in the next.
        Meters::Instance().Clear();
        m_bus = std::make_shared<sim::SimSmbus>();
        m_board.AddDevice(m_bus, {kSMBusDevice});
        m_backend = std::make_unique<sysio::ScopedBackend>(m_board.Backend());
    }
    void TearDown() override
    {
        delete m_bar; // before the frame, so the frame never shows a deleted bar
        m_bar = nullptr;
        m_backend.reset();
        Meters::Instance().Clear();
        DialogTest::TearDown();
    }
    StatusBar* MakeBar(int smartBatteries)
    {
        // The count has to be stored before the bar is constructed: the tests check
        // HasSecondBattery and the selector reads right after this call, without a refresh in
        // between.
        WriteConfigInt(keys::kHWSmartBatteries.path, smartBatteries);
        delete m_bar;
        m_bar = new StatusBar(Frame());
        return m_bar;
    }
    void SetMeter(int id, double value)
    {
        Meters::Instance().Add(id, Meter("m", "m", ""));
        Meters::Instance().Update(id, value);
    }
    int SelectorReads() const
    {
        // Works on a copy of the transfer list and counts just the state reads at the selector's
        // address, so other traffic on the bus does not disturb the result.
        const auto t = m_bus->Transfers();
        return static_cast<int>(std::count_if(t.begin(), t.end(), [](const sim::SimSmbus::Transfer& x) {
            return x.address == kBatterySelectorAddress && x.command == smbus::kSelectorState;
        }));
    }

    sim::SimBoard m_board;
    std::shared_ptr<sim::SimSmbus> m_bus;
    std::unique_ptr<sysio::ScopedBackend> m_backend;
    StatusBar* m_bar = nullptr;
};

TEST_F(StatusBarTest, EveryPictureFitsItsList)
{
    StatusBar* bar = MakeBar(0);
    // A picture of another size is refused by its list (index -1).
    EXPECT_EQ(bar->ExternalImageCount(), 7);
    EXPECT_EQ(bar->InternalImageCount(), 7);
    EXPECT_EQ(bar->MeterImageCount(), 5);
    EXPECT_EQ(bar->GetFieldsCount(), 8);
}

TEST_F(StatusBarTest, PicturesFollowTheMetersAtEachRefresh)
{
    StatusBar* bar = MakeBar(0);
    // Nothing registered yet: every meter reads 0.
    EXPECT_EQ(bar->ExternalPictureIndex(), 0);
    EXPECT_EQ(bar->InternalPictureIndex(), 0);
    EXPECT_EQ(bar->GpsPictureIndex(), 0);
    EXPECT_EQ(bar->NetworkPictureIndex(), 0);

    struct Case {
        double supply, battery, gps;
        int ext, intern, gpsPicture;
    };
    // The rows rise and fall again, which shows that a picture also goes back. The third one puts
    // kBatteryCharging into the percent meter and gets picture 6 without the selector.
    for (const Case& c : {Case{11.7, 19, 50, 3, 1, 2}, Case{12.73, 100, 99, 6, 5, 4},
                          Case{10.72, kBatteryCharging, -1, 0, 6, 0}, Case{0, 20, 150, 0, 2, 4}}) {
        SetMeter(kMeterExternalVoltage, c.supply);
        SetMeter(kMeterBattery1Percent, c.battery);
        SetMeter(kMeterGps, c.gps);
        bar->UpdateFields();
        EXPECT_EQ(bar->ExternalPictureIndex(), c.ext) << c.supply;
        EXPECT_EQ(bar->InternalPictureIndex(), c.intern) << c.battery;
        EXPECT_EQ(bar->GpsPictureIndex(), c.gpsPicture) << c.gps;
        EXPECT_EQ(bar->NetworkPictureIndex(), 0);
    }
    // The time of the run is unknown, so just the shape HH:MM is checked.
    const wxString clock = bar->GetStatusText(StatusBar::kClockField);
    EXPECT_TRUE(clock.length() == 5 && clock[2] == ':') << clock;
    EXPECT_EQ(SelectorReads(), 0) << "one battery: the selector is not asked";
}

TEST_F(StatusBarTest, SmartBatteriesShowTheSelectorsChargingBits)
{
    struct Case {
        int smart;
        bool secondBattery;
        bool asksSelector;
    };
    // Of these three settings just 1 brings a second battery and a question to the selector. The
    // transfers are cleared before each bar is made, so the reads counted are its own.
    for (const Case& c : {Case{0, false, false}, Case{1, true, true}, Case{2, false, false}}) {
        m_bus->ClearTransfers();
        StatusBar* bar = MakeBar(c.smart);
        EXPECT_EQ(bar->HasSecondBattery(), c.secondBattery) << c.smart;
        EXPECT_EQ(SelectorReads() > 0, c.asksSelector) << c.smart;
    }

    StatusBar* bar = MakeBar(1);
    SetMeter(kMeterBattery1Percent, 60);
    SetMeter(kMeterBattery2Percent, 30);
    struct Charging {
        bool a, b;
        int first, second;
    };
    // Levels 60 and 30 give pictures 4 and 2. Each charging bit replaces the picture of its own
    // battery with 6 and leaves the other one as it was.
    for (const Charging& c : {Charging{false, false, 4, 2}, Charging{true, false, 6, 2},
                              Charging{false, true, 4, 6}, Charging{true, true, 6, 6}}) {
        m_bus->SetCharging(0, c.a);
        m_bus->SetCharging(1, c.b);
        bar->UpdateFields();
        EXPECT_EQ(bar->InternalPictureIndex(), c.first) << c.a << c.b;
        EXPECT_EQ(bar->SecondInternalPictureIndex(), c.second) << c.a << c.b;
    }
}

TEST_F(StatusBarTest, AFailingSelectorIsTriedEveryTickAndSaidOncePerFailure)
{
    StatusBar* bar = MakeBar(1);
    SetMeter(kMeterBattery1Percent, 60);
    m_bus->SetCharging(0, true);
    m_bus->FailCommand(kBatterySelectorAddress, smbus::kSelectorState, true);
    // Making the bar has already read the selector, so the count starts afresh here.
    m_bus->ClearTransfers();
    LogCapture log;
    for (int tick = 0; tick < 10; ++tick)
        bar->UpdateFields();
    EXPECT_GE(SelectorReads(), 10) << "asked again at every tick";
    // The bit for battery 0 is set on the bus, but the failed read must not show it: level 60
    // gives 4.
    EXPECT_EQ(bar->InternalPictureIndex(), 4) << "without an answer nothing is charging";
    EXPECT_EQ(log.Count("battery selector"), 1u) << log.Text();
    for (const LogCapture::Line& line : log.Records())
        EXPECT_TRUE(line.text.find("battery selector") == std::string::npos || line.level == wxLOG_Warning)
            << line.text;

    // It answers again, then fails again: said once more.
    m_bus->FailCommand(kBatterySelectorAddress, smbus::kSelectorState, false);
    // Leaves the next count to the second failure alone. The successful refresh that follows is
    // what allows the message to appear again.
    log.Clear();
    bar->UpdateFields();
    EXPECT_EQ(bar->InternalPictureIndex(), 6);
    m_bus->FailCommand(kBatterySelectorAddress, smbus::kSelectorState, true);
    bar->UpdateFields();
    bar->UpdateFields();
    EXPECT_EQ(log.Count("battery selector"), 1u) << log.Text();
}

} // namespace
