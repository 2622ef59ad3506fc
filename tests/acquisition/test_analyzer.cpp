// The analyzer thread: its message table and states turn by turn on the
// test's thread, its answers to the analysis, and a whole generated measure
// through the live acquisition and analyzer threads against the offline
// analysis of the same words.

#include "acq_fixture.h"
#include "acquisition/analyzer.h"
#include "analyzer_fixture.h"
#include "core/repeat_report.h"
#include "support/log_capture.h"
#include "support/eventually.h"

#include <algorithm>
#include <cerrno>

namespace korvalin {
namespace {

using test::FakeSequencer;
using test::GeneratedMeasure;

// Copies count words, starting at index from, into a new buffer. RawData counts bytes, so 1024
// words give a count of 4096. The caller must keep the range inside the vector and within the
// buffer's capacity. The result goes straight into a RawDataMessage.
RawData* BufferOf(const std::vector<uint32_t>& words, size_t from, size_t count)
{
    auto* b = new RawData;
    std::memcpy(b->data, words.data() + from, count * 4);
    b->count = static_cast<uint32_t>(count * 4);
    return b;
}

// Drives an Analyzer on the test's own thread: Post queues a message and one Turn handles one
// message, so a test can look at the state between any two steps.
class AnalyzerSteps : public ::testing::Test {
public:
    AnalyzerSteps() : env(measure.scales)
    {
        // The sequencer must describe the generated measure before the analyzer is created and
        // starts to ask it.
        measure.Configure(seq);
        analyzer = std::make_unique<Analyzer>();
    }
    void Post(Message* m) { analyzer->PutMessage(m); }
    void Turn() { analyzer->Turn(0); }
    void FeedAll()
    {
        const auto& w = measure.stream.words;
        // The stream goes out in buffers of 1024 words with a shorter last one: 2500 words would
        // give 1024, 1024 and 452. Each buffer gets a turn of its own.
        for (size_t i = 0; i < w.size(); i += 1024) {
            Post(new RawDataMessage(BufferOf(w, i, std::min<size_t>(1024, w.size() - i))));
            Turn();
        }
    }

    // The order of the members matters. The environment is built from the scales of the measure,
    // and since destruction runs backwards, the analyzer goes before the sequencer it reports to.
    GeneratedMeasure measure;
    test::InstrumentEnv env;
    FakeSequencer seq;
    ScopedAnalyzerSequencer installed{seq};
    std::unique_ptr<Analyzer> analyzer;
};

TEST_F(AnalyzerSteps, BuffersWhileIdleGoBackUnusedAndMarkersAloneChangeNothing)
{
    // The last type, 99, stands for a message the analyzer has no entry for; it must be ignored
    // like the markers.
    for (int type : {int(START_OF_DATA), int(SYNC_PHASE), int(MEASURE_DONE), int(PAUS_OF_DATA), int(END_OF_DATA), 99}) {
        Post(new Message(type));
        Turn();
    }
    Post(new RawDataMessage(BufferOf(measure.stream.words, 0, 1024)));
    Turn();
    EXPECT_EQ(analyzer->GetState(), Analyzer::IDLE);
    // The counter stays at 0, so the words of a buffer that arrives in the idle state are not
    // analyzed.
    EXPECT_EQ(analyzer->GetWordCounter(), 0);
    EXPECT_TRUE(seq.states.empty());
    EXPECT_EQ(analyzer->GetStateName(Analyzer::COLLECT), "COLLECT");
    EXPECT_EQ(analyzer->GetStateName(3), "");
}

TEST_F(AnalyzerSteps, OneMeasureDonePerEndAndTheSameValuesAsOffline)
{
    // The number in the message is the measure id, which the offline run below uses again.
    Post(new Message(NEW_MEASURE, 7));
    Turn();
    EXPECT_EQ(analyzer->GetState(), Analyzer::ANALYZING);
    EXPECT_EQ(analyzer->GetSyncState(), Analyzer::ANALYZING);
    EXPECT_EQ(analyzer->GetTaskId(), test::InstrumentEnv::kTaskId);
    EXPECT_EQ(seq.states.at(0).state, ABegins);
    FeedAll();
    EXPECT_EQ(analyzer->GetWordCounter(), int64_t(measure.stream.words.size()));
    EXPECT_GT(seq.signals.load(), 0);

    Post(new Message(PAUS_OF_DATA)); // closes a stretch, not the measure
    Turn();
    EXPECT_EQ(analyzer->GetState(), Analyzer::ANALYZING);
    Post(new Message(END_OF_DATA));
    Turn();
    EXPECT_EQ(analyzer->GetState(), Analyzer::IDLE);
    // A late MEASURE_DONE and a second END_OF_DATA reach an analyzer that is already idle. They
    // must not report the end again, so the counts below stay at one.
    for (int type : {int(MEASURE_DONE), int(END_OF_DATA)}) {
        Post(new Message(type));
        Turn();
    }
    EXPECT_EQ(seq.Count(kStateAnalysisFinished), 1);
    EXPECT_EQ(seq.Count(kStateResultBuilt), 1);
    EXPECT_EQ(seq.Count(kStateMeasureFailed), 0);

    Result live;
    live.GetLast();
    // The offline run gets its own sequencer, so it adds nothing to the states recorded for the
    // live one.
    FakeSequencer seq2;
    measure.Configure(seq2);
    test::OfflineAnalyzer offline(seq2, measure);
    offline.Run(measure.stream.words, test::InstrumentEnv::kTaskId, 7, 333);
    ASSERT_TRUE(offline.stored);
    test::ExpectSameValues(*offline.stored, live);
}

TEST_F(AnalyzerSteps, ReadErrorAndBrokenDataFailTheMeasureAndLeaveItIdle)
{
    // Each row gives a fault and the code that the sequencer must receive as the value of the
    // failed state.
    struct Case {
        const char* what;
        std::function<void(AnalyzerSteps&)> fault;
        int code;
    } cases[] = {
        {"read error", [](AnalyzerSteps& t) { t.Post(new Message(MSG_ACQ_READ_ERROR, -EIO)); }, 18},
        {"sixteen words in one sample",
         [](AnalyzerSteps& t) {
             std::vector<uint32_t> w;
             // The top byte runs from 0 to 11 and starts over after twelve words, and no word
             // begins a new sample.
             for (int i = 0; i < 16; ++i)
                 w.push_back(uint32_t(i % 12) << 24);
             t.Post(new RawDataMessage(BufferOf(w, 0, w.size())));
         },
         20},
        {"a mark no phase carries",
         [](AnalyzerSteps& t) {
             std::vector<uint32_t> w = {5, (14u << 24) | (0xEEu << 16)};
             t.Post(new RawDataMessage(BufferOf(w, 0, w.size())));
         },
         21},
    };
    for (const Case& c : cases) {
        // Old states are cleared so that Last() and the counts belong to this case. The analyzer
        // is kept, which also shows that it accepts a new measure after a failure.
        seq.states.clear();
        Post(new Message(NEW_MEASURE, 8));
        Turn();
        {
            test::LogCapture log;
            c.fault(*this);
            Turn();
            const auto records = log.Records();
            EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                    [](const test::LogCapture::Line& r) { return r.level == wxLOG_Error; }))
                << c.what << ": the fault is said\n"
                << log.Text();
        }
        EXPECT_EQ(analyzer->GetState(), Analyzer::IDLE) << c.what;
        const auto last = seq.Last();
        EXPECT_EQ(last.state, kStateMeasureFailed) << c.what;
        EXPECT_EQ(last.value, c.code) << c.what;
        // The end of the stretch that follows builds no result.
        Post(new Message(END_OF_DATA));
        Turn();
        EXPECT_EQ(seq.Count(kStateResultBuilt), 0) << c.what;
    }
}

TEST_F(AnalyzerSteps, MultimeterReadingsAreKeptInOrderForTheMeasure)
{
    Post(new Message(NEW_MEASURE, 9));
    Turn();
    EXPECT_FALSE(analyzer->IsSaveDetails());
    // A reading names its phase only by id; the analyzer looks that id up in the plan to fill in
    // the phase type and polarity checked below.
    const PhaseInfo& res = measure.plan.at(5);
    Post(new FlukeMeasurementMessage(new FlukeReading{"meter", 0.25, 1, res.id, 10, 1}));
    Post(new FlukeMeasurementMessage(new FlukeReading{"meter", -0.5, 6, measure.plan.at(1).id, 4, 0}));
    // A message without a reading is dropped, so three messages leave two entries.
    Post(new FlukeMeasurementMessage(nullptr));
    Turn();
    Turn();
    Turn();
    ASSERT_EQ(analyzer->ExternalData().size(), 2u);
    const auto& first = analyzer->ExternalData().front();
    EXPECT_EQ(first.reading->value, 0.25);
    EXPECT_EQ(first.phaseType, res.phaseType);
    EXPECT_EQ(first.polarity, res.polarity);
    EXPECT_EQ(first.measureId, 9);
    EXPECT_EQ(analyzer->ExternalData().back().reading->value, -0.5);
    // The first check in this test found this false; the arrival of readings has switched it on
    // for the measure.
    EXPECT_TRUE(analyzer->IsSaveDetails());

    Result r;
    analyzer->MoveExternalDataToResult(&r);
    ASSERT_EQ(r.GetExternals().size(), 2u);
    EXPECT_EQ(r.GetExternals().front().reading->value, 0.25);
    EXPECT_EQ(r.GetExternals().front().phaseType, res.phaseType);
    // The result's copies outlive the measure's entries.
    Post(new Message(NEW_MEASURE, 10));
    Turn();
    EXPECT_TRUE(analyzer->ExternalData().empty());
    EXPECT_EQ(r.GetExternals().back().reading->instrumentId, "meter");
}

TEST_F(AnalyzerSteps, OperatorTextsAreAddedOncePerMeasure)
{
    // The caller owns the flag. The first call adds its text in two pieces and sets the flag, and
    // the second call finds it set and adds nothing, so the count of additions stays at two.
    bool reported = false;
    analyzer->ReportLowMonitoredCurrent(13, 0, &reported, 0.0004, 0.001);
    EXPECT_TRUE(reported);
    EXPECT_TRUE(seq.message.StartsWith("TX LOW MONITORED CURRENT\n"));
    EXPECT_NE(seq.message.Find("Minimum Current Setting "), wxNOT_FOUND);
    const wxString once = seq.message;
    analyzer->ReportLowMonitoredCurrent(13, 0, &reported, 0.0004, 0.001);
    EXPECT_EQ(seq.message, once);
    EXPECT_EQ(seq.messageAdds, 2);

    seq.ClearAnalyzerMessage();
    reported = false;
    // A positive value is not reported and leaves the flag false, so the negative one that follows
    // is still able to report.
    analyzer->ReportNegativeResistivity(0, 5.0, &reported, 0.05, 0.01);
    EXPECT_TRUE(seq.message.empty());
    analyzer->ReportNegativeResistivity(0, -5.0, &reported, 0.05, -0.01);
    EXPECT_TRUE(seq.message.StartsWith("NEGATIVE RESISTIVITY\n"));
    EXPECT_TRUE(reported);

    analyzer->ReportChannelLevels(0, 3, PT_AGC, -100, 200, true);
    EXPECT_EQ(seq.touches.load(), 1);
    EXPECT_NE(analyzer->GetRange(1), nullptr);
}

TEST(AnalyzerAbsent, ABufferPostedToNoAnalyzerIsReportedLost)
{
    // Repeated reports are held back across the process, so the record of earlier ones is reset to
    // let this test see its own.
    ResetRepeatReports();
    test::LogCapture log;
    EXPECT_FALSE(Analyzer::PostMessage(new RawDataMessage(new RawData)));
    EXPECT_FALSE(Analyzer::PostMessage(new Message(START_OF_DATA)));
    // Only the message that carries a buffer is reported as lost; the plain marker after it is
    // refused silently, which the second count confirms.
    EXPECT_EQ(log.Count("a sample buffer was lost"), 1u) << log.Text();
    EXPECT_EQ(log.Count("lost"), 1u) << log.Text();
    EXPECT_FALSE(Analyzer::WaitUntilState(Analyzer::IDLE, 10));
}

// The live threads on the real clock (their waits only pace them): the
// generated words through the simulated device, Acq and the analyzer.
class LiveMeasure : public test::AcqBoardTest {
protected:
    LiveMeasure() : env(measure.scales)
    {
        // The fixture's clock is taken out so that the threads wait in real time; the destructor
        // puts it back.
        g_clockSeam.Set(nullptr);
        measure.Configure(seq);
        // The analyzer is connected before Acq, so that the first buffers already have a receiver.
        Analyzer::Connect(0, 0);
        Acq::Connect(0, 0);
        // The device is opened on the Acq thread, so the constructor waits until the handle is
        // there.
        EXPECT_TRUE(test::Eventually([&] { return device.OpenHandles() == 1; }));
    }
    ~LiveMeasure() override
    {
        // The source stops first, then the analyzer is told to quit. Both threads must have ended
        // before the members are destroyed, because they still use the device and the sequencer.
        Acq::Disconnect();
        test::Eventually([&] { return device.OpenHandles() == 0; });
        Analyzer::PostMessage(new Message(MSG_THREAD_QUIT));
        g_threadSync.WaitUntilAllAreReady();
        g_clockSeam.Set(&clock);
    }

    GeneratedMeasure measure;
    test::InstrumentEnv env;
    FakeSequencer seq;
    ScopedAnalyzerSequencer installed{seq};
};

TEST_F(LiveMeasure, AWholeMeasureGivesTheOfflineValues)
{
    Analyzer::PostMessage(new Message(NEW_MEASURE, 12));
    // Starting before this state is reached could send the first buffers to an idle analyzer,
    // which would return them unused.
    ASSERT_TRUE(Analyzer::WaitUntilState(Analyzer::ANALYZING, 5000));
    ASSERT_TRUE(Acq::Start());
    const auto bytes = measure.Bytes();
    // In pieces that end inside words, as the device hands them over.
    for (size_t i = 0; i < bytes.size(); i += 6001)
        device.Feed(bytes.data() + i, std::min<size_t>(6001, bytes.size() - i));
    // Stopping earlier would leave the tail of the stream in the device, and the values would
    // differ from the offline ones.
    ASSERT_TRUE(test::Eventually([&] { return device.QueuedBytes() == 0; }));
    ASSERT_TRUE(Acq::Stop());
    Analyzer::PostMessage(new Message(MEASURE_DONE));
    // The analysis ends on another thread, so the test polls for the one finished report before it
    // reads the stored result.
    ASSERT_TRUE(test::Eventually([&] { return seq.Count(kStateAnalysisFinished) == 1; }));
    ASSERT_TRUE(Analyzer::WaitUntilState(Analyzer::IDLE, 5000));
    EXPECT_EQ(seq.Count(kStateMeasureFailed), 0);

    Result live;
    live.GetLast();
    FakeSequencer seq2;
    measure.Configure(seq2);
    test::OfflineAnalyzer offline(seq2, measure);
    offline.Run(measure.stream.words, test::InstrumentEnv::kTaskId, 12);
    ASSERT_TRUE(offline.stored);
    test::ExpectSameValues(*offline.stored, live);

    // Every buffer came home.
    ASSERT_TRUE(test::Eventually([&] { return Acq::Instance() && Acq::Instance()->GetMessageCount() == 0; }));
}

} // namespace
} // namespace korvalin
