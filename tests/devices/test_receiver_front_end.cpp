// The receiver front end on the simulated converters and board EEPROMs:
// ranges and their windows, channel auto-ranging, calibration from stored
// values, converter register access and the EEPROM page protocol through the
// system-call seam.

#include "core/clock.h"
#include "core/config.h"
#include "devices/adc1256.h"
#include "devices/board_info.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_board.h"
#include "sim/sim_board_io.h"
#include "storage/project.h"
#include "storage/task.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>

namespace korvalin {
namespace {

// A folder of its own for each instance, removed with all its contents when the instance goes out
// of scope, so that tests leave no files behind and don't see each other's.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the unique name over the six X's in place, so the template has to be a
        // writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvalin-rx-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path = tmpl;
    }
    ~TempFolder()
    {
        // With an error code, remove_all reports a failure instead of throwing it; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string& n) const { return path + "/" + n; }
    std::string path;
};

// Debug assertions of the drivers are counted, not shown.
int g_asserts = 0;
// Returning from the handler lets the code run on after a failed assertion, so a test can still
// check what the asserting function returns.
void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++g_asserts; }

// The members carry the set-up, and their order matters. They are built before the constructor
// body runs and destroyed in reverse after the destructor body: the system-call backend is taken
// away before the simulated board it belongs to, and the folder goes last, once the configuration
// inside it has been closed.
class FrontEndTest : public ::testing::Test {
protected:
    // What the code under test says goes here, not to the terminal.
    test::LogCapture logCapture{std::vector<std::string>{}};
    FrontEndTest()
    {
        // Waits inside the drivers move this clock on by themselves. A test that has to stand at
        // an exact instant turns this off and advances by hand.
        clock.SetAutoAdvance(true);
        // Ranges look for a stored calibration when they are constructed. A fresh configuration
        // file per test keeps one test's factors out of the next one's ranges.
        OpenConfig(wxString::FromUTF8(dir.File("korvalin.ini")));
        // The handler in force before is kept, because it is global to the process and has to be
        // put back for tests outside this fixture.
        prevAssert = wxSetAssertHandler(CountAssert);
        g_asserts = 0;
    }
    ~FrontEndTest() override
    {
        wxSetAssertHandler(prevAssert);
        CloseConfig();
    }
    // A reference into the simulated bank, counted from 0 like the driver's channels. Tests use it
    // to look at the registers of the chip itself or to make it misbehave.
    sim::SimConverter& Conv(int n) { return board.Converters().adc[n]; }
    // Counted from 0. Board numbers from 16 up reach these same memories: board 16 shows up at
    // index 0 and board 18 at index 2.
    sim::SimEeprom& Eeprom(int n) { return board.Converters().eeprom[n]; }

    TempFolder dir;
    ManualClock clock;
    ScopedClock scopedClock{clock};
    sim::SimBoard board;
    std::shared_ptr<sim::SimAds1256Bank> bank = sim::AddSimConverters(board);
    sysio::ScopedBackend scopedBackend{board.Backend()};
    wxAssertHandler_t prevAssert = nullptr;
};

// --- Ranges ------------------------------------------------------------------

TEST_F(FrontEndTest, RangeTableGivesTheFullScalesAndWindowsOfTheBoard)
{
    struct Case {
        int channel;
        int id;
        double fsr;
        // Largest accepted code, cut off and not rounded: 8388608 * 0.475 = 3984588.8 gives
        // 3984588, and 8388608 * 0.95 = 7969177.6 gives 7969177. With the buffer on (lowest bit of
        // the id) the shares are 19 % and 9.5 %.
        int window;
    };
    // Full scales of the input dividers as the board documents them, and the
    // share of full scale that counts as in range: 95 % on the symmetric
    // inputs, 47.5 % on the monitors and with the 100 Ω switch, less with the
    // input buffer on.
    const Case cases[] = {
        {0, 0xC00, 5.0, 3984588},       {0, 0x600, 5.10638, 7969177}, {0, 0x200, 15.1064, 7969177},
        {0, 0x100, 1020.67, 7969177},   {5, 0x53100, 1020.67, 7969177}, {0, 0x0, 5.00001, 7969177},
        {12, 0x0, 50.0, 3984588},       {12, 0x400, 500.0, 3984588},  {12, 0x800, 5000.0, 3984588},
        {13, 0x0, 50.0, 3984588},       {0, 0x201, 15.1064, 1593835}, {0, 0xC01, 5.0, 796917},
        {0, 0x621, 5.10638 / 4, 1593835},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " range 0x" << std::hex << c.id);
        Adc1256Range r(c.channel, c.id);
        // Six digits leave half a unit of the last place open: 0.005 on 1020.67, where this
        // tolerance is 0.0051.
        EXPECT_NEAR(r.GetFsr(), c.fsr, c.fsr * 5e-6); // the table gives six digits
        EXPECT_EQ(r.GetCodeHi(), c.window);
        EXPECT_EQ(r.GetCodeLo(), -c.window);
        // Full scale spans the 23 bits of a half range.
        EXPECT_NEAR(r.CodeToPhysical(8388608), r.GetFsr(), r.GetFsr() * 1e-12);
    }
}

TEST_F(FrontEndTest, AWordWithoutAGainIsNoRange)
{
    // The gain code sits in bits 4 to 6 of the word, and 7 stands for no gain here. Such a range
    // gets a full scale of 0, and even 0.0, which would pass a bare comparison with limits of
    // zero, has to be refused.
    Adc1256Range r(0, 0x70); // PGA code 7
    EXPECT_FALSE(r.IsValid());
    EXPECT_EQ(r.GetFsr(), 0.0);
    EXPECT_FALSE(r.Holds(0.0));
    EXPECT_FALSE(r.Accepts(0.0));
    // With all bits set the gain field reads 7 as well.
    Adc1256Range none(0, -1); // the "no range" word has every bit set
    EXPECT_FALSE(none.IsValid());
}

TEST_F(FrontEndTest, FlagWordsAndCalibrationKeys)
{
    RangeDescriptor d;
    // The switch adds 0x100 and the three input fields together 0x53000, which makes 0x53100.
    d.sw1 = true;
    d.inputsGiven = 1;
    d.posInput = 2;
    d.negInput = 3;
    EXPECT_EQ(d.FlagWord(), 0x53100);
    RangeDescriptor e;
    // SW3 is 0x400 and SW4 0x800, gain code 2 gives 0x20 and the buffer 1: 0xC21 in total.
    e.sw3 = e.sw4 = true;
    e.pgaCode = 2;
    e.bufferOn = 1;
    EXPECT_EQ(e.FlagWord(), 0xC21);

    // The key has the channel in decimal, padded to four digits, and the range word in hexadecimal
    // without padding. Stored calibrations are found by this exact text, so a change of format
    // would lose them.
    EXPECT_EQ(Adc1256Range(3, 0x53100).GetConfigKey("Factor"), "/Receiver/Channel0003_Range53100/Factor");
    EXPECT_EQ(Adc1256Range(0, 0xC00).GetConfigKey("Offset"), "/Receiver/Channel0000_RangeC00/Offset");
    EXPECT_EQ(Adc1256Range(12, 0x800).GetConfigKey("Factor"), "/Receiver/Channel0012_Range800/Factor");

    // A stored calibration replaces the nominal scale when the range is made.
    ASSERT_TRUE(WriteConfigDouble("/Receiver/Channel0002_Range200/Factor", 1.25e-6));
    // Just the factor was stored, so the offset falls back to 0.
    Adc1256Range r(2, 0x200);
    EXPECT_DOUBLE_EQ(r.GetScale().factor, 1.25e-6);
    EXPECT_DOUBLE_EQ(r.GetScale().offset, 0.0);
    r.SetScale(Scale(2.5e-6, 17));
    ASSERT_TRUE(r.WriteCalibration());
    // A second object for the same channel and word has to take its scale from the configuration,
    // which shows that the values were written and not merely kept in the first one.
    Adc1256Range again(2, 0x200);
    EXPECT_DOUBLE_EQ(again.GetScale().factor, 2.5e-6);
    EXPECT_DOUBLE_EQ(again.GetScale().offset, 17);
}

TEST_F(FrontEndTest, RangeStatesAndAcceptance)
{
    Adc1256Range r(0, 0xC00);
    EXPECT_STREQ(Range::GetStateName(kRangeTestedOK), "TestedOK ");
    EXPECT_STREQ(Range::GetStateName(9), "Unknown AGC state");
    r.SetState(kRangeTestedOK);
    // Accepts is not a pure question: a refused value also changes the state of the range. 4.9 V
    // lies above the window of 2.375 V, so the range is marked as assumed out of range.
    EXPECT_FALSE(r.Accepts(4.9)); // 47.5 % of 5 V is the window
    EXPECT_EQ(r.GetState(), kRangeAssumedOFR);
    EXPECT_FALSE(r.Accepts(0.1)); // once assumed out of range it stays so
    // In this state the range takes any value, even 1000 V on a 5 V range. Auto-ranging needs that
    // for the widest range, where there is nothing further to go to.
    r.SetState(kRangeTestedAccept);
    EXPECT_TRUE(r.Accepts(1000.0));
}

// --- Channel auto-ranging ----------------------------------------------------

struct Walk {
    // Signed; the walk has to judge it by its magnitude.
    double peakVolts;
    // Range expected as the next one after the peak has been marked.
    int chosenId;
};

TEST_F(FrontEndTest, AutoRangingWalksTheActiveListToTheFirstRangeThatHoldsThePeak)
{
    // Active list of a measuring channel: 5 V (window 2.375 V), 15.1 V
    // (14.35 V), 1020 V; the peak is measured on the widest range first.
    const Walk walks[] = {{2.0, 0x53C00}, {3.0, 0x53200}, {-14.0, 0x53200}, {900.0, 0x53100}, {5000.0, 0x53100}};
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.peakVolts);
        // A new channel for each peak, because the states left on the ranges by one walk would
        // steer the following one.
        Adc1256 ch(Adc1256::kDevicePath, 4);
        ch.SetInUse(true);
        ASSERT_EQ(ch.GetNumberOfRanges(true), 3);
        ch.SetRangeId(ch.GetStartRangeId(), false, false);
        EXPECT_EQ(ch.GetCurrentRange()->GetId(), 0x53100);
        // The argument is the mark at which the search starts. The current range is dropped and
        // the widest one becomes the next, to be made current by ApplyRange.
        ch.StartAutoRange(10);
        EXPECT_EQ(ch.GetCurrentRange(), nullptr);
        EXPECT_TRUE(ch.IsAutoRanging());
        ch.MarkMaxValue(11, 18, 0, 0); // no range current before the converters are set up
        EXPECT_EQ(ch.GetNextRange()->GetId(), 0x53100);
        ch.ApplyRange(11); // ADSetup
        // Volts to codes of the widest range, on which the peak is measured. 3.0 V gives 24656;
        // that is above the 2.375 V window of the 5 V range but inside the 14.35 V of the next
        // one.
        const int code = static_cast<int>(w.peakVolts / (1020.67 / 8388608.0));
        ch.MarkMaxValue(11, 18, code, 0); // same mark as the set-up: nothing
        ch.MarkMaxValue(12, 7, code, 0);  // not an auto-range phase: nothing
        EXPECT_EQ(ch.GetNextRange()->GetId(), 0x53100);
        // A later mark in phase 18 is the first one that counts. The two values are the extremes
        // of the phase and the one of larger magnitude decides; -1000 is about 0.12 V and stays
        // below every peak in the table.
        ch.MarkMaxValue(12, 18, -1000, code);
        EXPECT_EQ(ch.GetNextRange()->GetId(), w.chosenId);
        // 5000 V fits no range. The walk then ends on the widest one, marked as accepted so that
        // the search can finish. 900 V still lies inside its window of about 970 V.
        if (w.peakVolts > 1020.67) {
            EXPECT_EQ(ch.GetNextRange()->GetState(), kRangeTestedAccept);
        }
        // A change is pending as long as the next range differs from the current one, which is
        // still the widest.
        EXPECT_TRUE(ch.IsRangeChangePending() == (w.chosenId != 0x53100));
    }
}

TEST_F(FrontEndTest, ASingleActiveRangeSettlesAtOnceAndLockedRangesStay)
{
    // With one active range there is nothing to choose, so starting the search settles it at once,
    // without a measured peak.
    Adc1256 txi(Adc1256::kDevicePath, kAdcTxI);
    txi.SetInUse(true);
    txi.SetRangeId(-1, false, false);
    txi.StartAutoRange(1);
    EXPECT_EQ(txi.GetRangeMode(), kRangeModeSettled);
    EXPECT_EQ(txi.ActiveRanges()[0]->GetState(), kRangeTestedAccept);
    EXPECT_FALSE(txi.IsAutoRanging());

    Adc1256 ch(Adc1256::kDevicePath, 0);
    ch.SetInUse(true);
    // The second argument locks the range, and an id outside the active list is then accepted.
    ch.SetRangeId(0x600, true, false); // only in the list of all ranges
    EXPECT_EQ(ch.GetRangeMode(), kRangeModeLocked);
    EXPECT_EQ(ch.GetCurrentRange()->GetId(), 0x600);
    ch.StartAutoRange(1);
    ch.ApplyRange(2);
    // 8000000 is above this range's window of 7969177. An unlocked channel would move on; the
    // locked one keeps its range.
    ch.MarkMaxValue(3, 18, 8000000, 0);
    EXPECT_EQ(ch.GetNextRange()->GetId(), 0x600);

    // An id that exists nowhere: cleared, or the last active range for the next phase.
    ch.SetRangeId(0x12345, false, true);
    EXPECT_EQ(ch.GetCurrentRange(), nullptr);
    EXPECT_EQ(ch.GetNextRange(), nullptr);
    ch.SetRangeId(0x12345, false, false);
    EXPECT_EQ(ch.GetNextRange()->GetId(), 0x53100);
    // -1 names no particular range, and the channel falls back to the last active one.
    ch.SetRangeId(-1, false, false);
    EXPECT_EQ(ch.GetRangeId(), 0x53100);
}

TEST_F(FrontEndTest, HistoryKeepsTheNewestTwenty)
{
    Adc1256 ch(Adc1256::kDevicePath, 1);
    // Marks 0 to 24 go in. The five oldest, 0 to 4, drop out, and the list runs from the newest at
    // the front to mark 5 at the back.
    for (int i = 0; i < 25; ++i) {
        ChannelHistoryRecord r;
        r.markId = i;
        ch.AddHistory(r);
    }
    std::list<ChannelHistoryRecord> h;
    ch.GetHistory(h);
    ASSERT_EQ(h.size(), 20u);
    EXPECT_EQ(h.front().markId, 24);
    EXPECT_EQ(h.back().markId, 5);
}

// --- Converter registers through the seam -------------------------------------

TEST_F(FrontEndTest, TheNodeIsSetUpOnceAndConvertersAnswerTheirSelectWord)
{
    {
        Adc1256 a(Adc1256::kDevicePath, 0);
        Adc1256 b(Adc1256::kDevicePath, 13);
        // A select word is a kind bit plus one bit for the number: 0x4000 + (1 << 0) for converter
        // 0 and 0x4000 + (1 << 13) for converter 13. EEPROMs use 0x8000 in place of 0x4000.
        EXPECT_EQ(a.GetAdcSelect(), 0x4001);
        EXPECT_EQ(b.GetAdcSelect(), 0x6000);
        EXPECT_EQ(b.GetEepromSelect(), 0xA000);
        EXPECT_EQ(bank->Settings().mode, SPI_MODE_1);
        EXPECT_EQ(bank->Settings().speed, 800000u);
        // The values below come from the chip's registers: 3 is the identification an ADS1256
        // reports and 0xF0 its data rate code after power-on, 30000 samples per second.
        a.ReadConfig();
        EXPECT_EQ(a.id, 3);
        EXPECT_EQ(a.dataRateCode, 0xF0);
        EXPECT_EQ(a.GetName(), L"Rx01");
        EXPECT_EQ(b.GetName(), L"TxI");
    }
    // Board numbers start at 16, so 16 selects bit 0 and 18 selects bit 2.
    BoardInfo cpu(Adc1256::kDevicePath, 16);
    EXPECT_EQ(cpu.GetEepromSelect(), 0x8001);
    EXPECT_EQ(BoardInfo(Adc1256::kDevicePath, 18).GetEepromSelect(), 0x8004);
}

TEST_F(FrontEndTest, SetUpWritesGainBufferSwitchesAndInputsAndVerifies)
{
    Adc1256 ch(Adc1256::kDevicePath, 2);
    ch.SetSampleRate(1000);
    ch.SetRangeId(0x53621, true, false); // not in the tables: a range of its own
    Adc1256Range custom(2, 0x53621);
    ch.SetNextRange(&custom, true, true);
    // Order matters: the register values are worked out here from the next range and the sample
    // rate, and WriteAdcConfig then sends them. A range or rate set after this call would not be
    // in them.
    ch.PrepareRegisters();
    ASSERT_TRUE(ch.WriteAdcConfig(true));
    // Checked on the simulated chip, not on the driver's own copy, which would look right even if
    // nothing had been sent.
    const sim::SimConverter& c = Conv(2);
    EXPECT_EQ(c.PgaCode(), 2);
    EXPECT_TRUE(c.BufferOn());
    // The four switch bits are bits 8 to 11 of the range word: 0x53621 gives 6.
    EXPECT_EQ(c.Switches(), 0x6); // SW2 and SW3
    EXPECT_EQ(c.PositiveInput(), 2);
    EXPECT_EQ(c.NegativeInput(), 3);
    EXPECT_EQ(c.DataRateCode(), 0xA1);
    // The range was declared after the channel and is destroyed before it, so the channel has to
    // let go of the pointer while the range still exists.
    ch.SetNextRange(nullptr, false, true);

    // A converter that drops its writes fails the verification.
    Adc1256 other(Adc1256::kDevicePath, 3);
    other.SetSampleRate(500);
    other.SetRangeId(0xC00, true, false);
    other.PrepareRegisters();
    // Taken away after the registers are prepared, so the write itself is what meets the missing
    // chip. The argument true asks for the registers to be read back and compared.
    Conv(3).present = false;
    logCapture.Clear();
    EXPECT_FALSE(other.WriteAdcConfig(true));
    EXPECT_TRUE(logCapture.Contains("*** Adc1256 CH03 Verify write data error:")) << logCapture.Text();
}

TEST_F(FrontEndTest, MonitorSwitchesForcedByTheMeasureOverrideTheRange)
{
    Adc1256 txi(Adc1256::kDevicePath, kAdcTxI);
    EXPECT_EQ(Adc1256::ForcedMaskFor(kAdcTxI), 0xF);
    // Value and mask. With a mask of 0xF all four switches follow the value, and nothing of the
    // 0xA that the range asks for is left.
    txi.SetForcedSwitches(0x5, 0xF);
    Adc1256Range r(kAdcTxI, 0xA00); // switch bits SW2 and SW4
    txi.SetNextRange(&r, true, true);
    txi.PrepareRegisters();
    EXPECT_EQ(txi.gpioData, 0x5);
    // This range word carries no inputs of its own, so the monitor's pair 0 and 1 is used.
    EXPECT_EQ(txi.posInput, 0);
    EXPECT_EQ(txi.negInput, 1);
    txi.SetNextRange(nullptr, false, true);
}

TEST_F(FrontEndTest, RegisterTestFindsMissingConverters)
{
    // One chip is missing while its neighbour on the same bus stays, so the test also shows that a
    // fault is charged to the right converter.
    Conv(7).present = false;
    Adc1256 good(Adc1256::kDevicePath, 6);
    Adc1256 missing(Adc1256::kDevicePath, 7);
    good.CheckStatus();
    missing.CheckStatus();
    EXPECT_EQ(good.state, Device::kWorking);
    EXPECT_EQ(missing.state, Device::kNotWorking);
    EXPECT_EQ(missing.TestRegisters(1), 6);
}

TEST_F(FrontEndTest, SelfCalibrationHoldsDataReadyForTheTimeOfTheRate)
{
    // Time has to stand still here. If waits moved the clock, the calibration could be over before
    // the first status read.
    clock.SetAutoAdvance(false);
    Adc1256 ch(Adc1256::kDevicePath, 0);
    ch.SetSampleRate(100);
    ch.SetRangeId(0xC00, true, false);
    ch.PrepareRegisters();
    ch.WriteAdcConfig(false);
    ch.SelfCalibrate();
    ch.ReadConfig();
    EXPECT_EQ(ch.dataNotReady, 1);
    // In milliseconds. The two steps below straddle it: 20.2 ms is still too early, 20.4 ms is
    // past the end.
    EXPECT_DOUBLE_EQ(ch.GetSelfCalibrationTime(), 20.3);
    clock.Advance(std::chrono::microseconds(20200));
    ch.ReadConfig();
    EXPECT_EQ(ch.dataNotReady, 1);
    clock.Advance(std::chrono::microseconds(200));
    ch.ReadConfig();
    EXPECT_EQ(ch.dataNotReady, 0);
    EXPECT_EQ(Conv(0).selfCalibrations, 1);
}

TEST_F(FrontEndTest, SampleCodesFollowTheConverterTableAndTheMainsClock)
{
    EXPECT_EQ(Adc1256::GetSampleCode(1000), 0xA1);
    EXPECT_EQ(Adc1256::GetSampleCode(30000), 0xF0);
    EXPECT_EQ(Adc1256::GetSampleCode(2.5), 0x03);
    // Rates that are not in the table give -1 and raise a debug assertion, which the counter below
    // picks up.
    EXPECT_EQ(Adc1256::GetSampleCode(1.5), -1);
    EXPECT_EQ(Adc1256::GetSampleCode(1200), -1);
    EXPECT_GE(g_asserts, 1);

    // With the 60 Hz sample clock, 1200 SPS are what 1000 SPS are at 50 Hz.
    sim::SimBoardIo io = sim::AddBoardIoDevices(board);
    const std::string image = dir.File("fpga.rbf");
    // The temporary stream is closed at the end of the statement, so the whole image is on disk
    // before the driver opens it.
    std::ofstream(image, std::ios::binary) << std::string(4000, '\x5a');
    {
        FPGAReg fpga(hw::kFpgaRegDevice, image.c_str());
        // GetSampleCode is static and takes the mains clock from the FPGA driver's setting. Rates
        // scale by 60/50: 1200 / 1.2 = 1000 is in the table, 1000 / 1.2 = 833.3 is not.
        fpga.SetClock60Hz();
        EXPECT_EQ(Adc1256::GetSampleCode(1200), 0xA1);
        EXPECT_EQ(Adc1256::GetSampleCode(1000), -1);
    }
}

// --- EEPROM --------------------------------------------------------------------

TEST_F(FrontEndTest, EepromWritesStopAtPageBoundariesAndCarryAddressBitEight)
{
    Adc1256 ch(Adc1256::kDevicePath, 0);
    // The kind of chip, and with it the size, is told from the status byte, so it is read before
    // anything else.
    ASSERT_GE(ch.E2ReadStatus(), 0);
    EXPECT_EQ(Adc1256::GetEepromKind(ch.GetEepromStatus()), 1);
    EXPECT_EQ(ch.GetEepromSize(), 512);
    std::uint8_t data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<std::uint8_t>(100 + i);
    // Pages are 16 bytes long. From address 8 just 8 bytes fit before the boundary; E2Write stops
    // there and returns that count, and the caller has to go on with the rest. Running over the
    // boundary would wrap round to the start of the page on such a chip.
    EXPECT_EQ(ch.E2Write(data, 8, 20), 8);
    EXPECT_EQ(ch.E2Write(data + 8, 16, 12), 12);
    EXPECT_EQ(Eeprom(0).pageWrites, 2);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Eeprom(0).data[8 + i], 100 + i) << i;

    // Address 0x100 lies above the first 256 bytes: only the instruction says so.
    std::uint8_t one = 0x42;
    // The address byte alone is 0x00 here. If bit eight got lost, the value would land at address
    // 0, which is why that cell is checked to be still blank.
    EXPECT_EQ(ch.E2Write(&one, 0x100, 1), 1);
    EXPECT_EQ(Eeprom(0).data[0x100], 0x42);
    EXPECT_EQ(Eeprom(0).data[0x000], 0xFF);
    std::uint8_t back[2] = {0, 0};
    clock.SleepFor(std::chrono::milliseconds(10)); // the chip ignores reads during its write cycle
    // Reads are not bound to pages: one call runs from 0xFF across to 0x100.
    EXPECT_EQ(ch.E2Read(back, 0xFF, 2), 2);
    EXPECT_EQ(back[0], 0xFF);
    EXPECT_EQ(back[1], 0x42);
}

TEST_F(FrontEndTest, EepromWritesFailWithoutWriteEnableOrWhenTheChipStaysBusy)
{
    Adc1256 ch(Adc1256::kDevicePath, 1);
    std::uint8_t b = 1;
    ch.E2ReadStatus();
    // The driver reads the status back after the enable instruction and gives up if the chip has
    // not taken it; otherwise the write would be dropped without notice.
    Eeprom(1).ignoresWriteEnable = true;
    logCapture.Clear();
    EXPECT_LT(ch.E2Write(&b, 0, 1), 0);
    EXPECT_TRUE(logCapture.Contains("not write enabled")) << logCapture.Text();
    // Put right first, so that the busy chip alone is the cause of the second failure.
    Eeprom(1).ignoresWriteEnable = false;
    Eeprom(1).stuckBusy = true;
    logCapture.Clear();
    EXPECT_LT(ch.E2Write(&b, 0, 1), 0);
    EXPECT_TRUE(logCapture.Contains("Adc1256::E2Write timeout")) << logCapture.Text();
    EXPECT_EQ(Eeprom(1).pageWrites, 0);
}

TEST_F(FrontEndTest, BlankBoardImageAndRangeRecordsRoundTrip)
{
    logCapture.Clear();
    {
        BoardInfo cpu(Adc1256::kDevicePath, 16);
        ASSERT_TRUE(cpu.ReadEeprom());
        // Blank cells read 0xFF: 255 in the single-byte fields and 65535 in the two-byte serial
        // number.
        EXPECT_EQ(cpu.GetArticle(), 255);
        EXPECT_EQ(cpu.GetRevision(), 255);
        EXPECT_EQ(cpu.GetSerialNumber(), 65535);
        std::list<Range*> ranges;
        EXPECT_FALSE(cpu.GetRanges(ranges));
        cpu.PrintInfo();

        cpu.SetArticle(42);
        cpu.SetRevision(3);
        cpu.SetSerialNumber(1234);
        cpu.SetRange(Adc1256Range(1, 0x53100, Scale(1.5e-4, 0)));
        // Records are told apart by channel and range word, so this one takes the place of the
        // record before it and the count stays at two.
        cpu.SetRange(Adc1256Range(1, 0x53100, Scale(1.25e-4, 2))); // replaces the first
        cpu.SetRange(Adc1256Range(0, 0xC00, Scale(6e-7, -3)));
        EXPECT_EQ(cpu.CollectedRecords(), 2u);
        cpu.SetInfoText("calibrated 2026-12-17");
        ASSERT_TRUE(cpu.WriteEeprom());
    }
    const std::string err = logCapture.Text();
    EXPECT_NE(err.find("CPU Board:  740100255 Rev: 255 Snr:65535"), std::string::npos) << err;
    // Only the part of the image that fits the 512-byte chip goes to it, page by page.
    EXPECT_EQ(Eeprom(0).pageWrites, (501 + 15) / 16);
    EXPECT_EQ(Eeprom(0).data[511], 0xFF);

    // A new object, so what follows can come from the chip alone.
    BoardInfo again(Adc1256::kDevicePath, 16);
    ASSERT_TRUE(again.ReadEeprom());
    EXPECT_EQ(again.GetArticle(), 42);
    EXPECT_EQ(again.GetSerialNumber(), 1234);
    EXPECT_EQ(again.GetInfoText(), "calibrated 2026-12-17");
    std::list<Range*> ranges;
    ASSERT_TRUE(again.GetRanges(ranges));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges.front()->GetChannelId(), 1);
    EXPECT_EQ(ranges.front()->GetId(), 0x53100);
    EXPECT_DOUBLE_EQ(ranges.front()->GetScale().factor, 1.25e-4);
    EXPECT_DOUBLE_EQ(ranges.front()->GetScale().offset, 2.0);
    EXPECT_DOUBLE_EQ(ranges.back()->GetScale().offset, -3.0);
    // GetRanges hands over newly made objects, and the caller has to delete them.
    for (Range* r : ranges)
        delete r;
}

TEST_F(FrontEndTest, AFailedReadLeavesAZeroImageThatIsNeverWrittenBack)
{
    for (int i = 0; i < sim::SimEeprom::kSize; ++i)
        Eeprom(2).data[i] = static_cast<std::uint8_t>(i);
    // A copy by value, to compare the chip with afterwards.
    const auto before = Eeprom(2).data;
    BoardInfo conn(Adc1256::kDevicePath, 18);
    bank->SetFailing(true); // the SPI controller reports errors
    EXPECT_FALSE(conn.ReadEeprom());
    // Zeros mark a failed read, unlike a blank chip with its 255 and 65535. Writing such an image
    // back would wipe good board data, so WriteEeprom has to refuse it.
    EXPECT_EQ(conn.GetArticle(), 0);
    EXPECT_EQ(conn.GetSerialNumber(), 0);
    EXPECT_FALSE(conn.WriteEeprom());
    EXPECT_EQ(Eeprom(2).data, before);
}

// --- Calibration from stored values --------------------------------------------

class CalibrationTest : public FrontEndTest {
protected:
    // Done here and not in a constructor because the ASSERT macros return from the function, which
    // a constructor does not allow. The path of the system database is set before the project is
    // created, and the task's number 1 matches the TaskID in the rows inserted below.
    void SetUp() override
    {
        ASSERT_TRUE(WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(dir.File("system.db"))));
        std::filesystem::create_directories(dir.File("p"));
        project.SetFolder(wxString::FromUTF8(dir.File("p")));
        ASSERT_TRUE(project.CreateNewDB());
        task.SetID(1);
        report.task = &task;
        report.project = &project;
    }
    // A value of converter channel c (1-based) with the external reading taken with it.
    void AddPair(int measure, int c, int adrange, double advalue, int status, double reference)
    {
        // Code and reference are two rows in different tables that belong together by task and
        // measure number, so each pair needs a measure number of its own.
        Database& db = project.GetDB();
        wxSQLite3Statement st = db.PrepareStatement(
            "INSERT INTO DPV (TaskID, MeasureID, DPID, Channel, SeqNum, DatatypeID, ADValue, ADRange, Status) "
            "VALUES (1, ?, 0, ?, 0, 1, ?, ?, ?)");
        st.Bind(1, measure);
        st.Bind(2, c);
        st.Bind(3, advalue);
        st.Bind(4, adrange);
        st.Bind(5, status);
        st.ExecuteUpdate();
        wxSQLite3Statement ext = db.PrepareStatement(
            "INSERT INTO ExternalData (TaskID, MeasureID, PhaseID, DatatypeID, DataValue) VALUES (1, ?, 0, 1, ?)");
        ext.Bind(1, measure);
        ext.Bind(2, reference);
        ext.ExecuteUpdate();
    }
    void AddZero(int c, int adrange, double advalue)
    {
        Database& db = project.GetDB();
        // The key has to be unique, because the second insert finds the data point's row through
        // it.
        const wxString key = wxString::Format("zero%d", ++zeros);
        wxSQLite3Statement dp = db.PrepareStatement("INSERT INTO DP_ABMN (TaskID, DPKEY, Note) VALUES (1, ?, 'ZERO')");
        dp.Bind(1, key);
        dp.ExecuteUpdate();
        wxSQLite3Statement st = db.PrepareStatement(
            "INSERT INTO DPV (TaskID, MeasureID, DPID, Channel, SeqNum, DatatypeID, ADValue, ADRange) "
            "VALUES (1, 99, (SELECT ID FROM DP_ABMN WHERE DPKEY=?), ?, 0, 1, ?, ?)");
        st.Bind(1, key);
        st.Bind(2, c);
        st.Bind(3, advalue);
        st.Bind(4, adrange);
        st.ExecuteUpdate();
    }
    int zeros = 0;
    Project project;
    Task task;
    CalibrationReport report;
};

TEST_F(CalibrationTest, ALineThroughTheReferencesSetsTheFactor)
{
    // Reference voltages read with a factor of 1.2e-7 V per code and a small offset.
    const double F = 1.2e-7, O = 3e-5;
    // The first code gives 0.01203 V. Dividing the two would yield 1.203e-7, a quarter of a
    // percent off; the slope of a fitted line gives F itself, and the tolerance below accepts
    // nothing less.
    const int codes[] = {100000, 2000000, -1500000, 4000000, 800000};
    for (int i = 0; i < 5; ++i)
        AddPair(i + 1, 1, 0xC00, codes[i], 0, F * codes[i] + O);
    // Channels count from 0 here and from 1 in the database and the report, so this is channel 1
    // of the pairs.
    Adc1256Range r(0, 0xC00);
    r.Calibrate(report);
    EXPECT_NEAR(r.GetScale().factor, F, F * 1e-9);
    EXPECT_EQ(r.GetScale().offset, 0.0); // only the monitors take the offset from the line
    EXPECT_NE(report.summary.find("CAL: CH01-0x0c00  OK.n=5"), std::string::npos) << report.summary;
    EXPECT_TRUE(report.failures.empty());
    // One line for each pair used.
    EXPECT_EQ(std::count(report.points.begin(), report.points.end(), '\n'), 5);
}

TEST_F(CalibrationTest, InvertedPairsFitWithTheirSignTurnedAndScatterIsRejected)
{
    const double F = 2e-7;
    // Status bit 1 (value 2) marks an inverted pair. Code 100000 comes with -0.02 V; with the sign
    // turned that is 2e-7 V per code, where the raw pairs would give a negative factor.
    for (int i = 1; i <= 4; ++i)
        AddPair(i, 2, 0x200, i * 100000.0, 2, -F * i * 100000.0);
    Adc1256Range r(1, 0x200);
    r.Calibrate(report);
    EXPECT_NEAR(r.GetScale().factor, F, F * 1e-9);
    EXPECT_NE(report.summary.find(" OK."), std::string::npos);

    // Scattered references: no trust in the line, the factor stays.
    CalibrationReport bad = report;
    bad.summary.clear();
    // The best line through these three passes 3, 5 and 7, so the readings miss it by 2, -4 and 2,
    // far too much for a calibration.
    AddPair(10, 3, 0x100, 1000, 0, 5);
    AddPair(11, 3, 0x100, 2000, 0, 1);
    AddPair(12, 3, 0x100, 3000, 0, 9);
    Adc1256Range s(2, 0x100);
    const double nominal = s.GetScale().factor;
    s.Calibrate(bad);
    EXPECT_EQ(s.GetScale().factor, nominal);
    EXPECT_NE(bad.failures.find("CAL: CH03-0x0100 BAD\n"), std::string::npos);
}

TEST_F(CalibrationTest, OnePairMakesNoFitButZeroReadingsStillSetTheOffset)
{
    // A single point fixes no line, so the factor stays nominal and no CAL entry is made. The
    // offset goes its own way: the mean of the zero readings, (12 + 18) / 2 = 15 codes.
    AddPair(1, 5, 0x53100, 5000, 0, 0.6);
    AddZero(5, 0x53100, 12);
    AddZero(5, 0x53100, 18);
    Adc1256Range r(4, 0x53100);
    const double nominal = r.GetScale().factor;
    r.Calibrate(report);
    EXPECT_EQ(r.GetScale().factor, nominal);
    EXPECT_EQ(report.summary.find("CAL:"), std::string::npos);
    EXPECT_DOUBLE_EQ(r.GetScale().offset, 15.0);
    EXPECT_NE(report.summary.find("ZERO: CH05-0x53100 offset=15.000000"), std::string::npos) << report.summary;
}

TEST_F(CalibrationTest, AnEndMarkBeforeTheFirstPairUsesNothing)
{
    // The mark shuts out its own pair and the ones after it, though those two would be enough for
    // a line.
    AddPair(1, 1, 0xC00, 1000, 1, 0.1); // status bit 0: the list ends here
    AddPair(2, 1, 0xC00, 2000, 0, 0.2);
    AddPair(3, 1, 0xC00, 3000, 0, 0.3);
    Adc1256Range r(0, 0xC00);
    const double nominal = r.GetScale().factor;
    r.Calibrate(report);
    EXPECT_EQ(r.GetScale().factor, nominal);
    EXPECT_TRUE(report.points.empty());
}

} // namespace
} // namespace korvalin
