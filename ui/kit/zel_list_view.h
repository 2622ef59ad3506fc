#ifndef KORVALIN_UI_KIT_ZEL_LIST_VIEW_H
#define KORVALIN_UI_KIT_ZEL_LIST_VIEW_H

// The base of the report lists (projects, electrodes, query results, ...):
// one look, the keypad's keys (Enter activates, F11 opens the row's option
// menu, Left/Right change the sort, Delete deletes), sorting with an arrow in
// the sort column's header, an optional special first row that always sorts
// first, a remembered selection that survives refills, and relative date texts.

#include <wx/colour.h>
#include <wx/datetime.h>
#include <wx/font.h>
#include <wx/listctrl.h>

namespace korvalin {

class ZelListView : public wxListView {
public:
    // Item data with a meaning of their own; any other value is the subclass's key.
    static constexpr long kSpecialItemData = -2;
    static constexpr long kNoSelection = -3;
    // A row telling that the rows above it are not all there is (always last).
    static constexpr long kIncompleteItemData = -4;

    ZelListView(wxWindow* parent, int id);

    virtual void Fill() {}
    virtual void Sort();
    virtual void OnDelete() {}
    virtual void OnItemActivated() {}
    virtual void OnSpecialItemActivated() {}
    virtual void ShowPopupMenu(const wxPoint& position) { (void)position; }
    virtual int CompareItems(long data1, long data2);
    virtual void InitColumns();
    virtual wxString GetSpecialItemText() { return wxString(); }
    virtual void AddSpecialItem();

    long FindSelectedDataIndex() const;
    void RestoreSelection();
    // Focuses, shows and selects the row at index.
    void SelectRow(long index);

    // "Today at 09:05", "Yesterday at 23:59", a weekday name within the last
    // six days, else the locale's date; a time after today is shown as its date.
    wxString FormatDateText(const wxDateTime& time) const;
    static wxString FormatDateText(const wxDateTime& time, const wxDateTime& now);

    int GetSortColumn() const { return m_sortColumn; }
    bool IsSortAscending() const { return m_sortAscending; }
    long GetSelectedData() const { return m_selectedData; }
    long GetSpecialItem() const { return m_specialItem; }
    int GetSortUpImage() const { return m_sortUpImage; }
    int GetSortDownImage() const { return m_sortDownImage; }
    // The header image of column col (-1: none).
    int GetColumnImage(int col) const;

protected:
    wxColour m_textColour;
    wxFont m_font;
    int m_sortColumn = 0;
    bool m_sortAscending = true;
    long m_selectedData = kNoSelection;
    long m_specialItem = -1;
    int m_sortUpImage = -1;
    int m_sortDownImage = -1;

private:
    void OnItemSelected(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnItemRightClick(wxListEvent& event);
    void OnColumnRightClick(wxListEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnListKeyDown(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    void OnNavigationKey(wxNavigationKeyEvent& event);
    void PopupAtSelection();

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
