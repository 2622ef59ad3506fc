#ifndef KORVALIN_HW_NETLINK_MONITOR_H
#define KORVALIN_HW_NETLINK_MONITOR_H

// Routing-netlink address notifications: the walk over the messages of one
// kernel datagram, and a socket that waits for the next datagram with a
// deadline. The network monitor thread is built on these.

#include "core/clock.h"
#include "hw/netlink_walker.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvalin {

class NetlinkAddressMonitor {
public:
    // The IPv4 and IPv6 interface-address groups.
    static constexpr uint32_t kAddressGroups = 0x110;
    static constexpr size_t kBufferSize = 4096;

    struct WaitResult {
        bool timedOut = false;   // nothing came before the deadline
        bool rejected = false;   // a datagram came from someone else than the kernel
        bool failed = false;     // the receive reported an error
        int notifications = 0;   // address messages in an accepted datagram
    };

    // Opens and binds the socket; throws std::system_error ("open", "bind").
    explicit NetlinkAddressMonitor(uint32_t groups = kAddressGroups);
    ~NetlinkAddressMonitor();
    NetlinkAddressMonitor(const NetlinkAddressMonitor&) = delete;
    NetlinkAddressMonitor& operator=(const NetlinkAddressMonitor&) = delete;

    // Waits for one datagram until wait has passed on the program's clock.
    WaitResult WaitOnce(Clock::Duration wait);
    // The port id the socket is bound to.
    uint32_t PortId() const;
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace korvalin

#endif
