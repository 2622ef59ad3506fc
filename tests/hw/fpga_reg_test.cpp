/*
 * Runs the register driver against the simulated FPGA and compares what a call returns, which
 * accesses the simulation logged and what the driver's shadow of the registers holds afterwards.
 * The fixture prepares the devices and an image, then Make() constructs the driver, which
 * configures the FPGA and opens the device at once. Tests clear the access or message log just
 * before the call they examine, so that start-up traffic does not count. The last test needs no
 * devices, since it passes in both the written and the read value.
 */
#include "hw/fpga_reg.h"

#include "board_fixture.h"
#include "said.h"
#include "support/log_capture.h"

#include <cerrno>
#include <functional>
#include <memory>

namespace korvalin {
namespace {

using Access = sim::SimFpgaReg::Access;
// An expected log entry for a write; R is the same for a read, where v is the value the FPGA
// answered.
constexpr Access W(int reg, int v) { return {true, reg, static_cast<std::uint8_t>(v)}; }
constexpr Access R(int reg, int v) { return {false, reg, static_cast<std::uint8_t>(v)}; }

class FpgaRegTest : public test::BoardTest {
protected:
    FpgaRegTest() {
        // Attached here, before Make(), because the driver's constructor already uses both devices
        // and the image.
        AttachConfig();
        AttachReg();
        image = MakeFile("fpga.rbf", 5000);
    }

    // What the register file said from its start on.
    std::unique_ptr<FPGAReg> Make() {
        // Messages from before the start are dropped, so a test sees the constructor's own, such
        // as a failed open.
        said.Clear();
        return std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
    }

    test::LogCapture said;
    std::string image;
};

TEST_F(FpgaRegTest, StartUpConfiguresOpensInModeOneAndReadsTheFirmwareVersion) {
    state.SetFirmwareVersion(0x2A);
    auto start = clock.Now();
    auto r = Make();
    EXPECT_EQ(GetFPGAReg(), r.get());
    EXPECT_EQ(r->ConfigResult(), 0);
    EXPECT_TRUE(state.IsConfigured());
    EXPECT_TRUE(r->IsOpen());
    EXPECT_EQ(reg.Mode(), 1);
    EXPECT_EQ(reg.MaxSpeedHz(), 800000u);
    // This is time on the manual clock, which the driver's waits move forward; the test does not
    // sleep.
    EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(30));

    // Init reads this into the shadow, and its last write is built from there, so the bits it
    // clears can be told from those it keeps.
    state.WriteRegister(FPGA_REG_DCDC_CTRL, 0xFF);
    reg.ClearLog();
    said.Clear();
    // With true the result is 2, as for a register write; with false, in the next test, it is the
    // length of the printed version line.
    EXPECT_EQ(r->Init(true), 2);
    EXPECT_EQ(test::Said(said), std::vector<std::string>{"FPGA firmware version: 42"});
    EXPECT_EQ(r->GetFirmwareVersion(), 0x2A);
    auto log = reg.Log();
    ASSERT_EQ(log.size(), 1u + 32u + 1u); // the test poll, all registers, the power-down
    EXPECT_EQ(log.front(), R(FPGA_REG_TEST_RD, 0x95));
    EXPECT_EQ(log.back(), W(FPGA_REG_DCDC_CTRL, 0xF0)); // converters off, high nibble kept
    r.reset();
    // Without a register file (a board set-up that needs none) the answer
    // is null and no assertion text is printed.
    said.Clear();
    EXPECT_EQ(GetFPGAReg(), nullptr);
    EXPECT_EQ(FindFPGAReg(), nullptr);
    EXPECT_FALSE(said.Contains("assertion")) << said.Text();
}

TEST_F(FpgaRegTest, UnconfiguredFpgaCostsTenPollsAndGoesOn) {
    // Without an image the configuration fails, and the registers then read 0xFF. The test poll
    // thus never sees 0x95, and the firmware version comes out as 255.
    image = (Dir() / "missing.rbf").string();
    auto r = Make();
    EXPECT_EQ(r->ConfigResult(), -1);
    reg.ClearLog();
    auto start = clock.Now();
    said.Clear();
    int printed = r->Init(false);
    EXPECT_EQ(test::LevelOf(said, "FPGAReg::Init timeout"), wxLOG_Error);
    EXPECT_TRUE(said.Contains("FPGA firmware version: 255")) << said.Text();
    EXPECT_EQ(printed, static_cast<int>(std::string("FPGA firmware version: 255\n").size()));
    // Ten polls take exactly one second of simulated time, 100 ms for each.
    EXPECT_EQ(clock.Now() - start, std::chrono::seconds(1));
    auto log = reg.Log();
    ASSERT_GE(log.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(log[i], R(FPGA_REG_TEST_RD, 0xFF));
}

TEST_F(FpgaRegTest, SettersBuildOnTheShadow) {
    auto r = Make();
    // One setter call from a known shadow. Setters change their own bits and keep the others:
    // "gate run" turns 0x03 into 0x06 by clearing bit 0 and setting bit 2, while bit 1 stays. In
    // "ctrl mode" 13 shifted left by 3 is 0x68, and with the low bits 0x07 this gives 0x6F.
    struct Case {
        const char* name;
        int reg;    // register whose shadow the case starts from
        int shadow; // ... and its value
        std::function<int(FPGAReg&)> call;
        int result;
        std::vector<Access> writes;
        // This can differ from the last write: "sync strobe" sends 0x84 but leaves 0x04, so that
        // later writes do not repeat the strobe. "sync mark" writes other registers and leaves
        // this one alone.
        int after; // the shadow afterwards
    } cases[] = {
        {"gate run", 0x00, 0x03, [](FPGAReg& f) { return f.Spi1(true); }, 2, {W(0x00, 0x06)}, 0x06},
        {"gate stop", 0x00, 0x06, [](FPGAReg& f) { return f.Spi1(false); }, 2, {W(0x00, 0x03)}, 0x03},
        {"sync strobe", 0x00, 0x04, [](FPGAReg& f) { return f.PulseAdcSync(); }, 0, {W(0x00, 0x84)}, 0x04},
        {"adcs on", 0x00, 0x04, [](FPGAReg& f) { return f.EnableAdcs(true); }, 2, {W(0x00, 0x06)}, 0x06},
        {"ctrl mode", 0x00, 0x07, [](FPGAReg& f) { return f.SetCtrlMode(true, 13); }, 2, {W(0x00, 0x6F)}, 0x6F},
        {"adc ctrl high", 0x14, 0x0F, [](FPGAReg& f) { return f.SetAdcCtrlHigh(1, 0, 1, 0); }, 2, {W(0x14, 0xAF)}, 0xAF},
        {"adc power", 0x14, 0xA0, [](FPGAReg& f) { return f.SetAdcPower(1, 1, 0, 1); }, 2, {W(0x14, 0xAB)}, 0xAB},
        {"dcdc", 0x12, 0x50, [](FPGAReg& f) { return f.SetDcdcCtrl(0, 1, 1, 0); }, 2, {W(0x12, 0x56)}, 0x56},
        {"aux 1", 0x08, 0x00, [](FPGAReg& f) { return f.SetRegister8(1); }, 2, {W(0x08, 0x80)}, 0x80},
        {"aux 5", 0x08, 0x00, [](FPGAReg& f) { return f.SetRegister8(5); }, 2, {W(0x08, 0x84)}, 0x84},
        {"aux off", 0x08, 0x84, [](FPGAReg& f) { return f.SetRegister8(0); }, 2, {W(0x08, 0x00)}, 0x00},
        {"60 Hz", 0x13, 0x21, [](FPGAReg& f) { return f.SetClock60Hz(); }, 2, {W(0x13, 0x31)}, 0x31},
        {"50 Hz", 0x13, 0x31, [](FPGAReg& f) { return f.SetClock50Hz(); }, 2, {W(0x13, 0x21)}, 0x21},
        {"ext io", 0x0D, 0x05, [](FPGAReg& f) { return f.SetExtIo(true); }, 2, {W(0x0D, 0x85)}, 0x85},
        {"relay", 0x0D, 0x45, [](FPGAReg& f) { return f.SetRelay(false); }, 2, {W(0x0D, 0x05)}, 0x05},
        {"gps", 0x1C, 0x06, [](FPGAReg& f) { return f.SetGpsReset(true); }, 2, {W(0x1C, 0x07)}, 0x07},
        {"gprs igt", 0x1C, 0x07, [](FPGAReg& f) { return f.SetGprsIgt(false); }, 2, {W(0x1C, 0x05)}, 0x05},
        {"gprs emerg", 0x1C, 0x00, [](FPGAReg& f) { return f.SetGprsEmerg(true); }, 2, {W(0x1C, 0x04)}, 0x04},
        {"adc enable", 0x17, 0x00, [](FPGAReg& f) { return f.SetAdcEnable(0x3FFF); }, 2,
         {W(0x16, 0xFF), W(0x17, 0x3F)}, 0x3F},
        {"mark", 0x0D, 0x40, [](FPGAReg& f) { return f.SetExtMark(1, 0, 1, 1, 1, 0, 0x5A); }, 2,
         {W(0x0C, 0x5A), W(0x0D, 0x6D)}, 0x6D},
        {"sync mark", 0x0D, 0x40, [](FPGAReg& f) { return f.SetExtMarkSyncM(0, 1, 0, 0, 0, 1, 0x33); }, 2,
         {W(0x0A, 0x33), W(0x0B, 0x52)}, 0x40},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.WriteRegister(c.reg, static_cast<std::uint8_t>(c.shadow));
        // The start value reaches the shadow through the simulated register and a full read. The
        // log is cleared after that, so it also proves that a setter reads nothing itself.
        r->ReadAllRegs();
        ASSERT_EQ(r->Shadow(c.reg), c.shadow);
        reg.ClearLog();
        EXPECT_EQ(c.call(*r), c.result);
        EXPECT_EQ(reg.Log(), c.writes);
        EXPECT_EQ(r->Shadow(c.reg), c.after);
    }
    // The "50 Hz" case left 0x21 in register 0x13, with bit 4 clear; "60 Hz" had set that bit.
    EXPECT_TRUE(r->Is60HzClock() == false);
}

TEST_F(FpgaRegTest, RegisterAccessFramingAndRefusals) {
    auto r = Make();
    reg.ClearLog();
    EXPECT_EQ(r->WriteReg(FPGA_REG_TEST_WR, 0x3C), 2);
    std::uint8_t v = 0;
    EXPECT_EQ(r->ReadReg(FPGA_REG_TEST_WR, v), 2);
    EXPECT_EQ(v, 0x3C);
    EXPECT_EQ(reg.Log(), (std::vector<Access>{W(0x1F, 0x3C), R(0x1F, 0x3C)}));

    reg.ClearLog();
    said.Clear();
    // Registers run from 0 to 31, so 32 is the first number refused. Refusal comes before any
    // transfer, which the empty log confirms.
    EXPECT_EQ(r->ReadReg(32, v), -1);
    EXPECT_EQ(r->WriteReg(40, 1), -1);
    EXPECT_EQ(r->ReadReg(-1, v), -1);
    EXPECT_EQ(said.Count("out of range"), 3u) << said.Text();
    EXPECT_EQ(test::LevelOf(said, "out of range"), wxLOG_Error);
    EXPECT_TRUE(reg.Log().empty());

    reg.FailTransfers(EIO, 1);
    said.Clear();
    EXPECT_EQ(r->SetGpsReset(true), -1);
    EXPECT_EQ(test::LevelOf(said, "FPGAReg::WriteReg failed"), wxLOG_Error);
    EXPECT_EQ(r->Shadow(FPGA_REG_GPS_GPRS) & 1, 1); // the shadow keeps what was meant

    reg.FailTransfers(EIO, 1);
    said.Clear();
    EXPECT_LT(r->ReadAllRegs(), 0);
    EXPECT_TRUE(said.Contains("FPGAReg::ReadAllRegs() Failed!")) << said.Text();
    EXPECT_EQ(r->TestRegisterAccess(), 0);
}

TEST_F(FpgaRegTest, UnopenedRegisterDeviceSendsNothing) {
    // Set before Make(), as the constructor is what opens the device.
    reg.SetRefuseOpen(ENODEV);
    auto r = Make();
    EXPECT_EQ(test::LevelOf(said, "fpga_reg:*** Error: Can not open device /dev/spidev0.2"), wxLOG_Error)
        << said.Text();
    EXPECT_FALSE(r->IsOpen());
    reg.ClearLog();
    // A marker: a read that sends nothing returns 0 and must leave the caller's variable as it
    // was.
    std::uint8_t v = 7;
    EXPECT_EQ(r->ReadReg(FPGA_REG_TEST_RD, v), 0);
    EXPECT_EQ(r->Spi1(true), 0);
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(reg.Log().empty());
}

TEST_F(FpgaRegTest, KeypadScanFindsTheKeyOnItsRow) {
    auto r = Make();
    EXPECT_TRUE(r->ScanKeypad().empty());
    state.SetKey(2, 1, true);
    using Keys = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
    EXPECT_EQ(r->ScanKeypad(), (Keys{{2, 1}}));
    EXPECT_EQ(state.PeekRegister(FPGA_REG_KEYB_OUT), 0); // drive released
    state.SetKey(0, 0, true); // row line 0 is reported as row 2
    state.SetKey(4, 2, true);
    // The second number is mirrored, 2 minus the row line: 0 becomes 2, 2 becomes 0, and 1 stays
    // 1. The key set first is still held down, and the result is ordered by the first number.
    EXPECT_EQ(r->ScanKeypad(), (Keys{{0, 2}, {2, 1}, {4, 0}}));
}

TEST_F(FpgaRegTest, StatusExternalInputsAndReadyWait) {
    auto r = Make();
    // 0x0A is 1010 in binary and a is the lowest bit, hence false, true, false, true.
    state.SetExtInputs(0x0A);
    bool a, b, c, d;
    EXPECT_EQ(r->GetExtIn(a, b, c, d), 2);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);
    EXPECT_TRUE(d);

    // The number of reads that still answer busy: with 1, the first question fails and the second
    // succeeds.
    state.SetAdcBusyReads(1);
    EXPECT_FALSE(r->IsAdcReady());
    EXPECT_TRUE(r->IsAdcReady());
    state.SetAdcBusyReads(5);
    EXPECT_TRUE(r->WaitReady(0x10, 100));
    // Five busy answers fitted into the limit of 100, a hundred do not.
    state.SetAdcBusyReads(100);
    said.Clear();
    EXPECT_FALSE(r->WaitReady(0x10, 100));
    EXPECT_EQ(test::Said(said), std::vector<std::string>{"*** FPGAReg::WaitReady TIMEOUT 0x10 0x10"});
}

TEST_F(FpgaRegTest, OverrideFixesTheOutputLevelsOfMarks) {
    auto r = Make();
    r->SetExtOutOverride(0x19);
    EXPECT_EQ(r->Shadow(FPGA_REG_EXT_OUT) & 0x0F, 0x09);
    // All four levels are asked for as 0, but the low nibble stays 9 from the override. The two
    // flags after them still set bits 5 and 4, which gives 0x39 instead of 0x30.
    r->SetExtMark(0, 0, 0, 0, 1, 1, 3);
    EXPECT_EQ(r->Shadow(FPGA_REG_EXT_OUT), 0x39);
    EXPECT_EQ(state.Mark(), 3);
    r->SetExtMarkSyncM(0, 0, 0, 0, 0, 0, 4); // the override does not apply here
    EXPECT_EQ(r->Shadow(FPGA_REG_EXT_OUT_SYNCM), 0x00);
    r->PulseAdcSync(); // the simulated FPGA takes the sync-marked values
    EXPECT_EQ(state.Mark(), 4);
}

TEST(FpgaRegCheckWrite, ComparesWhatTheRegisterCanReadBack) {
    sysio::SimBackend sim; // nothing attached: no device, no image
    // The backend and the clock are in place before the driver, whose constructor tries the image
    // and the device at once.
    sysio::ScopedBackend sb(sim);
    ManualClock clock;
    clock.SetAutoAdvance(true);
    ScopedClock sc(clock);
    test::LogCapture log; // the missing device and image are said
    FPGAReg r("/nonexistent/korvalin-spidev", "/nonexistent/korvalin.rbf");
    log.Clear();

    // The arguments are the register, the value written and the value read. Bits that do not read
    // back are left out: bit 7 in 0x00 and 0x0D, bits 7 and 6 in 0x0B. Register 0x12 gets no such
    // allowance for bit 0, so there 0x0F against 0x0E fails.
    EXPECT_TRUE(r.CheckWrite(0x00, 0x85, 0x05));
    EXPECT_TRUE(r.CheckWrite(0x0D, 0xFF, 0x7F));
    EXPECT_TRUE(r.CheckWrite(0x0B, 0xD2, 0x12));
    EXPECT_FALSE(r.CheckWrite(0x12, 0x0F, 0x0E));
    EXPECT_TRUE(log.Contains("Read 0Eh (0Fh expected) from register 12h"));

    // Remembered as the previous mark, which the next call accepts in place of its own 7.
    EXPECT_TRUE(r.CheckWrite(0x0C, 5, 5));
    log.Clear();
    EXPECT_TRUE(r.CheckWrite(0x0C, 7, 5)); // the previous mark still reads back
    EXPECT_TRUE(log.Lines().empty());
    // Neither 7 nor 9 was read, yet the result is still true: a wrong mark is only reported.
    EXPECT_TRUE(r.CheckWrite(0x0C, 9, 1));
    EXPECT_TRUE(log.Contains("Read 01h EXT_MARK(07h or 09h expected) from register 0Ch"));
    // This register has a previous mark of its own, still 0 here, so the marks given for 0x0C do
    // not show up in the message.
    EXPECT_TRUE(r.CheckWrite(0x0A, 2, 3));
    EXPECT_TRUE(log.Contains("EXT_MARK_SYNCM(00h or 02h expected)"));
}

} // namespace
} // namespace korvalin
