/*
 * Builds a settings page with one choice row per loggable borehole-log mode and two rows for the
 * step multipliers. Building the list fills m_modes, and reading and writing walk that same
 * vector, so both reach exactly the modes that have a row. Rows are filled from the instrument's
 * settings under the instrument lock, and changed rows go back the same way. Help is found by the
 * text of the focused label, not by its position, because the number of mode rows is decided at
 * run time.
 */
#include "ui/pages/settings/boreholelog_settings_page.h"

#include "acqbase/acqsettings.h"
#include "core/boreholelog.h"
#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/settings/settings_help.h"

#include <wx/stattext.h>

#include <utility>

namespace korvalin {

using namespace strid;

BoreholelogSettingsPage::BoreholelogSettingsPage(wxWindow* category, bool flag)
    : SettingsPageFrame(category, kPageId, BOREHOLELOG_SETTING_LABEL, "BOREHOLELOG_SETTINGS", flag, 10)
{
    // Runs CreateSettingsList through a virtual call. It has to stand in this constructor's body:
    // during the base constructor the override is not reachable yet and m_modes does not exist.
    CreateAndSetPageSizer(true);
    // A text already present keeps its first topic (the two fluid
    // resistivity texts are the same in English).
    const std::pair<int, int> topics[] = {
        {BOREHOLELOG_MODE_NOTHING, -1},
        {ELECTRODE_TEST, 0},
        {BOREHOLELOG_MODE_ELECTRODECHECKCURRENT, 1},
        {BOREHOLELOG_MODE_TEMPERATURE, 2},
        {BOREHOLELOG_MODE_SELFPOTENTIAL, 3},
        {BOREHOLELOG_MODE_DEPOLARIZING, 4},
        {BOREHOLELOG_MODE_DEPOLARIZINGCHECK, 5},
        {BOREHOLELOG_MODE_SHORTNORMAL, 6},
        {BOREHOLELOG_MODE_LONGNORMAL, 7},
        {BOREHOLELOG_MODE_LATERAL18FOOT, 8},
        {BOREHOLELOG_MODE_FLUIDRESISTIVITYPOSITIVE, 9},
        {BOREHOLELOG_MODE_FLUIDRESISTIVITYNEGATIVE, 10},
        {LEVEL_CHECK, 11},
        {LEVEL_CHECK, 12},
        {BOREHOLELOG_MODE_STEPDOWN, 13},
        {BOREHOLELOG_MODE_STEPUP, 14},
    };
    // emplace leaves a key alone that is already there: LEVEL_CHECK keeps 11, and its second entry
    // adds nothing.
    for (const auto& [id, topic] : topics)
        m_helpTopicByLabel.emplace(GetStr(id), topic);
}

SettingsList* BoreholelogSettingsPage::CreateSettingsList(wxWindow* parent)
{
    std::vector<BoreholeModeAssignment> loggable;
    GetLoggableBoreholeModes(loggable);
    std::vector<SettingsBase*> rows;
    ChoiceEntries choices;
    for (int c = 0; c <= 3; ++c)
        choices.push_back({GetBoreholeLogChoiceText(c), c});
    for (const BoreholeModeAssignment& m : loggable) {
        // Mode 3, for instance, becomes row 8778 + 3 = 8781. Modes must not be negative or repeat,
        // or two rows could share an id.
        m_modes.push_back(m.mode);
        rows.push_back(MakeChoice(parent, kModeRowBase + m.mode, GetBoreholeModeText(m.mode), choices,
                                  IntFormat(wxT("%d"))));
    }
    // A stored step of 3 is shown as an extra entry between 2 and 4.
    const ChoiceEntries steps = {{wxT("1"), 1}, {wxT("2"), 2}, {wxT("4"), 4}};
    rows.push_back(MakeChoice(parent, kStepDownId, GetStr(BOREHOLELOG_MODE_STEPDOWN), steps, IntFormat(wxT("%d"))));
    rows.push_back(MakeChoice(parent, kStepUpId, GetStr(BOREHOLELOG_MODE_STEPUP), steps, IntFormat(wxT("%d"))));
    return MakeList(parent, 32, 0, rows, 0, 1);
}

void BoreholelogSettingsPage::ReadSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings* s = CurrentSettings();
    if (!s) {
        ApplyLockOut();
        return;
    }
    for (int mode : m_modes)
        ShowChoice(kModeRowBase + mode, s->GetBoreholelogAssignment(mode));
    ShowChoice(kStepUpId, s->BoreholeStepUp);
    ShowChoice(kStepDownId, s->BoreholeStepDown);
    ApplyLockOut();
}

void BoreholelogSettingsPage::WriteSettings()
{
    InstrumentLocker lock(__FILE__, __LINE__);
    AcqSettings* s = CurrentSettings();
    if (!s)
        return;
    // Untouched rows are skipped, so a mode keeps an assignment outside 0 to 3 until the operator
    // picks another.
    for (int mode : m_modes)
        if (ChoiceChanged(kModeRowBase + mode))
            s->SetBoreholelogAssignment(mode, ChoiceValue(kModeRowBase + mode));
    if (ChoiceChanged(kStepUpId))
        s->BoreholeStepUp = ChoiceValue(kStepUpId);
    if (ChoiceChanged(kStepDownId))
        s->BoreholeStepDown = ChoiceValue(kStepDownId);
    SaveSettings();
}

int BoreholelogSettingsPage::GetHelpTopic(const wxString& label) const
{
    auto it = m_helpTopicByLabel.find(label);
    return it == m_helpTopicByLabel.end() ? -1 : it->second;
}

int BoreholelogSettingsPage::GetFocusedHelpTopic() const
{
    wxStaticText* label = GetSettingsList() ? GetSettingsList()->GetFocusedLabel() : nullptr;
    return label ? GetHelpTopic(label->GetLabel()) : -1;
}

HelpItems BoreholelogSettingsPage::GetHelpItems(int topic)
{
    return BoreholelogHelpItems(topic);
}

} // namespace korvalin
