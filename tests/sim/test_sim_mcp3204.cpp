/*
 * Checks a simulated four-channel, 12-bit converter through the same open and ioctl calls that a
 * real SPI device takes. The board's backend is installed for the scope of the test, so the device
 * path leads to the simulated part. Inputs are set directly on the device object and read back
 * over the bus.
 */
#include "sim/sim_board.h"
#include "sim/sim_mcp3204.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/spi/spidev.h>

#include <cstring>

using namespace korvalin;

namespace {

// One raw 3-byte exchange; the received bytes.
std::array<uint8_t, 3> Exchange(int fd, uint8_t b0, uint8_t b1)
{
    uint8_t tx[3] = {b0, b1, 0};
    std::array<uint8_t, 3> rx{};
    spi_ioc_transfer tr{};
    tr.tx_buf = reinterpret_cast<uintptr_t>(tx);
    tr.rx_buf = reinterpret_cast<uintptr_t>(rx.data());
    tr.len = 3;
    EXPECT_EQ(sysio::Ioctl(fd, SPI_IOC_MESSAGE(1), &tr), 3);
    return rx;
}

TEST(SimMCP3204Test, ChannelsAndClipping)
{
    sim::SimBoard board;
    auto adc = std::make_shared<sim::SimMCP3204>();
    board.AddDevice(adc, {"/dev/spidev0.8"});
    sysio::ScopedBackend backend(board.Backend());
    int fd = sysio::Open("/dev/spidev0.8", O_RDWR);
    ASSERT_GE(fd, 0);

    // Half scale: 2048 of 4096 steps, so the reference is twice 1.65 V.
    adc->SetVoltage(0, 1.65);
    adc->SetVoltage(1, 5.0);  // above the reference
    adc->SetVoltage(2, -0.2); // below ground
    adc->SetRaw(3, 0xA2B);
    EXPECT_EQ(adc->Raw(0), 2048);
    EXPECT_EQ(adc->Raw(1), 4095);
    EXPECT_EQ(adc->Raw(2), 0);

    // The channel number sits in the top two bits of the second byte. The result 0xA2B comes back
    // split as 0x0A and 0x2B.
    auto rx = Exchange(fd, 0x06, 3 << 6);
    EXPECT_EQ(rx[1] & 0x1F, 0x0A); // null bit, then the top four result bits
    EXPECT_EQ(rx[2], 0x2B);
    rx = Exchange(fd, 0x06, 0);
    EXPECT_EQ(((rx[1] & 0x0F) << 8) | rx[2], 2048);
    rx = Exchange(fd, 0x00, 0); // no start bit: the output floats
    EXPECT_EQ(rx[2], 0xFF);
    // The exchange without a start bit is not counted.
    EXPECT_EQ(adc->Conversions(), 2);

    adc->SetFailing(true);
    spi_ioc_transfer tr{};
    EXPECT_LT(sysio::Ioctl(fd, SPI_IOC_MESSAGE(1), &tr), 0);
    sysio::Close(fd);
}

} // namespace
