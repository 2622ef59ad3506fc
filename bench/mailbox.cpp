// Mailbox cost between two worker threads, beside a bare mutex + condition
// queue measured in the same run: throughput (messages/s) and round-trip
// latency (median and p99, in microseconds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/mailbox.h"

using namespace korvalin;

namespace {

// Both queue types run through the same two templates, so a difference in the figures comes from
// the queue. Throughput lets the benchmark thread produce while a consumer thread drains;
// RoundTrip bounces one message at a time off an echo thread through a second queue. The sender
// allocates each message and the last thread to take it deletes it.
constexpr int kBatch = 100000;
constexpr int kStop = -1;

// The plainest queue a worker could have: no time-out, no clock, no ownership rules.
class BareQueue {
public:
    void AddMessage(Message* m)
    {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_queue.push_back(m);
        }
        // Notifying after the lock is released lets the woken thread take the mutex without
        // waiting for this one.
        m_cond.notify_one();
    }
    // The time-out is ignored: the call blocks until a message exists, so it returns true each
    // time.
    bool GetMessage(Message** out, unsigned)
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        // The predicate covers spurious wake-ups and a message queued before the wait began.
        m_cond.wait(lk, [&] { return !m_queue.empty(); });
        *out = m_queue.front();
        m_queue.pop_front();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Message*> m_queue;
};

// A worker's loop: take with a short time-out, handle, delete.
template <class Q>
int Drain(Q& q, int expected)
{
    int got = 0;
    // A timed-out call is not counted, so the sender must supply at least expected messages or
    // this never ends.
    while (got < expected) {
        Message* m = nullptr;
        if (!q.GetMessage(&m, 100))
            continue;
        ++got;
        delete m;
    }
    return got;
}

template <class Q>
void Throughput(benchmark::State& state)
{
    Q q;
    for (auto _ : state) {
        std::thread consumer([&] { benchmark::DoNotOptimize(Drain(q, kBatch)); });
        for (int i = 0; i < kBatch; ++i)
            q.AddMessage(new Message(MSG_RAW_DATA, i));
        // The join leaves the queue empty for the next iteration; thread start and end are part of
        // the measured time.
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

template <class Q>
void RoundTrip(benchmark::State& state)
{
    Q ping, pong;
    std::thread echo([&] {
        for (;;) {
            Message* m = nullptr;
            if (!ping.GetMessage(&m, 100))
                continue;
            // Read before the hand-over, because once the message is in pong the other thread may
            // delete it.
            const bool stop = m->intValue == kStop;
            pong.AddMessage(m); // the same message goes back, as raw buffers do
            if (stop)
                return;
        }
    });
    std::vector<double> us;
    us.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ping.AddMessage(new Message(MSG_RAW_DATA, 1));
        Message* back = nullptr;
        while (!pong.GetMessage(&back, 100)) {
        }
        const auto t1 = std::chrono::steady_clock::now();
        delete back;
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    // The stop message is echoed too, so it is taken back and deleted before the join.
    ping.AddMessage(new Message(MSG_RAW_DATA, kStop));
    Message* last = nullptr;
    while (!pong.GetMessage(&last, 100)) {
    }
    delete last;
    echo.join();

    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        // With 50000 sorted samples the median is at index 25000 and p99 at index 49500.
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
        state.counters["roundtrips_per_s"] =
            benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
    }
}

void BM_MailBoxThroughput(benchmark::State& s) { Throughput<MailBox>(s); }
void BM_BareQueueThroughput(benchmark::State& s) { Throughput<BareQueue>(s); }
void BM_MailBoxRoundTrip(benchmark::State& s) { RoundTrip<MailBox>(s); }
void BM_BareQueueRoundTrip(benchmark::State& s) { RoundTrip<BareQueue>(s); }

} // namespace

BENCHMARK(BM_MailBoxThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareQueueThroughput)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_MailBoxRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(50000);
BENCHMARK(BM_BareQueueRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(50000);

BENCHMARK_MAIN();
