#include "core/zel_thread.h"

#include "core/log_setup.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/zel_thread"

namespace korvalin {

ZelThreadList g_workerThreads;
std::recursive_mutex g_workerThreadsLock;
Sync g_threadSync;

namespace {

constexpr unsigned kStopReportMs = 4000;

// Reports a worker ready to the barrier once its thread has completely
// finished. The library still runs its own clean-up on the thread after the
// thread function has returned and the object is deleted, some of it in
// thread-specific data destructors of keys it makes on first use; if the
// barrier opened earlier, the program could end underneath that code. This
// key's destructor arms itself once more, so that it runs in the second round
// of destructors, after every other key's.
constexpr uintptr_t kFirstRound = 1;
constexpr uintptr_t kSecondRound = 2;
pthread_key_t g_barrierKey;

void ReleaseBarrierAtThreadEnd(void* value)
{
    if (reinterpret_cast<uintptr_t>(value) == kFirstRound &&
        ::pthread_setspecific(g_barrierKey, reinterpret_cast<void*>(kSecondRound)) == 0)
        return;
    g_threadSync.IAmReady();
}

// The key whose destructor releases the barrier; null when none could be made,
// and the worker then reports ready as it leaves Entry.
const pthread_key_t* BarrierKey()
{
    static const bool made = ::pthread_key_create(&g_barrierKey, &ReleaseBarrierAtThreadEnd) == 0;
    return made ? &g_barrierKey : nullptr;
}

} // namespace

ZelThread::ZelThread(const wchar_t* threadName, int initialState)
    : wxThread(wxTHREAD_DETACHED),
      name(threadName ? wxString(threadName) : wxString()),
      requestedState(initialState),
      syncState(std::make_shared<SyncState>(initialState))
{
    wxLogTrace(name, "ZelThread constructor");
    wxLogTrace("ZelThread", "ZelThread constructor thread=%s", name);
    // Counted from here, not from Entry: a worker that has been started but has
    // not reached its thread function yet must still be waited for at exit.
    g_threadSync.NeedSync(kStopReportMs);
    std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
    g_workerThreads.push_back(this);
}

ZelThread::~ZelThread()
{
    wxLogTrace(name, "ZelThread destructor");
    wxLogTrace("ZelThread", "ZelThread destructor thread=%s", name);
    {
        std::lock_guard<std::recursive_mutex> lk(g_workerThreadsLock);
        g_workerThreads.remove(this);
    }
    // A worker that never ran (its thread could not be created) leaves the
    // barrier here; one that ran leaves it when its thread has finished.
    if (!m_entered)
        g_threadSync.IAmReady();
}

wxThread::ExitCode ZelThread::Entry()
{
    AttachThreadToLog();
    wxLogTrace(name, "Thread entry.");
    tid = static_cast<int>(::syscall(SYS_gettid));
    wxLogDebug("---> ENTRY %s [thread 0x%lx]", name, static_cast<unsigned long>(wxThread::GetCurrentId()));
    m_entered = true;
    const pthread_key_t* barrierKey = BarrierKey();
    const bool releaseAtEnd =
        barrierKey && ::pthread_setspecific(*barrierKey, reinterpret_cast<void*>(kFirstRound)) == 0;

    intptr_t code = -1;
    try {
        if (ThreadFunc()) {
            wxLogTrace(name, "Thread returned true.");
            code = 0;
        } else {
            wxLogTrace(name, "Thread returned false.");
        }
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation must unwind on
    } catch (...) {
        wxLogError("Exception: %s:%d", __FILE__, __LINE__);
        wxLogError("Exception in %s", name);
    }
    running = false;
    OnThreadFuncDone();
    if (!releaseAtEnd)
        g_threadSync.IAmReady();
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
    const int err = ::pthread_setschedparam(static_cast<pthread_t>(GetId()), policy, &param);
    if (err != 0 && policy != SCHED_OTHER) {
        wxLogWarning("Thread %s: scheduling policy %d priority %d refused (%s); it runs at the normal policy", name, policy,
                     priority, ErrnoText(err).c_str());
    }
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
