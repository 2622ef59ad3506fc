#ifndef KORVALIN_HW_NETLINK_WALKER_H
#define KORVALIN_HW_NETLINK_WALKER_H

// The walk over the messages of one routing-netlink datagram. The datagram
// comes from outside the program: every length in it is checked before use.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace korvalin {

// Calls onMessage with the type of each whole message in buf: a header of at
// least 16 bytes whose length fits in what is left; the next message starts
// at the length rounded up to 4. A malformed header ends the walk. Returns
// the number of messages walked.
int WalkNetlinkMessages(const void* buf, size_t len, const std::function<void(uint16_t type)>& onMessage);
// The number of address added / removed messages (RTM_NEWADDR, RTM_DELADDR) in buf.
int CountAddressNotifications(const void* buf, size_t len);

} // namespace korvalin

#endif
