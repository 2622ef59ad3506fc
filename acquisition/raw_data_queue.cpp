/*
 * Keeps buffer pointers in arrival order; a popped buffer leaves the queue's care, so an owning
 * queue deletes just those still in it.
 */
#include "acquisition/raw_data_queue.h"

#include <wx/debug.h>

namespace korvalin {

RawDataQueue::~RawDataQueue()
{
    if (m_ownsBuffers)
        for (RawData* b : m_list)
            delete b;
}

void RawDataQueue::Push(RawData* buf)
{
    wxASSERT_MSG(buf, "buf");
    // Nulls are not stored, so a null from Pop means empty.
    if (buf)
        m_list.push_back(buf);
}

RawData* RawDataQueue::Pop()
{
    if (m_list.empty())
        return nullptr;
    RawData* b = m_list.front();
    m_list.pop_front();
    return b;
}

int RawDataQueue::GetWordCount() const
{
    int words = 0;
    for (const RawData* b : m_list)
        words += static_cast<int>(b->count / 4);
    return words;
}

} // namespace korvalin
