#ifndef KORVALIN_SIM_SIM_FPGA_STATE_H
#define KORVALIN_SIM_SIM_FPGA_STATE_H

// What the simulated FPGA and the board's control lines hold: whether the FPGA
// is configured, its 32 registers (with their read-only and computed ones:
// status, external inputs, keypad matrix, firmware version, test pattern), the
// control lines shared by the configuration driver and the sysfs pins, and the
// sample rate of the converters. The configuration device, the register device,
// the GPIO pins and the sample stream all work on one instance; the simulated
// board holds it.
//
// Listeners are told before and after any change that shapes the sample stream
// (register writes, configuration, rate), so that the stream can produce the
// samples due under the old state first and then take up the new one.

#include "core/clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvalin::sim {

class SimFpgaState {
public:
    SimFpgaState();

    // --- configuration ----------------------------------------------------
    bool IsConfigured() const;
    // Entering reset clears every register; leaving it with a loaded image
    // brings the register file up.
    void SetConfigured(bool on);

    // --- register file (as seen over SPI) --------------------------------------
    // Unconfigured, every read gives 0xFF and writes are lost.
    std::uint8_t ReadRegister(int reg);
    void WriteRegister(int reg, std::uint8_t value);
    // The stored value, without side effects (tests, other simulated devices).
    std::uint8_t PeekRegister(int reg) const;

    void SetFirmwareVersion(std::uint8_t v);
    void SetExtInputs(std::uint8_t bits); // bits 0-3
    // Key at keypad column 0-4 on row line 0-2.
    void SetKey(int column, int rowLine, bool down);
    // The next n status reads report the converters' data-ready wait as pending.
    void SetAdcBusyReads(int n);

    // Stream-relevant view.
    bool StreamGateOpen() const;     // FPGA_CTRL bit 2 set, bit 0 clear
    std::uint16_t AdcChannelMask() const; // ADC_ENL/ENH, channels 0-13
    std::uint8_t Mark() const;       // EXT_MARK
    std::uint8_t ExtOut() const;     // EXT_OUT as last written (with bit 7)
    bool Is60HzClock() const;        // CLK_DIV bit 4

    void SetSampleRate(double hz);
    double SampleRate() const;

    // --- control lines ---------------------------------------------------------
    // By pin name ("relay_en", "rs485_sel", "ext_io_en", "wlan_reset", "gprs_en")
    // or, for lines without a pin, "line_<nr in hex>" (e.g. "line_1c").
    int Line(const std::string& name) const; // -1 when never set
    void SetLine(const std::string& name, int value);
    // The driver's name of line request nr (0x14-0x1F); empty when not a line.
    static std::string LineName(unsigned nr);

    // Transmitter's SPI-ready input (driven by the simulated transmitter): it
    // reads ready once busyUntil has passed on the program clock, and not
    // before. Returns whether the line's course changed.
    bool SetSpiReady(bool ready, Clock::TimePoint busyUntil = {});
    bool SpiReady() const;
    // When the line comes up by itself (Clock::kNoDeadline: it does not).
    Clock::TimePoint SpiReadyChangeAt() const;
    void SetWakeKey(bool pressed);
    bool WakeKey() const;

    // --- listeners ----------------------------------------------------------------
    // Called with after = false just before a change and with true just after it.
    using Listener = std::function<void(bool after)>;
    int AddListener(Listener l);
    void RemoveListener(int id);

private:
    void Notify(bool after);
    void StoreRegister(int reg, std::uint8_t value);

    mutable std::mutex m_mutex;
    std::recursive_mutex m_changeMutex; // orders changes with their notifications
    std::mutex m_listenerMutex;
    std::map<int, Listener> m_listeners;
    int m_nextListener = 1;

    bool m_configured = false;
    std::uint8_t m_regs[32] = {};
    std::uint8_t m_firmware = 0x17;
    std::uint8_t m_extIn = 0;
    std::set<std::pair<int, int>> m_keys;
    int m_adcBusyReads = 0;
    double m_rateHz = 1000.0;
    std::map<std::string, int> m_lines;
    bool m_spiReady = true;
    Clock::TimePoint m_spiBusyUntil{};
    bool m_wakeKey = false;
};

} // namespace korvalin::sim

#endif
