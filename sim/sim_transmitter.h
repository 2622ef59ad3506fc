#ifndef KORVALIN_SIM_SIM_TRANSMITTER_H
#define KORVALIN_SIM_SIM_TRANSMITTER_H

// The simulated 250 W transmitter behind "/dev/spidev0.1". It takes the spidev
// transfers the link sends: each full-duplex transfer clocks out the answer to
// the previous frame while the next frame comes in, as the controller does.
// It speaks protocol version 4 or 5, keeps its state in a SimTxState (the
// board's, or one a test owns) and answers with the frames, lengths and status
// bits of the real controller. Time comes from the program clock.

#include "sim/sim_spidev.h"
#include "hw/sysio.h"
#include "hw/txspi.h"
#include "sim/sim_tx_state.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace korvalin::sim {

class SimBoard;
class SimFpgaState;

class SimTransmitter : public sysio::SimDevice {
public:
    static constexpr const char* kDevicePath = "/dev/spidev0.1";

    // Works on state under mutex (both must outlive the device).
    SimTransmitter(SimTxState& state, std::mutex& mutex);

    // The level of the SPI-ready line (true = ready). With the fast timing
    // (build 995 on) the controller paces the link by it: once it has answered
    // the frame that began an auto set-up or a change of mode, the line is
    // inactive until that has run its course.
    bool ReadyLine() const;
    // The ready line as the link reads it; it reports its changes.
    std::unique_ptr<TxReadyLine> MakeReadyLine();
    // Waits until the line's level differs from seen or the deadline on the
    // program clock has passed; seen takes the level. True when it changed.
    bool WaitReadyLineChange(bool& seen, Clock::TimePoint deadline);
    // Called whenever the ready line may have changed (the board's control-line
    // device mirrors it): its level apart from the controller's own work, and
    // until when that work holds it inactive.
    void SetReadyLineSink(std::function<void(bool ready, Clock::TimePoint busyUntil)> sink);
    // Holds the ready line inactive (or releases it) and tells the sink.
    void SetReadyLineStuck(bool stuck);
    // Tells the sink the line's level again (after the state was changed directly).
    void NotifyReadyLine();

    // The SPI settings the driver made.
    std::uint8_t Mode() const;
    std::uint8_t BitsPerWord() const;
    std::uint32_t SpeedHz() const;

    int OnOpen(const std::string& path, int flags) override;
    void OnClose(int handle) override;
    int OnIoctl(int handle, unsigned long request, void* arg) override;

private:
    void TransferLocked(std::uint8_t* rx, const std::uint8_t* tx, std::size_t len);
    void UpdateLocked(Clock::TimePoint now);
    void HandleLocked(const std::uint8_t* frame, std::size_t len, Clock::TimePoint now);
    void StartReplyLocked(int type, int ackId, std::size_t length);
    void FinishReplyLocked();
    std::uint32_t StatusWordLocked(Clock::TimePoint now) const;
    bool ReadyFlagLocked(Clock::TimePoint now) const;
    std::pair<std::int32_t, float> ValueLocked(int channel) const;
    void ResetLocked();

    SimTxState& m_state;
    std::mutex& m_mutex;
    // The line's level at now; until when the controller's work holds it inactive.
    bool ReadyLineLocked(Clock::TimePoint now) const;
    Clock::TimePoint BusyUntilLocked() const;

    std::function<void(bool, Clock::TimePoint)> m_readySink;
    std::condition_variable m_readyChanged;
    // The reply clocked out next answers a frame that begins work holding the line.
    bool m_replyBeginsWork = false;
    bool m_holdsLine = false;

    // The frame that goes out with the next transfer.
    std::uint8_t m_reply[kTxBufferSize] = {};
    std::size_t m_replyLength = 0;
    int m_txId = 0;
    Clock::TimePoint m_nextAllowed{};
    bool m_haveNextAllowed = false;

    SimSpiSettings m_spi{0, 8, 1000000};
    int m_nextHandle = 0;
};

// Builds the transmitter on the board's transmitter state and registers it.
// With fpga, the ready line is mirrored on the board's control-line device,
// where the link reads it.
std::shared_ptr<SimTransmitter> AddSimTransmitter(SimBoard& board, SimFpgaState* fpga = nullptr);

} // namespace korvalin::sim

#endif
