#ifndef KORVALIN_HW_SWITCH_RECORDS_H
#define KORVALIN_HW_SWITCH_RECORDS_H

// The records that carry electrode places between the switch, the external
// electrode buses, the selector driver and the allocation optimizer.
//
// SwitchAddress: one electrode's place on the switch. Relay lists are ordered
// lists of it. SwitchCommand: the lines and electrodes of one selector Select.

#include <string>
#include <vector>

namespace korvalin {

enum SwitchKind {
    SWITCH_KIND_UNSET = -1,
    SWITCH_KIND_INSTRUMENT = 0, // a terminal of the instrument itself
    SWITCH_KIND_BOARD = 1,      // internal relay board
    SWITCH_KIND_EXTERNAL = 2,   // electrode on an external unit
    SWITCH_KIND_COMMAND = 3,    // a command only the external bus handles
};

enum RelayType {
    RELAY_STANDARD = 0,
    RELAY_TEST_LOAD_CONNECT = 1,
    RELAY_LOAD1 = 2,
    RELAY_LOAD3 = 3,
    RELAY_TE_PLUS = 4,
    RELAY_TE_MINUS = 5,
    RELAY_TE0 = 6,
    RELAY_TE_NO_CURRENT = 7,
    RELAY_BOARD_INTERCONNECT = 8,
    RELAY_BOARD_ADDRESS = 9,
};

// Instrument terminals (kind 0 addresses).
enum InstrumentTerminal {
    TERMINAL_C1 = 1,
    TERMINAL_C2 = 2,
    TERMINAL_P1 = 3,
    TERMINAL_P2 = 4,
};

// Highest electrode number of the allocation: 64 board electrodes, the two
// potential terminals, ten external units of 64.
constexpr int SWITCH_MAX_ELECTRODE_NUMBER = 64 + 2 + 10 * 64;

struct SwitchAddress {
    int m_kind = SWITCH_KIND_UNSET;
    int m_address = -1;
    int m_row = -1;
    int m_type = RELAY_STANDARD;
    int m_board = 0;
    bool m_on = true;

    SwitchAddress() = default;
    SwitchAddress(int kind, int address, int row, int type = RELAY_STANDARD, int board = 0, bool on = true)
        : m_kind(kind), m_address(address), m_row(row), m_type(type), m_board(board), m_on(on) {}

    // Electrode number of the allocation (0..706) to an address; row, type,
    // board and state stay as they are.
    void SetElectrodeNumber(int number);
    int GetElectrodeNumber() const;
    bool IsValid(bool withRow) const;

    bool IsInstrument() const { return m_kind == SWITCH_KIND_INSTRUMENT; }
    bool IsC1() const { return IsInstrument() && m_address == TERMINAL_C1; }
    bool IsC2() const { return IsInstrument() && m_address == TERMINAL_C2; }
    bool IsP1() const { return IsInstrument() && m_address == TERMINAL_P1; }
    bool IsP2() const { return IsInstrument() && m_address == TERMINAL_P2; }

    std::string ToString() const;
    static const char* RelayTypeName(int type);

    bool operator==(const SwitchAddress& o) const {
        return m_kind == o.m_kind && m_address == o.m_address && m_row == o.m_row && m_type == o.m_type &&
               m_board == o.m_board && m_on == o.m_on;
    }
    bool operator!=(const SwitchAddress& o) const { return !(*this == o); }
};

using RelayList = std::vector<SwitchAddress>;

// Electrodes per selector unit, and the unit / unit-local number of an
// electrode counted from 1 over all units. Electrode 0 (none) belongs to unit 1.
constexpr int SELECTOR_UNIT_ELECTRODES = 64;
constexpr int SELECTOR_LINES = 10;
inline int SelectorUnit(int electrode) { return electrode <= 0 ? 1 : (electrode - 1) / SELECTOR_UNIT_ELECTRODES + 1; }
inline int SelectorLocal(int electrode) { return electrode <= 0 ? 0 : (electrode - 1) % SELECTOR_UNIT_ELECTRODES + 1; }

struct SwitchCommand {
    struct Entry {
        int line = 0;      // 0..9
        int electrode = 0; // counted from 1 over all units; 0 = none
    };
    static constexpr int MAX_ENTRIES = 10;

    int count = 0;
    Entry entries[MAX_ENTRIES];

    // false (nothing changed) when ten entries are already there.
    bool Add(int line, int electrode);
    void Clear();
    void Dump() const;

    // A set-up with the same electrodes on lines 0/2 and 1/3: the entries of
    // lines 2 and 3 are set to none and true is returned (the units then join
    // P1 to C1 and P2 to C2 themselves).
    bool IsTwoElectrode();
    // The highest unit of all entries (0 when empty).
    int GetMaxUnit() const;
    // slots[line] = unit-local electrode for the entries on unit; false when
    // the unit has no entry.
    bool GetUnitSlots(int unit, int slots[SELECTOR_LINES]) const;
};

} // namespace korvalin

#endif
