#ifndef KORVALIN_SIM_SIM_SWITCH_STATE_H
#define KORVALIN_SIM_SIM_SWITCH_STATE_H

// The electrode switch of the simulated instrument: four relay boards of 175
// latching relays each, and what they connect.
//
// Wiring of a board b (0..3): relay (row r 1..10, column c 0..17) is position
// r + 10c. Column c = 1..16 joins electrode 16b + c to line r-1 of board b's
// segment; column 0 joins line r-1 of board b to the same line of board b+1
// (board 3 to the outside segment, "board 4", where the external units and
// the instrument's potential terminals come in); column 17 rows 3..5 of
// board 0 put the test loads on lines 2..4. The transmitter drives lines 0
// (A) and 1 (B) at board 0; receiver channel inputs sit where the channel
// table of the fitted receiver (4, 8 or 12 channels) puts them.

#include "core/clock.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvalin::sim {

class SimExtenderUnits;
class SimSelectorChain;

// One thing a line can carry.
struct SimElectrodeRef {
    enum Kind { kBoard = 1, kExternal = 2, kTestLoad = 4 };
    int kind = kBoard;
    // Board electrodes 1..64; external electrodes counted from 1 over all
    // selector units; test loads: their line.
    int address = 0;
    bool operator==(const SimElectrodeRef& o) const { return kind == o.kind && address == o.address; }
    bool operator<(const SimElectrodeRef& o) const
    {
        return kind != o.kind ? kind < o.kind : address < o.address;
    }
};
using SimElectrodes = std::vector<SimElectrodeRef>; // sorted, no duplicates

// What each measuring input sees through the closed relays.
struct SimConnectionView {
    static constexpr int kChannels = 12;
    SimElectrodes txA;                                  // transmitter line 0
    SimElectrodes txB;                                  // transmitter line 1
    std::array<std::array<SimElectrodes, 2>, kChannels> channel; // [channel][first, second input]
    std::array<bool, kChannels> wired{};                // the channel has inputs on this receiver
    // Lines whose segment reaches the outside ("board 4") through the closed
    // interconnect relays, and what they carry there.
    std::array<bool, 10> outside{};
    std::array<SimElectrodes, 10> outsideElectrodes;
    // Outside lines (bit per line) that each input's net reaches: what plugs
    // into the instrument's own terminals comes in there.
    std::uint16_t txAOutside = 0;
    std::uint16_t txBOutside = 0;
    std::array<std::array<std::uint16_t, 2>, kChannels> channelOutside{};
};

struct SimRelayBoardState {
    static constexpr int kPositions = 175;

    // --- configuration and injections
    bool fitted = true;       // false: the device node does not open
    bool failing = false;     // every transfer fails (EIO)
    int scratchErrors = 0;    // the next n scratch-register reads answer a wrong byte
    bool infoBusy = false;    // the information memory stays busy
    std::array<std::uint8_t, 8> info{{3, 2, 0x12, 0x34, 0, 0, 0, 0}}; // variant, revision, serial high/low
    std::array<bool, kPositions> deadCoil{}; // no coil current; the relay does not move
    std::array<bool, kPositions> stuck{};    // coil current flows but the contact does not move

    // --- state
    std::array<bool, kPositions> closed{}; // relay position 1..175 at index - 1
    std::uint8_t control = 0;  // register 0
    std::uint8_t driverRow = 0;
    std::uint32_t columnMask = 0;
    std::uint8_t scratch = 0;
    std::uint32_t general = 0; // register 6
    std::uint8_t infoControl = 0;
    std::uint8_t infoData = 0;
    std::uint8_t infoStatus = 0;
    std::uint8_t version = 0x41;
    std::uint8_t sense = 0;    // what register 1 reads now

    // --- records
    int pulses = 0;                       // fire edges with a relay selected
    std::vector<std::uint8_t> controlWrites; // every value written to register 0
    std::vector<Clock::TimePoint> controlWriteTimes; // and when, on the clock in force
    int transfers = 0;

    bool Closed(int row, int column) const
    {
        const int p = row + 10 * column;
        return p >= 1 && p <= kPositions && closed[p - 1];
    }
};

struct SimSwitchState {
    static constexpr int kBoards = 4;
    std::array<SimRelayBoardState, kBoards> boards;
    // Receiver channels fitted: selects where the channel inputs sit.
    int receiverChannels = 12;
    // The selector units on the external connector, when the simulated
    // instrument has them: an electrode whose unit connects it to a line
    // (C1 line 0, C2 line 1, P1n line 2n, P2n line 2n+1) comes in on the
    // outside segment of that line; a unit that links its potential lines
    // joins line 2 to line 0 and line 3 to line 1 there. The borehole sonde
    // in their place puts the electrodes that its mode switches (SondeWiring)
    // on the outside segment the same way.
    std::shared_ptr<const SimSelectorChain> selectors;
    // The extender units on the external connector, when it has them
    // instead: their boards form one chain of line segments per row, unit 1
    // board 0 at the connector, each bypass relay (column 0) joining a board
    // to the next (board 3 to the next unit's board 0). Electrode relays
    // (columns 1..16) of segments that reach the connector put electrode
    // 64 (unit - 1) + 16 board + column on the outside segment of that row.
    std::shared_ptr<const SimExtenderUnits> extenders;

    // The connections as the relays now stand.
    SimConnectionView Connections() const;
};

} // namespace korvalin::sim

#endif
