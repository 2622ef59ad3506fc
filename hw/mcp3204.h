#ifndef KORVALIN_HW_MCP3204_H
#define KORVALIN_HW_MCP3204_H

// The board's four-channel 12-bit SPI converter: external and internal
// battery voltages, ambient light and board temperature. Conversions store
// raw counts; the getters scale the stored counts and never convert.

#include <string>

namespace korvalin {

inline constexpr char kMCP3204Device[] = "/dev/spidev0.8";

class MCP3204 {
public:
    static constexpr int kChannels = 4;

    explicit MCP3204(const std::string& path = kMCP3204Device);
    ~MCP3204();
    MCP3204(const MCP3204&) = delete;
    MCP3204& operator=(const MCP3204&) = delete;

    // One single-ended conversion; value gets 0 to 4095 unless the transfer
    // failed (negative result, value unchanged). Returns the transfer result.
    int Convert(int channel, int& value);
    // Channels 0 to 3 into the stored counts; the result of the last.
    int ConvertAll();

    static double ToVolts(int raw);
    double GetExtBatteryVoltage() const;
    double GetIntBatteryVoltage() const;
    double GetLight() const;       // %
    double GetTemperature() const; // degrees Celsius

    int Raw(int channel) const { return m_raw[channel & 3]; }
    int Status() const { return m_status; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    int m_status = 0;
    std::string m_path;
    int m_raw[kChannels] = {0, 0, 0, 0};
};

} // namespace korvalin

#endif
