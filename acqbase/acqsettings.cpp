/*
 * Turns the parameters of one acquisition into phase times, sample counts, measure-mode answers
 * and readable listings. The constructor fills in the defaults and can lay the stored system
 * values over them; after that the public fields may change directly, and the timing queries work
 * from their current values with nothing cached. Timing runs from phase type to seconds, then to
 * whole base-frequency periods, then to a sample count. CompareTo and the dumps turn the fields
 * into text, and Validate tells whether a record can be used.
 */
#include "acqbase/acqsettings.h"

#include "acqbase/phase.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <climits>
#include <cmath>
#include <cstdio>

namespace korvalin {

using namespace strid;

template <typename T>
T& ValueArray<T>::Item(size_t i)
{
    wxASSERT_MSG(i < m_items.size(), "uiIndex < m_nCount");
    return m_items.at(i);
}

template <typename T>
const T& ValueArray<T>::Item(size_t i) const
{
    wxASSERT_MSG(i < m_items.size(), "uiIndex < m_nCount");
    return m_items.at(i);
}

// An index beyond the end is pulled back to the count, so index 9 in an array of 3 appends. The
// value arrives by copy, so an element of the same array may be passed.
template <typename T>
void ValueArray<T>::Insert(T value, size_t index, size_t n)
{
    if (index > m_items.size())
        index = m_items.size();
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(index), n, value);
}

template <typename T>
void ValueArray<T>::RemoveAt(size_t index, size_t n)
{
    if (index >= m_items.size()) {
        wxFAIL_MSG(RemoveAtMessage());
        return;
    }
    // Tested by subtraction because index + n could wrap around for a huge n. With 3 items, index
    // 1 and n 5, n becomes 2 and the tail goes.
    if (n > m_items.size() - index)
        n = m_items.size() - index;
    const auto first = m_items.begin() + static_cast<std::ptrdiff_t>(index);
    m_items.erase(first, first + static_cast<std::ptrdiff_t>(n));
}

template <typename T>
int ValueArray<T>::Index(const T& element, bool fromEnd) const
{
    const size_t n = m_items.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = fromEnd ? n - 1 - k : k;
        if (&m_items[i] == &element)
            return static_cast<int>(i);
    }
    return -1;
}

// The member bodies live in this source file, so other sources can link only the element types
// instantiated here.
template class ValueArray<double>;
template class ValueArray<int>;

namespace {

// lround of a value that may be out of the int range (damaged settings) or NaN.
int ClampedRound(double v)
{
    // NaN fails both range comparisons below and would reach lround, whose result is then
    // unspecified.
    if (std::isnan(v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(std::lround(v));
}

wxString FormatG(double v) { return wxString::Format("%g", v); }

const wchar_t* OnOff(bool v) { return v ? L"On" : L"Off"; }

} // namespace

// The defaults must come first: the fields have no initialisers, and loading keeps the current
// value for most keys that are not stored. If the system database is not open, the defaults simply
// remain.
AcqSettings::AcqSettings(bool loadSystemDefaults)
{
    SetDefaults();
    if (loadSystemDefaults)
        LoadFromSystemDB();
}

// Gives every field a value, so a field added to the class has to be set here too. The timing is
// for 50 Hz: 1000 samples per second make 20 per period, and the windows of 0.01, 0.02 and 0.02 s
// hold 10, 20 and 20 samples.
void AcqSettings::SetDefaults()
{
    ElectrodeTest = 1;
    CurrentLimit = {0.001, 0.2};
    ErrorLimit = 0.01;
    PowerLimit = {0, 150};
    PowerLossLimit = {10, 25};
    VoltageLimit = {0, 600};
    MarginLimit = {1.01, 1.15};
    ElectrodeResistanceBadLimit = {1000, 300000};
    ElectrodeTestCurrentAmpere = 0.02;
    SampleRateHz = 1000;
    BaseFreqHz = 50;
    SP_TimeSec = 1.0;
    Acq_DelaySec = 0.3;
    Acq_TimeSec = 0.5;
    IPSP_TimeSec = 0.5;
    IP_OffTimeSec = 0.5;
    IP_MinOffTimeSec = 0.5;
    IP_WindowSecList.Clear();
    IP_WindowSecList.Add(0.01);
    IP_WindowSecList.Add(0.02);
    IP_WindowSecList.Add(0.02);
    AGC_TimeSec = 0.06;
    SNR_TimeSec = 0;
    MeasureMode = 2;
    Measure_SNR = false;
    DoInitialAGC = false;
    AutoStack = true;
    StackLimits = {1, 4};
    StackNorm = 0;
    SaveDetails = false;
    Fullwaveform = true;
    // One entry per mode number, so the mode serves as index. Modes that are not loggable keep
    // used = false and are passed over by ExpandDataTypes.
    m_BoreholelogSettings.assign(eBoreholeModeCount, BoreholelogSetting(false, 0, 0));
    std::vector<BoreholeModeAssignment> loggable;
    GetLoggableBoreholeModes(loggable);
    for (const BoreholeModeAssignment& m : loggable)
        m_BoreholelogSettings[static_cast<size_t>(m.mode)] = BoreholelogSetting(true, m.mode, m.assignment);
    BoreholeStepUp = 1;
    BoreholeStepDown = 1;
    NumberOfPulses = 4;
}

// The cast turns a negative mode into a huge number, so the single comparison rejects both ends of
// the range.
int AcqSettings::GetBoreholelogAssignment(int mode) const
{
    const bool ok = static_cast<size_t>(mode) < m_BoreholelogSettings.size();
    wxASSERT_MSG(ok, "((size_t)bs.GetModeInt()) < m_BoreholelogSettings.size()");
    return ok ? m_BoreholelogSettings[static_cast<size_t>(mode)].GetAssignment() : 0;
}

void AcqSettings::SetBoreholelogAssignment(int mode, int assignment)
{
    const bool ok = static_cast<size_t>(mode) < m_BoreholelogSettings.size();
    wxASSERT_MSG(ok, "((size_t)bs.GetModeInt()) < m_BoreholelogSettings.size()");
    if (ok)
        m_BoreholelogSettings[static_cast<size_t>(mode)].SetAssignment(assignment);
}

void AcqSettings::ExpandDataTypes(int code, std::vector<int>& list) const
{
    if (code != 14 && code != 15) {
        list.push_back(code);
        return;
    }
    // Assignment 3 matches both directions: a used mode 5 with assignment 3 yields 1005 for code
    // 14 and again for code 15. Without a match nothing is appended.
    const int direction = code == 14 ? 1 : 2;
    for (const BoreholelogSetting& bs : m_BoreholelogSettings)
        if (bs.IsUsed() && (bs.GetAssignment() == direction || bs.GetAssignment() == 3))
            list.push_back(1000 + bs.GetModeInt());
}

// At exactly 60 Hz the nominal rate is raised by 6/5: a nominal 1000 runs as 1200, so a period
// still holds 20 samples, as it does at 50 Hz.
double AcqSettings::GetEffectiveSampleRateHz() const
{
    return BaseFreqHz == 60 ? SampleRateHz * 6 / 5 : SampleRateHz;
}

int AcqSettings::GetSamplesPerPeriod() const
{
    // Without a base frequency a "period" is one second, so the sample
    // counts stay sample rate times seconds.
    if (!(BaseFreqHz > 0))
        return ClampedRound(GetEffectiveSampleRateHz());
    return ClampedRound(GetEffectiveSampleRateHz() / BaseFreqHz);
}

// Multiplies periods by whole samples per period: 0.5 s at 50 Hz and 1000 samples per second is 25
// * 20 = 500. The result is at least 1, even for a zero, negative or NaN time, so it cannot show
// that a phase is absent.
int AcqSettings::GetSamplesForTime(double seconds) const
{
    const double perSecond = BaseFreqHz > 0 ? BaseFreqHz : 1.0;
    const int n = ClampedRound(seconds * perSecond * GetSamplesPerPeriod());
    return n < 1 ? 1 : n;
}

// Goes to the nearest whole period: 0.513 s at 50 Hz is 25.65 periods, hence 26 / 50 = 0.52 s.
// Less than half a period becomes 0. Below 1 Hz the time comes back unchanged, which also keeps a
// zero frequency out of the division.
double AcqSettings::RoundToPeriods(double seconds) const
{
    if (BaseFreqHz < 1)
        return seconds;
    return std::round(BaseFreqHz * seconds) / BaseFreqHz;
}

double AcqSettings::GetIpWindowSum() const
{
    double sum = 0;
    for (size_t i = 0; i < IP_WindowSecList.GetCount(); ++i)
        sum += IP_WindowSecList.Item(i);
    return sum;
}

double AcqSettings::GetTimeSec(int phaseType) const
{
    switch (phaseType) {
    case PT_SP:
    case PT_SPIP:
    case PT_RES:
        return Acq_TimeSec;
    case PT_IP:
    case PT_IPOFF: {
        if (MeasureMode == 6)
            return IP_OffTimeSec;
        // The off phase is stretched when the windows need more room than the set off time. The
        // default windows add up to 0.05 s, so 0.5 s stands.
        const double sum = GetIpWindowSum();
        return sum > IP_OffTimeSec ? sum : IP_OffTimeSec;
    }
    case PT_ACQDELAY:
        // In mode 6, delay plus acquisition must cover the windows. With a window sum of 1.0 s,
        // acquisition 0.5 s and delay 0.3 s, the delay grows to 0.5 s.
        if (MeasureMode == 6) {
            const double sum = GetIpWindowSum();
            if (sum > Acq_TimeSec + Acq_DelaySec)
                return sum - Acq_TimeSec;
        }
        return Acq_DelaySec;
    case PT_CHECKSNR:
        return SNR_TimeSec;
    case PT_AGC:
        return AGC_TimeSec;
    default:
        return 0;
    }
}

double AcqSettings::GetRoundedTimeSec(int phaseType) const
{
    const double t = GetTimeSec(phaseType);
    return phaseType == PT_ACQDELAY ? t : RoundToPeriods(t);
}

// The delay goes in unrounded, other phases as whole periods. A phase of 0 s still counts 1
// sample, so HasSNRTime, not this count, tells whether there is an SNR time.
int AcqSettings::GetSampleCount(int phaseType) const { return GetSamplesForTime(GetRoundedTimeSec(phaseType)); }

double AcqSettings::GetIpWindowSec(unsigned i) const
{
    return i < IP_WindowSecList.GetCount() ? IP_WindowSecList.Item(i) : 0.0;
}

// Here 0 does mean that there is no such window, since an existing one counts at least 1 sample.
int AcqSettings::GetIpWindowSampleCount(unsigned i) const
{
    return i < IP_WindowSecList.GetCount() ? GetSamplesForTime(IP_WindowSecList.Item(i)) : 0;
}

// Adds the times before converting, so rounding happens once; the default 0.3 + 0.5 s gives 800
// samples.
int AcqSettings::GetDelayAndAcqSampleCount() const
{
    return GetSamplesForTime(GetTimeSec(PT_ACQDELAY) + GetTimeSec(PT_RES));
}

// The list stays filled in modes that do not use it: the default mode 2 reports 0 although three
// windows are set.
int AcqSettings::GetNumberOfIpWindows() const
{
    return (MeasureMode == 1 || MeasureMode == 5 || MeasureMode == 6) ? static_cast<int>(IP_WindowSecList.GetCount())
                                                                       : 0;
}

// These predicates give the modes their meaning: 1 is RES and IP, 2 RES, 3 SP, 4 SP and RES, 5 all
// three, 6 IP100 alone. A new mode has to be entered in the predicates it belongs to, in
// GetNumberOfIpWindows if it has windows, and in the range of Validate.
bool AcqSettings::IsMeasureSP() const { return MeasureMode == 3 || MeasureMode == 4 || MeasureMode == 5; }
bool AcqSettings::IsMeasureRES() const { return MeasureMode == 1 || MeasureMode == 2 || MeasureMode == 4 || MeasureMode == 5; }
bool AcqSettings::IsMeasureIP() const { return MeasureMode == 1 || MeasureMode == 5; }
bool AcqSettings::IsMeasureIP100() const { return MeasureMode == 6; }
bool AcqSettings::IsCurrentInjected() const { return MeasureMode != 3; }

wxString AcqSettings::GetIpWindowText() const
{
    wxString text;
    for (size_t i = 0; i < IP_WindowSecList.GetCount(); ++i) {
        if (i)
            text += ' ';
        text += FormatG(IP_WindowSecList.Item(i));
    }
    return text;
}

// i marks the start of a token and j its end, so "0.01 x 0.02" gives two windows. ToCDouble
// expects a decimal point whatever the locale; infinity and NaN are dropped because they would
// spoil the window sum.
void AcqSettings::SetIpWindowText(const wxString& text)
{
    IP_WindowSecList.Clear();
    const std::string s = text.ToStdString();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'))
            ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r' && s[j] != '\n')
            ++j;
        if (j > i) {
            double v = 0;
            if (wxString(s.substr(i, j - i)).ToCDouble(&v) && std::isfinite(v))
                IP_WindowSecList.Add(v);
        }
        i = j;
    }
}

// The values listed are those of other, not of this record. out is overwritten even when nothing
// differs, and is then empty.
int AcqSettings::CompareTo(const AcqSettings& other, wxString& out) const
{
    int count = 0;
    wxString text;
    auto line = [&](const wxString& label, const wxString& value) {
        text << ' ' << label << ':' << value << '\n';
        ++count;
    };
    auto real = [&](double mine, double theirs, int labelId) {
        if (mine != theirs)
            line(GetStr(labelId), FormatG(theirs));
    };
    auto integer = [&](long mine, long theirs, int labelId) {
        if (mine != theirs)
            line(GetStr(labelId), wxString::Format("%ld", theirs));
    };
    auto flag = [&](bool mine, bool theirs, int labelId) {
        if (mine != theirs)
            line(GetStr(labelId), OnOff(theirs));
    };

    real(BaseFreqHz, other.BaseFreqHz, SETTINGS_POWER_LINE_FREQUENCE);
    real(SampleRateHz, other.SampleRateHz, SETTINGS_SAMPLE_RATE);
    real(Acq_DelaySec, other.Acq_DelaySec, SETTINGS_DELAY_TIME_LABEL);
    real(Acq_TimeSec, other.Acq_TimeSec, SETTINGS_INTEGRATION_TIME_LABEL);
    real(IP_MinOffTimeSec, other.IP_MinOffTimeSec, SETTINGS_IP_CURRENT_ON_OFF_TIME_LABEL);
    // Windows are compared in their "%g" text form, so differences beyond six significant digits
    // do not count.
    const wxString otherWindows = other.GetIpWindowText();
    if (GetIpWindowText() != otherWindows)
        line("IP", otherWindows);
    real(ErrorLimit, other.ErrorLimit, SETTINGS_ERROR_LIMIT);
    integer(MeasureMode, other.MeasureMode, SETTINGS_MEASURE_MODE_LABEL);
    // The mode of other decides which stacking fields matter: the pulse count in mode 6, the stack
    // limits otherwise.
    if (other.MeasureMode != 6) {
        integer(StackLimits.Low, other.StackLimits.Low, SETTINGS_MIN_STACK_LABEL);
        integer(StackLimits.High, other.StackLimits.High, SETTINGS_MAX_STACK_LABEL);
    } else {
        integer(NumberOfPulses, other.NumberOfPulses, SETTINGS_NUMBER_CURRENT_PULSES);
    }
    flag(Measure_SNR, other.Measure_SNR, SETTINGS_IP100_TAIL_CHECK);
    real(CurrentLimit.Low, other.CurrentLimit.Low, SETTINGS_CURRENT_MIN_LABEL);
    real(CurrentLimit.High, other.CurrentLimit.High, SETTINGS_CURRENT_MAX_LABEL);
    real(VoltageLimit.High, other.VoltageLimit.High, MAX_OUTPUT_VOLTAGE);
    real(PowerLimit.High, other.PowerLimit.High, MAX_POWER);
    real(PowerLossLimit.High, other.PowerLossLimit.High, SETTINGS_ALLOWED_POWER_LOSS);
    real(MarginLimit.High, other.MarginLimit.High, SETTINGS_LOAD_VARIATION_MARGIN);
    flag(ElectrodeTest != 0, other.ElectrodeTest != 0, ELECTRODE_TEST);
    real(ElectrodeResistanceBadLimit.Low, other.ElectrodeResistanceBadLimit.Low, SETTINGS_BAD_ELECTRODE);
    real(ElectrodeResistanceBadLimit.High, other.ElectrodeResistanceBadLimit.High, SETTINGS_FAIL_ELECTRODE);
    real(ElectrodeTestCurrentAmpere, other.ElectrodeTestCurrentAmpere, SETTINGS_ELECTRODE_TEST_CURRENT);
    flag(Fullwaveform, other.Fullwaveform, SETTINGS_RECORD_FULL_WAVE_FORM);

    out = text;
    return count;
}

std::vector<wxString> AcqSettings::DumpLines() const
{
    std::vector<wxString> l;
    // fmt must take a double and then an int. The count belongs to the plain time, without the
    // period rounding of GetSampleCount.
    auto timed = [&](const char* fmt, double t) { l.push_back(wxString::Format(fmt, t, GetSamplesForTime(t))); };
    l.push_back(wxString::Format("SampleRate       [Hz] = %6.1f", SampleRateHz));
    l.push_back(wxString::Format("BaseFreq         [Hz] = %6.1f", BaseFreqHz));
    timed("SP_Time           [s] = %f (%d)", SP_TimeSec);
    timed("Acq_Delay         [s] = %f (%d)", Acq_DelaySec);
    timed("Acq_Time          [s] = %f (%d)", Acq_TimeSec);
    timed("IPSP_Time         [s] = %f (%d)", IPSP_TimeSec);
    timed("IP_OffTime        [s] = %f (%d)", IP_OffTimeSec);
    timed("IP_MinOffTime     [s] = %f (%d)", IP_MinOffTimeSec);
    timed("AGC_Time          [s] = %f (%d)", AGC_TimeSec);
    timed("SNR_Time          [s] = %f (%d)", SNR_TimeSec);
    wxString windows;
    for (size_t i = 0; i < IP_WindowSecList.GetCount(); ++i) {
        if (i)
            windows += ' ';
        const double w = IP_WindowSecList.Item(i);
        windows += wxString::Format("%g (%d)", w, GetSamplesForTime(w));
    }
    l.push_back(wxString::Format("IP_Windows        [s] = %s", windows));
    l.push_back(wxString::Format("Measure_SP            = %d", int(IsMeasureSP())));
    l.push_back(wxString::Format("Measure_RES           = %d", int(IsMeasureRES())));
    l.push_back(wxString::Format("Measure_IP            = %d", int(IsMeasureIP())));
    l.push_back(wxString::Format("Measure_SNR           = %d", int(Measure_SNR)));
    l.push_back(wxString::Format("DoInitialAGC          = %d", int(DoInitialAGC)));
    l.push_back(wxString::Format("AutoStack             = %d", int(AutoStack)));
    l.push_back(wxString::Format("StackLimitsLow        = %d", StackLimits.Low));
    l.push_back(wxString::Format("StackLimitsHigh       = %d", StackLimits.High));
    l.push_back(wxString::Format("StackNorm             = %s", StackNorm ? "Average" : "Median"));
    l.push_back(wxString::Format("CurrentLimitsLow  [A] = %f", CurrentLimit.Low));
    l.push_back(wxString::Format("CurrentLimitsHigh [A] = %f", CurrentLimit.High));
    l.push_back(wxString::Format("VoltageLimitsLow  [V] = %f", VoltageLimit.Low));
    l.push_back(wxString::Format("VoltageLimitsHigh [V] = %f", VoltageLimit.High));
    l.push_back(wxString::Format("PowerLimitsLow  [W] = %f", PowerLimit.Low));
    l.push_back(wxString::Format("PowerLimitsHigh [W] = %f", PowerLimit.High));
    l.push_back(wxString::Format("ElectrodResistanceBadLimitLow  [Ohm] = %f", ElectrodeResistanceBadLimit.Low));
    l.push_back(wxString::Format("ElectrodResistanceBadLimitHigh [Ohm] = %f", ElectrodeResistanceBadLimit.High));
    l.push_back(wxString::Format("ElectrodTestCurrent [A] = %f", ElectrodeTestCurrentAmpere));
    l.push_back(wxString::Format("ElectrodeTest         = %d", ElectrodeTest));
    l.push_back(wxString::Format("BoreholeStepUp        = %d", BoreholeStepUp));
    l.push_back(wxString::Format("BoreholeStepDown      = %d", BoreholeStepDown));
    return l;
}

void AcqSettings::DumpStdout() const
{
    for (const wxString& s : DumpLines())
        wxLogDebug("%s", s);
}

// Output appears only while the "AcqSettings" trace mask is enabled; DumpStdout uses wxLogDebug
// and needs no mask.
void AcqSettings::Dump() const
{
    for (const wxString& s : DumpLines())
        wxLogTrace("AcqSettings", "%s", s);
}

// Replaces the timing fields only; limits, mode and stacking stay. In 60 Hz periods the AGC time
// is 3, the SNR time 1, and the windows 0.5, 2 and 2.
void AcqSettings::SetDefaults60Hz()
{
    BaseFreqHz = 60;
    SampleRateHz = 1200;
    SP_TimeSec = 1.0;
    Acq_DelaySec = 0.3;
    Acq_TimeSec = 0.5;
    IPSP_TimeSec = 0.5;
    IP_OffTimeSec = 0.5;
    IP_MinOffTimeSec = 0.5;
    AGC_TimeSec = 0.05;
    SNR_TimeSec = 1.0 / 60;
    IP_WindowSecList.Clear();
    IP_WindowSecList.Add(1.0 / 120);
    IP_WindowSecList.Add(1.0 / 30);
    IP_WindowSecList.Add(1.0 / 30);
}

// Checks nothing itself but writes dumps to be read. The record is built without the system
// defaults, so stored values do not influence the output.
void AcqSettings::Test()
{
    wxLogDebug("AcqSettings TEST");
    if (wxLog::IsAllowedTraceMask("AcqSettings"))
        wxLogTrace("AcqSettings", "TRACE ENABLED");
    AcqSettings s(false);
    s.Dump();
    s.SampleRateHz = 50;
    s.Dump();
    s.SetDefaults60Hz();
    s.Dump();
    s.SampleRateHz = 60;
    s.Dump();
}

bool AcqSettings::IsSupportedSampleRate(double sps)
{
    // The converters' data-rate table; a rate is accepted within the same
    // 10 % band the converter set-up uses to pick its code.
    static const double kRates[] = {30000, 15000, 7500, 3750, 2000, 1000, 500, 100,
                                    60,    50,    30,   25,   15,   10,   5,    2.5};
    if (!std::isfinite(sps) || sps <= 0)
        return false;
    for (double r : kRates) {
        // The band is open at both ends. 1050 passes as 1.05 times 1000; 700 fails, being 0.7 of
        // 1000 and 1.4 of 500.
        const double q = sps / r;
        if (q > 0.9 && q < 1.1)
            return true;
    }
    return false;
}

// Returns the reason of the first test that fails; the loaders treat any text as a refusal. Phase
// times, windows and electrical limits are not looked at.
wxString AcqSettings::Validate() const
{
    // The negated comparison catches NaN as well; infinity is above 0 and needs the second test.
    if (!(BaseFreqHz > 0) || !std::isfinite(BaseFreqHz))
        return wxString::Format("base frequency %g Hz is not above 0", BaseFreqHz);
    if (MeasureMode < 1 || MeasureMode > 6)
        return wxString::Format("measure mode %d is not one of 1 to 6", MeasureMode);
    if (!IsSupportedSampleRate(SampleRateHz))
        return wxString::Format("sample rate %g Hz cannot be run by the converters", SampleRateHz);
    if (StackLimits.Low > StackLimits.High)
        return wxString::Format("stack limits %d to %d are out of order", StackLimits.Low, StackLimits.High);
    return wxString();
}

} // namespace korvalin
