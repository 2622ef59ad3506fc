/*
 * Builds a synthetic measure and the surroundings needed to analyze it, so that two analyses of
 * the same words can be compared value by value. GeneratedMeasure synthesizes the words, plan and
 * scales, and its Configure passes settings and plan to a FakeSequencer. OfflineAnalyzer queries
 * that sequencer while Run feeds it the words. InstrumentEnv sets up the global config, project,
 * instrument and phase objects around the same scales and tears them down again.
 */
#ifndef KORVALIN_TESTS_ACQUISITION_ANALYZER_FIXTURE_H
#define KORVALIN_TESTS_ACQUISITION_ANALYZER_FIXTURE_H

// What the live analyzer reaches besides its sequencer: an instrument whose
// project has an active task, and a receiver whose channels hold the ranges
// of a generated measure. The measure itself comes from the stream
// generator: a Wenner-type spread on a 100 ohm-m half-space.

#include "acquisition/phase_analyzer.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "devices/channel.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "devices/transmitter.h"
#include "analyzer_devices.h"
#include "fake_sequencer.h"
#include "sim/earth/earth_model.h"
#include "sim/synth/stream_synth.h"
#include "storage/project.h"
#include "storage/result.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvalin::test {

namespace synth = sim::synth;

struct GeneratedMeasure {
    sim::earth::HalfSpace earth{100};
    synth::SynthStream stream;
    AcqSettings settings;
    PhaseInfoList plan;
    Scale scales[kSignalChannels];

    explicit GeneratedMeasure(int stacks = 2)
    {
        synth::SynthRequest rq;
        rq.settings.SampleRateHz = 1000;
        rq.settings.BaseFreqHz = 50;
        rq.settings.SetMeasureMode(2);
        rq.settings.Acq_DelaySec = 0.1;
        rq.settings.Acq_TimeSec = 0.4;
        rq.settings.StackLimits = {1, 8};
        rq.settings.SaveDetails = false;
        rq.plan.stacks = stacks;
        // Electrodes stand at x = 0, 5, 10, 15 and 20 m. Current flows between the outer two, 0
        // and 4, while the dipoles on channels 0 and 1 share electrode 2.
        for (int i = 0; i < 5; ++i)
            rq.field.electrodes.push_back({sim::earth::EarthPoint{5.0 * i, 0, 0}, 1000, true});
        rq.field.earth = &earth;
        rq.field.a = 0;
        rq.field.b = 4;
        rq.field.currentAmps = 0.05;
        using Kind = synth::SynthChannel::Kind;
        rq.channels[0] = {Kind::Dipole, 1, 2, 1.0, 5.0, {}};
        rq.channels[1] = {Kind::Dipole, 2, 3, 1.0, 5.0, {}};
        rq.channels[12] = {Kind::TxVoltage, -1, -1, 0.1, 50.0, {}};
        rq.channels[13] = {Kind::TxCurrent, -1, -1, 1.0, 5.0, {}};
        // Each dipole has its own fixed seed, 11 and 12, so the two channels do not start from the
        // same noise seed.
        for (int ch : {0, 1})
            rq.channels[ch].effects.noiseOn = true, rq.channels[ch].effects.noiseRmsVolt = 1e-5,
            rq.channels[ch].effects.seed = 11 + ch;
        stream = synth::Synthesize(rq);
        settings = rq.settings;
        // The analyzer's plan is copied from the phases actually synthesized, not from the
        // request, so ids, durations and sample counts agree with the words in the stream.
        for (const synth::SynthPhase& sp : stream.phases) {
            PhaseInfo p(sp.phaseType);
            p.id = sp.id;
            p.polarity = sp.polarity;
            p.durationSec = sp.durationSec;
            p.sampleCount = sp.sampleCount;
            p.cycle = sp.cycle;
            p.seriesType = sp.seriesType;
            p.evaluateStacking = sp.evaluateStacking ? 1 : 0;
            plan.push_back(p);
        }
        for (int ch = 0; ch < kSignalChannels; ++ch) {
            const synth::SynthChannel& c = rq.channels[ch];
            // Volts per count, referred to the input: an fsr of 5 at gain 1 gives 5 / 8388608,
            // about 5.96e-7. The analyzers must use these same scales, or their values will not
            // match the synthesized voltages.
            scales[ch] = Scale(c.fsr / 8388608.0 / c.gain, 0);
        }
    }

    // Must run before an analysis reads seq. Only the two dipole channels are filled in, with
    // datapoint ids 101 and 102; the other entries of seq stay as they were.
    void Configure(FakeSequencer& seq) const
    {
        seq.settings = settings;
        seq.plan = plan;
        for (int ch = 0; ch < 2; ++ch) {
            seq.datapointIds[ch] = 101 + ch;
            seq.geometricFactor[ch] = 2 * M_PI * 5.0; // Wenner, a = 5 m
        }
    }
    // The words as raw memory, four bytes each in the host's byte order, for a consumer that takes
    // bytes instead of words.
    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> b(stream.words.size() * 4);
        std::memcpy(b.data(), stream.words.data(), b.size());
        return b;
    }
};

// The same analysis on one thread, answered from the same sequencer.
class OfflineAnalyzer : public PhaseAnalyzer {
public:
    // Keeps a reference to the sequencer, which must therefore outlive the analyzer.
    OfflineAnalyzer(FakeSequencer& s, const GeneratedMeasure& m) : seq(s)
    {
        for (int ch = 0; ch < kSignalChannels; ++ch)
            ranges[ch] = std::make_unique<Adc1256Range>(ch, 0x20, m.scales[ch]);
    }
    // Ignores its argument and refreshes the base class's settings from the sequencer, so
    // Configure has to come first.
    void UpdateSettings(int) override { seq.GetAcqSettings(m_acqSettings); }
    int GetChannelDatapointId(int ch) override { return seq.GetChannelDatapointId(ch); }
    int GetArrayCode(int ch) override { return seq.GetArrayCode(ch); }
    double GetGeometricFactor(int ch) override { return seq.GetChannelModeValue(ch); }
    int FindPhaseIdByMark(int c, int m) override { return seq.FindPhaseIdByMark(c, m); }
    bool GetPhase(int id, PhaseInfo& out) override { return seq.GetPhase(id, out); }
    Range* GetRange(int ch) override { return ch >= 0 && ch < kSignalChannels ? ranges[ch].get() : nullptr; }
    // Stores a copy and leaves r itself undeleted; a later result replaces the earlier one.
    void StoreResult(Result* r) override { stored = std::make_unique<Result>(*r); }
    // Sets just the transmitter's datapoint id, at index 0; no instrument is consulted, so this
    // analyzer works without InstrumentEnv.
    void AddTxInfoToResult(Result* r, int txDatapointId) override { r->SetChannelDPID(0, txDatapointId); }

    // Feeds the words in buffers of bufferWords, the whole measure.
    void Run(const std::vector<uint32_t>& words, int taskId, int measureId, int bufferWords = 1024)
    {
        NewMeasure(measureId);
        m_taskID = taskId;
        for (size_t i = 0; i < words.size(); i += size_t(bufferWords)) {
            // The last buffer takes what is left: 2500 words arrive as 1024, 1024 and 452.
            // bufferWords must be above zero, or i would not advance.
            const int n = int(std::min<size_t>(size_t(bufferWords), words.size() - i));
            // A failed assertion returns from Run at once, so MeasureDone is then skipped.
            ASSERT_EQ(0, AddBuffer(words.data() + i, n));
        }
        MeasureDone();
    }

    FakeSequencer& seq;
    std::unique_ptr<Adc1256Range> ranges[kSignalChannels];
    std::unique_ptr<Result> stored;
};

// An instrument with a project whose active task is kTaskId, and the phase
// objects with a receiver over the measure's ranges.
class InstrumentEnv {
public:
    static constexpr int kTaskId = 1;

    explicit InstrumentEnv(const Scale* scales)
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        // The unique folder keeps concurrent test runs apart.
        char tmpl[] = "/tmp/korvalin_analyzer_XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8((m_dir + "/korvalin.ini").c_str()));
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8((m_dir + "/system.db").c_str()));
        // The cached id is static and outlives any one environment, so it is cleared here and set
        // to kTaskId only once the instrument has its project.
        Project::SetCachedActiveTaskID(-1);
        LogCapture quiet;
        PhaseObjects::CreateInstance();
        Instrument::CreateInstance();
        std::filesystem::create_directories(m_dir + "/p");
        // The project, receiver and transmitter are handed over as raw pointers; this class keeps
        // none of them, and its destructor deletes only the two singletons.
        auto* project = new Project();
        project->SetFolder(wxString::FromUTF8((m_dir + "/p").c_str()));
        EXPECT_TRUE(project->CreateNewDB());
        {
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Get().SetProject(project);
        }
        Project::SetCachedActiveTaskID(kTaskId);
        auto* rx = new RangedReceiver(scales);
        auto* tx = new IdleTransmitter; // registers itself under the lock
        {
            // Taken after both devices are built, so the transmitter's own registration does not
            // run inside this lock.
            POLocker lock(__FILE__, __LINE__);
            PhaseObjects::Find()->SetReceiver(rx);
            PhaseObjects::Find()->SetTransmitter(tx);
        }
    }
    // The singletons go first, while the config and the project folder still exist; only then is
    // the config closed and the folder removed.
    ~InstrumentEnv()
    {
        {
            LogCapture quiet;
            Instrument::DeleteInstance();
            PhaseObjects::DeleteInstance();
        }
        Project::SetCachedActiveTaskID(-1);
        CloseConfig();
        std::filesystem::remove_all(m_dir);
    }

private:
    std::string m_dir;
};

// Every value of the reference result is in the other one, equal.
inline void ExpectSameValues(const Result& want, const Result& got)
{
    // Counts the compared values for the final check. The loop follows want, so additional
    // channels in got go unnoticed.
    int values = 0;
    for (int i = 0; i < want.GetChannelCount(); ++i) {
        const ChannelResult* w = want.GetChannel(i);
        const ChannelResult* g = got.GetChannel(i);
        ASSERT_NE(g, nullptr) << "entry " << i;
        EXPECT_EQ(g->DPID, w->DPID) << "entry " << i;
        // Has to be fatal, because the loop below indexes both vectors with the same k.
        ASSERT_EQ(g->values.size(), w->values.size()) << "entry " << i;
        for (size_t k = 0; k < w->values.size(); ++k, ++values) {
            const DPV& a = w->values[k];
            const DPV& b = g->values[k];
            EXPECT_EQ(b.DatatypeID, a.DatatypeID);
            EXPECT_EQ(b.SeqNum, a.SeqNum);
            // Compared exactly, without tolerance: both analyses must do the same arithmetic in
            // the same order, and even a last-bit difference fails.
            EXPECT_EQ(b.DataValue, a.DataValue) << "entry " << i << " type " << a.DatatypeID;
            EXPECT_EQ(b.DataSDev, a.DataSDev);
            EXPECT_EQ(b.N, a.N);
            EXPECT_EQ(b.MeasureID, a.MeasureID);
        }
    }
    // Demands at least five compared values, so an empty or nearly empty reference result cannot
    // pass by having nothing to compare.
    EXPECT_GT(values, 4);
}

} // namespace korvalin::test

#endif
