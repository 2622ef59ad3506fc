#ifndef KORVALIN_UI_PAGES_SETTINGS_IP_SETTINGS_PAGE_H
#define KORVALIN_UI_PAGES_SETTINGS_IP_SETTINGS_PAGE_H

// The IP timing: the minimum current-off time and, element by element, the
// IP delay and the IP windows that the window list holds. The length of the
// list is set elsewhere (receiver page, settings files).

#include "ui/pages/settings/settings_frame.h"

namespace korvalin {

class IPSettingsPage : public SettingsPageFrame {
public:
    static constexpr int kPageId = 7027;
    static constexpr int kOffTimeId = 8717;
    static constexpr int kDelayId = 8718;
    // Window n (1 to 21) is row kDelayId + n.
    static constexpr int kWindowRows = 21;

    explicit IPSettingsPage(wxWindow* category);

    void ReadSettings() override;
    HelpItems GetHelpItems(int topic) override;

protected:
    SettingsList* CreateSettingsList(wxWindow* parent) override;
    void WriteSettings() override;
};

} // namespace korvalin

#endif
