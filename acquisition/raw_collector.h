#ifndef KORVALIN_ACQUISITION_RAW_COLLECTOR_H
#define KORVALIN_ACQUISITION_RAW_COLLECTOR_H

// Raw-data collection for remote control: the analyzer, in its COLLECT state,
// keeps the acquisition's buffers in a queue instead of analysing them, stops
// the acquisition once the requested number of bytes has arrived, and the
// remote-control thread takes the words out. The buffers themselves are held
// (no copy), so a request can be at most what the acquisition's pool holds.
//
// Collect, Start and the Pause/End/Error setters run on the analyzer thread;
// GetCollectedData, Reset, GetState and Wait on the remote-control thread.

#include "acquisition/raw_data_queue.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace korvalin {

enum CollectState {
    kCollectNone = 0,      // nothing to collect
    kCollectRequested = 1, // no buffer yet
    kCollectArriving = 2,
    kCollectEnded = 3,     // the acquisition ended its stretch
    kCollectFailed = 4,    // read error, or a request the pool cannot hold
    kCollectPaused = 5,
};

// Whether a collection is under way: asked for, or its words arriving.
inline bool IsCollecting(int state) { return state == kCollectRequested || state == kCollectArriving; }

class RawCollector {
public:
    // What the collection does to the acquisition; the defaults are the
    // acquisition thread's own operations.
    struct Acquisition {
        std::function<void()> stop;
        std::function<void(RawData*)> returnBuffer;
    };
    RawCollector();
    explicit RawCollector(Acquisition acq);
    ~RawCollector();
    RawCollector(const RawCollector&) = delete;
    RawCollector& operator=(const RawCollector&) = delete;

    // Largest request the buffer pool can hold.
    static unsigned MaxRequestBytes();
    // Whether a request can be served; why says what is wrong.
    static bool CheckRequest(std::uint64_t bytes, std::string* why);

    bool Start(std::uint64_t bytes);
    void Collect(RawData* buf);
    void Pause();
    void End();
    void Error();

    // Hands every queued word to sink (false: skip the rest of that buffer).
    void GetCollectedData(const std::function<bool(std::uint32_t)>& sink);
    void Reset();
    int GetState(unsigned& collected) const;
    // 0 done (or ended), -1 timed out, -2 nothing requested, -3 failed, -4 paused.
    signed char Wait(unsigned timeoutMs);

    int QueuedBuffers() const;
    unsigned Delivered() const;

private:
    void ReturnAllLocked();
    void SetState(int state);

    Acquisition m_acq;
    int m_state = kCollectNone;
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    RawDataQueue m_queue{true};
    unsigned m_target = 0;
    unsigned m_count = 0;
    unsigned m_delivered = 0;
};

} // namespace korvalin

#endif
