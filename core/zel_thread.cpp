#include "core/zel_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/zel_thread"

namespace korvalin {

ZelThreadList g_workerThreads;
std::recursive_mutex g_workerThreadsLock;
Sync g_threadSync;

namespace {

constexpr unsigned kStopReportMs = 4000;

// Reports a worker ready to the barrier once its thread has completely
// finished. The library still runs its own exit code on the thread after the
// thread function has returned and the object is deleted; if the barrier opened
// earlier, the program could end underneath that code. Thread-local objects are
// destroyed after all of it, as the very last step of the thread.
struct BarrierRelease {
    bool armed = false;
    ~BarrierRelease()
    {
        if (armed)
            g_threadSync.IAmReady();
    }
};
thread_local BarrierRelease t_barrierRelease;

} // namespace

ZelThread::ZelThread(const wchar_t* threadName, int initialState)
    : wxThread(wxTHREAD_DETACHED),
      name(threadName ? wxString(threadName) : wxString()),
      requestedState(initialState),
      syncState(std::make_shared<SyncState>(initialState))
{
    wxLogTrace(name, "ZelThread constructor");
    wxLogTrace("ZelThread", "ZelThread constructor thread=%s", name);
    std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
    g_workerThreads.push_back(this);
}

ZelThread::~ZelThread()
{
    wxLogTrace(name, "ZelThread destructor");
    wxLogTrace("ZelThread", "ZelThread destructor thread=%s", name);
    std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
    g_workerThreads.remove(this);
}

wxThread::ExitCode ZelThread::Entry()
{
    wxLogTrace(name, "Thread entry.");
    tid = static_cast<int>(::syscall(SYS_gettid));
    wxLogDebug("---> ENTRY %s [thread 0x%lx]", name, static_cast<unsigned long>(wxThread::GetCurrentId()));
    g_threadSync.NeedSync(kStopReportMs);
    t_barrierRelease.armed = true;

    intptr_t code = -1;
    try {
        if (ThreadFunc()) {
            wxLogTrace(name, "Thread returned true.");
            code = 0;
        } else {
            wxLogTrace(name, "Thread returned false.");
        }
    } catch (...) {
        std::fprintf(stderr, "Exception: %s:%d\n", __FILE__, __LINE__);
        std::fprintf(stderr, "Exception in %s\n", static_cast<const char*>(name.utf8_str()));
        std::fflush(stderr);
    }
    running = false;
    OnThreadFuncDone();
    return reinterpret_cast<ExitCode>(code);
}

void ZelThread::OnExit()
{
    wxLogTrace(name, "OnExit");
}

wxString ZelThread::GetStateName(int)
{
    return "*NOT IMPLEMENTED*";
}

bool ZelThread::GetMessage(Message** out, unsigned timeoutMs)
{
    if (!mailbox.GetMessage(out, timeoutMs))
        return false;
    if ((*out)->type == MSG_THREAD_QUIT) {
        wxLogTrace("Messages", "Thread %s Got MSG_THREAD_QUIT Message", name);
        delete *out;
        *out = nullptr;
        running = false;
        return false;
    }
    return true;
}

void ZelThread::PutMessage(Message* msg)
{
    mailbox.AddMessage(msg);
}

void ZelThread::BroadcastToOthers(const Message& msg)
{
    std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
    for (ZelThread* t : g_workerThreads)
        if (t != this)
            t->PutMessage(new Message(msg.type, msg.intValue, msg.doubleValue));
}

void ZelThread::BroadcastToAll(const Message& msg)
{
    std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
    for (ZelThread* t : g_workerThreads)
        t->PutMessage(new Message(msg.type, msg.intValue, msg.doubleValue));
}

void ZelThread::RequestState(int state)
{
    wxLogTrace(name, "State %s requested", GetStateName(state));
    requestedState = state;
}

void ZelThread::StateChanged(int newState)
{
    wxLogTrace(name, "Changed state: %s -> %s", GetStateName(syncState->GetState()), GetStateName(newState));
    syncState->SetState(newState);
}

bool ZelThread::WaitUntilState(int state, unsigned timeoutMs)
{
    return syncState->WaitUntilState(state, timeoutMs);
}

void ZelThread::SetScheduling(int policy, int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    // Policy numbers are the kernel's (0 SCHED_OTHER, 1 SCHED_FIFO). Without the
    // right to real-time scheduling the worker keeps the normal policy; that is
    // not a reason to stop it.
    (void)::pthread_setschedparam(static_cast<pthread_t>(GetId()), policy,
                                  &param);
}

bool StopAllZelThreads()
{
    wxLogDebug("StopAllZelThreads");
    // A worker waiting for the operator would never see its quit message.
    g_measureErrorQuestion.Withdraw("the workers are being stopped");
    g_measureErrorQuestion.SetCanAnswer(false);
    {
        std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
        for (ZelThread* t : g_workerThreads)
            t->PutMessage(new Message(MSG_THREAD_QUIT, 0, 0.0));
    }
    return g_threadSync.WaitUntilAllAreReady();
}

} // namespace korvalin
