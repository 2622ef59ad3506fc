// Words per second from the simulated SPI-slave device through the live
// acquisition and analyzer threads to the built result, beside the offline
// analysis of the same words in one thread (the phase analyzer fed the same
// 4096-byte buffers). Their ratio is the cost of the thread hand-over: the
// device reads, the buffer messages both ways and the waits of the two loops.
// The stream: 14 channels at 30 kSPS, a RES stack of +/- pulses.

#include "acquisition/acq.h"
#include "acquisition/analyzer.h"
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

constexpr double kRate = 30000.0;
constexpr int kBufferWords = 1024; // 4096 bytes
const Scale kScale(1e-7, 0);

AcqSettings Settings()
{
    AcqSettings s;
    s.SampleRateHz = kRate;
    s.BaseFreqHz = 50;
    s.MeasureMode = 2;
    s.Acq_DelaySec = 0.1;
    s.Acq_TimeSec = 0.4;
    s.StackLimits = {1, 100};
    s.ErrorLimit = 0; // keep stacking
    s.SaveDetails = false;
    return s;
}

struct Stream {
    PhaseInfoList plan;
    std::vector<uint32_t> words;
};

const Stream& MakeStream()
{
    static Stream st = [] {
        Stream s;
        const AcqSettings set = Settings();
        auto add = [&](int type, int pol, int n) {
            PhaseInfo p(type);
            p.id = int(s.plan.size()) + 1;
            p.polarity = pol;
            p.sampleCount = n;
            p.seriesType = s.plan.size() == 1 ? 7 : 0;
            p.evaluateStacking = (type == PT_RES && p.id % 8 == 0) ? 1 : 0;
            s.plan.push_back(p);
        };
        add(PT_INIT, 0, 600);
        for (int c = 0; c < 4; ++c)
            for (int pol : {1, -1}) {
                add(PT_POLARITYSWITCH, pol, 600);
                add(PT_ACQDELAY, pol, set.GetSampleCount(PT_ACQDELAY));
                add(PT_RES, pol, set.GetSampleCount(PT_RES));
            }
        add(PT_DONE, 0, 1);
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 300.0);
        int64_t n = 0;
        for (const PhaseInfo& p : s.plan)
            for (int k = 0; k < p.sampleCount; ++k, ++n) {
                const bool on = p.phaseType != PT_INIT && p.phaseType != PT_DONE;
                for (uint32_t ch = 0; ch < 14; ++ch) {
                    const double v = 20000.0 + (on ? p.polarity * 400000.0 * (ch + 1) / 14 : 0.0) + noise(rng);
                    s.words.push_back((uint32_t(n & 0xF) << 28) | (ch << 24) |
                                      (uint32_t(int32_t(std::lround(v))) & 0xFFFFFF));
                }
                s.words.push_back((14u << 24) | (uint32_t(p.id & 0xFF) << 16));
            }
        return s;
    }();
    return st;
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

class BenchReceiver : public Receiver {
public:
    BenchReceiver() : Receiver(L"BenchRx", nullptr)
    {
        for (int ch = 0; ch < kSignalChannels; ++ch) {
            channels[ch] = std::make_unique<InputChannel>(ch, L"ch", 20);
            auto* r = new Adc1256Range(ch, 0x20, kScale);
            channels[ch]->AddRange(r, 4 | 2);
            channels[ch]->SetNextRange(r, false, true);
        }
    }
    int GetNumberOfChannels(bool withMonitors) override { return withMonitors ? 14 : 12; }
    Channel* GetChannel(int ch) override { return ch >= 0 && ch < kSignalChannels ? channels[ch].get() : nullptr; }
    std::unique_ptr<Channel> channels[kSignalChannels];
};

class BenchTransmitter : public Transmitter {
public:
    BenchTransmitter() : Transmitter(L"BenchTx") {}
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
        auto* rx = new BenchReceiver;
        auto* tx = new BenchTransmitter;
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
    int id = 1;
    for (auto _ : state)
        if (!rig.Measure(s.words, id++)) {
            state.SkipWithError("measure failed");
            break;
        }
    state.SetItemsProcessed(state.iterations() * int64_t(s.words.size()));
}
BENCHMARK(BM_DeviceThroughAcqAndAnalyzerToResult)->Unit(benchmark::kMillisecond)->UseRealTime();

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
