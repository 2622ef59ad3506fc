/*
 * Plays the SPI slave driver, old or new, that delivers sample words to the program. Samples are
 * made on demand: calls that depend on the stream first run CatchUp, which works out from the
 * clock how many are due and generates them. They gather in m_partial and move in whole blocks to
 * m_queue, from which OnRead copies. The FPGA state calls the listener before and after a change,
 * so that samples up to then use the old settings and Refresh can take over the new ones. A reader
 * that falls too far behind causes an overrun, which fails reads until Discard clears it.
 */
#include "sim/sim_spi_slave.h"

#include "hw/board_ioctl.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace korvalin::sim {
namespace {

// Largest queue the older driver's buffer request may ask for.
constexpr long long kMaxQueueBytes = 16LL << 20;

} // namespace

SimSpiSlave::SimSpiSlave(SimFpgaState& state, Driver driver) : m_state(state), m_driver(driver) {
    m_listener = m_state.AddListener([this](bool after) { OnStateChange(after); });
}

// The listener captures this object, so it has to be removed before the object goes.
SimSpiSlave::~SimSpiSlave() { m_state.RemoveListener(m_listener); }

const char* SimSpiSlave::Path() const {
    return m_driver == Driver::Old ? hw::kSpiSlaveOldDevice : hw::kSpiSlaveNewDevice;
}

void SimSpiSlave::Attach(sysio::SimBackend& backend) { backend.AddDevice(Path(), this); }
void SimSpiSlave::Detach(sysio::SimBackend& backend) { backend.RemoveDevice(Path()); }

void SimSpiSlave::SetSource(SampleSource* source) {
    Lock l(m_mutex);
    // Samples already due must still come from the former source. A null source selects
    // m_defaultSource.
    CatchUp(GetClock().Now());
    m_source = source;
}

void SimSpiSlave::SetQueue(int blocks, int blockBytes) {
    Lock l(m_mutex);
    // Unusable sizes are ignored without notice. Unlike the buffer ioctl, this keeps what is
    // already queued.
    if (blocks > 0 && blockBytes > 0 && blockBytes % 4 == 0) {
        m_blocks = blocks;
        m_blockBytes = blockBytes;
    }
}

void SimSpiSlave::Feed(const void* bytes, size_t count) {
    Lock l(m_mutex);
    // Samples due by now go ahead of the fed bytes. Those enter m_queue directly, without waiting
    // in m_partial for a full block.
    CatchUp(GetClock().Now());
    Compact();
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    m_queue.insert(m_queue.end(), p, p + count);
    m_produced += count;
    m_cv.notify_all();
}

void SimSpiSlave::FailReads(int err, int count) {
    Lock l(m_mutex);
    // A negative count makes every read fail until the next call, because OnRead counts down only
    // positive values; zero ends the failures.
    m_failErr = err;
    m_failCount = count;
}

void SimSpiSlave::InjectEof(int count) {
    Lock l(m_mutex);
    m_eofCount = count;
}

void SimSpiSlave::ForceOverrun() {
    Lock l(m_mutex);
    CatchUp(GetClock().Now());
    m_overrun = true;
    m_queue.clear();
    m_head = 0;
    m_partial.clear();
    m_cv.notify_all();
}

void SimSpiSlave::SetReadSizes(std::vector<size_t> pattern) {
    Lock l(m_mutex);
    m_readSizes = std::move(pattern);
    m_readSizeIndex = 0;
}

void SimSpiSlave::SetRefuseOpen(int err) {
    Lock l(m_mutex);
    m_refuseOpen = err;
}

void SimSpiSlave::ProduceUntilNow() {
    Lock l(m_mutex);
    CatchUp(GetClock().Now());
}

size_t SimSpiSlave::QueuedBytes() {
    Lock l(m_mutex);
    CatchUp(GetClock().Now());
    return Available();
}

std::uint64_t SimSpiSlave::BytesProduced() {
    Lock l(m_mutex);
    CatchUp(GetClock().Now());
    return m_produced;
}

std::uint64_t SimSpiSlave::BytesRead() {
    Lock l(m_mutex);
    return m_read;
}

bool SimSpiSlave::Overrun() {
    Lock l(m_mutex);
    CatchUp(GetClock().Now());
    return m_overrun;
}

bool SimSpiSlave::Streaming() {
    Lock l(m_mutex);
    return m_running;
}

int SimSpiSlave::BlockCount() {
    Lock l(m_mutex);
    return m_blocks;
}

int SimSpiSlave::BlockBytes() {
    Lock l(m_mutex);
    return m_blockBytes;
}

int SimSpiSlave::OpenHandles() {
    Lock l(m_mutex);
    return static_cast<int>(m_handles.size());
}

// --- production ----------------------------------------------------------------

void SimSpiSlave::OnStateChange(bool after) {
    Lock l(m_mutex);
    if (after)
        Refresh(GetClock().Now());
    else
        CatchUp(GetClock().Now());
}

// The caller holds the mutex. The number due is counted from m_anchor each time, so rounding does
// not add up: at 1000 samples per second, 2.5 ms after the anchor 2 are due, and with 1 already
// emitted one more is made.
void SimSpiSlave::CatchUp(Clock::TimePoint now) {
    if (!m_running || now <= m_anchor)
        return;
    double elapsed = std::chrono::duration<double>(now - m_anchor).count();
    auto due = static_cast<std::uint64_t>(std::floor(elapsed * m_rate));
    if (due <= m_emitted)
        return;
    std::uint64_t n = due - m_emitted;
    m_emitted = due;
    size_t sampleBytes = SampleWordGenerator::SampleBytes(m_frame);
    size_t capacity = static_cast<size_t>(m_blocks) * static_cast<size_t>(m_blockBytes);
    // A coarse check that spares generating samples after a long gap. The extra block allows for
    // bytes that may stay in m_partial: with 4 blocks of 1024 and 3072 bytes queued, up to 2048
    // new bytes pass, and the test on Available() below settles it.
    if (m_overrun || n * sampleBytes > capacity - Available() + static_cast<size_t>(m_blockBytes)) {
        // The program fell behind further than the driver queues: the words are lost.
        if (!m_overrun) {
            m_overrun = true;
            m_queue.clear();
            m_head = 0;
            m_partial.clear();
        }
        // Lost samples still advance the index and the byte count, so the stream resumes at the
        // right position after a flush.
        m_sampleIndex += n;
        m_produced += n * sampleBytes;
        return;
    }
    // The last of them was due at its own instant, not at the look.
    const Clock::TimePoint lastAt =
        m_anchor + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(double(due) / m_rate));
    m_gen.AppendSamples(m_partial, m_frame, static_cast<size_t>(n), m_source ? *m_source : m_defaultSource,
                        m_sampleIndex, m_rate, lastAt);
    m_sampleIndex += n;
    m_produced += n * sampleBytes;
    // With blocks of 1024, 2500 gathered bytes release 2048 and keep 452 for later.
    size_t whole = m_partial.size() - m_partial.size() % static_cast<size_t>(m_blockBytes);
    if (whole == 0)
        return;
    Compact();
    m_queue.insert(m_queue.end(), m_partial.begin(), m_partial.begin() + static_cast<long>(whole));
    m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<long>(whole));
    if (Available() > capacity) {
        m_overrun = true;
        m_queue.clear();
        m_head = 0;
        m_partial.clear();
    }
    m_cv.notify_all();
}

// The caller holds the mutex and has caught up first, since samples made after this use the new
// rate and frame.
void SimSpiSlave::Refresh(Clock::TimePoint now) {
    // The old driver streams only between start and stop with a handle open; for the new one an
    // open handle is enough.
    bool driverOn = m_driver == Driver::Old ? (m_started && !m_handles.empty()) : !m_handles.empty();
    bool running = driverOn && m_state.StreamGateOpen() && m_state.SampleRate() > 0;
    double rate = m_state.SampleRate();
    SampleFrame frame;
    frame.channelMask = m_state.AdcChannelMask();
    frame.mark = m_state.Mark();
    // Only a start or a new rate restarts the time base. A changed channel mask or mark leaves the
    // sample timing as it was.
    if (running && (!m_running || rate != m_rate)) {
        m_anchor = now;
        m_emitted = 0;
    }
    if (!running && m_running && !m_partial.empty() && !m_overrun) {
        // The DMA hands over a partly filled block once the words stop coming.
        Compact();
        m_queue.insert(m_queue.end(), m_partial.begin(), m_partial.end());
        m_partial.clear();
    }
    // Closing the stream gate alone does not come here, so the sample index carries on when the
    // gate opens again.
    if (!driverOn) {
        m_sampleIndex = 0;
        m_gen.Reset();
    }
    m_running = running;
    m_rate = rate;
    m_frame = frame;
    m_cv.notify_all();
}

// Clears the overrun together with the bytes. The totals and the time base stay, so a running
// stream continues with the next sample due.
void SimSpiSlave::Discard() {
    m_queue.clear();
    m_head = 0;
    m_partial.clear();
    m_overrun = false;
    m_cv.notify_all();
}

void SimSpiSlave::Compact() {
    // Erasing moves all remaining bytes, so it waits until at least half the queue has been read.
    if (m_head > 0 && m_head >= m_queue.size() / 2) {
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<long>(m_head));
        m_head = 0;
    }
}

// Needs a running stream, as it divides by m_rate. With blocks of 1024, 100 bytes in m_partial and
// 8-byte samples, 924 bytes are missing, which rounds up to 116 more samples. The added nanosecond
// makes up for the truncating cast, which could otherwise wake the reader just before the sample
// is due.
Clock::TimePoint SimSpiSlave::NextBlockTime() const {
    size_t sampleBytes = SampleWordGenerator::SampleBytes(m_frame);
    size_t missing = static_cast<size_t>(m_blockBytes) - m_partial.size() % static_cast<size_t>(m_blockBytes);
    std::uint64_t samples = m_emitted + (missing + sampleBytes - 1) / sampleBytes;
    auto offset = std::chrono::duration<double>(static_cast<double>(samples) / m_rate);
    return m_anchor + std::chrono::duration_cast<Clock::Duration>(offset) + std::chrono::nanoseconds(1);
}

// --- device calls ------------------------------------------------------------------

int SimSpiSlave::OnOpen(const std::string&, int flags) {
    Lock l(m_mutex);
    if (m_refuseOpen)
        return -m_refuseOpen;
    Clock::TimePoint now = GetClock().Now();
    CatchUp(now);
    // The first handle starts with an empty queue and no overrun. Later ones share that queue, so
    // bytes read through one are gone for the others.
    if (m_handles.empty())
        Discard();
    int h = m_nextHandle++;
    m_handles[h] = (flags & O_NONBLOCK) != 0;
    Refresh(now);
    return h;
}

void SimSpiSlave::OnClose(int handle) {
    Lock l(m_mutex);
    Clock::TimePoint now = GetClock().Now();
    CatchUp(now);
    m_handles.erase(handle);
    if (m_handles.empty()) {
        m_started = false;
        Refresh(now);
        Discard();
    }
    // Wakes a reader blocked on this handle, which then finds it gone and returns EBADF.
    m_cv.notify_all();
}

ssize_t SimSpiSlave::OnRead(int handle, void* buf, size_t count) {
    Lock l(m_mutex);
    auto h = m_handles.find(handle);
    if (h == m_handles.end())
        return -EBADF;
    bool nonBlocking = h->second;
    for (;;) {
        CatchUp(GetClock().Now());
        // Injected failures come before injected ends of file, and both before an overrun or
        // queued data. Even a read of zero bytes uses one up.
        if (m_failCount != 0) {
            if (m_failCount > 0)
                --m_failCount;
            return -m_failErr;
        }
        if (m_eofCount > 0) {
            --m_eofCount;
            return 0;
        }
        if (m_overrun)
            return -EIO;
        if (count == 0)
            return 0;
        if (Available() > 0)
            break;
        if (nonBlocking)
            return -EAGAIN;
        // A blocking read waits for the next block; with no stream coming it
        // returns empty rather than hang the reader forever.
        if (!m_running)
            return 0;
        // The handle may be closed during the wait, hence the new lookup; the loop then checks
        // every condition afresh.
        GetClock().WaitUntil(m_cv, l, NextBlockTime());
        if (m_handles.find(handle) == m_handles.end())
            return -EBADF;
    }
    size_t n = std::min(count, Available());
    if (!m_readSizes.empty()) {
        // A limit of 0 counts as 1, because an empty result would look like end of file. The
        // pattern {3, 0} lets large reads return 3, 1, 3, 1 bytes and so on, data permitting.
        size_t limit = m_readSizes[m_readSizeIndex++ % m_readSizes.size()];
        n = std::min(n, std::max<size_t>(limit, 1));
    }
    std::memcpy(buf, m_queue.data() + m_head, n);
    m_head += n;
    m_read += n;
    if (m_head == m_queue.size()) {
        m_queue.clear();
        m_head = 0;
    }
    return static_cast<ssize_t>(n);
}

ssize_t SimSpiSlave::OnWrite(int handle, const void*, size_t count) {
    Lock l(m_mutex);
    if (m_handles.find(handle) == m_handles.end())
        return -EBADF;
    // On the new driver a write of zero bytes is the flush request. Catching up first makes it
    // drop the samples already due as well.
    if (m_driver == Driver::Old || count != 0)
        return -EINVAL;
    CatchUp(GetClock().Now());
    Discard();
    return 0;
}

int SimSpiSlave::OnIoctl(int handle, unsigned long request, void* arg) {
    Lock l(m_mutex);
    if (m_handles.find(handle) == m_handles.end())
        return -EBADF;
    if (m_driver == Driver::New)
        return -ENOTTY;
    Clock::TimePoint now = GetClock().Now();
    CatchUp(now);
    switch (request) {
    case hw::kSpiSlaveStart:
        m_started = true;
        Refresh(now);
        return 0;
    // Queued bytes stay readable after a stop, including the partly filled block that Refresh
    // hands over. Release below drops them.
    case hw::kSpiSlaveStop:
        m_started = false;
        Refresh(now);
        return 0;
    case hw::kSpiSlaveFlush:
        Discard();
        return 0;
    case hw::kSpiSlaveRelease:
        m_started = false;
        Refresh(now);
        Discard();
        return 0;
    case hw::kSpiSlaveSetBuffers: {
        if (!arg)
            return -EFAULT;
        int args[2];
        std::memcpy(args, arg, sizeof args);
        // The product is formed in 64 bits so that two large ints cannot overflow before the
        // comparison. A refused request leaves the old sizes in force.
        if (args[0] <= 0 || args[1] <= 0 || args[1] % 4 != 0 ||
            static_cast<long long>(args[0]) * args[1] > kMaxQueueBytes)
            return -EINVAL;
        m_blocks = args[0];
        m_blockBytes = args[1];
        Discard();
        return 0;
    }
    case hw::kSpiSlaveGetRxInfo: {
        if (!arg)
            return -EFAULT;
        hw::SpiSlaveRxInfo info{};
        // The totals are cut to 32 bits and so wrap at 4 GiB. The positions treat the queue as a
        // ring: with 4 blocks of 1024, 5000 bytes read give block 0, offset 904.
        info.spiRxCount = static_cast<std::uint32_t>(m_produced);
        info.userRdCount = static_cast<std::uint32_t>(m_read);
        info.rdBuf = static_cast<std::int32_t>((m_read / static_cast<std::uint64_t>(m_blockBytes)) %
                                               static_cast<std::uint64_t>(m_blocks));
        info.rdOffs = static_cast<std::int32_t>(m_read % static_cast<std::uint64_t>(m_blockBytes));
        std::uint64_t blocksIn = m_produced / static_cast<std::uint64_t>(m_blockBytes);
        info.dmaRpr = static_cast<std::uint16_t>(blocksIn % static_cast<std::uint64_t>(m_blocks));
        info.dmaRnpr = static_cast<std::uint16_t>((blocksIn + 1) % static_cast<std::uint64_t>(m_blocks));
        info.spiSr = m_overrun ? 0x08u : 0u;
        std::memcpy(arg, &info, sizeof info);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

short SimSpiSlave::OnPoll(int handle, short events) {
    Lock l(m_mutex);
    if (m_handles.find(handle) == m_handles.end())
        return POLLNVAL;
    CatchUp(GetClock().Now());
    short ready = 0;
    // Injected failures and ends of file count as readable, so that a polling program goes on to
    // read and meets them.
    if (Available() > 0 || m_overrun || m_failCount != 0 || m_eofCount > 0)
        ready |= POLLIN;
    if (m_overrun)
        ready |= POLLERR;
    // POLLERR is reported even when not asked for, as poll does; POLLIN only on request.
    return static_cast<short>(ready & (events | POLLERR));
}

} // namespace korvalin::sim
