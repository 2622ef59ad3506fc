/*
 * Drives the simulated FPGA through device calls: SPI transfers, configuration ioctls and sysfs
 * pin files. The register, configuration and pin devices are separate objects attached to one
 * backend, and they share one SimFpgaState, so a change made through one shows up in another. Time
 * comes from a manual clock that the tests move by hand. The last test puts the drivers on a whole
 * simulated board and takes them from configuration to a read of the sample stream.
 */
#include "sim/sim_fpga_config.h"
#include "sim/sim_fpga_reg.h"
#include "sim/sim_fpga_state.h"
#include "sim/sim_gpio.h"

#include "core/clock.h"
#include "hw/board_ioctl.h"
#include "hw/sysio.h"

#include <gtest/gtest.h>
#include <linux/spi/spidev.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace korvalin::sim {
namespace {

class SimFpgaTest : public ::testing::Test {
protected:
    SimFpgaTest() {
        reg.Attach(backend);
        cfg.Attach(backend);
        gpio.Attach(backend);
    }
    // Sends the command byte and the data byte as two transfers of one message. Success returns
    // the total length, 2 for the default lengths. The receive byte replaces data whatever the
    // result, so a caller must set data again before the next write.
    int Xfer(int fd, std::uint8_t cmd, std::uint8_t& data, unsigned len = 1) {
        std::uint8_t tx0 = cmd, tx1 = data, rx1 = 0;
        spi_ioc_transfer x[2] = {};
        x[0].tx_buf = reinterpret_cast<std::uintptr_t>(&tx0);
        x[0].len = len;
        x[1].tx_buf = reinterpret_cast<std::uintptr_t>(&tx1);
        x[1].rx_buf = reinterpret_cast<std::uintptr_t>(&rx1);
        x[1].len = 1;
        int r = sysio::Ioctl(fd, SPI_IOC_MESSAGE(2), x);
        data = rx1;
        return r;
    }

    // Members are built in this order and destroyed in reverse, so the clock and the backend
    // outlive the scopes that refer to them, and the state outlives the three devices that share
    // it.
    ManualClock clock;
    ScopedClock scopedClock{clock};
    sysio::SimBackend backend;
    sysio::ScopedBackend scopedBackend{backend};
    SimFpgaState state;
    SimFpgaReg reg{state};
    SimFpgaConfig cfg{state};
    SimGpio gpio{state};
};

TEST_F(SimFpgaTest, RegisterFileFramingAndWhatItAnswers) {
    int fd = sysio::Open(hw::kFpgaRegDevice, O_RDWR);
    ASSERT_GE(fd, 0);
    std::uint8_t v = 0;
    EXPECT_EQ(Xfer(fd, 0x5E, v), -1); // SPI mode 0
    EXPECT_EQ(errno, EINVAL);
    std::uint8_t mode = SPI_MODE_1;
    ASSERT_EQ(sysio::Ioctl(fd, SPI_IOC_WR_MODE, &mode), 0);

    EXPECT_EQ(Xfer(fd, 0x5E, v), 2);
    EXPECT_EQ(v, 0xFF); // not configured: nothing drives the line
    state.SetConfigured(true);
    EXPECT_EQ(Xfer(fd, 0x5E, v), 2);
    EXPECT_EQ(v, 0x95);
    v = 0;
    EXPECT_EQ(Xfer(fd, 0x20, v), -1); // neither read nor write
    EXPECT_EQ(Xfer(fd, 0x40, v, 2), -1); // address transfer of two bytes
    v = 0xC7;
    // Bit 7 of the command asks for a write, bit 6 for a read, and the low bits name the register:
    // 0x8D writes register 0x0D and 0x4D reads it. Of 0xC7 only 0x47 comes back.
    EXPECT_EQ(Xfer(fd, 0x8D, v), 2);
    EXPECT_EQ(state.ExtOut(), 0xC7);
    EXPECT_EQ(Xfer(fd, 0x4D, v), 2);
    EXPECT_EQ(v, 0x47); // bit 7 does not read back

    // The count covers the next two transfers only; the third one below works again without any
    // reset.
    reg.FailTransfers(EIO, 2);
    EXPECT_EQ(Xfer(fd, 0x5E, v), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Xfer(fd, 0x5E, v), -1);
    EXPECT_EQ(Xfer(fd, 0x5E, v), 2);
    sysio::Close(fd);

    // Reset by nCONFIG clears the register file.
    int c = sysio::Open(hw::kFpgaConfigDevice, O_RDWR);
    std::uint8_t low = 0;
    EXPECT_EQ(sysio::Ioctl(c, hw::kFpgaCfgSetNConfig, &low), 0);
    EXPECT_FALSE(state.IsConfigured());
    EXPECT_EQ(state.PeekRegister(0x0D), 0);
    sysio::Close(c);
}

TEST_F(SimFpgaTest, HandshakeTimingRunsOnTheProgramClock) {
    cfg.SetNStatusDelay(std::chrono::microseconds(25));
    cfg.SetImageSize(8);
    int c = sysio::Open(hw::kFpgaConfigDevice, O_RDWR);
    // The byte starts at 0xEE, so a request that leaves it untouched cannot pass for a level of 0
    // or 1.
    auto line = [&](unsigned long req) {
        std::uint8_t b = 0xEE;
        EXPECT_EQ(sysio::Ioctl(c, req, &b), 0);
        return b;
    };
    auto set = [&](unsigned long req, std::uint8_t v) { EXPECT_EQ(sysio::Ioctl(c, req, &v), 0); };
    set(hw::kFpgaCfgSetNConfig, 0);
    EXPECT_EQ(line(hw::kFpgaCfgGetNStatus), 0);
    EXPECT_EQ(line(hw::kFpgaCfgGetConfDone), 0);
    set(hw::kFpgaCfgSetNConfig, 1);
    // 24 µs after nCONFIG goes high the line is still low; one more microsecond reaches the delay
    // of 25 and it rises.
    clock.Advance(std::chrono::microseconds(24));
    EXPECT_EQ(line(hw::kFpgaCfgGetNStatus), 0);
    clock.Advance(std::chrono::microseconds(1));
    EXPECT_EQ(line(hw::kFpgaCfgGetNStatus), 1);
    // Four of the eight image bytes are not enough; the second write completes the count and marks
    // the FPGA configured.
    EXPECT_EQ(sysio::Write(c, "abcd", 4), 4);
    EXPECT_EQ(line(hw::kFpgaCfgGetConfDone), 0);
    EXPECT_EQ(sysio::Write(c, "efgh", 4), 4);
    EXPECT_EQ(line(hw::kFpgaCfgGetConfDone), 1);
    EXPECT_TRUE(state.IsConfigured());
    std::uint8_t b = 0;
    EXPECT_EQ(sysio::Ioctl(c, 0x40046B30UL, &b), -1);
    EXPECT_EQ(errno, ENOTTY);
    sysio::Close(c);

    SimFpgaConfig::Faults f;
    f.refuseOpenErrno = ENODEV;
    cfg.SetFaults(f);
    EXPECT_EQ(sysio::Open(hw::kFpgaConfigDevice, O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(SimFpgaTest, SysfsPinsShareTheirLevelWithTheDriverLines) {
    const std::string dir = hw::kGpioSysfsDir;
    int c = sysio::Open(hw::kFpgaConfigDevice, O_RDWR);
    std::uint8_t one = 1;
    EXPECT_EQ(sysio::Ioctl(c, 0x40046B1FUL, &one), 0); // relay-board power through the driver
    sysio::Close(c);

    int fd = sysio::Open(dir + "/relay_en/value", O_RDONLY);
    ASSERT_GE(fd, 0);
    char text[8] = {};
    EXPECT_EQ(sysio::Read(fd, text, sizeof text), 2);
    EXPECT_STREQ(text, "1\n");
    // The first read took both the digit and the newline, so this one finds the end of the file.
    EXPECT_EQ(sysio::Read(fd, text, sizeof text), 0);
    sysio::Close(fd);

    fd = sysio::Open(dir + "/relay_en/value", O_WRONLY);
    EXPECT_EQ(sysio::Write(fd, "0\n", 2), 2);
    EXPECT_EQ(state.Line("relay_en"), 0);
    EXPECT_EQ(sysio::Write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    sysio::Close(fd);

    fd = sysio::Open(dir + "/spi0_int/value", O_WRONLY);
    EXPECT_EQ(sysio::Write(fd, "1", 1), -1); // an input
    sysio::Close(fd);
    EXPECT_EQ(sysio::Open(dir + "/no_such_pin/value", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sysio::Open(dir + "/relay_en/direction", O_RDONLY), -1);

    state.SetWakeKey(true); // reads 0 while pressed
    fd = sysio::Open(dir + "/cpu_wkup_3v3/value", O_RDONLY);
    EXPECT_EQ(sysio::Read(fd, text, 1), 1);
    EXPECT_EQ(text[0], '0');
    sysio::Close(fd);
}

} // namespace
} // namespace korvalin::sim

#include "hw/fpga_reg.h"
#include "hw/spi1dma.h"
#include "sim/sim_board_io.h"
#include "support/log_capture.h"

#include <fstream>
#include <unistd.h>

namespace korvalin::sim {
namespace {

// The drivers find the whole FPGA side on a board and bring it up.
TEST(SimBoardIo, DriversBringUpTheBoardFromStartUpToTheStream) {
    ManualClock clock;
    clock.SetAutoAdvance(true);
    ScopedClock sc(clock);
    // The process id keeps parallel runs from sharing one file. The temporary stream below is
    // destroyed at the end of its statement, so the image is flushed and closed before the driver
    // opens it.
    std::string image = ::testing::TempDir() + "korvalin_board_io_" + std::to_string(::getpid()) + ".rbf";
    { std::ofstream(image) << std::string(3000, 'r'); }
    {
        SimBoard board;
        SimBoardIo io = AddBoardIoDevices(board);
        sysio::ScopedBackend sb(board.Backend());
        io.state->SetFirmwareVersion(7);

        test::LogCapture log;
        FPGAReg fpga(hw::kFpgaRegDevice, image.c_str());
        fpga.Init(true);
        auto r = MakeSpi1Reader(); // the older node is not on this board
        EXPECT_TRUE(log.Contains("FPGA firmware version: 7")) << log.Text();
        ASSERT_NE(dynamic_cast<Spi1DMA_LINUX35*>(r.get()), nullptr);

        fpga.SetAdcEnable(0x3FFF);
        r->Start();
        fpga.Spi1(true);
        clock.Advance(std::chrono::milliseconds(100));
        std::uint8_t buf[4096];
        EXPECT_EQ(r->Read(buf, sizeof buf, 73), 4096);
        fpga.Spi1(false);
        EXPECT_GT(r->Read(buf, sizeof buf, 73), 0); // the rest of the last block
        r->Flush();
        r->Stop();
    }
    std::remove(image.c_str());
}

} // namespace
} // namespace korvalin::sim
