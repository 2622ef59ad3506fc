#include "ui/kit/settings_list.h"

#include "ui/kit/key_passing.h"
#include "ui/kit/keyboard_runner.h"
#include "ui/kit/kit_colours.h"
#include "ui/kit/zel_ui_classes.h"

#include <wx/sizer.h>

#include <algorithm>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace korvalin {

namespace {

// The view start, in scroll steps, that shows the pixels first to last of a
// window placed relative to the shown part (shown pixels long): down rounded
// up to the next step, up down to one, so that it is wholly in view. Without
// steps nothing scrolls.
int StartShowing(int start, int step, int first, int last, int shown)
{
    if (step <= 0)
        return start;
    int diff = 0;
    if (first < 0)
        diff = first;
    else if (last > shown)
        diff = last - shown + step;
    return (start * step + diff) / step;
}

} // namespace

wxBEGIN_EVENT_TABLE(SettingsList, wxScrolledWindow)
    EVT_KEY_DOWN(SettingsList::OnKeyDown)
    EVT_TEXT_ENTER(wxID_ANY, SettingsList::OnTextEnter)
    EVT_SIZE(SettingsList::OnSize)
    EVT_CHILD_FOCUS(SettingsList::OnChildFocus)
wxEND_EVENT_TABLE()

SettingsList::SettingsList(wxWindow* parent, int id, int rowHeight, int settingWidth, int leftMargin,
                           int rightMargin, int rowSpacing)
    : m_RowHeight(rowHeight), m_SettingWidth(settingWidth), m_LeftMargin(leftMargin), m_RightMargin(rightMargin),
      m_RowSpacing(rowSpacing)
{
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL, wxPanelNameStr);
    SetAutoLayout(true);
    SetBackgroundColour(kRowWhite);
    m_Sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(m_Sizer);
}

SettingsList::~SettingsList() = default;

void SettingsList::SetItems(const std::vector<SettingsBase*>& rows, int focusIndex)
{
    m_Items = rows;
    for (int i = 0; i < GetCount(); ++i) {
        SettingsBase* row = m_Items[i];
        row->Reparent(this);
        row->SetSettingsList(this, i);
        row->SetMinSize(wxSize(-1, m_RowHeight));
        row->SetMaxSize(wxSize(-1, m_RowHeight));
        row->SetSettingWidth(m_SettingWidth);
        row->GetRowSizer()->Insert(0, m_LeftMargin, m_LeftMargin);
        row->GetRowSizer()->AddSpacer(m_RightMargin);
        m_Sizer->Add(row, 0, wxEXPAND);
        if (m_RowSpacing > 0)
            m_Sizer->AddSpacer(m_RowSpacing);
    }
    Layout();
    // The texts' sizes were taken before they had the font they inherit
    // here; a row whose size did not change is not laid out again by the
    // list's layout, but its sizer has the margins now.
    for (SettingsBase* row : m_Items) {
        for (wxWindow* child : row->GetChildren())
            child->InvalidateBestSize();
        row->Layout();
    }
    // A row that cannot take the focus (disabled) gives it to the next one
    // that can: the operator always sees where he is.
    const int focusable = FocusableFrom(focusIndex);
    SetFocusTo(focusable >= 0 ? focusable : focusIndex);
}

void SettingsList::Clear()
{
    for (SettingsBase* row : m_Items)
        row->Destroy();
    m_Items.clear();
    m_Sizer->Clear(false);
    m_Sizer->Layout();
    // The old index would name a row of the next filling that nobody focused.
    m_FocusIndex = -1;
}

SettingsBase* SettingsList::GetItem(int index) const
{
    return IsRow(index) ? m_Items[index] : nullptr;
}

wxStaticText* SettingsList::GetFocusedLabel() const
{
    return IsRow(m_FocusIndex) ? m_Items[m_FocusIndex]->GetLabelText() : nullptr;
}

bool SettingsList::CanFocus(int index) const
{
    return IsRow(index) && m_Items[index]->IsShown() && m_Items[index]->IsEnabled();
}

int SettingsList::FocusableFrom(int index) const
{
    for (int i = std::max(index, 0); i < GetCount(); ++i)
        if (CanFocus(i))
            return i;
    return -1;
}

void SettingsList::SetFocusTo(int index)
{
    if (!IsRow(index))
        return;
    SettingsBase* row = m_Items[index];
    // The row itself (or a text row's field) asks the toolkit for the focus.
    // Through the container's own focus handling a row the toolkit merely
    // believes focused would not ask: one that was disabled while it had
    // the focus has lost it for real, and every key would go nowhere.
    if (auto* edit = dynamic_cast<EditSetting*>(row); edit && edit->GetTextCtrl())
        edit->GetTextCtrl()->SetFocus();
    else
        row->wxWindow::SetFocus();
    // The row says so again when its focus event comes; the index is right
    // meanwhile (and while the window is not the active one).
    m_FocusIndex = index;
}

void SettingsList::SetFocusToFirst()
{
    if (const int first = FocusableFrom(0); first >= 0)
        SetFocusTo(first);
}

void SettingsList::SetFocusToLast()
{
    for (int i = GetCount() - 1; i >= 0; --i) {
        if (CanFocus(i)) {
            SetFocusTo(i);
            return;
        }
    }
}

void SettingsList::OnKeyDown(wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    if (code != WXK_UP && code != WXK_DOWN) {
        PassKeyToParent(this, event);
        return;
    }
    // Up and Down stay here, whether or not the focus moves. They move over
    // the rows that can take the focus: a hidden or disabled row is passed
    // by, so that one key is always one row.
    if (!IsRow(m_FocusIndex))
        return;
    const int count = GetCount();
    int target = m_FocusIndex;
    for (int step = 0; step <= count; ++step) {
        if (code == WXK_UP)
            target = target > 0 ? target - 1 : count - 1;
        else
            target = target + 1 < count ? target + 1 : 0;
        if (CanFocus(target))
            break;
    }
    if (target != m_FocusIndex && CanFocus(target))
        SetFocusTo(target);
}

void SettingsList::OnTextEnter(wxCommandEvent& event)
{
    if (!IsRow(m_FocusIndex))
        return;
    SettingsBase* row = m_Items[m_FocusIndex];
    if (!row->IsEditable() && !row->TakeLockedEnter())
        return;
    auto* field = wxDynamicCast(event.GetEventObject(), wxTextCtrl);
    RunKeyboard(GetParent(), field, row->GetKind() == SETTING_NUMERIC);
    event.Skip();
}

void SettingsList::OnSize(wxSizeEvent& event)
{
    if (GetAutoLayout())
        Layout();
    event.Skip();
}

// The scrolled window's own handling of a child's focus asks the display
// server for both windows' places on the screen (two round trips for every
// focus change); the rows' places in the list are known here. Handled, the
// event goes no further by itself: the windows above hear of it as before.
void SettingsList::OnChildFocus(wxChildFocusEvent& event)
{
    wxWindow* focused = event.GetWindow();
    if (focused && focused != this)
        ScrollIntoView(focused);
    if (wxWindow* parent = GetParent()) {
        wxChildFocusEvent up(focused);
        parent->GetEventHandler()->ProcessEvent(up);
    }
}

void SettingsList::ScrollIntoView(wxWindow* window)
{
    const wxRect view = GetClientRect();
    // A field inside a row: the whole row in view when it fits.
    if (window->GetParent() != this) {
        wxWindow* parent = window->GetParent();
        if (parent && parent->GetSize().x <= view.width && parent->GetSize().y <= view.height)
            window = parent;
    }
    // Its place in the list's visible area: child places are relative to
    // their parent's client area, as far as the list.
    wxPoint at;
    wxWindow* w = window;
    for (; w && w != this; w = w->GetParent())
        at += w->GetPosition();
    if (w != this)
        return;
    const wxRect place(at, window->GetSize());
    if (view.Contains(place))
        return;
    int stepX = 0, stepY = 0;
    GetScrollPixelsPerUnit(&stepX, &stepY);
    int startX = 0, startY = 0;
    GetViewStart(&startX, &startY);
    startX = StartShowing(startX, stepX, place.GetLeft(), place.GetRight(), view.GetWidth());
    startY = StartShowing(startY, stepY, place.GetTop(), place.GetBottom(), view.GetHeight());
    Scroll(startX, startY);
}

} // namespace korvalin
