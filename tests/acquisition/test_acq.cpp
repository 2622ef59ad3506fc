// The raw-data pool and the acquisition thread's state machine, turn by turn
// on the test's thread, against the scripted simulated stream device; then
// the live thread through its static requests.

#include "acq_fixture.h"
#include "acquisition/raw_data_queue.h"
#include "sim/sample_words.h"
#include "support/eventually.h"
#include "support/log_capture.h"

#include <cerrno>

namespace korvalin {
namespace {

using test::AcqBoardTest;
using test::RecordingSink;
using test::WordBytes;

TEST(RawDataQueue, FirstInFirstOutWithWholeWordCountsAndOwnership)
{
    RawDataQueue q(false);
    EXPECT_TRUE(q.IsEmpty());
    EXPECT_EQ(q.Pop(), nullptr);
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_EQ(q.GetWordCount(), 0);

    RawData a, b, c;
    a.count = 7; // one whole word and three bytes
    b.count = 4096;
    c.count = 0;
    q.Push(&a);
    q.Push(&b);
    q.Push(&c);
    EXPECT_EQ(q.GetCount(), 3);
    EXPECT_EQ(q.GetWordCount(), 1 + 1024);
    EXPECT_EQ(q.Pop(), &a);
    EXPECT_EQ(q.Pop(), &b);
    EXPECT_EQ(q.Pop(), &c);
    EXPECT_TRUE(q.IsEmpty());

    // An owning queue deletes what it still holds; a non-owning one leaves it.
    auto* kept = new RawData;
    {
        RawDataQueue borrowing(false);
        borrowing.Push(kept);
    }
    kept->count = 8; // still alive
    {
        RawDataQueue owning(true);
        owning.Push(kept);
        owning.Push(new RawData);
    }

    RawData carry;
    const std::uint8_t bytes[3] = {1, 2, 3};
    carry.AppendUnalignedData(bytes, 3);
    carry.AppendUnalignedData(bytes, 0);
    EXPECT_EQ(carry.count, 3u);
    EXPECT_EQ(carry.data[2], 3);
    carry.Clear();
    EXPECT_EQ(carry.count, 0u);
}

TEST(AcqTiming, BlockTimeFollowsFrameSizeAndRate)
{
    struct Case {
        int words;
        double rate;
        int ms;
    } cases[] = {{14, 1000, 73}, {15, 1000, 68}, {15, 500, 136}, {14, 0, 70}, {0, 1000, 70}, {14, -5, 70}};
    const int words0 = Acq::s_wordsPerFrame;
    const double rate0 = Acq::s_sampleRate;
    for (const Case& c : cases) {
        Acq::s_wordsPerFrame = c.words;
        Acq::s_sampleRate = c.rate;
        EXPECT_EQ(Acq::GetDmaBlockTimeMs(), c.ms) << c.words << " words at " << c.rate;
        EXPECT_EQ(Acq::GetFrameBytes(), c.words * 4);
    }
    Acq::s_wordsPerFrame = words0;
    Acq::s_sampleRate = rate0;
}

class AcqSteps : public AcqBoardTest {
protected:
    AcqSteps()
    {
        acq = std::make_unique<Acq>();
        acq->Begin();
    }
    ~AcqSteps() override { acq->End(); }

    void Request(int type) { acq->PutMessage(new Message(type)); }
    void Turns(int n)
    {
        for (int i = 0; i < n; ++i)
            acq->Turn();
    }
    // Runs turns until the state is reached (at most 10).
    bool TurnUntil(int state)
    {
        for (int i = 0; i < 10; ++i) {
            if (acq->GetState() == state && acq->GetRequestedState() == state)
                return true;
            acq->Turn();
        }
        return acq->GetState() == state;
    }
    void Return(size_t i) { acq->PutMessage(new RawDataMessage(sink.TakeBuffer(i))); }

    RecordingSink sink;
    ScopedAcqStreamSink installed{sink};
    std::unique_ptr<Acq> acq;
};

TEST_F(AcqSteps, StartingTwiceStartsOneStretch)
{
    EXPECT_FALSE(state.StreamGateOpen());
    Request(START_ACQUISITION);
    acq->Turn();
    EXPECT_EQ(acq->GetState(), Acq::READING);
    EXPECT_EQ(acq->GetSyncState(), Acq::READING);
    EXPECT_TRUE(state.StreamGateOpen());
    Request(START_ACQUISITION);
    Turns(2);
    EXPECT_EQ(acq->GetState(), Acq::READING);
    EXPECT_EQ(sink.Types(), std::vector<int>({START_OF_DATA}));
    EXPECT_EQ(acq->GetStateName(Acq::GOTO_IDLE), "GOTO_IDLE");
    EXPECT_EQ(acq->GetStateName(9), "");
}

TEST_F(AcqSteps, PauseWhileIdlePostsNothingUntilAStopSequenceEnds)
{
    Request(PAUS_ACQUISITION);
    Turns(2);
    EXPECT_EQ(acq->GetState(), Acq::IDLE);
    EXPECT_TRUE(sink.Types().empty());
    EXPECT_EQ(acq->EndMarker(), PAUS_OF_DATA);

    Request(START_ACQUISITION);
    ASSERT_TRUE(TurnUntil(Acq::READING));
    Request(PAUS_ACQUISITION);
    ASSERT_TRUE(TurnUntil(Acq::IDLE));
    Request(START_ACQUISITION);
    ASSERT_TRUE(TurnUntil(Acq::READING));
    Request(STOP_ACQUISITION);
    ASSERT_TRUE(TurnUntil(Acq::IDLE));
    EXPECT_EQ(sink.Types(), std::vector<int>({START_OF_DATA, PAUS_OF_DATA, START_OF_DATA, END_OF_DATA}));
    EXPECT_EQ(acq->FreeBuffers(), Acq::kPoolSize);
}

TEST_F(AcqSteps, IncompleteWordIsCarriedInFrontOfTheNextRead)
{
    Request(START_ACQUISITION);
    acq->Turn();
    const auto words = WordBytes(0x10000000, 1030);
    Feed(std::vector<std::uint8_t>(words.begin(), words.begin() + 4095));
    acq->Turn();
    ASSERT_EQ(sink.Types().size(), 2u);
    EXPECT_EQ(sink.Bytes().size(), 4092u);
    // The three bytes now wait in the held buffer.
    ASSERT_NE(acq->CurrentBuffer(), nullptr);
    EXPECT_EQ(acq->CurrentBuffer()->count, 3u);

    Feed(std::vector<std::uint8_t>(words.begin() + 4095, words.end()));
    acq->Turn();
    EXPECT_EQ(sink.Bytes(), words);
    EXPECT_EQ(acq->CarriedBytes(), 0u);
}

TEST_F(AcqSteps, EndMarkerFollowsTheLastDataAndEveryByteArrives)
{
    Request(START_ACQUISITION);
    acq->Turn();
    const auto words = WordBytes(0x20000000, 3 * 1024 + 250);
    Feed(std::vector<std::uint8_t>(words.begin(), words.begin() + 3 * 4096));
    acq->Turn();
    // The stream is cut with words still in the device.
    Feed(std::vector<std::uint8_t>(words.begin() + 3 * 4096, words.end()));
    Request(STOP_ACQUISITION);
    ASSERT_TRUE(TurnUntil(Acq::IDLE));
    EXPECT_FALSE(state.StreamGateOpen());
    EXPECT_EQ(sink.Types(),
              std::vector<int>({START_OF_DATA, MSG_RAW_DATA, MSG_RAW_DATA, MSG_RAW_DATA, MSG_RAW_DATA, END_OF_DATA}));
    EXPECT_EQ(sink.Bytes(), words);
    EXPECT_EQ(acq->FreeBuffers(), Acq::kPoolSize - 4);
}

TEST_F(AcqSteps, BacklogLongerThanOneReadCycleIsDrainedBeforeTheMarker)
{
    Request(START_ACQUISITION);
    acq->Turn();
    const auto words = WordBytes(0x30000000, 9 * 1024 + 17);
    Feed(words);
    Request(STOP_ACQUISITION);
    ASSERT_TRUE(TurnUntil(Acq::IDLE));
    const auto types = sink.Types();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), END_OF_DATA);
    EXPECT_EQ(sink.Bytes(), words);
}

TEST_F(AcqSteps, StartDuringTheStopSequenceIsHonouredWhenItEnds)
{
    Request(START_ACQUISITION);
    acq->Turn();
    Feed(WordBytes(1, 2000));
    Request(STOP_ACQUISITION);
    acq->Turn(); // READING -> STOPPING, the device is drained
    ASSERT_EQ(acq->GetState(), Acq::STOPPING);
    Request(START_ACQUISITION);
    acq->Turn();
    EXPECT_NE(acq->GetState(), Acq::READING); // the stop goes on first
    ASSERT_TRUE(TurnUntil(Acq::READING));
    EXPECT_TRUE(state.StreamGateOpen());
    const auto types = sink.Types();
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[types.size() - 2], END_OF_DATA);
    EXPECT_EQ(types.back(), START_OF_DATA);
}

TEST_F(AcqSteps, EmptyPoolWaitsForReturnedBuffersAndRecovers)
{
    Request(START_ACQUISITION);
    acq->Turn();
    const auto words = WordBytes(0x40000000, 42 * 1024);
    Feed(words);
    for (int i = 0; i < 10; ++i)
        acq->Turn();
    ASSERT_EQ(acq->FreeBuffers(), 0);
    EXPECT_EQ(sink.Types().size(), 1u + Acq::kPoolSize);

    // A cycle without buffers: four attempts, each waiting one block time for a
    // returned buffer instead of spinning.
    ::testing::internal::CaptureStderr();
    const auto before = clock.Now();
    acq->Turn();
    const std::string err = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t p = err.find("Acq: ***Failed to get a free sample buffer!\n"); p != std::string::npos;
         p = err.find("Acq: ***Failed to get a free sample buffer!\n", p + 1))
        ++lines;
    EXPECT_EQ(lines, 4u);
    EXPECT_GE(clock.Now() - before, std::chrono::milliseconds(4 * 73));

    for (size_t i = 1; i <= 3; ++i)
        Return(i);
    Turns(3);
    EXPECT_EQ(sink.Types().size(), 1u + 42);
    Return(4);
    Request(STOP_ACQUISITION);
    ASSERT_TRUE(TurnUntil(Acq::IDLE));
    // Every word came through once, in order (the four buffers
    // handed back here are empty now).
    EXPECT_EQ(sink.Bytes().size() + 4 * 4096, words.size());
    // A returned message without a buffer changes nothing.
    const int free = acq->FreeBuffers();
    acq->PutMessage(new RawDataMessage(nullptr));
    acq->Turn();
    EXPECT_EQ(acq->FreeBuffers(), free);
}

TEST_F(AcqSteps, ReadErrorReportsReopensAndTheNextStretchStartsAligned)
{
    Request(START_ACQUISITION);
    acq->Turn();
    const auto first = WordBytes(0x50000000, 1024);
    Feed(std::vector<std::uint8_t>(first.begin(), first.begin() + 4093)); // 3 bytes left over
    acq->Turn();
    ASSERT_EQ(acq->CurrentBuffer()->count, 1u);
    device.FailReads(EIO, 1);
    ::testing::internal::CaptureStdout();
    acq->Turn();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(acq->GetState(), Acq::IDLE);
    EXPECT_EQ(acq->GetRequestedState(), Acq::IDLE);
    EXPECT_FALSE(state.StreamGateOpen());
    auto types = sink.Types();
    ASSERT_EQ(types.back(), MSG_ACQ_READ_ERROR);
    EXPECT_LT(sink.messages.back()->intValue, 0);
    EXPECT_EQ(device.OpenHandles(), 1);
    // The buffer in hand stays, but empty: the bytes of the broken word are gone.
    ASSERT_NE(acq->CurrentBuffer(), nullptr);
    EXPECT_EQ(acq->CurrentBuffer()->count, 0u);

    Request(START_ACQUISITION);
    acq->Turn();
    const size_t before = sink.Bytes().size();
    const auto second = WordBytes(0x60000000, 300);
    Feed(second);
    acq->Turn();
    const auto bytes = sink.Bytes();
    ASSERT_EQ(bytes.size(), before + second.size());
    EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.begin() + long(before)));
}

TEST_F(AcqSteps, FlushDiscardsTheDeviceQueueBetweenReads)
{
    Request(START_ACQUISITION);
    acq->Turn();
    Feed(WordBytes(7, 500));
    Request(MSG_ACQ_FLUSH);
    acq->Turn();
    EXPECT_EQ(device.QueuedBytes(), 0u);
    // The analyzer hears of it behind the data already sent, to drop the
    // sample the flush cut off.
    EXPECT_EQ(sink.Types(), std::vector<int>({START_OF_DATA, MSG_ACQ_FLUSH}));
    // Without a thread the request is dropped.
    Acq::Flush();
}

class AcqNewerDriver : public AcqBoardTest {
protected:
    AcqNewerDriver() : AcqBoardTest(sim::SimSpiSlave::Driver::New) {}
};

TEST_F(AcqNewerDriver, TheNewerDeviceIsUsedWhenTheOlderOneIsMissing)
{
    RecordingSink sink;
    ScopedAcqStreamSink installed{sink};
    auto acq = std::make_unique<Acq>();
    {
        test::LogCapture log;
        acq->Begin();
        EXPECT_TRUE(log.Contains("/dev/atmel_spi_slave.0")) << log.Text();
    }
    EXPECT_EQ(device.OpenHandles(), 1);
    acq->PutMessage(new Message(START_ACQUISITION));
    acq->Turn();
    const auto words = WordBytes(0x70000000, 1500);
    Feed(words);
    acq->Turn();
    acq->PutMessage(new Message(STOP_ACQUISITION));
    for (int i = 0; i < 5; ++i)
        acq->Turn();
    EXPECT_EQ(sink.Bytes(), words);
    EXPECT_EQ(sink.Types().back(), END_OF_DATA);
    acq->End();
    EXPECT_EQ(device.OpenHandles(), 0);
}

// The live thread, on the real clock: its waits only pace it.
class AcqThread : public test::AcqBoardTest {
protected:
    AcqThread()
    {
        g_clockSeam.Set(nullptr);
        Acq::Connect(0, 0);
        EXPECT_TRUE(test::Eventually([&] { return device.OpenHandles() == 1; }));
    }
    ~AcqThread() override
    {
        Acq::Disconnect();
        test::Eventually([&] { return device.OpenHandles() == 0; });
        g_clockSeam.Set(&clock);
    }
    RecordingSink sink;
    ScopedAcqStreamSink installed{sink};
};

TEST_F(AcqThread, RequestsWaitForTheirStatesAndAStartDuringAStopIsHonoured)
{
    EXPECT_TRUE(Acq::Start());
    EXPECT_TRUE(Acq::Start()); // at once: already reading
    const auto words = WordBytes(0x80000000, 5000);
    Feed(words);
    ASSERT_TRUE(test::Eventually([&] { return sink.Bytes().size() >= 4 * 4096; }));
    EXPECT_TRUE(Acq::Stop());
    EXPECT_EQ(sink.Bytes(), words);
    EXPECT_EQ(sink.Types().back(), END_OF_DATA);

    // Start right behind a stop: the thread finishes the stop, then starts.
    Acq::PostMessage(new Message(STOP_ACQUISITION));
    Acq::PostMessage(new Message(START_ACQUISITION));
    EXPECT_TRUE(Acq::WaitUntilState(Acq::READING, 2000));
    EXPECT_TRUE(Acq::Pause());
    Acq::Flush();
    const auto t = sink.Types();
    EXPECT_EQ(t.back(), PAUS_OF_DATA);
}

// Channel 0 of every produced sample carries the sample's number.
class NumberedSamples : public sim::SampleSource {
public:
    void Fill(std::uint64_t index, double, const sim::SampleFrame&, std::int32_t* values) override
    {
        values[0] = static_cast<std::int32_t>(index & 0x7FFFFF);
    }
};

// The numbers of the whole samples in bytes, in stream order; a sample cut
// off at the start is left out.
std::vector<int> SampleNumbers(const std::vector<std::uint8_t>& bytes)
{
    std::vector<int> out;
    int number = -1;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, bytes.data() + i, 4);
        if (sim::SampleWordChannel(w) == 0)
            number = sim::SampleWordValue(w);
        else if (sim::SampleWordChannel(w) == sim::kSampleCloseChannel) {
            if (number >= 0)
                out.push_back(number);
            number = -1;
        }
    }
    return out;
}

// The device producing on the clock: a flush asked for while the thread waits
// for the block being filled makes the device hand that block over, the
// stream up to the request with it; it drops only what the device takes in
// while the routing is cut, and the stream runs on, in order, once the
// request has returned.
TEST_F(AcqThread, AFlushHandsOverTheBlockBeingFilledAndDropsOnlyWhatFollows)
{
    static NumberedSamples numbers; // outlives the device's use of it, whatever the test does
    device.SetSource(&numbers);
    fpga->SetAdcEnable(0x3FFF); // 15 words a sample: samples straddle the blocks
    state.SetSampleRate(2000.0);
    ASSERT_TRUE(Acq::Start());
    ASSERT_TRUE(test::Eventually([&] { return sink.Bytes().size() >= 2 * 4096; }));
    const size_t postedBefore = sink.Types().size();
    const std::uint64_t producedBefore = device.BytesProduced();
    ASSERT_TRUE(Acq::Flush());
    const size_t flushAt = [&] {
        std::lock_guard<std::mutex> lk(sink.m);
        for (size_t i = 0; i < sink.messages.size(); ++i)
            if (sink.messages[i]->type == MSG_ACQ_FLUSH)
                return i;
        return sink.messages.size();
    }();
    ASSERT_LT(flushAt, sink.Types().size()) << "the analyzer hears of the flush when it is over";
    // Behind the read under way (and one that may have ended just before the
    // request), not behind a whole cycle of reads.
    EXPECT_LE(flushAt - postedBefore, 2u);
    ASSERT_TRUE(test::Eventually([&] { return sink.Types().size() >= flushAt + 3; }));
    ASSERT_TRUE(Acq::Stop());

    std::vector<std::uint8_t> before, after;
    {
        std::lock_guard<std::mutex> lk(sink.m);
        for (size_t i = 0; i < sink.messages.size(); ++i)
            if (sink.messages[i]->type == MSG_RAW_DATA) {
                const RawData* b = static_cast<RawDataMessage*>(sink.messages[i])->buffer;
                (i < flushAt ? before : after).insert((i < flushAt ? before : after).end(), b->data, b->data + b->count);
            }
    }
    EXPECT_GE(before.size(), producedBefore);
    const std::vector<int> first = SampleNumbers(before), second = SampleNumbers(after);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i], int(i)) << "every sample up to the flush, in order";
    for (size_t i = 1; i < second.size(); ++i)
        ASSERT_EQ(second[i], second[i - 1] + 1) << "the stream after it, in order";
    // Dropped: the samples of the short cut, far less than a block even on a
    // loaded machine.
    const int samplesPerBlock = 4096 / (15 * 4) + 1;
    EXPECT_GE(second.front(), first.back() + 1);
    EXPECT_LE(second.front(), first.back() + samplesPerBlock + 1);
    device.SetSource(nullptr);
}

} // namespace
} // namespace korvalin
