/*
 * Builds the rows of a settings page: a label at the left and, at the right, a choice, an edit
 * field or a button. The shared base makes the label and a stretching gap, and each kind then adds
 * its value part to the same sizer. Focus colours the row and tells its settings list the row's
 * index; in edit rows the inner field has the focus and its focus events are handed to the row.
 * Keys that a row's own handler skips reach the base handler, which passes them to the parent.
 */
#include "ui/kit/toolkit_calls.h"
#include "ui/kit/zel_ui_classes.h"

#include "core/str_mgr.h"
#include "ui/kit/key_passing.h"
#include "ui/kit/keyboard_runner.h"
#include "ui/kit/kit_colours.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/text_filters.h"
#include "ui/kit/textbox_keys.h"

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstdint>

namespace korvalin {

namespace {

// Interface pictures come from the program's art provider by their art id;
// until one is installed the look-up gives an empty bitmap, which the rows show
// as nothing.
wxBitmap RowArt(const char* artId)
{
    return wxArtProvider::GetBitmap(wxArtID(artId), wxART_OTHER);
}

constexpr const char* kArrowLeftArt = "zelART_MISC_THUMBW_LEFT";
constexpr const char* kArrowRightArt = "zelART_MISC_THUMBW_RIGHT";
// Part of the alignment between row kinds: AddArrowCompensation reserves an arrow's width plus
// this gap, which is what each arrow of a choice row takes up.
constexpr int kValueBorder = 8;

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(wxOKTextCtrl, wxTextCtrl);

// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(SettingsBase, wxWindow)
    EVT_SET_FOCUS(SettingsBase::OnSetFocus)
    EVT_KILL_FOCUS(SettingsBase::OnKillFocus)
    EVT_SIZE(SettingsBase::OnSize)
    EVT_KEY_DOWN(SettingsBase::OnKeyDown)
    EVT_ERASE_BACKGROUND(SettingsBase::OnEraseBackground)
wxEND_EVENT_TABLE()

SettingsBase::SettingsBase(wxWindow* parent, int id, const wxString& label, int fixedWidth)
    : m_FixedWidth(fixedWidth), m_LastEnterTime(GetClock().Now())
{
    Create(parent, id, wxDefaultPosition, wxDefaultSize, 0);
    SetAutoLayout(true);
    SetBackgroundColour(kRowWhite);
    m_RowSizer = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(m_RowSizer);
    m_Label = new wxStaticText(this, wxID_ANY, label);
    m_RowSizer->Add(m_Label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, kValueBorder);
    // This gap takes the spare width, so whatever a subclass adds after it stands at the right
    // edge.
    m_RowSizer->Add(1, 0, 1);
    const wxBitmap arrow = RowArt(kArrowLeftArt);
    m_ArrowWidth = arrow.IsOk() ? arrow.GetWidth() : 0;
}

void SettingsBase::SetSettingWidth(int width)
{
    // A row made with a width of 0 or more keeps it; a negative one leaves the width to the
    // caller.
    m_Width = m_FixedWidth >= 0 ? m_FixedWidth : width;
}

void SettingsBase::Highlight(bool focused)
{
    // The row paints its colour itself (OnEraseBackground): set through the
    // toolkit, every change of the focus would load the row's styles anew and
    // have its texts measured again. The colour stays the row's own colour.
    const wxColour& colour = focused ? kFocusYellow : kRowWhite;
    if (m_backgroundColour != colour) {
        m_backgroundColour = colour;
        Refresh();
    }
    if (focused && m_SettingsList)
        m_SettingsList->SetFocusIndex(m_Index);
}

void SettingsBase::OnEraseBackground(wxEraseEvent& event)
{
    wxDC* dc = event.GetDC();
    if (!dc)
        return;
    dc->SetBackground(wxBrush(GetBackgroundColour()));
    dc->Clear();
}

void SettingsBase::OnSetFocus(wxFocusEvent& event)
{
    Highlight(true);
    // Only ChoiceSetting makes arrows; the other rows have nothing to show here.
    if (l_Arr)
        l_Arr->Show();
    if (r_Arr)
        r_Arr->Show();
    event.Skip();
}

void SettingsBase::OnKillFocus(wxFocusEvent& event)
{
    if (l_Arr)
        l_Arr->Hide();
    if (r_Arr)
        r_Arr->Hide();
    Highlight(false);
    event.Skip();
}

void SettingsBase::OnSize(wxSizeEvent& event)
{
    if (GetAutoLayout())
        Layout();
    event.Skip();
}

void SettingsBase::OnKeyDown(wxKeyEvent& event)
{
    PassKeyToParent(this, event);
}

void SettingsBase::AddArrowCompensation()
{
    // Takes the room of one arrow, so values without arrows line up with those of choice rows: an
    // arrow 12 pixels wide makes a gap of 20.
    m_RowSizer->Add(m_ArrowWidth + kValueBorder, 0, 0);
}

void SettingsBase::RefreshLayout()
{
    m_RowSizer->Layout();
}

void SettingsBase::AddSpacer(int size)
{
    m_RowSizer->AddSpacer(size);
}

void SettingsBase::SetSettingsList(SettingsList* list, int index)
{
    m_SettingsList = list;
    m_Index = index;
}

// True means the Enter is to be ignored. A refused press does not move the time: after one
// accepted at 0 s, a press at 0.6 s is refused and one at 1.1 s accepted. Construction sets the
// time too, so the first second of a row's life is locked as well.
bool SettingsBase::TakeLockedEnter()
{
    const Clock::TimePoint now = GetClock().Now();
    if (now - m_LastEnterTime < std::chrono::seconds(1))
        return true;
    m_LastEnterTime = now;
    return false;
}

// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(ChoiceSetting, SettingsBase)
    EVT_KEY_DOWN(ChoiceSetting::OnChoiceKeyDown)
wxEND_EVENT_TABLE()

ChoiceSetting::ChoiceSetting(wxWindow* parent, int id, const wxString& label, int fixedWidth)
    : SettingsBase(parent, id, label, fixedWidth), m_Strings(new wxArrayString)
{
    m_Kind = SETTING_CHOICE;
    const wxSize arrowSize(m_ArrowWidth, -1);
    l_Arr = new wxStaticBitmap(this, 101, RowArt(kArrowLeftArt));
    r_Arr = new wxStaticBitmap(this, 102, RowArt(kArrowRightArt));
    m_ChoiceText = new wxStaticText(this, 100, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    for (wxStaticBitmap* arrow : {l_Arr, r_Arr}) {
        arrow->SetMinSize(arrowSize);
        arrow->SetMaxSize(arrowSize);
        arrow->Hide();
    }
    // Hidden arrows keep their place, so the entry does not jump sideways when the focus shows
    // them.
    const int arrowFlags = wxALIGN_CENTER_VERTICAL | wxRIGHT | wxRESERVE_SPACE_EVEN_IF_HIDDEN;
    m_RowSizer->Add(l_Arr, 0, arrowFlags, kValueBorder);
    m_RowSizer->Add(m_ChoiceText, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kValueBorder);
    m_RowSizer->Add(r_Arr, 0, arrowFlags, kValueBorder);
}

ChoiceSetting::~ChoiceSetting()
{
    delete m_Strings;
}

void ChoiceSetting::SetSettingWidth(int width)
{
    SettingsBase::SetSettingWidth(width);
    // Equal minimum and maximum fix the column, whatever the entry's length. The shown entry is
    // fitted to the new width when ShowEntry next runs.
    m_ChoiceText->SetMinSize(wxSize(m_Width, -1));
    m_ChoiceText->SetMaxSize(wxSize(m_Width, -1));
}

unsigned int ChoiceSetting::GetCount() const
{
    return m_Strings->GetCount();
}

wxString ChoiceSetting::GetString(unsigned int n) const
{
    return n < GetCount() ? (*m_Strings)[n] : wxString();
}

void ChoiceSetting::SetString(unsigned int n, const wxString& text)
{
    if (n < GetCount())
        (*m_Strings)[n] = text;
}

int ChoiceSetting::GetSelection() const
{
    // Removing entries leaves m_Focus alone, so it can point past the end; that reads as no
    // selection.
    return IsEntry(m_Focus) ? m_Focus : wxNOT_FOUND;
}

// Unlike wxChoice, this sends the selection event, even for the entry already selected. A handler
// that sets the same row's selection again would call itself without end.
void ChoiceSetting::SetSelection(int n)
{
    if (IsEntry(n))
        SetFocusTo(n);
}

void ChoiceSetting::ShowEntry()
{
    // An entry wider than the value column (a long file name) ends in an
    // ellipsis on its one line: wrapped, the row would show its first line only.
    const wxString entry = GetString(m_Focus);
    wxString shown = entry;
    if (m_Width > 0) {
        const wxFont font = m_ChoiceText->GetFont();
        if (entry != m_fittedEntry || m_Width != m_fittedWidth || !font.IsSameAs(m_fittedFont)) {
            wxClientDC dc(m_ChoiceText);
            dc.SetFont(font);
            m_fitted = wxControl::Ellipsize(entry, dc, wxELLIPSIZE_END, m_Width);
            m_fittedEntry = entry;
            m_fittedWidth = m_Width;
            m_fittedFont = font;
        }
        shown = m_fitted;
    }
    // The entry it already shows (a page entered again, its value as it
    // was) needs no new label and no new layout of the row.
    if (m_ChoiceText->GetLabel() == shown)
        return;
    m_ChoiceText->SetLabel(shown);
    RefreshLayout();
}

void ChoiceSetting::SetFocusTo(int n)
{
    if (!IsEntry(n))
        return;
    m_Focus = n;
    ShowEntry();
    SendSelectionEvent();
}

// Steps to the neighbouring entry and wraps round: with three entries, forward from 2 gives 0 and
// back from 0 gives 2. Each step sends the event, also with a single entry; with none, the text is
// cleared and no event goes out.
void ChoiceSetting::SetFocus(bool forward)
{
    const int count = int(GetCount());
    if (count == 0) {
        m_ChoiceText->SetLabel(wxEmptyString);
        return;
    }
    if (!IsEntry(m_Focus)) {
        // Entries were cut short under the selection: start again at an end.
        m_Focus = forward ? 0 : count - 1;
    } else if (forward) {
        m_Focus = m_Focus + 1 < count ? m_Focus + 1 : 0;
    } else {
        m_Focus = m_Focus > 0 ? m_Focus - 1 : count - 1;
    }
    ShowEntry();
    SendSelectionEvent();
}

// The first entry carrying data wins. fallback is an index, not data, and one past the end means
// no fallback: then the selection stays, no event goes out and -1 comes back.
int ChoiceSetting::SetSelectionByClientData(int data, unsigned fallback)
{
    for (unsigned n = 0; n < GetCount(); ++n) {
        if (int(reinterpret_cast<std::intptr_t>(m_ClientData[n])) == data) {
            SetFocusTo(int(n));
            return int(n);
        }
    }
    if (fallback < GetCount()) {
        SetFocusTo(int(fallback));
        return int(fallback);
    }
    return -1;
}

int ChoiceSetting::GetSelectedClientDataAsInt() const
{
    // The 0 for no selection looks the same as an entry whose data is 0, such as the off entry of
    // OnOffChoice.
    if (!IsEntry(m_Focus))
        return 0;
    return int(reinterpret_cast<std::intptr_t>(m_ClientData[m_Focus]));
}

// Writes a number or a dash over the entry's text without touching m_Focus or sending an event, so
// GetSelection still tells the old entry. Inactive, the row also stops taking Left and Right.
void ChoiceSetting::SetActive(bool active, int value)
{
    m_Editable = active;
    const wxColour& colour = active ? kActiveBlack : kInactiveGrey;
    m_ChoiceText->SetForegroundColour(colour);
    m_Label->SetForegroundColour(colour);
    m_ChoiceText->SetLabel(active ? wxString::Format(wxT("%d"), value) : wxString(wxT("-")));
    RefreshLayout();
    Refresh();
}

void ChoiceSetting::SendSelectionEvent()
{
    if (m_Focus < 0)
        return;
    wxCommandEvent event(wxEVT_COMMAND_CHOICE_SELECTED, GetId());
    event.SetEventObject(this);
    event.SetInt(m_Focus);
    event.SetString(GetString(m_Focus));
    // Handlers run before this returns, so m_Focus has to be set before the call.
    GetEventHandler()->ProcessEvent(event);
}

int ChoiceSetting::DoInsertItems(const wxArrayStringsAdapter& items, unsigned int, void** clientData,
                                 wxClientDataType type)
{
    // Entries always go to the end, whatever position was asked for.
    int last = wxNOT_FOUND;
    for (unsigned i = 0; i < items.GetCount(); ++i) {
        const unsigned n = GetCount();
        // The string and its data slot must both exist before AssignNewItemClientData, which comes
        // back through DoSetItemClientData and needs n to be a valid index.
        m_Strings->Add(items[i]);
        m_ClientData.insert(m_ClientData.begin() + n, nullptr);
        AssignNewItemClientData(n, clientData, i, type);
        last = int(n);
    }
    return last;
}

void ChoiceSetting::DoSetItemClientData(unsigned int n, void* clientData)
{
    if (n < m_ClientData.size())
        m_ClientData[n] = clientData;
}

void* ChoiceSetting::DoGetItemClientData(unsigned int n) const
{
    return n < m_ClientData.size() ? m_ClientData[n] : nullptr;
}

// m_Focus is kept: it is no entry while the list is empty, and counts again once enough entries
// have been appended.
void ChoiceSetting::DoClear()
{
    m_Strings->Clear();
    m_ClientData.clear();
    m_ChoiceText->SetLabel(wxEmptyString);
}

void ChoiceSetting::DoDeleteOneItem(unsigned int pos)
{
    if (pos >= GetCount())
        return;
    m_Strings->RemoveAt(pos);
    m_ClientData.erase(m_ClientData.begin() + pos);
}

void ChoiceSetting::OnChoiceKeyDown(wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    if ((code == WXK_LEFT || code == WXK_RIGHT) && m_Editable) {
        SetFocus(code == WXK_RIGHT);
        RefreshLayout();
        return;
    }
    event.Skip();
}

// ---------------------------------------------------------------------------

OnOffChoice::OnOffChoice(wxWindow* parent, int id, const wxString& label, int fixedWidth)
    : ChoiceSetting(parent, id, label, fixedWidth)
{
    // The order fixes the indexes that SetValue and GetValue rely on: on is entry 0 and off entry
    // 1, while the client data is 1 and 0.
    Append(GetStr(strid::WORD_ON), reinterpret_cast<void*>(std::intptr_t(1)));
    Append(GetStr(strid::WORD_OFF), reinterpret_cast<void*>(std::intptr_t(0)));
}

void OnOffChoice::SetValue(bool on)
{
    SetSelection(on ? 0 : 1);
}

bool OnOffChoice::GetValue() const
{
    // No selection gives false as well.
    return GetSelection() == 0;
}

// ---------------------------------------------------------------------------

EditSetting::EditSetting(wxWindow* parent, int id, const wxString& label, int fixedWidth, int kind,
                         const wxValidator& validator)
    : SettingsBase(parent, id, label, fixedWidth)
{
    m_Kind = kind;
    m_NumericText = new wxOKTextCtrl(this, 0, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_PROCESS_ENTER | wxTE_CENTRE, validator);
    // An inactive row is grey as a whole the moment it is made so.
    ChangeColoursAtOnce(m_NumericText);
    AddArrowCompensation();
    m_RowSizer->Add(m_NumericText, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kValueBorder);
    AddArrowCompensation();
    // Pushed on top of the field, the handler sees its events before the field does.
    // RemoveEventHandler does not delete it, so the row owns it.
    m_keys = new TextboxCatchMoveMenuKeysHandler(this);
    m_NumericText->PushEventHandler(m_keys);
    m_NumericText->Bind(wxEVT_SET_FOCUS, &EditSetting::OnTextSetFocus, this);
    m_NumericText->Bind(wxEVT_KILL_FOCUS, &EditSetting::OnTextKillFocus, this);
}

EditSetting::~EditSetting()
{
    // The field goes with the row's children, after this: the handler must be off it first.
    m_NumericText->RemoveEventHandler(m_keys);
    delete m_keys;
}

void EditSetting::SetSettingWidth(int width)
{
    SettingsBase::SetSettingWidth(width);
    m_NumericText->SetMinSize(wxSize(m_Width, -1));
    m_NumericText->SetMaxSize(wxSize(m_Width, -1));
}

double EditSetting::GetValue() const
{
    double value = 0.0;
    const wxString text = m_NumericText->GetValue();
    const wxChar* start = text.wc_str();
    wxChar* end = nullptr;
    // end stays at start when the text has no number, as with "-" or an empty field. A number
    // followed by other characters is read up to them: "12x" gives 12.
    value = wxStrtod(start, &end);
    return end == start ? 0.0 : value;
}

long EditSetting::GetIntValue() const
{
    const wxString text = m_NumericText->GetValue();
    const wxChar* start = text.wc_str();
    wxChar* end = nullptr;
    // Reading stops at the decimal separator: "3.7" gives 3.
    const long value = wxStrtol(start, &end, 10);
    return end == start ? 0 : value;
}

wxString EditSetting::GetStringValue() const
{
    return m_NumericText->GetValue();
}

void EditSetting::SetValue(double value)
{
    // Six significant digits are kept: 0.1234567 is written as 0.123457, and GetValue then returns
    // that.
    m_NumericText->SetValue(wxString::Format(wxT("%g"), value));
}

void EditSetting::SetValue(int value)
{
    m_NumericText->SetValue(wxString::Format(wxT("%d"), value));
}

void EditSetting::SetEditColours(bool active)
{
    const wxColour& colour = active ? kActiveBlack : kInactiveGrey;
    m_NumericText->SetForegroundColour(colour);
    m_Label->SetForegroundColour(colour);
    Refresh();
}

void EditSetting::OnTextSetFocus(wxFocusEvent& event)
{
    // The field has the focus, not the row, so the row's colouring and its report to the list are
    // started from here. OnSetFocus skips the event, which leaves the field its own handling.
    OnSetFocus(event);
}

void EditSetting::OnTextKillFocus(wxFocusEvent& event)
{
    OnKillFocus(event);
    // No text stays marked in a field the operator has left.
    m_NumericText->SetSelection(0, 0);
}

// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(TextSetting, SettingsBase)
    EVT_KEY_DOWN(TextSetting::OnTextKeyDown)
wxEND_EVENT_TABLE()

TextSetting::TextSetting(wxWindow* parent, int id, const wxString& label, int fixedWidth)
    : EditSetting(parent, id, label, fixedWidth, SETTING_TEXT, TextRowValidator())
{
}

void TextSetting::SetValue(const wxString& text)
{
    m_NumericText->SetValue(text);
}

void TextSetting::OnTextKeyDown(wxKeyEvent& event)
{
    if (IsEnterKey(event))
        RunKeyboard(GetParent(), m_NumericText, false);
    // The key goes on to the list as well.
    event.Skip();
}

// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(NumericSetting, SettingsBase)
    EVT_KEY_DOWN(NumericSetting::OnNumericKeyDown)
wxEND_EVENT_TABLE()

NumericSetting::NumericSetting(wxWindow* parent, int id, const wxString& label, int fixedWidth)
    : EditSetting(parent, id, label, fixedWidth, SETTING_NUMERIC, NumericValidator())
{
}

void NumericSetting::SetValueInvalid()
{
    // A dash has no number in it, so GetValue and GetIntValue return 0 for it.
    m_NumericText->SetValue(wxT("-"));
}

void NumericSetting::SetActive(bool active, double value)
{
    m_Editable = active;
    SetEditColours(active);
    // Here -1.0 means that there is no value; a real -1 has to go through SetValue.
    if (value == -1.0)
        m_NumericText->SetValue(wxT("-"));
    else
        SetValue(value);
}

void NumericSetting::OnNumericKeyDown(wxKeyEvent& event)
{
    if (IsEnterKey(event)) {
        RunKeyboard(GetParent(), m_NumericText, true);
        // Enter stops here, where TextSetting lets it go on to the list.
        return;
    }
    event.Skip();
}

// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(SettingButton, SettingsBase)
    EVT_KEY_DOWN(SettingButton::OnButtonKeyDown)
wxEND_EVENT_TABLE()

SettingButton::SettingButton(wxWindow* parent, int id, const wxString& label, int fixedWidth, bool stretch,
                             bool arrowCompensation)
    : SettingsBase(parent, id, wxEmptyString, fixedWidth), m_Stretch(stretch), m_ArrowCompensation(arrowCompensation)
{
    m_Kind = SETTING_BUTTON;
    const long style = m_ArrowCompensation ? wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE : 0;
    m_ButtonText = new wxStaticText(this, 0, wxT("< ") + label + wxT(" >"), wxDefaultPosition, wxDefaultSize, style);
    if (m_ArrowCompensation)
        AddArrowCompensation();
    // Against the base's gap with weight 1, a stretching button takes 50 of 51 parts of the spare
    // width.
    m_RowSizer->Add(m_ButtonText, m_Stretch ? 50 : 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kValueBorder);
    if (m_ArrowCompensation)
        AddArrowCompensation();
}

void SettingButton::SetSettingWidth(int width)
{
    // A stretching button gets its width from the sizer, so m_Width is not set either.
    if (m_Stretch)
        return;
    SettingsBase::SetSettingWidth(width);
    m_ButtonText->SetMinSize(wxSize(m_Width, -1));
    m_ButtonText->SetMaxSize(wxSize(m_Width, -1));
}

// Replaces the whole text, angle brackets included: a button made with "Start" reads back as "<
// Start >", and a caller of SetLabel adds its own brackets if they are wanted.
void SettingButton::SetLabel(const wxString& text)
{
    m_ButtonText->SetLabel(text);
}

wxString SettingButton::GetLabel() const
{
    return m_ButtonText->GetLabel();
}

void SettingButton::OnButtonKeyDown(wxKeyEvent& event)
{
    if (IsEnterKey(event)) {
        wxCommandEvent click(wxEVT_COMMAND_BUTTON_CLICKED, GetId());
        click.SetEventObject(this);
        GetEventHandler()->ProcessEvent(click);
    }
    event.Skip();
}

} // namespace korvalin
