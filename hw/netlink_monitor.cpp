/*
 * Receives routing datagrams from the kernel over a netlink socket and counts the address
 * notifications in them. The constructor opens and binds the socket; each WaitOnce then races one
 * receive against a timer on the program's clock and reports exactly how it ended. Both operations
 * run on an io_context driven only inside WaitOnce, so nothing is received into the buffer between
 * calls. After Close, WaitOnce reports failure at once.
 */
#include "hw/netlink_monitor.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/generic/raw_protocol.hpp>
#include <boost/asio/io_context.hpp>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace korvalin {

namespace {

// Asio's timer on the program's clock. A clock that is not the real one may
// jump (tests move it by hand), so waits are cut into short slices and the
// deadline is looked at again after each.
struct ProgramClock {
    using duration = Clock::Duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ProgramClock, duration>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept { return time_point(GetClock().Now().time_since_epoch()); }
};

struct ProgramWaitTraits {
    static ProgramClock::duration to_wait_duration(const ProgramClock::duration& d)
    {
        // The real clock gets the whole wait in one piece. With any other clock a 250 ms wait
        // becomes slices of at most 5 ms, so a jump of that clock is noticed within about one
        // slice.
        if (&GetClock() == &RealClock())
            return d;
        return std::min<ProgramClock::duration>(d, std::chrono::milliseconds(5));
    }
    static ProgramClock::duration to_wait_duration(const ProgramClock::time_point& t)
    {
        return to_wait_duration(t - ProgramClock::now());
    }
};

using ProgramTimer = boost::asio::basic_waitable_timer<ProgramClock, ProgramWaitTraits>;
using RawSocket = boost::asio::generic::raw_protocol::socket;
using Endpoint = boost::asio::generic::raw_protocol::endpoint;

} // namespace

// io is declared first because the socket and the timer are built on it and must be destroyed
// before it.
struct NetlinkAddressMonitor::Impl {
    boost::asio::io_context io;
    RawSocket socket{io};
    ProgramTimer timer{io};
    Endpoint sender;
    unsigned char buffer[kBufferSize];
    uint32_t portId = 0;
};

NetlinkAddressMonitor::NetlinkAddressMonitor(uint32_t groups) : m_impl(std::make_unique<Impl>())
{
    boost::system::error_code ec;
    m_impl->socket.open(boost::asio::generic::raw_protocol(AF_NETLINK, NETLINK_ROUTE), ec);
    if (ec)
        throw std::system_error(ec.value(), std::generic_category(), "open");
    m_impl->socket.non_blocking(true, ec);

    sockaddr_nl local;
    std::memset(&local, 0, sizeof local);
    local.nl_family = AF_NETLINK;
    // The process id is the customary netlink port, but a port can be held by only one socket at a
    // time.
    local.nl_pid = static_cast<uint32_t>(::getpid());
    local.nl_groups = groups;
    m_impl->socket.bind(Endpoint(&local, sizeof local), ec);
    if (ec == boost::system::errc::address_in_use) {
        // Another socket of this process holds the process id as its port:
        // let the kernel choose one.
        local.nl_pid = 0;
        ec.clear();
        m_impl->socket.bind(Endpoint(&local, sizeof local), ec);
    }
    if (ec)
        throw std::system_error(ec.value(), std::generic_category(), "bind");

    sockaddr_nl bound;
    socklen_t blen = sizeof bound;
    // If the query fails, portId keeps its initial 0.
    std::memset(&bound, 0, sizeof bound);
    if (::getsockname(m_impl->socket.native_handle(), reinterpret_cast<sockaddr*>(&bound), &blen) == 0)
        m_impl->portId = bound.nl_pid;
}

NetlinkAddressMonitor::~NetlinkAddressMonitor() { Close(); }

uint32_t NetlinkAddressMonitor::PortId() const { return m_impl->portId; }

// May be called repeatedly: the destructor calls it again after an explicit close, and errors from
// closing are ignored.
void NetlinkAddressMonitor::Close()
{
    boost::system::error_code ec;
    m_impl->timer.cancel();
    m_impl->socket.close(ec);
}

NetlinkAddressMonitor::WaitResult NetlinkAddressMonitor::WaitOnce(Clock::Duration wait)
{
    WaitResult result;
    Impl& d = *m_impl;
    if (!d.socket.is_open()) {
        result.failed = true;
        return result;
    }
    bool received = false;
    bool timerDone = false;
    bool expired = false;
    boost::system::error_code rxError;
    size_t rxBytes = 0;

    // The receive waits on the program clock (a test's manual clock counts
    // this thread as waiting until the deadline).
    ClockWaitScope waiting(GetClock(), GetClock().Now() + wait);
    // An io_context that has run out of work stays stopped, and run_one would return 0 at once on
    // the next call without this restart.
    d.io.restart();
    d.timer.expires_after(wait);
    // Both handlers refer to locals of this call, so WaitOnce must not return before each of them
    // has run.
    d.timer.async_wait([&](const boost::system::error_code& e) {
        timerDone = true;
        if (!e) {
            expired = true;
            boost::system::error_code ignored;
            // Cancelling makes the pending receive complete with operation_aborted, which ends the
            // loop below.
            d.socket.cancel(ignored);
        }
    });
    d.socket.async_receive_from(boost::asio::buffer(d.buffer), d.sender,
                                [&](const boost::system::error_code& e, size_t n) {
                                    received = true;
                                    rxError = e;
                                    rxBytes = n;
                                });
    while (!received && d.io.run_one() > 0) {
    }
    // Once the receive is over the timer is cancelled and its handler run to completion, since it
    // would otherwise write to locals that no longer exist.
    d.timer.cancel();
    while (!timerDone && d.io.run_one() > 0) {
    }

    if (rxError) {
        // An aborted receive is a time-out only if the timer caused it. A datagram that arrived
        // just as the timer expired has no error and is still counted.
        if (rxError == boost::asio::error::operation_aborted && expired)
            result.timedOut = true;
        else
            result.failed = true;
        return result;
    }
    // Only the kernel (port 0) speaks for the routing tables; a datagram from
    // another process is not a notification.
    sockaddr_nl from;
    std::memset(&from, 0, sizeof from);
    // The copy is bounded by both sizes; a shorter address leaves zeros behind and is rejected by
    // the size test that follows.
    std::memcpy(&from, d.sender.data(), std::min<size_t>(d.sender.size(), sizeof from));
    if (d.sender.size() < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0) {
        result.rejected = true;
        return result;
    }
    // A datagram too short for even one netlink header is not parsed.
    if (rxBytes >= sizeof(nlmsghdr))
        result.notifications = CountAddressNotifications(d.buffer, rxBytes);
    return result;
}

} // namespace korvalin
