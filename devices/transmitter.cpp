/*
 * Keeps the state that transmitters share and chooses currents and ranges for a given load.
 * FindValidCurrentRange asks the active ranges what they can drive, holds the answer against the
 * current window in limits through ClampCurrent and keeps the largest; SelectCurrentFromList does
 * the choice for fixed currents. SetOnState restarts a single stopwatch that serves on time and
 * off time alike. Construction, destruction and the off guard reach PhaseObjects under its lock.
 */
#include "devices/transmitter.h"

#include "acqbase/phase.h"
#include "core/timespec.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/tx_status.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <climits>
#include <cmath>
#include <cstdio>

#define wxLOG_COMPONENT "devices/transmitter"

namespace korvalin {

namespace {
constexpr double kCurrentEpsilon = 2.384185791015625e-7; // 2^-22 A
}

// --- TxLimits ------------------------------------------------------------------

double TxLimits::GetLimit(int type, bool low) const
{
    // A type without a case, such as 3, reads as 0, which a caller cannot tell from a limit that
    // is really 0.
    switch (type) {
    case kLimitCurrent: return low ? currentLow : currentHigh;
    case kLimitVoltage: return low ? voltageLow : voltageHigh;
    case kLimitPower: return low ? powerLow : powerHigh;
    case kLimitPowerLoss: return low ? powerLossLow : powerLossHigh;
    case kLimitMargin: return low ? marginLow : marginHigh;
    case kLimitRegulatorGain: wxLogDebug("**** NOT IMPLEMENTED ***"); return 0.0;
    default: return 0.0;
    }
}

// Low and high are stored without comparing them. If low ends up above high, ClampCurrent refuses
// whatever current it is given.
void TxLimits::SetLimit(int type, bool low, double value)
{
    switch (type) {
    case kLimitCurrent: (low ? currentLow : currentHigh) = value; break;
    case kLimitVoltage: (low ? voltageLow : voltageHigh) = value; break;
    case kLimitPower: (low ? powerLow : powerHigh) = value; break;
    case kLimitPowerLoss: (low ? powerLossLow : powerLossHigh) = value; break;
    case kLimitMargin: (low ? marginLow : marginHigh) = value; break;
    case kLimitRegulatorGain: wxLogDebug("**** NOT IMPLEMENTED ***"); break;
    default: break;
    }
}

// Starts a new request but keeps the limit windows and autoSetupValue as they were.
void TxLimits::Init(double requested)
{
    requestedCurrent = requested;
    polarity = 1;
    measuredVoltage = measuredCurrent = 0;
    wxLogDebug("%s", Dump());
}

wxString TxLimits::Dump() const
{
    return wxString::Format("TXState: Req %f I=%f U=%f Pol=%s", requestedCurrent, measuredCurrent, measuredVoltage,
                            GetPolarityName(polarity));
}

// --- CurrentRange --------------------------------------------------------------

CurrentRange::CurrentRange(int id, double maxCurrent, double maxVoltage, double maxPower, double fsr)
    : Range(0, 1), maxCurrent(maxCurrent), fsr(fsr), maxVoltage(maxVoltage), maxPower(maxPower)
{
    rangeId = id;
    flag = 1; // a transmitter range
    codeLo = 0;
    codeHi = static_cast<std::int32_t>(maxCurrent);
    // The top code 4095 stands for the full scale, so an fsr of 4.095 gives a factor of 0.001 per
    // code.
    scale = Scale(fsr / 4095.0, 0.0);
    wxLogDebug("TX Add Range id=%d Fsr=%fmA scale factor=%g", id, fsr * 1000, fsr / 4096);
}

double CurrentRange::GetMaxCurrent(double load) const
{
    double i = maxCurrent;
    // Voltage allows U/R and power allows sqrt(P/R); the smallest bound wins. With 2.5 A, 600 V
    // and 250 W, a load of 1000 ohm gives 0.6 A by voltage, then 0.5 A by power. A load of 0.001
    // or less skips both bounds, which also avoids a division by zero.
    if (load > 0.001) {
        if (i > maxVoltage / load) {
            i = maxVoltage / load;
            wxLogWarning("Output limited by max voltage");
        }
        if (i > std::sqrt(maxPower / load)) {
            i = std::sqrt(maxPower / load);
            wxLogWarning("Output limited by max power");
        }
    }
    return i;
}

// --- Transmitter ---------------------------------------------------------------

Transmitter::Transmitter(const wchar_t* name) : OutputChannel(0, name, 20)
{
    // isOn starts false, so off time counts from construction until the first SetOnState.
    stopwatchStart = GetClock().Now();
    onTimeStamps.Reset();
    POLocker lock(__FILE__, __LINE__);
    if (PhaseObjects* po = PhaseObjects::Find())
        po->RegisterForSignal(this, true);
}

Transmitter::~Transmitter()
{
    // Unregister before the object goes away, or PhaseObjects would keep a pointer to a dead
    // transmitter.
    POLocker lock(__FILE__, __LINE__);
    if (PhaseObjects* po = PhaseObjects::Find())
        po->UnRegisterForSignal(this);
}

bool Transmitter::IsSetupPending()
{
    // Reading consumes the flag: a second call returns false until a set-up is requested again.
    const bool pending = setupPending;
    setupPending = false;
    return pending;
}

bool Transmitter::SetupCurrent(ChannelAssignment*)
{
    setupPending = true;
    return true;
}

void Transmitter::SetOnState(bool on)
{
    // The stopwatch restarts even when the state does not change, so a repeated call with true
    // begins a new on time.
    isOn = on;
    stopwatchStart = GetClock().Now();
    onTimeStamps.Reset();
}

long Transmitter::GetOnTimeMs() const
{
    if (!isOn)
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Now() - stopwatchStart).count();
    // Where long has 32 bits, the limit is reached after about 24.8 days in one state.
    wxASSERT(ms <= LONG_MAX);
    return static_cast<long>(ms);
}

long Transmitter::GetOffTimeMs() const
{
    if (isOn)
        return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Now() - stopwatchStart).count();
    wxASSERT(ms <= LONG_MAX);
    return static_cast<long>(ms);
}

Clock::TimePoint Transmitter::GetTxOnTimeMsDelay(double ms) const
{
    // The delay counts from onTimeStamps.current, not from the stopwatch, and the result is a
    // point in time rather than a duration.
    struct timespec t = ToTimespec(onTimeStamps.current);
    TimespecAddMilliseconds(t, ms);
    wxLogDebug("TxOnTimer GetMSDELAY %f", ms);
    return FromTimespec(t);
}

double Transmitter::GetMaxCurrent(double load, int& rangeId) const
{
    // The return of 0 leaves rangeId unwritten, as does a loop in which no range offers more than
    // 0. Callers must give rangeId a value first.
    if (activeRanges.empty()) {
        wxLogMessage("*** NO select ");
        return 0;
    }
    double best = 0;
    for (Range* r : activeRanges) {
        auto* cr = dynamic_cast<CurrentRange*>(r);
        wxASSERT_MSG(cr && cr->IsTransmitterRange(), "p && p->m_bTransmitter");
        if (!cr)
            continue;
        const double m = cr->GetMaxCurrent(load);
        wxLogMessage("Now try range: %d Max=%f", cr->GetId(), m);
        // The strict comparison lets the earlier range win a tie.
        if (m > best) {
            wxLogMessage("Select this for now");
            best = m;
            rangeId = cr->GetId();
        }
    }
    wxLogMessage("Select range: %d Max=%f", rangeId, best);
    return best;
}

bool Transmitter::ClampCurrent(double& current, bool clampHigh, bool raiseLow) const
{
    // Works on a copy, so current is unchanged when the result is false. With a window of 0.0005
    // to 2.5, 3.0 becomes 2.5 if clampHigh is set; 0.0001 is refused unless raiseLow is set.
    double v = current;
    if (raiseLow && limits.currentLow > v)
        v = limits.currentLow;
    if (clampHigh && v > limits.currentHigh)
        v = limits.currentHigh;
    if (v < limits.currentLow || v > limits.currentHigh)
        return false;
    current = v;
    return true;
}

int Transmitter::FindValidCurrentRange(double& current, double load) const
{
    if (activeRanges.empty()) {
        wxLogDebug("*** No valid range found for range id=%d", -1);
        return -1;
    }
    double best = 0;
    int result = -1;
    for (Range* r : activeRanges) {
        auto* cr = dynamic_cast<CurrentRange*>(r);
        wxASSERT_MSG(cr && cr->IsTransmitterRange(), "p && p->m_bTransmitter");
        if (!cr)
            continue;
        // The request is cut to what the range can drive at this load, then to the window's top.
        // It is not raised to the window's bottom: a range that cannot reach the lowest allowed
        // current must drop out. For a request of 2 A, ranges able to drive 0.5 A and 1 A give the
        // second one and current becomes 1 A.
        double c = std::min(cr->GetMaxCurrent(load), current);
        if (ClampCurrent(c, true, false) && c > best) {
            result = cr->GetId();
            best = c;
        }
    }
    if (result == -1) {
        wxLogDebug("*** No valid range found for range id=%d", -1);
        return -1;
    }
    wxLogDebug("FindValidCurrentRange I=%f Range=%d", best, result);
    current = best;
    return result;
}

bool Transmitter::SelectCurrentFromList(double request, bool exact)
{
    const FixedCurrent* chosen = nullptr;
    const FixedCurrent* candidate = nullptr;
    // The early break relies on fixedCurrents being in ascending order. From 0.5, 1 and 2, an
    // exact request of 1 takes 1, while an inexact one takes 0.5, the last entry below it. An
    // exact request without a match, such as 1.5, also falls back to the entry below, here 1.
    for (const FixedCurrent& f : fixedCurrents) {
        if (f.current < limits.currentLow || f.current > limits.currentHigh)
            continue;
        const bool equal = std::fabs(f.current - request) < kCurrentEpsilon;
        if (exact && equal) {
            chosen = &f;
            break;
        }
        if (f.current >= request || equal)
            break;
        candidate = &f;
    }
    if (!chosen)
        chosen = candidate;
    if (chosen) {
        selectedCurrentId = chosen->rangeId;
        SetRangeId(chosen->rangeId, false, false);
        outputCurrent = chosen->current;
        wxLogDebug("TX Select %f request=%f", chosen->current, request);
        return true;
    }
    // Clear the selection before throwing, so that a caller who catches the exception does not
    // find the previous current still selected.
    SetRangeId(-1, false, false);
    selectedCurrentId = 0;
    outputCurrent = 0;
    wxLogDebug("***** TX: Error can not find current request=%f", request);
    throw BadParameter(1, 0, 0, wxString());
}

TransmitterOffGuard::~TransmitterOffGuard()
{
    if (released)
        return;
    // The transmitter is looked up when the scope ends, so none need exist when the guard is made.
    // Standby must not let an exception out, because destructors are noexcept and the program
    // would terminate.
    POLocker lock(__FILE__, __LINE__);
    if (PhaseObjects* po = PhaseObjects::Find())
        if (Transmitter* tx = po->GetTransmitter())
            tx->Standby();
}

} // namespace korvalin
