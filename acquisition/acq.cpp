#include "acquisition/acq.h"

#include "acquisition/analyzer.h"
#include "core/clock.h"
#include "core/repeat_report.h"
#include "hw/fpga_reg.h"
#include "hw/spi1dma.h"

#include <wx/log.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#define wxLOG_COMPONENT "acquisition/acq"

namespace korvalin {

namespace {

constexpr const char* kTrace = "Acq";

// The traces of every read cost formatting even when nobody listens; they
// are made only when their mask is on.
bool Tracing()
{
    static const wxString mask(kTrace);
    return wxLog::IsAllowedTraceMask(mask);
}
constexpr int kRequestWaitMs = 2000;

// The flushes asked for by Acq::Flush and how far the thread has carried
// them out (one acquisition thread): numbered requests, the thread's count.
struct FlushRequests {
    std::atomic<std::uint64_t> requested{0};
    std::atomic<std::uint64_t> carriedOut{0};
    std::atomic<bool> routingCut{false}; // by a request, for the thread to restore
    std::mutex lock;
    std::condition_variable done;

    bool Pending() const { return carriedOut.load() < requested.load(); }
    void CarriedOut(std::uint64_t upTo)
    {
        {
            std::lock_guard<std::mutex> lk(lock);
            if (carriedOut.load() < upTo)
                carriedOut.store(upTo);
        }
        done.notify_all();
    }
};

FlushRequests& Flushes()
{
    static FlushRequests f;
    return f;
}

} // namespace

std::atomic<int> Acq::s_wordsPerFrame{14};
std::atomic<double> Acq::s_sampleRate{1000.0};
std::atomic<int> Acq::s_blockSize{kSpi1BlockBytes};
int Acq::s_deviceBufferCount = kSpi1BlockCount;

Acq::Acq() : ZelWorker(kName, IDLE)
{
    for (int i = 0; i < kPoolSize; ++i)
        m_freeQueue.Push(new RawData);
}

Acq::~Acq()
{
    delete m_current;
}

wxString Acq::GetStateName(int state)
{
    switch (state) {
    case IDLE: return "IDLE";
    case READING: return "READING";
    case STOPPING: return "STOPPING";
    case FLUSHING: return "FLUSHING";
    case GOTO_IDLE: return "GOTO_IDLE";
    default: return wxString();
    }
}

// ---- static requests ----

bool Acq::Start()
{
    PostMessage(new Message(START_ACQUISITION));
    return WaitUntilState(READING, kRequestWaitMs);
}

bool Acq::Pause()
{
    PostMessage(new Message(PAUS_ACQUISITION));
    return WaitUntilState(IDLE, kRequestWaitMs);
}

bool Acq::Stop()
{
    PostMessage(new Message(STOP_ACQUISITION));
    return WaitUntilState(IDLE, kRequestWaitMs);
}

bool Acq::Flush()
{
    FlushRequests& f = Flushes();
    std::uint64_t n = 0;
    {
        // While the stream runs, the device holds the block it is filling
        // until the block is full: cutting the routing makes it hand that
        // block over at once, and wakes a read waiting for it. The thread
        // takes what it hands over, flushes and routes the stream again; it
        // learns of the cut together with the request.
        std::lock_guard<std::mutex> lk(f.lock);
        if (WaitForState(READING, 0)) {
            if (FPGAReg* fpga = GetFPGAReg()) {
                fpga->Spi1(false);
                f.routingCut = true;
            }
        }
        n = ++f.requested;
    }
    if (!PostMessage(new Message(MSG_ACQ_FLUSH, static_cast<int>(n)))) {
        f.CarriedOut(n); // no thread: nothing to flush, and nobody to wait for
        return false;
    }
    Clock& clock = GetClock();
    const Clock::TimePoint deadline = Clock::Later(clock.Now(), std::chrono::milliseconds(kRequestWaitMs));
    std::unique_lock<std::mutex> lk(f.lock);
    while (f.carriedOut.load() < n)
        if (clock.WaitUntil(f.done, lk, deadline) == std::cv_status::timeout)
            return f.carriedOut.load() >= n;
    return true;
}

bool Acq::WaitUntilState(int state, int timeoutMs)
{
    wxLogTrace(kTrace, "WaitUnitlState");
    return WaitForState(state, timeoutMs > 0 ? static_cast<unsigned>(timeoutMs) : 0u);
}

void Acq::SetSampleRate(double hz)
{
    wxASSERT_MSG(hz >= 1.0, "f >= 1.0");
    s_sampleRate = hz;
}

void Acq::SetChannelCount(int words) { s_wordsPerFrame = words; }

int Acq::GetFrameBytes() { return s_wordsPerFrame * 4; }

int Acq::GetDmaBlockTimeMs()
{
    const int frameBytes = GetFrameBytes();
    const double rate = s_sampleRate;
    if (!(rate > 0.0) || frameBytes == 0)
        return 70;
    return static_cast<int>(s_blockSize * 1000.0 / frameBytes / rate);
}

void Acq::ReturnBuffer(RawData* buf)
{
    PostMessage(new RawDataMessage(buf));
}

RawDataReturnMessage::~RawDataReturnMessage()
{
    for (RawData* b : more)
        delete b;
}

void Acq::ReturnBuffers(std::vector<RawData*>& bufs)
{
    if (bufs.empty())
        return;
    auto* msg = new RawDataReturnMessage;
    msg->buffer = bufs.front();
    msg->more.assign(bufs.begin() + 1, bufs.end());
    bufs.clear();
    PostMessage(msg);
}

// ---- the thread ----

bool Acq::ThreadFunc()
{
    Begin();
    while (IsRunning() && !TestDestroy())
        if (!Turn())
            break;
    End();
    return true;
}

void Acq::Begin()
{
    Gate(false);
    m_device = MakeSpi1Reader();
    s_blockSize = kSpi1BlockBytes;
    wxLogTrace(kTrace, "DMA BUFFERS time=%d ms size=%d N=%d", GetDmaBlockTimeMs(), kSpi1BlockBytes,
               kSpi1BlockCount);
    m_device->Configure(kSpi1BlockCount, kSpi1BlockBytes);
    m_current = nullptr;
    m_carryCount = 0;
    m_endMarker = 0;
    // Requests made before this thread existed are not its own.
    Flushes().routingCut = false;
    Flushes().CarriedOut(Flushes().requested.load());
}

bool Acq::Turn()
{
    HandleMessages();
    if (m_state != requestedState && Tracing())
        wxLogTrace(kTrace, "Running req_state=%s, state=%s", GetStateName(requestedState), GetStateName(m_state));
    if (!IsRunning())
        return false;
    StateStep();
    if (m_state != IDLE)
        ReadCycle();
    return IsRunning();
}

void Acq::End()
{
    PutBack();
    m_device.reset();
    // Nothing is flushed any more: nobody waits for it.
    Flushes().CarriedOut(Flushes().requested.load());
}

void Acq::HandleMessages()
{
    // While a transition is under way and nothing waits, the thread goes on
    // at once: the stop sequence runs without pause.
    if (m_state != requestedState && GetMessageCount() == 0)
        return;
    // A cycle that filled every buffer it tried leaves more in the device:
    // then the thread only takes what waits and reads on, so that it never
    // falls behind the stream while the analyzer keeps up.
    Message* msg = nullptr;
    if (!GetMessage(&msg, m_behind ? 0u : static_cast<unsigned>(kMessageWaitMs)))
        return;
    Handle(msg);
    while (GetMessageCount() > 0 && GetMessage(&msg, 0))
        Handle(msg);
}

void Acq::Handle(Message* msg)
{
    switch (msg->type) {
    case START_ACQUISITION:
        wxLogTrace(kTrace, "Got START_ACQUISITION");
        RequestState(READING);
        break;
    case PAUS_ACQUISITION:
        wxLogTrace(kTrace, "Got PAUS_ACQUISITION");
        RequestState(IDLE);
        m_endMarker = PAUS_OF_DATA;
        break;
    case STOP_ACQUISITION:
        wxLogTrace(kTrace, "Got STOP_ACQUISITION");
        RequestState(IDLE);
        m_endMarker = END_OF_DATA;
        break;
    case MSG_ACQ_FLUSH:
        // A request of Acq::Flush carries its number: it may already have
        // been carried out behind the read that was under way when it came.
        // One without a number is carried out here.
        if (m_flushing)
            break; // a request behind the one being carried out waits for the next read
        if (msg->intValue <= 0 || Flushes().carriedOut.load() < static_cast<std::uint64_t>(msg->intValue))
            FlushDevice();
        break;
    case MSG_RAW_DATA: {
        auto* raw = static_cast<RawDataMessage*>(msg);
        if (RawData* buf = raw->buffer) {
            raw->buffer = nullptr;
            buf->Clear();
            m_freeQueue.Push(buf);
        }
        if (auto* returned = dynamic_cast<RawDataReturnMessage*>(raw)) {
            for (RawData* buf : returned->more) {
                buf->Clear();
                m_freeQueue.Push(buf);
            }
            returned->more.clear();
        }
        break;
    }
    default:
        break;
    }
    delete msg;
}

void Acq::TakeWhatIsHandedOver()
{
    // Until the device has nothing more; at most its queue and the block it
    // was filling.
    int retries = 3;
    for (int reads = 0; reads <= kSpi1BlockCount; ++reads) {
        if (!m_current && !TakeBuffer(retries))
            return;
        const int n = ReadIntoCurrent(GetDmaBlockTimeMs());
        if (n <= 0) {
            m_carryCount = 0;
            return;
        }
        PostCurrent(n);
    }
}

int Acq::ReadIntoCurrent(int timeoutMs)
{
    m_current->AppendUnalignedData(m_carry, m_carryCount);
    return m_device->Read(m_current->data + m_current->count, static_cast<int>(RawData::kCapacity - m_current->count),
                          timeoutMs);
}

void Acq::PostCurrent(int n)
{
    // The bytes of an unfinished word wait for the next read.
    const uint32_t total = m_current->count + static_cast<uint32_t>(n);
    m_carryCount = total % 4;
    m_current->count = total - static_cast<uint32_t>(m_carryCount);
    std::memcpy(m_carry, m_current->data + m_current->count, m_carryCount);
    PostToAnalyzer(new RawDataMessage(m_current));
    m_current = nullptr;
}

void Acq::FlushDevice()
{
    FlushRequests& f = Flushes();
    std::uint64_t upTo = 0;
    bool cut = false;
    {
        std::lock_guard<std::mutex> lk(f.lock);
        upTo = f.requested.load();
        cut = f.routingCut.exchange(false);
    }
    m_flushing = true;
    // Here, between two reads, the device is never flushed under a read in
    // progress. The bytes of an unfinished word belong to data that is gone,
    // so they go too.
    wxLogTrace(kTrace, "FLUSHING spi1");
    if (m_device) {
        if (cut && m_state == READING)
            TakeWhatIsHandedOver();
        m_device->Flush();
        m_carryCount = 0;
        if (m_current)
            m_current->Clear();
        // The analyzer holds the start of a sample whose end is gone; it
        // hears of the flush behind the buffers already sent.
        if (m_state == READING)
            PostToAnalyzer(new Message(MSG_ACQ_FLUSH));
        // A stop asked for meanwhile keeps the routing cut.
        if (cut && m_state == READING && requestedState == READING)
            Gate(true);
    }
    m_flushing = false;
    f.CarriedOut(upTo);
}

void Acq::FlushIfRequested()
{
    // A read that has just come back may hold the block the request made
    // the device hand over.
    if (!m_flushing && Flushes().Pending())
        FlushDevice();
}

void Acq::SetState(int state)
{
    m_state = state;
    StateChanged(state);
}

void Acq::Gate(bool on)
{
    if (FPGAReg* fpga = GetFPGAReg())
        fpga->Spi1(on);
}

void Acq::PutBack()
{
    if (m_current) {
        m_current->Clear();
        m_freeQueue.Push(m_current);
        m_current = nullptr;
    }
}

void Acq::PostToAnalyzer(Message* msg)
{
    if (AcqStreamSink* sink = g_acqStreamSinkSeam.Get())
        sink->Post(msg);
    else
        Analyzer::PostMessage(msg);
}

void Acq::StateStep()
{
    switch (m_state) {
    case IDLE:
        if (requestedState == READING) {
            SetState(READING);
            PostToAnalyzer(new Message(START_OF_DATA));
            m_device->Start();
            if (m_carryCount != 0) {
                std::printf("removing unused alignment data\n");
                std::fflush(stdout);
            }
            Gate(true);
            m_carryCount = 0;
        }
        break;
    case READING:
        if (requestedState == IDLE) {
            wxLogTrace(kTrace, "IDLE requested. Stop spi and flush buffers %s", m_current ? "dataP" : "(null)");
            Gate(false);
            SetState(STOPPING);
        }
        break;
    // A stop sequence, once begun, runs to its end whatever is requested
    // meanwhile; a start that came in is acted on from IDLE.
    case STOPPING:
        if (m_current) {
            SetState(FLUSHING);
            StateStep();
        } else {
            // The routing is cut but the device may still hold data: keep
            // reading until a read comes back empty.
            wxLogTrace(kTrace, "*******IDLE requested. (Stopping) %s ", "(null)");
        }
        break;
    case FLUSHING:
        m_device->Flush();
        if (m_current)
            SetState(GOTO_IDLE);
        else
            wxLogTrace(kTrace, "****** IDLE requested. (flushing) %s ", "(null)");
        break;
    case GOTO_IDLE:
        m_device->Stop();
        PutBack();
        // The marker is on its way before IDLE is published: what a waiting
        // caller posts next (MEASURE_DONE) comes after it.
        if (m_endMarker != 0)
            PostToAnalyzer(new Message(m_endMarker));
        SetState(IDLE);
        break;
    default:
        break;
    }
}

bool Acq::TakeBuffer(int& retries)
{
    for (;;) {
        m_current = m_freeQueue.Pop();
        if (m_current)
            return true;
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Acq: ***Failed to get a free sample buffer!");
        // Wait for the analyzer to hand one back rather than spin at real-time
        // priority; whatever else arrives meanwhile is handled as usual.
        Message* msg = nullptr;
        if (GetMessage(&msg, static_cast<unsigned>(GetDmaBlockTimeMs())))
            Handle(msg);
        if (!IsRunning() || retries == 0)
            return false;
        --retries;
    }
}

void Acq::ReadCycle()
{
    m_behind = false;
    int filled = 0;
    int retries = 3;
    if (!m_current && !TakeBuffer(retries))
        return;
    const int blockTime = GetDmaBlockTimeMs();
    for (;;) {
        if (Tracing())
            wxLogTrace(kTrace, "Read state=%s dT=%dms retry=%d", GetStateName(m_state), blockTime, retries);
        const int n = ReadIntoCurrent(blockTime);
        if (n > 0) {
            if (Tracing())
                wxLogTrace(kTrace, "data %d", n);
            PostCurrent(n);
            m_behind = ++filled == 4;
            FlushIfRequested();
        } else if (n == 0) {
            if (Tracing())
                wxLogTrace(kTrace, "no data");
            m_carryCount = 0; // they are inside the held buffer now
            FlushIfRequested();
            if (m_state != READING)
                return;
        } else {
            wxLogTrace(kTrace, "error");
            // The bytes already in the held buffer (carried ones) would put the
            // next stretch out of step: the buffer starts empty again.
            m_carryCount = 0;
            m_current->Clear();
            if (m_state == READING) {
                Gate(false);
                wxLogDebug("Acq: **** --------------------------");
                wxLogDebug("****Running req_state=%s, state=%s", GetStateName(requestedState), GetStateName(m_state));
                m_device->Stop();
                m_device->Close();
                m_device->Open();
                m_device->Reconfigure(kSpi1BlockCount, kSpi1BlockBytes);
                RequestState(IDLE);
                PostToAnalyzer(new Message(MSG_ACQ_READ_ERROR, n));
                SetState(IDLE);
                wxLogDebug("Acq: **** --------------------------");
                return;
            }
        }
        if (retries == 0)
            return;
        --retries;
        if (!m_current && !TakeBuffer(retries))
            return;
    }
}

} // namespace korvalin
