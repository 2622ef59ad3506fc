/*
 * Edits the IP off time as a choice in tenths of a second and the elements of the IP window list
 * as typed numbers in seconds. Element n of the list belongs to row kDelayId + n, with the delay
 * as element 0, and reading and writing both rely on this match. The list's current length decides
 * which rows can be edited.
 */
#include "ui/pages/settings/ip_settings_page.h"

#include "acqbase/acqsettings.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/settings/settings_help.h"

namespace korvalin {

using namespace strid;

IPSettingsPage::IPSettingsPage(wxWindow* category)
    : SettingsPageFrame(category, kPageId, IP_WINDOW_SETTINGS_LABEL, "SETTINGS_IP", true, 10)
{
    CreateAndSetPageSizer(true);
}

SettingsList* IPSettingsPage::CreateSettingsList(wxWindow* parent)
{
    const ChoiceFormat tenths = ScaledFormat(wxT("%.1f s"), 10.0);
    std::vector<SettingsBase*> rows = {
        MakeChoice(parent, kOffTimeId, GetStr(SETTINGS_IP_CURRENT_ON_OFF_TIME_LABEL), RangeEntries(0, 80, 1, tenths),
                   tenths),
        new NumericSetting(parent, kDelayId, wxString(GetStr(SETTINGS_IP_DELAY_TIME_LABEL)) + wxT(" [s]:"), -1),
    };
    // Window 21 gets id 8718 + 21 = 8739, so the ids from 8718 to 8739 are taken by the number
    // rows.
    for (int n = 1; n <= kWindowRows; ++n)
        rows.push_back(new NumericSetting(
            parent, kDelayId + n,
            FormatStr(SETTINGS_IP_WINDOW_XX_TIME_LABEL, wxT("window_number"), wxString::Format(wxT("%u"), n)) +
                wxT(" [s]:"),
            -1));
    return MakeList(parent, 32, 0, rows, 0, 32);
}

void IPSettingsPage::ReadSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings* s = CurrentSettings();
    if (!s) {
        ApplyLockOut();
        return;
    }
    // A stored 2.96 s gives 29.6 + 0.5 = 30.1, cut to 30 and shown as 3.0 s; the setting stays
    // 2.96 unless the row is moved.
    ShowChoice(kOffTimeId, RoundedValue(s->IP_OffTimeSec, 10));
    const SignalTimeArray& list = s->IP_WindowSecList;
    const size_t length = list.GetCount();
    // A list of 5 elements enables rows 0 to 4; rows 5 to 21 show 0, and the list is not read past
    // its end.
    for (int n = 0; n <= kWindowRows; ++n) {
        const bool present = size_t(n) < length;
        ShowNumber(kDelayId + n, present, present ? list.Item(size_t(n)) : 0.0);
    }
    ApplyLockOut();
}

void IPSettingsPage::WriteSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings* s = CurrentSettings();
    if (!s)
        return;
    if (ChoiceChanged(kOffTimeId))
        s->IP_OffTimeSec = ChoiceValue(kOffTimeId) * 0.1;
    SignalTimeArray& list = s->IP_WindowSecList;
    // Rows beyond the list are disabled and never written; the list keeps its length.
    for (int n = 0; n <= kWindowRows && size_t(n) < list.GetCount(); ++n) {
        double value = 0;
        if (NumberChanged(kDelayId + n, value))
            list.Item(size_t(n)) = value;
    }
    SaveSettings();
}

HelpItems IPSettingsPage::GetHelpItems(int topic)
{
    return IPWindowHelpItems(topic);
}

} // namespace korvalin
