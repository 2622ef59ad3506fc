/*
 * A locked queue that hands owned messages from posting threads to one worker. AddMessage appends
 * at the back and wakes a waiter; GetMessage takes from the front, sleeping on the same mutex
 * until a message or the time-out comes. A null m_queue marks a closed box, so each method tests
 * it under the lock.
 */
#include "core/mailbox.h"

#include <wx/log.h>

#include "core/clock.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/mailbox"

namespace korvalin {

MailBox::MailBox() : m_queue(std::make_unique<MessageList>()) {}

MailBox::~MailBox()
{
    std::unique_ptr<MessageList> doomed;
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        doomed = std::move(m_queue);
    }
    // Deleted outside the lock: a payload's destructor must not run under it.
}

void MailBox::AddMessage(Message* msg)
{
    if (!msg)
        return;
    // Owned from here on, so a message that finds the queue gone is deleted on return.
    std::unique_ptr<Message> owned(msg);
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        if (m_queue) {
            m_queue->push_back(std::move(owned));
            m_cond.notify_one();
            return;
        }
    }
    wxLogDebug("**** ERROR *** MailBox::AddMessage queue==NULL!");
}

bool MailBox::GetMessage(Message** out, unsigned timeoutMs)
{
    *out = nullptr;
    std::unique_lock<std::mutex> lk(m_Mutex);
    if (!m_queue)
        return false;
    if (m_queue->empty()) {
        if (timeoutMs == 0)
            return false;
        Clock& clock = GetClock();
        // One deadline covers the whole wait: with 500 ms, a wake-up without a message after 200
        // ms leaves 300.
        const auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
        // A spurious wake-up must not end the wait before the time-out.
        while (m_queue && m_queue->empty()) {
            if (clock.WaitUntil(m_cond, lk, deadline) == std::cv_status::timeout)
                break;
        }
        if (!m_queue || m_queue->empty())
            return false;
    }
    *out = m_queue->front().release();
    m_queue->pop_front();
    return true;
}

bool MailBox::IsEmpty() const
{
    std::lock_guard<std::mutex> lk(m_Mutex);
    return !m_queue || m_queue->empty();
}

unsigned MailBox::Size() const
{
    std::lock_guard<std::mutex> lk(m_Mutex);
    return m_queue ? static_cast<unsigned>(m_queue->size()) : 0u;
}

void MailBox::Clear()
{
    // Declared outside the locked block, so the messages are destroyed after the unlock.
    MessageList doomed;
    {
        std::lock_guard<std::mutex> lk(m_Mutex);
        if (m_queue)
            doomed.swap(*m_queue);
    }
}

} // namespace korvalin
