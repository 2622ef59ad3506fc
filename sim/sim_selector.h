#ifndef KORVALIN_SIM_SIM_SELECTOR_H
#define KORVALIN_SIM_SIM_SELECTOR_H

// The simulated selector line: a chain of electrode selector units addressed
// 1, 2, 3 ... (64 electrodes each), or the borehole logging sonde answering as
// unit 1, on the master side of the pseudo-terminal whose slave side the
// driver opens. It answers requests with a status, passes global requests
// back to the master (an enumeration with the unit count in payload byte 0),
// answers information queries, sends power-on and error-code notifications,
// and can be told to stay silent, answer late, corrupt checksums or report a
// failing unit.

#include "hw/sysio.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvalin::sim {

class SimSelectorChain : public sysio::SerialPeer {
public:
    struct Request {
        uint8_t address = 0;
        uint8_t frameType = 0;
        uint16_t command = 0;
        uint16_t sequence = 0;
        std::vector<uint8_t> payload;
    };

    struct UnitInfo {
        uint32_t protocolVersion = 3;
        uint32_t productType = 4096;
        uint32_t softwareVersion = 112;
        uint32_t hardwareVersion = 2;
        uint32_t serialNumber = 0;
    };

    explicit SimSelectorChain(int units = 1);
    ~SimSelectorChain() override;
    SimSelectorChain(const SimSelectorChain&) = delete;
    SimSelectorChain& operator=(const SimSelectorChain&) = delete;

    void Attach(int masterFd) override;
    void Detach() override;
    bool Attached() const;

    // --- configuration
    void SetUnits(int units);
    int Units() const;
    // The sonde takes the place of the selector chain.
    void SetSonde(bool sonde);
    bool IsSonde() const;
    UnitInfo Info(int unit) const;
    void SetInfo(int unit, const UnitInfo& info);

    // --- injections
    // A silent unit (0 = the whole line) neither answers nor passes global requests on.
    void SetSilent(int unit, bool silent);
    // Answers (and returned global requests) come this long after the request, on the clock.
    void SetAnswerDelayMs(int ms);
    // The next n frames sent carry a wrong checksum.
    void CorruptNextFrames(int n);
    // A failing unit answers every request with this status (0 = healthy).
    void SetFailingUnit(int unit, uint16_t status);
    // Notifications from a unit.
    void SendPowerOn(int unit);
    void SendMasterReset(int unit);
    void SendErrorCode(int unit, uint32_t code);
    // Raw bytes onto the line (tests of the receive side).
    void SendRaw(const std::string& bytes);

    // --- state
    // Connection code of an electrode counted from 1 over all units.
    int ElectrodeCode(int electrode) const;
    bool PotentialLinked(int unit) const;
    int AlarmValue(int unit) const;
    int SondeMode() const;
    // What the sonde in its present mode puts on the lines of the external
    // connector, as (line, sonde electrode) pairs; empty when no sonde is
    // attached (see SondeWiring).
    std::vector<std::pair<int, int>> SondeConnections() const;
    bool SondeScalingSet() const;
    double SondeFactor() const;
    double SondeOffset() const;
    int WakeUps() const;

    std::vector<Request> Requests() const;
    void ClearRequests();
    // Waits (real time, bounded) until at least n requests were received.
    bool WaitForRequests(size_t n, int timeoutMs) const;

private:
    struct Unit {
        UnitInfo info;
        std::vector<uint8_t> codes = std::vector<uint8_t>(64, 0);
        bool linked = false;
        int alarm = 0;
        bool silent = false;
        uint16_t failStatus = 0;
    };

    void Run();
    void OnByte(uint8_t c);
    void OnFrame();
    void Handle(const Request& rq);
    void HandleGlobal(const Request& rq);
    void HandleUnit(const Request& rq);
    void HandleSonde(const Request& rq);
    void Answer(const Request& rq, uint8_t address, uint16_t status, const std::vector<uint8_t>& payload);
    void SendMessage(const std::vector<uint8_t>& msg);
    void Notify(int unit, uint16_t command, const std::vector<uint8_t>& payload);
    void DelayAnswer();
    Unit* UnitAt(int address);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_requestCv;
    std::vector<Unit> m_units;
    bool m_sonde = false;
    bool m_lineSilent = false;
    int m_delayMs = 0;
    int m_corrupt = 0;
    int m_sondeMode = 0;
    bool m_scalingSet = false;
    double m_factor = 0;
    double m_offset = 0;
    UnitInfo m_sondeInfo{3, 7100, 21, 1, 501};
    Unit m_sondeUnit; // silence and failure injections of the sonde
    std::vector<std::vector<uint8_t>> m_outbox; // messages of the request in hand
    int m_wakeUps = 0;
    uint16_t m_notifySequence = 0;
    std::vector<Request> m_requests;

    std::mutex m_writeMutex;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;

    // Receiver (touched by the serving thread only).
    std::string m_rx;
    bool m_inFrame = false;
};

// The simulated sonde's wiring. It carries its electrodes as the external
// electrodes 1 to 7 of the field layout (the sonde answers as unit 1):
//   1  A, the current electrode of the probe
//   2  M of the short normal (16 in from A on the probe)
//   3  M of the long normal (64 in from A)
//   4  M and 5 N of the lateral (MN 32 in, its midpoint 18 ft 8 in from A)
//   6  B, the remote current electrode, and 7 N, the remote potential
//      electrode, which the operator plants on the surface and plugs into
//      the sonde's surface box
// and in each logging mode joins four of them to the instrument's C1, C2, P1
// and P2 lines (C1 line 0, C2 line 1, P1 the even and P2 the odd lines
// above, as the instrument's own terminals):
//   4 self potential   M16 on P1, remote N on P2
//   7 short normal     A on C1, B on C2, M16 on P1, remote N on P2
//   8 long normal      A on C1, B on C2, M64 on P1, remote N on P2
//   9 long lateral     A on C1, B on C2, lateral M on P1, lateral N on P2
// Any other mode connects nothing. Where the electrodes stand is the field
// layout's business; this is only what the sonde switches.
std::vector<std::pair<int, int>> SondeWiring(int mode);

class SimBoard;

// Puts a selector chain of `units` units on the board, on the selector
// line's device path from the configuration ("/Switch/VMDevice").
std::shared_ptr<SimSelectorChain> AddSelectorChain(SimBoard& board, int units);
std::shared_ptr<SimSelectorChain> AddSelectorChain(SimBoard& board, int units, const std::string& path);

} // namespace korvalin::sim

#endif
