#ifndef KORVALIN_UI_PAGES_INSTRUMENT_CHOICE_TEXT_PANEL_H
#define KORVALIN_UI_PAGES_INSTRUMENT_CHOICE_TEXT_PANEL_H

// The content of the instrument pages that offer one choice above a
// read-only status text (network mode, external device, GPS source): the
// choice row in a settings list, then the text in a fixed-pitch font. Keys
// the page handles (Tab, F9, ...) go on to the page.

#include <wx/panel.h>

#include <utility>
#include <vector>

class wxTextCtrl;

namespace korvalin {

class ChoiceSetting;
class SettingsList;
class TextboxCatchMoveMenuKeysHandler;

class ChoiceTextPanel : public wxPanel {
public:
    // entries: text and client value, in the order shown.
    ChoiceTextPanel(wxWindow* page, int choiceId, const wxString& label,
                    const std::vector<std::pair<wxString, int>>& entries, int textId);
    ~ChoiceTextPanel() override;

    ChoiceSetting* Choice() const { return m_choice; }
    wxTextCtrl* Text() const { return m_text; }
    SettingsList* List() const { return m_list; }

private:
    SettingsList* m_list = nullptr;
    ChoiceSetting* m_choice = nullptr;
    wxTextCtrl* m_text = nullptr;
    TextboxCatchMoveMenuKeysHandler* m_keys = nullptr;
};

} // namespace korvalin

#endif
