#ifndef KORVALIN_UI_PAGES_SETTINGS_TRANSMITTER_SETTINGS_PAGE_H
#define KORVALIN_UI_PAGES_SETTINGS_TRANSMITTER_SETTINGS_PAGE_H

// The transmitter's limits (current, power, voltage, and where the
// transmitter uses them the load variation margin and the allowed power
// loss) and the electrode test before a measurement.

#include "ui/pages/settings/settings_frame.h"

namespace korvalin {

class SettingsPage2 : public SettingsPageFrame {
public:
    static constexpr int kPageId = 7025;
    enum RowId {
        kMinCurrentId = 8693,
        kMaxCurrentId = 8694,
        kMaxPowerId = 8703,
        kMaxVoltageId = 8707,
        kElectrodeTestId = 8692,
        kBadElectrodeId = 8712,
        kFailElectrodeId = 8713,
        kTestCurrentId = 8714,
        kMarginId = 8706,
        kPowerLossId = 8705,
    };

    explicit SettingsPage2(wxWindow* category);

    void ReadSettings() override;
    HelpItems GetHelpItems(int topic) override;

    bool UsesMarginSetting() const { return m_UseMarginSetting; }
    bool UsesPowerLossSetting() const { return m_UsePowerLossSetting; }

protected:
    SettingsList* CreateSettingsList(wxWindow* parent) override;
    void WriteSettings() override;
    bool ShowsEmptyHelp() const override { return true; }

private:
    // Read once from the transmitter when the page is built; without a
    // transmitter then, both optional rows stay away.
    bool m_UseMarginSetting = false;
    bool m_UsePowerLossSetting = false;
};

} // namespace korvalin

#endif
