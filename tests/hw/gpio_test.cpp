/*
 * Checks pin access from the bottom up: the sysfs file helpers, then GPIO on top of either the
 * driver or the sysfs pins, then waiting for pin changes. GPIO settles on its route when it is
 * constructed, by whether the configuration device opens, so a test calls AttachConfig for the
 * driver, or AttachGpio alone for sysfs, before it creates the object. Levels are then compared
 * with what the simulation recorded in cfg or state.
 */
#include "hw/gpio.h"
#include "hw/sysfs.h"

#include "board_fixture.h"
#include "said.h"
#include "support/log_capture.h"

#include <cerrno>
#include <fstream>

namespace korvalin {
namespace {

using test::BoardTest;

TEST(Sysfs, ReadsAndWritesPlainAttributeFiles) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    auto dir = std::filesystem::temp_directory_path() / ("korvalin_sysfs_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "attr").string();
    { std::ofstream(path) << "42\n"; }
    EXPECT_EQ(sysfs_read_int(path.c_str()), 42);
    EXPECT_EQ(sysfs_read_bool(path.c_str()), 1);

    EXPECT_EQ(sysfs_write_int(path.c_str(), -17), 0);
    EXPECT_EQ(sysfs_read_int(path.c_str()), -17);
    EXPECT_EQ(sysfs_write_bool(path.c_str(), false), 0);
    EXPECT_EQ(sysfs_read_bool(path.c_str()), 0);

    // A read fills at most size - 1 bytes, to leave room for the terminator: 8 bytes hold 7 of the
    // 10 characters. Size 0 leaves no room even for that and is refused.
    char buf[8];
    EXPECT_EQ(sysfs_read(path.c_str(), buf, 0), -1);
    { std::ofstream(path) << "abcdefghij"; }
    EXPECT_EQ(sysfs_read(path.c_str(), buf, sizeof buf), 7); // size - 1, terminated
    EXPECT_STREQ(buf, "abcdefg");
    { std::ofstream(path, std::ios::trunc); }
    EXPECT_EQ(sysfs_read_int(path.c_str()), -1); // nothing read

    std::string missing = (dir / "missing").string();
    test::LogCapture log;
    EXPECT_EQ(sysfs_read_int(missing.c_str()), -1);
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"sysfs: Can not open " + missing});
    EXPECT_EQ(test::LevelOf(log, "sysfs: Can not open"), wxLOG_Error);
    std::filesystem::remove_all(dir);
}

TEST_F(BoardTest, GpioPinPathTooLongIsRefusedWithoutOpening) {
    AttachGpio();
    // "<dir>/" + pin + "/value" must stay below 128 characters.
    size_t room = 127 - std::string(hw::kGpioSysfsDir).size() - 1 - 6;
    std::string fits(room, 'x'), tooLong(room + 1, 'x');
    test::LogCapture log;
    EXPECT_EQ(sysfs_gpio_read(tooLong.c_str()), -1);
    EXPECT_EQ(sysfs_gpio_write(tooLong.c_str(), true), -1);
    // The refusal is silent, which shows that no open was tried: a failed open is logged, as the
    // shorter name proves below.
    EXPECT_EQ(test::Said(log), std::vector<std::string>{});
    EXPECT_EQ(sysfs_gpio_read(fits.c_str()), -1); // fits, but no such pin
    EXPECT_TRUE(log.Contains("sysfs: Can not open")) << log.Text();
}

TEST_F(BoardTest, WithoutTheDriverLinesFallBackToSysfsPins) {
    AttachGpio();
    test::LogCapture said;
    GPIO io(hw::kFpgaConfigDevice);
    EXPECT_TRUE(said.Contains("gpio:*** Error: Can not open device /dev/fpga_config.0")) << said.Text();
    ASSERT_FALSE(io.HasDriver());

    struct Pin {
        int (GPIO::*set)(bool);
        int (GPIO::*get)();
        const char* pin;
    } pins[] = {
        {&GPIO::SetRelayEn, &GPIO::GetRelayEn, "relay_en"},
        {&GPIO::SetRs485Sel, &GPIO::GetRs485Sel, "rs485_sel"},
        {&GPIO::SetExtIoEn, &GPIO::GetExtIoEn, "ext_io_en"},
        {&GPIO::SetWlanReset, &GPIO::GetWlanReset, "wlan_reset"},
        {&GPIO::SetGprsEn, &GPIO::GetGprsEn, "gprs_en"},
    };
    // Revision 2 is the one that inverts the external I/O enable on the driver route, so it would
    // expose an inversion here. The seam is global and must be reset afterwards, or later tests
    // would see this revision.
    g_cpuBoardRevisionSeam.Set([] { return 2; }); // sysfs is never inverted
    for (auto& p : pins) {
        SCOPED_TRACE(p.pin);
        EXPECT_EQ((io.*p.set)(true), 0);
        EXPECT_EQ(state.Line(p.pin), 1);
        EXPECT_EQ((io.*p.get)(), 1);
        EXPECT_EQ((io.*p.set)(false), 0);
        EXPECT_EQ(state.Line(p.pin), 0);
        EXPECT_EQ((io.*p.get)(), 0);
    }
    g_cpuBoardRevisionSeam.Set(nullptr);

    // Lines without a pin do nothing; their readers are not implemented.
    test::LogCapture log;
    EXPECT_EQ(io.SetLcdLamp(true), 0);
    EXPECT_EQ(io.SetWlanRts(true), 0);
    EXPECT_EQ(state.Line("line_1c"), -1);
    // The unimplemented readers return 1 whatever the line's state, so their result says nothing
    // about the hardware.
    EXPECT_EQ(io.GetWlanRts(), 1);
    EXPECT_EQ(io.GetLcdPower(), 1);
    EXPECT_TRUE(log.Contains("*** Warning Not implemented function called **"));

    gpio.SetPinError("relay_en", EIO);
    EXPECT_EQ(io.GetRelayEn(), -1);
    EXPECT_EQ(io.SetRelayEn(true), -1);
}

TEST_F(BoardTest, DriverLinesUseOneRequestEach) {
    AttachConfig();
    GPIO io(hw::kFpgaConfigDevice);
    ASSERT_TRUE(io.HasDriver());
    // SetExtIoEn is left out because its level depends on the board revision; it has a test of its
    // own.
    struct Line {
        int (GPIO::*set)(bool);
        unsigned nr;
    } lines[] = {
        {&GPIO::SetRelayEn, 0x1F}, {&GPIO::SetRs485Sel, 0x14}, {&GPIO::SetWlanReset, 0x17},
        {&GPIO::SetWlanDtr, 0x18}, {&GPIO::SetGprsEn, 0x19},   {&GPIO::SetLine1A, 0x1A},
        {&GPIO::SetWlanRts, 0x1B}, {&GPIO::SetLcdLamp, 0x1C},  {&GPIO::SetLcdInverter, 0x1D},
        {&GPIO::SetLcdPower, 0x1E},
    };
    for (auto& l : lines) {
        SCOPED_TRACE(l.nr);
        // The line number fills the low byte: 0x1F for the relay gives request 0x40046B1F.
        unsigned long request = 0x40046B00UL | l.nr;
        EXPECT_EQ((io.*l.set)(true), 0);
        EXPECT_EQ(cfg.LineValue(request), 1);
        EXPECT_EQ((io.*l.set)(false), 0);
        EXPECT_EQ(cfg.LineValue(request), 0);
    }
    test::LogCapture log;
    EXPECT_EQ(io.GetRelayEn(), 1); // the driver cannot read lines back
    EXPECT_TRUE(log.Contains("Not implemented"));
}

TEST_F(BoardTest, ExternalIoEnableIsInvertedOnRevisionTwoBoards) {
    AttachConfig();
    GPIO io(hw::kFpgaConfigDevice);
    const unsigned long request = 0x40046B15UL;
    for (int rev : {0, 1, 2, 3}) {
        // A static needs no capture, so the lambda can still convert to a plain function pointer
        // while the revision changes from pass to pass.
        static int s_rev;
        s_rev = rev;
        g_cpuBoardRevisionSeam.Set([] { return s_rev; });
        io.SetExtIoEn(true);
        EXPECT_EQ(cfg.LineValue(request), rev == 2 ? 0 : 1) << "revision " << rev;
        io.SetExtIoEn(false);
        EXPECT_EQ(cfg.LineValue(request), rev == 2 ? 1 : 0) << "revision " << rev;
    }
    g_cpuBoardRevisionSeam.Set(nullptr);
}

TEST_F(BoardTest, SpiReadyThroughTheDriverIsActiveLowAndAFailedQueryIsNotReady) {
    AttachConfig();
    GPIO io(hw::kFpgaConfigDevice);
    state.SetSpiReady(true);
    EXPECT_TRUE(io.IsSpiReady());
    state.SetSpiReady(false);
    EXPECT_FALSE(io.IsSpiReady());

    // The line is made ready first, so that the false below can only come from the failed query.
    state.SetSpiReady(true);
    sim::SimFpgaConfig::Faults f;
    f.failRequest = hw::kBoardGetPin;
    f.failErrno = EIO;
    cfg.SetFaults(f);
    test::LogCapture log;
    EXPECT_FALSE(io.IsSpiReady());
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"ioctl GET_PIN -1"});
    // The ready line is polled: a query that keeps failing is not said again.
    EXPECT_FALSE(io.IsSpiReady());
    EXPECT_EQ(test::Said(log).size(), 1u);
}

TEST_F(BoardTest, SpiReadyThroughSysfsAndAFailedReadIsNotReady) {
    AttachGpio();
    test::LogCapture quiet; // the driver's absence is said
    GPIO io(hw::kFpgaConfigDevice);
    state.SetSpiReady(true);
    EXPECT_TRUE(io.IsSpiReady());
    state.SetSpiReady(false);
    EXPECT_FALSE(io.IsSpiReady());
    // A failed pin read gives -1, which would count as ready if it were simply converted to bool.
    state.SetSpiReady(true);
    gpio.SetPinError("spi0_int", EIO);
    EXPECT_FALSE(io.IsSpiReady());
}

// The ready pin's edge events: a wait ends at the change, a change that came
// before it counts at once and only once, the time-out and a timed change
// both run on the program clock; a pin without an edge setting has none.
TEST_F(BoardTest, SpiReadyPinReportsItsChangesOnTheProgramClock) {
    AttachGpio();
    GpioPinEvents events(GPIO::kSpiReadyPin);
    ASSERT_TRUE(events.Available());
    const auto t0 = clock.Now();
    // With no change pending, the wait runs to its deadline and leaves the clock exactly there, 20
    // ms on.
    EXPECT_FALSE(events.WaitForChange(t0 + std::chrono::milliseconds(20)));
    EXPECT_EQ(clock.Now(), t0 + std::chrono::milliseconds(20));

    state.SetSpiReady(false);
    const auto t1 = clock.Now();
    EXPECT_TRUE(events.WaitForChange(t1 + std::chrono::seconds(1)));
    // The deadline has already been reached, so this only polls. It finds nothing because the wait
    // before it used up the change, and neither call moved the clock.
    EXPECT_FALSE(events.WaitForChange(t1));
    EXPECT_EQ(clock.Now(), t1);

    state.SetSpiReady(true, t1 + std::chrono::milliseconds(30));
    EXPECT_TRUE(events.WaitForChange(t1 + std::chrono::seconds(1)));
    // The wait ends at the change after 30 ms, not at its limit of one second.
    EXPECT_EQ(clock.Now(), t1 + std::chrono::milliseconds(30));
    EXPECT_EQ(sysfs_gpio_read(GPIO::kSpiReadyPin), 1);

    GpioPinEvents output("relay_en");
    EXPECT_FALSE(output.Available());
    EXPECT_FALSE(output.WaitForChange(clock.Now() + std::chrono::seconds(1)));
}

} // namespace
} // namespace korvalin
