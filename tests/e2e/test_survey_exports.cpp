// Surveys measured on the simulated instrument, exported by the writers and
// read back by readers of each format written from its description (the
// text report by Python's csv module), each value against the project
// database.

#include "sim_survey.h"
#include "support/log_capture.h"

#include "../results/export_readers.h"
#include "results/data_export.h"
#include "sim/sim_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace korvalin {
namespace {

namespace fs = std::filesystem;

std::string Folder(const char* name)
{
    return (fs::temp_directory_path() / (std::string("korvalin-e2e-export-") + name + "-" + std::to_string(::getpid())))
        .string();
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A protocol of the given measures ("<Tx>a b</Tx><Rx>m n</Rx>..." each) on a
// shipped spread, written beside the project.
std::string WriteProtocol(const std::string& folder, const std::string& spread, int arrayCode,
                          const std::vector<std::string>& measures)
{
    fs::create_directories(folder);
    const std::string path = folder + "/protocol.xml";
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Protocol>\n  <Name>Test</Name>\n  <SpreadFile>" << spread
        << "</SpreadFile>\n  <Arraycode>" << arrayCode << "</Arraycode>\n  <Sequence>\n";
    for (const std::string& m : measures)
        out << "    <Measure>" << m << "</Measure>\n";
    out << "  </Sequence>\n</Protocol>\n";
    return path;
}

// Short phases, default everything else (the electrode test included).
void Quick(AcqSettings& s, int mode)
{
    s.MeasureMode = mode;
    s.StackLimits = {2, 2};
    s.Acq_DelaySec = 0.1;
    s.Acq_TimeSec = 0.2;
}

// Rows of the project database (read-only, its own connection).
std::vector<std::vector<std::string>> Query(const std::string& db, const std::string& sql)
{
    std::vector<std::vector<std::string>> rows;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    row.push_back(t ? reinterpret_cast<const char*>(t) : "");
                }
                rows.push_back(row);
            }
        else
            ADD_FAILURE() << sqlite3_errmsg(h) << ": " << sql;
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return rows;
}

class SurveyExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxLog::SetLogLevel(wxLOG_Info); // debug lines out; a capture sees all
        m_prevAssert = wxSetAssertHandler(nullptr);
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(m_folder, ec);
        wxSetAssertHandler(m_prevAssert);
        wxLog::SetLogLevel(wxLOG_Max);
    }

    // Measures the protocol on the spread over the layout; the project is
    // then opened as the tasks page finds it.
    void Survey(const char* name, sim::SimFieldLayout layout, const std::string& spread, int arrayCode,
                const std::vector<std::string>& measures, const std::function<void(AcqSettings&)>& settings)
    {
        m_folder = Folder(name);
        const std::string protocol = WriteProtocol(m_folder + "/protocols", spread, arrayCode, measures);
        {
            test::SimSurvey survey(m_folder, std::move(layout), 200.0);
            ASSERT_EQ(survey.MakeTask(test::ShippedProtocol(spread), protocol, settings), "");
            ASSERT_TRUE(survey.StartThreads());
            ASSERT_TRUE(survey.Measure());
            m_taskId = survey.TaskId();
            m_db = survey.DbPath();
        }
        ASSERT_GT(Count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0"), 0) << "nothing measured";
        m_project = std::make_unique<Project>();
        ASSERT_TRUE(m_project->OpenFolder(wxString::FromUTF8(m_folder + "/p1")));
        m_exports = m_folder + "/export";
        fs::create_directories(m_exports);
    }

    int Count(const std::string& sql) { return std::stoi(Query(m_db, sql).at(0).at(0)); }

    // The export of the writer under the name the tasks page gives it.
    fs::path Export(int (*writer)(Project*, int, const wxString&), const char* extension, int expected = EXPORT_OK)
    {
        Task task(m_project.get(), m_taskId);
        const wxString path = MakeExportPath(wxString::FromUTF8(m_exports), task.GetName(),
                                             wxDateTime(17, wxDateTime::Dec, 2026, 12, 0, 0), wxString(extension));
        EXPECT_EQ(writer(m_project.get(), m_taskId, path), expected) << extension;
        const wxScopedCharBuffer utf8 = path.utf8_str();
        return fs::path(std::string(utf8.data(), utf8.length()));
    }

    void Rename(const char* project, const char* task)
    {
        ASSERT_TRUE(m_project->SetDisplayName(wxString::FromUTF8(project)));
        Task t(m_project.get(), m_taskId);
        t.SetName(wxString::FromUTF8(task));
        ASSERT_TRUE(t.Rename(m_project.get()));
    }

    // World x and depth of each stored electrode of a (datapoint, measure),
    // with its resistance and IP windows, keyed by the written line's
    // electrode coordinates.
    struct Stored {
        double resistance = 0;
        std::map<int, double> ip;  // window number: value
    };
    std::map<std::pair<int, int>, Stored> StoredLines()
    {
        std::map<std::pair<int, int>, Stored> out;
        for (const auto& r : Query(m_db, "SELECT v.DPID, v.MeasureID, v.DatatypeID, v.SeqNum, v.DataValue FROM DPV v"
                                         " JOIN DP_MEASURE m ON m.DPID = v.DPID AND m.MeasureID = v.MeasureID"
                                         " WHERE m.Ready <> 0 AND v.Channel BETWEEN 1 AND 12 AND v.DatatypeID IN (3, 5)")) {
            Stored& s = out[{std::stoi(r[0]), std::stoi(r[1])}];
            if (r[2] == "5")
                s.resistance = std::stod(r[4]);
            else
                s.ip[std::stoi(r[3])] = std::stod(r[4]);
        }
        return out;
    }

    std::string m_folder, m_db, m_exports;
    int m_taskId = -1;
    std::unique_ptr<Project> m_project;
    wxAssertHandler_t m_prevAssert = nullptr;
};

// The data table and the log of the text report as Python's csv module
// reads them (TAB-delimited, UTF-8): "table N fields" per row, so that a row
// whose field count differs from its table header's shows.
const char kCsvScript[] = R"PY(
import csv, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, delimiter='\t'))
header = None
for r in rows:
    if r and r[0] in ('N', 'Time') and len(r) > 5:
        header = r
        print('HEADER %s %d' % (r[0], len(r)))
        continue
    if header is None or not r or r[0] == '' or r[0].startswith('---'):
        header = None
        continue
    print('ROW %s %d %s' % (header[0], len(r), r[-1]))
)PY";

std::vector<std::string> CsvLines(const std::string& folder, const fs::path& report)
{
    const std::string script = folder + "/read_report.py";
    std::ofstream(script) << kCsvScript;
    std::vector<std::string> lines;
    FILE* pipe = popen(("python3 " + script + " '" + report.string() + "'").c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string l(buffer);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        lines.push_back(l);
    }
    EXPECT_EQ(pclose(pipe), 0) << "python could not read " << report;
    return lines;
}

const std::regex kPlainDecimal("^-?[0-9]+\\.[0-9]+$");

// Six significant digits of v, as a reader would compare them.
bool SameTo6Digits(double written, double stored)
{
    return std::fabs(written - stored) <= 5e-6 * std::fabs(stored) + 1e-15;
}

TEST_F(SurveyExportTest, AnIPLineNamedInAnyLanguageExportsWholeAndReadsBack)
{
    // Dipole-dipole on the 2D line, resistance and IP with 5, 15 and 25 ms.
    Survey("ipline", sim::DefaultSimFieldLayout(), "line64_internal.xml", 3,
           {"<Tx>1 2</Tx><Rx>3 4</Rx><Rx>4 5</Rx><Rx>5 6</Rx>", "<Tx>9 10</Tx><Rx>11 12</Rx><Rx>12 13</Rx>"},
           [](AcqSettings& s) {
               Quick(s, 1);
               s.IP_WindowSecList.Clear();
               for (double w : {0.005, 0.015, 0.025})
                   s.IP_WindowSecList.Add(w);
           });
    // A measuring error of several lines as the program stores it.
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(m_db.c_str(), &h), SQLITE_OK);
        const std::string sql = "INSERT INTO Log (TaskID, MeasureID, SourceTypeID, SourceID, WhatEnglish, What) VALUES (" +
                                std::to_string(m_taskId) +
                                ", 1, 1, 'Receiver', 'Transmitted current is not stable \nIncrease Load Variation "
                                "Margin? \n0.1 A 0.2 A\n', 'x');";
        ASSERT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    const auto stored = StoredLines();
    const int lines = int(stored.size());
    ASSERT_GT(lines, 0);

    struct Name {
        const char* project;
        const char* task;
    };
    const Name names[] = {{"Järvi", "Mätning"}, {"Medição", "Ébauche"}, {"Line", "Plain 1"}};
    for (const Name& n : names) {
        SCOPED_TRACE(n.task);
        Rename(n.project, n.task);
        const std::string prefix = std::string(n.task) + "-2026-12-17-120000";

        // Res2DInv: the title, the windows as set, every number plain.
        const fs::path dat = Export(CreateRes2DInvFile, ".dat");
        EXPECT_EQ(dat.filename().string(), prefix + ".dat");
        const std::string text = ReadAll(dat);
        test::Res2DInvFile f;
        std::string error;
        ASSERT_TRUE(test::ReadRes2DInv(text, f, error)) << error << "\n" << text;
        EXPECT_EQ(f.title, std::string(n.project) + " " + n.task);
        ASSERT_EQ(f.ipFlag, 11);
        EXPECT_NE(text.find("\r\nmV/V\r\n2 0.005 0.015 0.025 "), std::string::npos) << text;
        ASSERT_EQ(int(f.data.size()), lines);
        std::vector<std::string> all;
        test::SplitCrLf(text, all, error);
        for (size_t i = all.size() - 8 - f.data.size(); i < all.size() - 8; ++i) {
            const auto words = test::Words(all[i]);
            for (size_t w = 1; w < words.size(); ++w)
                EXPECT_TRUE(std::regex_match(words[w], kPlainDecimal)) << all[i];
        }
        // Each line's values are those of one stored (datapoint, measure).
        for (const auto& d : f.data) {
            bool found = false;
            for (const auto& [key, s] : stored)
                if (SameTo6Digits(d.value, s.resistance)) {
                    found = true;
                    ASSERT_EQ(d.ip.size(), 2u);
                    for (int w = 1; w <= 2; ++w)
                        // A window without a stored value is written 0.
                        EXPECT_TRUE(SameTo6Digits(d.ip[size_t(w - 1)], s.ip.count(w) ? 1000 * s.ip.at(w) : 0.0))
                            << d.ip[size_t(w - 1)] << " window " << w;
                }
            EXPECT_TRUE(found) << d.value;
            for (const auto& e : d.electrodes)
                EXPECT_EQ(e.z, 0.0);  // a surface line
        }

        // Text report: every table row has its header's field count, the
        // log row of several lines included; the names and windows as set.
        const fs::path txt = Export(CreateAmpFormatFile, ".txt");
        EXPECT_EQ(txt.filename().string(), prefix + ".txt");
        const std::string report = ReadAll(txt);
        std::vector<std::string> reportLines;
        ASSERT_TRUE(test::SplitCrLf(report, reportLines, error)) << error;
        EXPECT_NE(report.find("Project name:               " + std::string(n.project) + "\r\n"), std::string::npos);
        EXPECT_NE(report.find("Task name:                  " + std::string(n.task) + "\r\n"), std::string::npos);
        EXPECT_NE(report.find("- Delay:                    0.005 s\r\n"), std::string::npos) << report;
        EXPECT_NE(report.find("- Window 1 integration:     0.015 s\r\n"), std::string::npos);
        EXPECT_NE(report.find("- Window 2 integration:     0.025 s\r\n"), std::string::npos);
        std::map<std::string, int> fields;
        int dataRows = 0, logRows = 0;
        for (const std::string& l : CsvLines(m_folder, txt)) {
            std::istringstream in(l);
            std::string kind, table;
            int count = 0;
            in >> kind >> table >> count;
            if (kind == "HEADER") {
                fields[table] = count;
                continue;
            }
            ASSERT_EQ(kind, "ROW") << l;
            EXPECT_EQ(count, fields[table]) << l;
            ++(table == "N" ? dataRows : logRows);
            if (table == "Time" && l.find("Transmitted current") != std::string::npos) {
                EXPECT_NE(l.find("Transmitted current is not stable  Increase Load Variation Margin?  0.1 A 0.2 A"),
                          std::string::npos)
                    << l;
            }
        }
        EXPECT_EQ(dataRows, Count("SELECT COUNT(*) FROM DPV v JOIN DP_MEASURE m ON m.DPID = v.DPID AND m.MeasureID ="
                                  " v.MeasureID WHERE m.Ready <> 0 AND v.DatatypeID = 5 AND v.Channel BETWEEN 1 AND 12"));
        EXPECT_EQ(logRows, Count("SELECT COUNT(*) FROM Log WHERE TaskID = " + std::to_string(m_taskId)));

        // USF: the names in the comments, the column names tab-separated.
        const fs::path usf = Export(CreateUSFFile, ".usf");
        EXPECT_EQ(usf.filename().string(), prefix + ".usf");
        const std::string sounding = ReadAll(usf);
        test::UsfFile u;
        ASSERT_TRUE(test::ReadUsf(sounding, u, error)) << error << "\n" << sounding;
        EXPECT_NE(sounding.find("! Project:\t" + std::string(n.project) + "\r\n"), std::string::npos);
        EXPECT_NE(sounding.find("! Task:\t" + std::string(n.task) + "\r\n"), std::string::npos);
        const size_t header = sounding.find("\r\nINDEX");
        ASSERT_NE(header, std::string::npos);
        std::string names;
        for (const std::string& c : u.columns)
            names += (names.empty() ? "" : "\t") + c;
        EXPECT_EQ(sounding.substr(header + 2, sounding.find("\r\n", header + 2) - header - 2), names);
        ASSERT_GE(u.columns.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(u.columns.end() - 3, u.columns.end()),
                  (std::vector<std::string>{"RESISTIVITY", "ERROR_BAR", "CHARGEABILITY"}));
        const size_t rhoColumn = u.columns.size() - 3;
        EXPECT_EQ(int(u.rows.size()), lines);
        // The sounding's stored apparent resistivities, in the order written.
        const auto rho = Query(m_db, "SELECT v.DataValue FROM DPV v JOIN DP_MEASURE m ON m.DPID = v.DPID AND"
                                     " m.MeasureID = v.MeasureID WHERE m.Ready <> 0 AND v.DatatypeID = 2 AND"
                                     " v.Channel BETWEEN 1 AND 12");
        ASSERT_EQ(rho.size(), u.rows.size());
        for (const auto& row : u.rows) {
            double written = 0;
            ASSERT_TRUE(test::ParseNumber(row[rhoColumn], written)) << row[rhoColumn];
            EXPECT_NEAR(written, 100.0, 0.2);  // the half-space
        }
    }
}

TEST_F(SurveyExportTest, CrossholeElectrodesLieBelowTheSurfaceInTheGeneralArray)
{
    // Current across the holes at 1 and 4 m, potentials down hole 1 and on
    // the surface.
    Survey("crosshole", sim::LoadSimFieldLayout(std::string(KORVALIN_SOURCE_DIR) + "/config/field/crosshole.ini"),
           "crosshole_2x16.xml", 11, {"<Tx>1 17</Tx><Rx>2 3</Rx><Rx>5 6</Rx><Rx>40 41</Rx>", "<Tx>4 20</Tx><Rx>7 8</Rx>"},
           [](AcqSettings& s) { Quick(s, 2); });
    const fs::path dat = Export(CreateRes2DInvFile, ".dat");
    const std::string text = ReadAll(dat);
    test::Res2DInvFile f;
    std::string error;
    ASSERT_TRUE(test::ReadRes2DInv(text, f, error)) << error << "\n" << text;
    // The stored electrodes of every line, as (x, depth) in metres.
    Task task(m_project.get(), m_taskId);
    const WorldPoint spacing = task.GetSpacing();
    std::multiset<std::vector<double>> expected;
    for (const auto& r : Query(m_db, "SELECT d.APosX, d.APosZ, d.BPosX, d.BPosZ, d.MPosX, d.MPosZ, d.NPosX, d.NPosZ"
                                     " FROM DP_ABMN d JOIN DP_MEASURE m ON m.DPID = d.ID WHERE m.Ready <> 0")) {
        std::vector<double> e;
        for (int i = 0; i < 8; i += 2) {
            e.push_back(std::stod(r[size_t(i)]) * spacing.x);
            e.push_back(-std::stod(r[size_t(i + 1)]) * spacing.z);  // elevation: up positive
        }
        expected.insert(e);
    }
    ASSERT_EQ(f.data.size(), expected.size());
    int buried = 0;
    for (const auto& d : f.data) {
        ASSERT_EQ(d.electrodes.size(), 4u);
        std::vector<double> e;
        for (const auto& p : d.electrodes) {
            e.push_back(p.x);
            e.push_back(p.z);
            EXPECT_LE(p.z, 0.0);
            buried += p.z < 0 ? 1 : 0;
        }
        const auto it = expected.find(e);
        EXPECT_NE(it, expected.end()) << "a line with electrodes not stored";
        if (it != expected.end())
            expected.erase(it);
    }
    EXPECT_GT(buried, 0);
}

TEST_F(SurveyExportTest, AThreeDimensionalGridIsNotFlattenedIntoATwoDimensionalFile)
{
    // One measure along x, one along y of the grid.
    Survey("grid3d", sim::LoadSimFieldLayout(std::string(KORVALIN_SOURCE_DIR) + "/config/field/grid3d.ini"),
           "grid3d_8x8.xml", 11, {"<Tx>1 2</Tx><Rx>3 4</Rx>", "<Tx>1 16</Tx><Rx>17 32</Rx>"},
           [](AcqSettings& s) { Quick(s, 2); });
    korvalin::test::LogCapture said;
    const fs::path dat = Export(CreateRes2DInvFile, ".dat", EXPORT_NOT_2D);
    const std::string message = said.Text();
    EXPECT_FALSE(fs::exists(dat));
    EXPECT_NE(message.find("not one vertical plane"), std::string::npos) << message;
    // The formats that hold every position still export it.
    EXPECT_TRUE(fs::exists(Export(CreateAmpFormatFile, ".txt")));
}

} // namespace
} // namespace korvalin
