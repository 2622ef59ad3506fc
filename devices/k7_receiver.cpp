/*
 * Drives the receiver's Adc1256 converters through the FPGA, from power-up to running acquisition.
 * The constructor powers them and marks those that answer as installed. SetupMeasure or
 * SetupChannels then gives each converter its inputs, rate, range and in-use flag, and SetupADCs
 * writes these choices to the chips and starts the stream, so it has to come after them.
 * DoPhaseAction calls SetupADCs, auto-ranging and the final stop as the phases go by, and sends
 * messages to the analyzer and the multimeter.
 */
#include "devices/k7_receiver.h"

#include "acqbase/acqsettings.h"
#include "acqbase/phase_info.h"
#include "core/clock.h"
#include "devices/adc1256.h"
#include "devices/board_info.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/phase_timing.h"
#include "hw/fpga_reg.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <utility>

#define wxLOG_COMPONENT "devices/k7_receiver"

namespace korvalin {

namespace {

const char* const kTraceRx = "Rx";
constexpr int kReadyMask = 0x10; // FPGA status: a converter is still busy
// The usual limit for WaitConverters; a full setup replaces it with a longer one for the
// self-calibration.
constexpr int kReadyPolls = 100;

// Only the text is lower-cased, so the word must be given in lower case.
bool Contains(const wxString& text, const char* word) { return text.Lower().Find(word) != wxNOT_FOUND; }

} // namespace

// The first text that matches decides. "Low Current" gives 2, "Current" without "low" gives 3, and
// a list of "Voltmeter" followed by "Low Current" gives 1. 0 means that no text names a
// multimeter.
int MultimeterModeFromTexts(const std::vector<wxString>& texts)
{
    for (const wxString& t : texts) {
        if (Contains(t, "voltmeter"))
            return 1;
        if (Contains(t, "current"))
            return Contains(t, "low") ? 2 : 3;
    }
    return 0;
}

// --- Receiver ------------------------------------------------------------------

Receiver::Receiver(const wchar_t* name) : Device(name, nullptr)
{
    POLocker lock(__FILE__, __LINE__);
    if (PhaseObjects* po = PhaseObjects::Find()) {
        po->RegisterForSignal(this, false);
        // Remembered so that the destructor takes the lock and unregisters only if a registration
        // took place.
        m_registered = true;
    }
}

Receiver::~Receiver()
{
    if (!m_registered)
        return;
    POLocker lock(__FILE__, __LINE__);
    // Looked up again because the phase objects may have gone since the constructor ran.
    if (PhaseObjects* po = PhaseObjects::Find())
        po->UnRegisterForSignal(this);
}

// --- K7Receiver ----------------------------------------------------------------

K7Receiver::K7Receiver() : Receiver(L"NQReceiver")
{
    // An object is made for each converter position, fitted or not. DetectChannels needs them all
    // and finds out which ones answer.
    for (int i = 0; i < kConverters; ++i) {
        adc[i] = new Adc1256(Adc1256::kDevicePath, i);
        wxASSERT_MSG(adc[i] != nullptr, "Failed to allocate adc object");
    }
    detectedChannels = DetectChannels();
    for (int board : {16, 18, 17}) {
        BoardInfo info(Adc1256::kDevicePath, board);
        info.ReadEeprom();
        info.PrintInfo();
        if (board == 16)
            SetCpuBoardRevision(info.GetRevision());
    }
}

K7Receiver::~K7Receiver()
{
    // The FPGA outputs are switched off while the converter objects still exist.
    PowerDown();
    for (Adc1256*& a : adc) {
        delete a;
        a = nullptr;
    }
}

Adc1256* K7Receiver::GetAdc(int n)
{
    wxASSERT_MSG(n < kConverters, "adc_num < 14");
    if (n < 0 || n >= kConverters)
        return nullptr;
    wxASSERT_MSG(adc[n] != nullptr, "adc[adc_num] != __null");
    return adc[n];
}

Channel* K7Receiver::GetChannel(int n)
{
    Channel* channel = GetAdc(n);
    wxASSERT_MSG(channel != nullptr, "channel != __null");
    return channel;
}

// The range test comes first, so a slot index from a setup can be passed without checking it. The
// result also serves as 0 or 1 in the channel counts.
bool K7Receiver::IsPresent(int n) const { return n >= 0 && n < kConverters && adc[n] && adc[n]->installed; }

// Switches on the supplies, waits, then asks each converter. The groups 4 to 7, 8 to 11 and 12 to
// 13 are powered only when every object of the group exists. The installed flags set here are what
// IsPresent reports from then on.
int K7Receiver::DetectChannels()
{
    if (FPGAReg* fpga = GetFPGAReg()) {
        fpga->SetDcdcCtrl(1, 1, 1, 1);
        const int g1 = adc[4] && adc[5] && adc[6] && adc[7];
        const int g2 = adc[8] && adc[9] && adc[10] && adc[11];
        const int g3 = adc[12] && adc[13];
        fpga->SetAdcCtrlHigh(1, g1, g2, g3);
        fpga->SetAdcPower(1, g1, g2, g3);
    }
    // A chip asked before its supply is stable might not answer and would count as absent.
    GetClock().SleepFor(std::chrono::milliseconds(500));
    int count = 0;
    for (Adc1256* a : adc) {
        if (!a)
            continue;
        a->CheckStatus();
        a->installed = a->state == Device::kWorking && a->IsAvailable();
        count += a->installed;
    }
    return count;
}

// The DC/DC supplies go off last, just as DetectChannels switches them on first.
void K7Receiver::PowerDown()
{
    if (FPGAReg* fpga = GetFPGAReg()) {
        fpga->SetAdcCtrlHigh(0, 0, 0, 0);
        fpga->SetAdcPower(0, 0, 0, 0);
        fpga->SetDcdcCtrl(0, 0, 0, 0);
    }
}

// With 12 detected channels and both transmitter monitors among them, the result is 12 with
// monitors and 10 without. A monitor that is absent is not subtracted.
int K7Receiver::GetNumberOfDetectedChannels(bool withMonitors)
{
    int n = detectedChannels;
    if (!withMonitors)
        n -= IsPresent(kAdcTxI) + IsPresent(kAdcTxU);
    return n;
}

int K7Receiver::GetNumberOfChannels(bool withMonitors)
{
    const int monitors = IsPresent(kAdcTxI) + IsPresent(kAdcTxU);
    return detectedChannels - monitors + (withMonitors ? monitors : 0);
}

bool K7Receiver::IsAnyChannelAutoRanging()
{
    for (int i = kConverters - 1; i >= 0; --i)
        if (IsPresent(i) && adc[i]->IsAutoRanging())
            return true;
    return false;
}

bool K7Receiver::IsAnyRangeChangePending()
{
    for (int i = kConverters - 1; i >= 0; --i)
        if (IsPresent(i) && adc[i]->IsRangeChangePending())
            return true;
    return false;
}

// Appends to the list without clearing it.
void K7Receiver::GetCurrentRanges(std::list<ChannelRangeRecord>& out)
{
    for (int i = 0; i < kConverters; ++i)
        if (IsPresent(i) && adc[i]->IsInUse())
            out.push_back(adc[i]->MakeRangeRecord());
}

void K7Receiver::CalibrateRanges(CalibrationReport& report)
{
    for (Adc1256* a : adc)
        if (a)
            a->CalibrateRanges(report);
}

void K7Receiver::SetClock(bool is60Hz)
{
    clock60Hz = is60Hz;
    if (FPGAReg* fpga = GetFPGAReg())
        is60Hz ? fpga->SetClock60Hz() : fpga->SetClock50Hz();
}

// For converters that are present but not in use. They get the common sample rate too, and a
// locked range, since nobody evaluates their signal.
void K7Receiver::SetIdle(Adc1256& a, double sampleRate)
{
    a.UseDefaultInputs();
    a.SetSampleRate(sampleRate);
    a.SetRangeId(a.GetIdleRangeId(), true, false);
}

void K7Receiver::SetupMeasure(ChannelAssignment* ca)
{
    ReceiverMeasureSetup s;
    ReceiverMeasureView* view = GetReceiverMeasureView();
    const bool haveSetup = view && view->Read(ca, s);

    // Clears the flags of the previous measure first; otherwise a converter that is no longer
    // assigned would stay in the enable mask.
    for (Adc1256* a : adc)
        if (a)
            a->SetInUse(false);
    // The comparison is exact: any other frequency selects the 50 Hz clock.
    SetClock(s.baseFreqHz == 60.0);
    const double rate = s.effectiveSampleRateHz;

    for (const ReceiverMeasureSetup::Slot& slot : s.slots) {
        if (!IsPresent(slot.index))
            continue;
        Adc1256& a = *adc[slot.index];
        const Range* r = a.FindRange(slot.rangeId);
        // Some range ids carry their own input pair. An unknown range or one without inputs falls
        // back to the default pair, so none is left over from an earlier range.
        if (r && rangeflags::InputsGiven(r->GetId()))
            a.SetDefaultInputs(rangeflags::PosInput(r->GetId()), rangeflags::NegInput(r->GetId()));
        else
            a.UseDefaultInputs();
        a.SetSampleRate(rate);
        a.SetRangeId(slot.rangeId, slot.lock, false);
        a.SetInUse(true);
    }

    if (IsPresent(kAdcTxI)) {
        Adc1256& a = *adc[kAdcTxI];
        a.SetInUse(true);
        a.UseDefaultInputs();
        a.SetSampleRate(rate);
        a.SetRangeId(s.txIRangeId, s.txILock, false);
        // -1 means that no range was chosen. When there is more than one, the range that suits the
        // upper current limit is set and locked; if none suits, the first setting stays.
        if (s.txIRangeId == -1 && a.GetNumberOfRanges(true) > 1)
            if (const Range* r = a.FindRangeFor(s.currentLimitHigh))
                a.SetRangeId(r->GetId(), true, false);
        // The connection bits count here only when the bit of value 8 is set: 10 is passed on as
        // 10, while 2 becomes 0. The voltage monitor below gets them unconditionally.
        a.SetForcedSwitches((s.connectionBits & 8) ? s.connectionBits : 0, Adc1256::ForcedMaskFor(kAdcTxI));
    }
    if (IsPresent(kAdcTxU)) {
        Adc1256& a = *adc[kAdcTxU];
        a.SetInUse(true);
        a.UseDefaultInputs();
        a.SetSampleRate(rate);
        a.SetRangeId(s.txURangeId, s.txULock, false);
        a.SetForcedSwitches(s.connectionBits, Adc1256::ForcedMaskFor(kAdcTxU));
    }
    // Must follow all the assignments above, because whatever is still unused by now is set idle.
    for (int i = kConverters - 1; i >= 0; --i)
        if (IsPresent(i) && !adc[i]->IsInUse())
            SetIdle(*adc[i], rate);

    // Cleared before the early returns, so a request from the previous measure cannot survive into
    // this one.
    multimeterRequested = false;
    if (!haveSetup)
        return;
    view->SetMultimeterMode(ca, 0);
    if (!s.measureHasExtraSetup)
        return;
    static const int kMessages[] = {0, kMsgFlukeVoltage, kMsgFlukeCurrentLow, kMsgFlukeCurrentHigh};
    if (const int mode = MultimeterModeFromTexts(s.externTexts)) {
        view->SetMultimeterMode(ca, mode);
        multimeterRequested = true;
        if (MultimeterMailbox* meter = GetMultimeterMailbox())
            meter->Post(kMessages[mode], 0);
    }
}

// Does the job of SetupMeasure from an explicit table, without a channel assignment. A converter
// that is disabled or absent is taken out of use, and the ranges are locked. No multimeter is
// requested, so the measuring phases post nothing to it.
void K7Receiver::SetupChannels(const ReceiverSetupTable& table)
{
    wxLogDebug("SetupChannels");
    SetClock(table.clock60Hz);
    for (int i = kConverters - 1; i >= 0; --i) {
        if (!adc[i]) {
            wxLogDebug("(null) pointer NO AD");
            continue;
        }
        Adc1256& a = *adc[i];
        const ReceiverSetupTable::Entry& e = table.channels[i];
        if (!IsPresent(i) || !e.enabled) {
            a.SetInUse(false);
            continue;
        }
        a.SetInUse(true);
        if (e.inputsGiven)
            a.SetDefaultInputs(e.posInput, e.negInput);
        else
            a.UseDefaultInputs();
        a.SetSampleRate(table.sampleRate);
        a.SetRangeId(e.rangeId, true, true);
        if (i == kAdcTxI)
            a.SetForcedSwitches((table.connectionBits & 8) ? table.connectionBits : 0, Adc1256::ForcedMaskFor(i));
    }
    for (int i = kConverters - 1; i >= 0; --i)
        if (IsPresent(i) && !adc[i]->IsInUse())
            SetIdle(*adc[i], table.sampleRate);
    multimeterRequested = false;
}

// Without an FPGA the time-out text is logged as well and the result is false.
bool K7Receiver::WaitConverters(int polls, const char* timeoutText)
{
    FPGAReg* fpga = GetFPGAReg();
    if (fpga && fpga->WaitReady(kReadyMask, polls))
        return true;
    wxLogError("%s", timeoutText);
    return false;
}

// The order matters: pause the stream, let the converters become ready, write their registers, set
// the enable mask, calibrate, synchronise and start. A full setup also resets the chips and
// calibrates them; a time-out on the way is logged and the setup goes on.
bool K7Receiver::SetupADCs(bool full)
{
    wxLogTrace(kTraceRx, "SetupADCs");
    AcquisitionControl* acq = GetAcquisitionControl();
    if (adcsRunning) {
        if (acq)
            acq->Pause();
        adcsRunning = false;
    }
    FPGAReg* fpga = GetFPGAReg();
    if (fpga)
        fpga->Spi1(false);
    WaitConverters(kReadyPolls, "**** DRDY-timeout RESET!!");
    if (full) {
        for (int i = kConverters - 1; i >= 0; --i)
            if (IsPresent(i))
                adc[i]->Reset();
        // The ready lines say nothing until each chip has taken its reset.
        for (int i = kConverters - 1; i >= 0; --i)
            if (IsPresent(i))
                adc[i]->WaitQuiet();
        WaitConverters(kReadyPolls, "**** DRDY-timeout RESET!!");
    }
    for (int i = kConverters - 1; i >= 0; --i) {
        if (!IsPresent(i))
            continue;
        Adc1256& a = *adc[i];
        full ? a.ReadConfig() : a.ReadCalibrationRegisters();
        a.PrepareRegisters();
        // At most three attempts, each failed one logged with the converter's index.
        for (int tries = 0; tries < 3 && !a.WriteAdcConfig(true); ++tries)
            wxLogWarning("*** Retry WriteAdcConfig %d", i);
    }

    // Bit 0 is set from the start, whether or not converter 0 is in use. With converters 2 and 12
    // in use the mask is 1 + 4 + 4096 = 0x1005, which has three bits, and the channel count below
    // becomes 4.
    unsigned mask = 1;
    int lowestInUse = -1, lowestPresent = -1;
    for (int i = 0; i < kConverters; ++i) {
        if (!IsPresent(i))
            continue;
        if (lowestPresent < 0)
            lowestPresent = i;
        if (adc[i]->IsInUse()) {
            mask |= 1u << i;
            if (lowestInUse < 0)
                lowestInUse = i;
        }
    }
    enableMask = mask;
    if (fpga) {
        fpga->SetAdcEnable(mask);
        fpga->EnableAdcs(true);
    }
    // The stream runs at the rate of the converters that deliver it; a board
    // without converter 0 must not take the rate from an absent chip.
    const int rateSource = lowestInUse >= 0 ? lowestInUse : lowestPresent >= 0 ? lowestPresent : 0;
    if (acq) {
        acq->SetChannelCount(__builtin_popcount(mask) + 1);
        acq->SetSampleRate(Adc1256::GetSampleRate(adc[rateSource]->dataRateCode));
    }

    int polls = kReadyPolls;
    if (full && lowestPresent >= 0)
        polls = static_cast<int>(adc[lowestPresent]->GetSelfCalibrationTime()) * 1000 + 1000;
    if (full) {
        WaitConverters(polls, "**** DRDY-timeout SELFCAL (1)!");
        for (int i = kConverters - 1; i >= 0; --i)
            if (IsPresent(i))
                adc[i]->ReadCalibrationRegisters();
        // Calibration is started on all converters in turn, and the single wait after the loop
        // covers them together.
        for (int i = kConverters - 1; i >= 0; --i)
            if (IsPresent(i))
                adc[i]->SelfCalibrate();
    }
    WaitConverters(polls, "**** DRDY-timeout SELFCAL (2)");
    if (fpga)
        fpga->PulseAdcSync();
    if (acq)
        acq->Start();
    // Tells the next SetupADCs call to pause the stream before it touches the chips.
    adcsRunning = true;
    return true;
}

void K7Receiver::DoPhaseAction(ChannelAssignment* ca, int type)
{
    AcquisitionControl* acq = GetAcquisitionControl();
    // The id that goes with analyzer messages; -1 when there is no view or it cannot read the
    // assignment.
    auto measureId = [&] {
        ReceiverMeasureSetup s;
        ReceiverMeasureView* view = GetReceiverMeasureView();
        return view && view->Read(ca, s) ? s.measureId : -1;
    };
    // Finishing matters only for the Done phase and preparing only for the types in the switch;
    // other actions are ignored.
    if (action == PFinish) {
        if (type == PT_DONE) {
            if (acq)
                acq->Stop();
            adcsRunning = false;
            // Only now: the last phase runs until the Done instant, and its
            // samples are all collected once the acquisition has stopped.
            for (Adc1256* a : adc)
                if (a)
                    a->OpenInputSwitches();
            if (acq)
                acq->PostToAnalyzer(kMsgMeasureDone, measureId());
        }
        return;
    }
    if (action != PPrepare)
        return;
    switch (type) {
    case PT_INIT:
        if (acq) {
            // The analyzer is told first and given time to reach state 1, so that it is ready
            // before SetupADCs starts the stream.
            acq->PostToAnalyzer(kMsgNewMeasure, measureId());
            acq->WaitAnalyzerState(1, 5000);
        }
        SetupADCs(true);
        break;
    case PT_SP:
    case PT_SPIP:
    case PT_RES:
        if (multimeterRequested)
            if (MultimeterMailbox* meter = GetMultimeterMailbox())
                meter->Post(kMsgFlukeMeasure, markId);
        break;
    case PT_AGCINIT:
        for (Adc1256* a : adc)
            if (a)
                a->StartAutoRange(markId);
        break;
    case PT_AGC:
        PhaseActionStatus::Instance().RequestAnalyzerWait(markId);
        break;
    case PT_AGCINIT2:
        for (Adc1256* a : adc)
            if (a)
                a->RestartAutoRange(markId);
        break;
    case PT_ADSETUP:
        wxLogTrace(kTraceRx, "ADC Setup");
        // The new ranges must be applied before SetupADCs, which writes the registers to the chips
        // and restarts the stream.
        for (Adc1256* a : adc)
            if (a)
                a->ApplyRange(markId);
        SetupADCs(true);
        break;
    default: break;
    }
}

} // namespace korvalin
