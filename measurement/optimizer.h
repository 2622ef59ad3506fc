#ifndef KORVALIN_MEASUREMENT_OPTIMIZER_H
#define KORVALIN_MEASUREMENT_OPTIMIZER_H

// Places a measure's potential dipoles on the receiver channels and the relay
// rows of the switch, as many as possible per cycle and, among equally good
// answers, blocking as few other channels' inputs as possible. The switch
// owns one and calls it once per cycle: Reset, SetConfiguration,
// AddAllocation per channel, AddDipole per set-up, Optimize, CopyResult and
// FindSetupOfChannel / IsChannelReversed per channel. Deterministic: the same
// input gives the same placement.

#include <cstdint>
#include <vector>

#include "devices/switch_calls.h"
#include "hw/switch_records.h"
#include "measurement/optimizer-allocation_matrix.h"

namespace korvalin {

struct ChannelSetup;

// One receiver channel's two inputs on the relay matrix.
using Allocation = ChannelAllocation;

// The switch's tables by receiver size, in table order.
extern const std::vector<Allocation> kAllocations4;
extern const std::vector<Allocation> kAllocations8;
extern const std::vector<Allocation> kAllocations12;

struct OptimizerDipole {
    int electrodeA = -1;
    int electrodeB = -1;
    int rowA = -1;  // rows taken once placed; both -1 while unplaced
    int rowB = -1;
    ChannelSetup* setup = nullptr;
    std::vector<Allocation> placements;
    int number = 0;  // 1-based place in the dipole list

    bool IsPlaced() const { return rowA != -1 || rowB != -1; }
    void Unplace()
    {
        rowA = rowB = -1;
        placements.clear();
    }
};

// The orders in which the search offers the channels, by channel count class
// (4, 8 or 12); one program-wide set.
class ChannelOrderings {
public:
    using Ordering = std::vector<int>;
    void LoadConfiguration(int type);
    int GetType() const { return m_type; }
    const std::vector<Ordering>& GetOrderings() const { return m_orderings; }
    static ChannelOrderings& Instance();

private:
    int m_type = 0;
    std::vector<Ordering> m_orderings;
};

// Every ordering of the table's channels in which each channel shares an
// input row with the one before it, sorted by their "n;" texts.
std::vector<ChannelOrderings::Ordering> NeighbourOrderings(const std::vector<Allocation>& table);

class ChannelOptimizer {
public:
    ChannelOptimizer();
    ~ChannelOptimizer();
    ChannelOptimizer(const ChannelOptimizer&) = delete;
    ChannelOptimizer& operator=(const ChannelOptimizer&) = delete;

    void SetPoleMode(int poleMode) { m_poleMode = poleMode; }
    int GetPoleMode() const { return m_poleMode; }
    void Reset();
    static void SetConfiguration(int type);
    void AddAllocation(const Allocation& allocation);
    void AddDipole(const SwitchAddress& first, const SwitchAddress& second, ChannelSetup* setup);
    // The number of placements made.
    int Optimize();
    void CopyResult(std::vector<SwitchAddress>* list) const;
    ChannelSetup* FindSetupOfChannel(int ch) const;
    bool IsChannelReversed(int ch) const;
    // Whether some dipole is placed on ch.
    bool IsChannelPlaced(int ch) const;

    const std::vector<SwitchAddress>& GetResults() const { return m_results; }
    const std::vector<OptimizerDipole>& GetDipoles() const { return m_dipoles; }
    const std::vector<OptimizerDipole>& GetPoleDipoles() const { return m_poleDipoles; }
    const std::vector<Allocation>& GetAllocations() const { return m_allocations; }
    int GetCell(int row, int board) const { return m_matrix.GetCell(row, board); }
    bool IsExtenderRowFree(int row, int electrode) const { return m_matrix.IsExtenderRowFree(row, electrode); }
    void PrintMatrix() const { m_matrix.Print(); }
    // Places the dipole on the first allocation whose rows match (-1 any).
    bool PlaceOnRows(OptimizerDipole& dipole, int row1, int row2);
    // The allocations whose first-input board is in mask, sorted by rowA, rowB, boardA.
    std::vector<Allocation> FilterAllocations(unsigned mask) const;
    // Candidate dipole sequences (as indices into the dipole list) of the search.
    std::vector<std::vector<int>> BuildSequences();

private:
    bool Fits(const OptimizerDipole& d, const Allocation& a, bool reversed, int* cost) const;
    bool FitsInput(int electrode, int row, int board, int* cost) const;
    void Assign(OptimizerDipole& d, const Allocation& a, bool reversed);
    void EmitRelays(int electrode, int row, int board, int homeBoard);
    bool PlaceOn(OptimizerDipole& d, const Allocation& a, int* cost);
    int PlaceRemaining(std::vector<OptimizerDipole*>& list, const std::vector<Allocation>& allocs, int* cost);
    int SimplePlace(std::vector<OptimizerDipole*>& list);
    int PlaceSequence(std::vector<OptimizerDipole*>& list, const std::vector<Allocation>& allocs, int* cost);
    int AllocateAll(OptimizerDipole& d);
    int PlaceGreedy(std::vector<OptimizerDipole*>& list, const std::vector<Allocation>& allocs, int* cost);
    int SearchBest(const std::vector<std::vector<int>>& sequences);
    int RunTrial(const std::vector<int>& sequence, const ChannelOrderings::Ordering& ordering, int* cost);
    void ClearPlacement();
    std::vector<OptimizerDipole*> AllDipoles();
    const Allocation* AllocationOf(int channel) const;
    bool ChannelTaken(int channel) const;

    std::vector<SwitchAddress> m_results;
    std::vector<OptimizerDipole> m_dipoles;
    std::vector<OptimizerDipole> m_poleDipoles;
    std::vector<Allocation> m_allocations;
    int m_poleMode = 0;
    AllocationMatrix m_matrix;
    std::uint64_t m_takenChannels = 0;  // channels below 64 that carry a placement
};

} // namespace korvalin

#endif
