#ifndef KORVALIN_CORE_ZEL_THREAD_H
#define KORVALIN_CORE_ZEL_THREAD_H

// The base of every worker thread: a detached wxThread with a name, a mailbox,
// a published state, a place in the global list of live workers and a
// registration with the start/stop barrier g_threadSync, from construction
// until the worker's thread has completely finished.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include <wx/log.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "core/mailbox.h"
#include "core/message.h"
#include "core/sync.h"

namespace korvalin {

class ZelThread : public wxThread {
public:
    ZelThread(const wchar_t* name, int initialState);
    ~ZelThread() override;

    ExitCode Entry() override;
    void OnExit() override;

    // The worker's loop: runs while running is set and TestDestroy is false,
    // takes messages with a short time-out and does its periodic work.
    virtual bool ThreadFunc() = 0;
    virtual wxString GetStateName(int state);
    // Takes the oldest message. The quit message is consumed here: it clears
    // running and gives false, like an empty mailbox.
    virtual bool GetMessage(Message** out, unsigned timeoutMs);

    // Queues msg (owned from then on) on this worker; any thread. Null is ignored.
    void PutMessage(Message* msg);
    // Plain copies of the three base fields to every listed worker but this one / all.
    void BroadcastToOthers(const Message& msg);
    static void BroadcastToAll(const Message& msg);

    unsigned GetMessageCount() const { return mailbox.Size(); }
    void ClearMessages() { mailbox.Clear(); }

    void RequestState(int state);
    void StateChanged(int newState);
    // Blocks until the published state equals state; the time-out only paces a
    // console line. True when the state is reached.
    bool WaitUntilState(int state, unsigned timeoutMs);
    void SetScheduling(int policy, int priority);

    const wxString& GetName() const { return name; }
    int GetTid() const { return tid; }
    bool IsRunning() const { return running.load(); }
    int GetRequestedState() const { return requestedState; }
    int GetSyncState() const { return syncState->GetState(); }

protected:
    // Called on the worker's thread when ThreadFunc has returned, before the
    // barrier is released: the class pattern drops its instance pointer here.
    virtual void OnThreadFuncDone() {}

    int tid = 0;
    wxString name;
    MailBox mailbox;
    std::atomic<bool> running{true};
    int requestedState;
    // Shared so that a thread waiting for a state never waits on freed memory
    // when the detached worker deletes itself meanwhile.
    std::shared_ptr<SyncState> syncState;

private:
    bool m_entered = false; // Entry has run: the thread itself reports to the barrier

    template <class T> friend class ZelWorker;
};

using ZelThreadList = std::list<ZelThread*>;

// Every live worker in order of construction (not owned), its lock, and the
// start/stop barrier.
extern ZelThreadList g_workerThreads;
extern std::recursive_mutex g_workerThreadsLock;
extern Sync g_threadSync;

// Sends the quit message to every listed worker and waits until every worker
// that entered its thread function has left it. Also gives up an open
// measure-error question, whose asker could otherwise never see the quit.
bool StopAllZelThreads();

// The static class operations every worker class offers, written once:
//
//   class Acq : public ZelWorker<Acq> {
//   public:
//       static constexpr const wchar_t* kName = L"Acq";
//       Acq() : ZelWorker(kName) {}
//       bool ThreadFunc() override;
//   };
//   Acq::Connect(1, 25); Acq::PostMessage(new Message(START_ACQUISITION)); Acq::Disconnect();
//
// The instance pointer is guarded by a per-class mutex and dropped when the
// worker's loop ends on its own (quit message, failure), so posting to a worker
// that has gone never touches a deleted object.
template <class T>
class ZelWorker : public ZelThread {
public:
    explicit ZelWorker(const wchar_t* threadName, int initialState = 0)
        : ZelThread(threadName, initialState) {}
    ~ZelWorker() override { DropInstanceIf(this); }

    static void Connect(int policy, int priority)
    {
        wxLogTrace(T::kName, "Connect");
        Launch(policy, priority);
    }

    static void Disconnect()
    {
        wxLogTrace(T::kName, "Disconnect");
        std::lock_guard<std::mutex> lk(s_mutex);
        if (T* t = s_instance.load()) {
            t->running = false;
            s_instance = nullptr;
        }
    }

    // Hands msg to the running worker; without one the message is deleted.
    // True when it was queued.
    static bool PostMessage(Message* msg)
    {
        std::unique_lock<std::mutex> lk(s_mutex);
        if (T* t = s_instance.load()) {
            t->PutMessage(msg);
            return true;
        }
        lk.unlock();
        delete msg;
        return false;
    }

    static bool WaitUntilState(int state, unsigned timeoutMs)
    {
        std::shared_ptr<SyncState> s;
        {
            std::lock_guard<std::mutex> lk(s_mutex);
            T* t = s_instance.load();
            if (!t)
                return false;
            s = t->syncState;
        }
        return s->WaitUntilState(state, timeoutMs);
    }

    // The same wait given up after timeoutMs (false then, and without a worker).
    static bool WaitForState(int state, unsigned timeoutMs)
    {
        std::shared_ptr<SyncState> s;
        {
            std::lock_guard<std::mutex> lk(s_mutex);
            T* t = s_instance.load();
            if (!t)
                return false;
            s = t->syncState;
        }
        return s->WaitForState(state, timeoutMs);
    }

    // The running worker, null when none. Only for the worker's own class code:
    // the object may end at any time once its loop has stopped.
    static T* Instance() { return s_instance.load(); }

protected:
    enum class Launched { Already, Started, Failed };

    // Creates and runs the worker unless one runs; beforeCreate runs first under
    // the class lock (the UI message server installs its handler there).
    template <class F>
    static Launched Launch(int policy, int priority, F beforeCreate)
    {
        std::lock_guard<std::mutex> lk(s_mutex);
        if (s_instance.load())
            return Launched::Already;
        T* t = new T();
        s_instance = t;
        beforeCreate();
        if (t->Create() != wxTHREAD_NO_ERROR) {
            wxLogDebug(wxString("Can't create thread: ") + T::kName);
            s_instance = nullptr;
            delete t;
            return Launched::Failed;
        }
        t->SetScheduling(policy, priority);
        wxLogTrace(T::kName, "Calling Run");
        t->Run();
        return Launched::Started;
    }
    static Launched Launch(int policy, int priority) { return Launch(policy, priority, [] {}); }

    void OnThreadFuncDone() override { DropInstanceIf(this); }

private:
    static void DropInstanceIf(ZelThread* self)
    {
        std::lock_guard<std::mutex> lk(s_mutex);
        if (static_cast<ZelThread*>(s_instance.load()) == self)
            s_instance = nullptr;
    }

    inline static std::mutex s_mutex;
    inline static std::atomic<T*> s_instance{nullptr};
};

} // namespace korvalin

#endif
