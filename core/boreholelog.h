#ifndef KORVALIN_CORE_BOREHOLELOG_H
#define KORVALIN_CORE_BOREHOLELOG_H

// The modes of the borehole logging probe: one fixed table of names, labels
// and display texts, and the look-ups over it. The names are persistent: the
// acquisition settings store each loggable mode's up/down assignment under
// the mode's name, so they must never change. A datapoint of a borehole log
// carries 1000 plus the mode number as its mode.
//
// Pure data shared by the acquisition settings, measurement control, the
// result views and the exports; it needs nothing but the string table.

#include <vector>

#include <wx/string.h>

namespace korvalin {

enum BoreholeLogMode {
    eModeNothing = 0,
    eModeElectrodeCheckResistivity = 1,
    eModeElectrodeCheckCurrent = 2,
    eModeTemperature = 3,
    eModeSelfPotential = 4,
    eModeDepolarizing = 5,
    eModeDepolarizingCheck = 6,
    eModeShortNormal = 7,
    eModeLongNormal = 8,
    eModeLateral18foot = 9,
    eModeFluidResistivity = 10,
    eModeFluidResistivityNegativeRow = 11,
    eModeLevelCheckCurrent = 12,
    eModeLevelCheckResistivity = 13,
    eModeUp = 14,
    eModeDown = 15,
    eBoreholeModeCount = 16,
};

// Datapoint modes of borehole-log datapoints: base plus table row.
constexpr int kBoreholeDatapointModeBase = 1000;
constexpr int eModeTemperatureDatapoint = kBoreholeDatapointModeBase + eModeTemperature;          // 1003
constexpr int eModeFluidResistivityNegative = kBoreholeDatapointModeBase + eModeFluidResistivityNegativeRow;  // 1011

// How a loggable mode is run: 0 not, 1 on the way up, 2 on the way down, 3 both.
enum BoreholeLogChoice {
    eBoreholeNone = 0,
    eBoreholeUp = 1,
    eBoreholeDown = 2,
    eBoreholeUpAndDown = 3,
};

struct BoreholeModeInfo {
    int mode;
    const char* name;   // persistent
    const char* label;  // short axis and column label
    bool loggable;
    int defaultAssignment;  // BoreholeLogChoice
    int textId;             // string id of the display text
};

// One entry of the acquisition settings' list of logged modes.
struct BoreholeModeAssignment {
    bool used = false;
    int mode = 0;
    int assignment = eBoreholeNone;
};

extern const BoreholeModeInfo boreholelog_mode_info[eBoreholeModeCount];

// The table row of the mode; row 0 ("Nothing") for a mode outside the table
// (asserted in debug builds).
const BoreholeModeInfo& FindBoreholeModeInfo(int mode);
// Display text in the current language.
wxString GetBoreholeModeText(int mode);
// Text of an assignment choice; "No" for anything but 1, 2 and 3.
wxString GetBoreholeLogChoiceText(int choice);
wxString GetBoreholeModeName(int mode);
wxString GetBoreholeModeLabel(int mode);
int GetBoreholeModeDefaultAssignment(int mode);
// Appends {used, mode, default assignment} for every loggable mode in table
// order; the list is not emptied first.
void GetLoggableBoreholeModes(std::vector<BoreholeModeAssignment>& list);

} // namespace korvalin

#endif
