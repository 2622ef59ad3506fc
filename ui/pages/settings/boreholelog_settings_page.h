#ifndef KORVALIN_UI_PAGES_SETTINGS_BOREHOLELOG_SETTINGS_PAGE_H
#define KORVALIN_UI_PAGES_SETTINGS_BOREHOLELOG_SETTINGS_PAGE_H

// For each borehole-log mode that can be logged: measured on the way down,
// up, both or not at all; and the interval multipliers of the two runs.

#include "ui/pages/settings/settings_frame.h"

#include <map>
#include <vector>

namespace korvalin {

class BoreholelogSettingsPage : public SettingsPageFrame {
public:
    static constexpr int kPageId = 7031;
    static constexpr int kStepUpId = 8776;
    static constexpr int kStepDownId = 8777;
    // A mode's row is kModeRowBase + mode.
    static constexpr int kModeRowBase = 8778;

    // The main window builds it with flag false.
    explicit BoreholelogSettingsPage(wxWindow* category, bool flag = false);

    void ReadSettings() override;
    HelpItems GetHelpItems(int topic) override;
    // The help topic of a row label; -1 for a text not in the map.
    int GetHelpTopic(const wxString& label) const;

protected:
    SettingsList* CreateSettingsList(wxWindow* parent) override;
    void WriteSettings() override;
    int GetFocusedHelpTopic() const override;

private:
    std::vector<int> m_modes;
    // Label texts (of the language at construction) to help topics.
    std::map<wxString, int> m_helpTopicByLabel;
};

} // namespace korvalin

#endif
