/*
 * Fills and stores the rows of the receiver page, each holding its setting as an integer: tenths
 * of a second, hundredths of a percent, hertz, a mode number or a plain count. The selected
 * measure mode decides which rows are active, both when the operator changes it and after the rows
 * are filled. Writing stores the mode first, because the stack limits depend on it, then settles
 * the minimum against the maximum. The acquisition time also sets the noise time, so the page can
 * have something to write though no row moved.
 */
#include "ui/pages/settings/receiver_settings_page.h"

#include "acqbase/acqsettings.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/settings/settings_help.h"

#include <algorithm>

namespace korvalin {

using namespace strid;

namespace {

// The error limit in hundredths of a percent: two decimals below 0.5 %.
wxString ErrorLimitText(int value)
{
    return wxString::Format(value < 50 ? wxT("%.2f %%") : wxT("%.1f %%"), value / 100.0);
}

ChoiceEntries ErrorLimitEntries()
{
    // The three ranges must stay in ascending order, since ShowChoice places an extra value by
    // order. They give 10 + 8 + 9 = 27 entries, from 0.00 % to 4.5 %.
    ChoiceEntries entries;
    auto add = [&](int first, int last, int step) {
        for (int v = first; v <= last; v += step)
            entries.push_back({ErrorLimitText(v), v});
    };
    add(0, 9, 1);
    add(10, 45, 5);
    add(50, 450, 50);
    return entries;
}

wxString ModeText(int mode)
{
    // Modes 4 and 5 are not offered in the row; a stored 4 or 5 gets its text here for the extra
    // entry that ShowChoice adds. The row's values run 6, 1, 2, 3, not ascending, so that entry
    // goes last.
    switch (mode) {
    case 1: return GetStr(RES_IP_CHOICE);
    case 2: return GetStr(RES_CHOICE);
    case 3: return GetStr(SP_CHOICE);
    case 4: return GetStr(SP_RES_CHOICE);
    case 5: return GetStr(SP_RES_IP_CHOICE);
    case 6: return wxT("RES, IP100%");
    default: return wxString::Format(wxT("%d"), mode);
    }
}

} // namespace

SettingsPage::SettingsPage(wxWindow* category)
    : SettingsPageFrame(category, kPageId, RECEIVER_LABEL, "RECEIVER", true, 5)
{
    Bind(wxEVT_CHOICE, &SettingsPage::OnMeasurementMode, this, kModeId);
    Bind(wxEVT_BUTTON, &SettingsPage::OnButtonPressed, this);
    CreateAndSetPageSizer(true);
}

SettingsList* SettingsPage::CreateSettingsList(wxWindow* parent)
{
    const ChoiceFormat tenths = ScaledFormat(wxT("%.1f s"), 10.0);
    const ChoiceFormat count = IntFormat(wxT("%d"));
    // A stored rate of 1200 matches no entry's value, so it gets its own entry 1200Hz between 1000
    // and 2000.
    const ChoiceFormat hertz = IntFormat(wxT("%dHz"));
    std::vector<SettingsBase*> rows = {
        MakeChoice(parent, kModeId, GetStr(SETTINGS_MEASURE_MODE_LABEL),
                   {{ModeText(6), 6}, {ModeText(1), 1}, {ModeText(2), 2}, {ModeText(3), 3}}, ModeText),
        MakeChoice(parent, kMinStackId, GetStr(SETTINGS_MIN_STACK_LABEL), RangeEntries(1, 300, 1, count), count),
        MakeChoice(parent, kMaxStackId, GetStr(SETTINGS_MAX_STACK_LABEL), RangeEntries(1, 300, 1, count), count),
        MakeChoice(parent, kPulsesId, GetStr(SETTINGS_NUMBER_CURRENT_PULSES), RangeEntries(3, 6, 1, count), count),
        MakeChoice(parent, kErrorLimitId, GetStr(SETTINGS_ERROR_LIMIT), ErrorLimitEntries(), ErrorLimitText),
        MakeChoice(parent, kDelayId, GetStr(SETTINGS_DELAY_TIME_LABEL), RangeEntries(0, 41, 1, tenths), tenths),
        MakeChoice(parent, kAcqTimeId, GetStr(SETTINGS_INTEGRATION_TIME_LABEL), RangeEntries(1, 41, 1, tenths),
                   tenths),
        MakeChoice(parent, kIpWindowsId, GetStr(SETTINGS_IP_NUMBER_OF_WINDOWS_LABEL), RangeEntries(0, 20, 1, count),
                   count),
        MakeChoice(parent, kFullWaveformId, GetStr(SETTINGS_RECORD_FULL_WAVE_FORM),
                   {{GetStr(WORD_NO), 0}, {GetStr(WORD_YES), 1}}, count),
        MakeChoice(parent, kSampleRateId, GetStr(SETTINGS_SAMPLE_RATE),
                   {{wxT("1000/1200Hz"), 1000}, {wxT("2000/2400Hz"), 2000}, {wxT("3750/4500Hz"), 3750},
                    {wxT("7500/9000Hz"), 7500}},
                   hertz),
        MakeChoice(parent, kPowerlineId, GetStr(SETTINGS_POWERLINE_FREQUENCY), {{wxT("50Hz"), 50}, {wxT("60Hz"), 60}},
                   hertz),
    };
    return MakeList(parent, 30, -4, rows, 2, 1);
}

void SettingsPage::ReadSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings* s = CurrentSettings();
    if (!s) {
        ApplyLockOut();
        return;
    }
    ShowChoice(kMinStackId, s->StackLimits.Low);
    ShowChoice(kMaxStackId, s->StackLimits.High);
    ShowChoice(kPulsesId, s->NumberOfPulses);
    // Runs OnMeasurementMode, which needs nothing of the settings: no second lock.
    ShowChoice(kModeId, s->GetMeasureMode());
    ShowChoice(kDelayId, RoundedValue(s->Acq_DelaySec, 10));
    ShowChoice(kAcqTimeId, RoundedValue(s->Acq_TimeSec, 10));
    // Element 0 is not a window: 5 elements show as 4 windows. An empty list would give -1 and is
    // shown as 0.
    ShowChoice(kIpWindowsId, std::max(0, int(s->IP_WindowSecList.GetCount()) - 1));
    ShowChoice(kFullWaveformId, s->Fullwaveform ? 1 : 0);
    ShowChoice(kPowerlineId, WholeValue(s->BaseFreqHz));
    ShowChoice(kSampleRateId, WholeValue(s->SampleRateHz));
    // The setting is a fraction: 0.005 times 10000 is 50, shown as 0.5 %.
    ShowChoice(kErrorLimitId, RoundedValue(s->ErrorLimit, 10000));
    // The rows filled after the mode row show their activity again.
    ApplyModeActivity();
    ApplyLockOut();
}

void SettingsPage::OnMeasurementMode(wxCommandEvent& event)
{
    ApplyModeActivity();
    event.Skip();
}

void SettingsPage::ApplyModeActivity()
{
    const int mode = ChoiceValue(kModeId);
    // An active row shows its selected entry: that is what leaving writes.
    auto activate = [this](int id, bool active) {
        ChoiceSetting* row = GetChoiceById(id);
        if (!row)
            return;
        row->SetActive(active, row->GetSelectedClientDataAsInt());
        if (active)
            row->SetSelection(row->GetSelection());
    };
    // In mode 6 the pulse and IP-window rows are active and both stack rows are not; mode 1 has
    // the stack and IP-window rows, the other modes the stack rows alone.
    activate(kMinStackId, mode != 6);
    activate(kMaxStackId, mode != 6);
    activate(kPulsesId, mode == 6);
    activate(kIpWindowsId, mode == 1 || mode == 6);
}

bool SettingsPage::HasChangesToWrite() const
{
    if (RowsChanged())
        return true;
    // A record whose noise time is not its acquisition time is mended on
    // leaving, even when no row moved.
    InstrumentLocker lock(__FILE__, __LINE__);
    // Without settings the answer is false. An exact comparison is enough, since WriteSettings
    // copies one value into the other and so makes them identical.
    const AcqSettings* s = CurrentSettings();
    return s && s->SNR_TimeSec != s->Acq_TimeSec;
}

void SettingsPage::WriteSettings()
{
    const bool modeChanged = ChoiceChanged(kModeId);
    const bool maxChanged = ChoiceChanged(kMaxStackId);
    const bool pulsesChanged = ChoiceChanged(kPulsesId);
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings* s = CurrentSettings();
    if (!s)
        return;
    // Must come before the stack limits, which ask the settings for the mode now in force.
    if (modeChanged)
        s->SetMeasureMode(ChoiceValue(kModeId));
    if (ChoiceChanged(kMinStackId))
        s->StackLimits.Low = ChoiceValue(kMinStackId);
    if (pulsesChanged)
        s->NumberOfPulses = ChoiceValue(kPulsesId);
    // In mode 6 the pulses take the place of stacking.
    if (s->GetMeasureMode() == 6) {
        // Switching from mode 1 to 6 with 4 pulses sets the maximum to 4, if kMaxStackHigh allows
        // it, even when the pulse row was not moved; a minimum of 10 is then lowered to 4 below.
        if (modeChanged || pulsesChanged || maxChanged)
            s->StackLimits.High = std::min(ChoiceValue(kPulsesId), AcqSettings::kMaxStackHigh);
    } else if (modeChanged || maxChanged) {
        s->StackLimits.High = std::min(ChoiceValue(kMaxStackId), AcqSettings::kMaxStackHigh);
    }
    // A record whose minimum lies above its maximum is refused when it is
    // loaded again: the limit the operator did not move gives way.
    const bool stacksChanged = modeChanged || maxChanged || pulsesChanged || ChoiceChanged(kMinStackId);
    // Outside mode 6, a minimum moved to 50 over a maximum of 20 raises the maximum to 50, also
    // when both rows were moved; a maximum lowered to 5 under an unmoved minimum of 10 lowers the
    // minimum to 5. If none of the rows concerned was moved, the stored pair is left as it is.
    if (stacksChanged && s->StackLimits.Low > s->StackLimits.High) {
        if (ChoiceChanged(kMinStackId) && s->GetMeasureMode() != 6)
            s->StackLimits.High = s->StackLimits.Low;
        else
            s->StackLimits.Low = s->StackLimits.High;
    }
    if (ChoiceChanged(kErrorLimitId))
        s->ErrorLimit = ChoiceValue(kErrorLimitId) / 10000.0;
    if (ChoiceChanged(kDelayId))
        s->Acq_DelaySec = ChoiceValue(kDelayId) * 0.1;
    if (ChoiceChanged(kAcqTimeId))
        s->Acq_TimeSec = ChoiceValue(kAcqTimeId) * 0.1;
    // The noise estimate runs over the acquisition time, whether or not the
    // operator moved it here: a record loaded with another time is mended.
    s->SNR_TimeSec = s->Acq_TimeSec;
    if (ChoiceChanged(kIpWindowsId)) {
        // Element 0 is the IP delay; the windows follow it.
        const size_t length = size_t(std::max(0, ChoiceValue(kIpWindowsId))) + 1;
        SignalTimeArray& list = s->IP_WindowSecList;
        // Growing keeps the existing elements and appends 0.02 s; shrinking drops the last ones
        // for good, so going from 10 windows to 4 and, on a later visit, back to 10 gives 0.02 for
        // the last six.
        while (list.GetCount() < length)
            list.Add(0.02);
        while (list.GetCount() > length)
            list.RemoveAt(list.GetCount() - 1);
    }
    if (ChoiceChanged(kFullWaveformId))
        s->Fullwaveform = ChoiceValue(kFullWaveformId) != 0;
    if (ChoiceChanged(kSampleRateId))
        s->SampleRateHz = ChoiceValue(kSampleRateId);
    if (ChoiceChanged(kPowerlineId))
        s->BaseFreqHz = ChoiceValue(kPowerlineId);
    SaveSettings();
}

HelpItems SettingsPage::GetHelpItems(int topic)
{
    return ReceiverHelpItems(topic);
}

} // namespace korvalin
