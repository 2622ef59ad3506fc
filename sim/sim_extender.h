#ifndef KORVALIN_SIM_SIM_EXTENDER_H
#define KORVALIN_SIM_SIM_EXTENDER_H

// The simulated extender relay units: Modbus RTU servers sharing one RS-485
// line (38400 8N2) on the master side of the pseudo-terminal whose slave side
// the extender port opens. Each unit has four boards of 16 columns plus the
// bypass column, ten rows each; its test-result registers report the relay
// the last test step named, as the relay really stands. Batteries, the reset
// and its boost retry, measure mode, silent units, stuck relays, wrong test
// results and corrupted answers can be set per unit.

#include "hw/sysio.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalin::sim {

class SimExtenderUnits : public sysio::SerialPeer {
public:
    static constexpr int kBoards = 4;
    static constexpr int kRelays = 180; // index = row + 10 * column, columns 0..17
    static constexpr int kRegisters = 100;

    struct Request {
        uint8_t unit = 0; // 0 = broadcast
        uint8_t fc = 0;
        uint16_t address = 0;
        uint16_t quantity = 0;
        std::vector<uint16_t> values; // written registers
    };

    // Units answering at the given addresses (1..247).
    explicit SimExtenderUnits(std::vector<int> addresses = {1});
    ~SimExtenderUnits() override;
    SimExtenderUnits(const SimExtenderUnits&) = delete;
    SimExtenderUnits& operator=(const SimExtenderUnits&) = delete;

    void Attach(int masterFd) override;
    void Detach() override;

    // --- configuration and injections (address of the unit)
    void SetBattery(int unit, int millivolts, int percent);
    void SetSilent(int unit, bool silent);
    // Answers everything but the reset-status register (a unit that hangs in its reset).
    void SetSilentDuringReset(int unit, bool silent);
    // Boost retries the unit needs before its reset is done (a large number: never).
    void SetBoostsNeeded(int unit, int boosts);
    // The relay does not move whatever it is told.
    void SetStuckRelay(int unit, int board, int row, int column, bool stuck = true);
    // The board's test-result register reads this word (-1: the real result).
    void SetTestResultOverride(int unit, int board, int word);
    // The next n answers carry a wrong CRC.
    void CorruptNextAnswers(int n);

    // --- state
    bool RelayClosed(int unit, int board, int row, int column) const;
    // Every closed relay of a unit as (board, row, column).
    struct Place {
        int board, row, column;
        bool operator==(const Place& o) const { return board == o.board && row == o.row && column == o.column; }
    };
    std::vector<Place> ClosedRelays(int unit) const;
    int MeasureMode(int unit) const;
    int MeasureModeWrites() const;
    int Resets(int unit) const;
    std::vector<Request> Requests() const;
    void ClearRequests();
    // Waits (real time, bounded) until at least n requests were received.
    bool WaitForRequests(size_t n, int timeoutMs) const;

private:
    struct Unit {
        int address = 0;
        int millivolts = 12600;
        int percent = 80;
        bool silent = false;
        bool silentDuringReset = false;
        int boostsNeeded = 0;
        uint16_t resetStatus = 0;
        int measureMode = 0;
        int resets = 0;
        uint16_t regs[kRegisters] = {};
        bool closed[kBoards][kRelays] = {};
        bool stuck[kBoards][kRelays] = {};
        int testOverride[kBoards] = {-1, -1, -1, -1};
    };

    void Run();
    void OnBytes(const uint8_t* data, size_t n);
    bool TryFrame(bool silence);
    void Handle(const std::vector<uint8_t>& frame);
    void ApplyWrite(Unit& u, uint16_t address, const std::vector<uint16_t>& values);
    void ApplyBlock(Unit& u, int board);
    uint16_t ReadRegister(const Unit& u, uint16_t reg) const;
    void Answer(std::vector<uint8_t> pdu);
    Unit* Find(int address);
    const Unit* Find(int address) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestCv;
    std::vector<Unit> m_units;
    std::vector<Request> m_requests;
    int m_measureWrites = 0;
    int m_corrupt = 0;

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<uint8_t> m_rx; // serving thread only
};

class SimBoard;

// Puts extender units at the given addresses on the board's RS-485 line.
std::shared_ptr<SimExtenderUnits> AddExtenderUnits(SimBoard& board, std::vector<int> addresses,
                                                   const std::string& path = "/dev/ttyS2");

} // namespace korvalin::sim

#endif
