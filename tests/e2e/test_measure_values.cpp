// What the measures of a survey store, mode by mode, on a noise-free
// simulated field: every IP window, the apparent resistivity of buried
// electrodes, nothing left by a failed pass; read back from the project
// database and held against what the field and the settings imply.

#include "sim_survey.h"

#include "acqbase/phase.h"
#include "acqbase/phase_info.h"
#include "storage/result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

namespace korvalin {
namespace {

using test::SurveyTest;

// Three dipole-dipole measures along the line: a short survey.
std::string WriteProtocol(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/three_measures.xml";
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Protocol>\n"
                           "  <Name>Three measures</Name>\n  <SpreadFile>line64_internal.xml</SpreadFile>\n"
                           "  <Arraycode>3</Arraycode>\n  <Sequence>\n"
                           "    <Measure><Tx>1 2</Tx><Rx>3 4</Rx><Rx>4 5</Rx><Rx>5 6</Rx></Measure>\n"
                           "    <Measure><Tx>2 3</Tx><Rx>4 5</Rx><Rx>5 6</Rx><Rx>6 7</Rx></Measure>\n"
                           "    <Measure><Tx>3 4</Tx><Rx>5 6</Rx><Rx>6 7</Rx><Rx>7 8</Rx></Measure>\n"
                           "  </Sequence>\n</Protocol>\n";
    return path;
}

constexpr double kAmps = 0.1; // the set current: the field's loads allow it

void ShortPhases(AcqSettings& s)
{
    s.StackLimits = {2, 2};
    s.Acq_DelaySec = 0.1;
    s.Acq_TimeSec = 0.2;
    s.CurrentLimit = {0.001, kAmps};
    s.ElectrodeResistanceBadLimit = {2000, 300000};
}

struct Row {
    int measure = 0, channel = 0, seq = 0, type = 0;
    double value = 0, sdev = 0;
    bool sdevNull = false;
};

std::vector<Row> Values(const test::SimSurvey& survey)
{
    std::vector<Row> out;
    survey.ForEachRow("SELECT MeasureID, Channel, SeqNum, DatatypeID, DataValue, DataSDev FROM DPV ORDER BY ID",
                      [&](sqlite3_stmt* st) {
                          Row r;
                          r.measure = sqlite3_column_int(st, 0);
                          r.channel = sqlite3_column_int(st, 1);
                          r.seq = sqlite3_column_int(st, 2);
                          r.type = sqlite3_column_int(st, 3);
                          r.value = sqlite3_column_double(st, 4);
                          r.sdevNull = sqlite3_column_type(st, 5) == SQLITE_NULL;
                          r.sdev = sqlite3_column_double(st, 5);
                          out.push_back(r);
                      });
    return out;
}

std::vector<Row> OfType(const std::vector<Row>& rows, int type)
{
    std::vector<Row> out;
    for (const Row& r : rows)
        if (r.type == type)
            out.push_back(r);
    return out;
}

// Mode 1 ends every measure on its reversed half-cycle. Each measure still
// starts forward, as the program records it: every monitored current is the
// set one, and on a noise-free field the stacked half-cycles agree, so the
// deviations are small. A first half-cycle stacked with the wrong polarity
// halves the current and makes the deviation twice the value; the bounds
// leave room only for what a loaded machine does to one half-cycle at this
// clock scale (a late switching, a link restart: a per cent at most).
TEST_F(SurveyTest, EveryMeasureAfterOneEndingReversedCarriesTheSetCurrent)
{
    m_folder = test::Folder("polarity");
    const std::string protocol = WriteProtocol(m_folder + "/in");
    test::SimSurvey survey(m_folder, sim::DefaultSimFieldLayout(), 20.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), protocol,
                              [](AcqSettings& s) {
                                  ShortPhases(s);
                                  s.MeasureMode = 1;
                              }),
              "");
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure());
    const std::vector<Row> rows = Values(survey);
    int currents = 0;
    for (const Row& r : OfType(rows, 6)) {
        if (r.channel != 14) // the monitor's, not the transmitter's own reading
            continue;
        ++currents;
        EXPECT_NEAR(r.value, kAmps, 2e-2 * kAmps) << "measure " << r.measure;
    }
    EXPECT_EQ(currents, 3);
    const auto rhos = OfType(rows, 2);
    ASSERT_EQ(rhos.size(), 9u);
    for (const Row& r : rhos) {
        SCOPED_TRACE(testing::Message() << "measure " << r.measure << " channel " << r.channel);
        EXPECT_NEAR(r.value, 100.0, 0.01);
        EXPECT_LT(r.sdev, 2e-2 * r.value);
    }
}

// What the result pages show after a survey: the last measure as the
// analysis published it, the transmitter's and every receiver channel's
// dipole with the electrodes' names, and each channel's resistance as the
// half-space gives it for the dipole's electrode positions.
TEST_F(SurveyTest, TheLastPublishedResultNamesEveryDipoleOfItsMeasure)
{
    m_folder = test::Folder("lastresult");
    const std::string protocol = WriteProtocol(m_folder + "/in");
    test::SimSurvey survey(m_folder, sim::DefaultSimFieldLayout(), 20.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), protocol,
                              [](AcqSettings& s) {
                                  ShortPhases(s);
                                  s.MeasureMode = 2;
                              }),
              "");
    Result().Publish();
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure());

    Result last;
    last.GetLast();
    const int lastMeasure = survey.Count("SELECT MAX(MeasureID) FROM DPV");
    ASSERT_GT(lastMeasure, 0);
    EXPECT_EQ(last.GetMeasureID(), lastMeasure);

    // The line's electrode n stands at x = n - 1 and is named "En"; the last
    // measure sends through E3 E4 and receives on E5 E6, E6 E7, E7 E8.
    auto x = [](int id) { return double(id - 1); };
    auto name = [](int id) { return wxString::Format(wxT("E%d"), id); };
    ASSERT_TRUE(last.HasChannelDipole(0));
    EXPECT_EQ(last.GetChannel(0)->dipole.dipole.firstElectrodeId, 3);
    EXPECT_EQ(last.GetChannel(0)->dipole.dipole.secondElectrodeId, 4);
    EXPECT_EQ(last.GetChannelElectrode1Name(0), name(3));
    EXPECT_EQ(last.GetChannelElectrode2Name(0), name(4));

    std::map<int, double> stored; // channel -> stored apparent resistivity of the last measure
    survey.ForEachRow("SELECT Channel, DataValue FROM DPV WHERE DatatypeID = 2 AND MeasureID = " +
                          std::to_string(lastMeasure),
                      [&](sqlite3_stmt* st) { stored[sqlite3_column_int(st, 0)] = sqlite3_column_double(st, 1); });

    const double rho = 100.0, a = x(3), b = x(4);
    std::map<int, int> dipoles; // first electrode -> entry
    for (int entry = 1; entry <= 12; ++entry) {
        if (!last.HasChannelDipole(entry))
            continue;
        const Dipole& d = last.GetChannel(entry)->dipole.dipole;
        SCOPED_TRACE(testing::Message() << "entry " << entry << " E" << d.firstElectrodeId);
        dipoles[d.firstElectrodeId] = entry;
        EXPECT_EQ(d.secondElectrodeId, d.firstElectrodeId + 1);
        EXPECT_EQ(last.GetChannelElectrode1Name(entry), name(d.firstElectrodeId));
        EXPECT_EQ(last.GetChannelElectrode2Name(entry), name(d.secondElectrodeId));
        const double m = x(d.firstElectrodeId), n = x(d.secondElectrodeId);
        const double g = 1 / std::abs(a - m) - 1 / std::abs(a - n) - 1 / std::abs(b - m) + 1 / std::abs(b - n);
        const double resistance = rho / (2 * M_PI) * g;
        DPV v;
        ASSERT_TRUE(last.FindChannelValue(entry, 5, v, 0));
        EXPECT_NEAR(v.DataValue, resistance, 1e-3 * std::abs(resistance));
        ASSERT_TRUE(last.FindChannelValue(entry, 2, v, 0));
        EXPECT_NEAR(v.DataValue, rho, 1e-3 * rho);
        ASSERT_EQ(stored.count(entry), 1u);
        EXPECT_DOUBLE_EQ(v.DataValue, stored[entry]);
    }
    EXPECT_EQ(dipoles.size(), 3u);
    for (int first : {5, 6, 7})
        EXPECT_EQ(dipoles.count(first), 1u) << "E" << first;
}

struct IpCase {
    const char* name;
    int mode;
    double c;     // Cole-Cole exponent; 1: Debye
    // Clock scale: a Cole-Cole earth is slow to compute; the full-duty phases
    // are switched by the sequencer's own waits, which a loaded machine
    // stretches by whole phases at a high scale.
    double scale;
};

class IpWindows : public SurveyTest, public ::testing::WithParamInterface<IpCase> {};

// The windows fill the whole off time (mode 1) or the settings' span after
// each switching (mode 6): every window of every channel of every measure is
// stored, a true decay: positive, below the chargeability, falling window by
// window, never a 0.
TEST_P(IpWindows, EveryWindowIsStoredAndDecays)
{
    const IpCase& c = GetParam();
    const double m = 0.1, tau = 0.2;
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.effects.ipOn = true;
    layout.effects.ip.chargeability = m;
    layout.effects.ip.tauSec = tau;
    layout.effects.ip.c = c.c;
    m_folder = test::Folder(c.name);
    const std::string protocol = WriteProtocol(m_folder + "/in");
    test::SimSurvey survey(m_folder, layout, c.scale);
    // Mode 1: the windows fill the 0.5 s off time. Mode 6 has no off time: its
    // windows follow each switching within the 0.3 s half-cycle.
    const std::vector<double> windows =
        c.mode == 6 ? std::vector<double>{0.02, 0.04, 0.06, 0.08} : std::vector<double>{0.05, 0.1, 0.15, 0.2};
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), protocol,
                              [&](AcqSettings& s) {
                                  ShortPhases(s);
                                  s.MeasureMode = c.mode;
                                  s.IP_OffTimeSec = 0.5;
                                  s.IP_WindowSecList.Clear();
                                  for (double w : windows)
                                      s.IP_WindowSecList.Add(w);
                              }),
              "");
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure());
    const std::vector<Row> rows = Values(survey);
    std::map<std::tuple<int, int>, std::vector<double>> decays; // (measure, channel) -> M per window
    for (const Row& r : OfType(rows, 3)) {
        auto& d = decays[{r.measure, r.channel}];
        ASSERT_GE(r.seq, 0);
        if (d.size() <= size_t(r.seq))
            d.resize(size_t(r.seq) + 1, std::nan(""));
        d[size_t(r.seq)] = r.value;
    }
    ASSERT_EQ(decays.size(), 9u);
    for (const auto& [key, d] : decays) {
        SCOPED_TRACE(testing::Message() << "measure " << std::get<0>(key) << " channel " << std::get<1>(key));
        ASSERT_EQ(d.size(), windows.size());
        for (size_t w = 0; w < d.size(); ++w) {
            EXPECT_GT(d[w], 0.0) << "window " << w;
            EXPECT_LT(d[w], m) << "window " << w;
            if (w > 0) {
                EXPECT_LT(d[w], d[w - 1]) << "window " << w;
            }
        }
    }
    for (const Row& r : OfType(rows, 9))
        EXPECT_FALSE(r.sdevNull) << "measure " << r.measure << " window " << r.seq;
}

INSTANTIATE_TEST_SUITE_P(Modes, IpWindows,
                         ::testing::Values(IpCase{"debye", 1, 1.0, 50.0}, IpCase{"colecole", 1, 0.5, 10.0},
                                           IpCase{"fullduty", 6, 1.0, 10.0}),
                         [](const auto& info) { return std::string(info.param.name); });


// Electrodes down two boreholes over a 100 ohm-m half-space: each stored
// apparent resistivity is the half-space's, which takes the geometric factor
// of buried electrodes (their images in the surface), not the surface one.
TEST_F(SurveyTest, ACrossHoleSurveyOverAHalfSpaceStoresItsResistivity)
{
    std::ifstream in(std::string(KORVALIN_SOURCE_DIR) + "/config/field/crosshole.ini");
    std::stringstream text;
    text << in.rdbuf();
    m_folder = test::Folder("crosshole");
    test::SimSurvey survey(m_folder, sim::ParseSimFieldLayout(text.str()), 200.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("crosshole_2x16.xml"), test::ShippedProtocol("crosshole_bipole.xml"),
                              [](AcqSettings& s) {
                                  ShortPhases(s);
                                  s.MeasureMode = 2;
                              }),
              "");
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure());
    const auto rows = survey.Resistivities();
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows)
        EXPECT_NEAR(r.value, 100.0, 0.1) << "datapoint " << r.dpid;
}


// The sample stream overruns in the middle of the survey (the DMA queue is
// lost): that pass fails and is measured again. What the project keeps is
// each measure's values with its datapoint rows, nothing of the failed pass.
TEST_F(SurveyTest, APassThatFailsLeavesNoValueWithoutItsMeasure)
{
    m_folder = test::Folder("failedpass");
    const std::string protocol = WriteProtocol(m_folder + "/in");
    test::SimSurvey survey(m_folder, sim::DefaultSimFieldLayout(), 100.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), protocol,
                              [](AcqSettings& s) {
                                  ShortPhases(s);
                                  s.MeasureMode = 2;
                              }),
              "");
    ASSERT_TRUE(survey.StartThreads());
    // Once the first measure is in, the next pass loses its stream.
    std::atomic<bool> measuring{true}, injected{false};
    std::thread fault([&] {
        while (measuring && survey.Count("SELECT COUNT(*) FROM DP_MEASURE") < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (measuring) {
            survey.Io().stream->ForceOverrun();
            injected = true;
        }
    });
    const bool measured = survey.Measure();
    measuring = false;
    fault.join();
    ASSERT_TRUE(measured);
    ASSERT_TRUE(injected);
    const auto log = survey.LogTexts();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& t) { return t.find("A/D data read error") != std::string::npos; }),
              log.end());
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM DPV v WHERE NOT EXISTS "
                           "(SELECT 1 FROM DP_MEASURE d WHERE d.MeasureID = v.MeasureID)"),
              0);
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM DPV WHERE DatatypeID = 2"), 9);
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready = 0"), 0);
}


struct DriftCase {
    const char* name;
    bool linear;      // 0.2 mV/s
    bool exponential; // 10 mV decaying with 20 s
};

class FullDutyDrift : public SurveyTest, public ::testing::WithParamInterface<DriftCase> {};

// Full duty under a drifting self-potential and a little noise: the drift
// is fitted and removed, each apparent resistivity is the half-space's
// within 0.5 %, and its deviation is of the order of the noise, not of the
// drift.
TEST_P(FullDutyDrift, TheDriftIsRemovedFromEveryValue)
{
    const DriftCase& c = GetParam();
    const double noise = 20e-6;
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.effects.spOn = true;
    layout.effects.spVolt = 0.03;
    layout.effects.linearDriftOn = c.linear;
    layout.effects.driftVoltPerSec = 0.2e-3;
    layout.effects.expDriftOn = c.exponential;
    layout.effects.expDriftVolt = 0.01;
    layout.effects.expDriftTauSec = 20;
    layout.effects.noiseOn = true;
    layout.effects.noiseRmsVolt = noise;
    m_folder = test::Folder(c.name);
    const std::string protocol = WriteProtocol(m_folder + "/in");
    // The deviations are checked down to the noise: a slower clock, so that
    // a loaded machine does not shift the phases against the stream.
    test::SimSurvey survey(m_folder, layout, 20.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), protocol,
                              [](AcqSettings& s) {
                                  ShortPhases(s);
                                  s.MeasureMode = 6;
                                  s.StackLimits = {3, 6};
                                  s.IP_WindowSecList.Clear();
                                  s.IP_WindowSecList.Add(0.02);
                                  s.IP_WindowSecList.Add(0.04);
                              }),
              "");
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure());
    const std::vector<Row> rows = Values(survey);
    std::map<std::tuple<int, int>, double> voltage;
    for (const Row& r : OfType(rows, 7))
        voltage[{r.measure, r.channel}] = r.value;
    int checked = 0;
    for (const Row& r : OfType(rows, 2)) {
        if (std::fabs(voltage[{r.measure, r.channel}]) < 9e-3)
            continue;
        SCOPED_TRACE(testing::Message() << "measure " << r.measure << " channel " << r.channel);
        ++checked;
        EXPECT_NEAR(r.value, 100.0, 0.5);
        // The spread of the stacks: the voltage noise relative to the
        // dipole's voltage, a few times over, or a few per cent at most (on a
        // loaded machine one stack's current monitor may sit beside the
        // others by a per mille or so).
        const double relativeNoise = noise / std::fabs(voltage[{r.measure, r.channel}]);
        EXPECT_LT(r.sdev, 100.0 * std::max(0.03, 10 * relativeNoise));
    }
    EXPECT_EQ(checked, 9);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDutyDrift,
                         ::testing::Values(DriftCase{"linear", true, false}, DriftCase{"exponential", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });


// The raw stream of a measure as the project keeps it: every sample's mark
// (low byte of its phase id), from the measure's raw files in stream order,
// and the measure's phase list beside them.
struct RawMeasure {
    std::vector<int> marks;
    PhaseInfoList phases;
};

std::map<int, RawMeasure> ReadRawMeasures(const std::string& projectDir)
{
    namespace fs = std::filesystem;
    std::map<int, std::vector<fs::path>> files;
    std::map<int, RawMeasure> out;
    for (const auto& e : fs::recursive_directory_iterator(projectDir + "/RawData")) {
        const std::string name = e.path().filename().string(); // TTTT-MMMMMM-NNN.raw, TTTT-MMMMMM.txt
        if (name.size() < 11)
            continue;
        const int measure = std::stoi(name.substr(5, 6));
        if (e.path().extension() == ".raw") {
            files[measure].push_back(e.path());
        } else if (e.path().extension() == ".txt") {
            std::FILE* f = std::fopen(e.path().c_str(), "r");
            if (f) {
                ReadPhaseInfoList(out[measure].phases, f);
                std::fclose(f);
            }
        }
    }
    for (auto& [measure, paths] : files) {
        std::sort(paths.begin(), paths.end());
        RawMeasure& m = out[measure];
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            std::uint32_t w;
            while (in.read(reinterpret_cast<char*>(&w), 4))
                if ((w >> 24 & 0xF) == 14)
                    m.marks.push_back(int(w >> 16 & 0xFF));
        }
    }
    return out;
}

// Mode 1 with its full waveform kept: in the raw files every measuring phase
// has all its samples, the first IP phase too (none lost to the stream flush
// of the ranging that follows the first polarity switch).
TEST_F(SurveyTest, TheRawStreamHoldsEveryMeasuringPhaseWhole)
{
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.effects.ipOn = true;
    layout.effects.ip.chargeability = 0.1;
    layout.effects.ip.tauSec = 0.2;
    m_folder = test::Folder("raw");
    const std::string protocol = WriteProtocol(m_folder + "/in");
    test::SimSurvey survey(m_folder, layout, 20.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), protocol,
                              [](AcqSettings& s) {
                                  ShortPhases(s);
                                  s.MeasureMode = 1;
                                  s.IP_OffTimeSec = 0.5;
                                  s.IP_WindowSecList.Clear();
                                  for (double w : {0.05, 0.1, 0.15, 0.2})
                                      s.IP_WindowSecList.Add(w);
                                  s.Fullwaveform = true;
                              }),
              "");
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure());
    const auto measures = ReadRawMeasures(m_folder + "/p1");
    ASSERT_EQ(measures.size(), 3u);
    for (const auto& [id, m] : measures) {
        SCOPED_TRACE(testing::Message() << "measure " << id);
        ASSERT_FALSE(m.phases.empty());
        std::map<int, int> samples; // per mark
        for (int mark : m.marks)
            ++samples[mark];
        for (const PhaseInfo& p : m.phases)
            if (p.phaseType == PT_RES || p.phaseType == PT_IP || p.phaseType == PT_SPIP) {
                EXPECT_GE(samples[p.id & 0xFF], p.sampleCount) << GetPhaseTypeName(unsigned(p.phaseType)) << " " << p.id;
            }
    }
}

} // namespace
} // namespace korvalin
