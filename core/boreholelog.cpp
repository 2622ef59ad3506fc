/*
 * Answers questions about a probe mode from one constant table. The single-mode getters go through
 * FindBoreholeModeInfo, which uses the mode number directly as the row index and falls back to row
 * 0, so they need no range check of their own. GetLoggableBoreholeModes walks the whole table
 * instead, and the choice texts come from a switch. Display texts are fetched from the string
 * table on each call.
 */
#include "core/boreholelog.h"

#include <wx/debug.h>

#include "core/str_mgr.h"

namespace korvalin {

using namespace strid;

// Row order must follow the enum, because the look-up never compares the mode field: mode 5 is
// simply the sixth row. A missing row at the end would still compile and leave null name and label
// pointers. Display texts and labels are not unique (modes 12 to 15 share LEVEL_CHECK), so only
// the name or number identifies a mode.
const BoreholeModeInfo boreholelog_mode_info[eBoreholeModeCount] = {
    {eModeNothing, "Nothing", "--", false, eBoreholeNone, BOREHOLELOG_MODE_NOTHING},
    {eModeElectrodeCheckResistivity, "ElectrodeCheckResistivity", "--", false, eBoreholeNone, ELECTRODE_TEST},
    {eModeElectrodeCheckCurrent, "ElectrodeCheckCurrent", "--", false, eBoreholeNone,
     BOREHOLELOG_MODE_ELECTRODECHECKCURRENT},
    {eModeTemperature, "LogTemperature", "Temp", true, eBoreholeDown, BOREHOLELOG_MODE_TEMPERATURE},
    {eModeSelfPotential, "LogSelfPotential", "SP", true, eBoreholeDown, BOREHOLELOG_MODE_SELFPOTENTIAL},
    {eModeDepolarizing, "Depolarizing", "Depol", false, eBoreholeNone, BOREHOLELOG_MODE_DEPOLARIZING},
    {eModeDepolarizingCheck, "DepolarizingCheck", "--", false, eBoreholeNone, BOREHOLELOG_MODE_DEPOLARIZINGCHECK},
    {eModeShortNormal, "LogShortNormal", "SN", true, eBoreholeUp, BOREHOLELOG_MODE_SHORTNORMAL},
    {eModeLongNormal, "LogLongNormal", "LN", true, eBoreholeUp, BOREHOLELOG_MODE_LONGNORMAL},
    {eModeLateral18foot, "LogLateral18foot", "LAT", true, eBoreholeUp, BOREHOLELOG_MODE_LATERAL18FOOT},
    {eModeFluidResistivity, "LogFluidResistivity", "Fluid", true, eBoreholeUp,
     BOREHOLELOG_MODE_FLUIDRESISTIVITYPOSITIVE},
    {eModeFluidResistivityNegativeRow, "FluidResistivityNegative", "Fluid", false, eBoreholeNone,
     BOREHOLELOG_MODE_FLUIDRESISTIVITYNEGATIVE},
    {eModeLevelCheckCurrent, "LevelCheckCurrent", "Level", false, eBoreholeNone, LEVEL_CHECK},
    {eModeLevelCheckResistivity, "LevelCheckResistivity", "--", false, eBoreholeNone, LEVEL_CHECK},
    {eModeUp, "Up", "Up", false, eBoreholeNone, LEVEL_CHECK},
    {eModeDown, "Down", "Down", false, eBoreholeNone, LEVEL_CHECK},
};

const BoreholeModeInfo& FindBoreholeModeInfo(int mode)
{
    // Datapoint modes are outside too: 1003 must have kBoreholeDatapointModeBase taken off before
    // it finds row 3.
    const bool inside = mode >= 0 && mode < eBoreholeModeCount;
    wxASSERT_MSG(inside, wxT("((size_t)mode) < sizeof(boreholelog_mode_info) / sizeof(boreholelog_mode_info[0])"));
    return boreholelog_mode_info[inside ? mode : 0];
}

wxString GetBoreholeModeText(int mode)
{
    return GetStr(FindBoreholeModeInfo(mode).textId);
}

wxString GetBoreholeLogChoiceText(int choice)
{
    switch (choice) {
    case eBoreholeUp:
        return GetStr(BOREHOLELOG_ACTIONUP);
    case eBoreholeDown:
        return GetStr(BOREHOLELOG_ACTIONDOWN);
    case eBoreholeUpAndDown:
        return GetStr(BOREHOLELOG_ACTIONUPANDDOWN);
    default:
        return GetStr(BOREHOLELOG_ACTIONNO);
    }
}

wxString GetBoreholeModeName(int mode)
{
    return wxString(FindBoreholeModeInfo(mode).name, wxConvLibc);
}

wxString GetBoreholeModeLabel(int mode)
{
    return wxString(FindBoreholeModeInfo(mode).label, wxConvLibc);
}

int GetBoreholeModeDefaultAssignment(int mode)
{
    return FindBoreholeModeInfo(mode).defaultAssignment;
}

void GetLoggableBoreholeModes(std::vector<BoreholeModeAssignment>& list)
{
    // Adds modes 3 and 4 with the down assignment, then 7 to 10 with up. Calling it twice on one
    // list duplicates the entries.
    for (const BoreholeModeInfo& row : boreholelog_mode_info)
        if (row.loggable)
            list.push_back({true, row.mode, row.defaultAssignment});
}

} // namespace korvalin
