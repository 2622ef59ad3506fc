// The values a survey stores are the program's record of the field: a change
// to how the program measures or stores must not change one of them. A
// Wenner profile over a layered earth is measured and its stored values are
// compared with the record of the same survey kept in tests/e2e/data: the
// same rows (datapoint, measure, channel, window, type, state), and every
// resistance and apparent resistivity equal to the last digits.
//
// On the scaled clock the instants at which the phases switch move with the
// load of the machine by a few samples, so a repeated survey may stack a
// few samples more or less, or see the transmitter's current settle a
// little differently in one stack: the sample counts, the deviations and the
// voltages and currents of a measure are not the same from run to run (on
// the old code as on the new; a loaded machine moves a measure's current by
// a few per cent). Their ratios, which the earth fixes, are.
//
// KORVALIN_E2E_WRITE_VALUES=<file> writes the record instead.

#include "sim_survey.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace korvalin {
namespace {

using test::SurveyTest;

sim::earth::Layer Layer(double rho, double thickness)
{
    sim::earth::Layer l;
    l.resistivityOhmM = rho;
    l.thicknessM = thickness;
    return l;
}

struct StoredValue {
    int dp = 0, measure = 0, channel = 0, seq = 0, type = 0, status = 0, n = 0;
    double value = 0, sdev = 0;
    bool hasSdev = false;
};

std::string Describe(const StoredValue& v)
{
    std::ostringstream o;
    o.precision(17);
    o << v.dp << ' ' << v.measure << ' ' << v.channel << ' ' << v.seq << ' ' << v.type << ' ' << v.status << ' '
      << v.n << ' ' << v.value << ' ' << (v.hasSdev ? v.sdev : std::nan(""));
    return o.str();
}

bool Parse(const std::string& line, StoredValue& v)
{
    std::istringstream in(line);
    std::string sdev;
    if (!(in >> v.dp >> v.measure >> v.channel >> v.seq >> v.type >> v.status >> v.n >> v.value >> sdev))
        return false;
    v.hasSdev = sdev != "nan";
    v.sdev = v.hasSdev ? std::stod(sdev) : 0;
    return true;
}

// The measures are numbered in the order they were stored, so that a
// measure repeated after a failure does not shift the rest.
std::vector<StoredValue> ReadValues(const test::SimSurvey& survey)
{
    std::vector<StoredValue> out;
    std::map<int, int> measureRank;
    survey.ForEachRow("SELECT DPID, MeasureID, Channel, SeqNum, DatatypeID, Status, N, DataValue, DataSDev FROM DPV "
                      "ORDER BY DPID, Channel, DatatypeID, SeqNum, ID",
                      [&](sqlite3_stmt* st) {
                          StoredValue v;
                          v.dp = sqlite3_column_int(st, 0);
                          const int m = sqlite3_column_int(st, 1);
                          v.measure = measureRank.emplace(m, int(measureRank.size()) + 1).first->second;
                          v.channel = sqlite3_column_int(st, 2);
                          v.seq = sqlite3_column_int(st, 3);
                          v.type = sqlite3_column_int(st, 4);
                          v.status = sqlite3_column_int(st, 5);
                          v.n = sqlite3_column_int(st, 6);
                          v.value = sqlite3_column_double(st, 7);
                          v.hasSdev = sqlite3_column_type(st, 8) != SQLITE_NULL;
                          v.sdev = v.hasSdev ? sqlite3_column_double(st, 8) : 0;
                          out.push_back(v);
                      });
    return out;
}

constexpr int kApparentResistivity = 2;
constexpr int kResistance = 5;

TEST_F(SurveyTest, AWennerProfileStoresTheValuesOnRecord)
{
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.earth.model = sim::SimEarthSpec::Model::Layered;
    layout.earth.layers = {Layer(40, 3), Layer(250, 0)};
    m_folder = test::Folder("values");
    test::SimSurvey survey(m_folder, layout, 100.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), test::ShippedProtocol("line64_wenner.xml"),
                              [](AcqSettings& s) {
                                  s.MeasureMode = 2;
                                  s.StackLimits = {2, 2};
                                  s.Acq_DelaySec = 0.1;
                                  s.Acq_TimeSec = 0.2;
                                  s.ElectrodeResistanceBadLimit = {2000, 300000};
                              }),
              "");
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure(std::chrono::seconds(900)));
    const std::vector<StoredValue> got = ReadValues(survey);
    ASSERT_FALSE(got.empty());
    // Every value and every mark has its measure's row, and no measure's row
    // stands without its marks.
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM DPV WHERE MeasureID NOT IN (SELECT ID FROM Measures)"), 0);
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM DP_MEASURE WHERE MeasureID NOT IN (SELECT ID FROM Measures)"), 0);
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM Measures WHERE ID NOT IN (SELECT MeasureID FROM DP_MEASURE)"), 0);

    if (const char* out = std::getenv("KORVALIN_E2E_WRITE_VALUES")) {
        std::ofstream f(out);
        for (const StoredValue& v : got)
            f << Describe(v) << '\n';
        return;
    }
    std::ifstream f(std::string(KORVALIN_SOURCE_DIR) + "/tests/e2e/data/wenner_values.txt");
    ASSERT_TRUE(f.good());
    std::vector<StoredValue> record;
    for (std::string line; std::getline(f, line);) {
        StoredValue v;
        ASSERT_TRUE(Parse(line, v)) << line;
        record.push_back(v);
    }
    ASSERT_EQ(got.size(), record.size());
    int differ = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const StoredValue& a = got[i];
        const StoredValue& b = record[i];
        const bool ratio = a.type == kResistance || a.type == kApparentResistivity;
        const bool sameValue = !ratio || std::fabs(a.value - b.value) <= 1e-9 * std::fabs(b.value);
        const bool same = a.dp == b.dp && a.measure == b.measure && a.channel == b.channel && a.seq == b.seq &&
                          a.type == b.type && a.status == b.status && sameValue;
        if (!same && ++differ <= 5)
            ADD_FAILURE() << "stored " << Describe(a) << "\n on record " << Describe(b);
    }
    EXPECT_EQ(differ, 0) << "of " << got.size();
}

} // namespace
} // namespace korvalin
