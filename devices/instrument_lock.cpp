/*
 * Builds both scoped locks and both check objects on one LockState each for the instrument and the
 * phase objects. A locker's constructor runs Take and keeps the result in m_locked; its destructor
 * hands that to Release, so only a locker that really got the mutex gives it back. The checks read
 * the atomic holder and flag without touching the mutex, log a violation and let the caller
 * continue.
 */
#include "devices/instrument_lock.h"

#include <wx/debug.h>
#include <wx/log.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdio>

#define wxLOG_COMPONENT "devices/instrument_lock"

namespace korvalin {

namespace {

struct LockState {
    wxMutex mutex; // error-checking: a relock by the holder is reported, not waited for
    // 0 means nobody. Atomic, because the checks read it from threads that do not hold the mutex.
    std::atomic<wxThreadIdType> owner{0};
    std::atomic<bool> isLocked{false};
    const char* notOk;      // "***** ... Locker NOT OK"
};

LockState& InstrumentState()
{
    // A function-local static is built on first use and only once even with several threads, so a
    // locker also works during static initialisation elsewhere.
    static LockState s{{}, {0}, {false}, "***** Instrument Locker NOT OK"};
    return s;
}

LockState& POState()
{
    static LockState s{{}, {0}, {false}, "***** PO Locker NOT OK"};
    return s;
}

void PrintWithPlace(const char* text, const char* file, int line)
{
    if (file)
        wxLogError("%s %s:%d", text, file, line);
    else
        wxLogError("%s", text);
}

// Waits while another thread holds the mutex. For a nested locker of the same thread it logs the
// place and returns false; the owner written below is then that thread's own id again, so the
// outer locker's state does not change.
bool Take(LockState& s, const char* file, int line)
{
    const wxMutexError e = s.mutex.Lock();
    bool locked = false;
    if (e == wxMUTEX_DEAD_LOCK) {
        PrintWithPlace("**** MUTEX Dead lock", file, line);
        if (!s.mutex.IsOk())
            PrintWithPlace(s.notOk, file, line);
        const bool fail = true;
        wxASSERT_MSG(!fail, "Mutex error");
        (void)fail;
    } else if (!s.mutex.IsOk()) {
        PrintWithPlace(s.notOk, file, line);
        wxFAIL_MSG("Mutex error");
    } else {
        locked = e == wxMUTEX_NO_ERROR;
    }
    s.owner = wxThread::GetCurrentId();
    s.isLocked = true;
    return locked;
}

void Release(LockState& s, bool locked)
{
    // A nested locker that only reported a dead lock leaves the holder's state alone.
    if (!locked)
        return;
    // The state is cleared before the mutex is released. In the opposite order the next holder
    // could already have stored its id, and this thread would overwrite it with 0.
    s.owner = 0;
    s.isLocked = false;
    s.mutex.Unlock();
}

// Reliable without the mutex, since a thread's own id gets in and out of owner only through that
// thread's own lockers.
bool Held(const LockState& s) { return s.isLocked && s.owner == wxThread::GetCurrentId(); }

// Format strings for wxLogError: their placeholders must match the arguments Check passes, with
// thread ids as unsigned long for %08lx.
struct CheckTexts {
    const char* otherLine;
    const char* otherErr;
    const char* missingLine;
    const char* missingErr;
    const char* assertMsg;
};

// A lock held by another thread is logged with both ids but does not assert. The assertion is for
// the case that nobody holds the lock at all.
void Check(const LockState& s, const CheckTexts& t, const char* file, int line, const char* flagName)
{
    const wxThreadIdType me = wxThread::GetCurrentId();
    const wxThreadIdType owner = s.owner;
    if (owner != 0 && owner != me) {
        wxLogError(t.otherLine, file ? file : "", line);
        wxLogError(t.otherErr, static_cast<unsigned long>(me), static_cast<unsigned long>(owner), file ? file : "",
                   line);
    }
    if (!s.isLocked) {
        wxLogError(t.missingLine, file ? file : "", line);
        wxLogError(t.missingErr, static_cast<unsigned long>(me), file ? file : "", line);
        wxASSERT_MSG(s.isLocked, t.assertMsg);
        (void)flagName;
    }
}

} // namespace

InstrumentLocker::InstrumentLocker(const char* file, int line)
    : m_file(file), m_line(line), m_locked(Take(InstrumentState(), file, line))
{
}

InstrumentLocker::~InstrumentLocker() { Release(InstrumentState(), m_locked); }

bool InstrumentLocker::HeldByThisThread() { return Held(InstrumentState()); }

POLocker::POLocker(const char* file, int line) : m_file(file), m_line(line), m_locked(Take(POState(), file, line)) {}

POLocker::~POLocker() { Release(POState(), m_locked); }

bool POLocker::HeldByThisThread() { return Held(POState()); }

LockedInstrument::LockedInstrument(const char* file, int line)
{
    static const CheckTexts t = {
        "**** LockedInstrument::LockedInstrument1 %s %d",
        "**** LockedInstrument but InstrumentLocker locked by other thread! My_threadID=%08lx "
        "other_threadID=%08lx %s:%d",
        "**** LockedInstrument::LockedInstrument2 %s %d",
        "**** LockedInstrument without InstrumentLocker threadID=%08lx %s %d",
        "**** LockedInstrument requires that a InstrumentLocker object is allocated on the calling stack.",
    };
    Check(InstrumentState(), t, file, line, "s_instrumentIsLocked");
}

LockedPO::LockedPO(const char* file, int line)
{
    static const CheckTexts t = {
        "**** LockedPO::LockedPO1 %s %d",
        "**** LockedPO but POLocker locked by other thread! My_threadID=%08lx other_threadID=%08lx %s:%d",
        "****LockedPO::LockedPO2 %s %d",
        "**** LockedPO without POLocker threadID=%08lx %s %d",
        "**** LockedPO requires that a POLocker object is allocated on the calling stack.",
    };
    Check(POState(), t, file, line, "s_POIsLocked");
}

} // namespace korvalin
