#ifndef KORVALIN_UI_KIT_ZEL_UI_CLASSES_H
#define KORVALIN_UI_KIT_ZEL_UI_CLASSES_H

// The settings rows: a label on the left, a value on the right, yellow while
// focused, operated from the keypad. Pages build them and hand them to a
// SettingsList, which reparents and sizes them and moves the focus between them.
//
//   SettingsBase    label only                                kind 0
//   ChoiceSetting   a choice between a left and a right arrow  kind 1
//   OnOffChoice     a choice of On and Off                     kind 1
//   TextSetting     a free-text field                          kind 2
//   NumericSetting  a number field                             kind 3
//   SettingButton   "< label >"                                kind 4

#include "core/clock.h"

#include <wx/containr.h>
#include <wx/ctrlsub.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <vector>

class wxBoxSizer;
class wxStaticBitmap;
class wxStaticText;

namespace korvalin {

class SettingsList;
class TextboxCatchMoveMenuKeysHandler;

enum SettingKind {
    SETTING_PLAIN = 0,
    SETTING_CHOICE = 1,
    SETTING_TEXT = 2,
    SETTING_NUMERIC = 3,
    SETTING_BUTTON = 4,
};

// The edit field of text and numeric rows; known to the library by its name.
class wxOKTextCtrl : public wxTextCtrl {
public:
    wxOKTextCtrl() = default;
    wxOKTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos, const wxSize& size,
                 long style, const wxValidator& validator)
        : wxTextCtrl(parent, id, value, pos, size, style, validator)
    {
    }

private:
    wxDECLARE_DYNAMIC_CLASS(wxOKTextCtrl);
};

class SettingsBase : public wxNavigationEnabled<wxWindow> {
public:
    SettingsBase(wxWindow* parent, int id, const wxString& label, int fixedWidth);

    virtual void SetSettingWidth(int width);
    virtual void OnSetFocus(wxFocusEvent& event);
    virtual void OnKillFocus(wxFocusEvent& event);

    void AddArrowCompensation();
    void RefreshLayout();
    void AddSpacer(int size);

    SettingsList* GetSettingsList() const { return m_SettingsList; }
    void SetSettingsList(SettingsList* list, int index);
    void SetEditable(bool editable) { m_Editable = editable; }
    bool IsEditable() const { return m_Editable; }

    wxStaticText* GetLabelText() const { return m_Label; }
    wxBoxSizer* GetRowSizer() const { return m_RowSizer; }
    int GetKind() const { return m_Kind; }
    int GetIndex() const { return m_Index; }
    int GetArrowWidth() const { return m_ArrowWidth; }
    int GetSettingWidth() const { return m_Width; }

    // A locked row opens its keyboard only on a second Enter soon after the
    // first: true when now is within a second of the last Enter (or of the
    // row's construction), else the time is kept for the next press.
    bool TakeLockedEnter();

protected:
    // Yellow while focused, white otherwise; the row's index becomes the list's focus index.
    void Highlight(bool focused);
    void OnEraseBackground(wxEraseEvent& event);

    wxBoxSizer* m_RowSizer = nullptr;
    wxStaticText* m_Label = nullptr;
    wxStaticBitmap* l_Arr = nullptr;
    wxStaticBitmap* r_Arr = nullptr;
    int m_Width = -1;
    int m_FixedWidth;
    int m_ArrowWidth = 0;
    int m_Kind = SETTING_PLAIN;
    SettingsList* m_SettingsList = nullptr;
    int m_Index = -1;
    bool m_Editable = true;
    Clock::TimePoint m_LastEnterTime;

private:
    void OnSize(wxSizeEvent& event);
    void OnKeyDown(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class ChoiceSetting : public SettingsBase, public wxItemContainer {
public:
    ChoiceSetting(wxWindow* parent, int id, const wxString& label, int fixedWidth);
    ~ChoiceSetting() override;

    bool AcceptsFocus() const override { return true; }
    void SetSettingWidth(int width) override;

    unsigned int GetCount() const override;
    wxString GetString(unsigned int n) const override;
    void SetString(unsigned int n, const wxString& text) override;
    // The selected entry, or wxNOT_FOUND when the selection names no entry
    // (after the entries were cleared or cut short).
    int GetSelection() const override;
    void SetSelection(int n) override;

    // The entries' client data, not the window's.
    using wxItemContainer::GetClientData;
    using wxItemContainer::SetClientData;

    using SettingsBase::SetFocus;
    // Steps the selection forward or back, wrapping at both ends.
    void SetFocus(bool forward);
    // Selects entry n (below the count) and reports it.
    void SetFocusTo(int n);
    int SetSelectionByClientData(int data, unsigned fallback);
    int GetSelectedClientDataAsInt() const;
    void SetActive(bool active, int value);
    void SendSelectionEvent();

    wxStaticText* GetChoiceText() const { return m_ChoiceText; }

protected:
    int DoInsertItems(const wxArrayStringsAdapter& items, unsigned int pos, void** clientData,
                      wxClientDataType type) override;
    void DoSetItemClientData(unsigned int n, void* clientData) override;
    void* DoGetItemClientData(unsigned int n) const override;
    void DoClear() override;
    void DoDeleteOneItem(unsigned int pos) override;

    wxStaticText* m_ChoiceText = nullptr;
    // The last entry fitted into the value column, and how it came out.
    wxString m_fittedEntry, m_fitted;
    int m_fittedWidth = -1;
    wxFont m_fittedFont;
    wxArrayString* m_Strings = nullptr;
    std::vector<void*> m_ClientData;
    int m_Focus = 0;

private:
    bool IsEntry(int n) const { return n >= 0 && n < int(GetCount()); }
    void ShowEntry();
    void OnChoiceKeyDown(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class OnOffChoice : public ChoiceSetting {
public:
    OnOffChoice(wxWindow* parent, int id, const wxString& label, int fixedWidth);

    void SetValue(bool on);
    bool GetValue() const;
};

// The common part of the text and numeric rows: the edit field with its key
// forwarding and focus marking.
class EditSetting : public SettingsBase {
public:
    ~EditSetting() override;

    void SetSettingWidth(int width) override;

    double GetValue() const;
    long GetIntValue() const;
    wxString GetStringValue() const;
    void SetValue(double value);
    void SetValue(int value);
    wxOKTextCtrl* GetTextCtrl() const { return m_NumericText; }

protected:
    EditSetting(wxWindow* parent, int id, const wxString& label, int fixedWidth, int kind,
                const wxValidator& validator);

    void SetEditColours(bool active);

    wxOKTextCtrl* m_NumericText = nullptr;

private:
    void OnTextSetFocus(wxFocusEvent& event);
    void OnTextKillFocus(wxFocusEvent& event);

    TextboxCatchMoveMenuKeysHandler* m_keys = nullptr;
};

class TextSetting : public EditSetting {
public:
    TextSetting(wxWindow* parent, int id, const wxString& label, int fixedWidth);

    using EditSetting::SetValue;
    void SetValue(const wxString& text);

private:
    void OnTextKeyDown(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class NumericSetting : public EditSetting {
public:
    NumericSetting(wxWindow* parent, int id, const wxString& label, int fixedWidth);

    void SetValueInvalid();
    void SetActive(bool active, double value);

private:
    void OnNumericKeyDown(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

class SettingButton : public SettingsBase {
public:
    SettingButton(wxWindow* parent, int id, const wxString& label, int fixedWidth, bool stretch,
                  bool arrowCompensation);

    bool AcceptsFocus() const override { return true; }
    void SetSettingWidth(int width) override;
    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override;
    wxStaticText* GetButtonText() const { return m_ButtonText; }

private:
    void OnButtonKeyDown(wxKeyEvent& event);

    wxStaticText* m_ButtonText = nullptr;
    bool m_Stretch;
    bool m_ArrowCompensation;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
