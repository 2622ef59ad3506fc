/*
 * Carries posted messages to the screen: ThreadFunc takes each message, HandleMessage turns it
 * into an event, and QueueEvent passes that to the connected handler. An exit request takes the
 * handler away, which ends delivery.
 */
#include "core/ui_msg_server.h"
#include "core/zel_event.h"

#include <wx/log.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/ui_msg_server"

namespace korvalin {

void UIMessageServer::Connect(wxEvtHandler* handler, int policy, int priority)
{
    wxLogTrace(kName, "Connect");
    if (Launch(policy, priority, [handler] { s_evtHandler.store(handler); }) == Launched::Failed)
        s_evtHandler.store(nullptr);
}

bool UIMessageServer::WaitUntilState(int state, unsigned timeoutMs)
{
    wxLogTrace(kName, "WaitUnitlState");
    return ZelWorker::WaitUntilState(state, timeoutMs);
}

bool UIMessageServer::ThreadFunc()
{
    while (running) {
        if (TestDestroy())
            break;
        Message* msg = nullptr;
        // Without a message the loop goes round, so running and TestDestroy are looked at again.
        if (!GetMessage(&msg, 100))
            continue;
        wxLogTrace(name, "I got mail");
        HandleMessage(*msg);
        delete msg;
    }
    return true;
}

void UIMessageServer::HandleMessage(const Message& msg)
{
    if (msg.type == MSG_EXIT_REQUEST) {
        // One exit request reaches the screen; from then on nothing is delivered.
        bool queued = false;
        {
            // Taking the handler out under the lock keeps QueueEvent from placing an event behind
            // the exit command. A further exit request finds null and broadcasts MSG_THREAD_QUIT
            // instead.
            std::lock_guard<std::mutex> lk(s_deliverMutex);
            if (wxEvtHandler* h = s_evtHandler.exchange(nullptr)) {
                auto* cmd = new wxCommandEvent(wxEVT_COMMAND_MENU_SELECTED, kExitCommandId);
                cmd->SetInt(msg.intValue);
                h->QueueEvent(cmd);
                queued = true;
            }
        }
        if (!queued)
            BroadcastToOthers(Message(MSG_THREAD_QUIT, 0, 0.0));
        return;
    }
    ZelEvent* ev = MakeZelEvent(msg);
    if (!ev)
        return;
    if (QueueEvent(ev))
        return;
    // No screen will show the question, and its asker would stay blocked in Ask.
    if (msg.type == MSG_MEASURE_ERROR)
        g_measureErrorQuestion.Withdraw("no event handler takes the question");
}

// Takes over ev in either case: the handler gets it or it is deleted here, so callers must not
// touch it afterwards.
bool UIMessageServer::QueueEvent(wxEvent* ev)
{
    std::lock_guard<std::mutex> lk(s_deliverMutex);
    if (wxEvtHandler* h = s_evtHandler.load()) {
        h->QueueEvent(ev);
        return true;
    }
    delete ev;
    return false;
}

wxEvtHandler* GetUIEvtHandler()
{
    return UIMessageServer::GetEvtHandler();
}

} // namespace korvalin
