/*
 * Lets threads wait for one another: Sync counts outstanding participants, SyncState publishes an
 * integer, and MeasureErrorQuestion builds on Sync to hold a worker until the screen answers. Ask
 * publishes the text, registers with the barrier, posts MSG_MEASURE_ERROR and sleeps; Answer or
 * Withdraw stores the code and then releases it. The question's m_mutex is taken before the
 * barrier's own lock and is not held while Ask waits, since the answering side needs it.
 */
#include "core/sync.h"

#include <cstdio>
#include <system_error>

#include <wx/log.h>
#include <wx/thread.h>

#include "core/clock.h"
#include "core/message.h"
#include "core/ui_msg_server.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/sync"

namespace korvalin {

MeasureErrorQuestion g_measureErrorQuestion;

// ---------------------------------------------------------------- Sync

void Sync::NeedSync(unsigned timeoutMs)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    ++m_NeedSyncCount;
    // The longest time-out wins: 500 followed by 200 stays 500.
    if (timeoutMs > m_timeoutMs)
        m_timeoutMs = timeoutMs;
}

void Sync::IAmReady()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // A report too many is dropped here; a negative count would swallow the next participant's
    // registration.
    if (m_NeedSyncCount > 0)
        --m_NeedSyncCount;
    if (m_NeedSyncCount <= 0)
        m_cond.notify_all();
}

bool Sync::IsPending() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_NeedSyncCount > 0;
}

bool Sync::WaitUntilAllAreReady()
{
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
        if (m_NeedSyncCount <= 0)
            return m_NeedSyncCount == 0;
        if (m_timeoutMs == 0) {
            m_cond.wait(lk);
            continue;
        }
        Clock& clock = GetClock();
        // The time-out is read again for each period, so a larger one registered during the wait
        // counts from the next period on. The deadline stays fixed within a period, so early
        // wake-ups do not stretch it.
        const auto period = std::chrono::milliseconds(m_timeoutMs);
        const auto start = clock.Now();
        while (m_NeedSyncCount > 0) {
            if (clock.WaitUntil(m_cond, lk, start + period) == std::cv_status::timeout)
                break;
        }
        if (m_NeedSyncCount > 0 && clock.Now() - start >= period) {
            wxLogWarning("*** TIMEOUT %s %d %s", "sync", 80, "bool Sync::WaitUntilAllAreReady()");
        }
    }
}

// ---------------------------------------------------------------- SyncState

void SyncState::SetState(int value)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    state = value;
    // Waiters may want different values, so all are woken and each checks for itself.
    m_cond.notify_all();
}

int SyncState::GetState() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return state;
}

bool SyncState::IsState(int value) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return state == value;
}

namespace {

// Waiting without the lock would read a state that is being written.
bool LockForWait(std::unique_lock<std::mutex>& lk)
{
    try {
        lk.lock();
        return true;
    } catch (const std::system_error&) {
        wxLogError("mutex error SyncState::WaitUntilState");
        return false;
    }
}

} // namespace

bool SyncState::WaitUntilState(int wanted, unsigned timeoutMs)
{
    // The lock is deferred so that LockForWait takes it inside its try block and can turn a
    // failure into false.
    std::unique_lock<std::mutex> lk(m_mutex, std::defer_lock);
    if (!LockForWait(lk))
        return false;
    if (timeoutMs == 0) {
        m_cond.wait(lk, [&] { return state == wanted; });
        return true;
    }
    Clock& clock = GetClock();
    while (state != wanted) {
        const auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
        bool timedOut = false;
        while (state != wanted) {
            if (clock.WaitUntil(m_cond, lk, deadline) == std::cv_status::timeout) {
                // A state that arrives together with the time-out counts as reached and is not
                // logged.
                timedOut = state != wanted;
                break;
            }
        }
        if (timedOut) {
            wxLogWarning("Sync timeout %lu ", static_cast<unsigned long>(timeoutMs));
        }
    }
    return true;
}

// One deadline covers the whole wait. A timeoutMs of 0 puts that deadline at the present moment,
// whereas in WaitUntilState 0 means waiting without limit.
bool SyncState::WaitForState(int wanted, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lk(m_mutex, std::defer_lock);
    if (!LockForWait(lk))
        return false;
    Clock& clock = GetClock();
    const auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
    while (state != wanted)
        if (clock.WaitUntil(m_cond, lk, deadline) == std::cv_status::timeout && state != wanted)
            return false;
    return true;
}

// ---------------------------------------------------------------- MeasureErrorQuestion

int MeasureErrorQuestion::Ask(const wxString& question, int buttons)
{
    // Held until the return, so a second asker cannot overwrite text or answer while the first
    // still needs them.
    std::lock_guard<std::mutex> asking(m_askers);
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        text = question;
        // The main thread answers; asking on it would wait for itself.
        if (!m_canAnswer || wxThread::IsMain()) {
            answer = MEASURE_ERROR_STOP;
            wxLogWarning("Measure-error question answered with stop, no window can answer it: %s",
                         question);
            return answer;
        }
        // The question is opened and registered before the message goes out, so an answer that
        // comes before the wait below has started still counts: the wait then finds the count at
        // 0.
        m_open = true;
        barrier.NeedSync(0);
    }
    if (!UIMessageServer::PostMessage(new Message(MSG_MEASURE_ERROR, buttons)))
        Withdraw("the UI message server is not running");
    barrier.WaitUntilAllAreReady();
    std::lock_guard<std::mutex> lk(m_mutex);
    m_open = false;
    return answer;
}

void MeasureErrorQuestion::SetCanAnswer(bool can)
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Cleared before the Withdraw below, so a question asked in between is refused. In the
        // other order it could open after the withdrawal and wait for a window that is gone.
        m_canAnswer = can;
    }
    if (can) {
        g_operatorAnswererSeam.Set(this);
        return;
    }
    // Another answerer installed in the meantime stays in force.
    if (g_operatorAnswererSeam.Get() == this)
        g_operatorAnswererSeam.Set(nullptr);
    Withdraw("the window that answers is gone");
}

bool MeasureErrorQuestion::CanAnswer() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_canAnswer;
}

wxString MeasureErrorQuestion::GetText() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return text;
}

bool MeasureErrorQuestion::IsOpen() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_open && barrier.IsPending();
}

void MeasureErrorQuestion::Answer(int code)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // m_open stays true until the asker wakes, so the barrier shows whether an answer is already
    // in: the first one wins.
    if (!m_open || !barrier.IsPending())
        return;
    answer = code;
    barrier.IAmReady();
}

void MeasureErrorQuestion::Withdraw(const char* why)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_open || !barrier.IsPending())
        return;
    answer = MEASURE_ERROR_STOP;
    wxLogWarning("Measure-error question answered with stop, %s: %s", why, text);
    barrier.IAmReady();
}

} // namespace korvalin
