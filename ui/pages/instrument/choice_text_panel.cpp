/*
 * Builds a choice row and a read-only text below it, and keeps a key handler pushed on the panel
 * for as long as the panel lives. Pages create it in CreatePageWindow, then reach the row and the
 * text through the accessors or by window id.
 */
#include "ui/pages/instrument/choice_text_panel.h"

#include "ui/kit/settings_list.h"
#include "ui/kit/textbox_keys.h"
#include "ui/kit/toolkit_calls.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <cstdint>

namespace korvalin {

ChoiceTextPanel::ChoiceTextPanel(wxWindow* page, int choiceId, const wxString& label,
                                 const std::vector<std::pair<wxString, int>>& entries, int textId)
    : wxPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_list = new SettingsList(this, 0, 32, 200, 10, 10, 0);
    m_choice = new ChoiceSetting(m_list, choiceId, label, -1);
    // The number itself travels in the client data pointer (2 becomes the pointer value 2), so
    // there is nothing to allocate or free per entry.
    for (const auto& [text, value] : entries)
        m_choice->Append(text, reinterpret_cast<void*>(static_cast<std::intptr_t>(value)));
    m_list->SetItems({m_choice}, 0);
    sizer->Add(m_list, 0, wxEXPAND | wxLEFT | wxRIGHT, 1);
    sizer->AddSpacer(10);
    m_text = new wxTextCtrl(this, textId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY);
    m_text->SetFont(wxFont(10, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    ShowAsReadOnlyText(m_text, kReadOnlyTextMargin);
    sizer->Add(m_text, 1, wxEXPAND | wxALL, 10);
    SetSizer(sizer);
    m_keys = new TextboxCatchMoveMenuKeysHandler(page);
    PushEventHandler(m_keys);
}

ChoiceTextPanel::~ChoiceTextPanel()
{
    // RemoveEventHandler unhooks the handler without deleting it, hence the delete. Both must
    // happen before the wxPanel destructor runs, since a window may not be destroyed with a pushed
    // handler still on it.
    RemoveEventHandler(m_keys);
    delete m_keys;
}

} // namespace korvalin
