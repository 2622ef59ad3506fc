// The live analyzer's raw files and collection: what a measure leaves in the
// project's raw-data folder (stretches around a pause, the phase list), and
// buffers kept for a remote reader in the COLLECT state.

#include "acq_fixture.h"
#include "acquisition/analyzer.h"
#include "analyzer_fixture.h"
#include "devices/instrument.h"

#include <filesystem>
#include <fstream>

namespace korvalin {
namespace {

namespace fs = std::filesystem;

RawData* Words(const std::vector<uint32_t>& words, size_t from, size_t count)
{
    auto* b = new RawData;
    count = std::min({count, words.size() - from, RawData::kCapacity / 4});
    std::memcpy(b->data, words.data() + from, count * 4);
    b->count = static_cast<uint32_t>(count * 4);
    return b;
}

class AnalyzerRaw : public ::testing::Test {
public:
    AnalyzerRaw() : env(measure.scales)
    {
        measure.Configure(seq);
        analyzer = std::make_unique<Analyzer>();
        InstrumentLocker lock(__FILE__, __LINE__);
        folder = fs::path(Instrument::Get().GetProject()->GetFolder().GetPath().utf8_str().data());
    }
    ~AnalyzerRaw() override { RawFileWriter::SetSaveRawFiles(false); }
    void Post(Message* m)
    {
        analyzer->PutMessage(m);
        analyzer->Turn(0);
    }
    void Feed(size_t from, size_t to)
    {
        for (size_t i = from; i < to; i += 1024)
            Post(new RawDataMessage(Words(measure.stream.words, i, std::min<size_t>(1024, to - i))));
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        const fs::path g = folder / "RawData" / "00000";
        if (fs::exists(g))
            for (const auto& e : fs::directory_iterator(g))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The words of the stream up to the first sample of phase id, that one included.
    size_t UpToFirstSampleOf(int id) const
    {
        const int wordsPerSample = __builtin_popcount(measure.stream.channelMask) + 1;
        for (const auto& p : measure.stream.phases)
            if (p.id == id)
                return size_t(p.firstSample - measure.stream.firstSample + 1) * wordsPerSample;
        return 0;
    }
    std::vector<uint32_t> Read(const std::string& name) const
    {
        std::ifstream f(folder / "RawData" / "00000" / name, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<uint32_t> w;
        for (size_t i = 0; i + 4 <= b.size(); i += 4)
            w.push_back(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24);
        return w;
    }

    test::GeneratedMeasure measure;
    test::InstrumentEnv env;
    test::FakeSequencer seq;
    ScopedAnalyzerSequencer installed{seq};
    std::unique_ptr<Analyzer> analyzer;
    fs::path folder;
};

TEST_F(AnalyzerRaw, APausedMeasureLeavesTwoStretchesAndItsPhaseList)
{
    ASSERT_TRUE(measure.settings.Fullwaveform);
    // The pause falls right after the first sample of phase 7.
    const size_t cut = UpToFirstSampleOf(7);
    ASSERT_GT(cut, 0u);
    const auto& words = measure.stream.words;

    Post(new Message(NEW_MEASURE, 12));
    Feed(0, cut);
    ASSERT_EQ(analyzer->GetPhaseId(), 7);
    Post(new Message(PAUS_OF_DATA));
    Feed(cut, words.size());
    Post(new Message(END_OF_DATA));
    EXPECT_EQ(seq.Count(kStateAnalysisFinished), 1);

    EXPECT_EQ(Files(), (std::vector<std::string>{"0001-000012-000.raw", "0001-000012-007.raw", "0001-000012.txt"}));
    std::vector<uint32_t> all = Read("0001-000012-000.raw");
    EXPECT_EQ(all.size(), cut);
    const std::vector<uint32_t> second = Read("0001-000012-007.raw");
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_TRUE(all == words);

    std::FILE* f = std::fopen((folder / "RawData" / "00000" / "0001-000012.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    PhaseInfoList back;
    ReadPhaseInfoList(back, f);
    std::fclose(f);
    ASSERT_EQ(back.size(), measure.plan.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].id, measure.plan[i].id);
        EXPECT_EQ(back[i].phaseType, measure.plan[i].phaseType);
    }
}

// A backlog is taken in runs, a stretch's end in the middle of one: every
// word reaches the raw files once and in order, each phase end is where the
// words put it, and the result is the one of the same words analysed alone.
TEST_F(AnalyzerRaw, ABacklogTakenInRunsKeepsEveryWordInOrder)
{
    const size_t cut = UpToFirstSampleOf(7);
    ASSERT_GT(cut, 0u);
    const auto& words = measure.stream.words;
    // Buffers that end inside samples, as the device hands them over.
    size_t buffers = 0;
    auto queue = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; i += 301, ++buffers)
            analyzer->PutMessage(new RawDataMessage(Words(words, i, std::min<size_t>(301, to - i))));
    };
    analyzer->PutMessage(new Message(NEW_MEASURE, 14));
    queue(0, cut);
    analyzer->PutMessage(new Message(PAUS_OF_DATA));
    queue(cut, words.size());
    analyzer->PutMessage(new Message(END_OF_DATA));
    ASSERT_GT(buffers, size_t(3 * Analyzer::kBatchBuffers));

    int turns = 0;
    while (analyzer->GetMessageCount() > 0 && turns < 1000) {
        analyzer->Turn(0);
        ++turns;
    }
    EXPECT_EQ(turns, int((buffers + Analyzer::kBatchBuffers - 1) / Analyzer::kBatchBuffers));
    EXPECT_EQ(seq.Count(kStateAnalysisFinished), 1);
    EXPECT_EQ(seq.Count(kStateMeasureFailed), 0);

    std::vector<uint32_t> all = Read("0001-000014-000.raw");
    EXPECT_EQ(all.size(), cut);
    const std::vector<uint32_t> second = Read("0001-000014-007.raw");
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_TRUE(all == words);

    Result live;
    live.GetLast();
    test::FakeSequencer seq2;
    measure.Configure(seq2);
    test::OfflineAnalyzer offline(seq2, measure);
    offline.Run(words, test::InstrumentEnv::kTaskId, 14);
    ASSERT_TRUE(offline.stored);
    test::ExpectSameValues(*offline.stored, live);
    // Each phase of the stream was reported done once, in stream order.
    std::vector<int> done, want;
    for (const auto& st : seq.states)
        if (st.state == APhaseDone)
            done.push_back(st.phaseId);
    for (const auto& p : measure.stream.phases)
        want.push_back(p.id);
    EXPECT_EQ(done, want);
}

TEST_F(AnalyzerRaw, NoFilesWithoutFullWaveformOrSwitch)
{
    struct Case {
        bool fullwave, sw;
        bool files;
    };
    int id = 30;
    for (const Case c : {Case{false, false, false}, Case{false, true, true}}) {
        seq.settings.Fullwaveform = c.fullwave;
        RawFileWriter::SetSaveRawFiles(c.sw);
        Post(new Message(NEW_MEASURE, id));
        Feed(0, measure.stream.words.size());
        Post(new Message(END_OF_DATA));
        const auto names = Files();
        const std::string stem = "0001-0000" + std::to_string(id);
        EXPECT_EQ(std::count(names.begin(), names.end(), stem + "-000.raw"), c.files ? 1 : 0) << c.sw;
        EXPECT_EQ(std::count(names.begin(), names.end(), stem + ".txt"), c.files ? 1 : 0) << c.sw;
        ++id;
    }
}

TEST_F(AnalyzerRaw, CollectedBuffersWaitForTheReader)
{
    Post(new Message(COLLECT_DATA, 5000));
    EXPECT_EQ(analyzer->GetState(), Analyzer::COLLECT);
    unsigned got = 0;
    EXPECT_EQ(analyzer->Collector().GetState(got), kCollectRequested);
    Feed(0, 2048 + 100);
    EXPECT_EQ(analyzer->Collector().GetState(got), kCollectArriving);
    EXPECT_EQ(got, (2048u + 100u) * 4u);
    EXPECT_EQ(analyzer->Collector().QueuedBuffers(), 3);
    Post(new Message(END_OF_DATA));
    EXPECT_EQ(analyzer->Collector().Wait(0), 0);
    std::vector<uint32_t> words;
    analyzer->Collector().GetCollectedData([&](uint32_t w) {
        words.push_back(w);
        return true;
    });
    EXPECT_TRUE(std::equal(words.begin(), words.end(), measure.stream.words.begin()));
    EXPECT_EQ(words.size(), 2148u);
    EXPECT_EQ(analyzer->GetState(), Analyzer::COLLECT); // only a new measure leaves it

    // A negative count from the wire is a huge request: refused.
    Post(new Message(COLLECT_DATA, -1));
    EXPECT_EQ(analyzer->Collector().GetState(got), kCollectFailed);
    Post(new Message(NEW_MEASURE, 40));
    EXPECT_EQ(analyzer->GetState(), Analyzer::ANALYZING);
}

} // namespace
} // namespace korvalin
