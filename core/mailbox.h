#ifndef KORVALIN_CORE_MAILBOX_H
#define KORVALIN_CORE_MAILBOX_H

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "core/message.h"

namespace korvalin {

// The waiting messages of one mailbox, oldest first; owns them.
using MessageList = std::deque<std::unique_ptr<Message>>;

// A worker's message queue. Any thread may add; only the owning worker takes
// messages out. Timed waits go through GetClock(), so tests run them on a
// manual clock.
class MailBox {
public:
    MailBox();
    ~MailBox(); // deletes every message still waiting, payloads included
    MailBox(const MailBox&) = delete;
    MailBox& operator=(const MailBox&) = delete;

    // Appends msg (taking ownership) and wakes one waiter. A null msg is ignored.
    void AddMessage(Message* msg);

    // Takes the oldest message into *out (the caller then owns it). With an empty
    // queue waits up to timeoutMs for one (0: does not wait); returns false with
    // *out null when none came.
    bool GetMessage(Message** out, unsigned timeoutMs);

    bool IsEmpty() const;
    unsigned Size() const;
    void Clear(); // deletes every waiting message

private:
    std::unique_ptr<MessageList> m_queue; // null once destruction began
    mutable std::mutex m_Mutex;
    std::condition_variable m_cond;
};

} // namespace korvalin

#endif
