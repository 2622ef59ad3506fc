#ifndef KORVALIN_MEASUREMENT_OPTIMIZER_ALLOCATION_MATRIX_H
#define KORVALIN_MEASUREMENT_OPTIMIZER_ALLOCATION_MATRIX_H

// The relay matrix the channel optimizer places electrodes on: 10 bus rows
// across 5 boards (0-3 the internal relay boards, 4 everything outside them:
// the potential terminals and the extender units). An electrode occupies a
// row from a channel input's board to its own home board; cells carry the
// price of the channel inputs sitting on them and the electrodes allowed.

#include <utility>
#include <vector>

namespace korvalin {

constexpr int kMatrixRows = 10;
constexpr int kMatrixBoards = 5;
constexpr int kElectrodeP1 = 64;
constexpr int kElectrodeP2 = 65;
constexpr int kMaxAllocElectrode = 705;

// Reservation electrodes besides an electrode number.
constexpr int kAnyElectrode = -1;
constexpr int kAnyButTerminals = -2;
// Price of occupying a cell that carries a channel input.
constexpr int kInputCellCost = 10;

// Board of an electrode number: 16 per internal board, board 4 for the rest.
inline int HomeBoard(int electrode)
{
    const int b = electrode / 16;
    return b > 4 ? 4 : b;
}

inline bool IsExtender(int electrode)
{
    return electrode > kElectrodeP2;
}

class AllocationMatrix {
public:
    struct Reservation {
        int cost = 0;
        int electrode = kAnyElectrode;
    };

    AllocationMatrix() { ClearCells(); }

    // Every cell free, no extender rows.
    void ClearCells();
    // Costs 0, board 4 closed to the terminals, then the terminals' own
    // cells by pole mode.
    void ResetReservations(int poleMode);
    // Prices a channel input's cell (board 4 cells are never priced).
    void AddInputCost(int row, int board);

    // Whether electrode may occupy row over the boards between board1 and
    // board2; adds the prices of the free cells it would take to *cost.
    bool CanPlace(int row, int board1, int board2, int electrode, int* cost) const;
    // Occupies the span; a cell of another electrode is reported and taken over.
    void Mark(int row, int board1, int board2, int electrode);

    int GetCell(int row, int board) const { return m_cells[row][board]; }
    const Reservation& GetReservation(int row, int board) const { return m_reservations[row][board]; }
    bool IsExtenderRowFree(int row, int electrode) const;
    void Print() const;

private:
    int m_cells[kMatrixRows][kMatrixBoards];
    Reservation m_reservations[kMatrixRows][kMatrixBoards];
    std::vector<std::pair<int, int>> m_extenderRows;  // {row, electrode}
};

} // namespace korvalin

#endif
