#ifndef KORVALIN_UI_PAGES_SETTINGS_SETTINGS_FRAME_H
#define KORVALIN_UI_PAGES_SETTINGS_SETTINGS_FRAME_H

// What the pages of the Settings category share: the layout around their
// settings list, filling on entry and writing on leaving, the lock-out while
// a measurement runs, the help key, and choice rows that carry integer values
// in a fixed unit.
//
// A choice row shows the stored value even when none of its entries carries
// it (an extra entry in the row's format), and a row is written back only
// when the operator changed it: a visit never changes a setting behind the
// operator's back.

#include "ui/kit/help_dialog.h"
#include "ui/zel_page.h"

#include <functional>
#include <map>
#include <vector>

namespace korvalin {

class AcqSettings;
class ChoiceSetting;
class NumericSetting;
class SettingsBase;
class SettingsList;

constexpr int kSettingsListId = 8691;

struct ChoiceEntry {
    wxString text;
    int value;
};
using ChoiceEntries = std::vector<ChoiceEntry>;
// The text of a value that no entry carries.
using ChoiceFormat = std::function<wxString(int value)>;

// Settings to row values: rounded scales, adds 0.5 and truncates toward
// zero; whole truncates. Values out of the int range (and not-a-number)
// give a value no row carries.
int RoundedValue(double setting, double scale);
int WholeValue(double setting);

// Entries first to last step by step, the text of each from format.
ChoiceEntries RangeEntries(int first, int last, int step, const ChoiceFormat& format);
// Format with one integer ("%d", "%dW").
ChoiceFormat IntFormat(const wxString& format);
// value / divisor with format ("%.1f s" of tenths).
ChoiceFormat ScaledFormat(const wxString& format, double divisor);

// The help window for items; with showEmpty it opens even without items.
void ShowSettingsHelp(wxWindow* parent, const HelpItems& items, bool showEmpty);

class SettingsPageFrame : public ZelPage {
public:
    // icon: the art ids' suffix; outerSpace: the space above and below the list.
    SettingsPageFrame(wxWindow* category, int windowId, int titleStringId, const char* icon, bool flag,
                      int outerSpace);

    void CreateAndSetPageSizer(bool withLine) override;
    void OnEnter() override;
    void OnExit() override;
    void OnMeasuringStatusChanged(int status) override;

    // Fills the rows from the settings (under the instrument lock) and applies
    // the lock-out.
    virtual void ReadSettings() = 0;

    SettingsList* GetSettingsList() const { return m_list; }
    SettingsBase* GetRowById(int windowId) const;
    ChoiceSetting* GetChoiceById(int windowId) const;
    NumericSetting* GetNumericById(int windowId) const;
    virtual HelpItems GetHelpItems(int topic) = 0;
    // Whether the rows were locked because a measurement ran.
    bool IsLockedOut() const { return m_lockedOut; }

protected:
    virtual SettingsList* CreateSettingsList(wxWindow* parent) = 0;
    // Stores the changed rows and saves (called on leaving, not while measuring).
    virtual void WriteSettings() {}
    // The help topic of the focused row.
    virtual int GetFocusedHelpTopic() const;
    // The receiver and transmitter pages open the help window even when empty.
    virtual bool ShowsEmptyHelp() const { return false; }

    // The list with the common sizes, holding rows with focusIndex focused.
    SettingsList* MakeList(wxWindow* parent, int rowHeight, int rowGap, const std::vector<SettingsBase*>& rows,
                           int focusIndex, int scrollStep);

    // A choice row with entries; format gives the text of a stored value no
    // entry carries.
    ChoiceSetting* MakeChoice(wxWindow* parent, int windowId, const wxString& label, ChoiceEntries entries,
                              ChoiceFormat format);
    // Selects the entry of value, adding an extra entry when none carries it,
    // and remembers it as the row's shown value.
    void ShowChoice(int windowId, int value);
    // The selected entry's value, and whether the operator changed it.
    int ChoiceValue(int windowId) const;
    bool ChoiceChanged(int windowId) const;
    // Whether any choice or number row shows other than what was read into it.
    bool RowsChanged() const;
    // Whether leaving the page has anything to write: a row the operator
    // moved, or (a page that mends a stored value on leaving) that value.
    virtual bool HasChangesToWrite() const { return RowsChanged(); }

    // A number row that shows value (enabled) or 0 (disabled), remembering
    // its text.
    void ShowNumber(int windowId, bool enabled, double value);
    // The number the operator typed: false when the row was not changed or
    // its text is negative or not finite (then the setting keeps its value).
    bool NumberChanged(int windowId, double& value) const;

    // The lock-out: the list is enabled exactly when no measurement runs;
    // while it runs the page holds the focus so that the page keys work.
    void ApplyLockOut();

    // The instrument's settings (the caller holds the instrument lock); null
    // only without an instrument.
    static AcqSettings* CurrentSettings();
    // Stores the settings with session -1: the system database and, with a
    // task, its project database. Called under the instrument lock.
    static void SaveSettings();

private:
    struct ChoiceRow {
        ChoiceEntries entries;
        ChoiceFormat format;
        int shown = 0;
    };

    void OnKeyDown(wxKeyEvent& event);

    int m_outerSpace;
    SettingsList* m_list = nullptr;
    std::map<int, ChoiceRow> m_choices;
    std::map<int, wxString> m_numbers;
    bool m_lockedOut = false;
};

} // namespace korvalin

#endif
