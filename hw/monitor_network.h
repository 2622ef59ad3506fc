#ifndef KORVALIN_HW_MONITOR_NETWORK_H
#define KORVALIN_HW_MONITOR_NETWORK_H

// The worker that tells the screen when an IPv4 or IPv6 address was added or
// removed, so that the network views refresh. It listens to the kernel's
// routing notifications for the life of the program.

#include "core/zel_thread.h"

#include <chrono>

namespace korvalin {

class MonitorNetwork : public ZelWorker<MonitorNetwork> {
public:
    static constexpr const wchar_t* kName = L"MonitorNetwork";
    // How long one receive waits before the mailbox is looked at again: the
    // quit message is seen at the latest this much later, so it bounds how
    // long the program's shutdown waits for this worker. A notification ends
    // the wait at once whatever its length.
    static constexpr std::chrono::milliseconds kReceiveWait{250};

    MonitorNetwork() : ZelWorker(kName, 0) {}

    static bool WaitUntilState(int state, unsigned timeoutMs);

    bool ThreadFunc() override;
};

} // namespace korvalin

#endif
