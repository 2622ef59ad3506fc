#ifndef KORVALIN_SIM_SIM_ADS1256_H
#define KORVALIN_SIM_SIM_ADS1256_H

// The receiver's shared SPI node: fourteen simulated 24-bit converters and the
// board EEPROMs, chosen by the 16-bit select word that opens every transfer
// (bit 14 with a converter bit, or bit 15 with an EEPROM bit). Each message
// is decoded as one chip-select period: the bytes of all its transfers form
// one stream, as on the wire.

#include "hw/sysio.h"
#include "sim/sim_converter_state.h"
#include "sim/sim_spidev.h"

#include <functional>
#include <mutex>
#include <vector>

namespace korvalin::sim {

class SimBoard;

class SimAds1256Bank : public sysio::SimDevice {
public:
    static constexpr const char* kPath = "/dev/spidev0.3";
    // Write cycle of a page of the EEPROM.
    static constexpr int kWriteCycleUs = 5000;

    SimAds1256Bank(SimConverterState& state, std::mutex& mutex);

    int OnIoctl(int handle, unsigned long request, void* arg) override;

    // The self-calibration time in microseconds for a DRATE code (0 when unknown).
    static int SelfCalibrationUs(int drateCode);

    // Told (outside the state lock) the DRATE code a converter was given; the
    // board's stream takes its sample rate from it.
    void SetDataRateListener(std::function<void(int drateCode)> listener);
    // Called (outside the state lock) before each transfer, which may change
    // what the samples are computed from: the stream produces what is due
    // first, so a change takes effect from its own instant on.
    void SetBeforeTransferListener(std::function<void()> listener);

    // Every message fails (the SPI controller reports EIO).
    void SetFailing(bool failing);
    SimSpiSettings Settings() const;
    int Transfers() const;

private:
    void Exchange(std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx);
    void ConverterExchange(SimConverter& c, const std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx);
    void EepromExchange(SimEeprom& e, const std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx);

    SimConverterState& m_state;
    std::mutex& m_mutex;
    SimSpiSettings m_spi{0, 8, 500000};
    int m_transfers = 0;
    bool m_failing = false;
    std::function<void(int)> m_rateListener;
    std::function<void()> m_beforeTransfer;
    int m_pendingRate = -1;
};

// Registers the bank on the board under its path, on the board's converter state.
std::shared_ptr<SimAds1256Bank> AddSimConverters(SimBoard& board);

} // namespace korvalin::sim

#endif
