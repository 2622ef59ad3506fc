// The VES table on a project database filled with a sounding whose values
// the test works out itself: a Schlumberger sounding over a 100 Ωm half-space
// (ΔU = ρ·I/K with K from the electrode positions, ρa = K·ΔU/I), the pages of
// 45 value rows, the rows that never belong, sorting and database errors.

#include "core/str_mgr.h"
#include "support/log_capture.h"
#include "ui/pages/measure/ves_table_page.h"
#include "ui/survey_db_fixture.h"
#include "tests/ui/lock_watch.h"
#include "tests/storage/storage_test_util.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace korvalin::test {
namespace {

constexpr double kRho = 100;    // Ωm
constexpr double kCurrent = 0.1; // A
constexpr double kHalfMN = 1;   // m

// The geometric factor of a four-electrode array on a half-space, from the
// positions along the line; a remote electrode's terms drop out.
double GeometricFactor(double a, double b, double m, double n, bool remoteB)
{
    const double sum = 1 / std::fabs(m - a) - (remoteB ? 0 : 1 / std::fabs(m - b)) - 1 / std::fabs(n - a) +
                       (remoteB ? 0 : 1 / std::fabs(n - b));
    return 2 * M_PI / sum;
}

struct Sounding {
    double halfAB;
    double k;
    double deltaU;
    double rhoA;
    double sdev;
    double chargeability;
};

class VesTableTest : public SurveyDbTest {
protected:
    void SetUp() override
    {
        SurveyDbTest::SetUp();
        if (IsSkipped())
            return;
        project = UseNewProject("Sounding");
        taskId = AddTask(project, "VES 1");
        otherTaskId = AddTask(project, "VES 2");
    }
    void Exec(const std::string& sql) { project->GetDB().ExecuteUpdate(wxString::FromUTF8(sql)); }
    // One datapoint and its measure; values are added with Value.
    int AddMeasure(int task, double a, const std::string& b, double m, double n, bool ready = true)
    {
        const int measure = ++measures;
        Exec("INSERT INTO Stations (TaskID, SpreadPositionID, PosX, PosY, PosZ) VALUES (" + std::to_string(task) +
             ", 1, 0, 0, 0);");
        Exec("INSERT INTO Measures (ID, StationID) VALUES (" + std::to_string(measure) + ", last_insert_rowid());");
        Exec("INSERT INTO DP_ABMN (TaskID, DPKEY, APosX, BPosX, MPosX, NPosX, Ready) VALUES (" + std::to_string(task) +
             ", 'dp" + std::to_string(measure) + "', " + Num(a) + ", " + b + ", " + Num(m) + ", " + Num(n) + ", 1);");
        Exec("INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (last_insert_rowid(), " +
             std::to_string(measure) + ", " + (ready ? "1" : "0") + ");");
        return measure;
    }
    void Value(int measure, int channel, int type, int seq, double value, double sdev)
    {
        Exec("INSERT INTO DPV (TaskID, MeasureID, DPID, Channel, SeqNum, DatatypeID, DataValue, DataSDev) "
             "SELECT " + std::to_string(taskId) + ", MeasureID, DPID, " + std::to_string(channel) + ", " +
             std::to_string(seq) + ", " + std::to_string(type) + ", " + Num(value) + ", " + Num(sdev) +
             " FROM DP_MEASURE WHERE MeasureID = " + std::to_string(measure) + ";");
    }
    static std::string Num(double v)
    {
        char b[40];
        std::snprintf(b, sizeof b, "%.17g", v);
        return b;
    }
    // 30 measurements of one channel with ΔU (7), ρa (2) and the first IP
    // window (3), AB/2 from 2 to 31 m in a shuffled order, and rows that
    // never belong to the table beside them.
    void FillSounding()
    {
        for (int i = 1; i <= 30; ++i) {
            Sounding s;
            s.halfAB = 2 + (i * 7) % 30;
            s.k = GeometricFactor(-s.halfAB, s.halfAB, -kHalfMN, kHalfMN, false);
            s.deltaU = kRho * kCurrent / s.k;
            s.rhoA = s.k * s.deltaU / kCurrent;
            s.sdev = s.deltaU * 0.001 * i; // 0.1 % to 3 %
            s.chargeability = 0.005 * i; // a fraction, shown in percent
            const int m = AddMeasure(taskId, -s.halfAB, Num(s.halfAB), -kHalfMN, kHalfMN);
            Value(m, 1, 7, 0, s.deltaU, s.sdev);
            Value(m, 13, 7, 0, 99, 0); // channels past 12
            Value(m, 14, 2, 0, 99, 0);
            Value(m, 1, 2, 0, s.rhoA, 0);
            Value(m, 1, 3, 1, s.chargeability, 0);
            Value(m, 1, 3, 2, 99, 0); // a later IP window
            Value(m, 1, 5, 0, 99, 0); // resistance and current
            Value(m, 1, 6, 0, 99, 0);
            truth[m] = s;
        }
        // A measure not ready, and one of another task.
        const int notReady = AddMeasure(taskId, -50, "50", -1, 1, false);
        Value(notReady, 1, 7, 0, 99, 0);
        const int other = AddMeasure(otherTaskId, -60, "60", -1, 1);
        Value(other, 1, 7, 0, 99, 0);
    }
    void StartPage()
    {
        page = ShowPage<VesTablePage>(7023, strid::MEASURE_LABEL, "MEASURE");
        list = page->GetList();
    }
    std::string Cell(long row, int col) const { return list->GetItemText(row, col).utf8_string(); }
    std::vector<int> Ids() const
    {
        std::vector<int> ids;
        for (long r = 0; r < list->GetItemCount(); ++r)
            ids.push_back(std::atoi(Cell(r, 0).c_str()));
        return ids;
    }
    static double Number(const std::string& cell) { return std::strtod(cell.c_str(), nullptr); }

    Project* project = nullptr;
    int taskId = -1;
    int otherTaskId = -1;
    int measures = 0;
    std::map<int, Sounding> truth;
    VesTablePage* page = nullptr;
    VesList* list = nullptr;
};

TEST_F(VesTableTest, ASoundingInPagesOfFifteenMeasurementsNewestFirst)
{
    FillSounding();
    UseTask(project, taskId);
    StartPage();
    EXPECT_EQ(list->GetTotal(), 90);
    ASSERT_EQ(list->GetColumnCount(), 9);
    const char* headers[] = {"ID", "A", "B", "M", "N", "U", "SDev", "App p", "Chargeabil."};
    for (int c = 0; c < 9; ++c) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(c, item);
        EXPECT_EQ(item.GetText().utf8_string(), headers[c]);
    }

    auto expectPage = [&](int newest) {
        std::vector<int> ids;
        for (int m = newest; m > newest - 15; --m)
            ids.push_back(m);
        ASSERT_EQ(Ids(), ids);
        for (long r = 0; r < list->GetItemCount(); ++r) {
            const Sounding& s = truth[ids[size_t(r)]];
            SCOPED_TRACE(ids[size_t(r)]);
            char ab[16];
            std::snprintf(ab, sizeof ab, "%.1f", s.halfAB);
            EXPECT_EQ(Cell(r, 1), std::string("-") + ab);
            EXPECT_EQ(Cell(r, 2), ab);
            EXPECT_EQ(Cell(r, 3), "-1.0");
            EXPECT_EQ(Cell(r, 4), "1.0");
            // The shown numbers against the half-space, to the digits shown.
            const std::string u = Cell(r, 5);
            const double scale = u.find("mV") != std::string::npos ? 1e-3 : 1;
            EXPECT_NEAR(Number(u) * scale, s.deltaU, 0.01 * s.deltaU) << u;
            EXPECT_NEAR(Number(Cell(r, 7)), kRho, 0.01) << Cell(r, 7);
            EXPECT_NEAR(Number(Cell(r, 8)), 100 * s.chargeability, 0.05) << Cell(r, 8);
            const std::string sd = Cell(r, 6);
            const double percent = sd.find("\u2030") != std::string::npos ? Number(sd) / 10 : Number(sd);
            EXPECT_NEAR(percent, 100 * s.sdev / s.deltaU, 0.051) << sd;
        }
    };
    expectPage(30);

    // The cells of the newest measurement written out: AB/2 = 2 + 210 % 30 = 2 m,
    // K = π(2² − 1²)/2 = 4.712 m, ΔU = 100·0.1/4.712 = 2.122 V.
    EXPECT_EQ(Cell(0, 0), "30");
    EXPECT_EQ(Cell(0, 1), "-2.0");
    EXPECT_EQ(Cell(0, 5), "2.12V");
    EXPECT_EQ(Cell(0, 7), "100.00Ωm");
    EXPECT_EQ(Cell(0, 8), "15.0%");
    // The deviation relative to ΔU: 30 × 0.1 % = 3 %.
    EXPECT_EQ(Cell(0, 6), "3.0%");

    // Down on any line but the last stays on the page.
    list->SelectRow(3);
    SendKey(list, WXK_DOWN);
    EXPECT_EQ(list->GetOffset(), 0);
    list->SelectRow(14);
    SendKey(list, WXK_DOWN);
    EXPECT_EQ(list->GetOffset(), 45);
    EXPECT_EQ(list->GetFirstSelected(), 0);
    expectPage(15);
    // The last page: Down goes nowhere.
    list->SelectRow(14);
    SendKey(list, WXK_DOWN);
    EXPECT_EQ(list->GetOffset(), 45);
    // Up on the first line turns back; Up on another line does not.
    list->SelectRow(1);
    SendKey(list, WXK_UP);
    EXPECT_EQ(list->GetOffset(), 45);
    list->SelectRow(0);
    SendKey(list, WXK_UP);
    EXPECT_EQ(list->GetOffset(), 0);
    expectPage(30);
    EXPECT_EQ(list->GetTotal(), 90);
}

TEST_F(VesTableTest, SortingOrdersTheShownPageByItsOwnValues)
{
    FillSounding();
    UseTask(project, taskId);
    StartPage();
    list->SelectRow(14);
    SendKey(list, WXK_DOWN);
    ASSERT_EQ(list->GetOffset(), 45);
    for (int i = 0; i < 5; ++i)
        ListKey(list, WXK_RIGHT); // to U
    EXPECT_EQ(list->GetSortColumn(), 5);
    std::vector<int> expected;
    for (int m = 1; m <= 15; ++m)
        expected.push_back(m);
    std::sort(expected.begin(), expected.end(),
              [&](int a, int b) { return truth[a].deltaU < truth[b].deltaU; });
    EXPECT_EQ(Ids(), expected);
    ListKey(list, WXK_LEFT);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(Ids(), expected);
}

TEST_F(VesTableTest, AMeasurementCutByThePageBoundaryShowsOnBothPages)
{
    // 23 measurements of ΔU then ρa: the 45th row is the oldest one's ΔU.
    for (int i = 1; i <= 23; ++i) {
        const int m = AddMeasure(taskId, -i - 1, Num(i + 1), -1, 1);
        Value(m, 1, 7, 0, 0.01 * i, 0.0001);
        Value(m, 1, 2, 0, 10.0 * i, 0);
    }
    UseTask(project, taskId);
    StartPage();
    EXPECT_EQ(list->GetTotal(), 46);
    ASSERT_EQ(list->GetItemCount(), 23);
    EXPECT_EQ(Cell(22, 0), "1");
    EXPECT_EQ(Cell(22, 5), "10.0mV");
    EXPECT_EQ(Cell(22, 7), "");
    list->SelectRow(22);
    SendKey(list, WXK_DOWN);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Cell(0, 0), "1");
    EXPECT_EQ(Cell(0, 5), "");
    EXPECT_EQ(Cell(0, 7), "10.000Ωm");
}

TEST_F(VesTableTest, ARemoteBShowsRAndSortsAsZero)
{
    const double k = GeometricFactor(-10, 0, -1, 1, true); // pole-dipole: B at infinity
    const int remote = AddMeasure(taskId, -10, "'R'", -1, 1);
    Value(remote, 1, 7, 0, kRho * kCurrent / k, 0);
    const int near = AddMeasure(taskId, -3, "-0.5", -1, 1);
    Value(near, 1, 7, 0, 0.5, 0);
    const int far = AddMeasure(taskId, -20, "20", -1, 1);
    Value(far, 1, 7, 0, 0.1, 0);
    UseTask(project, taskId);
    StartPage();
    ASSERT_EQ(Ids(), (std::vector<int>{far, near, remote}));
    EXPECT_EQ(Cell(2, 2), "R");
    // 100·0.1/K with K = 2π/(1/9 − 1/11) = 311.0 m: 32.2 mV.
    EXPECT_EQ(Cell(2, 5), "32.2mV");
    ListKey(list, WXK_RIGHT);
    ListKey(list, WXK_RIGHT); // B
    EXPECT_EQ(Ids(), (std::vector<int>{near, remote, far}));
}

TEST_F(VesTableTest, EmptyTaskNoTaskAndADatabaseError)
{
    UseTask(project, taskId);
    StartPage();
    EXPECT_EQ(list->GetTotal(), 0);
    EXPECT_EQ(list->GetItemCount(), 0);
    SendKey(list, WXK_DOWN);
    EXPECT_EQ(list->GetOffset(), 0);
    EXPECT_EQ(list->GetItemCount(), 0);

    // The values table gone: said as an error, the list stays empty.
    FillSounding();
    Exec("ALTER TABLE DPV RENAME TO DPV_gone;");
    {
        LogCapture log;
        page->DoOnNewTask();
        list->LoadPage(true);
        EXPECT_GE(log.Count("**** wxSQLite3 EXCEPTION code="), 1u) << log.Text();
        const std::vector<LogCapture::Line> said = log.Records();
        const auto here = std::find_if(said.begin(), said.end(), [](const LogCapture::Line& l) {
            return l.text.find("FILE:ves_table:294") != std::string::npos;
        });
        ASSERT_NE(here, said.end()) << log.Text();
        EXPECT_EQ(here->level, wxLOG_Error);
    }
    EXPECT_EQ(list->GetItemCount(), 0);
    Exec("ALTER TABLE DPV_gone RENAME TO DPV;");
    list->LoadPage(true);
    EXPECT_EQ(list->GetItemCount(), 15);

    // Without a task nothing is read.
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument::Get().SetProject(project);
    }
    list->LoadPage(true);
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(list->GetTotal(), 0);
}

// Entering the page again reads the database only when a row changed since
// the list was read (stored by this connection, as the measuring thread
// stores, or by another), and never under the instrument lock, which the
// measuring thread takes for every measure. A cell marked here survives only
// an entry that read nothing.
TEST_F(VesTableTest, EnteringAgainReadsOnlyAfterAChangeAndNeverUnderTheInstrumentLock)
{
    FillSounding();
    UseTask(project, taskId);
    StartPage();
    ASSERT_EQ(Ids().front(), 30);
    LockWatch watch(project->GetDB());
    const auto enter = [&] {
        list->SetItem(0, 7, wxT("mark"));
        watch.Clear();
        page->OnEnter();
        EXPECT_EQ(watch.underLock, 0);
    };

    enter();
    EXPECT_EQ(Cell(0, 7), "mark") << "nothing changed, nothing read";

    // A measure stored in between comes first.
    const int added = AddMeasure(taskId, -40, "40", -kHalfMN, kHalfMN);
    Value(added, 1, 2, 0, 123.5, 0);
    enter();
    EXPECT_GT(watch.steps, 100) << "read again";
    EXPECT_EQ(Ids().front(), added);
    EXPECT_EQ(Cell(0, 7), "123.50Ωm");
    EXPECT_EQ(list->GetTotal(), 91);
    enter();
    EXPECT_EQ(Cell(0, 7), "mark");

    // Another program changes a value.
    {
        test::RawDb other(project->GetDBFileName().GetFullPath().utf8_string());
        other.Exec("UPDATE DPV SET DataValue = 246.5 WHERE DatatypeID = 2 AND MeasureID = " + std::to_string(added) +
                   ";");
    }
    enter();
    EXPECT_EQ(Cell(0, 7), "246.50Ωm");

    // A sorted list, a turned page or another task is read again.
    ListKey(list, WXK_RIGHT);
    ListKey(list, WXK_RIGHT); // by B: the shortest spread first
    EXPECT_NE(Ids().front(), added);
    enter();
    EXPECT_EQ(Ids().front(), added);
    list->SelectRow(list->GetItemCount() - 1);
    SendKey(list, WXK_DOWN);
    ASSERT_EQ(list->GetOffset(), 45);
    enter();
    EXPECT_EQ(list->GetOffset(), 0);
    EXPECT_EQ(Ids().front(), added);
    UseTask(project, otherTaskId);
    enter();
    EXPECT_EQ(Ids(), (std::vector<int>{32})) << "the other task's one measure";
}

TEST_F(VesTableTest, FitsTheScreenInEveryLanguage)
{
    FillSounding();
    UseTask(project, taskId);
    StartPage();
    const char* probe = std::getenv("KORVALIN_PROBE_DIR");
    // The columns fit the page side by side.
    int width = 0;
    for (int c = 0; c < list->GetColumnCount(); ++c)
        width += list->GetColumnWidth(c);
    EXPECT_LE(width, list->GetClientSize().x);
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        page->UpdatePageHeaderLabel();
        Settle();
        EXPECT_EQ(Clipped(page), std::vector<std::string>{});
        // The headers of a list made in this language fit their columns:
        // the header draws its text 6 px in, and a pixel stays clear.
        {
            VesList fresh(Frame());
            wxClientDC dc(&fresh);
            dc.SetFont(fresh.GetFont());
            for (int c = 0; c < fresh.GetColumnCount(); ++c) {
                wxListItem item;
                item.SetMask(wxLIST_MASK_TEXT);
                fresh.GetColumn(c, item);
                EXPECT_LE(dc.GetTextExtent(item.GetText()).x + 7, fresh.GetColumnWidth(c)) << item.GetText();
            }
        }
        if (probe)
            SaveScreenshot(Frame(), wxString::Format("%s/ves_table_%s.png", probe, lang));
    }
}

} // namespace
} // namespace korvalin::test
