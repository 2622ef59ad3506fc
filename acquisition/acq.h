#ifndef KORVALIN_ACQUISITION_ACQ_H
#define KORVALIN_ACQUISITION_ACQ_H

// The acquisition thread: reads the receiver's sample stream from the
// SPI-slave device into the fixed pool of raw buffers and posts each filled
// buffer to the analyzer, framing every stretch with START_OF_DATA and
// PAUS_OF_DATA / END_OF_DATA. Other threads reach it only through its mailbox
// and its published state; the device is touched on this thread alone.

#include "acquisition/raw_data_queue.h"
#include "core/scoped_install.h"
#include "core/zel_thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvalin {

class Spi1;

// Where the stream and its markers go: the analyzer thread unless another
// receiver is installed (tests, tools).
class AcqStreamSink {
public:
    virtual ~AcqStreamSink() = default;
    // Takes the message over.
    virtual void Post(Message* msg) = 0;
};
inline Seam<AcqStreamSink> g_acqStreamSinkSeam;
using ScopedAcqStreamSink = ScopedInstall<g_acqStreamSinkSeam>;

// Buffers handed back to the pool together, `buffer` first: the analyzer
// returns the buffers of one turn in one message.
struct RawDataReturnMessage : RawDataMessage {
    RawDataReturnMessage() = default;
    ~RawDataReturnMessage() override;
    std::vector<RawData*> more;
};

class Acq : public ZelWorker<Acq> {
public:
    static constexpr const wchar_t* kName = L"Acq";
    enum State { IDLE = 0, READING = 1, STOPPING = 2, FLUSHING = 3, GOTO_IDLE = 4 };
    static constexpr int kPoolSize = 40;
    static constexpr int kMessageWaitMs = 70;

    Acq();
    ~Acq() override;

    bool ThreadFunc() override;
    wxString GetStateName(int state) override;

    // Requests; each waits up to 2 s for the state it asks for.
    static bool Start();
    static bool Pause();
    static bool Stop();
    // Ends the stretch of the stream so far and drops what would follow it
    // in the device: while reading, the routing is cut (on the caller's
    // thread), the device hands over what it holds, the block it was filling
    // included, and the acquisition thread takes all of it to the analyzer,
    // flushes the device between two reads and routes the stream again. The
    // stream up to the request is never dropped (unless no buffer comes back
    // for it), only the samples of the short cut. Returns once that is done
    // (true), or false without a thread or when the thread did not come to
    // it within the request time-out.
    static bool Flush();
    // True when the state is reached within timeoutMs; false without a thread.
    static bool WaitUntilState(int state, int timeoutMs);
    static void SetSampleRate(double hz);
    static void SetChannelCount(int words);
    static int GetFrameBytes();
    static int GetDmaBlockTimeMs();
    // Hands a buffer back to the pool; deleted when there is no thread.
    static void ReturnBuffer(RawData* buf);
    // The same for several, in one message; bufs is left empty.
    static void ReturnBuffers(std::vector<RawData*>& bufs);

    // The pieces of the thread body, in order; a test may run them itself.
    void Begin();
    // One turn of the loop: messages, state step, read cycle. False once the
    // running flag is clear.
    bool Turn();
    void End();

    int GetState() const { return m_state; }
    int FreeBuffers() const { return m_freeQueue.GetCount(); }
    const RawData* CurrentBuffer() const { return m_current; }
    size_t CarriedBytes() const { return m_carryCount; }
    int EndMarker() const { return m_endMarker; }

    // Set by the measuring thread as it sets the receiver up, read by the
    // acquisition thread on every read cycle.
    static std::atomic<int> s_wordsPerFrame;
    static std::atomic<double> s_sampleRate;
    static std::atomic<int> s_blockSize;
    static int s_deviceBufferCount;

private:
    void Handle(Message* msg);
    void HandleMessages();
    // Carries out the flush requested up to now, if it has not been yet.
    void FlushDevice();
    void FlushIfRequested();
    // Reads what the device hands over once the routing is cut, into buffers
    // for the analyzer, until it gives nothing more.
    void TakeWhatIsHandedOver();
    // One read into the held buffer, behind the carried bytes.
    int ReadIntoCurrent(int timeoutMs);
    // Posts the held buffer with the n bytes just read, less an unfinished word.
    void PostCurrent(int n);
    void StateStep();
    void ReadCycle();
    bool TakeBuffer(int& retries);
    void SetState(int state);
    void PostToAnalyzer(Message* msg);
    void Gate(bool on);
    void PutBack();

    RawDataQueue m_freeQueue{true};
    std::unique_ptr<Spi1> m_device;
    RawData* m_current = nullptr;
    std::uint8_t m_carry[3] = {};
    size_t m_carryCount = 0;
    int m_endMarker = 0;
    int m_state = IDLE;
    bool m_behind = false; // the last read cycle filled four buffers
    bool m_flushing = false;
};

} // namespace korvalin

#endif
