// The texts of the instrument service pages, built without widgets: power
// source and batteries on the simulated SMBus and the meter registry, the
// storage sizes, and the relay matrices of the simulated switch.

#include "core/clock.h"
#include "devices/instrument_lock.h"
#include "devices/meters.h"
#include "devices/phase_objects.h"
#include "devices/relay_board.h"
#include "devices/switch.h"
#include "hw/communication_bus.h"
#include "hw/smbus.h"
#include "sim/sim_board.h"
#include "sim/sim_relay_board.h"
#include "sim/sim_smbus.h"
#include "support/log_capture.h"
#include "support/slice_clocks.h"
#include "ui/dialog_fixture.h"
#include "ui/status_bus.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/instrument/instrument_help.h"
#include "ui/pages/instrument/power_text.h"
#include "ui/pages/instrument/relay_text.h"
#include "ui/pages/instrument/storage_text.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvalin {
namespace {

using sim::SimSmbus;

// --- Power source --------------------------------------------------------------

// Lines of the three meters every case registers.
const char kMeterLines[] = "Internal battery voltage      : 12.5V [12.1V - 12.9V]\n"
                           "External power voltage        : 13.8V [13.8V - 13.8V]\n"
                           "Temperature (No information)\n";

// The simulated board serves as the system backend for the life of a case, but the bus joins it
// through AttachBus alone, so a case can also run with no SMBus device node. The meter registry
// and the wxLog switch are process-wide, which is why the destructor puts both back.
class PowerTextTest : public ::testing::Test {
protected:
    PowerTextTest()
    {
        wxLog::EnableLogging(false);
        RegisterMeters(wxT("External power voltage"));
    }
    // The three meters, the external supply's under the name given.
    static void RegisterMeters(const wxString& externalName)
    {
        Meters& m = Meters::Instance();
        // Clearing first lets a case call this again with another name: the set registered by the
        // constructor is replaced, not added to.
        m.Clear();
        m.Add(kMeterBattery1Voltage, Meter(wxT("Internal battery voltage"), wxT("Bat"), wxT("V")));
        m.Add(kMeterExternalVoltage, Meter(externalName, wxT("Ext"), wxT("V")));
        m.Add(kMeterTemperature, Meter(wxT("Temperature"), wxT("T"), wxT("C")));
        // The last update is the value shown, and the lowest and highest so far stand in brackets:
        // 12.1, 12.9, 12.5 print as 12.5V [12.1V - 12.9V]. A single update gives equal limits, and
        // the temperature, which gets none, prints (No information).
        m.Update(kMeterBattery1Voltage, 12.1);
        m.Update(kMeterBattery1Voltage, 12.9);
        m.Update(kMeterBattery1Voltage, 12.5);
        m.Update(kMeterExternalVoltage, 13.8);
    }
    ~PowerTextTest() override
    {
        Meters::Instance().Clear();
        wxLog::EnableLogging(true);
    }
    void AttachBus() { board.AddDevice(bus, {kSMBusDevice}); }

    sim::SimBoard board;
    // Must follow board, whose backend it takes; destruction runs in reverse, so the backend is
    // withdrawn before the board goes.
    sysio::ScopedBackend backend{board.Backend()};
    std::shared_ptr<SimSmbus> bus = std::make_shared<SimSmbus>();
};

// The charger's answer decides how far the battery is read: without the battery flag, or after a
// failed charger read, the battery section shrinks to a single message.
TEST_F(PowerTextTest, SingleBatteryAndChargerWordsAsTheyReadOnTheBus)
{
    struct Case {
        const char* name;
        // Runs after the common reset, so it states just what differs from a pack of 12000 mV,
        // -250 mA and 80%.
        std::function<void(SimSmbus&)> setUp;
        std::string expected; // after the meter lines, before the extender part
    };
    // The current travels as a 16-bit two's complement word: -250 is 65536 - 250 = 65286 = 0xFF06
    // and must come back signed. The blank after 80% belongs to the text.
    const std::string pack = "\nBattery status:\nVoltage 12000 mV\nCurrent -250 mA\nRelative state of charge 80% \n";
    // In the charger word 0x4000 gives "Battery present" and 0x8000 "External power present".
    // 0x2000 voids the printed flags, yet the battery is still read when 0x4000 stands beside it.
    // A failed voltage read costs one line, a failed mode read the whole battery section.
    const Case cases[] = {
        {"a discharging pack (current word 0xFF06)", [](SimSmbus&) {},
         pack + "\nCharger status:\nBattery present "},
        {"battery and external power flags",
         [](SimSmbus& b) { b.SetChargerStatus(0x4000 | 0x8000); },
         pack + "\nCharger status:\nBattery present External power present "},
        {"every listed flag in table order",
         [](SimSmbus& b) { b.SetChargerStatus(0x4000 | 0x0800 | 0x0200 | 0x0001); },
         pack + "\nCharger status:\nCHARGE INHIBITED Thermistor cold Thermistor under range  Battery present "},
        {"the invalid bit voids the flags", [](SimSmbus& b) { b.SetChargerStatus(0x2000 | 0x4000 | 0x8000); },
         pack + "\nCharger status:\n\nNo valid charger status received\n"},
        {"no pack at the charger", [](SimSmbus& b) { b.SetChargerStatus(0x8000); },
         "\nBattery status:\nCharger reports no internal battery present\n\nCharger status:\nExternal power present "},
        {"a failed charger read is not a present battery",
         [](SimSmbus& b) { b.FailCommand(SimSmbus::kChargerAddress, smbus::kChargerStatus, true); },
         "\nBattery status:\nNo valid battery status received\n\nCharger status:\n\nNo valid charger status "
         "received\n"},
        {"a failed voltage read is no value",
         [](SimSmbus& b) { b.FailCommand(SimSmbus::kBatteryAddress, smbus::kVoltage, true); },
         "\nBattery status:\nNo valid battery status received\nCurrent -250 mA\nRelative state of charge 80% "
         "\n\nCharger status:\nBattery present "},
        {"a failed mode read", [](SimSmbus& b) { b.FailCommand(SimSmbus::kBatteryAddress, smbus::kBatteryMode, true); },
         "\nBattery status:\nNo valid battery status received\n\nCharger status:\nBattery present "},
        {"a current of -1 mA is a value", [](SimSmbus& b) { b.SetReading(0, 12000, -1, 80); },
         "\nBattery status:\nVoltage 12000 mV\nCurrent -1 mA\nRelative state of charge 80% \n\nCharger "
         "status:\nBattery present "},
    };
    AttachBus();
    bus->SetSelectorPresent(false); // the charger alone answers at 0x09
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One bus serves the whole table, so whatever an earlier row changed is put back here. A
        // new row that makes another command fail needs its own reset in this block.
        bus->SetPack(0, sim::SimBatteryPack{});
        bus->SetReading(0, 12000, -250, 80);
        bus->SetChargerStatus(-1);
        bus->FailCommand(SimSmbus::kChargerAddress, smbus::kChargerStatus, false);
        bus->FailCommand(SimSmbus::kBatteryAddress, smbus::kVoltage, false);
        bus->FailCommand(SimSmbus::kBatteryAddress, smbus::kBatteryMode, false);
        c.setUp(*bus);
        // The two line ends close the page even when the extender text is empty.
        EXPECT_EQ(BuildPowerText(false, wxString()).utf8_string(), kMeterLines + c.expected + "\n\n");
    }
}

// With smart batteries the bus says which packs are there and the meters supply the figures.
// Battery 1 therefore keeps its voltage line from the registry and still reads "not present"
// below.
TEST_F(PowerTextTest, SmartBatteriesWithOnlyPackBPresent)
{
    Meters& m = Meters::Instance();
    m.Add(kMeterBattery2Voltage, Meter(wxT("Battery 2 voltage"), wxT("B2"), wxT("V")));
    m.Add(kMeterBattery1Current, Meter(wxT("Battery 1 current"), wxT("I1"), wxT("mA")));
    m.Add(kMeterBattery2Current, Meter(wxT("Battery 2 current"), wxT("I2"), wxT("mA")));
    m.Add(kMeterBattery2Percent, Meter(wxT("Battery 2 charge"), wxT("C2"), wxT("%")));
    // Voltage keeps one decimal, so 12.34 reads 12.3, whereas current and charge lose their
    // fraction: 77.9 gives 77, not 78.
    m.Update(kMeterBattery2Voltage, 12.34);
    m.Update(kMeterBattery2Current, -250.7); // truncated toward zero
    m.Update(kMeterBattery2Percent, 77.9);
    AttachBus();
    // Packs count from 0 here and from 1 in the text: index 0 is battery 1.
    bus->SetPresent(0, false);
    bus->SetPresent(1, true);
    EXPECT_EQ(BuildPowerText(true, wxT("Extender bus\n#1 12.1 V")).utf8_string(),
              "Internal battery voltage      : 12.5V [12.1V - 12.9V]\n"
              "Battery 2 voltage             : 12.3V [12.3V - 12.3V]\n"
              "External power voltage        : 13.8V [13.8V - 13.8V]\n"
              "Temperature (No information)\n"
              "\nInternal battery 1 not present\n"
              "\nBattery 2 status:\nVoltage 12.3 V\nCurrent -250 mA\nCharge 77%\n"
              "\n\nExtender bus\n#1 12.1 V");
}

// The meter lines still appear, because they come from the registry and not from the bus.
TEST_F(PowerTextTest, WithoutTheI2cDeviceNothingReadsAsValid)
{
    // No simulated adapter: the device node does not exist.
    EXPECT_EQ(BuildPowerText(false, wxString()).utf8_string(),
              std::string(kMeterLines) +
                  "\nBattery status:\nNo valid battery status received\n\nCharger status:\n\nNo valid charger "
                  "status received\n\n\n");
    // With smart batteries an unreachable bus reads as two absent packs, where the single-battery
    // page above reports that no valid status was received.
    EXPECT_EQ(BuildPowerText(true, wxString()).utf8_string(),
              std::string(kMeterLines) + "\nInternal battery 1 not present\n\nInternal battery 2 not present\n\n\n");
}

// A name longer than the usual pad (32 characters here, as some languages'
// external supply voltage) widens the pad of every line: the values keep
// one column.
TEST_F(PowerTextTest, ALongNameKeepsTheValuesInOneColumn)
{
    // The name has 32 characters, two more than the usual pad of 30, so the colon must move from
    // index 30 to 32 in all three lines.
    RegisterMeters(wxT("Tension d'alimentation externe x"));
    // Without a reading the line would be "Temperature (No information)", which has no colon to
    // compare.
    Meters::Instance().Update(kMeterTemperature, 25.0);
    const std::string text = BuildPowerText(false, wxString()).utf8_string();
    std::istringstream lines(text);
    std::string line;
    std::vector<size_t> colons;
    for (int i = 0; i < 3 && std::getline(lines, line); ++i)
        colons.push_back(line.find(':'));
    ASSERT_EQ(colons.size(), 3u);
    EXPECT_EQ(colons[0], 32u) << text;
    EXPECT_EQ(colons[1], 32u) << text;
    EXPECT_EQ(colons[2], 32u) << text;
}

TEST_F(PowerTextTest, OnlyRegisteredMetersGetALine)
{
    EXPECT_TRUE(PowerMeterLine(kMeterBattery2Voltage).empty());
    Meters::Instance().Add(kMeterBattery2Voltage, Meter(wxT("Battery 2 voltage"), wxT("B2"), wxT("V")));
    Meters::Instance().Update(kMeterBattery2Voltage, 12.0);
    // Without smart batteries the second pack's meter is not asked for.
    AttachBus();
    bus->SetSelectorPresent(false);
    // The meter is registered and has a reading by now, so its absence follows from the false
    // argument and not from an empty registry entry.
    EXPECT_EQ(BuildPowerText(false, wxString()).Find(wxT("Battery 2")), wxNOT_FOUND);
}

// ReadExtenderStatus must return false and leave the caller's string alone in two states: no
// PhaseObjects instance, and an instance without an active bus. With a bus it overwrites the
// string and returns true.
TEST(ExtenderStatusText, KeptFromTheActiveBusAndLeftAloneWithoutOne)
{
    wxString kept = wxT("old");
    EXPECT_FALSE(ReadExtenderStatus(kept)); // no phase objects at all
    EXPECT_EQ(kept, wxT("old"));
    {
        test::LogCapture quiet; // the control-line device is missing here
        PhaseObjects::CreateInstance();
    }
    EXPECT_FALSE(ReadExtenderStatus(kept));
    EXPECT_EQ(kept, wxT("old"));
    test::StatusBus bus;
    bus.text = wxT("Extender 3: 12.4 V 80 %\n");
    {
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Instance()->UseActiveBus(&bus);
    }
    EXPECT_TRUE(ReadExtenderStatus(kept));
    EXPECT_EQ(kept, wxT("Extender 3: 12.4 V 80 %\n"));
    {
        POLocker lock(__FILE__, __LINE__);
        // The bus is a local object passed by address, so it is taken out before the instance is
        // deleted and before the local goes out of scope.
        PhaseObjects::Instance()->UseActiveBus(nullptr);
    }
    PhaseObjects::DeleteInstance();
}

// --- Storage ------------------------------------------------------------------

TEST(StorageText, SizesInTraditionalUnitsRightAligned)
{
    // Units step by 1024: 1536 / 1024 = 1.5 KB. Number and unit together fill ten characters, and
    // zero bytes show as <?>. The ULL suffixes matter, as 3 * 1024 * 1024 * 1024 = 3221225472 does
    // not fit a 32-bit int.
    const struct {
        unsigned long long bytes;
        const char* text;
    } cases[] = {
        {0, "       <?>"},
        {512, "     512 B"},
        {1536, "    1.5 KB"},
        {3ULL * 1024 * 1024 * 1024 + 512ULL * 1024 * 1024, "    3.5 GB"},
        {5ULL * 1024 * 1024 * 1024 * 1024, "    5.0 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatStorageSize(wxULongLong(c.bytes)).utf8_string(), c.text) << c.bytes;
}

TEST(StorageText, ThreeLinesEachEndingWithABlank)
{
    // The missing card path must give unknown sizes, and the "%p" inside the directory name must
    // come through literally, which it would not if the name were used as a format string.
    const wxString text = BuildStorageText(wxT("/nonexistent/korvalin/card"), wxT("/"), wxT("/data/100%protocols"));
    const std::string s = text.utf8_string();
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << s;
    EXPECT_EQ(s.back(), '\n');
    EXPECT_EQ(lines[0], "Internal Data Storage Free:       <?> Total:       <?> ");
    // rfind limited to position 0 tests for a prefix. The root file system's sizes differ by
    // machine, so no figures are compared.
    EXPECT_EQ(lines[1].rfind("Internal System Storage ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].find("<?>"), std::string::npos) << lines[1]; // the root file system answers
    EXPECT_EQ(lines[1].back(), ' ');
    EXPECT_EQ(lines[2], "Protocols directory: /data/100%protocols ");
}

// --- Relay boards -------------------------------------------------------------

class RelayTextTest : public ::testing::Test {
protected:
    RelayTextTest()
    {
        // A null handler turns wx assertions off; the former handler is kept so that the
        // destructor can restore it.
        prevAssert = wxSetAssertHandler(nullptr);
        wxLog::EnableLogging(false);
        {
            test::LogCapture quiet;
            PhaseObjects::CreateInstance();
        }
    }
    ~RelayTextTest() override
    {
        // Goes first, while the simulated boards, the backend and the clock still exist: members
        // are destroyed after this body.
        PhaseObjects::DeleteInstance();
        wxLog::EnableLogging(true);
        wxSetAssertHandler(prevAssert);
    }
    sim::SimRelayBoardState& B(int i) { return board.Switches().boards[i]; }
    // Hands the new switch to the phase objects, where BuildRelayBoardText finds it; the fixture
    // itself does not delete it. A case that changes which boards are fitted does so before this
    // call.
    K7Switch& MakeSwitch()
    {
        K7Switch* s = nullptr;
        {
            test::LogCapture quiet; // the boards' information lines
            s = new K7Switch();
        }
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Instance()->SetSwitch(s);
        return *s;
    }

    test::InstantSleepClock clock;
    ScopedClock scopedClock{clock};
    sim::SimBoard board;
    std::vector<std::shared_ptr<sim::SimRelayBoard>> simBoards = sim::AddSimRelayBoards(board);
    sysio::ScopedBackend scopedBackend{board.Backend()};
    wxAssertHandler_t prevAssert = nullptr;
};

TEST_F(RelayTextTest, NoSwitchGivesAnEmptyText)
{
    EXPECT_TRUE(BuildRelayBoardText().empty());
    // The destructor deletes the instance once more, so this case relies on a repeated
    // DeleteInstance being accepted.
    PhaseObjects::DeleteInstance();
    EXPECT_TRUE(BuildRelayBoardText().empty());
}

TEST_F(RelayTextTest, OneBoardsMatrixThenThreeAbsentBoards)
{
    for (int b = 1; b < 4; ++b)
        B(b).fitted = false;
    B(0).deadCoil[RelayBoard::Position(4, 5) - 1] = true; // its status lacks the read-back bit
    MakeSwitch();
    // Rows 1 to 5 hold 18 relays; rows 6 to 10 hold 17 and a blank in the last place: 5 * 18 + 5 *
    // 17 = 175.
    EXPECT_EQ(BuildRelayBoardText().utf8_string(),
              "Relayboard1 Set matrix\n"
              " 1 - 0000.0000.0000.0000.00\n"
              " 2 - 0000.0000.0000.0000.00\n"
              " 3 - 0000.0000.0000.0000.00\n"
              " 4 - 0000.0d00.0000.0000.00\n"
              " 5 - 0000.0000.0000.0000.00\n"
              " 6 - 0000.0000.0000.0000.0 \n"
              " 7 - 0000.0000.0000.0000.0 \n"
              " 8 - 0000.0000.0000.0000.0 \n"
              " 9 - 0000.0000.0000.0000.0 \n"
              "10 - 0000.0000.0000.0000.0 \n"
              "Relayboard2  not present\n"
              "Relayboard3  not present\n"
              "Relayboard4  not present\n");
}

TEST_F(RelayTextTest, AllRelaysClosedShowOnesUpToTheLastPosition)
{
    K7Switch& s = MakeSwitch();
    {
        POLocker lock(__FILE__, __LINE__);
        s.TestSetAllRelays(true);
    }
    const std::string text = BuildRelayBoardText().utf8_string();
    std::istringstream in(text);
    int matrixLines = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Relayboard") == 0) {
            // "Relayboard" and one digit make 11 characters; the rest also shows that the board
            // counts as present.
            EXPECT_EQ(line.substr(11), " Set matrix");
            continue;
        }
        ++matrixLines;
        const int r = matrixLines % 10 == 0 ? 10 : matrixLines % 10;
        SCOPED_TRACE(line);
        // 5 characters for "rr - ", 18 figures and 4 dots. The last index read below is 5 + 17 +
        // 17 / 4 = 26.
        ASSERT_EQ(line.size(), 27u);
        // Character of position p = (r - 1) + 10 c sits after "rr - " and one dot per four.
        for (int c = 0; c < 18; ++c) {
            const char ch = line[5 + c + c / 4];
            const int p = (r - 1) + 10 * c;
            // Row 5 ends at 4 + 170 = 174, the last relay; row 6 would end at 5 + 170 = 175, so
            // its place is blank.
            EXPECT_EQ(ch, p <= 174 ? '1' : ' ') << "position " << p;
        }
    }
    // Four boards of ten rows; without this check an empty text would pass the loop.
    EXPECT_EQ(matrixLines, 40);
}

// --- Guidance -------------------------------------------------------------------

class InstrumentHelpTest : public test::DialogTest {};

TEST_F(InstrumentHelpTest, EveryPagesGuidanceFitsItsWindow)
{
    const struct {
        HelpItems items;
        const char* shownStart; // the sections' titles and texts as the window lists them
        // How often the battery status picture must appear; the zeros catch a page that shows the
        // power page's items.
        long batteryPictures;
    } cases[] = {
        {PowerHelpItems(), "Power Source|Shows data relating to the health", 1},
        {StorageHelpItems(), "Storage|Displays the status of the internal memory cards.", 0},
        {CalibrationHelpItems(), "Calibration|This screen is used only by engineers", 0},
        {RelayBoardHelpItems(), "Electrode Switch|Shows the status of all relays", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownStart);
        ContextualHelpDialog d(Frame(), c.items);
        d.Show();
        test::Settle();
        const test::HelpShown shown = test::ReadHelp(d);
        EXPECT_TRUE(shown.text.StartsWith(wxString::FromUTF8(c.shownStart))) << shown.text;
        EXPECT_EQ(std::count(shown.pictures.begin(), shown.pictures.end(), wxString(zelART_HELP_BATTERY_STATUS_ICONS)),
                  c.batteryPictures);
        EXPECT_EQ(test::Clipped(&d), std::vector<std::string>{});
        d.Hide();
    }
}

} // namespace
} // namespace korvalin
