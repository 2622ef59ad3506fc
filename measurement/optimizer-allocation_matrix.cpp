/*
 * Decides whether an electrode may take a stretch of cells on one row and at what price, and
 * records the stretch once taken. ResetReservations sets what each cell admits and zeroes the
 * prices, so AddInputCost has to follow it. CanPlace only reads, while Mark writes without asking,
 * so callers run CanPlace first. ClearCells drops the occupation alone, which lets many placements
 * be tried against the same reservations.
 */
#include "measurement/optimizer-allocation_matrix.h"

#include <algorithm>
#include <cstdio>

#include <wx/debug.h>
#include <wx/log.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "measurement/optimizer-allocation_matrix"

namespace korvalin {

void AllocationMatrix::ClearCells()
{
    for (auto& row : m_cells)
        for (int& cell : row)
            cell = -1;
    m_extenderRows.clear();
}

void AllocationMatrix::ResetReservations(int poleMode)
{
    for (auto& row : m_reservations)
        for (Reservation& r : row)
            r = Reservation();
    // P1 and P2 have home board 4, so in a mode that fixes no row for a terminal, that terminal
    // fits nowhere. A fixed row in turn shuts out every other electrode: in mode 1, row 2 on board
    // 4 admits P1 alone.
    for (auto& row : m_reservations)
        row[4].electrode = kAnyButTerminals;
    auto fix = [this](int electrode, std::initializer_list<int> rows) {
        for (int r : rows)
            m_reservations[r][4].electrode = electrode;
    };
    switch (poleMode) {
    case 1:  // P1
        fix(kElectrodeP1, {2});
        break;
    case 2:  // P2
        fix(kElectrodeP2, {3});
        break;
    case 3:  // P1P2
        fix(kElectrodeP1, {2});
        fix(kElectrodeP2, {3});
        break;
    case 4:  // P1Half
        fix(kElectrodeP1, {2, 4, 6, 8});
        break;
    case 5:  // P2Half
        fix(kElectrodeP2, {3, 5, 7, 9});
        break;
    case 6:  // P1P2Half
        fix(kElectrodeP1, {2, 4, 6, 8});
        fix(kElectrodeP2, {3, 5, 7, 9});
        break;
    case 7:  // P1All
        fix(kElectrodeP1, {2, 3, 4, 5, 6, 7, 8, 9});
        break;
    case 8:  // P2All
        fix(kElectrodeP2, {2, 3, 4, 5, 6, 7, 8, 9});
        break;
    default:
        break;
    }
}

void AllocationMatrix::AddInputCost(int row, int board)
{
    if (row < 0 || row >= kMatrixRows || board < 0 || board >= 4)
        return;
    // Prices add up: two inputs on one cell make it cost 20.
    m_reservations[row][board].cost += kInputCellCost;
}

// An extender electrode keeps to a single row. Once 70 is marked on row 4 it is refused on row 5
// but may extend along row 4.
bool AllocationMatrix::IsExtenderRowFree(int row, int electrode) const
{
    for (const auto& e : m_extenderRows)
        if (e.second == electrode && e.first != row)
            return false;
    return true;
}

bool AllocationMatrix::CanPlace(int row, int board1, int board2, int electrode, int* cost) const
{
    if (row < 0 || row >= kMatrixRows)
        return false;
    if (IsExtender(electrode) && !IsExtenderRowFree(row, electrode))
        return false;
    // The boards may come in either order. Input board 3 and home board 1 give the span 1 to 3,
    // both ends included.
    const int from = std::max(0, std::min(board1, board2));
    const int to = std::min(kMatrixBoards - 1, std::max(board1, board2));
    const bool terminal = electrode == kElectrodeP1 || electrode == kElectrodeP2;
    for (int b = from; b <= to; ++b) {
        const Reservation& r = m_reservations[row][b];
        const bool allowed = r.electrode == kAnyElectrode || (r.electrode == kAnyButTerminals && !terminal) ||
                             r.electrode == electrode;
        const int cell = m_cells[row][b];
        if (!allowed || (cell != -1 && cell != electrode))
            return false;
        // Cells the electrode already holds are free of charge. The sum grows as the loop runs, so
        // after a false result *cost may hold part of a price and must be discarded.
        if (cost && cell == -1)
            *cost += r.cost;
    }
    return true;
}

void AllocationMatrix::Mark(int row, int board1, int board2, int electrode)
{
    if (row < 0 || row >= kMatrixRows)
        return;
    if (IsExtender(electrode))
        m_extenderRows.emplace_back(row, electrode);
    const int from = std::max(0, std::min(board1, board2));
    const int to = std::min(kMatrixBoards - 1, std::max(board1, board2));
    for (int b = from; b <= to; ++b) {
        int& cell = m_cells[row][b];
        if (cell != -1 && cell != -2 && cell != electrode)
            wxLogError("Fail to allocate R%d B%d with E%d Contains %d", row, b, electrode, cell);
        wxASSERT(cell == -1 || cell == -2 || cell == electrode);
        cell = electrode;
    }
}

void AllocationMatrix::Print() const
{
    auto cell = [](int v) {
        if (v == -1)
            std::printf("   -");
        else
            std::printf("%4d", v);
    };
    for (int r = 0; r < kMatrixRows; ++r) {
        std::printf("R%d: ", r);
        for (int b = 0; b < kMatrixBoards; ++b)
            cell(m_cells[r][b]);
        std::printf("  R%d: ", r);
        for (int b = 0; b < kMatrixBoards; ++b)
            cell(m_reservations[r][b].electrode);
        std::printf("\n");
    }
}

} // namespace korvalin
