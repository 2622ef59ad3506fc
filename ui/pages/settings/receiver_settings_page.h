#ifndef KORVALIN_UI_PAGES_SETTINGS_RECEIVER_SETTINGS_PAGE_H
#define KORVALIN_UI_PAGES_SETTINGS_RECEIVER_SETTINGS_PAGE_H

// The receiver settings: measure mode, stacking, current pulses, error limit,
// delay and acquisition times, the number of IP windows, full-waveform
// recording, sample rate and powerline frequency.

#include "ui/pages/settings/settings_frame.h"

namespace korvalin {

class SettingsPage : public SettingsPageFrame {
public:
    static constexpr int kPageId = 7024;
    enum RowId {
        kModeId = 8698,
        kMinStackId = 8695,
        kMaxStackId = 8696,
        kPulsesId = 8697,
        kErrorLimitId = 8715,
        kDelayId = 8700,
        kAcqTimeId = 8701,
        kIpWindowsId = 8716,
        kFullWaveformId = 8708,
        kSampleRateId = 8711,
        kPowerlineId = 8710,
    };

    explicit SettingsPage(wxWindow* category);

    void ReadSettings() override;
    HelpItems GetHelpItems(int topic) override;

protected:
    SettingsList* CreateSettingsList(wxWindow* parent) override;
    void WriteSettings() override;
    bool HasChangesToWrite() const override;
    bool ShowsEmptyHelp() const override { return true; }

private:
    void OnMeasurementMode(wxCommandEvent& event);
    // Greys the rows the selected mode does not use.
    void ApplyModeActivity();
    void OnButtonPressed(wxCommandEvent& event) { event.Skip(); }
};

} // namespace korvalin

#endif
