/*
 * Sorts a single-selection report list and turns its keys and clicks into overridable hooks for
 * activation, deletion and menus. The selection is remembered as the row's item data rather than
 * its index, since sorting moves rows: selecting a row stores the data, and Sort ends by looking
 * the row up again. Header clicks and the Left and Right keys change the sort column or direction
 * first and then call Sort, which orders the rows through the virtual CompareItems and moves the
 * header arrow.
 */
#include "ui/kit/zel_list_view.h"

#include "core/str_mgr.h"
#include "ui/kit/key_passing.h"

namespace korvalin {

wxBEGIN_EVENT_TABLE(ZelListView, wxListView)
    EVT_LIST_ITEM_SELECTED(wxID_ANY, ZelListView::OnItemSelected)
    EVT_LIST_COL_CLICK(wxID_ANY, ZelListView::OnColumnClick)
    EVT_LIST_ITEM_RIGHT_CLICK(wxID_ANY, ZelListView::OnItemRightClick)
    EVT_LIST_COL_RIGHT_CLICK(wxID_ANY, ZelListView::OnColumnRightClick)
    EVT_KEY_DOWN(ZelListView::OnKeyDown)
    EVT_LIST_KEY_DOWN(wxID_ANY, ZelListView::OnListKeyDown)
    EVT_LIST_ITEM_ACTIVATED(wxID_ANY, ZelListView::OnActivated)
    EVT_NAVIGATION_KEY(ZelListView::OnNavigationKey)
wxEND_EVENT_TABLE()

namespace {

int wxCALLBACK CompareThroughList(wxIntPtr data1, wxIntPtr data2, wxIntPtr list)
{
    return reinterpret_cast<ZelListView*>(list)->CompareItems(long(data1), long(data2));
}

} // namespace

ZelListView::ZelListView(wxWindow* parent, int id)
    : wxListView(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator,
                 wxListCtrlNameStr),
      m_textColour(0, 32, 96),
      m_font(10, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("DejaVu"))
{
    // Inside a constructor a virtual call cannot reach a subclass, so an override of InitColumns
    // has to be called by the subclass itself.
    ZelListView::InitColumns();
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
}

void ZelListView::InitColumns()
{
    SetFont(m_font);
    SetTextColour(m_textColour);
}

// Keeps the special row first and the incomplete row last in either sort direction, as
// m_sortAscending is not looked at. The rest compare equal here; an override has to order them and
// apply the direction. With data1 = -4 and data2 = -2 the second test answers 1 before the
// incomplete ones are reached. The answers are consistent only with at most one row of each kind.
int ZelListView::CompareItems(long data1, long data2)
{
    if (data1 == kSpecialItemData)
        return -1;
    if (data2 == kSpecialItemData)
        return 1;
    if (data1 == kIncompleteItemData)
        return 1;
    if (data2 == kIncompleteItemData)
        return -1;
    return 0;
}

void ZelListView::Sort()
{
    SortItems(CompareThroughList, reinterpret_cast<wxIntPtr>(this));
    for (int i = 0; i < GetColumnCount(); ++i) {
        const int image = i != m_sortColumn ? -1 : m_sortAscending ? m_sortUpImage : m_sortDownImage;
        // Each header change lays every row out again: only the changed ones.
        if (GetColumnImage(i) == image)
            continue;
        wxListItem item;
        item.SetMask(wxLIST_MASK_IMAGE);
        item.SetImage(image);
        SetColumn(i, item);
    }
    RestoreSelection();
}

int ZelListView::GetColumnImage(int col) const
{
    wxListItem item;
    item.SetMask(wxLIST_MASK_IMAGE);
    if (!GetColumn(col, item))
        return -1;
    return item.GetImage();
}

void ZelListView::SelectRow(long index)
{
    Focus(index);
    EnsureVisible(index);
    Select(index, true);
}

void ZelListView::AddSpecialItem()
{
    m_specialItem = InsertItem(0, GetSpecialItemText(), -1);
    // Set before SelectRow, because the selection event makes OnItemSelected read this data from
    // the row.
    SetItemData(m_specialItem, kSpecialItemData);
    SelectRow(m_specialItem);
}

long ZelListView::FindSelectedDataIndex() const
{
    if (m_selectedData == kNoSelection)
        return -1;
    // The library's search by item data reads the rows' keys alone, not whole items.
    return const_cast<ZelListView*>(this)->FindItem(-1, wxUIntPtr(m_selectedData));
}

// When no row carries the remembered data, nothing is selected and the data is kept, so the row is
// found again if a later fill brings it back before another is selected.
void ZelListView::RestoreSelection()
{
    const long index = FindSelectedDataIndex();
    if (index < 0)
        return;
    // Sorting carries the states with the rows: selecting again would only
    // walk every row to clear what is already clear.
    if (IsSelected(index) && GetFocusedItem() == index)
        EnsureVisible(index);
    else
        SelectRow(index);
}

wxString ZelListView::FormatDateText(const wxDateTime& time) const
{
    return FormatDateText(time, wxDateTime::Now());
}

// With now on the 15th, a row of 23:59 on the 14th says yesterday, the 10th to the 13th give a
// weekday name and the 8th its date. The 8th falls on the same weekday as the 15th, so a name
// never means two days.
wxString ZelListView::FormatDateText(const wxDateTime& time, const wxDateTime& now)
{
    const wxDateTime today = now.GetDateOnly();
    const wxDateTime tomorrow = today + wxDateSpan::Day();
    const wxDateTime yesterday = today - wxDateSpan::Day();
    const wxDateTime sixDaysAgo = today - wxDateSpan::Days(6);
    if (time.GetDateOnly() == today)
        return FormatStr(strid::DATETIME_TODAY_AT_XX, wxT("time"), time.Format(wxT("%H:%M")));
    // A clock set back after the row was written: its date, not a false "yesterday".
    if (time >= tomorrow)
        return time.FormatDate();
    if (time > yesterday)
        return FormatStr(strid::DATETIME_YESTERDAY_AT_XX, wxT("time"), time.Format(wxT("%H:%M")));
    if (time > sixDaysAgo) {
        // GetWeekDay counts from Sunday as 0, so the order of this table matters.
        static const int kDays[] = {strid::CALENDAR_DAY_LONG_SUN, strid::CALENDAR_DAY_LONG_MON,
                                    strid::CALENDAR_DAY_LONG_TUE, strid::CALENDAR_DAY_LONG_WED,
                                    strid::CALENDAR_DAY_LONG_THU, strid::CALENDAR_DAY_LONG_FRI,
                                    strid::CALENDAR_DAY_LONG_SAT};
        return GetStr(kDays[time.GetWeekDay()]);
    }
    return time.FormatDate();
}

void ZelListView::OnItemSelected(wxListEvent& event)
{
    m_selectedData = long(GetItemData(event.GetIndex()));
    event.Skip();
}

// A click on the current sort column flips the direction; another column keeps the direction it
// finds. A click beside the columns gives -1 and sorts nothing.
void ZelListView::OnColumnClick(wxListEvent& event)
{
    const int col = event.GetColumn();
    if (col >= 0) {
        if (col == m_sortColumn)
            m_sortAscending = !m_sortAscending;
        else
            m_sortColumn = col;
        Sort();
    }
    event.Skip();
}

void ZelListView::OnItemRightClick(wxListEvent& event)
{
    SelectRow(event.GetIndex());
    ShowPopupMenu(event.GetPoint());
}

void ZelListView::OnColumnRightClick(wxListEvent&)
{
    ShowPopupMenu(wxDefaultPosition);
}

// The height is counted from the first visible row: for the third, with rows 20 pixels high, y is
// 40. x is the last pixel of the first column.
void ZelListView::PopupAtSelection()
{
    const long selected = GetFirstSelected();
    wxRect row, top;
    if (selected >= 0 && GetSubItemRect(selected, 0, row) && GetItemRect(GetTopItem(), top))
        ShowPopupMenu(wxPoint(row.GetLeft() + row.GetWidth() - 1, row.GetTop() - top.GetTop()));
    else
        ShowPopupMenu(wxDefaultPosition);
}

void ZelListView::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN: // the main Enter only: the keypad's goes to the page
        // OnItemActivated also runs while nothing has been selected, so an override must cope with
        // kNoSelection.
        if (m_selectedData == kSpecialItemData)
            OnSpecialItemActivated();
        else
            OnItemActivated();
        return;
    case WXK_F11:
        PopupAtSelection();
        return;
    default:
        PassKeyToParent(this, event);
    }
}

void ZelListView::OnListKeyDown(wxListEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_DELETE:
    case WXK_CANCEL:
        OnDelete();
        break;
    case WXK_LEFT:
        m_sortAscending = !m_sortAscending;
        Sort();
        break;
    case WXK_RIGHT:
        // Nothing to move to in a list without columns.
        if (GetColumnCount() > 0) {
            m_sortColumn = (m_sortColumn + 1) % GetColumnCount();
            Sort();
        }
        break;
    case WXK_F11:
        PopupAtSelection();
        return;
    default:
        break;
    }
    event.Skip();
}

// Consumed without Skip, so the library's own activation event goes no further; Enter is answered
// in OnKeyDown.
void ZelListView::OnActivated(wxListEvent&)
{
}

void ZelListView::OnNavigationKey(wxNavigationKeyEvent&)
{
}

} // namespace korvalin
