// The channel optimizer: orderings, the placement rules on the relay matrix,
// golden placements checked against a brute-force search written here, and
// a property run over random measures.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <string>

#include "measurement/measure.h"
#include "measurement/optimizer.h"
#include "support/log_capture.h"

namespace korvalin::test {
namespace {

// The switch address of an electrode number of the allocation.
SwitchAddress Addr(int number)
{
    SwitchAddress a;
    a.SetElectrodeNumber(number);
    return a;
}

// Ties a channel count to its allocation table. The table is pointed to, not copied, and the same
// pointer serves the optimizer under test and the brute force, so both work from the same inputs.
struct Config {
    int type;
    const std::vector<Allocation>* table;
};
const Config kConfig4{4, &kAllocations4};
const Config kConfig8{8, &kAllocations8};
const Config kConfig12{12, &kAllocations12};

// An optimizer loaded with the table and one set-up per dipole (electrode
// numbers, channel request).
class Loaded {
public:
    // Fills the optimizer but does not run it, so a test can look at the loaded dipoles or call
    // BuildSequences before Optimize. SetConfiguration is static and takes no optimizer, so the
    // type it sets does not belong to this one instance.
    Loaded(const Config& config, const std::vector<std::pair<int, int>>& dipoles, int poleMode = 0,
           const std::vector<int>& requests = {})
    {
        opt.SetPoleMode(poleMode);
        opt.Reset();
        ChannelOptimizer::SetConfiguration(config.type);
        for (const Allocation& a : *config.table)
            opt.AddAllocation(a);
        // The optimizer is handed the addresses of these elements, so the vector is filled
        // completely in its own loop before AddDipole sees the first pointer. Adding a set-up
        // later could move the storage and leave the optimizer with stale pointers.
        setups.reserve(dipoles.size());
        // A request list shorter than the dipole list is filled up with -2, the automatic channel.
        for (size_t i = 0; i < dipoles.size(); ++i)
            setups.push_back(MakeChannelSetup(dipoles[i].first, dipoles[i].second, false,
                                              i < requests.size() ? requests[i] : -2));
        for (size_t i = 0; i < dipoles.size(); ++i)
            opt.AddDipole(Addr(dipoles[i].first), Addr(dipoles[i].second), &setups[i]);
    }
    // Both members are open so that tests can compare FindSetupOfChannel with the address of an
    // entry of setups.
    ChannelOptimizer opt;
    std::vector<ChannelSetup> setups;
};

// --- An independent model of the relay matrix, for the brute force -----------

struct Model {
    // Indexed by row, then board. A cell holds the number of the electrode connected there, or -1
    // when it is free.
    int cells[10][5];
    int poleMode;
    // The row an electrode above 65 was put on. It has to be kept apart from the cells because
    // Fits must refuse such an electrode every other row, even where the cells there are free.
    std::map<int, int> extenderRow;
    Model(int mode) : poleMode(mode)
    {
        for (auto& r : cells)
            for (int& c : r)
                c = -1;
    }
    // Sixteen electrodes share a board: 0 to 15 are on board 0, and 40 is on board 2 (40 / 16).
    // Everything from 64 up, terminals and extender electrodes alike, is clamped to board 4, so
    // 100 gives 4 and not 6.
    static int Home(int e) { return std::min(e / 16, 4); }
    // Whether the pole mode gives terminal e this row on board 4. The caller must pass 64 or 65,
    // since any number but 64 is treated as 65. Mode 2, for example, opens row 3 to 65 and nothing
    // to 64, while modes 7 and 8 give one terminal the whole board. An unlisted mode, 0 included,
    // opens nothing.
    bool TerminalCell(int e, int row) const
    {
        auto in = [row](std::initializer_list<int> rows) { return std::find(rows.begin(), rows.end(), row) != rows.end(); };
        const bool p1 = e == 64;
        switch (poleMode) {
        case 1: return p1 && in({2});
        case 2: return !p1 && in({3});
        case 3: return p1 ? in({2}) : in({3});
        case 4: return p1 && in({2, 4, 6, 8});
        case 5: return !p1 && in({3, 5, 7, 9});
        case 6: return p1 ? in({2, 4, 6, 8}) : in({3, 5, 7, 9});
        case 7: return p1;
        case 8: return !p1;
        default: return false;
        }
    }
    // Decides on board 4 alone; the other boards have no such rule. In mode 3 the rows 2 and 3 are
    // closed to an extender electrode, and in mode 7 no row is left for one.
    bool BoardFourOpen(int e, int row) const
    {
        if (e == 64 || e == 65)
            return TerminalCell(e, row);
        // Cells kept for a terminal are closed to the others.
        return !TerminalCell(64, row) && !TerminalCell(65, row);
    }
    // Tests without changing anything whether e can run along the row from its home board to the
    // given board. Every cell on the way counts, not just the end: electrode 40 going to board 0
    // needs cells 0, 1 and 2 of the row.
    bool Fits(int e, int row, int board) const
    {
        if (e > 65) {
            auto it = extenderRow.find(e);
            if (it != extenderRow.end() && it->second != row)
                return false;
        }
        for (int b = std::min(board, Home(e)); b <= std::max(board, Home(e)); ++b) {
            if (b == 4 && !BoardFourOpen(e, row))
                return false;
            // A cell that already carries the same electrode is no obstacle, so dipoles with a
            // common electrode can share its path.
            if (cells[row][b] != -1 && cells[row][b] != e)
                return false;
        }
        return true;
    }
    // Expects that Fits has just accepted the same arguments, because it overwrites the cells
    // without looking. There is no matching removal; Search goes back by restoring a copy of the
    // whole model.
    void Put(int e, int row, int board)
    {
        for (int b = std::min(board, Home(e)); b <= std::max(board, Home(e)); ++b)
            cells[row][b] = e;
        if (e > 65)
            extenderRow[e] = row;
    }
};

// Each channel input that sits on this cell costs 10, so a cell serving as an input of two
// channels costs 20 when it is occupied. Board 4 is free of charge.
int InputCost(const std::vector<Allocation>& table, int row, int board)
{
    if (board == 4)
        return 0;
    int cost = 0;
    for (const Allocation& a : table)
        cost += 10 * ((a.rowA == row && a.boardA == board) + (a.rowB == row && a.boardB == board));
    return cost;
}

// Sums over all occupied cells, including those a path merely crosses, so a long path over other
// channels' inputs costs more. PlacementCost does the same sum on the optimizer's matrix, which
// makes the two figures comparable.
int ModelCost(const Model& m, const std::vector<Allocation>& table)
{
    int cost = 0;
    for (int r = 0; r < 10; ++r)
        for (int b = 0; b < 5; ++b)
            if (m.cells[r][b] != -1)
                cost += InputCost(table, r, b);
    return cost;
}

// Most dipoles placeable, and the least cost of such a placement.
struct Best {
    // With no dipole placed and the highest possible cost, the first finished search branch
    // replaces this start value, even one that places nothing and costs 0.
    int placed = 0;
    int cost = INT_MAX;
};

// Depth-first search over the dipoles in order. Each one is tried on every unused channel, both
// ways round, and finally left out. Both used and m are changed on the way down and put back on
// the way up, so the caller finds them as they were.
void Search(const std::vector<std::pair<int, int>>& dipoles, const std::vector<Allocation>& table, size_t next,
            std::vector<bool>& used, Model& m, int placed, Best& best)
{
    if (next == dipoles.size()) {
        const int cost = ModelCost(m, table);
        if (placed > best.placed || (placed == best.placed && cost < best.cost))
            best = Best{placed, cost};
        return;
    }
    // Cuts a branch that cannot reach the best count even if all remaining dipoles are placed:
    // with 1 placed, 2 to go and a best of 4, it stops at 3. The comparison is strict because a
    // branch that can still tie on the count may have a lower cost.
    if (placed + int(dipoles.size() - next) < best.placed)
        return;
    const auto [ea, eb] = dipoles[next];
    for (size_t i = 0; i < table.size(); ++i) {
        if (used[i])
            continue;
        const Allocation& a = table[i];
        // The first electrode goes to input A and the second to input B; the reversed round swaps
        // them. Both are needed because the two inputs lie on different cells, and one way may be
        // blocked or cost more.
        for (bool reversed : {false, true}) {
            const int first = reversed ? eb : ea, second = reversed ? ea : eb;
            if (!m.Fits(first, a.rowA, a.boardA))
                continue;
            // Taken before the first Put, so that one restore below undoes both electrodes, or the
            // first alone when the second does not fit.
            Model saved = m;
            m.Put(first, a.rowA, a.boardA);
            // Checked only after the first electrode is in the matrix, since the two paths of one
            // dipole can block each other.
            if (m.Fits(second, a.rowB, a.boardB)) {
                m.Put(second, a.rowB, a.boardB);
                used[i] = true;
                Search(dipoles, table, next + 1, used, m, placed + 1, best);
                used[i] = false;
            }
            m = saved;
        }
    }
    // The branch without this dipole. It is needed for a true maximum, because giving up one
    // dipole can make room for several later ones. Trying it last lets the placing branches raise
    // the best count first, which makes the cut above work earlier.
    Search(dipoles, table, next + 1, used, m, placed, best);
}

// Starts from an empty matrix with every channel unused. The effort grows exponentially with the
// number of dipoles, so callers keep the list short.
Best BruteForce(const std::vector<std::pair<int, int>>& dipoles, const Config& config, int poleMode = 0)
{
    Model m(poleMode);
    std::vector<bool> used(config.table->size(), false);
    Best best;
    Search(dipoles, *config.table, 0, used, m, 0, best);
    return best;
}

// The cost of the optimizer's placement, from its matrix.
int PlacementCost(const ChannelOptimizer& opt, const Config& config)
{
    int cost = 0;
    for (int r = 0; r < 10; ++r)
        for (int b = 0; b < 5; ++b)
            if (opt.GetCell(r, b) != -1)
                cost += InputCost(*config.table, r, b);
    return cost;
}

// Every placed dipole sits on its channel's two inputs, each electrode's
// relays lead from its own board to that input, no cell carries two
// electrodes and no channel carries two dipoles. The number of placements.
int CheckPlacement(const Loaded& l, const std::string& what)
{
    // The checks here are EXPECT and not ASSERT, because a fatal googletest assertion can only
    // stand in a function returning void. The checks therefore go on after a failure.
    const ChannelOptimizer& opt = l.opt;
    std::set<int> channels;
    int placements = 0;
    // Dipoles with a terminal are kept in a list of their own, so both lists are walked with one
    // shared channel set. A dipole can hold several placements, as one that asks for all channels
    // does.
    for (const auto* list : {&opt.GetPoleDipoles(), &opt.GetDipoles()})
        for (const OptimizerDipole& d : *list)
            for (const Allocation& a : d.placements) {
                ++placements;
                EXPECT_TRUE(channels.insert(a.channel).second) << what << ": channel " << a.channel << " twice";
                const int onA = opt.GetCell(a.rowA, a.boardA);
                const int onB = opt.GetCell(a.rowB, a.boardB);
                // The direction is read from the matrix instead of being taken from the optimizer,
                // so IsChannelReversed is tested against an independent answer.
                const bool normal = onA == d.electrodeA && onB == d.electrodeB;
                const bool reversed = onA == d.electrodeB && onB == d.electrodeA;
                EXPECT_TRUE(normal || reversed) << what << ": channel " << a.channel;
                EXPECT_EQ(opt.IsChannelReversed(a.channel), reversed && !normal) << what;
                EXPECT_EQ(opt.FindSetupOfChannel(a.channel), d.setup) << what;
                for (int e : {d.electrodeA, d.electrodeB}) {
                    // Picks the input this electrode was found on. If it is on neither, input B is
                    // assumed and the path check below fails as well.
                    const int row = e == onA ? a.rowA : a.rowB;
                    const int board = e == onA ? a.boardA : a.boardB;
                    for (int b = std::min(board, Model::Home(e)); b <= std::max(board, Model::Home(e)); ++b)
                        EXPECT_EQ(opt.GetCell(row, b), e) << what << ": the path of E" << e;
                }
            }
    // The relays: an electrode's own relay on its home board cell, links
    // between cells of one electrode.
    for (const SwitchAddress& s : opt.GetResults()) {
        EXPECT_GE(s.m_row, 2) << what;
        if (s.m_type == RELAY_BOARD_INTERCONNECT) {
            // A link closes the gap between the board in m_address and the next one. The test for
            // -1 is needed because two empty cells would also compare equal.
            const int left = opt.GetCell(s.m_row, s.m_address), right = opt.GetCell(s.m_row, s.m_address + 1);
            EXPECT_TRUE(left != -1 && left == right) << what << ": link B" << s.m_address << " R" << s.m_row;
        } else {
            const int e = s.GetElectrodeNumber();
            EXPECT_EQ(opt.GetCell(s.m_row, Model::Home(e)), e) << what << ": relay of E" << e;
        }
    }
    return placements;
}

TEST(ChannelOrderingsTest, OrderingsFollowTheNeighbourRule)
{
    ChannelOrderings o;
    o.LoadConfiguration(4);
    ASSERT_EQ(o.GetOrderings().size(), 1u);
    EXPECT_EQ(o.GetOrderings()[0], (ChannelOrderings::Ordering{0, 1, 2, 3}));
    o.LoadConfiguration(8);
    // Two fixed orders, then the paths sorted by their first channel. The neighbours form one
    // ring, 0 4 1 5 2 6 3 7 and back to 0, so each of the eight channels starts one path in either
    // direction: 2 + 8 * 2 = 18 orderings.
    const std::vector<ChannelOrderings::Ordering> eight = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {4, 5, 6, 7, 0, 1, 2, 3}, {0, 4, 1, 5, 2, 6, 3, 7}, {0, 7, 3, 6, 2, 5, 1, 4},
        {1, 4, 0, 7, 3, 6, 2, 5}, {1, 5, 2, 6, 3, 7, 0, 4}, {2, 5, 1, 4, 0, 7, 3, 6}, {2, 6, 3, 7, 0, 4, 1, 5},
        {3, 6, 2, 5, 1, 4, 0, 7}, {3, 7, 0, 4, 1, 5, 2, 6}, {4, 0, 7, 3, 6, 2, 5, 1}, {4, 1, 5, 2, 6, 3, 7, 0},
        {5, 1, 4, 0, 7, 3, 6, 2}, {5, 2, 6, 3, 7, 0, 4, 1}, {6, 2, 5, 1, 4, 0, 7, 3}, {6, 3, 7, 0, 4, 1, 5, 2},
        {7, 0, 4, 1, 5, 2, 6, 3}, {7, 3, 6, 2, 5, 1, 4, 0},
    };
    EXPECT_EQ(o.GetOrderings(), eight);
    o.LoadConfiguration(12);
    const auto& twelve = o.GetOrderings();
    // The paths begin at index 3, which is why the loops below start there.
    ASSERT_EQ(twelve.size(), 643u);
    EXPECT_EQ(twelve[3], (ChannelOrderings::Ordering{0, 4, 1, 9, 5, 10, 2, 6, 11, 3, 7, 8}));
    EXPECT_EQ(twelve[4], (ChannelOrderings::Ordering{0, 4, 1, 9, 5, 10, 2, 6, 3, 11, 7, 8}));
    EXPECT_EQ(twelve[5], (ChannelOrderings::Ordering{0, 4, 1, 9, 5, 2, 10, 6, 11, 3, 7, 8}));
    // Orderings that start with 10 and 11 come before those that start with 1.
    auto firstStarting = [&](int ch) {
        // Returns the size of the list when no path starts with the channel. A 10 or 11 that is
        // not found then fails the comparisons below, as the size is less than no index.
        for (size_t i = 3; i < twelve.size(); ++i)
            if (twelve[i][0] == ch)
                return i;
        return twelve.size();
    };
    // The order is not numeric, and the entries above show the same further inside a path: 6, 11,
    // 3 comes before 6, 3, 11, and 5, 10 before 5, 2.
    EXPECT_LT(firstStarting(10), firstStarting(1));
    EXPECT_LT(firstStarting(11), firstStarting(1));
    // Each is a path through channels that share a row.
    std::map<int, Allocation> byChannel;
    // Keyed by channel number, so the check does not depend on the order of the table.
    for (const Allocation& a : kAllocations12)
        byChannel[a.channel] = a;
    for (size_t i = 3; i < twelve.size(); ++i)
        for (size_t k = 1; k < 12; ++k) {
            const Allocation& x = byChannel[twelve[i][k - 1]];
            const Allocation& y = byChannel[twelve[i][k]];
            // The common row may be on either input of either channel, hence four comparisons.
            ASSERT_TRUE(x.rowA == y.rowA || x.rowA == y.rowB || x.rowB == y.rowA || x.rowB == y.rowB);
        }
}

TEST(ChannelOptimizerTest, FourChannelsPlaceInTableOrderWithoutLinks)
{
    Loaded l(kConfig4, {{1, 2}, {3, 4}, {5, 6}, {7, 8}});
    EXPECT_EQ(l.opt.Optimize(), 4);
    const auto& results = l.opt.GetResults();
    ASSERT_EQ(results.size(), 8u);
    for (int ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(l.opt.FindSetupOfChannel(ch), &l.setups[size_t(ch)]);
        EXPECT_FALSE(l.opt.IsChannelReversed(ch));
        // Results come in pairs, input A and then input B. For channel 1, results 2 and 3 are
        // electrode 3 on row 4 and electrode 4 on row 5.
        for (int end = 0; end < 2; ++end) {
            const SwitchAddress& s = results[size_t(2 * ch + end)];
            EXPECT_EQ(s.m_kind, SWITCH_KIND_BOARD);
            EXPECT_EQ(s.GetElectrodeNumber(), 2 * ch + 1 + end);
            EXPECT_EQ(s.m_row, 2 + 2 * ch + end);
            EXPECT_EQ(s.m_type, RELAY_STANDARD);
        }
    }
    CheckPlacement(l, "four");
    std::vector<SwitchAddress> copy;
    l.opt.CopyResult(&copy);
    l.opt.CopyResult(nullptr);
    EXPECT_EQ(copy.size(), 8u);
    // Channel 7 does not exist in a four-channel table; the queries answer null and false for it.
    EXPECT_EQ(l.opt.FindSetupOfChannel(7), nullptr);
    EXPECT_FALSE(l.opt.IsChannelReversed(7));
}

TEST(ChannelOptimizerTest, ChainSequencesStartAtTheEndpoints)
{
    // Dipole 0 is 1-2 and dipole 7 is 8-9, each sharing an electrode with the next. Only these two
    // have a single neighbour, so one sequence starts at each.
    std::vector<std::pair<int, int>> chain;
    for (int e = 1; e < 9; ++e)
        chain.emplace_back(e, e + 1);
    Loaded l(kConfig8, chain);
    const auto sequences = l.opt.BuildSequences();
    ASSERT_EQ(sequences.size(), 2u);
    EXPECT_EQ(sequences[0], (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(sequences[1], (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(ChannelOptimizerTest, AnElectrodeOfAnotherBoardIsLinkedAlongItsRow)
{
    // Electrode 40 lives on board 2 and the first input of channel 0 is on board 0, row 2. The row
    // is therefore taken on boards 0 to 2, with one link from 0 to 1 and one from 1 to 2.
    Loaded l(kConfig4, {{40, 1}});
    EXPECT_EQ(l.opt.Optimize(), 1);
    for (int b = 0; b <= 2; ++b)
        EXPECT_EQ(l.opt.GetCell(2, b), 40);
    EXPECT_EQ(l.opt.GetCell(2, 3), -1);
    int links = 0;
    for (const SwitchAddress& s : l.opt.GetResults())
        if (s.m_type == RELAY_BOARD_INTERCONNECT) {
            // The count of links so far doubles as the expected board, so this also fixes the
            // order in which links are listed.
            EXPECT_EQ(s.m_address, links);
            EXPECT_EQ(s.m_row, 2);
            ++links;
        }
    EXPECT_EQ(links, 2);
}

TEST(ChannelOptimizerTest, TerminalsReachOnlyTheirPoleModeRows)
{
    {
        // Mode 2 opens row 3 of board 4 to electrode 65, and row 3 is the second input of channel
        // 0. The dipole fits as written; with the terminal named first it has to be reversed.
        Loaded l(kConfig4, {{10, 65}}, 2);  // P2
        ASSERT_EQ(l.opt.GetPoleDipoles().size(), 1u);
        EXPECT_EQ(l.opt.Optimize(), 1);
        EXPECT_EQ(l.opt.FindSetupOfChannel(0), &l.setups[0]);
        EXPECT_EQ(l.opt.GetCell(3, 4), 65);
        EXPECT_FALSE(l.opt.IsChannelReversed(0));
    }
    {
        Loaded l(kConfig4, {{65, 10}}, 2);  // the terminal first: reversed on the same channel
        EXPECT_EQ(l.opt.Optimize(), 1);
        EXPECT_TRUE(l.opt.IsChannelReversed(0));
    }
    // Mode 0 opens no cell to a terminal, so the dipole stays unplaced and the count is simply 0.
    Loaded none(kConfig4, {{10, 65}}, 0);  // NoPol
    EXPECT_EQ(none.opt.Optimize(), 0);
    EXPECT_EQ(none.opt.FindSetupOfChannel(0), nullptr);
}

TEST(ChannelOptimizerTest, LoggingProbeAndOutOfRangeElectrodes)
{
    ChannelOptimizer opt;
    ChannelSetup s = MakeChannelSetup(1, 2, false, -2);
    LogCapture log;
    // The two command addresses 1 and 2 must arrive as the terminals 64 and 65, which puts the
    // dipole in the pole list.
    opt.AddDipole(SwitchAddress(SWITCH_KIND_COMMAND, 1, -1), SwitchAddress(SWITCH_KIND_COMMAND, 2, -1), &s);
    EXPECT_TRUE(log.Contains("DUROLOG electrode allocation"));
    ASSERT_EQ(opt.GetPoleDipoles().size(), 1u);
    EXPECT_EQ(opt.GetPoleDipoles()[0].electrodeA, 64);
    EXPECT_EQ(opt.GetPoleDipoles()[0].electrodeB, 65);
    opt.AddDipole(SwitchAddress(SWITCH_KIND_EXTERNAL, 700, -1), Addr(3), &s);  // number 765
    EXPECT_TRUE(opt.GetDipoles().empty());
}

TEST(ChannelOptimizerTest, RequestsAllAndFixedChannels)
{
    // The return value counts channels and not dipoles: the first dipole takes all four, and the
    // automatic one gets none.
    Loaded all(kConfig4, {{1, 2}, {3, 4}}, 0, {-4, -2});
    EXPECT_EQ(all.opt.Optimize(), 4);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(all.opt.FindSetupOfChannel(ch), &all.setups[0]);

    // Once one dipole asks for a fixed channel, the two automatic ones are left out, so the count
    // is 1.
    Loaded fixed(kConfig8, {{1, 2}, {3, 4}, {5, 6}}, 0, {-2, 2, -2});
    EXPECT_EQ(fixed.opt.Optimize(), 1);
    EXPECT_EQ(fixed.opt.FindSetupOfChannel(2), &fixed.setups[1]);
    EXPECT_EQ(CheckPlacement(fixed, "fixed"), 1);
}

TEST(ChannelOptimizerTest, AnExtenderElectrodeKeepsToOneRow)
{
    Loaded l(kConfig4, {{100, 101}, {100, 102}});
    EXPECT_EQ(l.opt.Optimize(), 1);  // 100 is on row 2 and cannot also go on row 4
    // The row test depends on the electrode: 100 is tied to row 2 and refused row 4, while 103,
    // which has no row yet, may still use row 4.
    EXPECT_FALSE(l.opt.IsExtenderRowFree(4, 100));
    EXPECT_TRUE(l.opt.IsExtenderRowFree(2, 100));
    EXPECT_TRUE(l.opt.IsExtenderRowFree(4, 103));
    CheckPlacement(l, "extender");
}

TEST(ChannelOptimizerTest, EqualCostPutsTheLowerElectrodeOnTheFirstInput)
{
    // Both electrodes are on board 0, so either way round costs the same and the tie rule decides:
    // 5 goes to the first input, which reverses 7-5 but leaves 5-7 alone.
    Loaded down(kConfig8, {{7, 5}});
    EXPECT_EQ(down.opt.Optimize(), 1);
    EXPECT_TRUE(down.opt.IsChannelReversed(0));
    EXPECT_EQ(down.opt.GetCell(2, 0), 5);
    Loaded up(kConfig8, {{5, 7}});
    EXPECT_EQ(up.opt.Optimize(), 1);
    EXPECT_FALSE(up.opt.IsChannelReversed(0));
}

TEST(ChannelOptimizerTest, GoldenPlacementsOfShippedMeasuresMatchTheBruteForce)
{
    // Electrode numbers are the line's electrode ids minus 1.
    auto line = [](int firstM, int a, int count) {
        // Builds a chain in which each dipole starts where the last one ended. line(12, 2, 14)
        // gives 11-13, 13-15 and so on to 37-39, which spans boards 0 to 2.
        std::vector<std::pair<int, int>> d;
        for (int k = 0; k < count; ++k)
            d.emplace_back(firstM - 1 + k * a, firstM - 1 + k * a + a);
        return d;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> dipoles;
    } cases[] = {
        // line64_dipole_dipole: Tx 1 2, the Rx 3 4 ... 10 11 of one level.
        {"dipole-dipole a=1", line(3, 1, 8)},
        {"dipole-dipole a=3 far", line(50, 1, 8)},
        // A gradient line: MN = 1 across the inner part of a 2-26 current dipole.
        {"gradient", line(4, 1, 20)},
        // More dipoles than channels, across board boundaries.
        {"crossing boards", line(12, 2, 14)},
        // Electrodes that cannot all be placed: one electrode in every dipole.
        {"common electrode", {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}}},
    };
    for (const Config* config : {&kConfig4, &kConfig8, &kConfig12}) {
        for (const Case& c : cases) {
            std::vector<std::pair<int, int>> dipoles = c.dipoles;
            // The brute force is exhaustive; beyond 9 dipoles it is held to the
            // first nine, whose maximum bounds the whole from below.
            Loaded l(*config, dipoles);
            const int placed = l.opt.Optimize();
            const std::string what = std::string(c.what) + " on " + std::to_string(config->type);
            EXPECT_EQ(CheckPlacement(l, what), placed) << what;
            if (dipoles.size() > 9)
                dipoles.resize(9);
            const Best best = BruteForce(dipoles, *config);
            EXPECT_GE(placed, best.placed) << what;
            EXPECT_LE(placed, int(config->table->size())) << what;
            if (c.dipoles.size() <= 9) {
                // The count must equal the true maximum, but the cost need only be no lower than
                // the least one. A dearer placement passes, whereas a cheaper one would mean that
                // the model and the optimizer disagree.
                EXPECT_EQ(placed, best.placed) << what;
                EXPECT_GE(PlacementCost(l.opt, *config), best.cost) << what;
            }
            // For more than nine dipoles the two costs do not compare, since the brute force saw
            // only the first nine.
            std::printf("%s: placed %d, brute force %d (cost %d, least %d)\n", what.c_str(), placed, best.placed,
                        PlacementCost(l.opt, *config), best.cost);
            // Deterministic: the same input gives the same relays.
            Loaded again(*config, c.dipoles);
            again.opt.Optimize();
            EXPECT_EQ(again.opt.GetResults().size(), l.opt.GetResults().size()) << what;
            // The loop stops at the shorter list, so a difference in size is reported above
            // without reading past the end.
            for (size_t i = 0; i < std::min(again.opt.GetResults().size(), l.opt.GetResults().size()); ++i)
                EXPECT_EQ(again.opt.GetResults()[i].ToString(), l.opt.GetResults()[i].ToString()) << what;
        }
    }
}

TEST(ChannelOptimizerTest, RandomMeasuresAreConnectedAsAskedAndOftenOptimal)
{
    // The fixed seed repeats the same trials on each run. Numbers are reduced with % because the
    // standard fixes the output of mt19937 but not that of the distribution classes.
    std::mt19937 rng(20261217);
    const Config* configs[] = {&kConfig4, &kConfig8, &kConfig12};
    int small = 0, countOptimal = 0, costOptimal = 0;
    for (int trial = 0; trial < 1000; ++trial) {
        const Config& config = *configs[trial % 3];
        // Usually 1 to 6 dipoles; every fiftieth trial may have up to 14, more than the largest
        // table has channels.
        const int count = 1 + int(rng() % (trial % 50 == 0 ? 14 : 6));
        std::vector<std::pair<int, int>> dipoles;
        for (int k = 0; k < count; ++k) {
            auto electrode = [&rng]() {
                // One draw in twenty gives an extender electrode from 66 to 129, the others 0 to
                // 63. The terminals 64 and 65 are left out because pole mode 0 gives them no cell.
                const unsigned pick = rng() % 20;
                return pick == 0 ? 66 + int(rng() % 64) : int(rng() % 64);
            };
            int a = electrode(), b = electrode();
            while (b == a)
                b = electrode();
            dipoles.emplace_back(a, b);
        }
        Loaded l(config, dipoles);
        const int placed = l.opt.Optimize();
        const std::string what = "trial " + std::to_string(trial);
        ASSERT_EQ(CheckPlacement(l, what), placed) << what;
        // Keeps the exhaustive search affordable: with 12 channels each dipole has at most 25
        // choices, so four dipoles give at most 390625 combinations.
        if (count <= 4) {
            ++small;
            const Best best = BruteForce(dipoles, config);
            // Placing more than the exhaustive maximum would mean that the optimizer breaks a rule
            // of the model.
            EXPECT_LE(placed, best.placed) << what;
            if (placed == best.placed) {
                ++countOptimal;
                // Costs are compared only at equal counts, since a placement with fewer dipoles is
                // naturally cheaper.
                costOptimal += PlacementCost(l.opt, config) == best.cost;
            }
        }
    }
    RecordProperty("small", small);
    RecordProperty("countOptimal", countOptimal);
    RecordProperty("costOptimal", costOptimal);
    std::printf("optimizer vs brute force on %d small measures: most dipoles %d, also least cost %d\n", small,
                countOptimal, costOptimal);
    // The optimizer may miss the maximum in some trials, but in fewer than one in ten. The least
    // cost is reported and not required. The strict comparison also fails if no small measure was
    // drawn at all.
    EXPECT_GT(countOptimal, small * 9 / 10);
}

} // namespace
} // namespace korvalin::test
