/*
 * Converts between flat electrode numbers and switch places, and collects the line and electrode
 * pairs of one selector command. An address holds a kind plus a number counted from 1 within that
 * kind, and the two conversions must stay exact inverses. A command is filled entry by entry, may
 * be reduced to its two-electrode form, and is then split by unit into one slot per line.
 */
#include "hw/switch_records.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <cstdio>

namespace korvalin {

// Numbers 0 to 63 become board addresses 1 to 64, 64 and 65 become the terminals P1 and P2, and
// external addresses start at 1 with number 66. For example, 130 gives external address 65.
void SwitchAddress::SetElectrodeNumber(int number) {
    wxASSERT(number >= 0);
    wxASSERT(number <= (64 + 2 + (10 * 64)));
    if (number < 64) {
        m_kind = SWITCH_KIND_BOARD;
        m_address = number + 1;
    } else if (number == 64) {
        m_kind = SWITCH_KIND_INSTRUMENT;
        m_address = TERMINAL_P1;
    } else if (number == 65) {
        m_kind = SWITCH_KIND_INSTRUMENT;
        m_address = TERMINAL_P2;
    } else {
        m_kind = SWITCH_KIND_EXTERNAL;
        m_address = number - 65;
    }
}

int SwitchAddress::GetElectrodeNumber() const {
    if (m_kind == SWITCH_KIND_BOARD) {
        wxASSERT(m_address <= 64);
        return m_address - 1;
    }
    if (m_kind == SWITCH_KIND_EXTERNAL)
        return m_address + 65;
    if (m_kind == SWITCH_KIND_INSTRUMENT) {
        if (m_address == TERMINAL_P1)
            return 64;
        if (m_address == TERMINAL_P2)
            return 65;
        if (m_address == TERMINAL_C1)
            wxLogDebug("**** Error ElectrodeNumber mapping wrong! C1 %s", ToString().c_str());
        else if (m_address == TERMINAL_C2)
            wxLogDebug("**** Error ElectrodeNumber mapping wrong! C2 %s", ToString().c_str());
        else
            wxLogDebug("**** Error ElectrodeNumber mapping wrong!  (instrument)%s", ToString().c_str());
        // Returned for C1, C2 and unknown terminals, which have no electrode number. Zero is also
        // the number of board address 1, so check the kind before relying on the result.
        return 0;
    }
    wxLogDebug("**** Error ElectrodeNumber mapping wrong!  %s", ToString().c_str());
    return 0;
}

// Unset kinds and rows are -1 and addresses count from 1, which is what these limits test. Pass
// withRow as false for places that have no row yet.
bool SwitchAddress::IsValid(bool withRow) const {
    return m_kind >= 0 && m_address >= 1 && (!withRow || m_row >= 0);
}

const char* SwitchAddress::RelayTypeName(int type) {
    static const char* const kNames[] = {
        "Standard", "Test load connect", "Load1", "Load3", "TE+", "TE-", "TE0",
        "TE no current", "BoardInterconnect", "BoardAddress",
    };
    // The table is indexed by RelayType value, so a new type needs a name at the same position and
    // this upper limit moved.
    if (type < 0 || type > RELAY_BOARD_ADDRESS)
        return "Unknown mode";
    return kNames[type];
}

std::string SwitchAddress::ToString() const {
    char buf[160];
    const char* state = m_on ? "ON" : "OFF";
    if (m_type == RELAY_BOARD_ADDRESS)
        std::snprintf(buf, sizeof buf, "Adress: Sw=%d B%d C%2d R%2d Type=%s state=%s", m_kind, m_board, m_address,
                      m_row, RelayTypeName(m_type), state);
    else
        std::snprintf(buf, sizeof buf, "Adress: Sw=%d C%2d R%2d Type=%s state=%s", m_kind, m_address, m_row,
                      RelayTypeName(m_type), state);
    return buf;
}

// ---------------------------------------------------------------------------

bool SwitchCommand::Add(int line, int electrode) {
    // Only the space is checked here; a line outside the selector's range is stored and later
    // skipped by GetUnitSlots.
    if (count >= MAX_ENTRIES)
        return false;
    entries[count].line = line;
    entries[count].electrode = electrode;
    ++count;
    return true;
}

void SwitchCommand::Clear() {
    count = 0;
    for (Entry& e : entries)
        e = Entry();
}

void SwitchCommand::Dump() const {
    wxLogDebug("SwitchCommand sz=%i", count);
    for (int i = 0; i < count; ++i)
        wxLogDebug(" %2zi=%2i", static_cast<size_t>(i), entries[i].electrode);
    wxLogDebug("--- end of switch command list");
}

bool SwitchCommand::IsTwoElectrode() {
    Entry* first[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < count; ++i) {
        int line = entries[i].line;
        if (line >= 0 && line < 4 && !first[line])
            first[line] = &entries[i];
    }
    for (Entry* e : first)
        if (!e)
            return false;
    if (first[0]->electrode != first[2]->electrode || first[1]->electrode != first[3]->electrode)
        return false;
    first[2]->electrode = 0;
    first[3]->electrode = 0;
    return true;
}

// An entry with electrode 0 counts as unit 1, so only an empty command gives 0. Electrode 65 gives
// (65 - 1) / 64 + 1 = 2.
int SwitchCommand::GetMaxUnit() const {
    int maxUnit = 0;
    for (int i = 0; i < count; ++i) {
        int u = SelectorUnit(entries[i].electrode);
        if (u > maxUnit)
            maxUnit = u;
    }
    return maxUnit;
}

// Electrode 70 lies on unit 2 as local number 69 % 64 + 1 = 6. If a line occurs twice on the unit,
// the later entry wins. An entry with electrode 0 makes unit 1 return true while its slot stays 0.
bool SwitchCommand::GetUnitSlots(int unit, int slots[SELECTOR_LINES]) const {
    for (int i = 0; i < SELECTOR_LINES; ++i)
        slots[i] = 0;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const Entry& e = entries[i];
        if (e.line < 0 || e.line >= SELECTOR_LINES || SelectorUnit(e.electrode) != unit)
            continue;
        slots[e.line] = SelectorLocal(e.electrode);
        any = true;
    }
    return any;
}

} // namespace korvalin
