#ifndef KORVALIN_UI_PAGES_INSTRUMENT_LANGUAGE_PAGE_H
#define KORVALIN_UI_PAGES_INSTRUMENT_LANGUAGE_PAGE_H

// The Language page: one button per language. The choice is stored at once;
// the program reads it at start-up, so the page offers the reboot.

#include "ui/zel_page.h"

namespace korvalin {

class SettingsList;

class LanguagePage : public ZelPage {
public:
    static constexpr int kId = 7062;

    struct Language {
        int buttonId;
        const char* label; // the language's own name, never translated
        const char* code;  // stored under /UI/LanguageCode
    };
    static const Language kLanguages[6];

    explicit LanguagePage(wxWindow* category);

    wxSizer* CreatePageHeaderSizer() override;
    void CreateAndSetPageSizer(bool withLine) override;
    void OnEnter() override;
    void OnExit() override;

    SettingsList* GetLanguageList() const { return m_list; }

private:
    void OnButtonPressed(wxCommandEvent& event);

    SettingsList* m_list = nullptr;
};

} // namespace korvalin

#endif
