/*
 * Tests the MCP3204 converter driver against simulated SPI devices, from the set-up requests to
 * raw counts and scaled quantities. A ScopedBackend routes the driver's system calls to a
 * SimBoard, so it has to be in place, with the device registered, before an MCP3204 is
 * constructed, because the constructor opens the path. One test swaps in a device with a fixed
 * reply to see the bytes on the wire, and another registers none to see the open fail.
 */
#include "hw/mcp3204.h"
#include "sim/sim_board.h"
#include "sim/sim_mcp3204.h"

#include "said.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>

using namespace korvalin;

namespace {

class MCP3204Test : public ::testing::Test {
protected:
    void SetUp() override { m_board.AddDevice(m_adc, {kMCP3204Device}); }

    sim::SimBoard m_board;
    // Declared after the board so that it is destroyed first and never outlives the board it
    // routes to.
    sysio::ScopedBackend m_backend{m_board.Backend()};
    std::shared_ptr<sim::SimMCP3204> m_adc = std::make_shared<sim::SimMCP3204>();
};

TEST_F(MCP3204Test, OpensInModeZeroAt500kHz)
{
    testing::internal::CaptureStdout();
    MCP3204 adc;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(adc.IsOpen());
    EXPECT_EQ(m_adc->Mode(), 0);
    EXPECT_EQ(m_adc->MaxSpeedHz(), 500000u);
    EXPECT_EQ(out, "spi mode: 0\nbits per word: 8\nmax speed: 500000 Hz (500 KHz)\n");
    // Before the first conversion the status and the stored counts are zero.
    EXPECT_EQ(adc.Status(), 0);
    EXPECT_EQ(adc.Raw(0), 0);
}

TEST_F(MCP3204Test, ScalesTheFourChannels)
{
    testing::internal::CaptureStdout();
    MCP3204 adc;
    testing::internal::GetCapturedStdout();
    m_adc->SetRaw(0, 3723); // 3723/4096*3.3*11 = 32.995 V
    m_adc->SetRaw(1, 0);
    m_adc->SetRaw(2, 4095);
    m_adc->SetRaw(3, 496);
    EXPECT_GE(adc.ConvertAll(), 0);
    EXPECT_EQ(m_adc->Conversions(), 4);
    EXPECT_EQ(adc.Raw(2), 4095);
    EXPECT_NEAR(adc.GetExtBatteryVoltage(), 32.995, 0.001);
    EXPECT_DOUBLE_EQ(adc.GetIntBatteryVoltage(), 0.0);
    // Light is a percentage of full scale: 4095 / 4096 * 100 = 99.976.
    EXPECT_NEAR(adc.GetLight(), 99.976, 0.0005);
    // 496 / 4096 * 3.3 = 0.3996 V; less the 0.395 V offset, at 0.0062 V per degree, that is about
    // 0.74.
    EXPECT_NEAR(adc.GetTemperature(), (0.3996 - 0.395) / 0.0062, 0.01);
    EXPECT_NEAR(adc.GetTemperature(), 0.74, 0.01);

    // Quantities set on the simulated board come back through the scaling.
    m_adc->SetExtBatteryVoltage(12.6);
    m_adc->SetTemperature(25.0);
    adc.ConvertAll();
    // The tolerances are just over one count: 3.3 * 11 / 4096 is about 0.0089 V, and 3.3 / 4096 /
    // 0.0062 about 0.13 degrees.
    EXPECT_NEAR(adc.GetExtBatteryVoltage(), 12.6, 0.01);
    EXPECT_NEAR(adc.GetTemperature(), 25.0, 0.15);
}

// A device that answers one transfer with fixed bytes and keeps what was sent.
class FixedReply : public sysio::SimDevice {
public:
    uint8_t sent[3] = {};
    int OnIoctl(int, unsigned long request, void* arg) override
    {
        // The set-up requests succeed without filling in a value, which is enough for the driver
        // to open.
        if (request != SPI_IOC_MESSAGE(1))
            return request == SPI_IOC_RD_MODE || request == SPI_IOC_RD_BITS_PER_WORD ||
                           request == SPI_IOC_WR_MODE || request == SPI_IOC_WR_MAX_SPEED_HZ ||
                           request == SPI_IOC_RD_MAX_SPEED_HZ
                       ? 0
                       : -ENOTTY;
        auto* tr = static_cast<spi_ioc_transfer*>(arg);
        std::memcpy(sent, reinterpret_cast<void*>(static_cast<uintptr_t>(tr->tx_buf)), 3);
        const uint8_t reply[3] = {0x55, 0x1A, 0x2B};
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(tr->rx_buf)), reply, 3);
        return 3;
    }
};

TEST(MCP3204Frame, CommandBytesAndResultBits)
{
    sim::SimBoard board;
    auto dev = std::make_shared<FixedReply>();
    board.AddDevice(dev, {kMCP3204Device});
    sysio::ScopedBackend backend(board.Backend());
    testing::internal::CaptureStdout();
    MCP3204 adc;
    testing::internal::GetCapturedStdout();
    int value = -1;
    EXPECT_GE(adc.Convert(3, value), 0);
    // The low four bits of the second byte come first, then the whole third byte: 0x1A gives 0xA
    // and 0x2B follows. The rest of the reply is dropped.
    EXPECT_EQ(value, 0xA2B);
    EXPECT_EQ(dev->sent[0], 0x06);
    // The channel sits in the top two bits: 3 << 6 = 0xC0.
    EXPECT_EQ(dev->sent[1], 0xC0);
    EXPECT_EQ(dev->sent[2], 0x00);
}

TEST_F(MCP3204Test, FailedConversionsKeepTheLastValues)
{
    testing::internal::CaptureStdout();
    MCP3204 adc;
    testing::internal::GetCapturedStdout();
    m_adc->SetRaw(2, 2048);
    adc.ConvertAll();
    m_adc->SetFailing(true);
    // A failed conversion that still stored its result would turn the 2048 into 100, and the light
    // from 50 % into about 2.4 %.
    m_adc->SetRaw(2, 100);
    test::LogCapture log;
    EXPECT_LT(adc.ConvertAll(), 0);
    // Every channel failed: one line, the others counted.
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"Exception: mcp3204.cpp:68 MCP3204::Convert failed"});
    EXPECT_EQ(test::LevelOf(log, "MCP3204::Convert failed"), wxLOG_Error);
    EXPECT_EQ(adc.Raw(2), 2048);
    EXPECT_DOUBLE_EQ(adc.GetLight(), 50.0);
}

TEST(MCP3204Absent, ConverterThatCannotBeOpened)
{
    sim::SimBoard board; // nothing registered on the path
    sysio::ScopedBackend backend(board.Backend());
    test::LogCapture log;
    MCP3204 adc("/nonexistent/spidev9.9");
    const std::vector<std::string> said = test::Said(log);
    ASSERT_EQ(said.size(), 1u) << log.Text();
    // rfind with position 0 is a prefix test; the text after the path is left open.
    EXPECT_EQ(said[0].rfind("**** Error: Can't open device /nonexistent/spidev9.9 ", 0), 0u) << said[0];
    EXPECT_EQ(test::LevelOf(log, "Can't open device"), wxLOG_Error);
    int v = 7;
    EXPECT_LT(adc.Convert(0, v), 0);
    EXPECT_EQ(v, 7);
    // With the count still at zero only the offset is left, about -63.7 degrees.
    EXPECT_DOUBLE_EQ(adc.GetTemperature(), -0.395 / 0.0062);
}

} // namespace
