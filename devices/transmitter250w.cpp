/*
 * Drives the transmitter over its link, either in step with the measuring phases or directly for
 * the electrode test and SetupCurrentFromState. PT_INIT makes the next SetupCurrent reload the
 * limits from the settings. In PT_TXSETUP, prepare sends the limits, SyncSignal starts the auto
 * set-up, the started step waits for it, and finish either takes over the measured current or
 * throws. On and off commands go out in SyncSignal, while DoPhaseAction prepares the external
 * output for them. Status words and extra values gathered on the way are kept for FillInfo.
 */
#include "devices/transmitter250w.h"

#include "acqbase/acqsettings.h"
#include "acqbase/phase.h"
#include "core/config.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/measure_views.h"
#include "devices/phase_objects.h"
#include "devices/tx_status.h"
#include "hw/fpga_reg.h"
#include "storage/position.h"
#include "storage/task.h"

#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#define wxLOG_COMPONENT "devices/transmitter250w"

namespace korvalin {

namespace {
// Trace mask; wxLogTrace shows these messages only while the mask is enabled.
const char* const kTraceTx = "Tx";

const AcqSettings* SettingsOf(ChannelAssignment* ca)
{
    // Null when no measure views are installed, so callers need a fallback: SetupCurrent keeps its
    // present limits, and the electrode test uses fixed resistance bounds.
    MeasureViews* views = GetMeasureViews();
    return views ? views->GetSettings(ca) : nullptr;
}

// The voltage, power, power-loss and margin windows of the settings.
void CopyLoadLimits(const AcqSettings& s, TxLimits& limits)
{
    // The current window is left out on purpose of the callers: SetupCurrent copies it from the
    // settings itself, while ElectrodeTestStart builds one from the test current.
    limits.voltageLow = s.VoltageLimit.Low;
    limits.voltageHigh = s.VoltageLimit.High;
    limits.powerLow = s.PowerLimit.Low;
    limits.powerHigh = s.PowerLimit.High;
    limits.powerLossLow = s.PowerLossLimit.Low;
    limits.powerLossHigh = s.PowerLossLimit.High;
    limits.marginLow = s.MarginLimit.Low;
    limits.marginHigh = s.MarginLimit.High;
}

bool HasCurrentDipole(ChannelAssignment* ca)
{
    // Without measure views the answer is false, which makes SetupCurrent report that there is no
    // current to set up.
    MeasureViews* views = GetMeasureViews();
    return views && views->HasCurrentDipole(ca);
}

// Position id of the active task's current position (its record is made when
// missing), -1 when there is no task.
int ActivePositionId(Project* project)
{
    Instrument* instrument = Instrument::Find();
    Task* task = instrument ? instrument->GetTask() : nullptr;
    TaskPosition* position = task ? task->GetPosition() : nullptr;
    return position ? position->GetPositionID(project) : -1;
}
} // namespace

K7Transmitter::K7Transmitter(const char* devicePath, std::unique_ptr<TxReadyLine> readyLine)
    : Transmitter(L"Tx"), link(devicePath, std::move(readyLine))
{
    InstallTxStatusDecoding();
    setupTiming.Reset();
    std::uint8_t info[kTxInfoSize] = {};
    link.ReadProductInfo(info);
    Restart();
    {
        // If the lock is not obtained, nothing is read and the members keep their initial values.
        ConfigLock lock;
        if (lock.IsOk()) {
            // Without a config entry the margin limit is used for software numbers above 996: 997
            // turns it on, 996 does not.
            useMarginSetting = ReadConfigBool(lock, "/TX/UseMarginSetting", link.SoftwareNumber() > 996);
            // The entry can only turn fast mode on; false leaves the link's own choice alone.
            if (ReadConfigBool(lock, "/TX/ForceUseSpiReady", false))
                link.SetFastMode(true);
        }
    }
    {
        ConfigLock lock;
        if (lock.IsOk()) {
            usePowerLossSetting = ReadConfigBool(lock, "/TX/UsePowerLossSetting", false);
            useVoltageRegulatorGain = ReadConfigBool(lock, "/TX/UseVoltageRegulatorGain", false);
            voltageRegulatorGain = ReadConfigDouble(lock, "/TX/VoltageRegulatorGain", 0.6);
        }
    }
}

// Standby has to be called here: by the time the base destructor runs, the virtual call would
// reach the empty base version.
K7Transmitter::~K7Transmitter() { Standby(); }

void K7Transmitter::Standby() { link.Standby(); }

void K7Transmitter::Restart()
{
    // Drop the extra values so that FillInfo does not report figures read before the restart.
    extraRaw27 = extraValue27 = extraRaw28 = extraValue28 = 0;
    link.txrxRestart();
}

bool K7Transmitter::IsReady()
{
    // Without a protocol table the value is not queried and the transmitter counts as ready.
    if (!TxSpi::CurrentTable())
        return true;
    std::int32_t raw = -1;
    float value = 0;
    // A failed read leaves raw at -1: not ready, never a false "safe".
    link.GetValue(13, raw, value);
    return raw == 0;
}

bool K7Transmitter::Poll()
{
    link.SendNull();
    return true;
}

double K7Transmitter::GetMaxPower()
{
    // The figure comes from the transmitter's own limit, not from the window in limits.
    float lo = 0, hi = 0;
    link.GetLimit(kLimitPower, 0, lo, hi);
    return hi;
}

void K7Transmitter::SendLimits(double marginLow)
{
    // The current window is fitted into the range the transmitter reports, without changing
    // limits. A wanted 0.0005 to 2.5 against a reported 0.001 to 2 is sent as 0.001 to 2. The
    // outer max keeps the upper bound from falling below the transmitter's minimum.
    float minI = 0, maxI = 0;
    link.GetLimit(kLimitCurrent, 0, minI, maxI);
    const double low = std::max(limits.currentLow, double(minI));
    const double high = std::max(std::min(limits.currentHigh, double(maxI)), double(minI));
    link.SetLimit(kLimitCurrent, float(low), float(high));
    link.SetLimit(kLimitVoltage, float(limits.voltageLow), float(limits.voltageHigh));
    link.SetLimit(kLimitPower, float(limits.powerLow), float(limits.powerHigh));
    link.SetLimit(kLimitPowerLoss, float(limits.powerLossLow), float(limits.powerLossHigh));
    // The lower margin comes from the caller, since the phase set-up and SetupCurrentFromState use
    // different values.
    if (useMarginSetting)
        link.SetLimit(kLimitMargin, float(marginLow), float(limits.marginHigh));
    // The gain is a single value: it travels in the low slot and the high slot is 0.
    if (useVoltageRegulatorGain)
        link.SetLimit(kLimitRegulatorGain, float(voltageRegulatorGain), 0.0f);
}

void K7Transmitter::SetExtOutKeep(unsigned char send)
{
    // One lock spans the read and the write, so the other fields, polarity among them, survive and
    // no change made in between is lost.
    LockedPO check(__FILE__, __LINE__);
    if (PhaseObjects* po = PhaseObjects::Instance()) {
        ExtOut e = po->GetExtOut();
        e.send = send;
        po->SetExtOut(e);
    }
}

void K7Transmitter::SetExtOutIdle()
{
    LockedPO check(__FILE__, __LINE__);
    if (PhaseObjects* po = PhaseObjects::Instance()) {
        // Starts from a default ExtOut instead of the present one, so whatever an earlier phase
        // left there is discarded.
        ExtOut e;
        e.pol = 1;
        po->SetExtOut(e);
    }
}

bool K7Transmitter::SetupCurrent(ChannelAssignment* ca)
{
    // Runs once after each PT_INIT. Without settings the old limits stay, but the flag is still
    // cleared and a set-up becomes pending.
    if (reloadLimits) {
        if (const AcqSettings* s = SettingsOf(ca)) {
            limits.currentLow = s->CurrentLimit.Low;
            limits.currentHigh = s->CurrentLimit.High;
            CopyLoadLimits(*s, limits);
        }
        reloadLimits = false;
        limits.autoSetupValue = 0;
        setupPending = true;
    }
    // A measure without a current dipole is no error: the pending set-up is dropped and false
    // tells the caller that no current will flow.
    if (!HasCurrentDipole(ca)) {
        setupPending = false;
        outputCurrent = 0;
        return false;
    }
    // The reload above makes a set-up pending after PT_INIT, and a successful PT_TXSETUP clears
    // it. Calling again with neither a reload nor a pending set-up ends here.
    if (!setupPending) {
        wxLogDebug("*** No valid current rang: Request:%f State now:%f", limits.requestedCurrent, outputCurrent);
        throw BadParameter(10, 0, 0, "Transmitter can not find valid current range");
    }
    return true;
}

void K7Transmitter::DoPhaseAction(ChannelAssignment*, int type)
{
    // Raised for whichever step of PT_INIT arrives, so SetupCurrent reads the settings afresh for
    // the new measure. The phase comes in as type, but the step is read from the member action,
    // which must be set before the call.
    if (type == PT_INIT)
        reloadLimits = true;
    switch (type) {
    case PT_INIT:
        if (action == PPrepare) {
            link.NoOp();
            if (restartRequested) {
                link.txrxRestart();
                // Cleared after the restart, so a restart that throws leaves the request standing.
                restartRequested = false;
            }
            link.ResetToIdle();
            // The transmitter keeps the polarity it was last given (the
            // previous measure may have ended reversed): every measure starts
            // from the one recorded for its phases.
            limits.polarity = 1;
            link.SetPolarity(limits.polarity, 1);
            SetExtOutIdle();
        } else if (action == PFinish) {
            link.ReadReady();
        }
        break;
    case PT_DONE:
        if (action == PPrepare) {
            SetExtOutIdle();
            wxLogTrace(kTraceTx, "Current OFF!");
            ReadExtraValues();
        }
        break;
    case PT_RES:
        if (action == PPrepare) {
            // New faults are added to those already held, so one seen earlier is not lost. The
            // next PT_TXSETUP clears them.
            faultStatus |= link.ReadFaults();
            link.CheckStatus(faultStatus, true, __FILE__, __LINE__);
        }
        break;
    case PT_IP:
    case PT_IPOFF:
        if (action == PPrepare) {
            SetExtOutKeep(0);
            wxLogTrace(kTraceTx, "Current IP OFF!");
        }
        break;
    case PT_TXSETUP:
        if (action == PPrepare) {
            // Cleared first, so that after a timeout setupStatus stays 0 instead of showing the
            // previous set-up.
            setupStatus = faultStatus = 0;
            wxLogTrace(kTraceTx, "Try current: %4f rangeid=%2d ", outputCurrent, GetRangeId());
            // The limits must be in place before SyncSignal starts the auto set-up. The lower
            // margin is fixed at 1.0001 here, whatever limits.marginLow holds.
            SendLimits(1.0001);
            SetExtOutKeep(1);
        } else if (action == PStarted) {
            // A timeout is only logged; the finish step reads the status again and decides whether
            // the set-up failed.
            if (link.WaitForAutoSetup())
                setupStatus = link.StatusWord();
            else
                wxLogError("*** SETUP Timeout txrxReady 0x%08x", unsigned(link.StatusWord()));
            setupTiming.Stamp();
        } else if (action == PFinish) {
            link.ReadStatus(false);
            try {
                link.CheckStatus(link.StatusWord(), true, __FILE__, __LINE__);
            } catch (...) {
                // A fault found here means no usable current: never leave the
                // set-up looking like a good one.
                ReportNoCurrent(link.StatusWord());
                throw;
            }
            link.ReadFaults();
            link.ReadReady();
            faultStatus = link.StatusWord();
            if (link.IsTransmitting()) {
                // From here on outputCurrent is the current the transmitter measured, not the
                // requested one.
                outputCurrent = link.Status().adValue[0];
                setupPending = false;
                wxLogTrace(kTraceTx, "Current OK! %f", outputCurrent);
                break;
            }
            link.PrintFault(faultStatus);
            ReportNoCurrent(faultStatus);
            // Thrown before setupPending is cleared, so a set-up that failed for lack of contact
            // can still be pending, unlike the general failure below.
            if (link.IsNoContact())
                throw NoContact(10, 0, int(faultStatus), "No contact. Can not transmit current.");
            setupPending = false;
            wxLogTrace(kTraceTx, "Current FAIL! %f", outputCurrent);
            throw TxChannelException(10, 0, int(faultStatus), "Transmitter setup fail.");
        }
        break;
    case PT_TXON:
        if (action == PPrepare) {
            SetExtOutKeep(1);
            wxLogTrace(kTraceTx, "Current ON! %f", outputCurrent);
        }
        break;
    case PT_TXOFF:
        if (action == PPrepare) {
            SetExtOutKeep(0);
            wxLogTrace(kTraceTx, "Current OFF!");
        }
        break;
    case PT_POLARITYSWITCH:
        // Only the stored sign flips here, 1 to -1 and back; SyncSignal sends it at the sync.
        if (action == PPrepare)
            limits.polarity = limits.polarity == 1 ? -1 : 1;
        break;
    default:
        break;
    }
}

void K7Transmitter::ReportNoCurrent(std::uint32_t status)
{
    // Corrects the bookkeeping only, restarting the stopwatch as off time; no command goes to the
    // transmitter.
    SetOnState(false);
    outputCurrent = 0;
    const TxStatusRecord st = link.Status();
    // Say what the transmitter saw, so the operator can find the electrodes
    // (the measure adds which pair it drove).
    wxLogError("Transmitter set-up without current: load %g ohm, current %g A, status 0x%08x",
               double(st.estimatedLoad), double(st.adValue[0]), unsigned(status));
}

void K7Transmitter::SyncSignal(ChannelAssignment*, int, int ps, int)
{
    wxASSERT_MSG(ps == PSync, "ps == PSync");
    if (ps != PSync)
        return;
    // The phase is taken from the member phaseType, not from the arguments.
    switch (phaseType) {
    case PT_DONE:
    case PT_IP:
    case PT_IPOFF:
    case PT_TXOFF:
        // The command goes out before SetOnState, so off time starts once the command has been
        // issued.
        link.SetOn(0, 1);
        SetOnState(false);
        break;
    case PT_INIT:
        // No command is needed, because the prepare step of PT_INIT has already reset the link to
        // idle.
        SetOnState(false);
        break;
    case PT_TXSETUP:
        // Old status bits must go before the auto set-up starts, or the wait and the checks after
        // it could take them for its result.
        link.ClearStatus();
        SetOnState(true);
        // Restarted here and stamped in the started step, so setupTiming covers the auto set-up
        // and the wait for it.
        setupTiming.Reset();
        link.AutoSetup(float(limits.autoSetupValue));
        break;
    case PT_TXON:
        link.SetOn(1, 1);
        SetOnState(true);
        break;
    case PT_POLARITYSWITCH:
        // Sends the sign flipped in the prepare step. SetOnState then restarts the on time, which
        // therefore counts from the latest reversal.
        link.SetPolarity(limits.polarity, 1);
        SetOnState(true);
        break;
    default:
        break;
    }
}

void K7Transmitter::ReadExtraValues()
{
    std::int32_t raw = 0;
    float value = 0;
    // Value 26 tells how many values exist, and an index is read only when the count is above it:
    // 27 reads neither, 28 reads value 27, 29 reads both. Values not read keep their former
    // contents. Since raw starts at 0, a read that does not write it counts as none.
    link.GetValue(26, raw, value);
    const std::int32_t count = raw;
    if (count > 27) {
        link.GetValue(27, raw, value);
        extraRaw27 = raw;
        // The cast drops the fraction, so 2.9 is kept as 2.
        extraValue27 = static_cast<std::int32_t>(value);
        if (count > 28) {
            link.GetValue(28, raw, value);
            extraRaw28 = raw;
            extraValue28 = static_cast<std::int32_t>(value);
        }
    }
}

bool K7Transmitter::FillInfo(int dataType, int index, ChannelInfo& info) const
{
    // Only index 0 of data types 1, 5, 6 and 13 is answered here; the rest goes to Channel. A type
    // added to the switch must be added to this test too.
    if (index != 0 || (dataType != 1 && dataType != 5 && dataType != 6 && dataType != 13))
        return Channel::FillInfo(dataType, index, info);
    const TxStatusRecord st = link.Status();
    info.channel = channelNo;
    info.index = index;
    info.dataType = dataType;
    info.sdev = 0;
    switch (dataType) {
    case 1:
        // The size of the difference between two readings, without its sign: 120 and -80 give 200.
        info.value = std::fabs(double(st.adValue[2]) - double(st.adValue[1]));
        info.adValue = st.vgVoltageDa;
        info.adRange = st.vgRange;
        break;
    case 5:
        info.value = st.estimatedLoad;
        // The load carries the status of the auto set-up, while the current below carries
        // faultStatus, which PT_RES keeps adding to.
        info.status = int(setupStatus);
        break;
    case 6:
        info.value = st.adValue[0];
        info.adValue = st.cgCurrentDa;
        info.adRange = st.cgRange;
        info.status = int(faultStatus);
        break;
    case 13:
        info.value = st.temperature[2];
        // The raw value and range fields carry the extra values from ReadExtraValues here, and
        // status carries extraRaw27; they do not describe the temperature in value.
        info.adValue = extraRaw28;
        info.adRange = extraValue28;
        info.status = extraRaw27;
        break;
    }
    return true;
}

bool K7Transmitter::ElectrodeTestStart(ChannelAssignment* ca)
{
    if (FPGAReg* fpga = GetFPGAReg())
        fpga->SetExtMark(0, 0, 0, 0, 0, 1, 0);
    // The test does not pass through PT_INIT, so a requested restart has to be served here as
    // well.
    if (restartRequested) {
        link.txrxRestart();
        restartRequested = false;
    }
    link.ResetToIdle();
    const AcqSettings* s = SettingsOf(ca);
    if (s)
        CopyLoadLimits(*s, limits);
    limits.autoSetupValue = 0;
    float minI = 0, maxI = 0;
    link.GetLimit(kLimitCurrent, 0, minI, maxI);
    // The test current may not exceed the upper current limit of the settings: 0.5 A with a limit
    // of 0.2 A becomes 0.2 A. Without settings the present upper limit is used.
    double high = s ? s->ElectrodeTestCurrentAmpere : limits.currentHigh;
    if (s && high > s->CurrentLimit.High)
        high = s->CurrentLimit.High;
    // This replaces the measuring window in limits. The next PT_INIT leads SetupCurrent to load it
    // from the settings again.
    limits.currentLow = minI;
    limits.currentHigh = high;
    wxLogDebug("Test current: %f", high);
    link.SetLimit(kLimitCurrent, float(limits.currentLow), float(limits.currentHigh));
    link.SetLimit(kLimitVoltage, float(limits.voltageLow), float(limits.voltageHigh));
    link.SetLimit(kLimitPower, float(limits.powerLow), float(limits.powerHigh));
    link.SetLimit(kLimitPowerLoss, float(limits.powerLossHigh), float(limits.powerLossHigh));
    if (useMarginSetting)
        link.SetLimit(kLimitMargin, 1.00001f, float(limits.marginHigh));
    if (useVoltageRegulatorGain)
        link.SetLimit(kLimitRegulatorGain, float(voltageRegulatorGain), 0.0f);
    return true;
}

bool K7Transmitter::ElectrodeTestStop()
{
    Standby();
    return true;
}

bool K7Transmitter::ElectrodeTestCheck(ChannelAssignment* ca, ElectrodeTestResult* result, Project* project)
{
    // Without a project the position is not looked up, so no position record is made and the
    // result carries -1.
    const int positionId = project ? ActivePositionId(project) : -1;
    link.AutoSetup(0);
    // A timeout does not end the test; the status read next decides the result.
    if (!link.WaitForAutoSetup()) {
        wxLogDebug("*** Tx TIMEOUT 0x%08x", unsigned(link.StatusWord()));
        wxLogError("*** electrode test Timeout txrxReady 0x%08x", unsigned(link.StatusWord()));
    }
    link.ReadStatus(false);
    // Remembered before the current is switched off, because the grading below depends on whether
    // it flowed during the test.
    const bool transmitting = link.IsTransmitting();
    if (transmitting)
        link.SetOn(0, 1);
    SetOnState(false);
    const TxStatusRecord st = link.Status();
    const double r = st.estimatedLoad;
    const AcqSettings* s = SettingsOf(ca);
    // Resistance bounds in ohm for when there are no settings.
    const double low = s ? s->ElectrodeResistanceBadLimit.Low : 1000.0;
    const double high = s ? s->ElectrodeResistanceBadLimit.High : 300000.0;
    const std::uint32_t status = link.StatusWord();
    int code;
    double current;
    // With current flowing, the resistance grades the electrode. With the bounds 1000 and 300000,
    // 500 gives 4, both 1000 and 300000 give 3, and 300001 gives 2. A no-contact report gives 2
    // whatever the resistance.
    if (transmitting) {
        current = st.cgCurrent;
        if (link.IsNoContact())
            code = 2;
        else if (r < low)
            code = 4;
        else if (r <= high)
            code = 3;
        else
            code = 2;
    } else {
        current = 0;
        // Missing contact is an ordinary outcome of this test, so its bits are masked out before
        // CheckStatus, which may throw, and graded as 2 instead. Other failures get 1. Without a
        // table the mask is 0 and the code is 1.
        const TxProtocolTable* table = TxSpi::CurrentTable();
        const std::uint32_t noContactBits = table ? table->noContactMask : 0;
        if (link.IsFatalError())
            link.CheckStatus(status & ~noContactBits, true, __FILE__, __LINE__);
        link.PrintFault(status);
        code = (status & noContactBits) ? 2 : 1;
    }
    if (result) {
        result->status = status;
        result->code = code;
        result->resistance = r;
        result->current = current;
        result->positionId = positionId;
    }
    // The result is filled in before this point, so a caller that gets false can still read the
    // code and status.
    return !link.IsFatalError();
}

std::uint32_t K7Transmitter::SetupCurrentFromState(const TxLimits& state)
{
    setupStatus = faultStatus = 0;
    // Replaces the whole state, limit windows and polarity included, so it must come before
    // SendLimits, which reads limits.
    limits = state;
    wxLogTrace(kTraceTx, "Try current: %4f rangeid=%2d ", outputCurrent, GetRangeId());
    // The lower margin is kept at 1.0001 or more: the default 1.0 is raised to 1.0001, while 1.05
    // goes out unchanged.
    SendLimits(limits.marginLow > 1.0001 ? limits.marginLow : 1.0001);
    if (FPGAReg* fpga = GetFPGAReg())
        fpga->SetExtMark(0, 0, 0, 0, 1, 1, 0);
    // The mode change must be over before the auto set-up is started.
    link.WaitForModeChangeDone();
    link.AutoSetup(0);
    const bool ok = link.WaitForAutoSetup();
    link.ReadStatus(false);
    // Taken before the switch-off below, so the returned word describes the set-up itself.
    // Failures are logged and show in this word; the method throws nothing of its own and leaves
    // outputCurrent, the on state and setupPending alone.
    const unsigned status = link.StatusWord();
    if (link.IsFatalError())
        wxLogError("*** FATAL ERROR 0x%08x ", status);
    if (!ok)
        wxLogError("***** TIMEOUT 0x%08x ", status);
    if (link.IsNoContact())
        wxLogError("***** NO CONTACT 0x%08x", status);
    else if (!link.IsTransmitting())
        wxLogError("***** Current setup FAIL 0x%08x", status);
    // A timeout switches the current off even if the transmitter reports that it is transmitting.
    if (!link.IsTransmitting() || !ok) {
        link.SetOn(0, 0);
        wxLogError("***** Not transmitting after autosetup");
    }
    return status;
}

} // namespace korvalin
