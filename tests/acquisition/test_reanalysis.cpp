// Phase lists in their text form, the collection of a project's raw files,
// and the re-analysis of a recorded measure into the re-analysis table.

#include "stream_fixture.h"

#include "acquisition/file_analyzer.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "storage/dpv.h"
#include "storage/project.h"
#include "storage/raw_file_collector.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <tuple>

namespace korvalin {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Sends a phase list through its text form and back using one temporary stream. The rewind is
// needed twice over: it puts the position at the start, and C allows reading after writing on the
// same stream only with a positioning call or flush in between. The file vanishes with fclose.
PhaseInfoList RoundTrip(const PhaseInfoList& in)
{
    std::FILE* f = std::tmpfile();
    DumpPhaseInfoList(in, f);
    std::rewind(f);
    PhaseInfoList out;
    ReadPhaseInfoList(out, f);
    std::fclose(f);
    return out;
}

// Hands hand-written text to the same reader that RoundTrip uses, so a test can feed lines that
// DumpPhaseInfoList would not produce.
PhaseInfoList FromText(const char* text)
{
    std::FILE* f = std::tmpfile();
    std::fputs(text, f);
    std::rewind(f);
    PhaseInfoList out;
    ReadPhaseInfoList(out, f);
    std::fclose(f);
    return out;
}

// Builds one phase for each type number from 0 to 21, with values that differ from phase to phase,
// so that a swapped column or a phase out of place shows up in the comparison. The cycle and
// evaluateStacking fields get non-zero values on purpose: reading back 0 then proves that the text
// does not carry them.
TEST(PhaseList, EveryTypeReadsBackAsWritten)
{
    PhaseInfoList in;
    for (int type = 0; type <= 21; ++type) {
        PhaseInfo p(type);
        p.id = 300 + type;
        // Runs through -1, 0 and 1 in turn: type 6 gives -1, type 7 gives 0, type 8 gives 1.
        p.polarity = type % 3 - 1;
        // The extra microsecond tests the precision of the text. Type 7 lasts 1.750001 s, and a
        // form with fewer than six decimals would lose the last digit and fail the comparison
        // below.
        p.durationSec = 0.25 * type + 0.000001;
        p.sampleCount = 17 * type;
        p.seriesType = type == 7 ? 7 : 0;
        p.cycle = 5;
        p.evaluateStacking = 1;
        if (type == PT_ADSETUP)
            for (int ch : {0, 3, 13}) {
                // The three records cover the cases that differ: channel 13 is an output, channel
                // 3 has no datapoint (-1), and the factors are as small as 1.25e-7, which a fixed
                // number of few decimals would write as zero.
                PhaseRangeRecord r;
                r.channel = ch;
                r.output = ch == 13;
                r.rangeId = 0x21 + ch;
                r.scale = Scale(1.25e-7 * (ch + 1), -41.5);
                r.datapointId = ch == 3 ? -1 : 500 + ch;
                p.ranges.push_back(r);
            }
        in.push_back(p);
    }
    const PhaseInfoList out = RoundTrip(in);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(GetPhaseTypeName(in[i].phaseType));
        EXPECT_EQ(out[i].id, in[i].id);
        EXPECT_EQ(out[i].phaseType, in[i].phaseType);
        EXPECT_EQ(out[i].polarity, in[i].polarity);
        EXPECT_DOUBLE_EQ(out[i].durationSec, in[i].durationSec);
        EXPECT_EQ(out[i].sampleCount, in[i].sampleCount);
        EXPECT_EQ(out[i].seriesType, in[i].seriesType);
        EXPECT_EQ(out[i].cycle, 0); // not written
        EXPECT_EQ(out[i].evaluateStacking, 0);
        ASSERT_EQ(out[i].ranges.size(), in[i].ranges.size());
        for (size_t k = 0; k < in[i].ranges.size(); ++k) {
            EXPECT_EQ(out[i].ranges[k].channel, in[i].ranges[k].channel);
            EXPECT_EQ(out[i].ranges[k].output, in[i].ranges[k].output);
            EXPECT_EQ(out[i].ranges[k].rangeId, in[i].ranges[k].rangeId);
            EXPECT_DOUBLE_EQ(out[i].ranges[k].scale.factor, in[i].ranges[k].scale.factor);
            EXPECT_DOUBLE_EQ(out[i].ranges[k].scale.offset, in[i].ranges[k].scale.offset);
            EXPECT_EQ(out[i].ranges[k].datapointId, in[i].ranges[k].datapointId);
        }
    }
}

// A range line belongs to the phase read last, so the one before any phase has no owner and is
// dropped. A phase line may lack its last value, the series type, which then stays 0; a range line
// with a value missing is dropped whole. Bad lines do not end the reading, as the last phase still
// arrives.
TEST(PhaseList, LinesThatDoNotParseAreSkipped)
{
    const PhaseInfoList out = FromText("{\t1\t0\t33\t0.0\t1.0\t5\t}\n" // before any phase
                                       "\n"
                                       "4\t7\tRES\t1\t0.400000\t400\n" // five values
                                       "{\t1\t0\t33\t0.0\t1.0\t}\n"    // five values
                                       "{\t1\t0\t33\t2.0\t3.0\t9\t}\n"
                                       "garbage line\n"
                                       "5\t18\tAuto range\t0\t0.1\t100\t0\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].seriesType, 0);
    EXPECT_EQ(out[0].sampleCount, 400);
    ASSERT_EQ(out[0].ranges.size(), 1u);
    EXPECT_EQ(out[0].ranges[0].channel, 0);
    EXPECT_EQ(out[0].ranges[0].datapointId, 9);
    // The name "Auto range" contains a space. Type 18 and the count of 100 come out right only if
    // the name is taken as one field between tabs.
    EXPECT_EQ(out[1].phaseType, PT_AGC);
    EXPECT_EQ(out[1].sampleCount, 100);
}

// Seven names leave two measures. The two raw files of measure 12 are joined under one entry; the
// text file with measure number 0, the names without numbers and the .dat file add nothing. Task
// number 0 is accepted, and the measures stay in the order they were first seen, 12 before 5.
TEST(RawFileCollection, NamesDecideWhatIsCollected)
{
    RawFileTraverser t;
    t.OnFile("/p/RawData/00000/0001-000012-002.raw");
    t.OnFile("/p/RawData/00000/0001-000012-001.raw");
    t.OnFile("/p/RawData/00000/readme.txt");
    t.OnFile("/p/RawData/00000/0001-000000.txt");
    t.OnFile("/p/RawData/00000/0000-000005-000.raw");
    t.OnFile("/p/RawData/00000/notes.raw");
    t.OnFile("/p/RawData/00000/0001-000012.dat");
    ASSERT_EQ(t.Measures().size(), 2u);
    EXPECT_EQ(t.Measures()[0]->measureId, 12);
    EXPECT_EQ(t.Measures()[0]->rawFiles.size(), 2u);
    EXPECT_EQ(t.Measures()[1]->measureId, 5);
    EXPECT_EQ(t.Measures()[1]->taskId, 0);
}

// A recorded measure in a project folder: raw files, phase list, settings.
class Reanalysis : public ::testing::Test {
protected:
    // Everything lives in a fresh temporary folder, configuration and system database path
    // included. The configuration must be open before WriteConfigText can store that path, and the
    // project needs its folder before its database is created.
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvalin_reanalysis_XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8((m_dir + "/korvalin.ini").c_str()));
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8((m_dir + "/system.db").c_str()));
        fs::create_directories(m_dir + "/project");
        m_project = std::make_unique<Project>();
        m_project->SetFolder(wxString::FromUTF8((m_dir + "/project").c_str()));
        ASSERT_TRUE(m_project->CreateNewDB());
        m_task = m_project->InsertTask("recalc", true, WorldPoint(1, 1, 1, false), 1);
        ASSERT_GT(m_task, 0);
        // The factory seam is global, so the value found here is kept for TearDown. It is emptied
        // first, then the real traverser is installed, and CollectRawFiles works with that one
        // whatever was set before.
        m_previous = g_rawFileCollectorFactorySeam.Set(nullptr);
        InstallRawFileTraverser();
    }
    void TearDown() override
    {
        g_rawFileCollectorFactorySeam.Set(m_previous);
        // The project goes before its folder is removed, so that its database is not still in use
        // when the files are deleted.
        m_project.reset();
        CloseConfig();
        fs::remove_all(m_dir);
    }

    void Exec(const wxString& sql) { m_project->GetDB().ExecuteUpdate(sql); }

    std::string m_dir;
    std::unique_ptr<Project> m_project;
    int m_task = -1;
    const RawFileCollectorFactory* m_previous = nullptr;
};

// Analyses one synthetic stream twice and compares the results: first live through PlanAnalyzer,
// then from raw files, phase list and database rows by way of CollectRawFiles and Recalculate. The
// second path gets nothing from the first in memory, so whatever it needs must be in the project
// folder or its database.
TEST_F(Reanalysis, ReproducesTheLiveValuesExactly)
{
    const int measureId = 7, session = 3;
    // The sequencer stops a stack when its channels are done, so a recorded
    // stream holds no pulses past that; here no channel ends early.
    AcqSettings s = BaseSettings(2);
    s.ErrorLimit = 0;
    s.StackLimits = {1, 100};
    ASSERT_TRUE(s.SaveToProjectDB(m_project.get(), m_task, session));
    // The settings were saved under session 3, and this row ties measure 7 to that session.
    Exec(wxString::Format("INSERT INTO Measures (ID, SessionID) VALUES (%d, %d);", measureId, session));
    for (int ch = 0; ch < 3; ++ch)
        Exec(wxString::Format("INSERT INTO DP_ABMN (ID, TaskID, DPKEY, APosX, BPosX, MPosX, NPosX) "
                              "VALUES (%d, %d, 'k%d', %g, %g, %g, %g);",
                              100 + ch, m_task, ch, kA, kB, kDipoles[ch].m, kDipoles[ch].n));

    PhaseInfoList plan = ResPlan(s, 4);
    // The ranges of the measure go with its set-up phase.
    for (PhaseInfo& p : plan)
        if (p.phaseType == PT_ADSETUP)
            for (int ch : {0, 1, 2, 12, 13}) {
                PhaseRangeRecord r;
                r.channel = ch;
                r.rangeId = ch < 12 ? 0x21 : 0x01;
                r.scale = ch < 12 ? ReceiverScale() : Scale(ch == 12 ? kTxVoltPerCount : kAmpPerCount, 0);
                // Receiver channels 0 to 2 point to the DP_ABMN rows 100 to 102 inserted above,
                // which hold their electrode positions. Channels 12 and 13 have no datapoint.
                r.datapointId = ch < 12 ? 100 + ch : -1;
                p.ranges.push_back(r);
            }
    sim::earth::ChannelEffects fx;
    fx.spOn = true;
    fx.spVolt = 0.01;
    fx.noiseOn = true;
    fx.noiseRmsVolt = 2e-4;
    const std::vector<uint32_t> words = Stream(plan, s, fx);

    PlanAnalyzer live;
    Configure(live, s, plan);
    live.SetTaskId(m_task);
    Feed(live, words);
    ASSERT_TRUE(live.stored);

    // Two raw files split inside a sample, a trailing partial word, the list.
    const std::string raw = m_dir + "/project/RawData/00000/";
    fs::create_directories(raw);
    // At 15 words a sample this is 100 whole samples and 6 words of the next one. The analysis has
    // to carry the unfinished sample over from the first file to the second.
    const size_t split = 15 * 100 + 6;
    auto write = [&](const std::string& name, const uint32_t* p, size_t n, bool tail) {
        std::ofstream f(raw + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(p), std::streamsize(n * 4));
        if (tail)
            f.write("\x01\x02", 2);
    };
    char name[64];
    // The later part of the stream is written first, so the order in which the files were created
    // is the wrong one. Only the number at the end of the name gives the right order.
    std::snprintf(name, sizeof name, "%04d-%06d-%03d.raw", m_task, measureId, 2);
    write(name, words.data() + split, words.size() - split, true);
    std::snprintf(name, sizeof name, "%04d-%06d-%03d.raw", m_task, measureId, 1);
    write(name, words.data(), split, false);
    std::snprintf(name, sizeof name, "%04d-%06d.txt", m_task, measureId);
    {
        std::FILE* f = std::fopen((raw + name).c_str(), "w");
        DumpPhaseInfoList(plan, f);
        std::fclose(f);
    }

    ASSERT_TRUE(m_project->CollectRawFiles());
    ASSERT_TRUE(m_project->Recalculate());

    std::map<std::tuple<int, int, int>, DPV> recalc;
    wxSQLite3ResultSet rs = m_project->GetDB().ExecuteQuery(
        "SELECT Channel, DatatypeID, SeqNum, DataValue, DataSDev, TaskID, MeasureID, DPID, N, ADRange FROM DPV_RECALC;");
    while (rs.NextRow()) {
        DPV v;
        v.Channel = rs.GetInt(0);
        v.DatatypeID = rs.GetInt(1);
        v.SeqNum = rs.GetInt(2);
        v.DataValue = rs.GetDouble(3);
        v.DataSDev = rs.IsNull(4) ? std::numeric_limits<double>::quiet_NaN() : rs.GetDouble(4);
        v.TaskID = rs.GetInt(5);
        v.MeasureID = rs.GetInt(6);
        v.DPID = rs.GetInt(7);
        v.N = rs.GetInt(8);
        v.ADRange = rs.GetInt(9);
        // Channel, data type and sequence number together identify a value, which lets each live
        // value find its counterpart whatever order the rows come in.
        recalc[{v.Channel, v.DatatypeID, v.SeqNum}] = v;
    }
    int compared = 0;
    for (int entry = 0; entry < live.stored->GetChannelCount(); ++entry)
        for (const DPV& v : live.stored->GetChannel(entry)->values) {
            SCOPED_TRACE(testing::Message() << "entry " << entry << " type " << v.DatatypeID);
            auto it = recalc.find({v.Channel, v.DatatypeID, v.SeqNum});
            ASSERT_NE(it, recalc.end());
            const DPV& r = it->second;
            // The same words and ranges must give the same doubles, so the other values are
            // compared exactly. Apparent resistance also depends on positions that have been
            // through the database, and gets a relative tolerance: for a value of 150 that is
            // 1.5e-10.
            if (v.DatatypeID == DATATYPE_APP_RES) // K from the stored positions
                EXPECT_NEAR(r.DataValue, v.DataValue, std::abs(v.DataValue) * 1e-12);
            else
                EXPECT_EQ(r.DataValue, v.DataValue);
            EXPECT_EQ(r.TaskID, m_task);
            EXPECT_EQ(r.MeasureID, measureId);
            EXPECT_EQ(r.DPID, v.DPID);
            EXPECT_EQ(r.N, v.N);
            EXPECT_EQ(r.ADRange, v.ADRange);
            ++compared;
        }
    // The loop shows that no live value is missing from the table; equal counts show that the
    // table holds no further keys.
    EXPECT_EQ(compared, int(recalc.size()));
    // A floor of 11 values keeps the test from passing when both sides are nearly empty.
    EXPECT_GE(compared, 3 * 3 + 2);
}

// SQL has no NaN of its own here, so an undefined deviation has to come back as NULL and not as a
// number. The value beside it must survive; 2.5 is exact in binary, so it can be compared without
// a tolerance.
TEST_F(Reanalysis, NanDeviationIsStoredAsNull)
{
    DPV v;
    v.TaskID = m_task;
    v.MeasureID = 1;
    v.Channel = 1;
    v.DatatypeID = DATATYPE_RESISTANCE;
    v.DataValue = 2.5;
    v.DataSDev = std::numeric_limits<double>::quiet_NaN();
    ASSERT_GT(v.AppendToDatabase(m_project.get(), true, false), 0);
    wxSQLite3ResultSet rs = m_project->GetDB().ExecuteQuery("SELECT DataSDev, DataValue FROM DPV;");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_TRUE(rs.IsNull(0));
    EXPECT_EQ(rs.GetDouble(1), 2.5);
}

} // namespace
} // namespace korvalin
