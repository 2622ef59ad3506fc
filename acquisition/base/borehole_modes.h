#ifndef KORVALIN_ACQUISITION_BASE_BOREHOLE_MODES_H
#define KORVALIN_ACQUISITION_BASE_BOREHOLE_MODES_H

// The borehole-log modes of the logging probe. The names are persistent:
// the acquisition settings store each loggable mode's up/down assignment
// under its name.

#include <wx/string.h>

#include <vector>

namespace korvalin {

struct BoreholeModeInfo {
    int mode;
    const char* name;
    const char* label;
    bool loggable;
    int defaultAssignment; // 0 none, 1 up, 2 down
    int textId;
};

constexpr int kBoreholeModeCount = 16;

// A mode outside 0..15 gives row 0 ("Nothing").
const BoreholeModeInfo& FindBoreholeModeInfo(int mode);
wxString GetBoreholeModeText(int mode);
wxString GetBoreholeLogChoiceText(int choice);
wxString GetBoreholeModeName(int mode);
wxString GetBoreholeModeLabel(int mode);
int GetBoreholeModeDefaultAssignment(int mode);

struct BoreholeModeAssignment {
    bool used;
    int mode;
    int assignment;
};

// Appends {true, mode, default assignment} for every loggable mode, in mode order.
void GetLoggableBoreholeModes(std::vector<BoreholeModeAssignment>& out);

} // namespace korvalin

#endif
