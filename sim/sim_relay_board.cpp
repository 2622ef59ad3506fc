/*
 * Plays the relay boards on their SPI nodes and works out what the relays connect. A transfer's
 * command byte selects a register and a direction; register writes choose a driver row and
 * columns, and a fire edge in the control register then moves the chosen relays in the shared
 * state. SimSwitchState::Connections reads those contacts and the external units, joins line
 * pieces into nets and lists the electrodes on each. The SPI entry points take the mutex, and the
 * private helpers rely on it being held; Connections takes no lock of its own.
 */
#include "sim/sim_relay_board.h"

#include "core/clock.h"
#include "sim/sim_board.h"
#include "sim/sim_extender.h"
#include "sim/sim_selector.h"

#include <linux/spi/spidev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvalin::sim {

namespace {

constexpr int kDriverRows = 8;
constexpr int kDriverColumns = 22;

// Position of the relay in a driver cell, 0 for the cell without relay.
int CellPosition(int driverRow, int driverColumn)
{
    // Cells count down the rows first, from 1: row 2 of column 3 is 2 + 8 * 3 + 1 = 27. Callers
    // must rule out 0 before they index with p - 1.
    const int p = driverRow + kDriverRows * driverColumn + 1;
    return p <= SimRelayBoardState::kPositions ? p : 0;
}

// Bit 1 must be clear here but set for firing in WriteControl, so a board is never in both states
// at once.
bool ReadBackMode(std::uint8_t control) { return (control & 0x30) == 0x30 && !(control & 0x02); }

} // namespace

// State and mutex are kept by reference and must outlive the device.
SimRelayBoard::SimRelayBoard(SimRelayBoardState& state, std::mutex& mutex) : m_state(state), m_mutex(mutex) {}

SimSpiSettings SimRelayBoard::Settings() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_spi;
}

int SimRelayBoard::OnOpen(const std::string&, int)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_state.fitted ? 0 : -ENODEV;
}

int SimRelayBoard::OnIoctl(int, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // The command byte, then the data bytes.
    const int r = ServeSpiIoctl(m_spi, m_state.failing, request, arg, 64, 0,
                                [this](std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx) {
                                    // An empty transfer has no command byte, and the length below
                                    // would wrap around.
                                    if (tx.empty())
                                        return;
                                    // Bits 7 and 6 give the direction (01 read, 10 write) and bits
                                    // 5 to 2 the register: 0x88 writes register 2, 0x44 reads
                                    // register 1. Other directions move no data but still count as
                                    // transfers.
                                    const std::uint8_t cmd = tx[0];
                                    const int reg = (cmd >> 2) & 0x0F;
                                    const unsigned len = static_cast<unsigned>(tx.size() - 1);
                                    if ((cmd & 0xC0) == 0x40)
                                        Read(reg, rx.data() + 1, len);
                                    else if ((cmd & 0xC0) == 0x80)
                                        Write(reg, tx.data() + 1, len);
                                    ++m_state.transfers;
                                });
    return r;
}

std::uint8_t SimRelayBoard::Sense() const
{
    const std::uint8_t c = m_state.control;
    if (!ReadBackMode(c))
        return m_state.sense;
    // The selected relay's contact: the lowest enabled column of the row.
    int column = -1;
    for (int k = 0; k < kDriverColumns; ++k)
        if (m_state.columnMask & (1u << k)) {
            column = k;
            break;
        }
    const int p = column < 0 ? 0 : CellPosition(m_state.driverRow, column);
    if (p == 0)
        return 0x08; // nothing selected: a pattern no relay state gives
    const bool closed = m_state.closed[p - 1];
    // Bit 2 of the control picks the pattern: with it an open contact reads 0x30 and a closed one
    // 0x38, without it 0x00 and 0x20.
    if (c & 0x04)
        return static_cast<std::uint8_t>(0x30 | (closed ? 0x08 : 0));
    return closed ? 0x20 : 0x00;
}

void SimRelayBoard::Read(int reg, std::uint8_t* data, unsigned n)
{
    std::uint32_t v = 0;
    switch (reg) {
    case 0: v = m_state.control; break;
    case 1: v = Sense(); break;
    // Row in the lowest byte, columns above it: row 3 with columns 0 and 8 reads as the bytes 03
    // 01 01 00.
    case 2: v = m_state.driverRow | (m_state.columnMask << 8); break;
    case 4:
        v = m_state.scratch;
        // Each scripted error flips the lowest bit of one read and is then used up; the stored
        // value stays intact.
        if (m_state.scratchErrors > 0) {
            --m_state.scratchErrors;
            v ^= 0x01;
        }
        break;
    case 6: v = m_state.general; break;
    case 12: v = m_state.infoBusy ? 0x40 : m_state.infoStatus; break;
    case 13: v = m_state.infoData; break;
    case 15: v = m_state.version; break;
    default: v = 0; break;
    }
    // Lowest byte first and four at most; bytes beyond that keep what the buffer held.
    for (unsigned i = 0; i < n && i < 4; ++i)
        data[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void SimRelayBoard::Write(int reg, const std::uint8_t* data, unsigned n)
{
    if (n == 0)
        return;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n && i < 4; ++i)
        v |= std::uint32_t(data[i]) << (8 * i);
    switch (reg) {
    case 0: WriteControl(data[0]); break;
    case 2:
        m_state.driverRow = data[0] & 7;
        // A shorter write moves the row and keeps the columns. The mask keeps 22 bits, one for
        // each driver column.
        if (n >= 4)
            m_state.columnMask = (v >> 8) & 0x3FFFFF;
        break;
    case 4: m_state.scratch = data[0]; break;
    case 6: m_state.general = v; break;
    case 12: {
        const int address = data[0] & 7;
        // Recorded even while busy, when the access itself is skipped.
        m_state.infoControl = data[0];
        if (m_state.infoBusy)
            break;
        // Bit 4 fetches the addressed entry for a later read of register 13; bit 5 stores what
        // register 13 was given before. With both bits set the fetch wins.
        if (data[0] & 0x10) {
            m_state.infoData = m_state.info[address];
            m_state.infoStatus = 0x80;
        } else if (data[0] & 0x20) {
            m_state.info[address] = m_state.infoData;
            m_state.infoStatus = 0;
        }
        break;
    }
    case 13: m_state.infoData = data[0]; break;
    default: break;
    }
}

void SimRelayBoard::WriteControl(std::uint8_t v)
{
    const std::uint8_t before = m_state.control;
    m_state.control = v;
    // Value and time are appended together, so equal indexes in the two lists belong to the same
    // write.
    m_state.controlWrites.push_back(v);
    m_state.controlWriteTimes.push_back(GetClock().Now());
    const bool firing = (v & 0x0A) == 0x0A;
    const bool wasFiring = (before & 0x0A) == 0x0A;
    // Ending the pulse clears its result, so the sense register has to be read while both fire
    // bits are still set.
    if (!firing) {
        m_state.sense = 0;
        return;
    }
    // Writing the control again during a pulse moves nothing; a new pulse needs the fire bits
    // dropped first.
    if (wasFiring)
        return;
    // A fire edge: the coils of the selected relays are driven one way.
    const bool set = v & 0x04;
    const bool reset = v & 0x01;
    bool current = false;
    bool any = false;
    for (int k = 0; k < kDriverColumns; ++k) {
        if (!(m_state.columnMask & (1u << k)))
            continue;
        const int p = CellPosition(m_state.driverRow, k);
        if (p == 0)
            continue;
        any = true;
        // A dead coil draws no current, and neither does a command with both direction bits or
        // none; the contact stays as it was.
        if (m_state.deadCoil[p - 1] || set == reset)
            continue;
        current = true;
        // A stuck relay has already counted as drawing current, so only the contact reading in
        // Sense reveals it.
        if (!m_state.stuck[p - 1])
            m_state.closed[p - 1] = set;
    }
    if (any)
        ++m_state.pulses;
    // A reset that draws current gives 0x1C, a set 0x04; on dead coils alone they give 0x18 and 0.
    m_state.sense = static_cast<std::uint8_t>((current ? 0x04 : 0) | (reset ? 0x18 : 0));
}

std::vector<std::shared_ptr<SimRelayBoard>> AddSimRelayBoards(SimBoard& board)
{
    static const char* const paths[SimSwitchState::kBoards] = {"/dev/spidev0.4", "/dev/spidev0.5", "/dev/spidev0.6",
                                                               "/dev/spidev0.7"};
    std::vector<std::shared_ptr<SimRelayBoard>> out;
    for (int i = 0; i < SimSwitchState::kBoards; ++i) {
        // The device works directly on entry i of the switch state, the same one that Connections
        // reads.
        auto dev = std::make_shared<SimRelayBoard>(board.Switches().boards[i], board.StateMutex());
        board.AddDevice(dev, {paths[i]});
        out.push_back(dev);
    }
    return out;
}

// --- What the relays connect ----------------------------------------------------

namespace {

// A point on the matrix, both numbers from 0: the board serves as the segment in Nets::Node, so 4
// means the outside.
struct Input {
    int board, row;
};
struct ChannelWiring {
    int channel;
    Input a, b;
};

// Where the receiver's channel inputs are wired on the relay matrix, by the
// number of channels the receiver has.
const std::vector<ChannelWiring>& Wiring(int channels)
{
    static const std::vector<ChannelWiring> w4 = {
        {0, {0, 2}, {0, 3}}, {1, {0, 4}, {0, 5}}, {2, {0, 6}, {0, 7}}, {3, {0, 8}, {0, 9}}};
    static const std::vector<ChannelWiring> w8 = {{0, {0, 2}, {0, 3}}, {1, {0, 4}, {0, 5}}, {2, {0, 6}, {0, 7}},
                                                  {3, {0, 8}, {0, 9}}, {4, {3, 3}, {3, 4}}, {5, {3, 5}, {3, 6}},
                                                  {6, {3, 7}, {3, 8}}, {7, {3, 9}, {4, 2}}};
    // Channels 7 and 8 share row 2 of board 3, so what is connected there appears on both.
    static const std::vector<ChannelWiring> w12 = {
        {0, {0, 2}, {0, 3}}, {1, {0, 4}, {0, 5}}, {2, {0, 6}, {0, 7}},  {3, {0, 8}, {0, 9}},
        {4, {2, 3}, {2, 4}}, {5, {2, 5}, {2, 6}}, {6, {2, 7}, {2, 8}},  {7, {2, 9}, {3, 2}},
        {8, {3, 2}, {3, 3}}, {9, {3, 4}, {3, 5}}, {10, {3, 6}, {3, 7}}, {11, {3, 8}, {3, 9}}};
    // A count between two sizes takes the larger table: 6 channels use the one for 8.
    return channels <= 4 ? w4 : channels <= 8 ? w8 : w12;
}

constexpr int kSegments = 5; // four boards and the outside
constexpr int kLines = 10;

// Disjoint sets over the 50 line pieces; two pieces have the same root exactly when joins link
// them. A join can change roots, so a root found earlier may no longer hold.
struct Nets {
    int parent[kLines * kSegments];
    Nets()
    {
        for (int i = 0; i < kLines * kSegments; ++i)
            parent[i] = i;
    }
    static int Node(int line, int segment) { return line * kSegments + segment; }
    int Find(int x)
    {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
    void Join(int a, int b) { parent[Find(a)] = Find(b); }
};

} // namespace

// The order matters: all joins come first, then electrodes are filed under the root of their net,
// then the view is read out. A join after the filing would leave electrodes under a root that Find
// no longer returns.
SimConnectionView SimSwitchState::Connections() const
{
    Nets nets;
    // Contact 0 carries a line on to the next segment; on board 3 that is the outside.
    for (int b = 0; b < kBoards; ++b)
        for (int line = 0; line < kLines; ++line)
            if (boards[b].Closed(line + 1, 0))
                nets.Join(Nets::Node(line, b), Nets::Node(line, b + 1));

    // The selector units' connection codes by line: C1, C2, then P1 and P2
    // of the four potential pairs.
    static const int kSelectorLine[] = {-1, 0, 2, 3, 1, 4, 5, 6, 7, 8, 9};
    std::vector<std::pair<int, int>> external; // (line, electrode)
    if (selectors) {
        const int units = selectors->Units();
        bool linked = false;
        for (int u = 1; u <= units; ++u)
            linked = linked || selectors->PotentialLinked(u);
        if (linked) {
            nets.Join(Nets::Node(2, 4), Nets::Node(0, 4));
            nets.Join(Nets::Node(3, 4), Nets::Node(1, 4));
        }
        for (int e = 1; e <= units * 64; ++e) {
            const int code = selectors->ElectrodeCode(e);
            if (code > 0 && code < static_cast<int>(std::size(kSelectorLine)))
                external.emplace_back(kSelectorLine[code], e);
        }
        // The sonde in place of the units: what its mode switches.
        for (const auto& c : selectors->SondeConnections())
            external.push_back(c);
    }

    if (extenders) {
        constexpr int kMaxUnits = 10;
        for (int line = 0; line < kLines; ++line) {
            // A line runs from board to board through contact 0, and the first open one ends the
            // search for that line.
            bool reached = true; // unit 1 board 0 sits at the connector
            for (int u = 1; u <= kMaxUnits && reached; ++u)
                for (int b = 0; b < SimExtenderUnits::kBoards && reached; ++b) {
                    // Electrodes count on through boards and units: unit 2, board 1, contact 3 is
                    // 64 + 16 + 3 = 83.
                    for (int c = 1; c <= 16; ++c)
                        if (extenders->RelayClosed(u, b, line, c))
                            external.emplace_back(line, 64 * (u - 1) + 16 * b + c);
                    // Checked after the board's own contacts, so the last board reached still
                    // contributes its electrodes.
                    reached = extenders->RelayClosed(u, b, line, 0);
                }
        }
    }

    // What sits on each net.
    std::vector<SimElectrodes> on(kLines * kSegments);
    for (const auto& [line, e] : external)
        on[nets.Find(Nets::Node(line, 4))].push_back({SimElectrodeRef::kExternal, e});
    for (int b = 0; b < kBoards; ++b)
        for (int line = 0; line < kLines; ++line)
            for (int c = 1; c <= 16; ++c)
                if (boards[b].Closed(line + 1, c))
                    on[nets.Find(Nets::Node(line, b))].push_back({SimElectrodeRef::kBoard, 16 * b + c});
    // Contact 17 of these three lines on board 0 leads to the test load, which is identified by
    // the line.
    for (int line = 2; line <= 4; ++line)
        if (boards[0].Closed(line + 1, 17))
            on[nets.Find(Nets::Node(line, 0))].push_back({SimElectrodeRef::kTestLoad, line});
    // An electrode can reach a net over two joined lines; sorting first puts the duplicates side
    // by side, as unique needs.
    for (auto& v : on) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    }

    SimConnectionView view;
    auto at = [&](int line, int segment) -> const SimElectrodes& { return on[nets.Find(Nets::Node(line, segment))]; };
    auto outsideOf = [&](int line, int segment) {
        std::uint16_t mask = 0;
        const int net = nets.Find(Nets::Node(line, segment));
        for (int l = 0; l < kLines; ++l)
            if (nets.Find(Nets::Node(l, 4)) == net)
                mask |= static_cast<std::uint16_t>(1u << l);
        return mask;
    };
    view.txA = at(0, 0);
    view.txB = at(1, 0);
    view.txAOutside = outsideOf(0, 0);
    view.txBOutside = outsideOf(1, 0);
    for (const auto& w : Wiring(receiverChannels)) {
        view.wired[w.channel] = true;
        view.channel[w.channel][0] = at(w.a.row, w.a.board);
        view.channel[w.channel][1] = at(w.b.row, w.b.board);
        view.channelOutside[w.channel][0] = outsideOf(w.a.row, w.a.board);
        view.channelOutside[w.channel][1] = outsideOf(w.b.row, w.b.board);
    }
    for (int line = 0; line < kLines; ++line) {
        const int outside = nets.Find(Nets::Node(line, 4));
        // True when at least one board's piece of the line reaches the line's own outside; the
        // outside electrodes are listed either way.
        bool joined = false;
        for (int b = 0; b < kBoards; ++b)
            joined = joined || nets.Find(Nets::Node(line, b)) == outside;
        view.outside[line] = joined;
        view.outsideElectrodes[line] = on[outside];
    }
    return view;
}

} // namespace korvalin::sim
