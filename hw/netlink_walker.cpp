/*
 * Steps through a datagram header by header, checking the stated length against the bytes left,
 * and counts address changes by running that same walk with a counting callback.
 */
#include "hw/netlink_walker.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace korvalin {

int WalkNetlinkMessages(const void* buf, size_t len, const std::function<void(uint16_t type)>& onMessage)
{
    const auto* p = static_cast<const unsigned char*>(buf);
    size_t rest = buf ? len : 0;
    int walked = 0;
    while (rest >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, p, sizeof h); // datagrams carry no alignment promise for us
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > rest)
            break;
        ++walked;
        if (onMessage)
            onMessage(h.nlmsg_type);
        // With 22 bytes left and a length of 21 the step is 24: the walk ends here, since the
        // subtraction would wrap the unsigned rest.
        size_t step = NLMSG_ALIGN(static_cast<size_t>(h.nlmsg_len));
        if (step >= rest)
            break;
        p += step;
        rest -= step;
    }
    return walked;
}

int CountAddressNotifications(const void* buf, size_t len)
{
    int n = 0;
    WalkNetlinkMessages(buf, len, [&n](uint16_t type) {
        if (type == RTM_NEWADDR || type == RTM_DELADDR)
            ++n;
    });
    return n;
}

} // namespace korvalin
