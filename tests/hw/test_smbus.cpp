/*
 * Drives the SMBus handle and the EEPROM tool against a simulated bus that sits under the real
 * device path. A test sets pack readings, presence or failures on the simulator, lets a handle do
 * its transfers, and then checks the status record, the returned words, the log and the
 * simulator's list of transfers. Both packs answer at one battery address, so a handle on the
 * selector address has to route the bus before a battery handle reads pack B. The debug setting is
 * shared by all tests and is put back to off around each one.
 */
#include "core/clock.h"
#include "core/config_keys.h"
#include "hw/smbus.h"
#include "hw/smbus_eeprom.h"
#include "sim/sim_board.h"
#include "sim/sim_smbus.h"

#include "hw_env.h"
#include "said.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace korvalin;
using korvalin::sim::SimSmbus;

namespace {

// The board is declared before the scoped backend because the backend is built from it and has to
// be gone before it. The test keeps its own pointer to the bus so that it can change readings
// after the board has received the device.
class SMBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus = std::make_shared<SimSmbus>();
        m_board.AddDevice(m_bus, {kSMBusDevice});
        // Failed transfers are logged only with this setting on, so a value left over from another
        // test would change what the log checks see.
        WriteConfig(keys::kDebugSMBus, false);
    }
    void TearDown() override { WriteConfig(keys::kDebugSMBus, false); }

    // Matches address and command together, because the same command number can be used at the
    // selector, the battery and the EEPROM.
    int CountTransfers(int address, int command) const
    {
        auto t = m_bus->Transfers();
        return static_cast<int>(std::count_if(t.begin(), t.end(), [&](const SimSmbus::Transfer& x) {
            return x.address == address && x.command == command;
        }));
    }

    sim::SimBoard m_board;
    sysio::ScopedBackend m_backend{m_board.Backend()};
    std::shared_ptr<SimSmbus> m_bus;
};

// The current travels as a signed 16-bit word: -1500 goes over the bus as 64036 and must come back
// negative. The last two rows are the ends of that range.
TEST_F(SMBusTest, PackReadingsKeepSignAndScale)
{
    struct Case {
        int voltageMv, currentMa, charge;
    } cases[] = {
        {12000, -1500, 80}, // discharging at 1.5 A
        {14100, 2000, 35},  // on the charger
        {9000, -32768, 0},
        {16800, 32767, 100},
    };
    // With debug off a failed read would be silent, so the empty log expected below proves
    // something only with debug on.
    WriteConfig(keys::kDebugSMBus, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.currentMa);
        m_bus->SetReading(0, c.voltageMv, c.currentMa, c.charge);
        // The simulator's list runs on across rows; emptying it lets the count below cover this
        // row alone.
        m_bus->ClearTransfers();
        SMBus battery(kSMBusDevice, kSmartBatteryAddress);
        SmartBatteryStatus s;
        s.A.present = true;
        test::LogCapture log;
        battery.UpdateVoltageA(s);
        battery.UpdateCurrentA(s);
        battery.UpdateChargeA(s);
        EXPECT_EQ(test::Said(log), std::vector<std::string>{});
        EXPECT_EQ(s.A.voltage, c.voltageMv);
        EXPECT_EQ(s.A.current, c.currentMa);
        EXPECT_EQ(s.A.charge, c.charge);
        // One transfer and no more: a negative current must not be mistaken for a failed read and
        // fetched a second time.
        EXPECT_EQ(CountTransfers(kSmartBatteryAddress, smbus::kCurrent), 1);
    }
}

TEST_F(SMBusTest, ImpossibleOrFailedReadingsKeepThePreviousValue)
{
    SMBus battery(kSMBusDevice, kSmartBatteryAddress);
    SmartBatteryStatus s;
    s.A.present = true;
    s.A.voltage = 12100;
    s.A.charge = 64;

    m_bus->SetReading(0, 11000, -100, 255); // gauge not calibrated
    battery.UpdateChargeA(s);
    EXPECT_EQ(s.A.charge, 64);
    // 101 is the first value above a full charge, so this pins the upper limit, where 255 would
    // pass even with a loose one.
    m_bus->SetReading(0, 11000, -100, 101);
    battery.UpdateChargeA(s);
    EXPECT_EQ(s.A.charge, 64);

    // These failures stay on, so the second attempt fails as well. The simulator still holds 11000
    // mV, which would replace the 12100 if a read got through.
    m_bus->FailCommand(kSmartBatteryAddress, smbus::kRelativeStateOfCharge, true);
    m_bus->FailCommand(kSmartBatteryAddress, smbus::kVoltage, true);
    battery.UpdateChargeA(s);
    battery.UpdateVoltageA(s);
    EXPECT_EQ(s.A.charge, 64);
    EXPECT_EQ(s.A.voltage, 12100);

    // A failed current read has no previous value to keep: it reads -1.
    m_bus->FailCommand(kSmartBatteryAddress, smbus::kCurrent, true);
    battery.UpdateCurrentA(s);
    EXPECT_EQ(s.A.current, -1);
}

TEST_F(SMBusTest, ReadWordTriesTwiceAndReportsOnlyWithDebug)
{
    SMBus battery(kSMBusDevice, kSmartBatteryAddress);
    m_bus->SetReading(0, 12345, 0, 50);

    // One failure uses up the first attempt and the second brings the value, so the caller sees no
    // error.
    m_bus->FailNextTransfers(1);
    EXPECT_EQ(battery.ReadWord(smbus::kVoltage), 12345);

    // Two failures use up both attempts and leave none over for the next read.
    m_bus->FailNextTransfers(2);
    test::LogCapture quiet;
    EXPECT_EQ(battery.ReadWord(smbus::kVoltage), -1);
    EXPECT_EQ(test::Said(quiet), std::vector<std::string>{});

    WriteConfig(keys::kDebugSMBus, true);
    // A new handle is made after the setting has changed, so the result does not depend on when a
    // handle looks at it.
    SMBus verbose(kSMBusDevice, kSmartBatteryAddress);
    m_bus->FailNextTransfers(2);
    test::LogCapture log;
    EXPECT_EQ(verbose.ReadWord(smbus::kVoltage), -1);
    const std::vector<std::string> said = test::Said(log);
    // One line for each failed attempt, not one for the whole read.
    ASSERT_EQ(said.size(), 2u) << log.Text();
    for (const std::string& line : said) {
        // A search anchored at position 0 that returns 0 means that the line starts with this
        // text.
        EXPECT_EQ(line.rfind("smbus.cpp:", 0), 0u) << line;
        EXPECT_NE(line.find(" i2c /dev/i2c-0 11 5 "), std::string::npos) << line; // address 0x0B, EIO
        EXPECT_NE(line.find(" ******"), std::string::npos) << line;
    }
    EXPECT_EQ(test::LevelOf(log, "smbus.cpp:"), wxLOG_Error);
}

TEST_F(SMBusTest, SelectorStateAndRouting)
{
    m_bus->SetPresent(1, true);
    m_bus->SetCharging(1, true);
    m_bus->SetReading(0, 12000, -700, 70);
    // The function runs at once: it fetches pack B's record, changes two fields and hands it back,
    // so that the charging flag set above survives.
    m_bus->SetPack(1, [&] {
        auto p = m_bus->Pack(1);
        p.voltageMv = 13800;
        p.currentMa = 1200;
        return p;
    }());

    SmartBatteryStatus s;
    SMBus selector(kSMBusDevice, kBatterySelectorAddress);
    selector.ReadSelectorState(s);
    EXPECT_TRUE(s.A.present);
    EXPECT_FALSE(s.A.charging);
    EXPECT_TRUE(s.B.present);
    EXPECT_TRUE(s.B.charging);

    // From here the battery address reaches pack B. The two packs have different voltages, 12000
    // and 13800, so a read from the wrong one shows.
    selector.SelectBatteryB(s);
    SMBus battery(kSMBusDevice, kSmartBatteryAddress);
    battery.UpdateVoltageB(s);
    battery.UpdateCurrentB(s);
    EXPECT_EQ(s.B.voltage, 13800);
    EXPECT_EQ(s.B.current, 1200);
    selector.SelectBatteryA(s);
    battery.UpdateVoltageA(s);
    EXPECT_EQ(s.A.voltage, 12000);

    // A failed state read leaves the record as it was.
    m_bus->FailCommand(kBatterySelectorAddress, smbus::kSelectorState, true);
    // Pack B is removed only after the read is made to fail: if the read did get through, B would
    // turn absent.
    m_bus->SetPresent(1, false);
    selector.ReadSelectorState(s);
    EXPECT_TRUE(s.B.present);
}

TEST_F(SMBusTest, AbsentPackIsNeitherSelectedNorRead)
{
    SmartBatteryStatus s;
    s.A.present = true;
    s.B.present = false;
    // No pack would report 1 mV, so this value shows whether the field was written.
    s.B.voltage = 1;
    SMBus selector(kSMBusDevice, kBatterySelectorAddress);
    SMBus battery(kSMBusDevice, kSmartBatteryAddress);
    m_bus->ClearTransfers();
    selector.SelectBatteryB(s);
    battery.UpdateVoltageB(s);
    battery.UpdateCurrentB(s);
    battery.UpdateChargeB(s);
    // Covers the select as well as the three reads: for an absent pack nothing at all goes out on
    // the bus.
    EXPECT_TRUE(m_bus->Transfers().empty());
    EXPECT_EQ(s.B.voltage, 1);
}

TEST_F(SMBusTest, ChargerRegisters)
{
    // The charger registers are reached at the selector's address, so one handle could serve both.
    SMBus charger(kSMBusDevice, kBatterySelectorAddress);
    EXPECT_EQ(charger.ReadChargerStatus() & smbus::kChargerBatteryPresent, smbus::kChargerBatteryPresent);
    m_bus->SetPresent(0, false);
    EXPECT_EQ(charger.ReadChargerStatus() & smbus::kChargerBatteryPresent, 0);
    // A negative result means a failed transfer; the value itself is left open.
    EXPECT_GE(charger.ReadChargerSpecInfo(), 0);
    EXPECT_EQ(charger.WriteChargingCurrent(1500), 0);
    // Nothing answers at the battery address without a pack.
    SMBus battery(kSMBusDevice, kSmartBatteryAddress);
    EXPECT_EQ(battery.ReadWord(smbus::kBatteryMode), -1);
}

TEST_F(SMBusTest, AdapterThatCannotBeOpenedFailsEveryTransfer)
{
    std::string path = "/nonexistent/i2c-9";
    test::LogCapture log;
    // A failed open does not throw. It is logged once, and the handle stays usable but fails each
    // transfer.
    SMBus bus(path, kSmartBatteryAddress);
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"Error: Can't open device /nonexistent/i2c-9"});
    EXPECT_EQ(test::LevelOf(log, "Can't open device"), wxLOG_Error);
    path[1] = 'X'; // the handle keeps its own copy of the path
    EXPECT_EQ(bus.Path(), "/nonexistent/i2c-9");
    EXPECT_FALSE(bus.IsOpen());
    EXPECT_EQ(bus.ReadWord(smbus::kVoltage), -1);
    EXPECT_LT(bus.WriteWord(smbus::kSelectorState, smbus::kSelectA), 0);
    SmartBatteryStatus s;
    s.A.present = true;
    s.A.voltage = 11111;
    bus.UpdateVoltageA(s);
    EXPECT_EQ(s.A.voltage, 11111);
}

// The clock advances by itself, so pauses between EEPROM accesses cost no real time. The base
// SetUp has to run as well, since it creates the bus.
class SMBusEepromTest : public SMBusTest {
protected:
    void SetUp() override
    {
        SMBusTest::SetUp();
        m_clock.SetAutoAdvance(true);
    }
    ManualClock m_clock;
    ScopedClock m_scoped{m_clock};
};

TEST_F(SMBusEepromTest, LayoutCoversTheImageWithoutOverlap)
{
    const auto& fields = SMBusEeprom::Fields();
    EXPECT_EQ(fields.size(), 69u);
    int end = 0;
    for (const auto& f : fields) {
        // This works only if the table is sorted by offset: each field must start at or after the
        // end of the one before. Gaps are allowed.
        EXPECT_GE(f.offset, end) << f.name;
        end = f.offset + f.length;
    }
    EXPECT_LE(end, SMBusEeprom::kImageSize);
    EXPECT_EQ(SMBusEeprom::FindField(24)->name, std::string("Serial Number"));
    EXPECT_EQ(SMBusEeprom::FindField(126)->name, std::string("Check Byte 2"));
}

TEST_F(SMBusEepromTest, WriteReadCompareAndProgram)
{
    SMBusEeprom tool(kSMBusDevice);
    tool.LoadDefaultImage();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tool.WriteEeprom());
    ASSERT_TRUE(tool.ReadAndList());
    // Write, read back, then compare: zero differences means that the whole image made the round
    // trip.
    EXPECT_EQ(tool.Compare(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("#ORVA#"), std::string::npos);
    EXPECT_NE(out.find("#BQ2060A#"), std::string::npos);
    EXPECT_NE(out.find("#NiMH#"), std::string::npos);
    EXPECT_NE(out.find("No differences!"), std::string::npos);
    // Every EEPROM access was preceded by opening it through the battery.
    EXPECT_GE(CountTransfers(kSmartBatteryAddress, smbus::kManufacturerAccess), 2);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(tool.ProgramField(9, 15000)); // charging voltage, 16 bits
    EXPECT_FALSE(tool.ProgramField(32, 1));    // a text
    EXPECT_FALSE(tool.ProgramField(23, 1));    // inside no field start
    EXPECT_TRUE(tool.SetSerialNumber(0xBEEF));
    ASSERT_TRUE(tool.ReadEeprom());
    // Differences are counted by field, not by byte: the charging voltage and the serial number
    // are two bytes each and give 2.
    EXPECT_EQ(tool.Compare(), 2);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can not change 'Manufacturer Name Length'"), std::string::npos);
    EXPECT_NE(out.find("Unknown EEPROM offset 23 0x17"), std::string::npos);
    EXPECT_NE(out.find("Serial number is now:0xbeef\t48879"), std::string::npos) << out;
    EXPECT_NE(out.find("2 items differs"), std::string::npos) << out;
    auto pack = m_bus->Pack(0);
    // 15000 is 0x3A98 and is stored low byte first: 0x98 at offset 9, 0x3A at 10.
    EXPECT_EQ(pack.eeprom[9], 0x98);
    EXPECT_EQ(pack.eeprom[10], 0x3A);
}

TEST_F(SMBusEepromTest, TextLengthNeverReadsPastItsField)
{
    uint8_t image[SMBusEeprom::kImageSize] = {};
    std::memset(image, 'A', sizeof image);
    image[64] = 200; // chemistry claims 200 characters in a 6-byte field
    // The first of the six bytes is the length, which leaves room for five characters. The image
    // is full of 'A', so reading further would show as a longer text.
    EXPECT_EQ(SMBusEeprom::FieldValue(*SMBusEeprom::FindField(64), image), "#AAAAA#");
}

TEST_F(SMBusEepromTest, FailedTransferStopsAndReports)
{
    SMBusEeprom tool(kSMBusDevice);
    // The EEPROM command is the byte offset, so the read breaks off at offset 5 and offset 6 is
    // never asked for.
    m_bus->FailCommand(SMBusEeprom::kEepromAddress, 5, true);
    test::LogCapture log;
    EXPECT_FALSE(tool.ReadEeprom());
    const std::vector<std::string> said = test::Said(log);
    ASSERT_EQ(said.size(), 2u) << log.Text();
    EXPECT_EQ(said[0], "ERROR: i2c_smbus_read_byte_data(fd, 0x05) failed");
    EXPECT_EQ(said[1], "errno = 5, " + ErrnoText(EIO));
    EXPECT_EQ(test::LevelOf(log, "ERROR: i2c_smbus_read_byte_data"), wxLOG_Error);
    EXPECT_EQ(CountTransfers(SMBusEeprom::kEepromAddress, 6), 0);
}

} // namespace
