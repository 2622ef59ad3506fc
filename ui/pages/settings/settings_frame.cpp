/*
 * Gives settings pages their life cycle: a page lays out its list once, fills the rows on entry
 * and writes them on leaving if something changed and no measurement was running. What was last
 * shown in a row is kept by row id in m_choices or m_numbers, and comparing the rows with it tells
 * which ones the operator moved. Choice rows carry integers as client data, so a change is judged
 * by value, not by text. The derived constructor must call CreateAndSetPageSizer before rows can
 * be looked up, and the settings are reached under the instrument lock that the caller holds.
 */
#include "ui/pages/settings/settings_frame.h"

#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/measuring_calls.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace korvalin {

namespace {

// The icon RECEIVER with the prefix zelART_TAB_ICONS_ asks for zelART_TAB_ICONS_RECEIVER.
wxBitmap PageArt(const char* prefix, const char* icon)
{
    return wxArtProvider::GetBitmap(prefix + std::string(icon), "wxART_OTHER_C");
}

int ToRowValue(double v)
{
    // Converting a double outside the int range is undefined in C++, so such values, infinities
    // and not-a-number are caught first and give INT_MIN.
    if (!std::isfinite(v) || v >= double(INT_MAX) || v <= double(INT_MIN))
        return INT_MIN;
    return int(std::trunc(v));
}

// Whether the row holds these entries (text and value), in this order.
bool HoldsEntries(const ChoiceSetting& row, const ChoiceEntries& entries)
{
    if (row.GetCount() != entries.size())
        return false;
    for (unsigned n = 0; n < row.GetCount(); ++n) {
        // The pointer is the integer itself; it points to nothing and must not be dereferenced or
        // freed.
        const auto value = int(reinterpret_cast<std::intptr_t>(row.GetClientData(n)));
        if (row.GetString(n) != entries[n].text || value != entries[n].value)
            return false;
    }
    return true;
}

} // namespace

int RoundedValue(double setting, double scale)
{
    return ToRowValue(setting * scale + 0.5);
}

int WholeValue(double setting)
{
    return ToRowValue(setting);
}

ChoiceEntries RangeEntries(int first, int last, int step, const ChoiceFormat& format)
{
    ChoiceEntries entries;
    // last is included when the steps land on it; a first above last gives an empty list. step
    // must be positive or the loop does not end properly.
    for (int v = first; v <= last; v += step)
        entries.push_back({format(v), v});
    return entries;
}

ChoiceFormat IntFormat(const wxString& format)
{
    return [format](int v) { return wxString::Format(format, v); };
}

ChoiceFormat ScaledFormat(const wxString& format, double divisor)
{
    // Both values are captured by copy, because the function is kept in m_choices long after this
    // call. 25 with a divisor of 10 gives 2.5.
    return [format, divisor](int v) { return wxString::Format(format, v / divisor); };
}

void ShowSettingsHelp(wxWindow* parent, const HelpItems& items, bool showEmpty)
{
    if (items.empty() && !showEmpty)
        return;
    ContextualHelpDialog help(parent, items);
    help.ShowModal();
}

SettingsPageFrame::SettingsPageFrame(wxWindow* category, int windowId, int titleStringId, const char* icon,
                                     bool flag, int outerSpace)
    : ZelPage(category, windowId, titleStringId, PageArt("zelART_MAIN_MENU_", icon),
              PageArt("zelART_TAB_ICONS_", icon), flag),
      m_outerSpace(outerSpace)
{
    Bind(wxEVT_KEY_DOWN, &SettingsPageFrame::OnKeyDown, this);
}

void SettingsPageFrame::CreateAndSetPageSizer(bool withLine)
{
    wxASSERT_MSG(!GetSizer(), "A sizer has already been set.");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(4);
    sizer->Add(CreatePageHeaderSizer(), 0, wxEXPAND);
    sizer->AddSpacer(4);
    if (withLine)
        sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND);
    sizer->AddSpacer(m_outerSpace);
    auto* indent = new wxBoxSizer(wxHORIZONTAL);
    // The list and the spacers on both sides each have weight 1, so the list gets about the middle
    // third of the width.
    indent->AddStretchSpacer(1);
    m_list = CreateSettingsList(this);
    wxASSERT_MSG(m_list, "the settings list");
    m_pageWindow = m_list;
    indent->Add(m_list, 1, wxEXPAND | wxALL, 8);
    indent->AddStretchSpacer(1);
    sizer->Add(indent, 1, wxEXPAND);
    sizer->AddSpacer(m_outerSpace);
    SetSizer(sizer);
}

void SettingsPageFrame::OnEnter()
{
    ZelPage::OnEnter();
    ReadSettings();
}

// m_lockedOut is the state at the last ApplyLockOut, IsRunning the state now; testing both also
// covers a measurement that began or ended in between.
void SettingsPageFrame::OnExit()
{
    ZelPage::OnExit();
    // The rows were locked while measuring: there is nothing of the
    // operator's to keep, and the running measurement's settings stay as
    // they were.
    if (m_lockedOut || GetMeasuringCalls().IsRunning())
        return;
    // Nothing moved: nothing to write (a page only passed through opens
    // and writes no database).
    if (!HasChangesToWrite())
        return;
    WriteSettings();
}

bool SettingsPageFrame::RowsChanged() const
{
    for (const auto& choice : m_choices)
        if (ChoiceChanged(choice.first))
            return true;
    double typed = 0;
    for (const auto& number : m_numbers)
        if (NumberChanged(number.first, typed))
            return true;
    return false;
}

void SettingsPageFrame::OnMeasuringStatusChanged(int status)
{
    (void)status;
    // ApplyLockOut moves the focus, so a page that was not entered leaves it alone and catches up
    // when ReadSettings runs on entry.
    if (m_WasEntered)
        ApplyLockOut();
}

SettingsBase* SettingsPageFrame::GetRowById(int windowId) const
{
    SettingsBase* row = nullptr;
    for (int i = 0; m_list && i < m_list->GetCount() && !row; ++i)
        if (m_list->GetItem(i)->GetId() == windowId)
            row = m_list->GetItem(i);
    wxASSERT_MSG(row, "a row of the page");
    return row;
}

ChoiceSetting* SettingsPageFrame::GetChoiceById(int windowId) const
{
    // Null for a missing row as well as for a row of another kind, so callers test the result.
    return dynamic_cast<ChoiceSetting*>(GetRowById(windowId));
}

NumericSetting* SettingsPageFrame::GetNumericById(int windowId) const
{
    return dynamic_cast<NumericSetting*>(GetRowById(windowId));
}

int SettingsPageFrame::GetFocusedHelpTopic() const
{
    return m_list ? m_list->GetFocusIndex() : -1;
}

SettingsList* SettingsPageFrame::MakeList(wxWindow* parent, int rowHeight, int rowGap,
                                          const std::vector<SettingsBase*>& rows, int focusIndex, int scrollStep)
{
    auto* list = new SettingsList(parent, kSettingsListId, rowHeight, 120, 20, 20, rowGap);
    // Set before SetItems so that GetRowById has a list to search from here on;
    // CreateAndSetPageSizer later assigns the same pointer.
    m_list = list;
    list->SetItems(rows, focusIndex);
    list->SetScrollRate(0, scrollStep);
    return list;
}

ChoiceSetting* SettingsPageFrame::MakeChoice(wxWindow* parent, int windowId, const wxString& label,
                                             ChoiceEntries entries, ChoiceFormat format)
{
    auto* row = new ChoiceSetting(parent, windowId, label, -1);
    for (const ChoiceEntry& e : entries)
        row->Append(e.text, reinterpret_cast<void*>(std::intptr_t(e.value)));
    m_choices[windowId] = ChoiceRow{std::move(entries), std::move(format), 0};
    return row;
}

void SettingsPageFrame::ShowChoice(int windowId, int value)
{
    ChoiceSetting* row = GetChoiceById(windowId);
    auto it = m_choices.find(windowId);
    wxASSERT_MSG(row && it != m_choices.end(), "a choice row of the page");
    if (!row || it == m_choices.end())
        return;
    ChoiceRow& spec = it->second;
    // A copy, so that an extra entry added for one value does not stay in the row's own entries
    // and is gone once a stored value is carried again.
    ChoiceEntries entries = spec.entries;
    const bool carried =
        std::any_of(entries.begin(), entries.end(), [value](const ChoiceEntry& e) { return e.value == value; });
    if (!carried) {
        // In value order where the entries are in value order, else last.
        const bool ascending = std::is_sorted(entries.begin(), entries.end(),
                                              [](const ChoiceEntry& a, const ChoiceEntry& b) { return a.value < b.value; });
        auto at = entries.end();
        // An error limit of 12 goes before 15, the first larger value; a value above all others
        // goes to the end.
        if (ascending)
            at = std::find_if(entries.begin(), entries.end(), [value](const ChoiceEntry& e) { return e.value > value; });
        entries.insert(at, ChoiceEntry{spec.format(value), value});
    }
    // Entered again with the entries it holds: only the selection is set
    // (emptied and filled again, the row would show a new text twice).
    if (!HoldsEntries(*row, entries)) {
        row->Clear();
        for (const ChoiceEntry& e : entries)
            row->Append(e.text, reinterpret_cast<void*>(std::intptr_t(e.value)));
    }
    // Stored before the selection moves, so that a handler run by the selection already finds the
    // new shown value.
    spec.shown = value;
    row->SetSelectionByClientData(value, 0);
}

int SettingsPageFrame::ChoiceValue(int windowId) const
{
    ChoiceSetting* row = GetChoiceById(windowId);
    return row ? row->GetSelectedClientDataAsInt() : 0;
}

bool SettingsPageFrame::ChoiceChanged(int windowId) const
{
    auto it = m_choices.find(windowId);
    // Moving the row away and back to the shown value counts as no change.
    return it != m_choices.end() && ChoiceValue(windowId) != it->second.shown;
}

void SettingsPageFrame::ShowNumber(int windowId, bool enabled, double value)
{
    NumericSetting* row = GetNumericById(windowId);
    if (!row)
        return;
    row->SetActive(enabled, enabled ? value : 0.0);
    // The row's own text is remembered, not the number, so digits that the row does not display
    // cannot look like a change.
    m_numbers[windowId] = row->GetStringValue();
}

bool SettingsPageFrame::NumberChanged(int windowId, double& value) const
{
    NumericSetting* row = GetNumericById(windowId);
    auto it = m_numbers.find(windowId);
    // value is left untouched on the paths that return false, so the caller's stored number stays.
    if (!row || it == m_numbers.end() || row->GetStringValue() == it->second)
        return false;
    const double typed = row->GetValue();
    // A time is never negative; the element keeps its value.
    if (!std::isfinite(typed) || typed < 0)
        return false;
    value = typed;
    return true;
}

void SettingsPageFrame::ApplyLockOut()
{
    m_lockedOut = GetMeasuringCalls().IsRunning();
    if (!m_list)
        return;
    m_list->Enable(!m_lockedOut);
    if (!m_lockedOut) {
        // With the list enabled the page itself stops accepting the focus and hands it to the
        // list.
        SetCanFocus(false);
        m_list->SetFocusToFirst();
    } else {
        SetCanFocus(true);
        SetFocus();
    }
}

AcqSettings* SettingsPageFrame::CurrentSettings()
{
    LockedInstrument check(__FILE__, __LINE__);
    Instrument* instrument = Instrument::Find();
    return instrument ? instrument->GetAcqSettings() : nullptr;
}

void SettingsPageFrame::SaveSettings()
{
    LockedInstrument check(__FILE__, __LINE__);
    if (Instrument* instrument = Instrument::Find())
        instrument->SaveAcqSettings(-1);
}

void SettingsPageFrame::OnKeyDown(wxKeyEvent& event)
{
    if (event.GetKeyCode() != kKeyF9) {
        event.Skip();
        return;
    }
    // The topic can be -1, for instance without a list; it is passed on to GetHelpItems as it is.
    ShowSettingsHelp(this, GetHelpItems(GetFocusedHelpTopic()), ShowsEmptyHelp());
}

} // namespace korvalin
