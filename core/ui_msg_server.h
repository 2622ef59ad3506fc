#ifndef KORVALIN_CORE_UI_MSG_SERVER_H
#define KORVALIN_CORE_UI_MSG_SERVER_H

// The one worker that turns worker messages into ZelEvents for the screen.
// Workers never touch windows: they post here, and the events are queued on
// one GUI handler (the application until the main window is first shown, then
// the main window) and delivered on the main thread.

#include <atomic>
#include <mutex>

#include "core/zel_thread.h"

class wxEvent;
class wxEvtHandler; // callers that bind or queue events include core/zel_event.h

namespace korvalin {

class UIMessageServer : public ZelWorker<UIMessageServer> {
public:
    static constexpr const wchar_t* kName = L"UIMessageServer";
    // Menu command id of the exit request.
    static constexpr int kExitCommandId = 5006;

    UIMessageServer() : ZelWorker(kName, 0) {}

    using ZelWorker::Connect; // (policy, priority): leaves the handler as it is
    // Starts the server with handler as receiver of its events; a server that
    // already runs keeps its handler.
    static void Connect(wxEvtHandler* handler, int policy, int priority);
    static bool WaitUntilState(int state, unsigned timeoutMs);

    static wxEvtHandler* GetEvtHandler() { return s_evtHandler.load(); }
    // Once this returns, no event is still being queued on the previous
    // handler: the application clears it before its main loop ends, since
    // queueing wakes that loop up.
    static void SetEvtHandler(wxEvtHandler* handler)
    {
        std::lock_guard<std::mutex> lk(s_deliverMutex);
        s_evtHandler.store(handler);
    }
    // Queues ev (taking it) on the handler; false, and ev deleted, without one.
    // For every thread that has an event for the screen.
    static bool QueueEvent(wxEvent* ev);

    bool ThreadFunc() override;

private:
    void HandleMessage(const Message& msg);

    inline static std::atomic<wxEvtHandler*> s_evtHandler{nullptr};
    inline static std::mutex s_deliverMutex; // held while an event is queued
};

// The handler that pages bind their ZelEvent handlers on.
wxEvtHandler* GetUIEvtHandler();

} // namespace korvalin

#endif
