#ifndef KORVALIN_SIM_SIM_CONVERTER_STATE_H
#define KORVALIN_SIM_SIM_CONVERTER_STATE_H

// What the receiver's fourteen converters and the board EEPROMs behind the
// shared SPI node hold. The sample stream of the simulated instrument reads
// the converter registers from here (rate, gain, buffer, input switches,
// multiplexer), so the simulated samples follow what the driver wrote.

#include "core/clock.h"

#include <array>
#include <cstdint>

namespace korvalin::sim {

struct SimConverter {
    // Register addresses of the converter.
    enum Reg { STATUS = 0, MUX = 1, ADCON = 2, DRATE = 3, IO = 4, OFC0 = 5, FSC0 = 8, kCount = 11 };

    bool present = true;
    std::array<std::uint8_t, kCount> reg{};
    // The data-ready line stays high (not ready) until this moment after a
    // reset or a self-calibration.
    Clock::TimePoint busyUntil{};
    int resets = 0;
    int selfCalibrations = 0;
    int registerWrites = 0;

    // Register values after power-up or RESET (chip id 3 in the top bits of STATUS).
    void PowerUp();

    int PgaCode() const { return reg[ADCON] & 7; }
    bool BufferOn() const { return (reg[STATUS] >> 1) & 1; }
    int PositiveInput() const { return reg[MUX] >> 4; }
    int NegativeInput() const { return reg[MUX] & 0x0F; }
    // The four GPIO pins that drive the input switches SW1..SW4.
    int Switches() const { return reg[IO] & 0x0F; }
    int DataRateCode() const { return reg[DRATE]; }
};

struct SimEeprom {
    static constexpr int kSize = 512;
    static constexpr int kPage = 16;
    bool present = false;
    std::array<std::uint8_t, kSize> data{};
    std::uint8_t blockProtect = 0;  // status bits 2-3
    bool writeEnabled = false;      // WEL
    Clock::TimePoint busyUntil{};   // WIP while a write cycle runs
    int pageWrites = 0;
    // A write cycle that never ends (a broken chip keeps WIP set).
    bool stuckBusy = false;
    // Write enable is never latched (WEL stays clear).
    bool ignoresWriteEnable = false;
};

struct SimConverterState {
    static constexpr int kConverters = 14;
    std::array<SimConverter, kConverters> adc;
    // EEPROMs by select bit; bits 0..2 are the CPU, 8-channel and connection boards.
    std::array<SimEeprom, kConverters> eeprom;
    SimConverterState();
};

} // namespace korvalin::sim

#endif
