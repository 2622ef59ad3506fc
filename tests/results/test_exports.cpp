// The four export writers, each file read back by an independent reader of
// its format (export_readers.h; the text report through Python's csv module).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "export_readers.h"
#include "support/log_capture.h"
#include "results/data_export.h"
#include "results_env.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

// A non-remote electrode or datapoint position in grid units; the writers multiply it by the
// task's spacing and add the base reference.
StoredPos P(double x, double y = 0, double z = 0)
{
    return StoredPos{x, y, z, false};
}
// A remote electrode. Its coordinates are plain zeros, so a writer that ignored the flag would
// place it at the origin and the tests would see it there.
const StoredPos R{0, 0, 0, true};

// Counts Update and Pulse in one counter that belongs to the services object. The writer owns and
// destroys the dialog, so the count has to live outside it.
class FakeProgress : public ExportProgress {
public:
    explicit FakeProgress(int* calls) : m_calls(calls) {}
    void Update(int, const wxString&) override { ++*m_calls; }
    void Pulse(const wxString&) override { ++*m_calls; }

private:
    int* m_calls;
};

// Stands in for the dialogs and the stored acquisition settings. It returns the same timing for
// every session and records what it was asked, so a test sets timing before the export and reads
// the other fields afterwards.
class FakeExportServices : public ExportServices {
public:
    std::unique_ptr<ExportProgress> ShowProgress(const wxString& t, const wxString&, int maximum) override
    {
        title = t;
        lastMaximum = maximum;
        ++dialogs;
        return std::make_unique<FakeProgress>(&progressCalls);
    }
    ExportAcqTiming LoadAcqTiming(Project&, int, int sessionId) override
    {
        askedSession = sessionId;
        return timing;
    }
    ExportAcqTiming timing;
    wxString title;
    // The starting values differ from what an export would leave, so an untouched field can be
    // told from a used one. The counts add up over all exports of one test.
    int lastMaximum = -1, dialogs = 0, progressCalls = 0, askedSession = -2;
};

// Binary mode keeps the CR LF pairs that the format checks depend on. A file that cannot be opened
// gives an empty string, which callers use as the sign of a missing file.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Splits at CR LF and records a failure when the text breaks that rule. The failure is not fatal,
// so the caller still gets the lines that were split.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string error;
    EXPECT_TRUE(SplitCrLf(text, lines, error)) << error;
    return lines;
}

// Gives each export test the project of ResultsTest plus fake services, and helpers that store
// rows straight in the database. Tests usually make a task, add measured datapoints and their
// values, export, and read the file back.
class ExportTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        // Set hands back the services that were installed before; TearDown puts them back so that
        // no later test holds a pointer to this fixture's member.
        m_prevServices = g_exportServicesSeam.Set(&m_services);
        // The first entry is the delay and the others are the integration windows, so this list
        // means two windows of 0.02 s. A value's sequence number is its index here.
        m_services.timing.ipWindowSec = {0.01, 0.02, 0.02};
        m_services.timing.onTimeSec = 0.5 + 0.3;
        m_services.timing.offTimeSec = 0.5;
    }
    void TearDown() override
    {
        g_exportServicesSeam.Set(m_prevServices);
        ResultsTest::TearDown();
    }

    std::string Path(const char* name) { return m_dir.File(name); }

    // Stores one data value. For IP data (type 3) seq selects the window, with 0 for the delay;
    // sdev is the absolute deviation in the unit of the value.
    int Value(int taskId, int measureId, int dpid, int channel, int datatype, double value, int seq = 0,
              double sdev = 0, int cycles = 0)
    {
        DPV v;
        v.TaskID = taskId;
        v.MeasureID = measureId;
        v.DPID = dpid;
        v.Channel = channel;
        v.DatatypeID = datatype;
        v.DataValue = value;
        v.DataSDev = sdev;
        v.SeqNum = seq;
        v.MCycles = cycles;
        // A test that has begun its own transaction sets m_inTransaction first, because SQLite
        // does not accept a BEGIN inside another one.
        return v.AppendToDatabase(m_project.get(), !m_inTransaction, false);
    }

    int AddTowedPosition(int taskId, double x, double y, double z, bool remote = false)
    {
        // %.17g writes a double so that it reads back unchanged. The depth tests need this, as
        // they tell 10.005 from 10.000.
        Db().ExecuteUpdate(wxString::Format(
            wxT("INSERT INTO Positions (TaskId, PositionType, PosX, PosY, PosZ, IsRemote) VALUES (%d, 6, %.17g, %.17g, "
                "%.17g, %d);"),
            taskId, x, y, z, remote ? 1 : 0));
        // Must follow the insert directly, since another insert would change the last row id.
        return int(Db().GetLastRowId().GetValue());
    }

    // A measured datapoint in a new measure at the position row.
    std::pair<int, int> Measured(Task& task, StoredPos a, StoredPos b, StoredPos m, StoredPos n, int positionId = -1,
                                 int mode = 0)
    {
        // Creates the datapoint and the measure and then links them. To measure the same datapoint
        // again, tests add another measure and call MarkMeasured themselves.
        const int dp = AddDatapoint(task.GetID(), a, b, m, n, P(0), true, mode);
        const int measure = AddMeasure(task.GetID(), positionId);
        MarkMeasured(dp, measure);
        return {dp, measure};
    }

    // A failed ASSERT leaves only this helper, not the test that called it.
    void SaveTask(Task& task) { ASSERT_TRUE(task.SaveToProjectDB(*m_project)); }

    // The task's Res2DInv file as written (text) and as the reader takes it.
    void ExportRes2DInv(int taskId, Res2DInvFile& f, std::string& text)
    {
        // Results go out through references because ASSERT needs a function that returns void.
        // Callers wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with empty
        // results.
        const std::string path = Path("t.dat");
        ASSERT_EQ(CreateRes2DInvFile(m_project.get(), taskId, wxString::FromUTF8(path)), EXPORT_OK);
        text = ReadAll(path);
        std::string error;
        ASSERT_TRUE(ReadRes2DInv(text, f, error)) << error << "\n" << text;
    }

    FakeExportServices m_services;
    // Set by hand around Begin and Commit, and read by Value. Left true after a Commit, it would
    // give later values the wrong transaction setting.
    bool m_inTransaction = false;

private:
    ExportServices* m_prevServices = nullptr;
};

// --- Res2DInv --------------------------------------------------------------------

TEST_F(ExportTest, Res2DInvWithChargeabilityReadsBack)
{
    auto task = MakeTask(3);
    task->SetSpacing(WorldPoint(2, 1, 0.5));
    task->SetBaseReference(WorldPoint(1000, 5000, 100));
    SaveTask(*task);
    const int id = task->GetID();
    // Only m1 gets this position, so the same datapoint has different coordinates in m1 and m2.
    const int towed = AddTowedPosition(id, 10, 0, -1);
    // Values stored out of order: lines follow datapoint, measure, window.
    const auto [dp, m1] = Measured(*task, P(0, 0, 2), R, P(1), P(2), towed);
    const int later = AddDatapoint(id, P(4), P(5), P(6), P(7), P(0), true);
    const int m3 = AddMeasure(id, -1);
    MarkMeasured(later, m3);
    // The second measure of dp is made after m3, so ordering by measure alone would put the later
    // datapoint between the two lines of dp.
    const int m2 = AddMeasure(id, -1);
    MarkMeasured(dp, m2);
    const auto [ipOnly, m4] = Measured(*task, P(0), P(1), P(2), P(3));

    Value(id, m3, later, 1, 5, 7.5);
    Value(id, m2, dp, 1, 3, 0.004, 2);
    Value(id, m2, dp, 1, 5, 2.25);
    Value(id, m2, dp, 1, 3, 0.0123, 1);
    Value(id, m1, dp, 1, 3, 0.0123, 1);
    Value(id, m1, dp, 1, 2, 999);  // selected but not written
    Value(id, m1, dp, 1, 5, 1.5);
    Value(id, m1, dp, 1, 3, 0.5, 0);  // the delay window is not exported
    Value(id, m4, ipOnly, 1, 3, 0.0123, 1);
    Value(id, m3, later, 1, 3, 0.0123, 1);

    Res2DInvFile f;
    std::string text;
    ASSERT_NO_FATAL_FAILURE(ExportRes2DInv(id, f, text));

    const std::vector<std::string> lines = Lines(text);
    EXPECT_EQ(lines[0], (m_project->GetDisplayName() + wxT(" ") + task->GetName()).ToStdString());
    EXPECT_EQ(lines[1], "2.00");
    EXPECT_EQ(lines[3], "3");
    // The four lines are dp in m1, dp in m2, later in m3 and ipOnly in m4.
    EXPECT_EQ(lines[6], "4");   // one per data line
    EXPECT_EQ(lines[8], "11");  // the chargeability block follows
    // The window count comes first, then the delay, the two windows, the on time and the off time.
    EXPECT_EQ(lines[11], "2 0.01 0.02 0.02 0.80 0.50");
    EXPECT_EQ(f.windows, 2);
    EXPECT_EQ(m_services.title, wxT("Export data"));
    EXPECT_EQ(m_services.askedSession, m_project->GetLastSessionID(id));
    // The lines are counted as they are written: the dialog shows activity.
    EXPECT_EQ(m_services.dialogs, 1);
    EXPECT_GE(m_services.progressCalls, 1);

    // Fatal because the checks below index the rows.
    ASSERT_EQ(f.data.size(), 4u);
    // Datapoint dp first (lower id), measure m1 then m2.
    const Res2DInvDatum& d1 = f.data[0];
    ASSERT_EQ(d1.electrodes.size(), 3u);  // remote B left out
    // x = base + towed + grid·spacing; the second number is the elevation,
    // up positive, where stored z is depth.
    EXPECT_DOUBLE_EQ(d1.electrodes[0].x, 1000 + 10 + 0 * 2);
    // Depth is base 100, towed -1 and grid 2 times 0.5, which makes 100; as elevation it is -100.
    EXPECT_DOUBLE_EQ(d1.electrodes[0].z, -(100 - 1 + 2 * 0.5));
    // With B left out, index 1 is M: 1000 + 10 + 1 * 2.
    EXPECT_DOUBLE_EQ(d1.electrodes[1].x, 1012);
    EXPECT_DOUBLE_EQ(d1.electrodes[2].x, 1014);
    EXPECT_DOUBLE_EQ(d1.value, 1.5);
    // 0.0123 V/V becomes 12.3 mV/V. Window 2 has no row in m1 and is filled with 0, so each line
    // has as many values as the header promises.
    EXPECT_EQ(d1.ip, (std::vector<double>{12.3, 0}));
    const Res2DInvDatum& d2 = f.data[1];
    EXPECT_EQ(d2.electrodes.size(), 3u);
    EXPECT_DOUBLE_EQ(d2.electrodes[0].x, 1000);  // no towed position in m2
    // Without the towed -1 the depth is 100 + 1.
    EXPECT_DOUBLE_EQ(d2.electrodes[0].z, -101);
    EXPECT_DOUBLE_EQ(d2.value, 2.25);
    EXPECT_EQ(d2.ip, (std::vector<double>{12.3, 4}));
    EXPECT_EQ(f.data[2].electrodes.size(), 4u);
    EXPECT_DOUBLE_EQ(f.data[2].value, 7.5);
    // Grid 4 times spacing 2 on the base of 1000.
    EXPECT_DOUBLE_EQ(f.data[2].electrodes[0].x, 1008);
    EXPECT_EQ(f.data[2].ip, (std::vector<double>{12.3, 0}));
    EXPECT_DOUBLE_EQ(f.data[3].value, 0);  // IP rows but no resistance
    EXPECT_EQ(f.data[3].ip, (std::vector<double>{12.3, 0}));
    // The whole line: electrode count, an x and elevation pair for each electrode, the resistance
    // and both windows. M and N have grid depth 0, hence 100 - 1 = 99.
    EXPECT_NE(text.find("\r\n3 1010.00 -100.00 1012.00 -99.00 1014.00 -99.00 1.50000 12.3000 0.00000\r\n"),
              std::string::npos)
        << text;
}

TEST_F(ExportTest, Res2DInvHeaderCases)
{
    struct Case {
        const char* name;
        std::vector<double> windows;
        bool ip;
        bool ready;
        // -1 stands for a code that was never set; the file then shows 0.
        int arrayCode;
        const char* line4;
        const char* line9;
        size_t dataLines;
    };
    const Case cases[] = {
        {"one window entry: no block, no IP flag", {0.01}, true, true, 7, "7", "0", 1},
        {"no IP data", {0.01, 0.02}, false, true, 1, "1", "0", 1},
        {"array code unset", {0.01, 0.02}, false, true, -1, "0", "0", 1},
        {"nothing ready", {0.01, 0.02, 0.02}, true, false, 3, "3", "11", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Timing is read during the export, so each case can replace it before calling the writer.
        m_services.timing.ipWindowSec = c.windows;
        auto task = MakeTask(c.arrayCode);
        const int id = task->GetID();
        const int dp = AddDatapoint(id, P(0), P(3), P(1), P(2), P(0), true);
        const int m = AddMeasure(id, -1);
        // A state of 0 keeps the datapoint out of the data lines. The export still succeeds and
        // writes the header, including the chargeability block.
        MarkMeasured(dp, m, c.ready ? 1 : 0);
        Value(id, m, dp, 1, 5, 10);
        if (c.ip)
            Value(id, m, dp, 1, 3, 0.01, 1);
        Res2DInvFile f;
        std::string text;
        ASSERT_NO_FATAL_FAILURE(ExportRes2DInv(id, f, text));
        const auto lines = Lines(text);
        EXPECT_EQ(lines[3], c.line4);
        EXPECT_EQ(lines[8], c.line9);
        EXPECT_EQ(f.data.size(), c.dataLines);
        // Nine header lines, three more when the chargeability block is present, the data, and
        // eight closing lines. The first case gives 9 + 0 + 1 + 8 = 18, the last 9 + 3 + 0 + 8 =
        // 20.
        EXPECT_EQ(lines.size(), 9 + (std::string(c.line9) == "11" ? 3 : 0) + c.dataLines + 8);
    }
}

TEST_F(ExportTest, Res2DInvNumbersAreWrittenInPlainDecimals)
{
    // Window times as the settings hold them, to the millisecond.
    m_services.timing.ipWindowSec = {0.005, 0.015, 0.025};
    m_services.timing.onTimeSec = 0.25;
    m_services.timing.offTimeSec = 0.125;
    struct Case {
        // The written chargeability is the stored one times 1000, so 5e-08 becomes 0.00005. The
        // small values are chosen because general formatting such as %g would switch to an
        // exponent, as for -9.53687e-05.
        double resistance, chargeability;  // as stored (V/V)
        const char* written;               // resistance and mV/V, worked out by hand
    };
    const Case cases[] = {
        {-9.53687e-05, 5e-08, "-0.0000953687 0.0000500000"},
        {-2, 0.012, "-2.00000 12.0000"},
        {0.0005, 0.5, "0.000500000 500.000"},
        {123456.7, 0, "123456.7 0.00000"},
        {0, -0.0001234567, "0.00000 -0.123457"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        auto task = MakeTask(3);
        const int id = task->GetID();
        const auto [dp, m] = Measured(*task, P(0), P(1), P(2), P(3));
        Value(id, m, dp, 1, 5, c.resistance);
        Value(id, m, dp, 1, 3, c.chargeability, 1);
        Res2DInvFile f;
        std::string text;
        ASSERT_NO_FATAL_FAILURE(ExportRes2DInv(id, f, text));
        const auto lines = Lines(text);
        // Times keep two decimals at least and take a third when it is needed: 0.25 stays short,
        // 0.125 does not.
        EXPECT_EQ(lines[11], "2 0.005 0.015 0.025 0.25 0.125");
        // Four electrodes one unit apart at elevation 0. The final 0.00000 is the second window,
        // for which no row was stored.
        EXPECT_EQ(lines[12], std::string("4 0.00 0.00 1.00 0.00 2.00 0.00 3.00 0.00 ") + c.written + " 0.00000");
    }
}

TEST_F(ExportTest, Res2DInvRefusesElectrodesOffTheLinesPlane)
{
    // A line along x whose towed positions stay on it is one plane; a grid
    // across y is not.
    struct Case {
        const char* name;
        StoredPos a;
        // The y offset of the second measure only. The electrodes of one datapoint can lie on a
        // line while the two datapoints together do not.
        double towedY;
        int result;
    };
    const Case cases[] = {
        {"on the line, towed along it", P(0), 0, EXPORT_OK},
        {"a grid row off the line", P(0, 2), 0, EXPORT_NOT_2D},
        {"towed sideways", P(0), 3, EXPORT_NOT_2D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = MakeTask(11);
        const int id = task->GetID();
        const auto [dp, m] = Measured(*task, c.a, P(1), P(2), P(3));
        Value(id, m, dp, 1, 5, 1);
        // Towed by 10 along x, the electrodes sit at 14 to 17, still on the line of the first
        // datapoint when towedY is 0.
        const auto [dp2, m2] = Measured(*task, P(4), P(5), P(6), P(7), AddTowedPosition(id, 10, c.towedY, 0));
        Value(id, m2, dp2, 1, 5, 1);
        const std::string path = Path("p.dat");
        // The cases share one path, so a file left by the case before would make the existence
        // check below meaningless.
        std::filesystem::remove(path);
        // Has to exist before the export starts, because the reason for a refusal is looked for in
        // the log.
        korvalin::test::LogCapture said;
        EXPECT_EQ(CreateRes2DInvFile(m_project.get(), id, wxString::FromUTF8(path)), c.result);
        const std::string message = said.Text();
        // A refusal must leave no file at all, and the message must appear exactly when the export
        // is refused.
        EXPECT_EQ(std::filesystem::exists(path), c.result == EXPORT_OK);
        EXPECT_EQ(message.find("not one vertical plane") != std::string::npos, c.result != EXPORT_OK) << message;
    }
}

// --- text report -------------------------------------------------------------------

// The data table as Python's csv module reads it (TAB-delimited): one map of
// header text (blanks stripped) to field per row. Python refuses a row whose
// field count differs from the header's.
const char kCsvScript[] = R"PY(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, delimiter='\t'))
start = next(i for i, r in enumerate(rows) if r and r[0] == 'N')
header = [h.strip() for h in rows[start]]
for n, r in enumerate(rows[start + 1:]):
    if not r or r[0] == '':
        break
    if len(r) != len(header):
        print('BAD row %d has %d fields for %d' % (n, len(r), len(header)))
        sys.exit(1)
    for h, v in zip(header, r):
        if h:
            print('%d\t%s\t%s' % (n, h, v))
)PY";

using CsvRows = std::vector<std::map<std::string, std::string>>;

// Runs the script over the report and rebuilds its table from lines of row number, header and
// field. The script prints one line per field, so "0", "N" and "1" with tabs between them become
// rows[0]["N"] = "1".
CsvRows ReadTableWithPython(const std::string& dir, const std::string& file)
{
    const std::string script = dir + "/read_report.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python starts.
    std::ofstream(script) << kCsvScript;
    const std::string command = "python3 " + script + " " + file;
    FILE* pipe = popen(command.c_str(), "r");
    CsvRows rows;
    if (!pipe) {
        ADD_FAILURE() << "cannot run python3";
        return rows;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // Only the first two tabs separate; any further tab belongs to the field. When there is no
        // tab at all, a + 1 wraps to 0, and the test of a below catches it.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) {
            ADD_FAILURE() << line;
            continue;
        }
        // Rows are numbered from 0. The vector grows when a new number appears, so its final size
        // is the number of table rows.
        const size_t n = std::stoul(line.substr(0, a));
        if (rows.size() <= n)
            rows.resize(n + 1);
        rows[n][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    // Waits for python to end. The script exits with 1 on a row whose field count is wrong, which
    // shows up here and not in the lines read.
    EXPECT_EQ(pclose(pipe), 0) << "python could not read the table";
    return rows;
}

TEST_F(ExportTest, TextReportReadByCsv)
{
    auto task = MakeTask(3);
    task->SetSpacing(WorldPoint(2, 1, 1));
    task->SetBaseReference(WorldPoint(100, 0, 0));
    SaveTask(*task);
    const int id = task->GetID();
    // The base station is the task's lowest station id, whatever the order.
    Db().ExecuteUpdate(wxString::Format(wxT("INSERT INTO Stations (ID, TaskID, PosX, PosY, PosZ) VALUES (9, %d, 5, 6, 7);"), id));
    Db().ExecuteUpdate(wxString::Format(wxT("INSERT INTO Stations (ID, TaskID, PosX, PosY, PosZ) VALUES (4, %d, 1, 2, 3);"), id));
    const auto [dp, m] = Measured(*task, P(0), R, P(1), P(2));
    const int dp2 = AddDatapoint(id, P(3), P(4), P(5), P(6), P(0), true);
    // Both datapoints belong to the same measure, so the report should give two rows with the same
    // measure id.
    MarkMeasured(dp2, m);
    Value(id, m, dp, 14, 6, 0.25);  // transmitter current
    Value(id, m, dp, 13, 7, 48);    // transmitter output voltage
    // A deviation of 0.0001 on a resistance this small is reported as 0.0, where a plain ratio
    // would give 20 percent.
    Value(id, m, dp, 1, 5, 0.0005, 0, 0.0001);
    Value(id, m, dp, 1, 3, 0.0021, 0);
    Value(id, m, dp, 1, 3, 0.0123, 1);
    Value(id, m, dp, 1, 3, 0.004, 2);
    Value(id, m, dp2, 2, 5, -2, 0, 0.1, 4);
    Value(id, m, dp2, 2, 2, 55.5, 0, 0, 4);
    Db().ExecuteUpdate(wxString::Format(wxT("INSERT INTO ElectrodeTestData (TaskID, PosX, PosY, PosZ, ResistanceValue, "
                                            "CurrentValue, TestStatus, UserSetting) VALUES (%d, 2, 0, 0, 1234.4, 0.0125, 4, 1);"), id));
    Db().ExecuteUpdate(wxString::Format(wxT("INSERT INTO Log (TaskID, MeasureID, SourceTypeID, SourceID, WhatEnglish, "
                                            "PosLatitude, PosLongitude, PosQuality) VALUES (%d, %d, 1, 'src', 'Started', 59.5, 10.25, 3);"), id, m));

    const std::string path = Path("r.txt");
    ASSERT_EQ(CreateAmpFormatFile(m_project.get(), id, wxString::FromUTF8(path)), EXPORT_OK);
    const std::string text = ReadAll(path);
    const auto lines = Lines(text);
    // Finds the first line with the given start. A missing line comes back as a text that names
    // it, so the failed comparison explains itself.
    auto line = [&](const std::string& start) {
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0)
                return l;
        return std::string("(missing) ") + start;
    };
    // Station 4 wins over station 9, although 9 was inserted first.
    EXPECT_EQ(line("Base station:"), "Base station:               1.000,2.000,3.000");
    EXPECT_EQ(line("Measurement mode:"), "Measurement mode:           resistance dV resistance apparent resistivity ");
    EXPECT_EQ(line("Has IP"), "Has IP measurements:        yes");
    EXPECT_EQ(line("- Number of windows:"), "- Number of windows:        2");
    EXPECT_EQ(line("- Window 2 integration:"), "- Window 2 integration:     0.02 s");
    EXPECT_EQ(line("- On time:"), "- On time:                  0.80 s");
    EXPECT_EQ(line("Smallest electrode spacing:"), "Smallest electrode spacing: 2.00");
    // Grid x 2 times spacing 2 plus the base reference; no towed position.
    EXPECT_EQ(line("104.000000\t"), "104.000000\t0.000000\t0.000000\t1234\t0.013\tOK\tUse");
    // The comparison starts at the first tab, because the column before it is a local time that
    // differs from run to run.
    EXPECT_EQ(lines.back().substr(lines.back().find('\t')), "\t59.500000\t10.250000\t3\tsrc\tInstrument\t" +
                                                                std::to_string(m) + "\tStarted");

    // One pulse before the table; the next after a thousand lines.
    EXPECT_EQ(m_services.progressCalls, 1);
    const CsvRows rows = ReadTableWithPython(m_dir.File(""), path);
    ASSERT_EQ(rows.size(), 2u);  // two channels of one measure
    const auto& r1 = rows[0];
    EXPECT_EQ(r1.at("N"), "1");
    EXPECT_EQ(r1.at("MeasID"), std::to_string(m));
    EXPECT_EQ(r1.at("Seq#"), "2");
    EXPECT_EQ(r1.at("A(x)"), "100.0");
    EXPECT_EQ(r1.at("B(x)"), "inf");  // remote
    EXPECT_EQ(r1.at("B(z)"), "inf");
    // Grid 1 times spacing 2 plus the base reference of 100.
    EXPECT_EQ(r1.at("M(x)"), "102.0");
    // The 0.25 A stored on channel 14 is shown in milliamperes, and the row of channel 1 takes it
    // from there.
    EXPECT_EQ(r1.at("I(mA)"), "250");
    EXPECT_EQ(r1.at("Vout(V)"), "48");
    EXPECT_EQ(r1.at("R(Ohm)"), "0.0005");
    EXPECT_EQ(r1.at("Var(%)"), "0.0");  // below the deviation threshold
    // No apparent resistivity was stored for this channel, so the column holds 0 rather than
    // staying empty.
    EXPECT_EQ(r1.at("App.R(Ohmm)"), "0");
    // Sequence number 0 goes to the delay column, 1 and 2 to the numbered window columns; 0.0021
    // V/V is 2.1 mV/V.
    EXPECT_EQ(r1.at("IP delay window(mV/V)"), "2.1");
    EXPECT_EQ(r1.at("IP#1(mV/V)"), " 12.3");
    EXPECT_EQ(r1.at("IP#2(mV/V)"), " 4");
    EXPECT_EQ(r1.at("Note"), "-");
    EXPECT_EQ(r1.at("Pos.Quality"), "          0");
    const auto& r2 = rows[1];
    EXPECT_EQ(r2.at("MeasID"), std::to_string(m));
    EXPECT_EQ(r2.at("Channel"), "2");
    EXPECT_EQ(r2.at("R(Ohm)"), "-2");
    // 0.1 / -2 in percent. The sign of the resistance is kept.
    EXPECT_EQ(r2.at("Var(%)"), "-5.0");
    EXPECT_EQ(r2.at("App.R(Ohmm)"), "55.5");
    EXPECT_EQ(r2.at("Cycles"), "4");
    // Grid 4 times 2 plus 100.
    EXPECT_EQ(r2.at("B(x)"), "108.0");
}

TEST_F(ExportTest, TextReportColumnsFollowTheTask)
{
    // Array code 14 drops A, B and the current; only apparent resistivity;
    // a single IP window entry: the delay column only.
    m_services.timing.ipWindowSec = {0.01};
    auto task = MakeTask(14);
    const int id = task->GetID();
    const auto [dp, m] = Measured(*task, P(0), P(1), P(2), P(3));
    Value(id, m, dp, 1, 2, 12);
    Value(id, m, dp, 1, 3, 0.001, 0);
    const std::string path = Path("c.txt");
    ASSERT_EQ(CreateAmpFormatFile(m_project.get(), id, wxString::FromUTF8(path)), EXPORT_OK);
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find("Measurement mode:           apparent resistivity \r\n"), std::string::npos);
    // The smallest-spacing line follows at once, so no window or timing lines are written for a
    // list that holds only the delay.
    EXPECT_NE(text.find("Has IP measurements:        yes\r\nSmallest"), std::string::npos);
    // The measure's session, without stored settings.
    EXPECT_NE(text.find(":\r\n\r\nN\t"), std::string::npos);
    const CsvRows rows = ReadTableWithPython(m_dir.File(""), path);
    ASSERT_EQ(rows.size(), 1u);
    // Columns that do not apply are left out of the header altogether, not written empty.
    for (const char* absent : {"A(x)", "B(z)", "I(mA)", "R(Ohm)", "SP(V)", "Voltage(V)", "IP#1(mV/V)"})
        EXPECT_EQ(rows[0].count(absent), 0u) << absent;
    EXPECT_EQ(rows[0].at("App.R(Ohmm)"), "12");
    EXPECT_EQ(rows[0].at("IP delay window(mV/V)"), "1");
    // No electrode tests, no log rows: the section headers end the file.
    EXPECT_NE(text.find("Status\tUser\r\n-------"), std::string::npos);
    // 13 characters are the word and its CR LF, so nothing follows the header of the log section.
    EXPECT_EQ(text.substr(text.size() - 13), "Description" + std::string("\r\n"));
}

// --- LAS ---------------------------------------------------------------------------

class LasTest : public ExportTest {
protected:
    // A borehole-log datapoint of the mode measured at the depth position.
    void Logged(Task& task, int positionId, int mode, int datatype, double value, int seq = 0, int measure = 0)
    {
        const int dp = AddDatapoint(task.GetID(), P(0), P(1), P(2), P(3), P(0), true, mode);
        // A measure of 0 asks for a new one at positionId. When a measure is given, positionId is
        // not used, since the depth comes with that measure.
        const int m = measure ? measure : AddMeasure(task.GetID(), positionId);
        MarkMeasured(dp, m);
        Value(task.GetID(), m, dp, 1, datatype, value, seq);
    }
    // Exports and returns the file's text, or an empty string when no file is left. Tests of
    // refused exports compare with "" to check that nothing remains.
    std::string Export(Task& task, int expected = EXPORT_OK)
    {
        const std::string path = Path("log.las");
        EXPECT_EQ(CreateLASFile(m_project.get(), task.GetID(), wxString::FromUTF8(path)), expected);
        return std::filesystem::exists(path) ? ReadAll(path) : std::string();
    }
};

TEST_F(LasTest, FileFollowsTheLasRules)
{
    auto task = MakeTask(1001);
    task->SetSpacing(WorldPoint(1, 1, 1));
    SaveTask(*task);
    const int id = task->GetID();
    // The task's time as stored (UTC); saving a task does not write it.
    Db().ExecuteUpdate(wxString::Format(wxT("UPDATE Tasks SET Time = '2026-12-17 09:30:05' WHERE ID = %d;"), id));
    // The file starts at the deepest position and goes up, so 12.5 is the first row and the step
    // is negative.
    const int p12 = AddTowedPosition(id, 0, 0, 12.5);
    const int p11 = AddTowedPosition(id, 0, 0, 11.5);
    const int p10 = AddTowedPosition(id, 0, 0, 10.5);
    Logged(*task, p12, 1007, 2, 21.5);
    Logged(*task, p11, 1007, 2, 20);
    Logged(*task, p11, 1007, 2, 30);  // a later measurement at the same depth wins
    // Both IP windows go into one measure so that they are summed. In two measures the later one
    // would replace the earlier, as happens at 11.5.
    const int m = AddMeasure(id, p10);
    Logged(*task, p10, 1007, 3, 10, 1, m);
    Logged(*task, p10, 1007, 3, 5, 2, m);
    Logged(*task, p10, 1003, 13, 8.25);
    Logged(*task, p10, 1005, 2, 99);  // no curve for this mode

    const std::string text = Export(*task);
    LasFile f;
    std::string error;
    ASSERT_TRUE(ReadLas(text, f, error)) << error << "\n" << text;
    const auto lines = Lines(text);
    EXPECT_EQ(lines[0], "~Version Information");
    EXPECT_EQ(lines[1], " VERS." + std::string(26, ' ') + "1.20:CWLS log ASCII Standard -VERSION 1.20");
    EXPECT_NE(text.find("\r\n COMP." + std::string(23, ' ') + "COMPANY:\r\n"), std::string::npos);
    // The depth and nine curves; the data columns below are indexed in this order.
    ASSERT_EQ(f.curves.size(), 10u);
    EXPECT_EQ(f.curves[4].mnemonic, "SNIP");
    EXPECT_EQ(f.well["STRT"].value, "12.50");  // as the rows show their depths
    EXPECT_EQ(f.well["STOP"].value, "10.50");
    EXPECT_EQ(f.well["STEP"].value, "-1");  // rows one spacing apart
    EXPECT_EQ(f.well["NULL"].value, "-999.25000");
    // A 1.2 reader takes the task's date from after the colon and the words
    // that name it from before; the date has no colon of its own.
    EXPECT_EQ(f.WellInfo("DATE"), "17-DEC-2026");
    EXPECT_EQ(f.well["DATE"].value, "LOG DATE");
    EXPECT_NE(text.find("\r\n DATE." + std::string(22, ' ') + "LOG DATE:17-DEC-2026\r\n"), std::string::npos);
    for (const char* m : {"COMP", "WELL", "FLD", "LOC", "SRVC", "UWI"})
        EXPECT_EQ(f.WellInfo(m), "") << m;  // names only: nothing known to fill in
    EXPECT_EQ(f.WellInfo("STEP"), "-1");

    ASSERT_EQ(f.data.size(), 3u);
    std::string row12 = "  12.50 ";
    // Index 2 among the nine values is data column 3, because the depth is column 0. Curves
    // without a value at this depth hold the null value from the header.
    for (int i = 0; i < 9; ++i)
        row12 += i == 2 ? "    21.50000 " : "  -999.25000 ";
    EXPECT_NE(text.find("\r\n" + row12 + "\r\n"), std::string::npos) << text;
    EXPECT_DOUBLE_EQ(f.data[1][3], 30);
    EXPECT_DOUBLE_EQ(f.data[2][1], 8.25);
    // Each window's value is weighted by its length of 0.02 s and the sum is scaled by 1000, which
    // gives 300.
    EXPECT_DOUBLE_EQ(f.data[2][4], 1000 * (10 * 0.02 + 5 * 0.02));
}

TEST_F(LasTest, DepthsMergeWithinTheTolerance)
{
    auto task = MakeTask(1001);
    const int id = task->GetID();
    const int a = AddTowedPosition(id, 0, 0, 10.010);
    const int b = AddTowedPosition(id, 0, 0, 10.005);
    // Depths are compared with the row's own depth, not with the one before. From 10.005 to 10.000
    // is only 0.005, so comparing neighbours would chain all three into one row.
    const int c = AddTowedPosition(id, 0, 0, 10.000);
    Logged(*task, a, 1007, 2, 1);
    Logged(*task, b, 1008, 2, 2);
    Logged(*task, c, 1009, 2, 3);
    const std::string text = Export(*task);
    LasFile f;
    std::string error;
    ASSERT_TRUE(ReadLas(text, f, error)) << error << "\n" << text;
    // 10.010 and 10.005 are one row, 10.000 lies more than 0.009 below the row's depth.
    ASSERT_EQ(f.data.size(), 2u);
    // The three modes fill different columns, so a merged row shows both of its values and no
    // value can hide another.
    EXPECT_DOUBLE_EQ(f.data[0][3], 1);
    EXPECT_DOUBLE_EQ(f.data[0][5], 2);
    EXPECT_DOUBLE_EQ(f.data[1][7], 3);
    // Rows 0.01 apart with a spacing of 1: irregular, so no step is claimed.
    EXPECT_EQ(f.well["STEP"].value, "0");
}

TEST_F(LasTest, StartAndStopAreTheDepthsOfTheFirstAndLastRows)
{
    auto task = MakeTask(1001);
    const int id = task->GetID();
    // A row's depth is that of its first curve: 51.003 (LL) and 51.000
    // (temperature) are one row at 51.00; 0.260 (temperature) and 0.252 (SN)
    // one at 0.26.
    Logged(*task, AddTowedPosition(id, 0, 0, 51.003), 1009, 2, 5);
    Logged(*task, AddTowedPosition(id, 0, 0, 51.000), 1003, 13, 9);
    Logged(*task, AddTowedPosition(id, 0, 0, 30.0), 1007, 2, 7);
    Logged(*task, AddTowedPosition(id, 0, 0, 0.260), 1003, 13, 8);
    // Written alone, 0.252 would show as 0.25. Since it joins the row of 0.260, STOP has to say
    // 0.26.
    Logged(*task, AddTowedPosition(id, 0, 0, 0.252), 1007, 2, 6);
    const std::string text = Export(*task);
    LasFile f;
    std::string error;
    ASSERT_TRUE(ReadLas(text, f, error)) << error << "\n" << text;
    ASSERT_EQ(f.data.size(), 3u);
    EXPECT_NE(text.find("\r\n  51.00 "), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n   0.26 "), std::string::npos) << text;
    double strt = 0, stop = 0;
    ASSERT_TRUE(ParseNumber(f.well["STRT"].value, strt));
    ASSERT_TRUE(ParseNumber(f.well["STOP"].value, stop));
    // An exact comparison is right here: both numbers are parsed from the two-decimal text in the
    // file and not computed.
    EXPECT_EQ(strt, f.data.front()[0]);
    EXPECT_EQ(stop, f.data.back()[0]);
    EXPECT_EQ(f.well["STRT"].value, "51.00");
    EXPECT_EQ(f.well["STOP"].value, "0.26");
}

TEST_F(LasTest, ResultsWithoutACompleteFile)
{
    // An ordinary array code is refused outright, while a borehole log without data is accepted
    // and then found to be empty.
    auto plain = MakeTask(3);
    EXPECT_EQ(Export(*plain, EXPORT_NOT_BOREHOLE_LOG), "");
    auto empty = MakeTask(1001);
    EXPECT_EQ(Export(*empty, EXPORT_NO_DATA), "");  // the stub is removed
    // A position id without a row takes the base reference's depth.
    auto task = MakeTask(1001);
    task->SetBaseReference(WorldPoint(0, 0, 3));
    task->SetSpacing(WorldPoint(1, 1, 0.5));
    SaveTask(*task);
    // No position has id 4242, so the depth is the base reference's z of 3 instead of the row
    // being dropped.
    Logged(*task, 4242, 1010, 2, 7);
    LasFile f;
    std::string error;
    ASSERT_TRUE(ReadLas(Export(*task), f, error)) << error;
    ASSERT_EQ(f.data.size(), 1u);
    EXPECT_DOUBLE_EQ(f.data[0][0], 3);
    EXPECT_DOUBLE_EQ(f.data[0][9], 7);
    // With a single row there is no distance to measure, and the step comes from the z spacing of
    // 0.5.
    EXPECT_EQ(f.well["STEP"].value, "-0.5");
}

// --- USF ---------------------------------------------------------------------------

UsfFile ReadUsfOk(const std::string& text)
{
    // EXPECT is used because ASSERT cannot leave a function that returns a value. After a failure
    // the caller gets whatever was read so far.
    UsfFile f;
    std::string error;
    EXPECT_TRUE(ReadUsf(text, f, error)) << error << "\n" << text;
    return f;
}

TEST_F(ExportTest, UsfWennerSoundingReadsBack)
{
    auto task = MakeTask(1);
    task->SetSpacing(WorldPoint(10, 1, 1));
    SaveTask(*task);
    const int id = task->GetID();
    // Wenner order with neighbours one grid unit apart; times the spacing of 10 this gives the
    // SPACING value of 10.
    const auto [dp, m1] = Measured(*task, P(0), P(3), P(1), P(2));
    const int m2 = AddMeasure(id, -1);
    MarkMeasured(dp, m2);
    // 1.2345 is one percent of 123.45, and the error bar is written in percent.
    Value(id, m1, dp, 1, 2, 123.45, 0, 1.2345);
    Value(id, m1, dp, 1, 3, 10, 1);
    Value(id, m1, dp, 1, 3, 5, 2);
    Value(id, m1, dp, 1, 3, 0.5, 0);  // the delay window has no weight
    Value(id, m2, dp, 1, 5, 4.2);     // a line without apparent resistivity
    // A percentage of zero is not defined, so this row's error bar must come out as NULL.
    Value(id, m2, dp, 1, 2, 0);
    Value(id, m2, dp, 1, 3, 0.010, 1);

    const std::string path = Path("s.usf");
    ASSERT_EQ(CreateUSFFile(m_project.get(), id, wxString::FromUTF8(path)), EXPORT_OK);
    const std::string text = ReadAll(path);
    const UsfFile f = ReadUsfOk(text);
    EXPECT_EQ(f.globals.at("USF"), "Universal Sounding Format");
    EXPECT_EQ(f.globals.at("SOUNDINGS"), "1");
    EXPECT_EQ(f.locals.at("ARRAY"), "WENNER");
    EXPECT_EQ(f.columns, (std::vector<std::string>{"INDEX", "SPACING", "RESISTIVITY", "ERROR_BAR", "CHARGEABILITY"}));
    ASSERT_EQ(f.rows.size(), 2u);
    EXPECT_EQ(f.locals.at("POINTS"), "2");
    EXPECT_NE(text.find("\r\nINDEX\tSPACING\tRESISTIVITY\tERROR_BAR\tCHARGEABILITY\r\n"), std::string::npos);
    // IP windows 10 and 5 of 0.02 s each: 1000 · (10 · 0.02 + 5 · 0.02).
    EXPECT_NE(text.find("\r\n1,\t1.00000e+01,\t1.23450e+02,\t1.00000e+00,\t3.00000e+02\r\n"), std::string::npos) << text;
    // The chargeability is 1000 * 0.010 * 0.02 = 0.2.
    EXPECT_EQ(f.rows[1], (std::vector<std::string>{"2", "1.00000e+01", "0.00000e+00", "NULL", "2.00000e-01"}));
}

TEST_F(ExportTest, UsfSpacingColumnsByArray)
{
    // One array layout with the columns it should give. Only the geometry columns are expected,
    // because the test stores nothing that would add a value column.
    struct Case {
        const char* name;
        int arrayCode;
        StoredPos a, b, m, n;
        std::vector<std::string> columns;
        std::vector<std::string> row;
        const char* array;  // nullptr: no ARRAY variable
    };
    const Case cases[] = {
        {"dipole-dipole", 3, P(0), P(1), P(3), P(4), {"INDEX", "SPACING", "DIPOLE_LENGTH"}, {"1", "3.00000e+00", "1.00000e+00"}, "DIPOLE-DIPOLE"},
        {"dipole-dipole with |AB| = 0", 3, P(1), P(1), P(3), P(4), {"INDEX", "SPACING", "DIPOLE_LENGTH"}, {"1", "NULL", "0.00000e+00"}, "DIPOLE-DIPOLE"},
        {"pole-dipole, A remote", 6, R, P(0), P(2), P(3), {"INDEX", "SPACING", "DIPOLE_LENGTH"}, {"1", "3.00000e+00", "1.00000e+00"}, "POLE-DIPOLE"},
        {"pole-pole", 2, P(0), R, P(2), R, {"INDEX", "SPACING"}, {"1", "2.00000e+00"}, "POLE-POLE"},
        {"Schlumberger", 7, P(0), P(5), P(2), P(3), {"INDEX", "SPACING", "MN"}, {"1", "2.50000e+00", "1.00000e+00"}, "SCHLUMBERGER"},
        {"borehole log", 1001, P(0), P(5), P(2), P(3), {"INDEX"}, {"1"}, "1001"},
        {"code 9", 9, P(0), P(5), P(2), P(3), {"INDEX"}, {"1"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = MakeTask(c.arrayCode);
        const int id = task->GetID();
        const auto [dp, m] = Measured(*task, c.a, c.b, c.m, c.n);
        // In the Schlumberger case AB is 5, so the spacing is half of it, 2.5, and MN is 1. In the
        // pole-pole case the spacing is the AM distance of 2.
        Value(id, m, dp, 1, 5, 1);  // resistance only: no value columns
        const std::string path = Path("a.usf");
        ASSERT_EQ(CreateUSFFile(m_project.get(), id, wxString::FromUTF8(path)), EXPORT_OK);
        const std::string text = ReadAll(path);
        const UsfFile f = ReadUsfOk(text);
        EXPECT_EQ(f.columns, c.columns);
        ASSERT_EQ(f.rows.size(), 1u);
        EXPECT_EQ(f.rows[0], c.row);
        if (c.array)
            EXPECT_EQ(f.locals.at("ARRAY"), c.array);
        else
            EXPECT_EQ(f.locals.count("ARRAY"), 0u);
        // Counted rather than just searched for, so that a repeated comment line is noticed too.
        size_t comments = 0;
        for (size_t at = text.find("! Not USF compatible array type\r\n"); at != std::string::npos;
             at = text.find("! Not USF compatible array type\r\n", at + 1))
            ++comments;
        EXPECT_EQ(comments, c.arrayCode == 1001 ? 1u : 0u);
    }
}

// --- every writer ------------------------------------------------------------------

using Writer = int (*)(Project*, int, const wxString&);
// A writer with an array code that it accepts, so one loop can put all the writers through the
// same failure.
struct WriterCase {
    const char* name;
    Writer writer;
    int arrayCode;
};
// The order matters: the database error test picks entries 1 to 3 by index.
const WriterCase kWriters[] = {
    {"Res2DInv", CreateRes2DInvFile, 3},
    {"text report", CreateAmpFormatFile, 3},
    {"LAS", CreateLASFile, 1001},
    {"USF", CreateUSFFile, 3},
};

// --- the same bytes for the same task -----------------------------------------------

// The files the writers make of a fixed set of tasks, kept in tests/results/data
// as they were written when each writer still read its rows in more than one
// query (a count of its lines before the data, the text report's transmitter
// values before its table). Only what differs between runs is masked: the
// project's folder name, the file's path, the task's creation time and the
// local times of sessions, measures and the export itself.
class SameBytesTest : public ExportTest {
protected:
    // Replaces what changes between runs with fixed words. The path goes first, since replacing a
    // project name that is part of it would stop the path from matching.
    std::string Masked(std::string text, const Task& task, const std::string& path)
    {
        auto replaceAll = [&](const std::string& from, const std::string& to) {
            // An empty search text matches everywhere, so the loop below would never end.
            if (from.empty())
                return;
            // The search goes on after the inserted text, so a replacement that contains the
            // search text is not replaced again.
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        replaceAll(path, "<path>");
        replaceAll(std::string(m_project->GetDisplayName().utf8_str()), "<project>");
        // The time as stored, in local time.
        const wxDateTime time = Task(m_project.get(), task.GetID()).GetTime();
        if (time.IsValid()) {
            replaceAll(std::string(time.Format(wxT("%c")).utf8_str()), "<time>");
            replaceAll(std::string(time.Format(wxT("%Y%m%d")).utf8_str()), "<date>");
            replaceAll(std::string(time.Format(wxT("%d/%m/%Y")).utf8_str()), "<date>");
        }
        // The rest of this line depends on the time of day, so it is replaced up to its CR LF; the
        // line end stays and the line count with it.
        const size_t daytime = text.find("/DAYTIME: ");
        if (daytime != std::string::npos)
            text.replace(daytime, text.find("\r\n", daytime) - daytime, "/DAYTIME: <hours>");
        // Applied after the exact replacements, and catches the times of sessions, measures and
        // the export, whose values the test does not know.
        static const std::regex localTime("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
        static const std::regex logDate("LOG DATE:[0-9]{2}-[A-Z]{3}-[0-9]{4}");
        return std::regex_replace(std::regex_replace(text, localTime, "<local time>"), logDate, "LOG DATE:<date>");
    }

    // A line of datapoints, each measured twice at a towed position or none,
    // remote electrodes, resistances and apparent resistivities over several
    // decades and signs, IP windows stored out of order and beyond the list.
    // With the report's rows also: the transmitter's current and output
    // voltage of most measures, a second receiver channel in some of them,
    // rows on the transmitter channels the report leaves out, a negative
    // channel, a note over two lines, electrode tests and log rows.
    void FillLine(Task& task, bool withIp, bool reportRows = false)
    {
        const int id = task.GetID();
        const int towed = AddTowedPosition(id, 12.5, 0, -0.75);
        // The flag goes up before the first Value call, so all the rows land in this one
        // transaction.
        m_inTransaction = true;
        Db().Begin();
        for (int i = 0; i < 40; ++i) {
            // A is remote at 3, 10, 17 and so on, B at 5, 16, 27 and 38. Datapoint 38 has both
            // remote.
            const StoredPos a = i % 7 == 3 ? R : P(i % 10);
            // The AB distance grows by one every ten datapoints. For i = 23, A is 3, B is 6, M is
            // 7 and N is 8.
            const StoredPos b = i % 11 == 5 ? R : P(i % 10 + 1 + i / 10, 0, i % 4 == 0 ? 1.5 : 0);
            const auto [dp, m1] = Measured(task, a, b, P(i % 10 + 2 + i / 10), P(i % 10 + 3 + i / 10),
                                           i % 3 == 0 ? towed : -1);
            const int m2 = AddMeasure(id, -1);
            // For every ninth datapoint the second measure is not ready, so the datapoint appears
            // once instead of twice.
            MarkMeasured(dp, m2, i % 9 == 4 ? 0 : 1);
            // The later measure is stored first, so a writer that relied on insertion order would
            // swap the lines.
            for (int m : {m2, m1}) {
                // Sizes run from 1e-4 to 1e3 and every fifth is negative. The measure id is part
                // of the value, so making more or fewer measures before this point changes the
                // bytes of the kept files.
                const double r = (i % 5 == 2 ? -1 : 1) * std::pow(10.0, i % 8 - 4) * (1.0 + m * 0.0173);
                if (withIp) {
                    // Window 2 is stored before the delay and window 1, so the writers have to
                    // sort by sequence number.
                    Value(id, m, dp, 1 + i % 4, 3, 0.001 * (i % 13) + 0.0004 * m, 2);
                    Value(id, m, dp, 1 + i % 4, 3, 0.5, 0);
                    Value(id, m, dp, 1 + i % 4, 3, 0.0125 + 1e-5 * i, 1);
                    // The list ends at index 2, so window 7 has no length and no column.
                    if (i % 6 == 1)
                        Value(id, m, dp, 1 + i % 4, 3, 0.9, 7);
                }
                // Every tenth datapoint has an apparent resistivity but no resistance.
                if (i % 10 != 9)
                    Value(id, m, dp, 1 + i % 4, 5, r);
                Value(id, m, dp, 1 + i % 4, 2, 100 * r + 0.5 * i, 0, 0.02 * std::fabs(r) * (i % 3));
                Value(id, m, dp, 0, 5, 1e9);  // not a receiver channel
                if (reportRows)
                    AddReportRows(task, i, dp, m);
            }
        }
        Db().Commit();
        m_inTransaction = false;
    }

    void AddReportRows(Task& task, int i, int dp, int m)
    {
        const int id = task.GetID();
        // Measures of the skipped datapoints have no transmitter values, so the report has to
        // manage without a current and a voltage.
        if (i % 8 != 6) {
            Value(id, m, dp, 14, 6, 0.0125 * (1 + i % 7) + 1e-4 * m);
            Value(id, m, dp, 13, 7, 12.0 * (1 + i % 5) + 0.01 * m);
        }
        if (i % 5 == 1) {
            Value(id, m, dp, 13, 5, 77.0);  // transmitter channel, not its voltage
            Value(id, m, dp, 14, 7, 66.0);
        }
        // A second datapoint on channel 7 in the same measure gives that measure another row in
        // the report.
        if (i % 4 == 2) {
            const int second = AddDatapoint(id, P(i), P(i + 1), P(i + 5), P(i + 6), P(0.5 * i, 0, 1), true);
            MarkMeasured(second, m);
            Value(id, m, second, 7, 5, 0.25 + 0.01 * i, 0, 0.001 * i);
            Value(id, m, second, 7, 1, -0.0125 * i);
            Value(id, m, second, 7, 7, 0.5 + i);
        }
        if (i == 17)
            Value(id, m, dp, -2, 5, 4.5);
        if (i == 0) {
            // The tab and the line break are the very characters that separate fields and rows in
            // the report, so the note shows how the writer keeps its table in one piece.
            Db().ExecuteUpdate(wxString::Format(wxT("UPDATE DP_ABMN SET Note = 'wet\tground\r\nsecond line' WHERE ID = %d;"), dp));
            // The middle electrode has the text 'R' as its x instead of a number. The status runs
            // from 2 to 4 and the user setting from 0 to 2, so each row takes a different wording.
            for (int e = 0; e < 3; ++e)
                Db().ExecuteUpdate(wxString::Format(
                    wxT("INSERT INTO ElectrodeTestData (TaskID, PosX, PosY, PosZ, ResistanceValue, CurrentValue, "
                        "TestStatus, UserSetting) VALUES (%d, %s, 0, %d, %.17g, 0.0125, %d, %d);"),
                    id, e == 1 ? wxT("'R'") : wxString::Format(wxT("%d"), 4 - e), e, 300.0 * (e + 1) + 0.4, e + 2,
                    e));
        }
        // Called for both measures, so i = 0, 13, 26 and 39 give two log rows each, with source
        // types 1 to 4.
        if (i % 13 == 0)
            Db().ExecuteUpdate(wxString::Format(
                wxT("INSERT INTO Log (TaskID, MeasureID, SourceTypeID, SourceID, WhatEnglish, PosLatitude, "
                    "PosLongitude, PosQuality) VALUES (%d, %d, %d, 'src%d', 'Measured\r\nline %d', %.17g, 10.25, %d);"),
                id, m, 1 + i % 6, i, i, 59.5 + 0.001 * i, i % 4));
    }

    // A borehole log: every curve's mode and data type and some that are none,
    // two measurements at one depth, depths within the merging tolerance, IP
    // windows before, within and beyond the list, a position the task lacks.
    void FillLog(Task& task)
    {
        const int id = task.GetID();
        // Pairs of mode and data type. The first nine fill the nine curves of the file; the last
        // two belong to no curve and must leave no trace.
        const int curves[][2] = {{1003, 13}, {1004, 1}, {1007, 2}, {1007, 3}, {1008, 2}, {1008, 3},
                                 {1009, 2},  {1009, 3}, {1010, 2}, {1005, 2}, {1007, 5}};
        m_inTransaction = true;
        Db().Begin();
        for (int i = 0; i < 30; ++i) {
            // An offset of 0.004 disappears in the two decimals of the depth column, for example
            // 1.504 as 1.50.
            const double depth = 0.5 * i + (i % 7 == 3 ? 0.004 : 0.0);
            const int position = i == 11 ? 4242 : AddTowedPosition(id, 0, 0, depth, i == 23);
            for (int k = 0; k < 11; ++k) {
                // Leaves a different third of the curves empty at each depth, so null values
                // appear in every column.
                if ((i + k) % 3 == 0)
                    continue;
                const auto [c, datatype] = std::pair(curves[k][0], curves[k][1]);
                const int repeats = i % 5 == 2 ? 2 : 1;
                for (int r = 0; r < repeats; ++r) {
                    const int dp = AddDatapoint(id, P(0), P(1), P(2), P(3), P(0), true, c);
                    const int m = AddMeasure(id, position);
                    // With i = 17 there are two measurements and the first is not ready, so only
                    // the second may count. With i = 8 the single measurement is not ready and
                    // gives nothing.
                    MarkMeasured(dp, m, i % 9 == 8 && r == 0 ? 0 : 1);
                    if (datatype == 3) {
                        // The delay comes between the windows. For every fourth depth the last
                        // number is 5, beyond the list; otherwise window 2 is stored twice.
                        for (int seq : {2, 0, 1, i % 4 == 1 ? 5 : 2})
                            Value(id, m, dp, 1 + k % 12, 3, 0.001 * (seq + 1) * (i + 1) + 0.0003 * r, seq);
                    } else {
                        // The repeat is 3.5 lower, so the file shows which of the two measurements
                        // was used.
                        Value(id, m, dp, 1 + k % 12, datatype, (k + 1) * 10.0 + 0.25 * i - 3.5 * r);
                    }
                    if (k == 2)
                        Value(id, m, dp, 13, 2, 1e6);  // beyond the receiver channels
                }
            }
        }
        Db().Commit();
        m_inTransaction = false;
    }
};

// Compares each writer's masked output with a kept file, byte for byte. The order of the cases is
// part of the input, because values in the filled tasks contain measure ids that depend on what
// was stored before.
TEST_F(SameBytesTest, WritersMakeTheFilesTheyMadeBefore)
{
    enum Fill { kLine, kLineIp, kNoneReady, kReport, kReportIp, kLog };
    struct Case {
        const char* file;
        Writer writer;
        Fill fill;
    };
    const Case cases[] = {
        {"line_ip.dat", CreateRes2DInvFile, kLineIp},
        {"line_ip.usf", CreateUSFFile, kLineIp},
        {"line_res.dat", CreateRes2DInvFile, kLine},
        {"line_res.usf", CreateUSFFile, kLine},
        {"none_ready.dat", CreateRes2DInvFile, kNoneReady},
        {"none_ready.usf", CreateUSFFile, kNoneReady},
        {"line_ip.txt", CreateAmpFormatFile, kReportIp},
        {"line_res.txt", CreateAmpFormatFile, kReport},
        {"none_ready.txt", CreateAmpFormatFile, kNoneReady},
        {"log.las", CreateLASFile, kLog},
    };
    // When this variable is set, the kept files are overwritten and nothing is compared, so a run
    // with it proves nothing about the output.
    const char* write = std::getenv("KORVALIN_WRITE_EXPORT_FILES");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto task = MakeTask(c.fill == kLog ? 1001 : 3);
        task->SetSpacing(WorldPoint(2.5, 1, 0.5));
        task->SetBaseReference(WorldPoint(300, 20, 4));
        SaveTask(*task);
        if (c.fill == kLog)  // the log's date is written as it stands
            Db().ExecuteUpdate(wxString::Format(wxT("UPDATE Tasks SET Time = '2026-06-15 12:00:00' WHERE ID = %d;"),
                                                task->GetID()));
        if (c.fill == kLog) {
            FillLog(*task);
        } else if (c.fill != kNoneReady) {
            FillLine(*task, c.fill == kLineIp || c.fill == kReportIp, c.fill == kReport || c.fill == kReportIp);
        } else {
            const int dp = AddDatapoint(task->GetID(), P(0), P(1), P(2), P(3), P(0), true);
            const int m = AddMeasure(task->GetID(), -1);
            // The values exist but the measure is not ready. The writers are still expected to
            // succeed here, unlike in a task that has no usable data type at all.
            MarkMeasured(dp, m, 0);
            Value(task->GetID(), m, dp, 1, 5, 3.25);
            Value(task->GetID(), m, dp, 1, 2, 300.0);
        }
        const std::string path = Path(c.file);
        ASSERT_EQ(c.writer(m_project.get(), task->GetID(), wxString::FromUTF8(path)), EXPORT_OK);
        const std::string text = Masked(ReadAll(path), *task, path);
        const std::string kept = std::string(KORVALIN_RESULTS_DATA_DIR) + "/" + c.file;
        if (write) {
            std::ofstream(kept, std::ios::binary) << text;
            continue;
        }
        const std::string expected = ReadAll(kept);
        // A missing kept file reads as empty. Stopping here names the file instead of showing the
        // whole output as a difference.
        ASSERT_FALSE(expected.empty()) << kept;
        EXPECT_EQ(text, expected);
    }
}

TEST_F(ExportTest, NoDataAndUnopenableFiles)
{
    for (const WriterCase& w : kWriters) {
        SCOPED_TRACE(w.name);
        auto task = MakeTask(w.arrayCode);
        const int id = task->GetID();
        // Mode 1007 is one that the LAS writer has a curve for, so only the data type added below
        // decides that there is no data.
        const auto [dp, m] = Measured(*task, P(0), P(1), P(2), P(3), -1, 1007);
        Value(id, m, dp, 1, 6, 1);  // a type no writer takes as its data
        const std::string path = Path("none.out");
        EXPECT_EQ(w.writer(m_project.get(), id, wxString::FromUTF8(path)), EXPORT_NO_DATA);
        EXPECT_FALSE(std::filesystem::exists(path));
        // Now there is data for every writer, so the missing folder is the only thing left that
        // can fail.
        Value(id, m, dp, 1, 5, 1);
        Value(id, m, dp, 1, 2, 1);
        EXPECT_EQ(w.writer(m_project.get(), id, wxString::FromUTF8(m_dir.File("no/such/folder/x"))), EXPORT_CANNOT_OPEN);
    }
}

TEST_F(ExportTest, DatabaseErrorGivesFourAndRemovesThePartialFile)
{
    // Writers that read the log after opening their file.
    for (const WriterCase& w : {kWriters[1], kWriters[2], kWriters[3]}) {
        SCOPED_TRACE(w.name);
        auto task = MakeTask(w.arrayCode);
        const int id = task->GetID();
        const auto [dp, m] = Measured(*task, P(0), P(1), P(2), P(3), -1, 1007);
        Value(id, m, dp, 1, 5, 1);
        Value(id, m, dp, 1, 2, 1);
        // Queries on Log now fail after the output file has been opened, which is the moment when
        // a partial file could stay behind.
        Db().ExecuteUpdate(wxT("ALTER TABLE Log RENAME TO LogAway;"));
        const std::string path = Path("broken.out");
        korvalin::test::LogCapture said;
        // EXPECT and not ASSERT, so that the rename below is reached even on failure; the next
        // case uses the same database.
        EXPECT_EQ(w.writer(m_project.get(), id, wxString::FromUTF8(path)), EXPORT_DATABASE_ERROR);
        EXPECT_NE(said.Text().find("**** wxSQLite3 EXCEPTION code="), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(path));
        Db().ExecuteUpdate(wxT("ALTER TABLE LogAway RENAME TO Log;"));
    }
}

TEST_F(ExportTest, FullMediumGivesSixAndRemovesThePartialFile)
{
    for (const WriterCase& w : kWriters) {
        SCOPED_TRACE(w.name);
        auto task = MakeTask(w.arrayCode);
        const int id = task->GetID();
        Db().Begin();
        m_inTransaction = true;
        // 200 datapoints make every format larger than the 2048 bytes allowed below. Each has its
        // own depth, so the LAS file does not merge them into fewer rows.
        for (int i = 0; i < 200; ++i) {
            const int position = AddTowedPosition(id, 0, 0, -i);
            const auto [dp, m] = Measured(*task, P(i), P(i + 1), P(i + 2), P(i + 3), position, 1007);
            Value(id, m, dp, 1, 5, 1.0 + i);
            Value(id, m, dp, 1, 2, 100.0 + i);
        }
        Db().Commit();
        m_inTransaction = false;
        const std::string path = Path("full.out");
        std::filesystem::remove(path);
        // The file size limit stands for a full medium; only the child has it.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Passing the limit raises SIGXFSZ, which would end the child. When it is ignored, the
            // write call fails instead and the writer can react to the error.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 2048;
            setrlimit(RLIMIT_FSIZE, &limit);
            // Ends the child at once with the result as its exit status. A normal return would run
            // the rest of the tests and the clean-up of the project a second time.
            _exit(w.writer(m_project.get(), id, wxString::FromUTF8(path)));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit status has a meaning only after a normal end; a child ended by a signal is
        // reported here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), EXPORT_OTHER_ERROR);
        EXPECT_FALSE(std::filesystem::exists(path));
        // Without the limit the same export is written whole.
        EXPECT_EQ(w.writer(m_project.get(), id, wxString::FromUTF8(path)), EXPORT_OK);
        EXPECT_GT(std::filesystem::file_size(path), 2048u);
    }
}

TEST_F(ExportTest, NamesInEveryLanguageReachTheFileNameAndTheFile)
{
    // The program's character locale plays no part: this process keeps "C".
    struct Name {
        const char* project;
        const char* task;
    };
    const Name names[] = {{"Järvi", "Mätning"}, {"Medição", "Ébauche"}, {"Sjö", "Ñandú ÅÄÖ"}};
    for (const Name& n : names) {
        ASSERT_TRUE(m_project->SetDisplayName(wxString::FromUTF8(n.project)));
        for (const WriterCase& w : kWriters) {
            SCOPED_TRACE(std::string(w.name) + " " + n.task);
            auto task = MakeTask(w.arrayCode);
            task->SetName(wxString::FromUTF8(n.task));
            // The writers get only the task's id, so the new name has to be stored before the
            // export.
            ASSERT_TRUE(task->Rename(m_project.get()));
            const int id = task->GetID();
            const auto [dp, m] = Measured(*task, P(0), P(1), P(2), P(3), AddTowedPosition(id, 0, 0, 4), 1007);
            Value(id, m, dp, 1, 5, 1);
            Value(id, m, dp, 1, 2, 1);
            const wxString path = MakeExportPath(wxString::FromUTF8(m_dir.File("")), task->GetName(),
                                                 wxDateTime(1, wxDateTime::Jan, 2027, 8, 0, 0), wxT(".out"));
            ASSERT_EQ(w.writer(m_project.get(), id, path), EXPORT_OK);
            // Built from the UTF-8 bytes of the name, so the file is found only if the path
            // reached the file system without a conversion through the "C" locale.
            const std::string file = m_dir.File("") + "/" + n.task + "-2027-01-01-080000.out";
            ASSERT_TRUE(std::filesystem::exists(file));
            const std::string text = ReadAll(file);
            const std::string project(n.project), name(n.task);
            // Each format puts the names in a different place: Res2DInv in its first line, the
            // report in a padded list, and LAS and USF in comment lines that start with "# " and
            // "! ".
            if (w.writer == CreateRes2DInvFile)
                EXPECT_EQ(text.substr(0, text.find("\r\n")), project + " " + name);
            else if (w.writer == CreateAmpFormatFile)
                EXPECT_NE(text.find("\r\nProject name:               " + project + "\r\nTask name:                  " +
                                    name + "\r\n"),
                          std::string::npos)
                    << text;
            else
                EXPECT_NE(text.find("Project:\t" + project + "\r\n" + (w.writer == CreateLASFile ? "# " : "! ") +
                                    "Task:\t" + name + "\r\n"),
                          std::string::npos)
                    << text;
            // All the writers use the same name, time and extension here. Without this the next
            // one would find the old file, and the existence check would pass by itself.
            std::filesystem::remove(file);
        }
    }
}

TEST(ExportFileName, NamesFromTaskNamesStayInTheFolder)
{
    const wxDateTime t(5, wxDateTime::Mar, 2026, 14, 7, 9);
    struct Case {
        wxString task;
        const char* name;
    };
    // Slashes, backslashes, control characters and each pair of dots turn into underscores, while
    // a single dot stays, so "..." becomes "__.". A leading hyphen is replaced in the joined name,
    // which is why an empty task name gives "_2026" and not "-2026".
    const Case cases[] = {
        {wxT("Line 1"), "Line 1-2026-03-05-140709.dat"},
        {wxT("a/b\\c"), "a_b_c-2026-03-05-140709.dat"},
        {wxT("../../etc/x"), "______etc_x-2026-03-05-140709.dat"},
        {wxT("..."), "__.-2026-03-05-140709.dat"},
        {wxT("-rf"), "_rf-2026-03-05-140709.dat"},
        {wxT(""), "_2026-03-05-140709.dat"},
        {wxString(wxT("a")) + wxUniChar(0) + wxT("b\tc"), "a_b_c-2026-03-05-140709.dat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeExportFileName(c.task, t, wxT(".dat")).ToStdString(), c.name);
    // The folder keeps its slashes, as only the name part is changed. "x/.." therefore adds no
    // level and cannot lead out of the folder.
    EXPECT_EQ(MakeExportPath(wxT("/media/sda1"), wxT("x/.."), t, wxT(".usf")).ToStdString(),
              "/media/sda1/x___-2026-03-05-140709.usf");
}

} // namespace
