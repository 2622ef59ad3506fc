// The receiver board on the simulated converters and FPGA: channel detection
// and counts, the per-measure and remote set-ups, the converter set-up with
// its enable mask and rate, and the phase actions that drive the acquisition
// and analyzer threads (seen through recording fakes of their interfaces).

#include "acqbase/phase.h"
#include "acqbase/phase_info.h"
#include "core/clock.h"
#include "core/config.h"
#include "devices/adc1256.h"
#include "devices/instrument_lock.h"
#include "devices/k7_receiver.h"
#include "devices/phase_objects.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_board.h"
#include "sim/sim_board_io.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvalin {
namespace {

// Lets the code under test run on after a failed wxWidgets assert, without a dialog or a count.
void IgnoreAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) {}

// Stands in for the acquisition and analyzer threads. Every call becomes one line of text in a
// single list, so a test can compare both the arguments and the order across methods.
struct RecordingAcq : AcquisitionControl {
    void Start() override { calls.push_back("start"); }
    void Stop() override
    {
        calls.push_back("stop");
        // Runs inside Stop, so a test can look at the converters at the very moment the
        // acquisition ends.
        if (onStop)
            onStop();
    }
    void Pause() override { calls.push_back("pause"); }
    void SetChannelCount(int n) override { calls.push_back("words " + std::to_string(n)); }
    // The rate is cut to a whole number to keep the expected text simple.
    void SetSampleRate(double sps) override { calls.push_back("rate " + std::to_string(int(sps))); }
    void PostToAnalyzer(int msg, int value) override
    {
        calls.push_back("analyzer " + std::to_string(msg) + " " + std::to_string(value));
    }
    bool WaitAnalyzerState(int state, unsigned ms) override
    {
        calls.push_back("wait " + std::to_string(state) + " " + std::to_string(ms));
        // Reports the awaited state as reached at once, so no test has to sit out the timeout.
        return true;
    }
    std::vector<std::string> calls;
    std::function<void()> onStop;
};

// Gives the receiver whatever set-up the test has put in the field, and keeps the multimeter mode
// handed back.
struct FixedView : ReceiverMeasureView {
    bool Read(const ChannelAssignment*, ReceiverMeasureSetup& out) override
    {
        out = setup;
        return true;
    }
    void SetMultimeterMode(ChannelAssignment*, int m) override { mode = m; }
    ReceiverMeasureSetup setup;
    // Not a valid mode, so a call that never came cannot pass for mode 0.
    int mode = -1;
};

struct RecordingMeter : MultimeterMailbox {
    void Post(int msg, int value) override { posts.emplace_back(msg, value); }
    std::vector<std::pair<int, int>> posts;
};

// Each test fills the view, builds a receiver with Make and then drives it through set-up calls or
// phases. The results are read from the fakes, the simulated converters and the FPGA registers.
class ReceiverTest : public ::testing::Test {
protected:
    // What the code under test says goes here, not to the terminal.
    test::LogCapture logCapture{std::vector<std::string>{}};
    ReceiverTest()
    {
        // The clock moves on by itself, so that waits timed by it can end without a second thread
        // to advance it.
        clock.SetAutoAdvance(true);
        // The process number keeps test programs running side by side out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("korvalin-k7rx-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        OpenConfig(wxString::FromUTF8((folder / "korvalin.ini").string()));
        prevAssert = wxSetAssertHandler(IgnoreAssert);
        const std::string image = (folder / "fpga.rbf").string();
        // The image must be on disk before FPGAReg is built from it. The temporary stream closes
        // the file at the end of this statement.
        std::ofstream(image, std::ios::binary) << std::string(4000, '\x5a');
        fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
        // The fakes are in place before any receiver exists, as tests build theirs later through
        // Make.
        g_acquisitionControlSeam.Set(&acq);
        g_receiverMeasureViewSeam.Set(&view);
        g_multimeterMailboxSeam.Set(&meter);
    }
    ~ReceiverTest() override
    {
        // The receiver goes first, because its destructor still powers the converters down through
        // the FPGA, which is removed further on.
        rx.reset();
        g_acquisitionControlSeam.Set(nullptr);
        g_receiverMeasureViewSeam.Set(nullptr);
        g_multimeterMailboxSeam.Set(nullptr);
        fpga.reset();
        wxSetAssertHandler(prevAssert);
        CloseConfig();
        // With an error code the removal reports a failure instead of throwing, which would end
        // the program from inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // Builds the receiver with the given converters missing from the board.
    void Make(std::vector<int> absent = {})
    {
        // Converters are detected while the receiver is being built, so they have to be taken off
        // the board before that. Nothing here puts them back.
        for (int n : absent)
            Conv(n).present = false;
        rx = std::make_unique<K7Receiver>();
    }
    void Phase(int type, int action, int mark = 0x21)
    {
        // Cleared first, so that the stored text holds only what this one phase logged.
        logCapture.Clear();
        rx->OnPhase(nullptr, type, action, mark);
        stderrText = logCapture.Text();
    }
    sim::SimConverter& Conv(int n) { return board.Converters().adc[n]; }

    ManualClock clock;
    ScopedClock scopedClock{clock};
    // The board has to exist before the converters, the devices and the back end that are attached
    // to it in the members below.
    sim::SimBoard board;
    std::shared_ptr<sim::SimAds1256Bank> bank = sim::AddSimConverters(board);
    sim::SimBoardIo io = sim::AddBoardIoDevices(board);
    sysio::ScopedBackend scopedBackend{board.Backend()};
    std::filesystem::path folder;
    wxAssertHandler_t prevAssert = nullptr;
    std::unique_ptr<FPGAReg> fpga;
    RecordingAcq acq;
    FixedView view;
    RecordingMeter meter;
    std::unique_ptr<K7Receiver> rx;
    std::string stderrText;
};

TEST_F(ReceiverTest, ChannelCountsFollowThePresentConverters)
{
    struct Case {
        std::vector<int> absent;
        int detectedWith, detectedWithout, usableWith, usableWithout;
    };
    // Converters 0 to 11 are the measuring channels and 12 and 13 the monitors, which count only
    // when true is passed. Without 3 and 13 that gives 14 - 2 = 12 with monitors and 12 - 1 = 11
    // without.
    const Case cases[] = {
        {{}, 14, 12, 14, 12},
        {{12, 13}, 12, 12, 12, 12}, // no monitors: both counts agree
        {{3, 13}, 12, 11, 12, 11},
        {{0}, 13, 11, 13, 11},
    };
    for (const Case& c : cases) {
        // The board is shared by all the cases, so the converters removed by the last one are put
        // back first.
        for (int n = 0; n < 14; ++n)
            Conv(n).present = true;
        Make(c.absent);
        SCOPED_TRACE(testing::PrintToString(c.absent));
        EXPECT_EQ(rx->GetNumberOfDetectedChannels(true), c.detectedWith);
        EXPECT_EQ(rx->GetNumberOfDetectedChannels(false), c.detectedWithout);
        EXPECT_EQ(rx->GetNumberOfChannels(true), c.usableWith);
        EXPECT_EQ(rx->GetNumberOfChannels(false), c.usableWithout);
        // The maximum is fixed by the board and does not drop with missing converters.
        EXPECT_EQ(rx->GetMaxChannels(true), 14);
        EXPECT_EQ(rx->GetMaxChannels(false), 12);
        for (int n : c.absent)
            EXPECT_FALSE(rx->IsPresent(n));
        // Freed before the next Make, because the assignment there builds the new receiver before
        // it destroys the old one, and the two would share the board.
        rx.reset();
    }
    // All converter supplies on for the detection; the destructor powers them down.
    EXPECT_EQ(io.state->PeekRegister(FPGA_REG_DCDC_CTRL) & 0x0F, 0);
    EXPECT_EQ(io.state->PeekRegister(FPGA_REG_ADC_CTRL) & 0x0F, 0);
}

TEST_F(ReceiverTest, ExternTextsChooseTheMultimeterMode)
{
    struct Case {
        std::vector<wxString> texts;
        int mode;
    };
    // Mode 1 is the voltmeter, 2 the low current range and 3 plain current. Upper and lower case
    // and the order of the words do not matter, "voltmeter" wins over "current" in the same text,
    // and "low" alone means nothing.
    const Case cases[] = {
        {{"Voltmeter current low"}, 1},
        {{"current low range"}, 2},
        {{"Current"}, 3},
        {{"LOW current"}, 2},
        {{"nothing", "current", "voltmeter"}, 3}, // the first matching text decides
        {{"low"}, 0},
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MultimeterModeFromTexts(c.texts), c.mode) << testing::PrintToString(c.texts.size());

    Make();
    // Indexed by mode; the 0 at the front only fills the place of mode 0, which posts nothing.
    const int messages[] = {0, kMsgFlukeVoltage, kMsgFlukeCurrentLow, kMsgFlukeCurrentHigh};
    for (const Case& c : cases) {
        // Each case must account for its own post, so those of the case before are dropped.
        meter.posts.clear();
        view.setup.measureHasExtraSetup = true;
        view.setup.externTexts = c.texts;
        rx->SetupMeasure(nullptr);
        EXPECT_EQ(view.mode, c.mode);
        EXPECT_EQ(rx->multimeterRequested, c.mode != 0);
        if (c.mode)
            EXPECT_EQ(meter.posts, (std::vector<std::pair<int, int>>{{messages[c.mode], 0}}));
        else
            EXPECT_TRUE(meter.posts.empty());
    }

    // Without the measure's own extra set-up the texts are not looked at.
    view.setup.measureHasExtraSetup = false;
    view.setup.externTexts = {"voltmeter"};
    rx->SetupMeasure(nullptr);
    EXPECT_EQ(view.mode, 0);
    EXPECT_FALSE(rx->multimeterRequested);

    // A requested multimeter is asked for a reading at every SP/SPIP/RES phase.
    view.setup.measureHasExtraSetup = true;
    // The text is still "voltmeter", so this set-up requests the multimeter. The mode message it
    // posts is cleared before the phases run.
    rx->SetupMeasure(nullptr);
    meter.posts.clear();
    for (int type : {PT_SP, PT_SPIP, PT_RES, PT_IP})
        Phase(type, PPrepare, 0x40 + type);
    // Each request carries the mark of its phase, 0x40 plus the type: SP is 5, SPIP 6 and RES 7.
    // The IP phase sends nothing.
    EXPECT_EQ(meter.posts, (std::vector<std::pair<int, int>>{
                               {kMsgFlukeMeasure, 0x45}, {kMsgFlukeMeasure, 0x46}, {kMsgFlukeMeasure, 0x47}}));
}

TEST_F(ReceiverTest, SetupMeasureMarksChannelsAndSelectsRanges)
{
    Make();
    ReceiverMeasureSetup& s = view.setup;
    s.baseFreqHz = 60;
    s.effectiveSampleRateHz = 1200;
    // Two slots are filled, but four converters end up in use, because the monitors 12 and 13
    // always take part in a measure set up this way.
    s.slots = {{2, 0x53C00, false}, {5, 0x40000 | 3 << 15 | 1 << 12 | 0x200, true}};
    s.connectionBits = 0xA;
    s.txURangeId = 0x400;
    rx->SetupMeasure(nullptr);

    EXPECT_TRUE(rx->IsClock60Hz());
    EXPECT_TRUE(fpga->Is60HzClock());
    for (int n = 0; n < 14; ++n) {
        SCOPED_TRACE(n);
        Adc1256& a = *rx->GetAdc(n);
        const bool used = n == 2 || n == 5 || n >= 12;
        EXPECT_EQ(a.IsInUse(), used);
        // Idle converters get the measure's rate as well; what sets them apart is their idle
        // range.
        EXPECT_EQ(a.GetRequestedSampleRate(), 1200.0);
        if (!used) {
            EXPECT_EQ(a.GetRangeId(), a.GetIdleRangeId());
        }
    }
    EXPECT_EQ(rx->GetAdc(2)->GetRangeId(), 0x53C00);
    EXPECT_EQ(rx->GetAdc(12)->GetRangeId(), 0x400);
    EXPECT_EQ(rx->GetAdc(13)->GetRangeId(), 0x0); // its single range, no search
    EXPECT_EQ(rx->GetAdc(13)->GetForcedValues(), 0xA); // bit 3 set: forced
    EXPECT_EQ(rx->GetAdc(12)->GetForcedValues(), 0xA);
    int pos = -1, neg = -1;
    rx->GetAdc(2)->GetSelectedInputs(pos, neg);
    // Both inputs are checked in one number: 23 means positive input 2 and negative input 3.
    EXPECT_EQ(pos * 10 + neg, 23);

    std::list<ChannelRangeRecord> ranges;
    rx->GetCurrentRanges(ranges);
    // One record for each converter in use, 2, 5, 12 and 13, with the lowest number in front.
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_EQ(ranges.front().range.GetId(), 0x53C00);

    // Without bit 3 the TxI switches are not forced.
    s.connectionBits = 0x7;
    // The second set-up runs on the same receiver, so it also has to undo the 60 Hz clock and the
    // forced value of the first.
    s.baseFreqHz = 50;
    rx->SetupMeasure(nullptr);
    EXPECT_EQ(rx->GetAdc(13)->GetForcedValues(), 0);
    // 0x7 has bit 3 clear, which frees converter 13, while converter 12 takes the bits either way.
    EXPECT_EQ(rx->GetAdc(12)->GetForcedValues(), 0x7);
    EXPECT_FALSE(fpga->Is60HzClock());
}

TEST_F(ReceiverTest, InitWithOnlyConverterZeroEnablesOneConverterAndTwoWords)
{
    std::vector<int> absent;
    // Leaves converter 0 as the only one on the board, so not even the monitors add to the counts.
    for (int n = 1; n < 14; ++n)
        absent.push_back(n);
    Make(absent);
    view.setup.measureId = 77;
    view.setup.effectiveSampleRateHz = 1000;
    view.setup.slots = {{0, 0x53100, false}};
    rx->SetupMeasure(nullptr);
    // Building and setting up the receiver may already have reset the converter, so the test
    // counts from here and expects exactly one more of each.
    const int resets = Conv(0).resets, cals = Conv(0).selfCalibrations;
    Phase(PT_INIT, PPrepare);
    // The analyzer is told the measure id and must reach its state before the acquisition gets its
    // word count and rate, and the start comes last. The word count is the enabled converters plus
    // one, here 1 + 1 = 2.
    EXPECT_EQ(acq.calls, (std::vector<std::string>{"analyzer 31 77", "wait 1 5000", "words 2", "rate 1000", "start"}));
    // Bit n stands for converter n, and the same mask has to arrive in the FPGA, as the next check
    // shows.
    EXPECT_EQ(rx->GetEnableMask(), 0x1u);
    EXPECT_EQ(io.state->AdcChannelMask(), 0x1);
    EXPECT_EQ(Conv(0).resets, resets + 1);
    EXPECT_EQ(Conv(0).selfCalibrations, cals + 1);
    EXPECT_EQ(Conv(0).DataRateCode(), 0xA1);
    EXPECT_TRUE(rx->AreAdcsRunning());
    EXPECT_EQ(stderrText.find("DRDY-timeout"), std::string::npos) << stderrText;

    // Done: the last phase is still being collected until the acquisition
    // stops at the Done's end; the input switches open only after that.
    acq.calls.clear();
    // Set by hand to close all four switches, so that their opening can be seen later.
    Conv(0).reg[sim::SimConverter::IO] = 0x0F;
    // Stays -1 if Stop is never called.
    int switchesAtStop = -1;
    acq.onStop = [&] { switchesAtStop = Conv(0).Switches(); };
    Phase(PT_DONE, PPrepare);
    Phase(PT_DONE, PStarted);
    // Neither the prepare nor the started step of Done may touch the acquisition or the switches.
    EXPECT_TRUE(acq.calls.empty());
    EXPECT_EQ(Conv(0).Switches(), 0x0F);
    Phase(PT_DONE, PFinish);
    EXPECT_EQ(acq.calls, (std::vector<std::string>{"stop", "analyzer 34 77"}));
    // The switches were still closed when Stop ran and are open afterwards, which fixes the order
    // of the two.
    EXPECT_EQ(switchesAtStop, 0x0F);
    EXPECT_EQ(Conv(0).Switches(), 0);
    EXPECT_FALSE(rx->AreAdcsRunning());
}

TEST_F(ReceiverTest, StreamRateComesFromTheLowestConverterInUse)
{
    // Without 0 and 1, the lowest converter in use is 3, the one in the slot.
    Make({0, 1});
    view.setup.effectiveSampleRateHz = 500;
    view.setup.slots = {{3, 0x53100, false}};
    rx->SetupMeasure(nullptr);
    // Idle converters run at the measure's rate too; make the one in use differ.
    rx->GetAdc(12)->SetSampleRate(30000);
    rx->GetAdc(13)->SetSampleRate(30000);
    ASSERT_TRUE(rx->SetupADCs(true));
    // Bit 0 is set although converter 0 is absent. Together with 3, 12 and 13 that makes four
    // enabled, so five words.
    EXPECT_EQ(rx->GetEnableMask(), 0x1u | 1u << 3 | 1u << 12 | 1u << 13);
    EXPECT_EQ(acq.calls, (std::vector<std::string>{"words 5", "rate 500", "start"}));
}

TEST_F(ReceiverTest, PartialSetupNeitherResetsNorCalibrates)
{
    Make();
    view.setup.slots = {{1, 0x53100, false}};
    rx->SetupMeasure(nullptr);
    // A full set-up comes first, so that the partial one starts from running converters; the
    // counters are noted after it.
    ASSERT_TRUE(rx->SetupADCs(true));
    std::vector<int> resets, cals;
    for (int n = 0; n < 14; ++n) {
        resets.push_back(Conv(n).resets);
        cals.push_back(Conv(n).selfCalibrations);
    }
    acq.calls.clear();
    io.state->SetAdcBusyReads(99); // ready on the 100th poll: the short wait is enough
    logCapture.Clear();
    ASSERT_TRUE(rx->SetupADCs(false));
    const std::string err = logCapture.Text();
    EXPECT_EQ(err.find("DRDY-timeout"), std::string::npos) << err;
    for (int n = 0; n < 14; ++n) {
        EXPECT_EQ(Conv(n).resets, resets[n]) << n;
        EXPECT_EQ(Conv(n).selfCalibrations, cals[n]) << n;
    }
    // A partial set-up pauses the running acquisition before it changes the word count, which the
    // full one does not do.
    EXPECT_EQ(acq.calls, (std::vector<std::string>{"pause", "words 5", "rate 1000", "start"}));

    // A ready bit that never comes is reported and the set-up goes on.
    io.state->SetAdcBusyReads(1000000);
    // Drops the clean run's text, so both messages have to come from this call.
    logCapture.Clear();
    // The result is true in spite of both timeouts, so a caller cannot learn of them from it.
    EXPECT_TRUE(rx->SetupADCs(false));
    const std::string late = logCapture.Text();
    EXPECT_NE(late.find("**** DRDY-timeout RESET!!"), std::string::npos);
    EXPECT_NE(late.find("**** DRDY-timeout SELFCAL (2)"), std::string::npos);
    // The converters are ready again before tear-down destroys the receiver.
    io.state->SetAdcBusyReads(0);
}

TEST_F(ReceiverTest, RemoteSetupEnablesTheGivenChannels)
{
    Make({7});
    ReceiverSetupTable t;
    t.sampleRate = 2000;
    t.clock60Hz = false;
    t.connectionBits = 0x9;
    t.channels[4] = {0x600, true, 5, 6, true}; // a range that names no inputs
    t.channels[7] = {0x53600, false, 0, 0, true}; // absent
    t.channels[13] = {0x0, false, 0, 0, true};
    // Set by hand to show that a remote set-up withdraws an earlier request for the multimeter.
    rx->multimeterRequested = true;
    rx->SetupChannels(t);
    EXPECT_FALSE(rx->multimeterRequested);
    EXPECT_TRUE(rx->GetAdc(4)->IsInUse());
    // The table enables channel 7, but an absent converter is not taken into use.
    EXPECT_FALSE(rx->GetAdc(7)->IsInUse());
    EXPECT_TRUE(rx->GetAdc(13)->IsInUse());
    // Unlike SetupMeasure, the table brings in no monitor by itself: 13 is in use because it is
    // listed, and 12 is not.
    EXPECT_FALSE(rx->GetAdc(12)->IsInUse());
    // 0x9 has bit 3 set, so the switches of converter 13 are forced here too.
    EXPECT_EQ(rx->GetAdc(13)->GetForcedValues(), 0x9);
    int pos = -1, neg = -1;
    rx->GetAdc(4)->GetSelectedInputs(pos, neg);
    EXPECT_EQ(pos * 10 + neg, 56);
    EXPECT_EQ(rx->GetAdc(0)->GetRangeId(), rx->GetAdc(0)->GetIdleRangeId());
    ASSERT_TRUE(rx->SetupADCs(true));
    // Bit 0 joins the two channels in use, although converter 0 is idle.
    EXPECT_EQ(rx->GetEnableMask(), 0x1u | 1u << 4 | 1u << 13);
    // The inputs 5 and 6 have now reached the converter itself; before SetupADCs only the
    // receiver's own record was checked.
    EXPECT_EQ(Conv(4).PositiveInput() * 10 + Conv(4).NegativeInput(), 56);
    EXPECT_EQ(Conv(4).DataRateCode(), Adc1256::GetSampleCode(2000));
}

TEST_F(ReceiverTest, AutoRangePhasesReachEveryChannelAndAskForTheAnalyzer)
{
    Make({9});
    view.setup.slots = {{1, 0x53100, false}};
    rx->SetupMeasure(nullptr);
    Phase(PT_AGCINIT, PPrepare, 0x130);
    EXPECT_TRUE(rx->IsAnyChannelAutoRanging());
    // The status is one shared object, so it is reset to make sure that the request comes from the
    // next phase.
    PhaseActionStatus::Instance().Reset();
    Phase(PT_AGC, PPrepare, 0x131);
    EXPECT_TRUE(PhaseActionStatus::Instance().waitForAnalyzer);
    // As for the FPGA marks, the low 8 bits of the mark are kept: 0x131 becomes 0x31.
    EXPECT_EQ(PhaseActionStatus::Instance().markId, 0x31);
    acq.calls.clear();
    Phase(PT_ADSETUP, PPrepare, 0x132);
    // The converter set-up phase ends by starting the acquisition again, whatever calls come
    // before it.
    EXPECT_EQ(acq.calls.back(), "start");
    EXPECT_TRUE(rx->AreAdcsRunning());
}

TEST_F(ReceiverTest, RegistersWithPhaseObjectsForPhaseSignals)
{
    PhaseObjects* po = PhaseObjects::CreateInstance();
    Make();
    // Ownership passes to the phase objects, so the fixture's pointer is released and its
    // destructor has nothing to delete.
    K7Receiver* raw = rx.release();
    {
        POLocker lock(__FILE__, __LINE__);
        po->SetReceiver(raw);
    }
    // No SetupMeasure follows, so the 5 in the analyzer message shows that the measure id is read
    // from the view when the phase runs.
    view.setup.measureId = 5;
    {
        POLocker lock(__FILE__, __LINE__);
        // The receiver hears the phase without being registered by the test, which the fake
        // receiver in the phase mark tests needs.
        po->OnPhase(nullptr, PT_DONE, PFinish, 3);
    }
    EXPECT_EQ(acq.calls, (std::vector<std::string>{"stop", "analyzer 34 5"}));
    // Deletes the receiver too, while the fakes and the FPGA that it uses are still in place.
    PhaseObjects::DeleteInstance();
}

} // namespace
} // namespace korvalin
