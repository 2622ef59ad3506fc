// Routing-netlink datagrams as the kernel (or anyone who gets a datagram
// through) might deliver them to the network monitor.
#include "hw/netlink_walker.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t walked = 0;
    korvalin::WalkNetlinkMessages(data, size, [&walked](uint16_t) { ++walked; });
    // Every message is at least a header long.
    if (walked * 16 > size)
        __builtin_trap();
    korvalin::CountAddressNotifications(data, size);
    return 0;
}
