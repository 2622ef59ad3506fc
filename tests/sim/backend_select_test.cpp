/*
 * Checks how a backend name selects between simulated hardware and the real system, and that the
 * choice is undone afterwards. SelectBackend changes program-wide state, namely the current sysio
 * backend, the process runner and the device-active flag, so the tests compare the addresses of
 * the installed objects and reset the state when they finish. A SimBoard supplies the simulated
 * side and has to outlive its use as the installed backend.
 */
#include "core/clock.h"
#include "core/process.h"
#include "hw/sysio.h"
#include "sim/backend_select.h"
#include "sim/sim_board.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <wx/log.h>

using namespace korvalin;
using namespace korvalin::sim;

namespace {

class CountingDevice : public sysio::SimDevice {
public:
    // Returns the count before raising it, so the first open yields 0 and the second 1.
    int OnOpen(const std::string& path, int) override
    {
        last = path;
        return opens++;
    }
    int opens = 0;
    std::string last;
};

class BackendSelectTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the global selection is dropped while
    // board and clock still exist.
    ~BackendSelectTest() override { ResetBackend(); }
    // Simulated devices keep time on the program's clock; here it stands still.
    ManualClock clock;
    // Declared after clock, which it refers to, and before board, so the board is built and
    // destroyed while the manual clock is in place.
    ScopedClock scopedClock{clock};
    SimBoard board;
    wxLogNull quiet;
};

} // namespace

TEST_F(BackendSelectTest, NamesOfTheBackend)
{
    // Names match exactly, with regard to case and blanks. Whatever else is given falls back to
    // the device; an empty value does so silently, other unknown ones with a message.
    struct Case {
        const char* value;
        BackendKind kind;
        bool message;
    } cases[] = {
        {"sim", BackendKind::Sim, false},       {"device", BackendKind::Device, false},
        {"", BackendKind::Device, false},       {"simulated", BackendKind::Device, true},
        {"SIM", BackendKind::Device, true},     {"sim ", BackendKind::Device, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        BackendChoice choice = ParseBackendName(c.value);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(!choice.message.empty(), c.message);
        if (c.message) {
            // The message has to quote the value, which makes the trailing blank in "sim "
            // visible.
            EXPECT_NE(choice.message.find(std::string("\"") + c.value + "\""), std::string::npos) << choice.message;
        }
    }
}

TEST_F(BackendSelectTest, SimInstallsTheBoard)
{
    // Starts from true, so that the false expected below shows that selecting the simulation
    // cleared the flag.
    SetDeviceBackendActive(true);
    auto dev = std::make_shared<CountingDevice>();
    board.AddDevice(dev, {"/dev/spidev0.1", "/dev/spidev0.2"});

    BackendChoice c = SelectBackend("sim", board);
    EXPECT_EQ(c.kind, BackendKind::Sim);
    EXPECT_EQ(&sysio::Get(), &board.Backend());
    EXPECT_EQ(&GetProcessRunner(), &board.Programs());
    EXPECT_FALSE(IsDeviceBackendActive());

    int fd = sysio::Open("/dev/spidev0.2", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev->last, "/dev/spidev0.2");
    sysio::Close(fd);

    // Nothing real runs in simulated mode, data-card tools least of all.
    EXPECT_FALSE(RunProgram({"df"}).started);
    // The same command that was refused above now succeeds, because a reply has been scripted for
    // it.
    board.Programs().Expect({"df"}, 0, "mmcblk0p1\n");
    EXPECT_EQ(RunProgram({"df"}).output, "mmcblk0p1\n");
}

TEST_F(BackendSelectTest, DeviceAndUnknownValuesInstallLibc)
{
    for (const char* value : {"device", "", "bogus"}) {
        SCOPED_TRACE(value);
        // Each round starts from the simulation, so the libc checks cannot pass merely because
        // nothing was installed.
        SelectBackend("sim", board);
        BackendChoice c = SelectBackend(value, board);
        EXPECT_EQ(c.kind, BackendKind::Device);
        EXPECT_EQ(c.message.empty(), std::string(value) != "bogus");
        EXPECT_EQ(&sysio::Get(), &sysio::Libc());
        EXPECT_EQ(&GetProcessRunner(), &RealRunner());
        EXPECT_TRUE(IsDeviceBackendActive());
    }
    ResetBackend();
    EXPECT_FALSE(IsDeviceBackendActive());
}

TEST(SimBoard, RegistersDevicesAndUninstallsItselfWhenGone)
{
    {
        SimBoard board;
        auto dev = std::make_shared<CountingDevice>();
        board.AddDevice(dev, {"/dev/fpga_config.0"});
        board.AddDeviceTree(dev, "/sys/devices/platform/korvalin-gpio/");
        EXPECT_EQ(board.Paths(), (std::vector<std::string>{"/dev/fpga_config.0", "/sys/devices/platform/korvalin-gpio/"}));
        // Only the directory was registered; a path beneath it counts as existing through its
        // prefix.
        EXPECT_TRUE(board.Backend().Exists("/sys/devices/platform/korvalin-gpio/relay_en/value"));

        wxLogNull quiet;
        SelectBackend("sim", board);
        EXPECT_EQ(&sysio::Get(), &board.Backend());
    }
    // The board is gone here and ResetBackend has not run yet, so the destructor alone must have
    // restored the real backend and runner.
    EXPECT_EQ(&sysio::Get(), &sysio::Libc());
    EXPECT_EQ(&GetProcessRunner(), &RealRunner());
    ResetBackend();
}
