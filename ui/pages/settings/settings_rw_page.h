#ifndef KORVALIN_UI_PAGES_SETTINGS_SETTINGS_RW_PAGE_H
#define KORVALIN_UI_PAGES_SETTINGS_SETTINGS_RW_PAGE_H

// Named settings files: load one into the instrument's settings, save the
// current settings under a name, delete one. The files lie in the settings
// folder (/Instrument/SettingsDirPath) in the XML form of the settings.

#include "ui/pages/settings/settings_frame.h"

#include <string>

namespace korvalin {

class SettingsRWPage : public SettingsPageFrame {
public:
    static constexpr int kPageId = 7026;
    static constexpr int kLoadId = 8770;
    static constexpr int kSaveId = 8771;
    static constexpr int kDeleteId = 8772;

    explicit SettingsRWPage(wxWindow* category);

    // Only the lock-out: the page shows no settings.
    void ReadSettings() override;
    HelpItems GetHelpItems(int topic) override;

    void LoadSettingsFile();
    void SaveSettingsFile();
    void DeleteSettingsFile();

protected:
    SettingsList* CreateSettingsList(wxWindow* parent) override;

private:
    void OnButtonPressed(wxCommandEvent& event);
    void ShowFileError(int textId, const wxString& name);
};

// The path in the settings folder for a name the operator typed: the text
// after its last "." gives way to the settings extension. False (nothing to
// write) for a name that is empty, made only of dots, or that the settings
// folder refuses.
bool SettingsFilePathForName(const wxString& typed, std::string& path);

} // namespace korvalin

#endif
