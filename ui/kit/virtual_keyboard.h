#ifndef KORVALIN_UI_KIT_VIRTUAL_KEYBOARD_H
#define KORVALIN_UI_KIT_VIRTUAL_KEYBOARD_H

// The on-screen keyboard: the instrument has only its keypad, so names and
// numbers are typed by moving between the keys of this modal dialog and
// pressing them. It edits a target field: after every key the target shows
// the keyboard's own text, so whatever closes the keyboard, the target already
// holds what was typed.

#include <wx/button.h>
#include <wx/dialog.h>

class wxGridBagSizer;
class wxTextCtrl;

namespace korvalin {

// Window ids of the keyboard's field and keys.
enum VirtualKeyboardId {
    VKB_TEXT = 9091,
    VKB_DIGIT_0 = 9092, // ... VKB_DIGIT_0 + 9
    VKB_BACKSPACE = 9102,
    VKB_LETTER_A = 9103, // ... VKB_LETTER_A + 25
    VKB_SPACE = 9129,
    VKB_MINUS = 9130,
    VKB_DECIMAL = 9131,
    VKB_EXCLAMATION = 9132,
    VKB_SIGN = 9133,
    VKB_CLEAR = 9134,
    VKB_DONE = 9135,
};

// One key: yellow while it has the focus.
class KeyButton : public wxButton {
public:
    KeyButton(wxWindow* parent, int id, const wxString& label, const wxPoint& position, const wxSize& size);
    ~KeyButton() override;

private:
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);

    wxColour m_normalColour;

    wxDECLARE_EVENT_TABLE();
};

class VirtualKeyboard : public wxDialog {
public:
    // Shows the keyboard modally and returns when it has closed. target may be
    // null in the numeric layout only. The caller destroys the object.
    VirtualKeyboard(wxWindow* parent, wxTextCtrl* target, bool numeric);
    ~VirtualKeyboard() override;

private:
    void AddKeys(wxGridBagSizer* grid);
    void OnButton(wxCommandEvent& event);
    void ToggleSign();

    wxTextCtrl* m_extTextCtrl;
    wxTextCtrl* m_textCtrl = nullptr;
    bool m_numeric;
    wxString m_decimalPoint;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
