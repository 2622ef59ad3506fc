/*
 * Assigns electrode dipoles to measuring channels and lists the relays that connect them.
 * Allocations and dipoles are added first; Optimize then picks a strategy: one dipole on many
 * channels, a greedy pass when potential terminals take part, requested channels only, a plain
 * pass when no row is shared, or a search over dipole sequences and channel orderings. The
 * strategies share the matrix, the placements in the dipoles and m_results, which Assign updates
 * together and ClearPlacement resets together. The queries and CopyResult read that state, so they
 * describe the last placement made.
 */
#include "measurement/optimizer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <string>

#include <wx/log.h>

#include "storage/datapoint.h"

namespace korvalin {

namespace {

// The channel comes first here but last in Allocation, so the tables below read as channel, then
// board and row of each input.
Allocation Row(int channel, int boardA, int rowA, int boardB, int rowB)
{
    return Allocation{1, boardA, rowA, boardB, rowB, channel};
}

int ChannelRequest(const OptimizerDipole& d)
{
    // Without a setup the answer is -2, which Optimize treats as no request: it is neither a
    // channel number nor the -4 it tests for.
    return d.setup ? d.setup->dipole.channel : -2;
}

bool SharesRow(const Allocation& a, const Allocation& b)
{
    // Only row numbers are compared, not boards: electrodes can run along a row across boards, so
    // inputs on the same row of different boards may still compete.
    return a.rowA == b.rowA || a.rowA == b.rowB || a.rowB == b.rowA || a.rowB == b.rowB;
}

std::string OrderingText(const ChannelOrderings::Ordering& o)
{
    std::string text;
    for (int ch : o)
        text += std::to_string(ch) + ";";
    return text;
}

} // namespace

const std::vector<Allocation> kAllocations4 = {
    Row(0, 0, 2, 0, 3), Row(1, 0, 4, 0, 5), Row(2, 0, 6, 0, 7), Row(3, 0, 8, 0, 9),
};
// Here each row from 2 to 9 serves two channels, which makes a ring: 0, 4, 1, 5, 2, 6, 3, 7 and
// back to 0 through row 2.
const std::vector<Allocation> kAllocations8 = {
    Row(0, 0, 2, 0, 3), Row(4, 3, 3, 3, 4), Row(1, 0, 4, 0, 5), Row(5, 3, 5, 3, 6),
    Row(2, 0, 6, 0, 7), Row(6, 3, 7, 3, 8), Row(3, 0, 8, 0, 9), Row(7, 3, 9, 4, 2),
};
const std::vector<Allocation> kAllocations12 = {
    Row(0, 0, 2, 0, 3),  Row(8, 3, 2, 3, 3), Row(4, 2, 3, 2, 4), Row(1, 0, 4, 0, 5),
    Row(9, 3, 4, 3, 5),  Row(5, 2, 5, 2, 6), Row(2, 0, 6, 0, 7), Row(10, 3, 6, 3, 7),
    Row(6, 2, 7, 2, 8),  Row(3, 0, 8, 0, 9), Row(11, 3, 8, 3, 9), Row(7, 2, 9, 3, 2),
};

// --- Orderings -----------------------------------------------------------------

std::vector<ChannelOrderings::Ordering> NeighbourOrderings(const std::vector<Allocation>& table)
{
    // Depth-first walk over all orders in which each channel shares a row with the one before it.
    // Dipoles that share an electrode can then sit on neighbouring channels and use the common
    // row. The ring of kAllocations8 gives 16 orders: 8 starting channels, two directions each.
    const size_t n = table.size();
    std::vector<ChannelOrderings::Ordering> out;
    std::vector<size_t> path;
    std::vector<bool> used(n, false);
    auto walk = [&](auto&& self) -> void {
        if (path.size() == n) {
            ChannelOrderings::Ordering o;
            for (size_t i : path)
                o.push_back(table[i].channel);
            out.push_back(o);
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            if (used[i] || (!path.empty() && !SharesRow(table[path.back()], table[i])))
                continue;
            used[i] = true;
            path.push_back(i);
            self(self);
            // Undoing the step in reverse lets the next candidate start from the same path.
            path.pop_back();
            used[i] = false;
        }
    };
    walk(walk);
    // The order is by text, so "10;" comes before "2;". It matters because SearchBest keeps the
    // earlier of two equal trials.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return OrderingText(a) < OrderingText(b); });
    return out;
}

void ChannelOrderings::LoadConfiguration(int type)
{
    // The walk is run again only when the type changes or nothing is loaded yet.
    if (type == m_type && !m_orderings.empty())
        return;
    m_orderings.clear();
    if (type == 4) {
        m_orderings.push_back({0, 1, 2, 3});
    } else if (type == 8) {
        m_orderings.push_back({0, 1, 2, 3, 4, 5, 6, 7});
        m_orderings.push_back({4, 5, 6, 7, 0, 1, 2, 3});
        for (auto& o : NeighbourOrderings(kAllocations8))
            m_orderings.push_back(o);
    } else {
        // Any type other than 4 and 8 ends up with the twelve-channel orderings. The hand-written
        // ones go first, so they are tried before the generated ones.
        m_orderings.push_back({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        m_orderings.push_back({4, 5, 6, 7, 0, 1, 2, 3, 8, 9, 10, 11});
        m_orderings.push_back({8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3});
        for (auto& o : NeighbourOrderings(kAllocations12))
            m_orderings.push_back(o);
    }
    m_type = type;
}

ChannelOrderings& ChannelOrderings::Instance()
{
    // One set serves the whole process: SetConfiguration on one optimizer changes the orderings
    // that others search.
    static ChannelOrderings orderings;
    return orderings;
}

// --- Set-up --------------------------------------------------------------------

ChannelOptimizer::ChannelOptimizer()
{
    Reset();
}

ChannelOptimizer::~ChannelOptimizer()
{
    Reset();
}

void ChannelOptimizer::Reset()
{
    m_results.clear();
    m_dipoles.clear();
    m_poleDipoles.clear();
    m_allocations.clear();
    m_matrix.ClearCells();
    // The input prices belong to the allocations just cleared, so they are reset along with them.
    // The pole mode itself survives a Reset.
    m_matrix.ResetReservations(m_poleMode);
}

void ChannelOptimizer::SetConfiguration(int type)
{
    ChannelOrderings::Instance().LoadConfiguration(type);
}

void ChannelOptimizer::AddAllocation(const Allocation& allocation)
{
    m_allocations.push_back(allocation);
    // Both inputs are priced so that an electrode crossing another channel's input costs more than
    // one that avoids it. An input on board 4 adds nothing.
    m_matrix.AddInputCost(allocation.rowA, allocation.boardA);
    m_matrix.AddInputCost(allocation.rowB, allocation.boardB);
}

void ChannelOptimizer::AddDipole(const SwitchAddress& first, const SwitchAddress& second, ChannelSetup* setup)
{
    OptimizerDipole d;
    d.setup = setup;
    if (first.m_kind == SWITCH_KIND_COMMAND && second.m_kind == SWITCH_KIND_COMMAND) {
        // The borehole logging probe reads on the potential terminals.
        wxLogDebug(wxT("DUROLOG electrode allocation"));
        d.electrodeA = kElectrodeP1;
        d.electrodeB = kElectrodeP2;
    } else {
        d.electrodeA = first.GetElectrodeNumber();
        d.electrodeB = second.GetElectrodeNumber();
    }
    // A dipole with an electrode number outside 0 to 705 is dropped without a message and takes no
    // part in the result.
    if (d.electrodeA < 0 || d.electrodeA > kMaxAllocElectrode || d.electrodeB < 0 ||
        d.electrodeB > kMaxAllocElectrode)
        return;
    auto terminal = [](int e) { return e == kElectrodeP1 || e == kElectrodeP2; };
    // Dipoles on P1 or P2 are kept apart because a terminal has few rows open to it; Optimize
    // places them before the ordinary ones.
    if (terminal(d.electrodeA) || terminal(d.electrodeB))
        m_poleDipoles.push_back(d);
    else
        m_dipoles.push_back(d);
}

// --- Queries -------------------------------------------------------------------

void ChannelOptimizer::CopyResult(std::vector<SwitchAddress>* list) const
{
    // Appends to what the list already holds.
    if (list)
        list->insert(list->end(), m_results.begin(), m_results.end());
}

// Null means that the channel is unused or that the dipole on it has no setup.
ChannelSetup* ChannelOptimizer::FindSetupOfChannel(int ch) const
{
    for (const auto* list : {&m_poleDipoles, &m_dipoles})
        for (const OptimizerDipole& d : *list)
            for (const Allocation& a : d.placements)
                if (a.channel == ch && d.setup)
                    return d.setup;
    return nullptr;
}

// Reads the answer back from the matrix: the channel is reversed when the dipole's first electrode
// sits in the cell of the second input. An unplaced channel gives false.
bool ChannelOptimizer::IsChannelReversed(int ch) const
{
    for (const auto* list : {&m_poleDipoles, &m_dipoles})
        for (const OptimizerDipole& d : *list)
            for (const Allocation& a : d.placements)
                if (a.channel == ch)
                    return m_matrix.GetCell(a.rowB, a.boardB) == d.electrodeA;
    return false;
}

bool ChannelOptimizer::IsChannelPlaced(int ch) const
{
    return ChannelTaken(ch);
}

// Derived from the placements each time; no separate flag has to be kept in step with them.
bool ChannelOptimizer::ChannelTaken(int ch) const
{
    for (const auto* list : {&m_poleDipoles, &m_dipoles})
        for (const OptimizerDipole& d : *list)
            for (const Allocation& a : d.placements)
                if (a.channel == ch)
                    return true;
    return false;
}

const Allocation* ChannelOptimizer::AllocationOf(int channel) const
{
    for (const Allocation& a : m_allocations)
        if (a.channel == channel)
            return &a;
    return nullptr;
}

std::vector<Allocation> ChannelOptimizer::FilterAllocations(unsigned mask) const
{
    std::vector<Allocation> out;
    // Bit n of the mask selects board n, judged by the first input only. With kAllocations8, mask
    // 8 leaves channels 4 to 7. The range test keeps the shift within the width of the mask.
    for (const Allocation& a : m_allocations)
        if (a.boardA >= 0 && a.boardA < 32 && (mask & (1u << a.boardA)))
            out.push_back(a);
    std::stable_sort(out.begin(), out.end(), [](const Allocation& x, const Allocation& y) {
        if (x.rowA != y.rowA)
            return x.rowA < y.rowA;
        if (x.rowB != y.rowB)
            return x.rowB < y.rowB;
        return x.boardA < y.boardA;
    });
    return out;
}

// --- Placing -------------------------------------------------------------------

bool ChannelOptimizer::FitsInput(int electrode, int row, int board, int* cost) const
{
    // The electrode needs the whole row stretch from the input to its home board. Electrode 20 has
    // home board 1, so on an input at board 3 it takes boards 1, 2 and 3 of that row.
    return m_matrix.CanPlace(row, board, HomeBoard(electrode), electrode, cost);
}

bool ChannelOptimizer::Fits(const OptimizerDipole& d, const Allocation& a, bool reversed, int* cost) const
{
    // A channel reads one dipole: a taken channel is not offered again.
    if (ChannelTaken(a.channel))
        return false;
    // Prices gather in a local, so the caller's cost is untouched when the dipole does not fit.
    // With the kAllocations8 inputs priced and the matrix empty, electrodes 1 and 20 cost 20 on
    // channel 0, but 30 on channel 4, where electrode 1 also crosses the input of channel 0 on row
    // 3.
    int c = 0;
    const bool ok = reversed ? FitsInput(d.electrodeA, a.rowB, a.boardB, &c) && FitsInput(d.electrodeB, a.rowA, a.boardA, &c)
                             : FitsInput(d.electrodeA, a.rowA, a.boardA, &c) && FitsInput(d.electrodeB, a.rowB, a.boardB, &c);
    if (ok && cost)
        *cost = c;
    return ok;
}

// One relay puts the electrode on the row, then one interconnect follows for each board boundary
// crossed, numbered by the lower board. From board 3 to home board 1 these are 1 and 2; an
// electrode on its home board needs none.
void ChannelOptimizer::EmitRelays(int electrode, int row, int board, int homeBoard)
{
    SwitchAddress own;
    own.SetElectrodeNumber(electrode);
    own.m_row = row < 0 ? -1 : row;
    own.m_type = RELAY_STANDARD;
    own.m_board = 0;
    own.m_on = true;
    m_results.push_back(own);
    for (int b = std::min(board, homeBoard); b < std::max(board, homeBoard); ++b)
        m_results.emplace_back(SWITCH_KIND_BOARD, b, row, RELAY_BOARD_INTERCONNECT, 0, true);
}

// Makes no test of its own: the caller must have found that the dipole fits this way round, or
// Mark takes over cells of other electrodes. The placement is appended, which lets AllocateAll put
// one dipole on several channels.
void ChannelOptimizer::Assign(OptimizerDipole& d, const Allocation& a, bool reversed)
{
    d.placements.push_back(a);
    const int rowFirst = reversed ? a.rowB : a.rowA;
    const int boardFirst = reversed ? a.boardB : a.boardA;
    const int rowSecond = reversed ? a.rowA : a.rowB;
    const int boardSecond = reversed ? a.boardA : a.boardB;
    m_matrix.Mark(rowFirst, boardFirst, HomeBoard(d.electrodeA), d.electrodeA);
    EmitRelays(d.electrodeA, rowFirst, boardFirst, HomeBoard(d.electrodeA));
    m_matrix.Mark(rowSecond, boardSecond, HomeBoard(d.electrodeB), d.electrodeB);
    EmitRelays(d.electrodeB, rowSecond, boardSecond, HomeBoard(d.electrodeB));
    // These are the rows of electrodeA and electrodeB, so after a reversed placement rowA holds
    // the allocation's rowB.
    d.rowA = rowFirst;
    d.rowB = rowSecond;
}

// Takes the first way round that fits, normal before reversed, even if the other would be cheaper.
// The price is added to *cost, not stored, so callers can total several placements.
bool ChannelOptimizer::PlaceOn(OptimizerDipole& d, const Allocation& a, int* cost)
{
    int c = 0;
    for (bool reversed : {false, true}) {
        if (Fits(d, a, reversed, &c)) {
            Assign(d, a, reversed);
            if (cost)
                *cost += c;
            return true;
        }
    }
    return false;
}

bool ChannelOptimizer::PlaceOnRows(OptimizerDipole& d, int row1, int row2)
{
    // Here -1 accepts any row. The rows are matched to the channel's inputs, not to the
    // electrodes, so the dipole may still go on reversed.
    auto match = [](int want, int row) { return want == -1 || want == row; };
    for (const Allocation& a : m_allocations)
        if (match(row1, a.rowA) && match(row2, a.rowB) && PlaceOn(d, a, nullptr))
            return true;
    return false;
}

int ChannelOptimizer::PlaceRemaining(std::vector<OptimizerDipole*>& list, const std::vector<Allocation>& allocs,
                                     int* cost)
{
    int placed = 0;
    for (OptimizerDipole* d : list) {
        // Passing over placed dipoles lets this run after another pass on the same list and pick
        // up what that one left. Each dipole may take any free channel, regardless of its position
        // in the list.
        if (d->IsPlaced())
            continue;
        for (const Allocation& a : allocs)
            if (PlaceOn(*d, a, cost)) {
                ++placed;
                break;
            }
    }
    return placed;
}

// Moves along channels and dipoles together: the channel advances each time, the dipole only once
// it is placed. If the first dipole fits only the third channel, the second is tried from the
// fourth on. A dipole that fits nowhere uses up the channels, so callers follow with
// PlaceRemaining. The list must hold unplaced dipoles only, as this is not tested.
int ChannelOptimizer::SimplePlace(std::vector<OptimizerDipole*>& list)
{
    int placed = 0;
    size_t j = 0;
    for (size_t i = 0; i < m_allocations.size() && j < list.size(); ++i) {
        const Allocation& a = m_allocations[i];
        OptimizerDipole& d = *list[j];
        if (ChannelTaken(a.channel))
            continue;
        const bool firstOn1 = FitsInput(d.electrodeA, a.rowA, a.boardA, nullptr);
        if (firstOn1 && FitsInput(d.electrodeB, a.rowB, a.boardB, nullptr)) {
            Assign(d, a, false);
        } else if (!firstOn1 && FitsInput(d.electrodeB, a.rowA, a.boardA, nullptr) &&
                   FitsInput(d.electrodeA, a.rowB, a.boardB, nullptr)) {
            Assign(d, a, true);
        } else {
            continue;
        }
        ++placed;
        ++j;
    }
    return placed;
}

// Like SimplePlace it steps through both lists and leaves skipped dipoles to PlaceRemaining, but
// it weighs both ways round on each channel.
int ChannelOptimizer::PlaceSequence(std::vector<OptimizerDipole*>& list, const std::vector<Allocation>& allocs,
                                    int* cost)
{
    int placed = 0;
    size_t j = 0;
    for (size_t i = 0; i < allocs.size() && j < list.size(); ++i) {
        const Allocation& a = allocs[i];
        OptimizerDipole& d = *list[j];
        if (ChannelTaken(a.channel))
            continue;
        // The first digit is the electrode, the second the input: c21 prices electrodeB on input
        // 1. A refused fit may leave a partial price, so only the sums of a fitting pair are used.
        int c11 = 0, c21 = 0, c12 = 0, c22 = 0;
        const bool f11 = FitsInput(d.electrodeA, a.rowA, a.boardA, &c11);
        const bool f21 = FitsInput(d.electrodeB, a.rowA, a.boardA, &c21);
        const bool f12 = FitsInput(d.electrodeA, a.rowB, a.boardB, &c12);
        const bool f22 = FitsInput(d.electrodeB, a.rowB, a.boardB, &c22);
        int choice = -1;  // 0 normal, 1 reversed
        if (f11 && f21) {
            if (f12 && f22) {
                const int normal = c11 + c22;
                const int reversed = c21 + c12;
                // With c11 and c22 at 10 each, and c21 and c12 at 20 and 10, normal costs 20
                // against 30 and wins.
                if (normal != reversed)
                    choice = reversed < normal ? 1 : 0;
                else
                    choice = d.electrodeB < d.electrodeA ? 1 : 0;  // the lower electrode on input 1
            } else if (f12) {
                choice = 1;
            } else if (f22) {
                choice = 0;
            }
        } else if (f11 && f22) {
            choice = 0;
        } else if (f21 && f12) {
            choice = 1;
        }
        if (choice < 0)
            continue;
        Assign(d, a, choice == 1);
        if (cost)
            *cost += choice == 1 ? c21 + c12 : c11 + c22;
        ++placed;
        ++j;
    }
    return placed;
}

int ChannelOptimizer::AllocateAll(OptimizerDipole& d)
{
    // Forgets the dipole's placements but not its cells, so the matrix has to be cleared
    // beforehand. The return value counts channels, not dipoles. An extender electrode stays on
    // its first row and thus reaches only channels that touch that row.
    d.placements.clear();
    int count = 0;
    for (const Allocation& a : m_allocations)
        if (PlaceOn(d, a, nullptr))
            ++count;
    return count;
}

int ChannelOptimizer::PlaceGreedy(std::vector<OptimizerDipole*>& list, const std::vector<Allocation>& allocs, int* cost)
{
    int placed = 0;
    // Each round places the one cheapest pair of dipole and channel and then prices everything
    // again, since a placement blocks some cells and makes others free of charge for the same
    // electrode. It ends when no unplaced dipole fits.
    for (;;) {
        OptimizerDipole* bestDipole = nullptr;
        const Allocation* bestAlloc = nullptr;
        bool bestReversed = false;
        int bestCost = INT_MAX;
        for (OptimizerDipole* d : list) {
            if (d->IsPlaced())
                continue;
            const int request = ChannelRequest(*d);
            for (const Allocation& a : allocs) {
                // A fixed request is offered its own channel wherever it stands.
                if (request >= 0 && a.channel != request)
                    continue;
                int c = 0;
                bool reversed = false;
                if (!Fits(*d, a, false, &c)) {
                    if (!Fits(*d, a, true, &c))
                        continue;
                    reversed = true;
                }
                // Strictly lower only: ties keep the earlier dipole and allocation.
                if (c < bestCost) {
                    bestCost = c;
                    bestDipole = d;
                    bestAlloc = &a;
                    bestReversed = reversed;
                }
            }
        }
        if (!bestDipole)
            return placed;
        Assign(*bestDipole, *bestAlloc, bestReversed);
        ++placed;
        if (cost)
            *cost += bestCost;
    }
}

// --- The search ----------------------------------------------------------------

std::vector<std::vector<int>> ChannelOptimizer::BuildSequences()
{
    // Treats electrodes as points and dipoles as links between them, and orders the dipoles so
    // that neighbours share an electrode. Each sequence holds indexes into m_dipoles, so that
    // vector must not be reordered while sequences are in use.
    for (size_t i = 0; i < m_dipoles.size(); ++i)
        m_dipoles[i].number = int(i) + 1;
    std::map<int, int> uses;
    for (const OptimizerDipole& d : m_dipoles) {
        ++uses[d.electrodeA];
        ++uses[d.electrodeB];
    }
    std::vector<std::pair<int, int>> entries;  // {count, electrode}
    for (const auto& u : uses)
        entries.emplace_back(u.second, u.first);
    std::sort(entries.begin(), entries.end());
    std::vector<std::pair<int, int>> endpoints;
    // An electrode used an odd number of times must end a chain. For dipoles 1-2, 2-3 and 3-4
    // these are 1 and 4.
    for (const auto& e : entries)
        if (e.first % 2 == 1)
            endpoints.push_back(e);
    // Closed loops have no ends, so the walk starts from the least used electrode and, if there
    // are more than two, also from the most used.
    if (endpoints.empty()) {
        if (entries.size() == 2)
            endpoints.push_back(entries.front());
        else if (entries.size() > 2)
            endpoints = {entries.front(), entries.back()};
    }

    auto build = [this, &endpoints]() {
        std::vector<int> work(m_dipoles.size());
        for (size_t i = 0; i < work.size(); ++i)
            work[i] = int(i);
        std::vector<int> sequence;
        for (const auto& endpoint : endpoints) {
            if (work.empty())
                break;
            int electrode = endpoint.second;
            for (;;) {
                // Takes the first unused dipole on the current electrode and moves on to its other
                // electrode. From electrode 1 the example gives 0, 1, 2; from 4 it gives 2, 1, 0.
                auto it = std::find_if(work.begin(), work.end(), [&](int i) {
                    return m_dipoles[size_t(i)].electrodeA == electrode || m_dipoles[size_t(i)].electrodeB == electrode;
                });
                if (it == work.end())
                    break;
                const OptimizerDipole& d = m_dipoles[size_t(*it)];
                electrode = d.electrodeA == electrode ? d.electrodeB : d.electrodeA;
                sequence.push_back(*it);
                work.erase(it);
            }
        }
        // Dipoles no walk reached are appended in their original order, so each index occurs
        // exactly once.
        sequence.insert(sequence.end(), work.begin(), work.end());
        return sequence;
    };

    std::vector<std::vector<int>> sequences;
    sequences.push_back(build());
    if (endpoints.size() < 2)
        return sequences;
    // The endpoints are already sorted, so next_permutation starts from the first arrangement.
    // Four endpoints give 24 sequences; six would give 720 and are cut off at 101.
    while (sequences.size() < 101 && std::next_permutation(endpoints.begin(), endpoints.end()))
        sequences.push_back(build());
    return sequences;
}

void ChannelOptimizer::ClearPlacement()
{
    // Relays, cells and placements go together, since a leftover in one would contradict the
    // others. Reservations, input prices, allocations and dipoles stay for the next attempt.
    m_results.clear();
    m_matrix.ClearCells();
    for (auto* list : {&m_dipoles, &m_poleDipoles})
        for (OptimizerDipole& d : *list)
            d.Unplace();
}

std::vector<OptimizerDipole*> ChannelOptimizer::AllDipoles()
{
    std::vector<OptimizerDipole*> list;
    for (OptimizerDipole& d : m_dipoles)
        list.push_back(&d);
    return list;
}

int ChannelOptimizer::RunTrial(const std::vector<int>& sequence, const ChannelOrderings::Ordering& ordering, int* cost)
{
    auto rank = [&ordering](int channel) {
        auto it = std::find(ordering.begin(), ordering.end(), channel);
        // Channels missing from the ordering come after the listed ones, by number. An empty
        // ordering thus sorts all channels by number.
        return it != ordering.end() ? int(it - ordering.begin()) : 100 + channel;
    };
    std::vector<Allocation> sorted = m_allocations;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&rank](const Allocation& a, const Allocation& b) { return rank(a.channel) < rank(b.channel); });
    // Each trial starts from an empty matrix, so its result depends only on the sequence and the
    // ordering.
    ClearPlacement();
    std::vector<OptimizerDipole*> list;
    for (int i : sequence)
        list.push_back(&m_dipoles[size_t(i)]);
    *cost = 0;
    int placed = PlaceSequence(list, sorted, cost);
    placed += PlaceRemaining(list, sorted, cost);
    return placed;
}

int ChannelOptimizer::SearchBest(const std::vector<std::vector<int>>& sequences)
{
    static const ChannelOrderings::Ordering kTableOrder;  // no ordering loaded: channels by number
    const std::vector<ChannelOrderings::Ordering>& loaded = ChannelOrderings::Instance().GetOrderings();
    std::vector<const ChannelOrderings::Ordering*> orderings;
    for (const auto& o : loaded)
        orderings.push_back(&o);
    if (orderings.empty())
        orderings.push_back(&kTableOrder);

    int bestPlaced = 0;
    int bestCost = INT_MAX;
    const std::vector<int>* bestSequence = nullptr;
    const ChannelOrderings::Ordering* bestOrdering = nullptr;
    bool done = false;
    for (const auto& sequence : sequences) {
        for (const auto* ordering : orderings) {
            int cost = 0;
            const int placed = RunTrial(sequence, *ordering, &cost);
            // More dipoles placed wins first, then the lower cost. At equal cost the earlier trial
            // stays.
            if (placed > bestPlaced || (placed == bestPlaced && cost < bestCost)) {
                bestPlaced = placed;
                bestCost = cost;
                bestSequence = &sequence;
                bestOrdering = ordering;
            }
            // Stops once every channel or every dipole is used, without looking for a cheaper full
            // placement. Cost therefore decides only between trials that leave both channels and
            // dipoles over.
            if (bestPlaced == int(m_allocations.size()) || bestPlaced == int(sequence.size())) {
                done = true;
                break;
            }
        }
        if (done)
            break;
    }
    if (!bestSequence)
        return 0;
    int cost = 0;
    // The members hold the last trial, not necessarily the best, so the best one is run again to
    // restore its cells, relays and placements.
    const int placed = RunTrial(*bestSequence, *bestOrdering, &cost);
    // Done after the rerun, because the sequence refers to the old positions. The copies take
    // their placements along, and pointers into the old vector become invalid.
    std::vector<OptimizerDipole> reordered;
    for (int i : *bestSequence)
        reordered.push_back(m_dipoles[size_t(i)]);
    m_dipoles = std::move(reordered);
    return placed;
}

int ChannelOptimizer::Optimize()
{
    const std::vector<std::vector<int>> sequences = BuildSequences();
    ClearPlacement();

    int fixedPlaced = 0;
    bool fixedChannels = false;
    bool greedy = !m_poleDipoles.empty();
    for (OptimizerDipole& d : m_dipoles) {
        const int request = ChannelRequest(d);
        // A request of -4 spreads this one dipole over the channels and ends the run, leaving
        // later dipoles unplaced. If terminal dipoles exist it leads to the greedy pass instead.
        if (request == -4) {
            if (m_poleDipoles.empty())
                return AllocateAll(d);
            greedy = true;
            break;
        }
        if (request >= 0) {
            fixedChannels = true;
            // A requested channel that was never added, or does not admit the dipole, is simply
            // not counted.
            if (const Allocation* a = AllocationOf(request))
                if (PlaceOn(d, *a, nullptr))
                    ++fixedPlaced;
        }
    }
    if (greedy) {
        std::vector<OptimizerDipole*> poles;
        for (OptimizerDipole& d : m_poleDipoles)
            poles.push_back(&d);
        std::vector<OptimizerDipole*> others = AllDipoles();
        // Terminals go first, while their few rows are still open. Dipoles placed in the loop
        // above are passed over by the second call and enter the sum through fixedPlaced.
        const int p = PlaceGreedy(poles, m_allocations, nullptr);
        return p + fixedPlaced + PlaceGreedy(others, m_allocations, nullptr);
    }
    // Dipoles without a request of their own stay unplaced here.
    if (fixedChannels)
        return fixedPlaced;

    int independent = 0;
    std::vector<int> rows;
    for (size_t i = 0; i < m_allocations.size(); ++i) {
        const Allocation& a = m_allocations[i];
        rows.push_back(a.rowA);
        rows.push_back(a.rowB);
        bool alone = true;
        for (size_t j = 0; j < m_allocations.size() && alone; ++j)
            alone = i == j || !SharesRow(a, m_allocations[j]);
        // Counts channels that share no row with another: 4 for kAllocations4, none for
        // kAllocations8.
        independent += alone;
    }
    std::sort(rows.begin(), rows.end());
    const size_t distinct = size_t(std::unique(rows.begin(), rows.end()) - rows.begin());
    int placed;
    // Every input has a row to itself, so the channel order matters little and the plain pass is
    // used. kAllocations4 has 8 distinct rows for 4 channels; kAllocations8 has 8 for 8 and goes
    // to the search.
    if (distinct == 2 * m_allocations.size()) {
        std::vector<OptimizerDipole*> list = AllDipoles();
        placed = SimplePlace(list);
        placed += PlaceRemaining(list, m_allocations, nullptr);
    } else {
        placed = SearchBest(sequences);
    }
    if (placed >= int(m_dipoles.size()))
        return placed;
    // Too few dipoles were placed, so everything is taken back and the plain pass decides; its
    // count is returned even if no higher.
    if (placed == 0 || placed < independent) {
        ClearPlacement();
        // The list is built anew because SearchBest may have replaced m_dipoles.
        std::vector<OptimizerDipole*> list = AllDipoles();
        const int simple = SimplePlace(list);
        return simple + PlaceRemaining(list, m_allocations, nullptr);
    }
    return placed;
}

} // namespace korvalin
