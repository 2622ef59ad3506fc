// Electrode numbers to switch addresses and back, and the selector command's
// unit arithmetic.

#include "hw/switch_records.h"

#include <gtest/gtest.h>

namespace korvalin {
namespace {

// Numbers 0 to 63 are board addresses 1 to 64 (number + 1), 64 and 65 are instrument terminals 3
// and 4, and from 66 on they are external addresses (number - 65, so 706 gives 641).
TEST(SwitchAddress, ElectrodeNumbersMapBothWays) {
    struct Case {
        int number, kind, address;
    } cases[] = {
        {0, SWITCH_KIND_BOARD, 1},         {63, SWITCH_KIND_BOARD, 64},     {64, SWITCH_KIND_INSTRUMENT, 3},
        {65, SWITCH_KIND_INSTRUMENT, 4},   {66, SWITCH_KIND_EXTERNAL, 1},   {706, SWITCH_KIND_EXTERNAL, 641},
    };
    for (const Case& c : cases) {
        // Row 7 and board 2 are there to show that setting the number changes only kind and
        // address.
        SwitchAddress a(SWITCH_KIND_UNSET, -1, 7, RELAY_BOARD_ADDRESS, 2, false);
        a.SetElectrodeNumber(c.number);
        EXPECT_EQ(a.m_kind, c.kind) << c.number;
        EXPECT_EQ(a.m_address, c.address) << c.number;
        EXPECT_EQ(a.m_row, 7); // the rest stays
        EXPECT_EQ(a.m_board, 2);
        EXPECT_EQ(a.GetElectrodeNumber(), c.number);
    }
    // The current terminals and command entries have no electrode number and give 0. Board address
    // 1 gives 0 too, so a caller must look at the kind to tell them apart.
    EXPECT_EQ(SwitchAddress(SWITCH_KIND_INSTRUMENT, TERMINAL_C1, 0).GetElectrodeNumber(), 0);
    EXPECT_EQ(SwitchAddress(SWITCH_KIND_INSTRUMENT, TERMINAL_C2, 1).GetElectrodeNumber(), 0);
    EXPECT_EQ(SwitchAddress(SWITCH_KIND_COMMAND, 3, 0).GetElectrodeNumber(), 0);
}

TEST(SwitchAddress, FreshEntryValidityAndText) {
    SwitchAddress fresh;
    EXPECT_EQ(fresh, SwitchAddress(-1, -1, -1, RELAY_STANDARD, 0, true));
    EXPECT_FALSE(fresh.IsValid(false));
    // The argument asks for a row as well: row -1 passes without it and fails with it. Addresses
    // start at 1, so 0 is refused either way.
    EXPECT_TRUE(SwitchAddress(2, 1, -1).IsValid(false));
    EXPECT_FALSE(SwitchAddress(2, 1, -1).IsValid(true));
    EXPECT_FALSE(SwitchAddress(2, 0, 3).IsValid(false));
    EXPECT_TRUE(SwitchAddress(0, 3, 0).IsP1());
    EXPECT_TRUE(SwitchAddress(0, 2, 0).IsC2());
    EXPECT_EQ(SwitchAddress(2, 5, 1).ToString(), "Adress: Sw=2 C 5 R 1 Type=Standard state=ON");
    EXPECT_EQ(SwitchAddress(3, 12, 0, RELAY_BOARD_ADDRESS, 5, false).ToString(),
              "Adress: Sw=3 B5 C12 R 0 Type=BoardAddress state=OFF");
    // 12 is no known relay type; the text says so and the rest is printed as usual.
    EXPECT_EQ(SwitchAddress(1, 1, 1, 12).ToString(), "Adress: Sw=1 C 1 R 1 Type=Unknown mode state=ON");
}

TEST(SwitchCommand, UnitsSlotsAndLimits) {
    // Units hold 64 electrodes and both results count from 1: unit (n - 1) / 64 + 1, local (n - 1)
    // % 64 + 1. So 64 is the last of unit 1 and 65 the first of unit 2.
    EXPECT_EQ(SelectorUnit(64), 1);
    EXPECT_EQ(SelectorLocal(64), 64);
    EXPECT_EQ(SelectorUnit(65), 2);
    EXPECT_EQ(SelectorLocal(65), 1);
    EXPECT_EQ(SelectorUnit(640), 10);
    EXPECT_EQ(SelectorLocal(640), 64);

    SwitchCommand cmd;
    EXPECT_EQ(cmd.GetMaxUnit(), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(cmd.Add(i, i == 0 ? 0 : 60 + i));
    // An eleventh entry is refused and the ten stored ones stay.
    EXPECT_FALSE(cmd.Add(1, 5));
    EXPECT_EQ(cmd.count, 10);
    EXPECT_EQ(cmd.GetMaxUnit(), 2);
    int slots[SELECTOR_LINES];
    EXPECT_TRUE(cmd.GetUnitSlots(1, slots));
    EXPECT_EQ(std::vector<int>(slots, slots + 10), (std::vector<int>{0, 61, 62, 63, 64, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(cmd.GetUnitSlots(2, slots));
    EXPECT_EQ(std::vector<int>(slots, slots + 10), (std::vector<int>{0, 0, 0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(cmd.GetUnitSlots(3, slots));
    cmd.Clear();
    EXPECT_EQ(cmd.count, 0);

    // Same electrodes on lines 0/2 and 1/3: the potential entries go.
    SwitchCommand two;
    two.Add(0, 5);
    two.Add(1, 70);
    two.Add(2, 5);
    two.Add(3, 70);
    EXPECT_TRUE(two.IsTwoElectrode());
    EXPECT_EQ(two.entries[2].electrode, 0);
    EXPECT_EQ(two.entries[3].electrode, 0);
    SwitchCommand four;
    four.Add(0, 5);
    four.Add(1, 70);
    four.Add(2, 6);
    four.Add(3, 70);
    EXPECT_FALSE(four.IsTwoElectrode());
    EXPECT_EQ(four.entries[2].electrode, 6);
}

} // namespace
} // namespace korvalin
