#ifndef KORVALIN_UI_KIT_SETTINGS_LIST_H
#define KORVALIN_UI_KIT_SETTINGS_LIST_H

// The column of settings rows on a page, option menu or dialog: gives the rows
// one height, value width and margins, stacks them, moves the focus with Up
// and Down (wrapping over the rows that can take it), opens the on-screen keyboard on
// Enter in a text or number field, and passes every other key to its parent.

#include <wx/containr.h>
#include <wx/scrolwin.h>

#include <vector>

class wxBoxSizer;
class wxStaticText;

namespace korvalin {

class SettingsBase;

class SettingsList : public wxNavigationEnabled<wxScrolledWindow> {
public:
    SettingsList(wxWindow* parent, int id, int rowHeight, int settingWidth, int leftMargin, int rightMargin,
                 int rowSpacing);
    ~SettingsList() override;

    // Takes the rows (their parent becomes the list) and focuses the row at
    // focusIndex, or the first one after it that can take the focus (a
    // disabled row cannot). To refill, Clear first.
    void SetItems(const std::vector<SettingsBase*>& rows, int focusIndex);
    // Destroys the rows; no row is focused afterwards.
    void Clear();

    int GetCount() const { return int(m_Items.size()); }
    SettingsBase* GetItem(int index) const;
    int GetFocusIndex() const { return m_FocusIndex; }
    void SetFocusIndex(int index) { m_FocusIndex = index; }
    // The label of the focused row; null when no row is focused.
    wxStaticText* GetFocusedLabel() const;

    // Gives the keyboard focus to the row at index; nothing for a bad index.
    void SetFocusTo(int index);
    // The first (last) row that can take the focus: shown and enabled.
    void SetFocusToFirst();
    void SetFocusToLast();

private:
    bool IsRow(int index) const { return index >= 0 && index < GetCount(); }
    bool CanFocus(int index) const;
    // The first row from index on that can take the focus; -1 when none.
    int FocusableFrom(int index) const;
    void OnKeyDown(wxKeyEvent& event);
    void OnTextEnter(wxCommandEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnChildFocus(wxChildFocusEvent& event);
    // Scrolls so that the window (a row or a field in one) is in view.
    void ScrollIntoView(wxWindow* window);

    wxBoxSizer* m_Sizer;
    std::vector<SettingsBase*> m_Items;
    int m_FocusIndex = -1;
    int m_RowHeight;
    int m_SettingWidth;
    int m_LeftMargin;
    int m_RightMargin;
    int m_RowSpacing;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
