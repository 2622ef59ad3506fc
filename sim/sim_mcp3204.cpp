/*
 * Holds a count for each input and answers a converter driver's SPI requests from it. The setters
 * turn volts into counts; a 3-byte transfer in OnIoctl picks the channel from the sent bits and
 * packs its count into the received bytes. One mutex guards counts, settings and the conversion
 * counter, so inputs can change from another thread between transfers.
 */
#include "sim/sim_mcp3204.h"

#include <linux/spi/spidev.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvalin::sim {

SimMCP3204::SimMCP3204()
{
    // A board at room temperature on half light with charged batteries.
    SetExtBatteryVoltage(12.6);
    SetIntBatteryVoltage(12.3);
    SetLight(50.0);
    SetTemperature(25.0);
}

void SimMCP3204::SetVoltage(int channel, double volts)
{
    // Half the reference, 1.65 V, gives 2048; the full 3.3 V gives 4096, one more than 12 bits
    // hold, and SetRaw clips it to 4095.
    SetRaw(channel, static_cast<int>(std::lround(volts / kReference * 4096.0)));
}

void SimMCP3204::SetRaw(int channel, int raw)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_raw[channel & 7] = std::clamp(raw, 0, 4095);
}

int SimMCP3204::Raw(int channel) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_raw[channel & 7];
}

void SimMCP3204::SetFailing(bool failing)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_failing = failing;
}

int SimMCP3204::Conversions() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_conversions;
}

uint8_t SimMCP3204::Mode() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_mode;
}

uint32_t SimMCP3204::MaxSpeedHz() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_speed;
}

int SimMCP3204::OnIoctl(int, unsigned long request, void* arg)
{
    if (!arg)
        return -EFAULT;
    std::lock_guard<std::mutex> lk(m_mutex);
    switch (request) {
    case SPI_IOC_WR_MODE:
        m_mode = *static_cast<uint8_t*>(arg);
        return 0;
    case SPI_IOC_RD_MODE:
        *static_cast<uint8_t*>(arg) = m_mode;
        return 0;
    case SPI_IOC_RD_BITS_PER_WORD:
        *static_cast<uint8_t*>(arg) = 8;
        return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        m_speed = *static_cast<uint32_t*>(arg);
        return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ:
        *static_cast<uint32_t*>(arg) = m_speed;
        return 0;
    default:
        break;
    }
    if (request != SPI_IOC_MESSAGE(1))
        return -ENOTTY;
    // Tested after the settings, so mode and speed still answer while conversions fail.
    if (m_failing)
        return -EIO;
    auto* tr = static_cast<spi_ioc_transfer*>(arg);
    if (tr->len != 3 || !tr->tx_buf)
        return -EINVAL;
    const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(tr->tx_buf));
    uint8_t rx[3] = {0xFF, 0xFF, 0xFF};
    // Start bit, then single-ended/differential and D2 in byte 0, D1 D0 on top
    // of byte 1. Until the start bit the output floats (ones); after the
    // channel bits comes a null bit and then the 12 result bits.
    if (tx[0] & 0x04) {
        // The bytes 0x06 0x80 ask for channel 2 single-ended: D2 is 0 and the top two bits of byte
        // 1 are 10.
        int ch = ((tx[0] & 0x01) << 2) | (tx[1] >> 6);
        // D2 is dropped by the mask, since there are four channels; a differential request reads
        // 0.
        int value = (tx[0] & 0x02) ? m_raw[ch & 3] : 0;
        // The three ones on top stand for the floating output and bit 4 is the null bit: 2048
        // arrives as 0xE8 0x00.
        rx[1] = static_cast<uint8_t>(0xE0 | ((value >> 8) & 0x0F));
        rx[2] = static_cast<uint8_t>(value & 0xFF);
        ++m_conversions;
    }
    if (tr->rx_buf)
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(tr->rx_buf)), rx, sizeof rx);
    return static_cast<int>(tr->len);
}

} // namespace korvalin::sim
