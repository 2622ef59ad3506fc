/*
 * Answers Modbus requests from one serving thread, which gathers bytes, cuts them into frames by
 * function code, checks the CRC and replies from each unit's registers and relay matrix. A write
 * is stored in the registers first and then acts on relays, reset and measure mode, so a later
 * read reports what it did. The setters and getters may be called from other threads; they share
 * the units, the request log and the counters with the serving thread under one mutex. The
 * descriptor and the receive buffer have no lock and change hands only while the thread is not
 * running.
 */
#include "sim/sim_extender.h"

#include "core/clock.h"
#include "core/log_setup.h"
#include "hw/modbus_client.h"
#include "sim/sim_board.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace korvalin::sim {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void PushBe16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

// A relay block is five registers per board, so board 2 has 50 to 54; the test results are one
// register per board, 60 to 63.
constexpr uint16_t kMeasureModeReg = 19;
constexpr uint16_t kStatusFirst = 20;
constexpr uint16_t kRelayBlock = 40;
constexpr uint16_t kTestFirst = 60;
constexpr uint16_t kResetReg = 92;
constexpr uint16_t kResetStatusReg = 93;
// What a reset leaves in its status register: done, or another boost retry needed.
constexpr uint16_t kResetDone = 1;
constexpr uint16_t kResetBoost = 3;

} // namespace

SimExtenderUnits::SimExtenderUnits(std::vector<int> addresses)
{
    for (int a : addresses) {
        Unit u;
        u.address = a;
        m_units.push_back(u);
    }
}

// Joins the thread before the members it uses are destroyed.
SimExtenderUnits::~SimExtenderUnits() { Detach(); }

// Detaching first means a second call never leaves two threads on the line. The descriptor and the
// empty buffer are set before the thread starts, since it uses them without a lock.
void SimExtenderUnits::Attach(int masterFd)
{
    Detach();
    m_fd = masterFd;
    m_rx.clear();
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

// Does nothing to a thread that never started or was already joined. The descriptor is forgotten
// here, not closed.
void SimExtenderUnits::Detach()
{
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
    m_fd = -1;
}

void SimExtenderUnits::Run()
{
    AttachThreadToLog();
    // A party of a test's manual clock: it does not move while a request is
    // being answered; waiting for the next request is idle.
    ClockParty party;
    uint8_t buf[512];
    while (!m_stop) {
        struct pollfd p = {m_fd, POLLIN, 0};
        int n;
        {
            ClockIdleScope idle;
            // The 10 ms serve twice: as the silence that ends a frame, and as the longest a quiet
            // line delays the next look at m_stop.
            n = ::poll(&p, 1, 10);
        }
        if (n == 0) {
            // A pause on the line ends whatever frame is half there.
            if (!m_rx.empty())
                TryFrame(true);
            continue;
        }
        // On a hung-up line poll returns at once, so without the pause the loop would spin.
        if (n < 0 || !(p.revents & POLLIN)) {
            ::poll(nullptr, 0, 5); // the slave side is closed for now
            continue;
        }
        ssize_t got = ReadLine(m_fd, buf, sizeof buf);
        if (got <= 0) {
            ::poll(nullptr, 0, 5);
            continue;
        }
        OnBytes(buf, static_cast<size_t>(got));
    }
}

// One read may bring part of a frame or several frames, so bytes are appended and whole frames are
// taken off the front until none is left.
void SimExtenderUnits::OnBytes(const uint8_t* data, size_t n)
{
    m_rx.insert(m_rx.end(), data, data + n);
    while (TryFrame(false)) {
    }
}

// Takes one frame off the front of m_rx and handles it, or returns false when none is complete.
// The length follows from the function code in the second byte. With silence set, a remainder that
// cannot become a frame is dropped, so the next request starts at a frame boundary.
bool SimExtenderUnits::TryFrame(bool silence)
{
    if (m_rx.size() < 2) {
        if (silence)
            m_rx.clear();
        return false;
    }
    size_t need = 0;
    switch (m_rx[1]) {
    case 3: case 4: case 5: case 6:
        // Unit, code, two 16-bit fields and the CRC: 1 + 1 + 2 + 2 + 2 bytes.
        need = 8;
        break;
    case 15: case 16:
        // The seventh byte counts the data bytes, and until it arrives the length is unknown. Two
        // registers give a count of 4 and a frame of 13 bytes.
        if (m_rx.size() >= 7)
            need = 9u + m_rx[6];
        break;
    default:
        break;
    }
    // Without a known length only the pause marks the end, so everything received is taken as one
    // frame and the CRC decides.
    if (need == 0 && silence)
        need = m_rx.size();
    if (need == 0 || m_rx.size() < need) {
        if (silence)
            m_rx.clear();
        return false;
    }
    std::vector<uint8_t> frame(m_rx.begin(), m_rx.begin() + static_cast<long>(need));
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(need));
    Handle(frame);
    return true;
}

// Call with m_mutex held. The pointer stays valid because m_units never changes size after
// construction; null means no such unit.
SimExtenderUnits::Unit* SimExtenderUnits::Find(int address)
{
    for (Unit& u : m_units)
        if (u.address == address)
            return &u;
    return nullptr;
}

const SimExtenderUnits::Unit* SimExtenderUnits::Find(int address) const
{
    return const_cast<SimExtenderUnits*>(this)->Find(address);
}

void SimExtenderUnits::Handle(const std::vector<uint8_t>& frame)
{
    const size_t n = frame.size();
    if (n < 4)
        return;
    // The CRC travels low byte first, unlike the registers, which go high byte first.
    const uint16_t crc = static_cast<uint16_t>(frame[n - 2] | (frame[n - 1] << 8));
    if (crc != mbc_crc16(frame.data(), static_cast<uint32_t>(n - 2), nullptr))
        return; // a unit ignores a frame it cannot trust
    const uint8_t unit = frame[0];
    const uint8_t fc = frame[1];

    std::vector<uint8_t> pdu;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        Request rq;
        rq.unit = unit;
        rq.fc = fc;
        if (n >= 8) {
            rq.address = Be16(&frame[2]);
            rq.quantity = Be16(&frame[4]);
        }
        // Data runs from byte 7 up to the CRC. With one register n is 11, so i = 7 passes (8 < 9)
        // and i = 9 does not.
        if (fc == 16 && n >= 9)
            for (size_t i = 7; i + 1 < n - 2; i += 2)
                rq.values.push_back(Be16(&frame[i]));
        // Logged before the unit is looked up, so requests to silent or absent units also count
        // for WaitForRequests.
        m_requests.push_back(rq);
        m_requestCv.notify_all();

        // Null for a broadcast. Only code 16 gets past the next checks with unit 0, and its branch
        // returns before it would use target.
        Unit* target = unit ? Find(unit) : nullptr;
        if (unit && (!target || target->silent))
            return;
        if (unit == 0 && fc != 16)
            return; // only writes can be broadcast
        const uint16_t address = rq.address;
        const uint16_t quantity = rq.quantity;
        auto exception = [&](uint8_t code) {
            pdu = {static_cast<uint8_t>(fc | 0x80), code};
        };
        if (fc == 3) {
            // The sum is an int, so address 65535 with quantity 2 gives 65537 and is refused
            // instead of wrapping to 1.
            if (quantity < 1 || quantity > 125 || address + quantity > kRegisters) {
                exception(2);
            } else if (target->silentDuringReset && address <= kResetStatusReg &&
                       kResetStatusReg < address + quantity) {
                // A read that merely spans the register stays unanswered too, such as address 90
                // with quantity 4.
                return;
            } else {
                pdu = {fc, static_cast<uint8_t>(2 * quantity)};
                for (uint16_t i = 0; i < quantity; ++i)
                    PushBe16(pdu, ReadRegister(*target, static_cast<uint16_t>(address + i)));
            }
        } else if (fc == 16) {
            const uint8_t bc = frame[6];
            if (quantity < 1 || quantity > 123 || bc != 2 * quantity) {
                exception(3);
            } else if (address + quantity > kRegisters) {
                exception(2);
            } else {
                // Counts requests, not units: a broadcast to three units adds one.
                if (address <= kMeasureModeReg && kMeasureModeReg < address + quantity)
                    ++m_measureWrites;
                if (unit == 0) {
                    for (Unit& u : m_units)
                        if (!u.silent)
                            ApplyWrite(u, address, rq.values);
                    return; // a broadcast is never answered
                }
                ApplyWrite(*target, address, rq.values);
                pdu = {fc};
                PushBe16(pdu, address);
                PushBe16(pdu, quantity);
            }
        } else {
            exception(1);
        }
        if (unit == 0)
            return;
        pdu.insert(pdu.begin(), unit);
    }
    // Sent after the block has released m_mutex, because Answer locks it again.
    Answer(std::move(pdu));
}

// Expects a range already checked against kRegisters. Measure mode and reset act as their
// registers come by, but relay blocks wait until all values are stored: the control word is the
// first of its five registers, and the relay it acts on is named by the four after it.
void SimExtenderUnits::ApplyWrite(Unit& u, uint16_t address, const std::vector<uint16_t>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t reg = static_cast<uint16_t>(address + i);
        const uint16_t v = values[i];
        u.regs[reg] = v;
        if (reg == kMeasureModeReg)
            u.measureMode = v;
        // Values 1 and 2 count as resets, 3 and 4 use up a boost retry, and all four open every
        // relay that is not stuck. With boostsNeeded at 1, writing 1 leaves status 3; writing 3
        // then lowers the need to 0 and leaves status 1.
        if (reg == kResetReg) {
            if (v == 1 || v == 2) {
                ++u.resets;
            } else if ((v == 3 || v == 4) && u.boostsNeeded > 0) {
                --u.boostsNeeded;
            }
            if (v >= 1 && v <= 4) {
                for (int b = 0; b < kBoards; ++b)
                    for (int r = 0; r < kRelays; ++r)
                        if (!u.stuck[b][r])
                            u.closed[b][r] = false;
                u.resetStatus = u.boostsNeeded > 0 ? kResetBoost : kResetDone;
            }
        }
    }
    // Only a write that covers the control word acts; writing 41 to 44 alone moves nothing on
    // board 0.
    for (int b = 0; b < kBoards; ++b) {
        const uint16_t ctrl = static_cast<uint16_t>(kRelayBlock + 5 * b);
        if (address <= ctrl && ctrl < address + values.size())
            ApplyBlock(u, b);
    }
}

// Control word 14 closes the named relay, 11 opens it, 40 and 28 put its position in the board's
// test register, and 0 clears that register. Other words do nothing.
void SimExtenderUnits::ApplyBlock(Unit& u, int board)
{
    const uint16_t* block = &u.regs[kRelayBlock + 5 * board];
    const uint32_t bits = (block[2] & 0xFFu) | ((block[3] & 0xFFu) << 8) | ((block[4] & 0xFFu) << 16);
    int index = -1;
    // Only a mask with a single bit names a relay: bits & (bits - 1) removes the lowest set bit
    // and must leave zero. Bit 10 with block[1] = 3 gives index 83, which is row 3, column 8.
    if (bits != 0 && (bits & (bits - 1)) == 0 && block[1] < 8) {
        int mux = 0;
        while (!((bits >> mux) & 1))
            ++mux;
        index = mux * 8 + block[1];
        // 24 mask bits of 8 make 192 places for 180 relays; bit 22 with block[1] = 4 is 180 and
        // names none.
        if (index >= kRelays)
            index = -1;
    }
    uint16_t& test = u.regs[kTestFirst + board];
    switch (block[0]) {
    case 14:
    case 11:
        if (index >= 0 && !u.stuck[board][index])
            u.closed[board][index] = block[0] == 14;
        break;
    case 40:
    case 28:
        // 0x80 is closed, 0x40 open, and 0 means no relay was named.
        test = index < 0 ? 0 : (u.closed[board][index] ? 0x80 : 0x40);
        break;
    case 0:
        test = 0;
        break;
    default:
        break;
    }
}

// Values computed here hide the stored register, so a write to one of them is never read back. The
// first pack takes the odd unit: 12601 mV reads as 6301 and 6300.
uint16_t SimExtenderUnits::ReadRegister(const Unit& u, uint16_t reg) const
{
    // Two battery packs; the instrument adds their halves.
    switch (reg) {
    case kStatusFirst + 3: return static_cast<uint16_t>(u.millivolts - u.millivolts / 2);
    case kStatusFirst + 6: return static_cast<uint16_t>(u.millivolts / 2);
    case kStatusFirst + 5: return static_cast<uint16_t>(u.percent - u.percent / 2);
    case kStatusFirst + 8: return static_cast<uint16_t>(u.percent / 2);
    case kResetStatusReg: return u.resetStatus;
    default: break;
    }
    if (reg >= kTestFirst && reg < kTestFirst + kBoards) {
        // A negative override falls through to the word that ApplyBlock stored.
        int o = u.testOverride[reg - kTestFirst];
        if (o >= 0)
            return static_cast<uint16_t>(o);
    }
    return u.regs[reg];
}

void SimExtenderUnits::Answer(std::vector<uint8_t> frame)
{
    uint16_t crc = mbc_crc16(frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_corrupt > 0) {
            --m_corrupt;
            crc ^= 0x5A5A;
        }
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    size_t done = 0;
    // A write may take only part of the frame. A failed one gives the answer up, and m_stop ends
    // the loop for Detach.
    while (done < frame.size() && !m_stop) {
        ssize_t w = WriteLine(m_fd, frame.data() + done, frame.size() - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
}

void SimExtenderUnits::SetBattery(int unit, int millivolts, int percent)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (Unit* u = Find(unit)) {
        u->millivolts = millivolts;
        u->percent = percent;
    }
}

void SimExtenderUnits::SetSilent(int unit, bool silent)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (Unit* u = Find(unit))
        u->silent = silent;
}

void SimExtenderUnits::SetSilentDuringReset(int unit, bool silent)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (Unit* u = Find(unit))
        u->silentDuringReset = silent;
}

void SimExtenderUnits::SetBoostsNeeded(int unit, int boosts)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (Unit* u = Find(unit))
        u->boostsNeeded = boosts;
}

// The relay keeps the position it has now, open or closed, even through a reset. An unknown unit
// or a place outside the matrix is ignored.
void SimExtenderUnits::SetStuckRelay(int unit, int board, int row, int column, bool stuck)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    const int index = row + 10 * column;
    if (Unit* u = Find(unit); u && board >= 0 && board < kBoards && index >= 0 && index < kRelays)
        u->stuck[board][index] = stuck;
}

void SimExtenderUnits::SetTestResultOverride(int unit, int board, int word)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (Unit* u = Find(unit); u && board >= 0 && board < kBoards)
        u->testOverride[board] = word;
}

void SimExtenderUnits::CorruptNextAnswers(int n)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // Replaces a count that is still running; it does not add to it.
    m_corrupt = n;
}

bool SimExtenderUnits::RelayClosed(int unit, int board, int row, int column) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    const int index = row + 10 * column;
    const Unit* u = Find(unit);
    return u && board >= 0 && board < kBoards && index >= 0 && index < kRelays && u->closed[board][index];
}

std::vector<SimExtenderUnits::Place> SimExtenderUnits::ClosedRelays(int unit) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    std::vector<Place> out;
    if (const Unit* u = Find(unit))
        for (int b = 0; b < kBoards; ++b)
            for (int i = 0; i < kRelays; ++i)
                if (u->closed[b][i])
                    out.push_back({b, i % 10, i / 10});
    return out;
}

int SimExtenderUnits::MeasureMode(int unit) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    const Unit* u = Find(unit);
    // No written mode can be -1, so it stands for an unknown unit.
    return u ? u->measureMode : -1;
}

int SimExtenderUnits::MeasureModeWrites() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_measureWrites;
}

int SimExtenderUnits::Resets(int unit) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    const Unit* u = Find(unit);
    return u ? u->resets : 0;
}

std::vector<SimExtenderUnits::Request> SimExtenderUnits::Requests() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_requests;
}

void SimExtenderUnits::ClearRequests()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_requests.clear();
}

bool SimExtenderUnits::WaitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lk(m_mutex);
    // The count is tested under the lock before waiting, so requests logged before the call count
    // as well. False means the time ran out.
    return m_requestCv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

std::shared_ptr<SimExtenderUnits> AddExtenderUnits(SimBoard& board, std::vector<int> addresses,
                                                   const std::string& path)
{
    auto units = std::make_shared<SimExtenderUnits>(std::move(addresses));
    // Takes and releases the registration lock before the state lock is taken, so the two never
    // nest here.
    board.AddSerialPeer(units, path);
    {
        // What the units connect reaches the board's lines.
        std::lock_guard<std::mutex> lk(board.StateMutex());
        board.Switches().extenders = units;
    }
    return units;
}

} // namespace korvalin::sim
