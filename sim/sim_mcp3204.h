#ifndef KORVALIN_SIM_SIM_MCP3204_H
#define KORVALIN_SIM_SIM_MCP3204_H

// The simulated four-channel 12-bit converter on its spidev node: answers
// the mode and speed settings and decodes each 3-byte conversion transfer.
// Channel inputs are set in volts (0 to 3.3 V reference) or in counts.

#include "hw/sysio.h"

#include <cstdint>
#include <mutex>

namespace korvalin::sim {

class SimMCP3204 : public sysio::SimDevice {
public:
    static constexpr double kReference = 3.3;

    SimMCP3204();
    // Input voltage at the pin; clipped to the converter's range.
    void SetVoltage(int channel, double volts);
    void SetRaw(int channel, int raw);
    int Raw(int channel) const;
    // Quantities as the board scales them onto the pins.
    void SetExtBatteryVoltage(double volts) { SetVoltage(0, volts / 11.0); }
    void SetIntBatteryVoltage(double volts) { SetVoltage(1, volts / 11.0); }
    void SetLight(double percent) { SetVoltage(2, percent / 100.0 * kReference); }
    void SetTemperature(double celsius) { SetVoltage(3, 0.395 + celsius * 0.0062); }
    // Every conversion fails (the SPI controller reports EIO).
    void SetFailing(bool failing);

    int Conversions() const;
    uint8_t Mode() const;
    uint32_t MaxSpeedHz() const;

    int OnIoctl(int handle, unsigned long request, void* arg) override;

private:
    mutable std::mutex m_mutex;
    int m_raw[8] = {};
    bool m_failing = false;
    uint8_t m_mode = 3;
    uint32_t m_speed = 1000000;
    int m_conversions = 0;
};

} // namespace korvalin::sim

#endif
