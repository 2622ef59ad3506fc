// Words per second from the simulated SPI-slave device through the live
// acquisition and analyzer threads to the built result, beside the offline
// analysis of the same words in one thread (the phase analyzer fed the same
// 4096-byte buffers). Their ratio is the cost of the thread hand-over: the
// device reads, the buffer messages both ways and the waits of the two loops.
// The stream: 14 channels at 30 kSPS, a RES stack of +/- pulses.

#include "acquisition/acq.h"
#include "acquisition/analyzer.h"
#include "bench/bench_stream.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "devices/channel.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/transmitter.h"
#include "hw/sysio.h"
#include "sim/sim_fpga_state.h"
#include "sim/sim_spi_slave.h"
#include "storage/project.h"
#include "storage/result.h"
#include "tests/acquisition/analyzer_devices.h"
#include "tests/acquisition/fake_sequencer.h"

#include <benchmark/benchmark.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace korvalin;

using bench::kBufferWords;
using bench::MakeStream;
using bench::Stream;
const Scale kScale(1e-7, 0);

AcqSettings Settings()
{
    AcqSettings s = bench::StreamSettings();
    s.SaveDetails = false;
    return s;
}

void Configure(test::FakeSequencer& seq)
{
    seq.settings = Settings();
    seq.plan = MakeStream().plan;
    for (int ch = 0; ch < 12; ++ch) {
        seq.datapointIds[ch] = 101 + ch;
        seq.geometricFactor[ch] = 62.8;
    }
}

class Offline : public PhaseAnalyzer {
public:
    explicit Offline(test::FakeSequencer& s) : seq(s)
    {
        for (int ch = 0; ch < kSignalChannels; ++ch)
            ranges[ch] = std::make_unique<Adc1256Range>(ch, 0x20, kScale);
        m_taskID = 1;
    }
    void UpdateSettings(int) override { seq.GetAcqSettings(m_acqSettings); }
    int GetChannelDatapointId(int ch) override { return seq.GetChannelDatapointId(ch); }
    int GetArrayCode(int ch) override { return seq.GetArrayCode(ch); }
    double GetGeometricFactor(int ch) override { return seq.GetChannelModeValue(ch); }
    int FindPhaseIdByMark(int c, int m) override { return seq.FindPhaseIdByMark(c, m); }
    bool GetPhase(int id, PhaseInfo& out) override { return seq.GetPhase(id, out); }
    Range* GetRange(int ch) override { return ch >= 0 && ch < kSignalChannels ? ranges[ch].get() : nullptr; }
    // Stored as the live analyzer stores it, so that only the hand-over differs.
    void StoreResult(Result* r) override
    {
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            r->AppendToDatabase(Instrument::Get().GetProject(), m_taskID, nullptr, false);
        }
        r->Publish();
    }

    test::FakeSequencer& seq;
    std::unique_ptr<Adc1256Range> ranges[kSignalChannels];
};

// The live side: the simulated stream device behind the system-call seam, an
// instrument with an active task, the phase objects, both threads.
class LiveRig {
public:
    LiveRig()
    {
        char tmpl[] = "/tmp/korvalin_bench_acq_XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8((m_dir + "/korvalin.ini").c_str()));
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8((m_dir + "/system.db").c_str()));
        m_state.SetSampleRate(0);
        m_device.Attach(m_sim);
        PhaseObjects::CreateInstance();
        Instrument::CreateInstance();
        std::filesystem::create_directories(m_dir + "/p");
        auto* project = new Project();
        project->SetFolder(wxString::FromUTF8((m_dir + "/p").c_str()));
        project->CreateNewDB();
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Get().SetProject(project);
        }
        Project::SetCachedActiveTaskID(1);
        const std::vector<Scale> scales(kSignalChannels, kScale);
        auto* rx = new test::RangedReceiver(scales.data());
        auto* tx = new test::IdleTransmitter;
        {
            POLocker lock(__FILE__, __LINE__);
            PhaseObjects::Find()->SetReceiver(rx);
            PhaseObjects::Find()->SetTransmitter(tx);
        }
        Configure(m_seq);
        Analyzer::Connect(0, 0);
        Acq::Connect(0, 0);
        while (m_device.OpenHandles() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LiveRig()
    {
        Acq::Disconnect();
        while (m_device.OpenHandles() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Analyzer::PostMessage(new Message(MSG_THREAD_QUIT));
        g_threadSync.WaitUntilAllAreReady();
        Instrument::DeleteInstance();
        PhaseObjects::DeleteInstance();
        Project::SetCachedActiveTaskID(-1);
        CloseConfig();
        std::filesystem::remove_all(m_dir);
    }

    // The raw waveform files the analyzer writes beside its analysis (on by
    // default); off, the run measures the hand-over and the analysis alone.
    void SetRawFiles(bool on) { m_seq.settings.Fullwaveform = on; }

    // One measure, from NEW_MEASURE to the analysis finished. False when it failed.
    bool Measure(const std::vector<uint32_t>& words, int measureId)
    {
        const int done = m_seq.Count(kStateAnalysisFinished);
        Analyzer::PostMessage(new Message(NEW_MEASURE, measureId));
        Analyzer::WaitUntilState(Analyzer::ANALYZING, 5000);
        Acq::Start();
        m_device.Feed(words.data(), words.size() * 4);
        // The stop drains the device before the thread goes idle.
        Acq::Stop();
        while (m_seq.Count(kStateAnalysisFinished) == done && m_seq.Count(kStateMeasureFailed) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        return m_seq.Count(kStateMeasureFailed) == 0;
    }

private:
    std::string m_dir;
    sysio::SimBackend m_sim;
    sysio::ScopedBackend m_backend{m_sim};
    sim::SimFpgaState m_state;
    sim::SimSpiSlave m_device{m_state, sim::SimSpiSlave::Driver::Old};
    test::FakeSequencer m_seq;
    ScopedAnalyzerSequencer m_installed{m_seq};
};

std::unique_ptr<LiveRig> g_rig;

LiveRig& Rig()
{
    if (!g_rig)
        g_rig = std::make_unique<LiveRig>();
    return *g_rig;
}

void BM_DeviceThroughAcqAndAnalyzerToResult(benchmark::State& state)
{
    const Stream& s = MakeStream();
    LiveRig& rig = Rig();
    rig.SetRawFiles(state.range(0) != 0);
    static int id = 1;
    for (auto _ : state)
        if (!rig.Measure(s.words, id++)) {
            state.SkipWithError("measure failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * int64_t(s.words.size()));
}
// Arg: raw waveform files written (1, the default) or not (0).
BENCHMARK(BM_DeviceThroughAcqAndAnalyzerToResult)->ArgName("raw_files")->Arg(1)->Arg(0)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OfflineAnalysisOfTheSameWords(benchmark::State& state)
{
    const Stream& s = MakeStream();
    Rig();
    test::FakeSequencer seq;
    Configure(seq);
    Offline a(seq);
    int id = 100000;
    for (auto _ : state) {
        a.NewMeasure(id++);
        for (size_t i = 0; i < s.words.size(); i += kBufferWords) {
            const int n = int(std::min<size_t>(kBufferWords, s.words.size() - i));
            benchmark::DoNotOptimize(a.AddBuffer(s.words.data() + i, n));
        }
        a.MeasureDone();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.words.size()));
}
BENCHMARK(BM_OfflineAnalysisOfTheSameWords)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    wxLog::EnableLogging(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_rig.reset();
    benchmark::Shutdown();
    return 0;
}
