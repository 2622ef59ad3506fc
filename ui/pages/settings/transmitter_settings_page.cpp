/*
 * Shows and stores the transmitter limits and electrode test settings as rows of fixed choices.
 * The constructor asks the transmitter which optional rows it needs, and CreateSettingsList,
 * ReadSettings and WriteSettings all follow those two flags. Choices are whole numbers, while the
 * record holds doubles in other units, so reading and writing apply opposite conversions that must
 * be changed together. Both hold the instrument lock while they use the record.
 */
#include "ui/pages/settings/transmitter_settings_page.h"

#include "acqbase/acqsettings.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/transmitter.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/settings/settings_help.h"

namespace korvalin {

using namespace strid;

namespace {

// Currents in tenths of a milliampere.
wxString CurrentText(int tenths)
{
    // %g drops needless zeros: 5 gives "0.5 mA" and 10 gives "1 mA".
    return wxString::Format(wxT("%g mA"), tenths / 10.0);
}

// Offers the steps from first upwards. A first of 1 begins at 0.1 mA and a first of 5 at 0.5 mA;
// the top step is 25000, or 2500 mA.
ChoiceEntries CurrentEntries(int first)
{
    ChoiceEntries entries;
    for (int v : {1, 2, 3, 4, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 20000, 25000})
        if (v >= first)
            entries.push_back({CurrentText(v), v});
    return entries;
}

wxString ResistanceText(int ohm)
{
    // Only whole thousands are shortened: 5000 gives "5KOhm", but 1500 stays "1500Ohm".
    return ohm % 1000 == 0 ? wxString::Format(wxT("%dKOhm"), ohm / 1000) : wxString::Format(wxT("%dOhm"), ohm);
}

// Pairs each value with its text and keeps the given order, which becomes the order of the
// choices.
ChoiceEntries ListEntries(std::initializer_list<int> values, const ChoiceFormat& format)
{
    ChoiceEntries entries;
    for (int v : values)
        entries.push_back({format(v), v});
    return entries;
}

} // namespace

SettingsPage2::SettingsPage2(wxWindow* category)
    : SettingsPageFrame(category, kPageId, TRANSMITTER_LABEL, "TRANSMITTER", true, 10)
{
    {
        // The lock covers only the lookup and the two questions. The transmitter pointer is not
        // kept after it, just the answers.
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects* po = PhaseObjects::Find();
        if (Transmitter* tx = po ? po->FindTransmitter() : nullptr) {
            m_UseMarginSetting = tx->UsesMarginSetting();
            m_UsePowerLossSetting = tx->UsesPowerLossSetting();
        }
    }
    // Has to come after the flags are set, because CreateSettingsList tests them to decide on the
    // optional rows.
    CreateAndSetPageSizer(true);
}

SettingsList* SettingsPage2::CreateSettingsList(wxWindow* parent)
{
    const ChoiceFormat watts = IntFormat(wxT("%dW"));
    const ChoiceFormat volts = IntFormat(wxT("%d V"));
    const ChoiceFormat percent = IntFormat(wxT("%d%%"));
    std::vector<SettingsBase*> rows = {
        MakeChoice(parent, kMinCurrentId, GetStr(SETTINGS_CURRENT_MIN_LABEL), CurrentEntries(1), CurrentText),
        MakeChoice(parent, kMaxCurrentId, GetStr(SETTINGS_CURRENT_MAX_LABEL), CurrentEntries(1), CurrentText),
        MakeChoice(parent, kMaxPowerId, GetStr(SETTINGS_MAXIMUM_POWER),
                   ListEntries({10, 20, 50, 100, 150, 200, 250}, watts), watts),
        MakeChoice(parent, kMaxVoltageId, GetStr(SETTINGS_MAXIMUM_OUTPUT_VOLTAGE),
                   ListEntries({50, 100, 200, 300, 400, 500, 600}, volts), volts),
        MakeChoice(parent, kElectrodeTestId, GetStr(ELECTRODE_TEST),
                   {{GetStr(SETTINGS_ELECTRTEST_NO), 0}, {GetStr(SETTINGS_ELECTRTEST_YES), 1}},
                   IntFormat(wxT("%d"))),
        MakeChoice(parent, kBadElectrodeId, GetStr(SETTINGS_BAD_ELECTRODE),
                   ListEntries({1000, 5000, 10000, 20000, 50000, 100000, 200000, 300000, 400000, 500000, 600000},
                               ResistanceText),
                   ResistanceText),
        MakeChoice(parent, kFailElectrodeId, GetStr(SETTINGS_FAIL_ELECTRODE),
                   ListEntries({1000, 5000, 10000, 20000, 50000, 100000, 200000, 300000, 400000, 500000, 600000},
                               ResistanceText),
                   ResistanceText),
        MakeChoice(parent, kTestCurrentId, GetStr(SETTINGS_ELECTRODE_TEST_CURRENT), CurrentEntries(5), CurrentText),
    };
    // The optional rows go at the end, so the eight rows above keep their positions whichever of
    // them are present.
    if (m_UseMarginSetting) {
        // Single steps from 10 to 25 %, then six coarser ones up to 500 %.
        ChoiceEntries margins = RangeEntries(10, 25, 1, percent);
        for (int v : {30, 40, 50, 100, 200, 500})
            margins.push_back({percent(v), v});
        rows.push_back(MakeChoice(parent, kMarginId, GetStr(SETTINGS_LOAD_VARIATION_MARGIN), margins, percent));
    }
    if (m_UsePowerLossSetting)
        rows.push_back(MakeChoice(parent, kPowerLossId, GetStr(SETTINGS_ADVANCED_POWER_LOSS),
                                  RangeEntries(5, 50, 5, watts), watts));
    return MakeList(parent, 32, 0, rows, 2, 1);
}

void SettingsPage2::ReadSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings* s = CurrentSettings();
    // Without a record there is nothing to show, but the lock-out is still applied.
    if (!s) {
        ApplyLockOut();
        return;
    }
    ShowChoice(kElectrodeTestId, s->ElectrodeTest);
    // The factor turns amperes into tenths of a milliampere: 0.02 A becomes 200, shown as "20 mA".
    ShowChoice(kMinCurrentId, RoundedValue(s->CurrentLimit.Low, 10000));
    ShowChoice(kMaxCurrentId, RoundedValue(s->CurrentLimit.High, 10000));
    ShowChoice(kMaxPowerId, WholeValue(s->PowerLimit.High));
    // The record keeps the margin as a factor above 1, so 1.15 stands for 15 %. In binary, (1.15 -
    // 1.0) * 100 comes out just below 15, so it has to be rounded and not cut off.
    if (m_UseMarginSetting)
        ShowChoice(kMarginId, RoundedValue(s->MarginLimit.High - 1.0, 100));
    if (m_UsePowerLossSetting)
        ShowChoice(kPowerLossId, WholeValue(s->PowerLossLimit.High));
    ShowChoice(kMaxVoltageId, WholeValue(s->VoltageLimit.High));
    ShowChoice(kBadElectrodeId, WholeValue(s->ElectrodeResistanceBadLimit.Low));
    ShowChoice(kFailElectrodeId, WholeValue(s->ElectrodeResistanceBadLimit.High));
    ShowChoice(kTestCurrentId, RoundedValue(s->ElectrodeTestCurrentAmpere, 10000));
    ApplyLockOut();
}

void SettingsPage2::WriteSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings* s = CurrentSettings();
    if (!s)
        return;
    // Writes a field only if its choice was changed. A stored value that lies between the offered
    // steps thus survives a visit to the page, instead of being replaced by a rounded one.
    auto store = [this](int id, double& field, double value) {
        if (ChoiceChanged(id))
            field = value;
    };
    if (ChoiceChanged(kElectrodeTestId))
        s->ElectrodeTest = ChoiceValue(kElectrodeTestId);
    store(kMinCurrentId, s->CurrentLimit.Low, ChoiceValue(kMinCurrentId) / 10000.0);
    store(kMaxCurrentId, s->CurrentLimit.High, ChoiceValue(kMaxCurrentId) / 10000.0);
    store(kMaxPowerId, s->PowerLimit.High, ChoiceValue(kMaxPowerId));
    // Reverses the reading: 15 becomes 15 / 100.0 + 1.0 = 1.15. The flag is tested first because
    // without it the row was not created.
    if (m_UseMarginSetting)
        store(kMarginId, s->MarginLimit.High, ChoiceValue(kMarginId) / 100.0 + 1.0);
    if (m_UsePowerLossSetting)
        store(kPowerLossId, s->PowerLossLimit.High, ChoiceValue(kPowerLossId));
    store(kMaxVoltageId, s->VoltageLimit.High, ChoiceValue(kMaxVoltageId));
    store(kBadElectrodeId, s->ElectrodeResistanceBadLimit.Low, ChoiceValue(kBadElectrodeId));
    store(kFailElectrodeId, s->ElectrodeResistanceBadLimit.High, ChoiceValue(kFailElectrodeId));
    store(kTestCurrentId, s->ElectrodeTestCurrentAmpere, ChoiceValue(kTestCurrentId) / 10000.0);
    // Saves once after all the fields are set, still under the lock.
    SaveSettings();
}

HelpItems SettingsPage2::GetHelpItems(int topic)
{
    // The topic is the focused row's index; the rows' guidance goes by id.
    SettingsBase* row = GetSettingsList()->GetItem(topic);
    // A topic without a row gives an empty list. The index alone would not do, as the power-loss
    // row moves up one place when the margin row is absent.
    return row ? TransmitterHelpItems(row->GetId()) : HelpItems();
}

} // namespace korvalin
