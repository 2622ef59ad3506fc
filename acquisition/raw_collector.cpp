/*
 * Passes raw buffers from the acquisition to a reader on another thread through a queue guarded by
 * m_lock. Start clears the last run and sets a byte target, Collect queues buffers and calls stop
 * once the count reaches that target, and GetCollectedData hands out the words and gives the
 * buffers back. State and counts change under the same lock, and m_cond wakes Wait, which turns
 * them into a result code. The stop callback runs outside the lock.
 */
#include "acquisition/raw_collector.h"

#include "acquisition/acq.h"
#include "core/clock.h"

#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define wxLOG_COMPONENT "acquisition/raw_collector"

namespace korvalin {

RawCollector::RawCollector()
    : RawCollector(Acquisition{[] { Acq::Stop(); }, [](RawData* b) { Acq::ReturnBuffer(b); }})
{
}

RawCollector::RawCollector(Acquisition acq) : m_acq(std::move(acq)) {}

RawCollector::~RawCollector()
{
    // The queue owns what it still holds, so a buffer left in it here would be deleted instead of
    // going back to the acquisition.
    std::lock_guard<std::mutex> lock(m_lock);
    ReturnAllLocked();
}

unsigned RawCollector::MaxRequestBytes() { return Acq::kPoolSize * static_cast<unsigned>(RawData::kCapacity); }

bool RawCollector::CheckRequest(std::uint64_t bytes, std::string* why)
{
    if (bytes <= MaxRequestBytes())
        return true;
    if (why)
        *why = "collect request of " + std::to_string(bytes) + " bytes exceeds the " +
               std::to_string(MaxRequestBytes()) + " bytes of the buffer pool";
    return false;
}

// The caller holds m_lock, which is not recursive, so returnBuffer must not call back into this
// class.
void RawCollector::ReturnAllLocked()
{
    while (RawData* buf = m_queue.Pop())
        m_acq.returnBuffer(buf);
}

void RawCollector::SetState(int state)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = state;
    m_cond.notify_all();
}

bool RawCollector::Start(std::uint64_t bytes)
{
    wxLogDebug("Analyzer::CollectStart");
    std::string why;
    const bool ok = CheckRequest(bytes, &why);
    std::lock_guard<std::mutex> lock(m_lock);
    ReturnAllLocked();
    // Narrowing loses nothing: the check has already bounded the request by an unsigned value.
    m_target = ok ? static_cast<unsigned>(bytes) : 0;
    m_count = 0;
    m_delivered = 0;
    wxLogDebug("Analyzer::CollectStart queue length %d", m_queue.GetCount());
    if (!ok) {
        // Collected buffers are the pool's own: the acquisition would run dry
        // long before such a request is met.
        wxLogError("**** Analyzer: %s", why.c_str());
        m_state = kCollectFailed;
        m_cond.notify_all();
        return false;
    }
    m_state = kCollectRequested;
    return true;
}

void RawCollector::Collect(RawData* buf)
{
    bool reached = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = kCollectArriving;
        m_queue.Push(buf);
        // Counts whole words, so a count of 10 adds 8; with a target of 12, two such buffers give
        // 16 and the total passes the target. The buffer is read before the lock goes, because the
        // reader may then pop and return it.
        m_count += buf->count & ~3u;
        reached = m_count >= m_target;
        m_cond.notify_all();
    }
    // Stopping waits for the acquisition to go idle; readers must not wait
    // for it on the lock. Buffers drained while stopping come here too.
    if (reached) {
        m_acq.stop();
        wxLogDebug("Analyzer::Collect - DONE");
    }
}

void RawCollector::Pause()
{
    wxLogDebug("Analyzer::CollectPause");
    SetState(kCollectPaused);
}

void RawCollector::End()
{
    wxLogDebug("Analyzer::CollectEnd");
    SetState(kCollectEnded);
}

void RawCollector::Error()
{
    wxLogDebug("Analyzer::CollectError");
    SetState(kCollectFailed);
}

void RawCollector::GetCollectedData(const std::function<bool(std::uint32_t)>& sink)
{
    wxLogDebug("Analyzer::GetCollectedData");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        wxLogDebug("Analyzer::InternalGetCollectedData quelenght=%d", m_queue.GetCount());
    }
    for (;;) {
        RawData* buf = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The lock covers just the pop, so Collect can queue more buffers while sink runs.
            buf = m_queue.Pop();
        }
        if (!buf)
            break;
        const unsigned bytes = buf->count & ~3u;
        for (unsigned i = 0; i < bytes / 4; ++i) {
            std::uint32_t word;
            std::memcpy(&word, buf->data + 4 * i, 4);
            if (!sink(word))
                break;
        }
        m_acq.returnBuffer(buf);
        std::lock_guard<std::mutex> lock(m_lock);
        // The whole buffer counts as delivered, even when sink stopped partway through it.
        m_delivered += bytes;
        m_cond.notify_all();
    }
    SetState(kCollectNone);
}

void RawCollector::Reset()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ReturnAllLocked();
    m_target = m_count = m_delivered = 0;
    m_state = kCollectNone;
    m_cond.notify_all();
}

int RawCollector::GetState(unsigned& collected) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    collected = m_count;
    return m_state;
}

int RawCollector::QueuedBuffers() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.GetCount();
}

unsigned RawCollector::Delivered() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_delivered;
}

signed char RawCollector::Wait(unsigned timeoutMs)
{
    wxLogDebug("Analyzer::CollectWait");
    Clock& clock = GetClock();
    // Fixed once, so repeated wake-ups do not stretch the time-out; a timeoutMs of 0 ignores it
    // and waits without limit.
    const Clock::TimePoint deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // The state tests matter because a refused request and Reset both leave target and count
        // at 0, and 0 >= 0 would pass for done. A target already met wins over a pause.
        if (m_count >= m_target && m_state != kCollectNone && m_state != kCollectFailed)
            return 0;
        switch (m_state) {
        case kCollectNone: return -2;
        case kCollectEnded: return 0;
        case kCollectFailed: return -3;
        case kCollectPaused: return -4;
        default: break;
        }
        if (timeoutMs == 0) {
            m_cond.wait(lock);
        } else if (clock.WaitUntil(m_cond, lock, deadline) == std::cv_status::timeout) {
            return -1;
        }
    }
}

} // namespace korvalin
