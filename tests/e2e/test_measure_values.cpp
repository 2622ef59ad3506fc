// What the measures of a survey store, mode by mode, on a noise-free
// simulated field: every IP window, the apparent resistivity of buried
// electrodes, nothing left by a failed pass; read back from the project
// database and held against what the field and the settings imply.

#include "sim_survey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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

constexpr double kAmps = 0.1; // the current limit: the field's load allows it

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

struct IpCase {
    const char* name;
    int mode;
    double c;     // Cole-Cole exponent; 1: Debye
    double scale; // clock scale: a Cole-Cole earth is slow to compute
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
    const std::vector<double> windows = {0.05, 0.1, 0.15, 0.2};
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
                         ::testing::Values(IpCase{"debye", 1, 1.0, 100.0}, IpCase{"colecole", 1, 0.5, 10.0},
                                           IpCase{"fullduty", 6, 1.0, 100.0}),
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
    test::SimSurvey survey(m_folder, layout, 100.0);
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
        // The noise on the dipole's voltage, relative: a few times that.
        const double relativeNoise = noise / std::fabs(voltage[{r.measure, r.channel}]);
        EXPECT_LT(r.sdev, 100.0 * std::max(0.001, 10 * relativeNoise));
    }
    EXPECT_EQ(checked, 9);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDutyDrift,
                         ::testing::Values(DriftCase{"linear", true, false}, DriftCase{"exponential", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvalin
