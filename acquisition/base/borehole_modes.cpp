/*
 * Answers every question about a borehole-log mode from one constant table in which the row index
 * is the mode number. Text, name, label and default assignment all go through FindBoreholeModeInfo
 * and so share its range check and its fallback to row 0. The list of loggable modes walks the
 * table itself.
 */
#include "acquisition/base/borehole_modes.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"

#include <wx/debug.h>

namespace korvalin {

using namespace strid;

namespace {

// Rows must stay in mode order without gaps, because the lookup indexes by mode and does not
// search the mode column. Labels do not identify a mode: 10 and 11 both show "Fluid".
const BoreholeModeInfo kBoreholeModes[kBoreholeModeCount] = {
    {0, "Nothing", "--", false, 0, BOREHOLELOG_MODE_NOTHING},
    {1, "ElectrodeCheckResistivity", "--", false, 0, ELECTRODE_TEST},
    {2, "ElectrodeCheckCurrent", "--", false, 0, BOREHOLELOG_MODE_ELECTRODECHECKCURRENT},
    {3, "LogTemperature", "Temp", true, 2, BOREHOLELOG_MODE_TEMPERATURE},
    {4, "LogSelfPotential", "SP", true, 2, BOREHOLELOG_MODE_SELFPOTENTIAL},
    {5, "Depolarizing", "Depol", false, 0, BOREHOLELOG_MODE_DEPOLARIZING},
    {6, "DepolarizingCheck", "--", false, 0, BOREHOLELOG_MODE_DEPOLARIZINGCHECK},
    {7, "LogShortNormal", "SN", true, 1, BOREHOLELOG_MODE_SHORTNORMAL},
    {8, "LogLongNormal", "LN", true, 1, BOREHOLELOG_MODE_LONGNORMAL},
    {9, "LogLateral18foot", "LAT", true, 1, BOREHOLELOG_MODE_LATERAL18FOOT},
    {10, "LogFluidResistivity", "Fluid", true, 1, BOREHOLELOG_MODE_FLUIDRESISTIVITYPOSITIVE},
    {11, "FluidResistivityNegative", "Fluid", false, 0, BOREHOLELOG_MODE_FLUIDRESISTIVITYNEGATIVE},
    {12, "LevelCheckCurrent", "Level", false, 0, LEVEL_CHECK},
    {13, "LevelCheckResistivity", "--", false, 0, LEVEL_CHECK},
    {14, "Up", "Up", false, 0, LEVEL_CHECK},
    {15, "Down", "Down", false, 0, LEVEL_CHECK},
};

} // namespace

const BoreholeModeInfo& FindBoreholeModeInfo(int mode)
{
    // The cast turns a negative mode into a huge number, so one comparison rejects both -1 and 16.
    const bool inTable = static_cast<size_t>(mode) < sizeof(kBoreholeModes) / sizeof(kBoreholeModes[0]);
    wxASSERT_MSG(inTable, "((size_t)mode) < sizeof(boreholelog_mode_info) / sizeof(boreholelog_mode_info[0])");
    // The assertion may be disabled in a build, so the fallback has to guard the index itself.
    return inTable ? kBoreholeModes[mode] : kBoreholeModes[0];
}

wxString GetBoreholeModeText(int mode) { return GetStr(FindBoreholeModeInfo(mode).textId); }

wxString GetBoreholeLogChoiceText(int choice)
{
    switch (choice) {
    case 1:
        return GetStr(BOREHOLELOG_ACTIONUP);
    case 2:
        return GetStr(BOREHOLELOG_ACTIONDOWN);
    case 3:
        return GetStr(BOREHOLELOG_ACTIONUPANDDOWN);
    default:
        return GetStr(BOREHOLELOG_ACTIONNO);
    }
}

wxString GetBoreholeModeName(int mode) { return wxString::FromAscii(FindBoreholeModeInfo(mode).name); }

wxString GetBoreholeModeLabel(int mode) { return wxString::FromAscii(FindBoreholeModeInfo(mode).label); }

int GetBoreholeModeDefaultAssignment(int mode) { return FindBoreholeModeInfo(mode).defaultAssignment; }

void GetLoggableBoreholeModes(std::vector<BoreholeModeAssignment>& out)
{
    // Entries already in out are kept. With this table six are added, from mode 3 with assignment
    // 2 to mode 10 with assignment 1.
    for (const BoreholeModeInfo& row : kBoreholeModes)
        if (row.loggable)
            out.push_back({true, row.mode, row.defaultAssignment});
}

} // namespace korvalin
