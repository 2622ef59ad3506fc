/*
 * Turns a button press into a stored language code and, once confirmed, a reboot. The kLanguages
 * table serves both ends: the page setup makes a button from each row, and the press handler finds
 * the row again by its button id. After storing the code, the handler asks, stops a measurement,
 * ends the program and reboots, in that order.
 */
#include "ui/pages/instrument/language_page.h"

#include "core/config_keys.h"
#include "core/str_ids.h"
#include "core/system_actions.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/help_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/artprov.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace korvalin {

// The size is also fixed in the header, so a new language means changing both. Button ids must
// differ, since OnButtonPressed tells the rows apart by them. A size larger than the number of
// rows would leave rows with a null label and code.
const LanguagePage::Language LanguagePage::kLanguages[6] = {
    {2, "English", "eng"},   {3, "Francais", "fre"}, {4, "Espanol", "spa"},
    {5, "Portugues", "por"}, {6, "Deutsch", "ger"},  {7, "Svenska", "swe"},
};

namespace {
HelpItems LanguageHelpItems()
{
    return {
        {"Language",
         "Select preferred language and then restart instrument to provide menus and functions in that language.",
         wxString()},
        {"", "At present, Active Guidance is only available in English.", wxString()},
    };
}
} // namespace

LanguagePage::LanguagePage(wxWindow* category)
    : ZelPage(category, kId, strid::LANGUAGE_LABEL, wxArtProvider::GetBitmap("zelART_MAIN_MENU_LANGUAGE", "wxART_OTHER_C"),
              wxArtProvider::GetBitmap("zelART_TAB_ICONS_LANGUAGE", "wxART_OTHER_C"), true)
{
    // The qualified name states what happens in a constructor anyway: this class's version runs,
    // not one from a derived class.
    LanguagePage::CreateAndSetPageSizer(true);
    // Bound without an id, so presses of other buttons inside the page can arrive too; the handler
    // ignores ids that are not in the table.
    Bind(wxEVT_BUTTON, &LanguagePage::OnButtonPressed, this);
    BindHelpKey(this, LanguageHelpItems);
}

// Leaves the label in m_PageHeaderLabel, which OnEnter uses without a null check.
wxSizer* LanguagePage::CreatePageHeaderSizer()
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddSpacer(4);
    m_PageHeaderLabel = new wxStaticText(this, wxID_ANY, GetPageTitle());
    m_PageHeaderLabel->SetForegroundColour(wxColour(0, 32, 96));
    row->Add(m_PageHeaderLabel, 1, wxEXPAND | wxLEFT, 2);
    return row;
}

// The list fills the middle third of the width, under the header and its line.
void LanguagePage::CreateAndSetPageSizer(bool)
{
    // A second call would create all the windows again on top of the first set.
    wxASSERT_MSG(!GetSizer(), "A sizer has already been set.");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(4);
    sizer->Add(CreatePageHeaderSizer(), 0, wxEXPAND, 0);
    sizer->AddSpacer(4);
    sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND, 0);
    std::vector<SettingsBase*> buttons;
    for (const Language& l : kLanguages)
        buttons.push_back(new SettingButton(this, l.buttonId, wxString::FromUTF8(l.label), -1, true, true));
    m_list = new SettingsList(this, 0, 32, 120, 20, 20, 0);
    m_list->SetItems(buttons, 0);
    m_list->SetScrollRate(0, 1);
    // Three columns of equal weight: at a width of 600 pixels each gets 200, and the 8-pixel
    // border leaves the list 184.
    auto* indent = new wxBoxSizer(wxHORIZONTAL);
    indent->AddStretchSpacer(1);
    indent->Add(m_list, 1, wxEXPAND | wxALL, 8);
    indent->AddStretchSpacer(1);
    sizer->Add(indent, 1, wxEXPAND, 0);
    // Set by hand because this override builds its content directly and not through
    // CreatePageWindow.
    m_pageWindow = m_list;
    SetSizer(sizer);
}

void LanguagePage::OnEnter()
{
    ZelPage::OnEnter();
    // The title is fetched again on each entry, so one that has changed since construction is
    // shown.
    m_PageHeaderLabel->SetLabel(GetPageTitle());
}

void LanguagePage::OnExit()
{
    ZelPage::OnExit();
}

void LanguagePage::OnButtonPressed(wxCommandEvent& event)
{
    auto* button = wxDynamicCast(event.GetEventObject(), wxWindow);
    wxASSERT(button);
    // Stays null when the press came from a button outside the table, and then nothing is stored.
    // Button 6, for example, selects the row with the code "ger".
    const Language* chosen = nullptr;
    for (const Language& l : kLanguages)
        if (button && button->GetId() == l.buttonId)
            chosen = &l;
    if (!chosen)
        return;
    // Stored whatever the answer: the next start uses it.
    WriteConfig(keys::kUILanguageCode, wxString::FromUTF8(chosen->code), true);
    if (!ShowConfirmRebootDialog(this))
        return;
    // A measurement is not cut off by the reboot: it is stopped first.
    StopMeasuringBounded(this);
    wxLogDebug("## REBOOT ##");
    SystemActions& system = GetSystemActions();
    system.EndProgram();
    system.Reboot();
}

} // namespace korvalin
