/*
 * Runs a loop that waits briefly for address changes, posts one screen message per notification,
 * then empties its mailbox and checks for the quit request. An exception from the monitor is
 * logged and ends the worker.
 */
#include "hw/monitor_network.h"

#include "core/message.h"
#include "core/ui_msg_server.h"
#include "hw/netlink_monitor.h"

#include <cstdio>
#include <exception>

#define wxLOG_COMPONENT "hw/monitor_network"

namespace korvalin {

bool MonitorNetwork::WaitUntilState(int state, unsigned timeoutMs)
{
    wxLogTrace(kName, "WaitUnitlState");
    return ZelWorker::WaitUntilState(state, timeoutMs);
}

bool MonitorNetwork::ThreadFunc()
{
    try {
        NetlinkAddressMonitor monitor;
        for (;;) {
            NetlinkAddressMonitor::WaitResult r = monitor.WaitOnce(kReceiveWait);
            for (int i = 0; i < r.notifications; ++i)
                UIMessageServer::PostMessage(new Message(MSG_NETWORK_CHANGED, 0));

            // Messages taken from the mailbox belong to this thread and are deleted without being
            // examined.
            Message* m = nullptr;
            while (GetMessage(&m, 10))
                delete m;

            if (!running || TestDestroy()) {
                monitor.Close();
                return false;
            }
        }
    } catch (const std::exception& e) {
        wxLogError("Exception: %s", e.what());
    }
    return false;
}

} // namespace korvalin
