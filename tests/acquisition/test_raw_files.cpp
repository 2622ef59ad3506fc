// Raw sample files and phase lists beside them, and raw-data collection for
// remote control: names and folders, stretches, the bytes on disk read back
// by a decoder of this test, write failures, and the collect queue's states,
// byte budget and hand-over.

#include "core/repeat_report.h"
#include "storage/card_failure.h"
#include "acqbase/acqsettings.h"
#include "acqbase/phase_info.h"
#include "acquisition/raw_collector.h"
#include "acquisition/raw_file_writer.h"
#include "core/config.h"
#include "core/raw_data.h"
#include "sim/earth/earth_model.h"
#include "sim/synth/stream_synth.h"
#include "storage/project.h"
#include "stream_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace korvalin {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The sample word as the instrument stores it: four bytes, least significant first.
std::vector<std::uint32_t> DecodeLittleEndian(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::uint32_t> words;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        words.push_back(std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                        std::uint32_t(bytes[i + 2]) << 16 | std::uint32_t(bytes[i + 3]) << 24);
    return words;
}

// Fills a buffer with the given words in the processor's byte order, as the stream device delivers them.
std::unique_ptr<RawData> Buffer(const std::vector<std::uint32_t>& words, size_t first, size_t n, unsigned extraBytes = 0)
{
    auto b = std::make_unique<RawData>();
    n = std::min({n, words.size() - first, RawData::kCapacity / 4});
    std::memcpy(b->data, words.data() + first, n * 4);
    b->count = static_cast<std::uint32_t>(n * 4 + extraBytes);
    return b;
}

class RawFiles : public ::testing::Test {
protected:
    // What the code under test says goes here, not to the terminal.
    test::LogCapture logCapture{std::vector<std::string>{}};
    RawFiles()
    {
        char tmpl[] = "/tmp/korvalin_rawfiles_XXXXXX";
        dir = ::mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8((dir / "korvalin.ini").c_str()));
        fs::create_directories(dir / "project");
        project.SetFolder(wxString::FromUTF8((dir / "project").c_str()));
    }
    ~RawFiles() override
    {
        RawFileWriter::SetSaveRawFiles(false);
        CloseConfig();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path Group(const char* g) const { return dir / "project" / "RawData" / g; }
    void Write(RawFileWriter& w, int phaseId, const RawData& b)
    {
        w.BeginBuffer(&project, phaseId, b);
        w.EndBuffer();
    }

    fs::path dir;
    Project project;
};

TEST_F(RawFiles, SavingIsOnWithTheSwitchOrFullWaveform)
{
    struct Case {
        bool sw, fullwave, on;
    };
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}, Case{true, true, true}}) {
        RawFileWriter::SetSaveRawFiles(c.sw);
        AcqSettings s;
        s.Fullwaveform = c.fullwave;
        EXPECT_EQ(RawFileWriter::IsRawSavingOn(s), c.on) << c.sw << c.fullwave;
    }
    AcqSettings defaults;
    EXPECT_TRUE(defaults.Fullwaveform);
}

TEST_F(RawFiles, GroupFoldersOfFiveHundredMeasures)
{
    const std::vector<std::uint32_t> words(1024, 0x0E000000u);
    const auto buf = Buffer(words, 0, 1024);
    RawFileWriter w;
    struct Case {
        int measure;
        const char* group;
        const char* name;
    };
    for (const Case c : {Case{499, "00000", "0003-000499-000.raw"}, Case{500, "00005", "0003-000500-000.raw"},
                         Case{1499, "00010", "0003-001499-000.raw"}, Case{12345, "00120", "0003-012345-000.raw"}}) {
        w.NewMeasure(3, c.measure);
        Write(w, -1, *buf); // before the first phase
        w.Close();
        const fs::path p = Group(c.group) / c.name;
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_EQ(fs::file_size(p), 4096u); // a full buffer adds exactly its bytes
    }

    // The phase list of measure 12 of task 1 lies in the first group.
    PhaseInfoList phases(2);
    phases[0].id = 1;
    phases[0].phaseType = PT_INIT;
    phases[1].id = 2;
    phases[1].phaseType = PT_RES;
    phases[1].ranges.push_back({3, false, 0x53100, Scale(1e-6, 0), 17});
    ASSERT_TRUE(RawFileWriter::WritePhaseListFile(&project, 1, 12, [&](std::FILE* f) { DumpPhaseInfoList(phases, f); }));
    std::FILE* f = std::fopen((Group("00000") / "0001-000012.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    PhaseInfoList back;
    ReadPhaseInfoList(back, f);
    std::fclose(f);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].phaseType, PT_RES);
    ASSERT_EQ(back[1].ranges.size(), 1u);
    EXPECT_EQ(back[1].ranges[0].rangeId, 0x53100);
}

TEST_F(RawFiles, StretchesGetTheirOwnFilesAndTheWordsAreTheStreamsWords)
{
    AcqSettings s = test::BaseSettings(4);
    sim::earth::HalfSpace model(150);
    sim::synth::SynthRequest req;
    req.settings = s;
    req.field.earth = &model;
    for (int e = 0; e < 4; ++e)
        req.field.electrodes.push_back({sim::earth::EarthPoint{5.0 * e, 0, 0}, 500.0, true});
    req.field.a = 0;
    req.field.b = 3;
    req.channels[0].kind = sim::synth::SynthChannel::Kind::Dipole;
    req.channels[0].m = 1;
    req.channels[0].n = 2;
    req.channels[0].fsr = 2.5;
    req.channels[13].kind = sim::synth::SynthChannel::Kind::TxCurrent;
    req.channels[13].fsr = 0.5;
    const sim::synth::SynthStream st = sim::synth::Synthesize(req);
    ASSERT_GT(st.words.size(), 3000u);

    // Three stretches: from the start, after a pause in phase 7, and after a
    // second pause while still in phase 7. The second buffer of the first
    // stretch ends with two bytes of an unfinished word.
    RawFileWriter w;
    w.NewMeasure(1, 20);
    const size_t cut1 = 1024 + 500, cut2 = cut1 + 700;
    Write(w, -1, *Buffer(st.words, 0, 1024));
    Write(w, 3, *Buffer(st.words, 1024, 500, 2));
    w.Close();
    Write(w, 7, *Buffer(st.words, cut1, 700));
    w.Close();
    for (size_t at = cut2; at < st.words.size(); at += 1024)
        Write(w, at == cut2 ? 7 : 8, *Buffer(st.words, at, 1024));
    w.Close();
    EXPECT_EQ(w.GetFailureCount(), 0);

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Group("00000")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0001-000020-000.raw", "0001-000020-007.raw", "0001-000020-008.raw"}));

    std::vector<std::uint32_t> all;
    for (const std::string& n : names) {
        const auto bytes = ReadBytes(Group("00000") / n);
        EXPECT_EQ(bytes.size() % 4, 0u) << n;
        const auto words = DecodeLittleEndian(bytes);
        all.insert(all.end(), words.begin(), words.end());
    }
    EXPECT_EQ(fs::file_size(Group("00000") / names[0]), (1024 + 500) * 4u);
    ASSERT_EQ(all.size(), st.words.size());
    EXPECT_TRUE(all == st.words);
    // Every sample closes with a channel-14 word.
    EXPECT_EQ((all.back() >> 24) & 0xF, 14u);
}

TEST_F(RawFiles, AFileThatCannotBeWrittenIsReportedAndTheStreamGoesOn)
{
    // A plain file where the raw-data folder belongs: nothing can be created under it.
    std::ofstream(dir / "project" / "RawData") << "x";
    const std::vector<std::uint32_t> words(16, 0x0E000000u);
    RawFileWriter w;
    w.NewMeasure(1, 4);
    ResetRepeatReports();
    ClearCardFault();
    {
        test::LogCapture log;
        for (int i = 0; i < 3; ++i)
            Write(w, 2, *Buffer(words, 0, 16));
        EXPECT_FALSE(w.IsOpen());
        EXPECT_EQ(w.GetFailureCount(), 3); // every buffer tries again
        // Said once for the three buffers, as an error, and kept for the measuring run.
        const auto records = log.Records();
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const test::LogCapture::Line& r) {
                                    return r.level == wxLOG_Error &&
                                           r.text.find("****Analyzer: Failed to create file ") != std::string::npos;
                                }),
                  1)
            << log.Text();
        EXPECT_EQ(PendingCardFault(), CardFault::kOther);
        w.Close();
    }

    ResetRepeatReports();
    test::LogCapture log;
    EXPECT_FALSE(RawFileWriter::WritePhaseListFile(&project, 1, 4, [](std::FILE*) { FAIL(); }));
    EXPECT_TRUE(log.Contains("**** PhaseAnalyzer: Failed to create file")) << log.Text();
    ClearCardFault();
}

// --- collection ------------------------------------------------------------------

class Collection : public ::testing::Test {
protected:
    // What the code under test says goes here, not to the terminal.
    test::LogCapture logCapture{std::vector<std::string>{}};
    Collection()
    {
        for (int i = 0; i < 8; ++i) {
            auto* b = new RawData;
            for (unsigned w = 0; w < 1024; ++w) {
                const std::uint32_t word = std::uint32_t(i) << 16 | w;
                std::memcpy(b->data + 4 * w, &word, 4);
            }
            b->count = 4096;
            pool.push_back(b);
        }
    }
    ~Collection() override
    {
        collector.reset();
        for (RawData* b : pool)
            delete b;
    }
    RawData* Take() { return pool[next++]; }

    std::vector<RawData*> pool;
    size_t next = 0;
    int stops = 0;
    std::vector<RawData*> returned;
    std::function<void()> onStop;
    std::unique_ptr<RawCollector> collector = std::make_unique<RawCollector>(RawCollector::Acquisition{
        [this] {
            ++stops;
            if (onStop)
                onStop();
        },
        [this](RawData* b) { returned.push_back(b); }});
};

TEST_F(Collection, ZeroBytesStopAtTheFirstBuffer)
{
    unsigned got = 99;
    EXPECT_EQ(collector->GetState(got), kCollectNone);
    ASSERT_TRUE(collector->Start(0));
    EXPECT_EQ(collector->GetState(got), kCollectRequested);
    EXPECT_EQ(collector->Wait(1), 0) << "count 0 already meets a target of 0";
    collector->Collect(Take());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(collector->QueuedBuffers(), 1);
    EXPECT_EQ(collector->GetState(got), kCollectArriving);
    EXPECT_EQ(got, 4096u);
}

TEST_F(Collection, TargetsThatAreNoBufferMultipleOverrunByWhatArrives)
{
    // The acquisition is stopped without the collect lock held: a reader can ask meanwhile.
    onStop = [this] {
        auto state = std::async(std::launch::async, [this] {
            unsigned c = 0;
            return collector->GetState(c);
        });
        ASSERT_EQ(state.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(state.get(), kCollectArriving);
    };
    ASSERT_TRUE(collector->Start(5000));
    collector->Collect(Take());
    EXPECT_EQ(stops, 0);
    unsigned got = 0;
    EXPECT_EQ(collector->GetState(got), kCollectArriving);
    EXPECT_EQ(got, 4096u);
    collector->Collect(Take());
    EXPECT_EQ(stops, 1);
    RawData* drained = Take();
    drained->count = 1030; // a partial word is not counted
    collector->Collect(drained); // drained while stopping: queued, and stops again
    EXPECT_EQ(stops, 2);
    collector->GetState(got);
    EXPECT_EQ(got, 8192u + 1028u);
    collector->End();
    EXPECT_EQ(collector->Wait(0), 0);

    // The reader gets every word in order; stopping early loses only the rest of that buffer.
    std::vector<std::uint32_t> words;
    collector->GetCollectedData([&](std::uint32_t w) {
        words.push_back(w);
        return !(w >> 16 == 1 && (w & 0xFFFF) == 9); // stop after word 9 of the second buffer
    });
    ASSERT_EQ(words.size(), 1024u + 10u + 257u);
    for (unsigned i = 0; i < 1024; ++i)
        EXPECT_EQ(words[i], i);
    EXPECT_EQ(words[1024 + 9], 1u << 16 | 9);
    EXPECT_EQ(words.back(), 2u << 16 | 256);
    EXPECT_EQ(returned, (std::vector<RawData*>{pool[0], pool[1], pool[2]}));
    EXPECT_EQ(collector->Delivered(), 8192u + 1028u);
    EXPECT_EQ(collector->GetState(got), kCollectNone);
    EXPECT_EQ(collector->Wait(0), -2);

    // Reading with nothing queued returns at once.
    collector->GetCollectedData([](std::uint32_t) { return true; });
    EXPECT_EQ(collector->GetState(got), kCollectNone);
}

TEST_F(Collection, ResetEndAndFailuresAreSeenByTheWaiter)
{
    ASSERT_TRUE(collector->Start(100000));
    collector->Collect(Take());
    collector->Collect(Take());
    collector->Reset();
    EXPECT_EQ(returned.size(), 2u);
    EXPECT_EQ(collector->QueuedBuffers(), 0);
    unsigned got = 1;
    EXPECT_EQ(collector->GetState(got), kCollectNone);
    EXPECT_EQ(got, 0u);

    // After the end of the stretch the wait succeeds with fewer bytes than asked.
    ASSERT_TRUE(collector->Start(100000));
    collector->Collect(Take());
    collector->End();
    EXPECT_EQ(collector->Wait(0), 0);

    ASSERT_TRUE(collector->Start(100000));
    collector->Pause();
    EXPECT_EQ(collector->Wait(0), -4);
    collector->Error();
    EXPECT_EQ(collector->Wait(0), -3);
    // Start gave the buffers of the last collection back.
    EXPECT_EQ(returned.size(), 3u);

    // A waiter blocked on arriving data is woken by the end of the stretch.
    ASSERT_TRUE(collector->Start(100000));
    auto waiter = std::async(std::launch::async, [this] { return collector->Wait(0); });
    collector->Collect(Take());
    collector->End();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
}

TEST_F(Collection, RequestsBeyondThePoolAreRefused)
{
    const std::uint64_t pool = 40u * 4096u;
    EXPECT_EQ(RawCollector::MaxRequestBytes(), pool);
    std::string why;
    EXPECT_TRUE(RawCollector::CheckRequest(pool, &why));
    EXPECT_FALSE(RawCollector::CheckRequest(pool + 1, &why));
    EXPECT_NE(why.find("exceeds"), std::string::npos);
    EXPECT_FALSE(RawCollector::CheckRequest(std::uint64_t(1) << 33, nullptr)); // would wrap an unsigned count

    {
        test::LogCapture log;
        EXPECT_FALSE(collector->Start(pool + 4));
        EXPECT_TRUE(log.Contains("buffer pool")) << log.Text();
    }
    unsigned got = 0;
    EXPECT_EQ(collector->GetState(got), kCollectFailed);
    EXPECT_EQ(collector->Wait(0), -3);
}

} // namespace
} // namespace korvalin
