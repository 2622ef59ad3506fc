/*
 * Edits a text field through a modal grid of key buttons and mirrors the result into a target
 * field. The constructor copies the target's text into the dialog's own field, lays out the keys
 * and runs the modal loop itself, so it returns only after the dialog has closed. Key presses
 * arrive at one button handler, which tells the keys apart by id, changes the dialog's own field
 * and then copies it to the target. The Done key is left to the dialog's standard handling, which
 * closes it.
 */
#include "ui/kit/virtual_keyboard.h"

#include "ui/kit/kit_colours.h"
#include "ui/kit/text_filters.h"

#include <wx/crt.h>
#include <wx/gbsizer.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

namespace korvalin {

wxBEGIN_EVENT_TABLE(KeyButton, wxButton)
    EVT_SET_FOCUS(KeyButton::OnSetFocus)
    EVT_KILL_FOCUS(KeyButton::OnKillFocus)
wxEND_EVENT_TABLE()

KeyButton::KeyButton(wxWindow* parent, int id, const wxString& label, const wxPoint& position, const wxSize& size)
    // Without the tight fit the theme's padding leaves a 30-pixel key no room for its label.
    : wxButton(parent, id, label, position, size, wxBU_EXACTFIT, wxDefaultValidator)
{
    // Taken before the key can get the focus, so OnKillFocus has the theme's own colour to go back
    // to.
    m_normalColour = GetBackgroundColour();
}

KeyButton::~KeyButton() = default;

void KeyButton::OnSetFocus(wxFocusEvent& event)
{
    SetBackgroundColour(kFocusYellow);
    event.Skip();
}

void KeyButton::OnKillFocus(wxFocusEvent& event)
{
    SetBackgroundColour(m_normalColour);
    event.Skip();
}

wxBEGIN_EVENT_TABLE(VirtualKeyboard, wxDialog)
    EVT_BUTTON(wxID_ANY, VirtualKeyboard::OnButton)
wxEND_EVENT_TABLE()

namespace {

// Cells count from zero, and a table entry may leave the spans out. The OK key at row 2, column 3
// with spans 2 and 1 covers rows 2 and 3 of that column.
struct KeyPlace {
    int id;
    const wchar_t* label;
    int row, col;
    int rowSpan = 1, colSpan = 1;
};

const KeyPlace kNumericKeys[] = {
    {VKB_DIGIT_0 + 7, L"7", 0, 0}, {VKB_DIGIT_0 + 8, L"8", 0, 1}, {VKB_DIGIT_0 + 9, L"9", 0, 2},
    {VKB_CLEAR, L"C", 0, 3},
    {VKB_DIGIT_0 + 4, L"4", 1, 0}, {VKB_DIGIT_0 + 5, L"5", 1, 1}, {VKB_DIGIT_0 + 6, L"6", 1, 2},
    {VKB_SIGN, L"+/-", 1, 3},
    {VKB_DIGIT_0 + 1, L"1", 2, 0}, {VKB_DIGIT_0 + 2, L"2", 2, 1}, {VKB_DIGIT_0 + 3, L"3", 2, 2},
    {VKB_DONE, L"OK", 2, 3, 2, 1},
    {VKB_DIGIT_0, L"0", 3, 0, 1, 2}, {VKB_DECIMAL, L".", 3, 2},
};

// Follows the letters, which end with Z at row 3, column 3, so the first key here takes column 4.
// Changing the letter grid in AddKeys means moving these too.
const KeyPlace kTextTail[] = {
    {VKB_MINUS, L"-", 3, 4}, {VKB_DECIMAL, L".", 3, 5}, {VKB_EXCLAMATION, L"!", 3, 6},
    {VKB_DONE, L"Done!", 3, 7, 2, 4},
    {VKB_SPACE, L"space", 4, 0, 1, 7},
};

} // namespace

VirtualKeyboard::VirtualKeyboard(wxWindow* parent, wxTextCtrl* target, bool numeric)
    : wxDialog(parent, wxID_ANY, wxT("Keyboard Emulator"), wxPoint(0, 0), wxSize(200, 100), wxSTAY_ON_TOP),
      m_extTextCtrl(target), m_numeric(numeric),
      m_decimalPoint(wxLocale::GetInfo(wxLOCALE_DECIMAL_POINT, wxLOCALE_CAT_NUMBER))
{
    // An empty separator would be found in every text, and the decimal key would then never write
    // anything.
    if (m_decimalPoint.empty())
        m_decimalPoint = wxT(".");
    auto* grid = new wxGridBagSizer(0, 0);
    SetFont(wxFont(m_numeric ? 14 : 10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                   wxT("DejaVu")));
    AddKeys(grid);
    // Makes a press of VKB_DONE end the dialog as an OK button would, once OnButton has skipped
    // the event.
    SetAffirmativeId(VKB_DONE);

    wxString text = m_numeric ? wxString(wxT("0")) : wxString();
    if (m_extTextCtrl) {
        text = m_extTextCtrl->GetValue();
        if (m_numeric)
            m_extTextCtrl->SelectAll();
        else
            m_extTextCtrl->SetInsertionPointEnd();
    }
    if (m_numeric) {
        m_textCtrl = new wxTextCtrl(this, VKB_TEXT, text, wxDefaultPosition, wxDefaultSize, wxTE_CENTRE,
                                    NumericValidator());
        // The first key replaces the old value.
        m_textCtrl->SelectAll();
    } else {
        m_textCtrl = new wxTextCtrl(this, VKB_TEXT, text);
        m_textCtrl->SetInsertionPointEnd();
        if (m_extTextCtrl)
            m_extTextCtrl->SetInsertionPointEnd();
    }

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(m_textCtrl, 0, wxEXPAND);
    box->Add(grid, 0, wxEXPAND);
    SetSizer(box);
    box->Fit(this);
    box->SetSizeHints(this);
    // Showing a dialog places it over its parent and moves the focus, which
    // can select the field's text or drop the selection; the keyboard stays in
    // the corner, a number is still all selected for the first key to replace,
    // and a name is typed on at its end.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown()) {
            CallAfter([this] { Move(0, 0); });
            if (m_numeric)
                m_textCtrl->SelectAll();
            else
                m_textCtrl->SetInsertionPointEnd();
        }
        event.Skip();
    });
    ShowModal();
}

VirtualKeyboard::~VirtualKeyboard() = default;

void VirtualKeyboard::AddKeys(wxGridBagSizer* grid)
{
    const wxSize keySize = m_numeric ? wxSize(55, 55) : wxSize(30, 30);
    auto add = [&](const KeyPlace& k) {
        auto* key = new KeyButton(this, k.id, k.label, wxDefaultPosition, keySize);
        const bool spans = k.rowSpan > 1 || k.colSpan > 1;
        grid->Add(key, wxGBPosition(k.row, k.col), wxGBSpan(k.rowSpan, k.colSpan), spans ? wxEXPAND : 0);
    };
    if (m_numeric) {
        for (const KeyPlace& k : kNumericKeys)
            add(k);
        return;
    }
    // The label's text is a temporary that lives until add returns; by then KeyButton has taken it
    // as a wxString.
    for (int d = 0; d < 10; ++d)
        add({VKB_DIGIT_0 + d, wxString::Format(wxT("%d"), d).wc_str(), 0, d});
    add({VKB_BACKSPACE, L"<-", 0, 10});
    // Eleven letters to a row, below the digits: L has i = 11 and lands at row 2, column 0.
    for (int i = 0; i < 26; ++i) {
        const wchar_t letter[2] = {wchar_t(L'A' + i), 0};
        add({VKB_LETTER_A + i, letter, 1 + i / 11, i % 11});
    }
    for (const KeyPlace& k : kTextTail)
        add(k);
}

void VirtualKeyboard::OnButton(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (id >= VKB_DIGIT_0 && id <= VKB_DIGIT_0 + 9) {
        m_textCtrl->WriteText(wxString::Format(wxT("%d"), id - VKB_DIGIT_0));
    } else if (id >= VKB_LETTER_A && id < VKB_LETTER_A + 26) {
        m_textCtrl->WriteText(wxString(wxUniChar('A' + (id - VKB_LETTER_A))));
    } else if (id == VKB_SPACE) {
        m_textCtrl->WriteText(wxT(" "));
    } else if (id == VKB_MINUS) {
        m_textCtrl->WriteText(wxT("-"));
    } else if (id == VKB_EXCLAMATION) {
        m_textCtrl->WriteText(wxT("!"));
    } else if (id == VKB_DECIMAL) {
        // At most one separator comes from this key, in either layout: with a point as separator,
        // "15" becomes "15." and "1.5" stays as it is.
        if (m_textCtrl->GetValue().find(m_decimalPoint) == wxString::npos)
            m_textCtrl->WriteText(m_decimalPoint.Left(1));
        else
            event.Skip();
    } else if (id == VKB_BACKSPACE) {
        wxKeyEvent back(wxEVT_CHAR);
        back.m_keyCode = WXK_BACK;
        m_textCtrl->EmulateKeyPress(back);
    } else if (id == VKB_SIGN) {
        ToggleSign();
    } else if (id == VKB_CLEAR) {
        if (m_extTextCtrl)
            m_extTextCtrl->Clear();
        if (m_numeric) {
            // Selected, so that a 5 pressed next gives "5" and not "05". The copy at the end puts
            // the 0 in the target as well.
            m_textCtrl->SetValue(wxT("0"));
            m_textCtrl->SelectAll();
        }
    } else {
        // The affirmative key and anything else: the dialog's own handling
        // validates the field and ends the modal loop.
        event.Skip();
        return;
    }
    // An equal text is not written again, which spares the target's listeners a needless change
    // event.
    if (m_extTextCtrl && m_extTextCtrl->GetValue() != m_textCtrl->GetValue())
        m_extTextCtrl->SetValue(m_textCtrl->GetValue());
}

// The negated number is written as "%g" writes it ("1." becomes "-1"), with
// more digits only where six would change the number: 1234567 must not come
// back as -1.23457e+06.
void VirtualKeyboard::ToggleSign()
{
    // Text without a number reads as 0 and is left alone like a zero, which "%g" would turn into
    // "-0".
    const double value = wxStrtod(m_textCtrl->GetValue(), nullptr);
    if (value == 0)
        return;
    const double negated = -value;
    wxString toggled = wxString::Format(wxT("%g"), negated);
    // For 1234567 the six digits read back as -1234570, so seven are tried and give "-1234567".
    // Seventeen digits bring back any double, which bounds the loop.
    for (int digits = 7; digits <= 17 && wxStrtod(toggled, nullptr) != negated; ++digits)
        toggled = wxString::Format(wxT("%.*g"), digits, negated);
    m_textCtrl->SetValue(toggled);
    m_textCtrl->SetInsertionPointEnd();
}

} // namespace korvalin
