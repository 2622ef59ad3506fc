/*
 * Checks the virtual keypad twice over: against a simulated uinput sink that records events, and
 * against the kernel's own uinput device where one can be opened. In the simulated tests a scoped
 * backend stands in for the system while the keypad lives, and the sink's event list is compared
 * with what was sent. The last test sends a key through the kernel and reads it back from the
 * matching event node, skipping itself when the device or node is unavailable.
 */
#include "core/config_keys.h"
#include "hw/uinput_keypad.h"
#include "sim/sim_board.h"
#include "sim/sim_uinput.h"
#include "said.h"
#include "support/eventually.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace korvalin;
using Event = sim::SimUInputSink::Event;

namespace {

class KeypadSinkTest : public ::testing::Test {
protected:
    // One sink answers under both paths, so events land in the same list whether the configured
    // device or the fallback is opened.
    void SetUp() override { m_board.AddDevice(m_sink, {"/dev/input/uinput", kUInputFallbackDevice}); }
    sim::SimBoard m_board;
    // Built from m_board, so it must be declared after it; members are destroyed in reverse order,
    // and the board outlives the scope.
    sysio::ScopedBackend m_backend{m_board.Backend()};
    std::shared_ptr<sim::SimUInputSink> m_sink = std::make_shared<sim::SimUInputSink>();
};

TEST_F(KeypadSinkTest, CreatesTheDeviceAndWritesKeyAndSyncEvents)
{
    {
        UInputKeypad keypad("/dev/input/uinput");
        ASSERT_TRUE(keypad.IsCreated());
        EXPECT_TRUE(m_sink->Created());
        EXPECT_EQ(m_sink->DeviceName(), kKeypadDeviceName);
        EXPECT_EQ(m_sink->BusType(), BUS_USB);
        EXPECT_TRUE(m_sink->HasEventType(EV_KEY));
        EXPECT_TRUE(m_sink->HasEventType(EV_REL));
        EXPECT_TRUE(m_sink->HasKey(KEY_ENTER));
        // 255 and 256 pin the upper edge of the plain key range: 255 is registered, 256 is not,
        // while the mouse buttons above it are enabled separately.
        EXPECT_TRUE(m_sink->HasKey(255));
        EXPECT_TRUE(m_sink->HasKey(BTN_LEFT));
        EXPECT_TRUE(m_sink->HasKey(BTN_BACK));
        EXPECT_FALSE(m_sink->HasKey(256));

        keypad.SendKey(KEY_F5, 1);
        keypad.SendKey(KEY_F5, 0);
        std::vector<Event> expected{{EV_KEY, KEY_F5, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_F5, 0}, {EV_SYN, SYN_REPORT, 0}};
        EXPECT_EQ(m_sink->Events(), expected);

        m_sink->ClearEvents();
        // A move also clicks: both axes share one sync report, then the left button's press and
        // release each get their own, seven events in all.
        keypad.MovePointer(5, -3);
        expected = {{EV_REL, REL_X, 5},     {EV_REL, REL_Y, -3}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_LEFT, 1},
                    {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_LEFT, 0}, {EV_SYN, SYN_REPORT, 0}};
        EXPECT_EQ(m_sink->Events(), expected);
    }
    EXPECT_FALSE(m_sink->Created()); // destroyed with the keypad
}

TEST_F(KeypadSinkTest, FallsBackToDevUinput)
{
    WriteConfig(keys::kKeyPadUinputDevice, "/nonexistent/uinput");
    test::LogCapture log;
    auto keypad = CreateKeypad();
    // Restored before the first assertion that can leave the test, so a failure does not pass the
    // bad path on to later tests.
    WriteConfig(keys::kKeyPadUinputDevice, keys::kKeyPadUinputDevice.def);
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"***** Unable to open /nonexistent/uinput"});
    EXPECT_EQ(test::LevelOf(log, "Unable to open"), wxLOG_Error);
    ASSERT_TRUE(keypad->IsCreated());
    keypad->SendKey(KEY_UP, 1);
    EXPECT_EQ(m_sink->Events().size(), 2u);
}

TEST(KeypadAbsent, NothingFailsWithoutAnyDevice)
{
    sim::SimBoard board;
    sysio::ScopedBackend backend(board.Backend());
    test::LogCapture log;
    UInputKeypad keypad("/nonexistent/uinput");
    keypad.SendKey(KEY_ENTER, 1);
    keypad.MovePointer(1, 1);
    // The whole log is compared, so the two sends after the failed open must add no message of
    // their own.
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"***** Unable to open /nonexistent/uinput"});
    EXPECT_FALSE(keypad.IsOpen());
}

TEST(KeypadSinkAttach, SinkOnlyWhenNoRealDevice)
{
    sim::SimBoard board;
    bool real = sim::RealUInputAvailable({"/dev/input/uinput", "/dev/uinput"});
    auto sink = sim::AttachKeypadSink(board);
    // A null sink is expected exactly when a real device is available, so this holds on either
    // kind of machine.
    EXPECT_EQ(sink == nullptr, real);
    if (sink) {
        auto paths = board.Paths();
        EXPECT_NE(std::find(paths.begin(), paths.end(), "/dev/uinput"), paths.end());
    }
}

// Finds the event node of the input device named name; empty when none.
std::string FindEventNode(const std::string& name)
{
    DIR* d = ::opendir("/dev/input");
    if (!d)
        return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, "event", 5) != 0)
            continue;
        std::string path = std::string("/dev/input/") + e->d_name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // An unreadable node is passed over, so missing permission gives the same empty result as
        // a missing device.
        if (fd < 0)
            continue;
        char n[256] = {};
        // Leaving out the last byte keeps the zero from the initialiser there, so even a cut-off
        // name is terminated for the comparison.
        if (::ioctl(fd, EVIOCGNAME(sizeof n - 1), n) >= 0 && name == n)
            found = path;
        ::close(fd);
        if (!found.empty())
            break;
    }
    ::closedir(d);
    return found;
}

// With a real uinput the keys must come out of the kernel's event device.
TEST(KeypadReal, KeysReachTheEventDevice)
{
    std::string path;
    for (const char* p : {"/dev/uinput", "/dev/input/uinput"}) {
        int fd = ::open(p, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            path = p;
            break;
        }
    }
    if (path.empty())
        GTEST_SKIP() << "no usable uinput device";
    UInputKeypad keypad(path);
    ASSERT_TRUE(keypad.IsCreated());
    // The kernel makes the event node on its own time.
    std::string node;
    test::Eventually([&] {
        node = FindEventNode(kKeypadDeviceName);
        return !node.empty();
    }, std::chrono::milliseconds(2000));
    if (node.empty())
        GTEST_SKIP() << "the created device's event node cannot be read";
    // Opened before the keys are sent, because an event node queues for a reader only what happens
    // after its open.
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    keypad.SendKey(KEY_F24, 1); // a key no desktop acts on
    keypad.SendKey(KEY_F24, 0);
    std::vector<Event> got;
    // Up to 50 polls of 20 ms, so about one second at most if fewer than four events arrive.
    for (int i = 0; i < 50 && got.size() < 4; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        input_event ev;
        // Drains what is queued; the non-blocking read returns -1 once empty, which ends the loop.
        // Timestamps are dropped so the events can be compared.
        while (::read(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev))
            got.push_back({ev.type, ev.code, ev.value});
    }
    ::close(fd);
    std::vector<Event> expected{{EV_KEY, KEY_F24, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_F24, 0}, {EV_SYN, SYN_REPORT, 0}};
    EXPECT_EQ(got, expected);
}

} // namespace
