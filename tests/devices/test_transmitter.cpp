// The transmitter base and the 250 W transmitter on the simulated controller,
// through the real transmitter link: limits, current selection, set-up,
// electrode test codes and a whole phase program with the external outputs
// the phase objects write at each synchronisation.

#include "acqbase/acqsettings.h"
#include "acqbase/phase.h"
#include "devices/instrument_lock.h"
#include "devices/measure_views.h"
#include "devices/phase_objects.h"
#include "devices/transmitter250w.h"
#include "devices/tx_status.h"
#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "support/log_capture.h"
#include "support/tx_link_env.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace korvalin {
namespace {

// The measure the transmitter drives: its settings and whether it has a
// current dipole, as the measurement subsystem would answer.
class FakeViews : public MeasureViews {
public:
    int DatapointId(const ChannelSetup*) override { return -1; }
    void ElectrodeNames(const ChannelSetup*, wxString&, wxString&) override {}
    bool HasCurrentDipole(const ChannelAssignment*) override { return currentDipole; }
    // Hands out the address of the member itself, so a test that edits views.settings between
    // phases changes what the next lookup sees without setting the seam again.
    const AcqSettings* GetSettings(const ChannelAssignment*) override { return &settings; }
    AcqSettings settings;
    bool currentDipole = true;
};

// FakeViews ignores the pointer it receives, so a made-up non-null address is enough to identify
// the measure. Nothing lives at that address, so it must not be dereferenced.
ChannelAssignment* const kMeasure = reinterpret_cast<ChannelAssignment*>(0x1000);

// Puts the global hooks, the FPGA register object and the PhaseObjects singleton in place around
// each test. The transmitter is left out until Make, because several tests must first change what
// the simulated controller reports.
class TransmitterTest : public ::testing::Test {
protected:
    // What the code under test says goes here, not to the terminal.
    test::LogCapture logCapture{std::vector<std::string>{}};
    // All members, env included, are built before this body runs, so the simulated devices exist
    // by the time FPGAReg opens its device.
    TransmitterTest()
    {
        // With a null handler wxWidgets ignores failed assertions, so one inside the code under
        // test cannot stop the run. The old handler is kept for the destructor.
        prevAssert = wxSetAssertHandler(nullptr);
        prevViews = g_measureViewsSeam.Set(&views);
        // The process id in the name keeps test processes running in parallel from overwriting or
        // deleting each other's image.
        image = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/korvalin-tx-fpga-" +
                std::to_string(::getpid()) + ".rbf";
        // The stream is a temporary that closes at the end of this statement, so the image is
        // complete on disk before FPGAReg is given its path.
        std::ofstream(image, std::ios::binary) << std::string(4000, '\x33');
        fpga = std::make_unique<FPGAReg>(hw::kFpgaRegDevice, image.c_str());
        PhaseObjects::CreateInstance();
    }
    ~TransmitterTest() override
    {
        // Teardown runs in reverse of set-up: transmitter, phase objects, then FPGA. If Make was
        // not called or the pointer was released, tx is empty and the reset does nothing.
        tx.reset();
        PhaseObjects::DeleteInstance();
        fpga.reset();
        std::remove(image.c_str());
        g_measureViewsSeam.Set(prevViews);
        wxSetAssertHandler(prevAssert);
    }
    void Make()
    {
        // The assignment would build the new transmitter before destroying an old one, so a test
        // that makes a second one calls tx.reset() first.
        tx = std::make_unique<K7Transmitter>(K7Transmitter::kDevicePath, env.Transmitter().MakeReadyLine());
    }
    // One phase through the phase objects, step by step, as the sequencer runs it.
    void RunPhase(int type, int mark)
    {
        // One lock object spans all four steps. When a step throws, the later steps are skipped
        // and the lock goes out of scope on the way to the caller.
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects* po = PhaseObjects::Instance();
        po->OnPhase(kMeasure, type, PPrepare, mark);
        po->OnPhase(kMeasure, type, PSync, mark);
        po->OnPhase(kMeasure, type, PStarted, mark);
        po->OnPhase(kMeasure, type, PFinish, mark);
    }

    test::TxLinkEnv env{false, true};
    FakeViews views;
    MeasureViews* prevViews = nullptr;
    wxAssertHandler_t prevAssert = nullptr;
    std::unique_ptr<K7Transmitter> tx;
    std::string image;
    std::unique_ptr<FPGAReg> fpga;
    // The FPGA's output byte: lines A-D in bits 0-3, polarity bit 4, send bit 5.
    int ExtOutBits() { return env.Io().state->PeekRegister(FPGA_REG_EXT_OUT) & 0x3F; }
};

TEST(TxLimitsTest, DefaultsTypesAndTexts)
{
    TxLimits l;
    EXPECT_DOUBLE_EQ(l.GetLimit(kLimitCurrent, true), 0.0005);
    EXPECT_DOUBLE_EQ(l.GetLimit(kLimitCurrent, false), 2.5);
    EXPECT_DOUBLE_EQ(l.GetLimit(kLimitMargin, false), 1.12);
    EXPECT_DOUBLE_EQ(l.GetLimit(kLimitPowerLoss, true), 10);
    // Limit number 3 must read as 0.0, and the write to it below must leave the voltage limit set
    // just before it at 400.
    EXPECT_DOUBLE_EQ(l.GetLimit(3, true), 0.0);
    EXPECT_DOUBLE_EQ(l.GetLimit(kLimitRegulatorGain, true), 0.0);
    l.SetLimit(kLimitVoltage, false, 400);
    l.SetLimit(3, false, 7);
    EXPECT_DOUBLE_EQ(l.voltageHigh, 400);
    // Polarity and measured current are moved off their start values first, so the checks after
    // Init prove that it resets them and not just that they were untouched.
    l.polarity = -1;
    l.measuredCurrent = 0.25;
    l.Init(0.1);
    EXPECT_EQ(l.polarity, 1);
    EXPECT_EQ(l.measuredCurrent, 0);
    EXPECT_EQ(l.Dump(), "TXState: Req 0.100000 I=0.000000 U=0.000000 Pol=" + wxString(GetPolarityName(1)));
}

TEST(CurrentRangeTest, TheLoadLimitsTheCurrentByVoltageThenPower)
{
    test::LogCapture log;
    CurrentRange r(3, 2.5, 600, 250, 2.5);
    // At 0.001 Ω the voltage would allow 600000 A and the power 500 A, so the range's own 2.5 A is
    // the smallest bound.
    EXPECT_DOUBLE_EQ(r.GetMaxCurrent(0.001), 2.5);
    // 600 V / 1000 Ω = 0.6 A, then √(250 W / 1000 Ω) = 0.5 A.
    EXPECT_DOUBLE_EQ(r.GetMaxCurrent(1000), 0.5);
    // Here voltage wins: 600 V / 100000 Ω is 0.006 A, while the power bound is √(250 / 100000) =
    // 0.05 A. The power message checked next therefore belongs to the 1000 Ω call.
    EXPECT_DOUBLE_EQ(r.GetMaxCurrent(100000), 600.0 / 100000);
    EXPECT_TRUE(log.Contains("Output limited by max power")) << log.Text();
    EXPECT_DOUBLE_EQ(r.GetScale().factor, 2.5 / 4095);
    EXPECT_EQ(r.GetCodeHi(), 2);
}

TEST_F(TransmitterTest, CurrentSelectionFromRangesAndTheFixedList)
{
    Make();
    double i = 3.0;
    EXPECT_TRUE(tx->ClampCurrent(i, true, false));
    EXPECT_DOUBLE_EQ(i, 2.5);
    // Below the 0.0005 A minimum the last argument decides: false refuses the value and leaves it
    // untouched, true raises it to the minimum. The request above the maximum was cut to 2.5 A
    // even with false.
    i = 0.0001;
    EXPECT_FALSE(tx->ClampCurrent(i, true, false));
    EXPECT_DOUBLE_EQ(i, 0.0001);
    EXPECT_TRUE(tx->ClampCurrent(i, true, true));
    EXPECT_DOUBLE_EQ(i, 0.0005);

    tx->FixedCurrents() = {{0.01, 1}, {0.1, 2}, {1.0, 3}};
    struct Case {
        double request;
        bool exact;
        double chosen;
    };
    // An exact request may take an equal entry; otherwise the largest entry strictly below the
    // request is chosen. So 0.1 gives 0.1 when exact but 0.01 when not, and 2.0 gives 1.0.
    for (const Case& c : {Case{0.5, false, 0.1}, Case{0.1, true, 0.1}, Case{0.1, false, 0.01}, Case{2.0, false, 1.0}}) {
        SCOPED_TRACE(c.request);
        EXPECT_TRUE(tx->SelectCurrentFromList(c.request, c.exact));
        EXPECT_DOUBLE_EQ(tx->GetOutputCurrent(), c.chosen);
    }
    // 0.005 lies under the smallest entry, 0.01. The failed selection must also clear the current
    // and id, or the 1.0 A chosen by the last case would remain selected.
    EXPECT_THROW(tx->SelectCurrentFromList(0.005, false), BadParameter);
    EXPECT_EQ(tx->GetOutputCurrent(), 0);
    EXPECT_EQ(tx->GetSelectedCurrentId(), 0);
}

TEST_F(TransmitterTest, LimitsAreClampedToWhatTheControllerSupports)
{
    env.State().supportedLow[0] = 0.001f;
    env.State().supportedHigh[0] = 2.0f;
    Make();
    // Both ends lie outside the supported 0.001 to 2.0 A, so the low limit is raised and the high
    // one lowered.
    views.settings.CurrentLimit = {0.0005, 2.5};
    RunPhase(PT_INIT, 1);
    ASSERT_TRUE(tx->SetupCurrent(kMeasure));
    RunPhase(PT_TXSETUP, 2);
    EXPECT_FLOAT_EQ(env.State().limitLow[0], 0.001f);
    EXPECT_FLOAT_EQ(env.State().limitHigh[0], 2.0f);

    // This whole window lies below the supported minimum. Both ends must become 0.001 A, so the
    // high limit is lifted too and does not end up below the low one.
    views.settings.CurrentLimit = {0.0005, 0.0008};
    RunPhase(PT_INIT, 3);
    ASSERT_TRUE(tx->SetupCurrent(kMeasure));
    // The limits have to reach the controller before the phase can fail, so the checks below hold
    // whether or not it throws.
    try {
        RunPhase(PT_TXSETUP, 4);
    } catch (const Exception&) {
        // a 1 mA window on this load may or may not reach a working point
    }
    EXPECT_FLOAT_EQ(env.State().limitLow[0], 0.001f);
    EXPECT_FLOAT_EQ(env.State().limitHigh[0], 0.001f);
}

TEST_F(TransmitterTest, SetUpIsArmedOncePerInitAndNeedsACurrentDipole)
{
    Make();
    RunPhase(PT_INIT, 1);
    EXPECT_TRUE(tx->SetupCurrent(kMeasure));
    EXPECT_TRUE(tx->IsSetupPending());
    RunPhase(PT_TXSETUP, 2);
    EXPECT_FALSE(tx->IsSetupPending());
    EXPECT_GT(tx->GetOutputCurrent(), 0);
    // Set-up was used up by PT_TXSETUP and no new PT_INIT has run, so arming again is an error.
    EXPECT_THROW(tx->SetupCurrent(kMeasure), BadParameter);

    views.currentDipole = false; // an SP measure
    // There is still no new PT_INIT, yet this returns false instead of throwing: a missing dipole
    // is noticed before the once-per-init rule applies. The current from the earlier set-up is
    // cleared as well.
    EXPECT_FALSE(tx->SetupCurrent(kMeasure));
    EXPECT_EQ(tx->GetOutputCurrent(), 0);
}

TEST_F(TransmitterTest, NoContactAfterSetUpIsAnErrorNeverAGoodCurrent)
{
    Make();
    env.State().faults.noContact = true;
    RunPhase(PT_INIT, 1);
    ASSERT_TRUE(tx->SetupCurrent(kMeasure));
    // Drops messages from construction and PT_INIT, so the text searched below comes from the
    // set-up phase.
    logCapture.Clear();
    EXPECT_THROW(RunPhase(PT_TXSETUP, 2), NoContact);
    const std::string err = logCapture.Text();
    EXPECT_NE(err.find("Transmitter set-up without current: load"), std::string::npos) << err;
    // The transmitter object and the simulated controller are checked separately, since either
    // could still claim to be on after the failure.
    EXPECT_EQ(tx->GetOutputCurrent(), 0);
    EXPECT_FALSE(tx->IsOn());
    EXPECT_FALSE(env.State().on);
}

TEST_F(TransmitterTest, TheLoadRoutedToTheTransmitterSetsTheCurrent)
{
    // 2 x 500 Ω contacts and 300 Ω of earth between the current electrodes.
    env.State().routedLoad = [] { return 500.0 + 500.0 + 300.0; };
    views.settings.CurrentLimit = {0.001, 2.5};
    views.settings.VoltageLimit = {0, 600};
    views.settings.PowerLimit = {0, 250};
    Make();
    RunPhase(PT_INIT, 1);
    tx->SetupCurrent(kMeasure);
    RunPhase(PT_TXSETUP, 2);
    // min(2.5 A, 600 V / 1300 Ω, √(250 W / 1300 Ω))
    const double expected = std::min({2.5, 600.0 / 1300, std::sqrt(250.0 / 1300)});
    EXPECT_NEAR(tx->GetOutputCurrent(), expected, 1e-6);
    ChannelInfo r;
    ASSERT_TRUE(tx->FillInfo(5, 0, r));
    EXPECT_FLOAT_EQ(float(r.value), 1300.0f);
    ASSERT_TRUE(tx->FillInfo(6, 0, r));
    EXPECT_NEAR(r.value, expected, 1e-6);
    // The voltage is current times load, about 570 V. An error of 1e-6 A grows 1300-fold in it,
    // hence the wider tolerance.
    ASSERT_TRUE(tx->FillInfo(1, 0, r));
    EXPECT_NEAR(r.value, expected * 1300, 1e-3);
}

TEST_F(TransmitterTest, ElectrodeTestCodesFollowTheContactResistance)
{
    Make();
    views.settings.ElectrodeResistanceBadLimit = {1000, 300000};
    struct Case {
        double load;
        bool open;
        int code;
    };
    // With limits of 1000 and 300000 Ω, 500 lies below and gives 4, 5000 lies between and gives 3,
    // and 400000 lies above and gives 2. An open contact also gives 2, whatever load is set.
    for (const Case& c : {Case{500, false, 4}, Case{5000, false, 3}, Case{400000, false, 2}, Case{500, true, 2}}) {
        SCOPED_TRACE(c.load);
        env.State().loadOhm = c.load;
        env.State().faults.noContact = c.open;
        POLocker lock(__FILE__, __LINE__);
        ASSERT_TRUE(tx->ElectrodeTestStart(kMeasure));
        ElectrodeTestResult result;
        EXPECT_TRUE(tx->ElectrodeTestCheck(kMeasure, &result, nullptr));
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(env.State().on); // the test current is switched off again
        // With an open contact the configured load is not what the test sees, so no resistance is
        // compared.
        if (!c.open) {
            EXPECT_FLOAT_EQ(float(result.resistance), float(c.load));
        }
        tx->ElectrodeTestStop();
    }
    // The test current is the settings' one, below the current limit.
    EXPECT_FLOAT_EQ(env.State().limitHigh[0], float(views.settings.ElectrodeTestCurrentAmpere));
}

TEST_F(TransmitterTest, APhaseProgramSwitchesCurrentAndPolarityAtEachSync)
{
    Make();
    struct Step {
        int type;
        bool on;
        int polarity;
        unsigned char send;
    };
    // Init, set-up (current flows from the set-up instant), on, reversal, off, done.
    const Step steps[] = {
        {PT_INIT, false, 1, 0},   {PT_TXSETUP, true, 1, 1}, {PT_TXON, true, 1, 1},
        {PT_POLARITYSWITCH, true, -1, 1}, {PT_TXOFF, false, -1, 0}, {PT_DONE, false, -1, 0},
    };
    // The mark keeps rising across both measures, so no two phases share one.
    int mark = 10;
    // The first measure ends reversed; the transmitter keeps what it was
    // sent, and the second measure must still start forward.
    for (int measure = 1; measure <= 2; ++measure) {
        SCOPED_TRACE(measure);
        for (const Step& s : steps) {
            SCOPED_TRACE(GetPhaseTypeName(s.type));
            RunPhase(s.type, ++mark);
            // Arming belongs after PT_INIT and before PT_TXSETUP, and has to be repeated for the
            // second measure.
            if (s.type == PT_INIT)
                ASSERT_TRUE(tx->SetupCurrent(kMeasure));
            EXPECT_EQ(env.State().on, s.on);
            EXPECT_EQ(tx->IsOn(), s.on);
            // Polarity is compared while current flows. At the second PT_INIT the controller may
            // still hold the reversed polarity of the first measure, which is allowed until
            // set-up.
            if (s.on) {
                EXPECT_EQ(env.State().polarity, s.polarity);
                EXPECT_EQ(env.State().SignedCurrent() > 0, s.polarity > 0);
            }
            // What the FPGA holds since this phase's start instant.
            EXPECT_EQ(ExtOutBits() >> 5 & 1, s.send);
            EXPECT_EQ(ExtOutBits() & 0x0F, 0);
        }
    }
}

TEST_F(TransmitterTest, TheGuardPutsTheTransmitterToStandbyWhenAProgramThrows)
{
    Make();
    {
        POLocker lock(__FILE__, __LINE__);
        // tx gives up the pointer here and is null afterwards, so the rest of the test reaches the
        // transmitter through PhaseObjects.
        PhaseObjects::Instance()->SetTransmitter(tx.release());
    }
    try {
        // Declared inside the try block, so its destructor runs during unwinding, before the
        // handler and the checks after it.
        TransmitterOffGuard guard;
        RunPhase(PT_INIT, 1);
        {
            // The lock has its own block so that it is gone before RunPhase takes another.
            POLocker lock(__FILE__, __LINE__);
            PhaseObjects::Instance()->GetTransmitter()->SetupCurrent(kMeasure);
        }
        RunPhase(PT_TXSETUP, 2);
        // Proves that current was flowing, without which the final off check would mean nothing.
        ASSERT_TRUE(env.State().on);
        throw std::runtime_error("measure failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(env.State().on);
    EXPECT_EQ(env.State().mode, 1); // standby
}

TEST_F(TransmitterTest, ReadinessFollowsTheEmergencyStopAndAForcedReadyLine)
{
    env.State().buildNumber = "990"; // before the controller drove its ready line
    Make();
    EXPECT_TRUE(tx->IsReady());
    env.State().faults.emergencyStop = true;
    EXPECT_FALSE(tx->IsReady());
    EXPECT_FALSE(tx->IsFastMode());
    EXPECT_FALSE(tx->UsesMarginSetting()); // software number not above 996
    env.State().faults.emergencyStop = false;
    tx.reset();
    // Written while no transmitter exists, so the next one is built with it. The build number is
    // still 990, yet fast mode is now expected.
    ASSERT_TRUE(WriteConfigBool("/TX/ForceUseSpiReady", true));
    Make();
    EXPECT_TRUE(tx->IsFastMode());
}

} // namespace
} // namespace korvalin
