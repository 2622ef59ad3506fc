#ifndef KORVALIN_ACQUISITION_RAW_DATA_QUEUE_H
#define KORVALIN_ACQUISITION_RAW_DATA_QUEUE_H

// A first-in first-out queue of raw sample buffers: the acquisition thread's
// pool of free buffers and the analyzer's collect queue. It has no lock of its
// own; each queue belongs to one thread (or is used under its owner's lock).

#include "core/raw_data.h"

#include <deque>

namespace korvalin {

using RawDataList = std::deque<RawData*>;

class RawDataQueue {
public:
    // ownsBuffers: the buffers still queued are deleted with the queue.
    explicit RawDataQueue(bool ownsBuffers) : m_ownsBuffers(ownsBuffers) {}
    ~RawDataQueue();
    RawDataQueue(const RawDataQueue&) = delete;
    RawDataQueue& operator=(const RawDataQueue&) = delete;

    void Push(RawData* buf);
    // The oldest buffer, null when empty.
    RawData* Pop();
    int GetCount() const { return static_cast<int>(m_list.size()); }
    bool IsEmpty() const { return m_list.empty(); }
    // Whole 32-bit words in all queued buffers.
    int GetWordCount() const;

private:
    RawDataList m_list;
    bool m_ownsBuffers;
};

} // namespace korvalin

#endif
