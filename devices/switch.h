#ifndef KORVALIN_DEVICES_SWITCH_H
#define KORVALIN_DEVICES_SWITCH_H

// The switch that connects the spread's electrodes to the instrument's
// current and potential lines. The measure manager's thread makes the
// instrument's implementation and hands it to PhaseObjects, which owns it.
// Every operation except construction runs under the phase-objects lock.
//
// K7Switch: four internal relay boards for electrodes 1..64, and the active
// external electrode bus for everything beyond. Lines (rows 0..9): 0 carries
// A, 1 carries B, 2..9 the potential lines of the receiver channels.

#include "hw/device.h"
#include "hw/switch_records.h"

#include <memory>
#include <string>
#include <vector>

namespace korvalin {

class ChannelAssignment;
class ChannelPlacement;
class Electrode;
class RelayBoard;
struct ChannelAllocation;

struct RelayStatus {
    int board = 0;
    int row = 0;    // 0..9
    int column = 0; // 0..17
    int state = 0;  // status flags of the board
    bool operator==(const RelayStatus& o) const
    {
        return board == o.board && row == o.row && column == o.column && state == o.state;
    }
};
using RelayStatusList = std::vector<RelayStatus>;

class Switch : public Device {
public:
    Switch(const wchar_t* name, Device* parent) : Device(name, parent) {}
    ~Switch() override = default;

    virtual void OptimizeChannelAssignment(ChannelAssignment& ca) { (void)ca; }
    virtual void SetRelays(ChannelAssignment* ca, bool skipExternalBus) = 0;
    virtual bool CheckExternalBusReady() { return true; }
    virtual void SetBoost(bool on) { (void)on; }
    virtual void SetRelayList(RelayList& relays, unsigned extraPulseUs) { (void)relays; (void)extraPulseUs; }
    virtual void TestSetAllRelays(bool on) { (void)on; }
    virtual void TestCheckRelays(RelayList& relays, RelayStatusList& out) { (void)relays; (void)out; }
    virtual void GetRelayStatus(RelayStatusList& out) { (void)out; }
    virtual void TestInit(RelayStatusList& out) { (void)out; }
    virtual void ElectrodeTestStart(ChannelAssignment* ca) { (void)ca; }
    virtual void ElectrodeTestSetFocus(ChannelAssignment* ca, Electrode* focus) { (void)ca; (void)focus; }
    virtual void ElectrodeTestStop(ChannelAssignment* ca) { (void)ca; }
    virtual void SetBoardAddressRelay(ChannelAssignment* ca, int value) { (void)ca; (void)value; }
    virtual bool IsAvailable() { return true; }
};

class K7Switch : public Switch {
public:
    static constexpr int kBoards = 4;
    static constexpr unsigned kCoilTestTimeoutMs = 100000;

    K7Switch();
    ~K7Switch() override;

    std::wstring GetDescription() override;

    void OptimizeChannelAssignment(ChannelAssignment& ca) override;
    // Throws SwitchError when a relay of the boards does not read back as
    // wanted (the measure must not run on a wrong connection) and passes the
    // external bus's SwitchError on.
    void SetRelays(ChannelAssignment* ca, bool skipExternalBus) override;
    bool CheckExternalBusReady() override;
    void SetBoost(bool on) override;
    void SetRelayList(RelayList& relays, unsigned extraPulseUs) override;
    void TestSetAllRelays(bool on) override;
    void TestCheckRelays(RelayList& relays, RelayStatusList& out) override;
    void GetRelayStatus(RelayStatusList& out) override;
    void TestInit(RelayStatusList& out) override;
    void ElectrodeTestStart(ChannelAssignment* ca) override;
    void ElectrodeTestSetFocus(ChannelAssignment* ca, Electrode* focus) override;
    void ElectrodeTestStop(ChannelAssignment* ca) override;
    void SetBoardAddressRelay(ChannelAssignment* ca, int value) override;
    bool IsAvailable() override { return true; }

    void ClearAll();
    void SetRelayAtBoard(int board, int column, int row, bool on);
    // Drives the present boards, then (unless skipped) sends the external
    // list to the active bus. The bus's result (0 without a bus).
    int Apply(bool skipExternalBus);
    bool ReadRelayState(int board, int column, int row, std::uint8_t& flags);

    // Relays of present boards that read back other than wanted after the
    // last Apply, as (board, row 0..9, column).
    const RelayStatusList& LastFaults() const { return m_lastFaults; }
    const RelayList& ExternalList() const { return m_externalList; }
    bool AllDefaultRelays() const { return m_allDefaultRelays; }
    RelayBoard* Board(int i) { return i >= 0 && i < static_cast<int>(m_boards.size()) ? m_boards[i].get() : nullptr; }

    // The receiver-channel line pairs by channel count (4, 8 or 12).
    static const std::vector<ChannelAllocation>& AllocationTable(int configuration);

private:
    class Worker;
    void InitBoards(const char* where, int line);
    void MapEntry(const SwitchAddress& e);
    void AppendStatus(int board, RelayStatusList& out);

    std::unique_ptr<ChannelPlacement> m_optimizer;
    std::unique_ptr<Worker> m_worker;
    std::vector<std::unique_ptr<RelayBoard>> m_boards;
    RelayList m_externalList;
    bool m_allDefaultRelays = true;
    RelayStatusList m_lastFaults;
};

} // namespace korvalin

#endif
