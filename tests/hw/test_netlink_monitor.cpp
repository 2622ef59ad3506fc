/*
 * Tests the netlink message walker on hand-built datagrams and the address monitor on real netlink
 * sockets. The walker test needs no socket, while the deadline test runs WaitOnce on a second
 * thread and moves a manual clock under it. The live test takes the loopback interface up and down
 * in a forked child with its own network namespace. That child reports through its exit code and a
 * pipe, since a failed assertion there would not reach the parent's results.
 */
#include "core/clock.h"
#include "hw/netlink_monitor.h"
#include "hw/network_mode.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;

namespace {

// Appends one netlink message of the given type with payload bytes; declared
// overrides the length field (to make it lie).
void AddMessage(std::vector<unsigned char>& d, uint16_t type, size_t payload, long declared = -1)
{
    nlmsghdr h{};
    h.nlmsg_len = static_cast<uint32_t>(declared >= 0 ? static_cast<size_t>(declared) : sizeof h + payload);
    h.nlmsg_type = type;
    const auto* p = reinterpret_cast<const unsigned char*>(&h);
    d.insert(d.end(), p, p + sizeof h);
    d.insert(d.end(), payload, 0xA5);
    // Messages start on 4-byte boundaries, but the length field leaves the padding out: 16 + 41 =
    // 57 is declared and 60 bytes are stored.
    while (d.size() % 4)
        d.push_back(0);
}

// len is separate from the vector so that a test can present a datagram cut short.
std::vector<uint16_t> Walk(const std::vector<unsigned char>& d, size_t len)
{
    std::vector<uint16_t> types;
    WalkNetlinkMessages(d.data(), len, [&](uint16_t t) { types.push_back(t); });
    return types;
}

TEST(NetlinkWalker, SyntheticDatagrams)
{
    std::vector<unsigned char> two;
    AddMessage(two, RTM_NEWADDR, 40);
    AddMessage(two, RTM_DELADDR, 41); // unaligned length, padded
    EXPECT_EQ(Walk(two, two.size()), (std::vector<uint16_t>{RTM_NEWADDR, RTM_DELADDR}));
    EXPECT_EQ(CountAddressNotifications(two.data(), two.size()), 2);

    std::vector<unsigned char> others;
    AddMessage(others, RTM_NEWLINK, 32);
    AddMessage(others, RTM_NEWROUTE, 28);
    AddMessage(others, NLMSG_DONE, 4);
    EXPECT_EQ(Walk(others, others.size()).size(), 3u);
    EXPECT_EQ(CountAddressNotifications(others.data(), others.size()), 0);

    // The length of the second message runs past the datagram.
    std::vector<unsigned char> truncated;
    AddMessage(truncated, RTM_NEWADDR, 40);
    AddMessage(truncated, RTM_NEWADDR, 8, 400);
    AddMessage(truncated, RTM_DELADDR, 8);
    // The walk ends at the message claiming 400 bytes, so the RTM_DELADDR behind it is not
    // reached.
    EXPECT_EQ(CountAddressNotifications(truncated.data(), truncated.size()), 1);

    // The last message's padding may be missing from the datagram.
    std::vector<unsigned char> unpadded;
    AddMessage(unpadded, RTM_NEWADDR, 4);
    AddMessage(unpadded, RTM_DELADDR, 5);
    // The messages take 20 and 21 bytes. Without the 3 bytes of padding the datagram is 41 long
    // and ends exactly with the second one.
    EXPECT_EQ(CountAddressNotifications(unpadded.data(), unpadded.size() - 3), 2);

    // A header claiming less than itself would never advance.
    std::vector<unsigned char> tiny;
    AddMessage(tiny, RTM_NEWADDR, 8, 3);
    AddMessage(tiny, RTM_NEWADDR, 8);
    // The walk stops at the bad header, so the well-formed message after it is not reported
    // either.
    EXPECT_EQ(Walk(tiny, tiny.size()).size(), 0u);

    // One byte less than the 16-byte header.
    EXPECT_EQ(Walk(two, 15).size(), 0u);
    EXPECT_EQ(WalkNetlinkMessages(nullptr, 100, nullptr), 0);
}

TEST(NetlinkMonitor, ReceiveWaitEndsAtTheDeadline)
{
    ManualClock clock;
    ScopedClock scoped(clock);
    std::unique_ptr<NetlinkAddressMonitor> mon;
    try {
        mon = std::make_unique<NetlinkAddressMonitor>();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no routing netlink socket: " << e.what();
    }
    // The 12 seconds run on the manual clock, while the 50 ms checks use real time and show that
    // the wait is still blocked. Advancing by 11 and then 1 reaches the deadline exactly.
    auto done = std::async(std::launch::async, [&] { return mon->WaitOnce(std::chrono::seconds(12)); });
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.Advance(std::chrono::seconds(11));
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.Advance(std::chrono::seconds(1));
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto r = done.get();
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.notifications, 0);
    // The socket is still usable for the next wait.
    auto again = std::async(std::launch::async, [&] { return mon->WaitOnce(std::chrono::seconds(1)); });
    // The second thread may work out its deadline only after the clock has moved, so a single
    // advance could fall too early; small steps go on until the wait ends.
    while (again.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        clock.Advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(again.get().timedOut);
}

// Runs body in a child process inside a fresh user and network namespace.
// The child's exit code: 0 success, 77 namespaces not allowed, else failure;
// it may write a reason into the pipe.
int InNetworkNamespace(int (*body)(int reasonFd), std::string& reason)
{
    int p[2];
    if (::pipe(p) != 0)
        return -1;
    pid_t pid = ::fork();
    // The child has to leave through _exit; returning would run the remaining tests a second time
    // in a copy of the process.
    if (pid == 0) {
        ::close(p[0]);
        // The user namespace is what lets an unprivileged process create a network namespace and
        // change interfaces in it.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            ::_exit(77);
        ::_exit(body(p[1]));
    }
    ::close(p[1]);
    char buf[256];
    ssize_t n;
    // Read to the end before waiting for the child, which could block on a full pipe. The end is
    // seen only because the parent has closed its own copy of the write end.
    while ((n = ::read(p[0], buf, sizeof buf)) > 0)
        reason.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal gives 128 plus its number, for example 139 for signal 11, apart from the
    // codes the body returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns the code so that a check can report and leave in one statement; if the write fails, the
// code still tells which step it was.
int Fail(int fd, const std::string& why, int code)
{
    (void)!::write(fd, why.data(), why.size());
    return code;
}

// Reads the flags first and changes IFF_UP alone, so the interface keeps its other flags.
bool SetLoopbackUp(bool up)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(up ? (req.ifr_flags | IFF_UP) : (req.ifr_flags & ~IFF_UP));
        ok = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(s);
    return ok;
}

// Runs in the child. Failures return 2 to 11, clear of the 77 that stands for a skipped test.
int LiveAddressChange(int fd)
{
    try {
        // A namespace of its own holds only the loopback interface.
        if (NetworkInfo(true).GetText() != "No network")
            return Fail(fd, "listing with only lo is not \"No network\"", 2);
        // Has to exist before lo changes, since netlink does not repeat earlier events to a socket
        // that joins later.
        NetlinkAddressMonitor mon;
        if (!SetLoopbackUp(true))
            return Fail(fd, "cannot bring lo up", 3);
        int seen = 0;
        // A wait may end without an address notification, so one empty result is not yet a
        // failure.
        for (int i = 0; i < 10 && seen == 0; ++i) {
            auto r = mon.WaitOnce(std::chrono::seconds(2));
            if (r.rejected || r.failed)
                return Fail(fd, "kernel notification not accepted", 4);
            seen += r.notifications;
        }
        if (seen == 0)
            return Fail(fd, "no address notification for lo", 5);
        // Read away the rest of the lo notifications (IPv6).
        while (!mon.WaitOnce(std::chrono::milliseconds(200)).timedOut) {
        }
        // lo is up with an address by now, and the listing must still leave it out.
        if (NetworkInfo(false).GetText() != "Ethernet:\nNo active network connection\n")
            return Fail(fd, "loopback listed", 6);

        // A process forging an address notification to the monitor's port.
        int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (s < 0)
            return Fail(fd, "no sender socket", 7);
        // A well-formed message of 16 + 8 = 24 bytes, so its content gives no reason to refuse it.
        // What differs is the sender: the kernel sends from port 0, this socket does not.
        struct {
            nlmsghdr h;
            ifaddrmsg a;
        } msg{};
        msg.h.nlmsg_len = sizeof msg;
        msg.h.nlmsg_type = RTM_NEWADDR;
        msg.a.ifa_family = AF_INET;
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_pid = mon.PortId();
        if (::sendto(s, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            ::close(s);
            return 0; // unicast between processes not allowed here: nothing to reject
        }
        ::close(s);
        // The queue was read until a wait timed out, so this result belongs to the forged message
        // and not to an older one.
        auto r = mon.WaitOnce(std::chrono::seconds(2));
        if (!r.rejected || r.notifications != 0)
            return Fail(fd, "forged notification accepted", 8);

        if (!SetLoopbackUp(false))
            return Fail(fd, "cannot bring lo down", 9);
        seen = 0;
        for (int i = 0; i < 10 && seen == 0; ++i)
            seen += mon.WaitOnce(std::chrono::seconds(2)).notifications;
        if (seen == 0)
            return Fail(fd, "no notification for the removed address", 10);
        return 0;
    } catch (const std::exception& e) {
        return Fail(fd, std::string("exception: ") + e.what(), 11);
    }
}

TEST(NetlinkMonitorLive, AddressChangesInAPrivateNamespace)
{
    std::string reason;
    int rc = InNetworkNamespace(&LiveAddressChange, reason);
    if (rc == 77)
        GTEST_SKIP() << "unprivileged network namespaces are not allowed";
    EXPECT_EQ(rc, 0) << reason;
}

} // namespace
