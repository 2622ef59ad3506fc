/*
 * Reads a 12-bit SPI converter and turns its raw counts into voltages, light and temperature. The
 * constructor opens and sets up the device, ConvertAll stores one count per channel, and the
 * getters only compute from those stored counts, so ConvertAll has to run before they show current
 * values.
 */
#include "hw/mcp3204.h"
#include "core/repeat_report.h"

#include "hw/sysio.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#define wxLOG_COMPONENT "hw/mcp3204"

namespace korvalin {

MCP3204::MCP3204(const std::string& path) : m_path(path)
{
    uint8_t mode = SPI_MODE_0;
    uint8_t bits = 0;
    uint32_t speed = 500000;

    m_fd = sysio::Open(m_path, O_RDWR);
    if (m_fd < 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "**** Error: Can't open device %s %d", m_path.c_str(), errno);
        return;
    }
    if (sysio::Ioctl(m_fd, SPI_IOC_WR_MODE, &mode) == -1)
        wxLogError("can't set spi mode");
    // The read-back requests overwrite the same variables, so the lines printed at the end show
    // what the driver reports, not what was asked for.
    if (sysio::Ioctl(m_fd, SPI_IOC_RD_MODE, &mode) == -1) {
        wxLogError("can't get spi mode");
        return;
    }
    if (sysio::Ioctl(m_fd, SPI_IOC_RD_BITS_PER_WORD, &bits) == -1) {
        wxLogError("can't get bits per word");
        return;
    }
    if (sysio::Ioctl(m_fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) == -1)
        wxLogError("can't set max speed hz");
    if (sysio::Ioctl(m_fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) == -1) {
        wxLogError("can't get max speed hz");
        return;
    }
    std::printf("spi mode: %d\n", mode);
    std::printf("bits per word: %d\n", bits);
    std::printf("max speed: %d Hz (%d KHz)\n", static_cast<int>(speed), static_cast<int>(speed / 1000));
}

MCP3204::~MCP3204()
{
    if (m_fd >= 0)
        sysio::Close(m_fd);
}

// Channel 2 sends 06 80 00. On failure value is left untouched, so ConvertAll keeps the channel's
// previous count.
int MCP3204::Convert(int channel, int& value)
{
    // Start bit and single-ended mode, then the channel in the top two bits.
    uint8_t tx[3] = {static_cast<uint8_t>((channel & 0x08) ? 0x07 : 0x06),
                     static_cast<uint8_t>((channel << 6) & 0xFF), 0};
    uint8_t rx[3] = {0, 0, 0};
    struct spi_ioc_transfer tr;
    std::memset(&tr, 0, sizeof tr);
    tr.tx_buf = reinterpret_cast<uintptr_t>(tx);
    tr.rx_buf = reinterpret_cast<uintptr_t>(rx);
    tr.len = sizeof tx;
    tr.bits_per_word = 8;

    if (m_fd < 0) {
        // No system call has run in this case, so errno is set by hand.
        errno = EBADF;
        m_status = -1;
    } else {
        m_status = sysio::Ioctl(m_fd, SPI_IOC_MESSAGE(1), &tr);
    }
    if (m_status < 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Exception: mcp3204.cpp:%d MCP3204::Convert failed", 68);
        return m_status;
    }
    // The upper four bits of the count are in the second byte's low half: 0x08 and 0x00 give 2048.
    value = (rx[1] & 0x0F) * 256 + rx[2];
    return m_status;
}

int MCP3204::ConvertAll()
{
    for (int ch = 0; ch < kChannels; ++ch)
        Convert(ch, m_raw[ch]);
    return m_status;
}

// 4096 steps span 3.3 V, so 2048 is 1.65 V.
double MCP3204::ToVolts(int raw) { return raw / 4096.0 * 3.3; }
// Scales the input voltage by 11: a count of 2048 gives 18.15 V.
double MCP3204::GetExtBatteryVoltage() const { return ToVolts(m_raw[0]) * 11.0; }
double MCP3204::GetIntBatteryVoltage() const { return ToVolts(m_raw[1]) * 11.0; }
// A percentage of full scale: 1024 gives 25.
double MCP3204::GetLight() const { return m_raw[2] / 4096.0 * 100.0; }
// Linear, with 0 at 0.395 V and 6.2 mV per degree: a count of 645 is about 0.520 V, or roughly 20
// degrees.
double MCP3204::GetTemperature() const { return (ToVolts(m_raw[3]) - 0.395) / 0.0062; }

} // namespace korvalin
