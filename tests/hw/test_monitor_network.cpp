#include "support/eventually.h"
#include "core/clock.h"
#include "core/message.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "hw/monitor_network.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace korvalin;
using namespace std::chrono_literals;

namespace {

using korvalin::test::Eventually;

size_t ListedWorkers()
{
    std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
    return g_workerThreads.size();
}

class MonitorNetworkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ListedWorkers(), 0u); }
    void TearDown() override
    {
        EXPECT_TRUE(StopAllZelThreads());
        EXPECT_TRUE(Eventually([] { return ListedWorkers() == 0; }));
    }
};

TEST_F(MonitorNetworkTest, QuitIsSeenWhenTheReceiveWaitRunsOut)
{
    ManualClock clock;
    {
        ScopedClock scoped(clock);
        MonitorNetwork::Connect(0, 0);
        ASSERT_NE(MonitorNetwork::Instance(), nullptr);
        // It has reached its receive, which waits on the program clock.
        ASSERT_TRUE(Eventually([&] { return clock.NextDeadline() != Clock::kNoDeadline; }));
        EXPECT_EQ(clock.NextDeadline() - clock.Now(), MonitorNetwork::kReceiveWait);
        ASSERT_TRUE(MonitorNetwork::PostMessage(new Message(MSG_THREAD_QUIT)));
        MonitorNetwork::Connect(0, 0); // one instance only
        EXPECT_EQ(ListedWorkers(), 1u);

        clock.Advance(MonitorNetwork::kReceiveWait - 50ms);
        std::this_thread::sleep_for(100ms);
        EXPECT_NE(MonitorNetwork::Instance(), nullptr) << "ended before its receive wait ran out";
        clock.Advance(50ms);
        bool ended = Eventually([&] {
            clock.AdvanceWhenIdle(); // through the mailbox's own short waits
            return MonitorNetwork::Instance() == nullptr;
        });
        EXPECT_TRUE(ended);
        EXPECT_TRUE(Eventually([] { return ListedWorkers() == 0; }));
    }
}

TEST_F(MonitorNetworkTest, PostWithoutInstanceDeletesTheMessage)
{
    EXPECT_FALSE(MonitorNetwork::PostMessage(new Message(MSG_NETWORK_CHANGED)));
    EXPECT_FALSE(MonitorNetwork::WaitUntilState(0, 10));
}

// Counts network-changed events queued on it.
class Screen : public wxEvtHandler {
public:
    Screen() { Bind(zelEVT_NETWORK_CHANGED, [this](ZelEvent& ev) { seen += ev.intValue == 0 ? 1 : 1000; }); }
    int seen = 0;
};

bool SetLoopback(bool up)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(up ? (req.ifr_flags | IFF_UP) : (req.ifr_flags & ~IFF_UP));
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    if (s >= 0)
        ::close(s);
    return ok;
}

// In a private network namespace, taking lo up and down adds and removes its
// addresses: the screen must hear of it.
int ScreenHearsOfAddresses()
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return 77;
    Screen screen;
    UIMessageServer::Connect(&screen, 0, 0);
    MonitorNetwork::Connect(0, 0);
    // The monitor binds its socket on its own thread some time after
    // Connect; changes made before that are not seen, so keep changing.
    bool heard = false;
    bool up = false;
    for (int i = 0; i < 50 && !heard; ++i) {
        up = !up;
        if (!SetLoopback(up))
            return 2;
        heard = Eventually(
            [&] {
                wxTheApp->ProcessPendingEvents(); // never on an empty handler queue
                return screen.seen > 0;
            },
            100ms);
    }
    int seen = screen.seen;
    UIMessageServer::Disconnect();
    MonitorNetwork::Disconnect();
    // One more change wakes the monitor, which then sees it must stop.
    SetLoopback(!up);
    if (!Eventually([] { return ListedWorkers() == 0; }))
        return 4;
    return heard && seen < 1000 ? 0 : 3;
}

TEST_F(MonitorNetworkTest, AddressChangeReachesTheScreen)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(ScreenHearsOfAddresses());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "unprivileged network namespaces are not allowed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
