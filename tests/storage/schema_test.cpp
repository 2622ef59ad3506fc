/*
 * Brings a project file into a known state, lets Project create, open or upgrade it, and then
 * reads what is stored, mainly through a separate raw SQLite connection. The helpers turn tables,
 * indexes and whole files into strings, so a layout can be compared with a single EXPECT_EQ.
 * Opening is the trigger: on the main thread GetDB upgrades an old file as a side effect, so an
 * old file has to be written before the first GetDB, and a connection that is already open has to
 * be closed before another opening can act. The progress handler and the serial number source are
 * global and outlive a test unless set back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "schema_expected.h"
#include "support/log_capture.h"
#include "storage/project.h"
#include "support/scoped_function.h"
#include "storage_test_util.h"

namespace korvalin {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string Lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // so the lambda takes the byte as unsigned char first.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// A table's columns in the notation of schema_expected.h. SQLite reports the
// common type words in its own spelling, so types are compared in lower case
// (the word, not its case, decides the column's affinity).
std::string DescribeTable(test::RawDb& db, const std::string& table)
{
    std::string out;
    // table_info returns cid, name, type, notnull, default and pk, so a column declared as PosX
    // REAL DEFAULT 0 becomes "PosX real =0". The notnull flag, c[3], does not appear in the text;
    // a test that depends on it has to ask separately, as the upgrade from version 2 does for
    // ElectrodeKEY.
    for (const auto& c : db.Rows("PRAGMA table_info(" + table + ")")) {
        if (!out.empty())
            out += ", ";
        out += c[1] + " " + Lower(c[2]);
        // SQLite reports NULL for a column without a default, and RawDb hands that over as a
        // marker text. A default of 0 is the text 0, so it is kept and stays distinct from having
        // no default.
        if (c[4] != "<null>")
            out += " =" + c[4];
        // pk is the column's one-based place in the primary key and 0 outside it, so testing
        // against 0 also marks the later columns of a composite key.
        if (c[5] != "0")
            out += " pk";
    }
    return out;
}

// The expected notation with the type words in lower case.
std::string Expected(const std::string& columns)
{
    std::string out;
    size_t pos = 0;
    while (pos < columns.size()) {
        size_t end = columns.find(", ", pos);
        if (end == std::string::npos)
            end = columns.size();
        std::string col = columns.substr(pos, end - pos);
        // The two spaces enclose the type word. In "ID INTEGER pk", a is 2 and b is 10, so the
        // seven characters from position 3 are lowered and " pk" is put back as it was. Names and
        // defaults keep their case and are compared exactly. An entry must have a space between
        // its name and a one-word type; b is npos when nothing follows the type.
        const size_t a = col.find(' ');
        const size_t b = col.find(' ', a + 1);
        col = col.substr(0, a + 1) + Lower(col.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1)) +
              (b == std::string::npos ? "" : col.substr(b));
        out += (out.empty() ? "" : ", ") + col;
        // Steps over the two-character separator. After the last column end equals the size, so
        // pos lands beyond it and the loop stops.
        pos = end + 2;
    }
    return out;
}

// Table names in rowid order, which for a newly created file is the order of creation. Comparing
// this list with the expected one therefore checks the sequence of the CREATE statements as well
// as the names. SQLite's internal tables, such as sqlite_sequence, are filtered out.
std::vector<std::string> TableNames(test::RawDb& db)
{
    std::vector<std::string> names;
    for (const auto& r : db.Rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                 "ORDER BY rowid"))
        names.push_back(r[0]);
    return names;
}

// Gives an index as its table followed by its columns, for example "DPV_RECALC(DPID)". index_info
// lists the columns in key order, so two indexes over the same columns in a different order give
// different texts.
std::string DescribeIndex(test::RawDb& db, const std::string& index)
{
    std::string cols;
    for (const auto& c : db.Rows("PRAGMA index_info(" + index + ")"))
        cols += (cols.empty() ? "" : ",") + c[2];
    return db.Scalar("SELECT tbl_name FROM sqlite_master WHERE name='" + index + "'") + "(" + cols + ")";
}

// Everything that an upgrade could change: every object's SQL and every
// table's rows.
std::string Snapshot(const std::string& path)
{
    test::RawDb db(path);
    std::string s;
    // Sorting by type and name keeps the order of creation out of the text. An index that is
    // dropped and made again with the same SQL gives an equal snapshot.
    for (const auto& r : db.Rows("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
        s += r[0] + " " + r[1] + ": " + r[2] + "\n";
        // Indexes and triggers have no rows to select from and contribute just their SQL. The
        // quotes around the name keep the query valid for a table called by a keyword.
        if (r[0] == "table")
            for (const auto& row : db.Rows("SELECT * FROM \"" + r[1] + "\""))
                for (const auto& v : row)
                    s += "  " + v;
        s += "\n";
    }
    return s;
}

// Gives each test a temporary folder and a Project that looks for project.db in it. No database is
// open at the start: a test either has the project create one or writes one with a raw connection
// first.
class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override { m_project.SetFolder(wxString::FromUTF8(m_dir.Path())); }
    // The seam is global, so a handler left behind would be called from a later test through
    // references to local variables that no longer exist.
    void TearDown() override { g_schemaProgressHandlerSeam.Set(nullptr); }

    std::string DbPath() const { return m_dir.File("project.db"); }

    // Builds an old file directly, without Project taking part. Call it while the project has no
    // open connection, since the next GetDB is what reads the stored version. The raw connection
    // closes on return.
    void LoadFixture(const std::string& name, const std::string& extraSql = std::string())
    {
        test::RawDb db(DbPath());
        db.Exec(test::ReadTextFile(std::string(KORVALIN_FIXTURES_DIR) + "/" + name));
        if (!extraSql.empty())
            db.Exec(extraSql);
    }

    // Opens a new connection for the query, so it sees committed data alone. That makes it usable
    // as an outside witness while the project still has the file open.
    Rows Query(const std::string& sql)
    {
        test::RawDb db(DbPath());
        return db.Rows(sql);
    }

    void ExpectTablesAsNew(const std::vector<std::string>& tables)
    {
        test::RawDb db(DbPath());
        for (const auto& t : test::ExpectedProjectTables()) {
            if (std::find(tables.begin(), tables.end(), t.first) != tables.end()) {
                // Both sides are lowered completely, so an upgraded table may differ from a new
                // one in the case of its column names. The test for a new file is stricter and
                // forgives case in the type words only.
                EXPECT_EQ(Lower(DescribeTable(db, t.first)), Lower(t.second)) << t.first;
            }
        }
    }

    // Declared before the project and so destroyed after it: the folder object outlives any
    // connection the project still holds.
    test::TempDir m_dir;
    Project m_project;
};

TEST_F(SchemaTest, NewFileHasExactLayout)
{
    ASSERT_TRUE(m_project.CreateNewDB());
    // The project lets go of the file first, so the checks below rest on what reached the disk and
    // not on the state of its connection.
    m_project.CloseDB();

    test::RawDb db(DbPath());
    std::vector<std::string> expectedNames;
    for (const auto& t : test::ExpectedProjectTables())
        expectedNames.push_back(t.first);
    EXPECT_EQ(TableNames(db), expectedNames);
    for (const auto& t : test::ExpectedProjectTables())
        EXPECT_EQ(DescribeTable(db, t.first), Expected(t.second)) << t.first;

    std::set<std::string> indexes;
    // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY constraints have no SQL text,
    // so this condition leaves just those created by a statement.
    for (const auto& r : db.Rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"))
        indexes.insert(r[0]);
    // The equal count rules out an extra index, and the loop after it rules out a missing or
    // differently built one. Either check alone would let one of these cases through.
    EXPECT_EQ(indexes.size(), test::ExpectedProjectIndexes().size());
    for (const auto& i : test::ExpectedProjectIndexes())
        EXPECT_EQ(DescribeIndex(db, i.first), i.second) << i.first;

    // The two uniqueness rules hold; rows refer to each other without foreign keys.
    db.Exec("INSERT INTO DP_ABMN (TaskID, DPKEY) VALUES (1, 'k');");
    EXPECT_THROW(db.Exec("INSERT INTO DP_ABMN (TaskID, DPKEY) VALUES (1, 'k');"), std::runtime_error);
    // The same DPKEY under another task is accepted, which shows that the rule covers the pair and
    // not DPKEY alone.
    db.Exec("INSERT INTO DP_ABMN (TaskID, DPKEY) VALUES (2, 'k');");
    // A new file has no rows in Measures, so this insert succeeds only because MeasureID is not
    // enforced as a foreign key.
    db.Exec("INSERT INTO DP_MEASURE (DPID, MeasureID) VALUES (1, 1);");
    EXPECT_THROW(db.Exec("INSERT INTO DP_MEASURE (DPID, MeasureID) VALUES (1, 1);"), std::runtime_error);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM sqlite_master WHERE type='trigger'"), "0");
}

TEST_F(SchemaTest, NewFileHoldsOnlySeededRows)
{
    ASSERT_TRUE(m_project.CreateNewDB());
    m_project.CloseDB();

    // A new file records its final version in a single row. A file that was upgraded lists
    // versions 1 to 4 instead, so code reading the version has to take the maximum and not count
    // on one row.
    EXPECT_EQ(Query("SELECT Version, Comment FROM ProjectSchemaVersion"), (Rows{{"4", "Towed"}}));
    EXPECT_EQ(Query("SELECT Version, Comment FROM CommonSchemaVersion"), (Rows{{"3", "Utveckling"}}));
    // Texts are compared byte for byte, with the Greek letters written as UTF-8 escapes. The
    // literal for the second name is split before "app" because a hexadecimal escape takes in as
    // many hex digits as follow, and the a would become part of it.
    EXPECT_EQ(Query("SELECT ID, Name, Unit, Explanation FROM Datatype ORDER BY ID"),
              (Rows{{"1", "SP", "V", "SP"},
                    {"2", "\xCF\x81" "app", "\xCE\xA9m", "Apparent Resistivity value"},
                    {"3", "IP", "mV/V", "One IP window. Can be recalculated"},
                    {"4", "SNR", "dB", "Signal to noice ratio"},
                    {"5", "R", "\xCE\xA9", "Resistance"},
                    {"6", "I", "A", "Current"},
                    {"7", "\xCE\x94U", "V", "ResDeltaVoltage"},
                    {"8", "t", "ms", "Chargeability"},
                    {"9", "IP\xCE\x94U", "V", "IPDeltaVoltage"},
                    {"10", "Avg", "V", "Average"},
                    {"11", "Signal", "V", "Intermediary result"},
                    {"12", "IPSP", "V", "Sp compensation"},
                    {"13", "Temp", "C", "Temperature"},
                    {"14", "P", "W", "Power"},
                    {"15", "l", "m", "Length"},
                    {"16", "MinMax", "%", "(Max-Min)/Min"}}));
    EXPECT_EQ(Query("SELECT ID, Name FROM EventSources ORDER BY ID"),
              (Rows{{"1", "Instrument"}, {"2", "RemoteControl"}, {"3", "Console"}, {"4", "User"},
                    {"5", "Error"}, {"6", "Power source"}, {"7", "DURO Remote Control Protocol"},
                    {"8", "Switch"}, {"9", "Receiver"}, {"10", "Transmitter"}, {"11", "GPS"},
                    {"12", "WLAN"}, {"13", "3G"}}));
    const std::set<std::string> seeded = {"ProjectSchemaVersion", "CommonSchemaVersion", "Datatype", "EventSources"};
    for (const auto& t : test::ExpectedProjectTables()) {
        if (!seeded.count(t.first)) {
            EXPECT_EQ(Query("SELECT count(*) FROM " + t.first)[0][0], "0") << t.first;
        }
    }
}

TEST_F(SchemaTest, CreationShowsEveryWholePercentThenClears)
{
    std::vector<wxString> shown;
    test::ScopedFunction<g_schemaProgressHandlerSeam> handler([&](const wxString& s) { shown.push_back(s); });
    ASSERT_TRUE(m_project.CreateNewDB());

    // Capacity 58: nothing for the first statement, then i * 100 / 58 for
    // i = 1 ... 56 (1, 3, 5, 6, 8, ... 94, 96), then the clearing empty text.
    std::vector<wxString> expected;
    // One step is worth about 1.7 percent, so integer division skips some numbers but never gives
    // the same one twice: 29 gives 50, 30 gives 51 and 31 gives 53. With 56 texts and the clearing
    // one, 57 calls are expected.
    for (int i = 1; i <= 56; ++i)
        expected.push_back(wxString::Format(wxT("Creating Project %d%%"), i * 100 / 58));
    expected.push_back(wxString());
    EXPECT_EQ(shown, expected);
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(expected[0], wxT("Creating Project 1%"));
    EXPECT_EQ(expected[1], wxT("Creating Project 3%"));
    EXPECT_EQ(expected[55], wxT("Creating Project 96%"));
}

TEST_F(SchemaTest, FailedCreationLeavesNothingAndReportsFailure)
{
    // A table in the way makes the first Datatype row fail half-way through.
    {
        test::RawDb db(DbPath());
        // This table lacks the Unit and Explanation columns that the seeded rows fill. The
        // enclosing block closes the raw connection before the project opens the file.
        db.Exec("CREATE TABLE Datatype (ID INTEGER PRIMARY KEY, Name TEXT);");
    }
    std::vector<wxString> shown;
    test::ScopedFunction<g_schemaProgressHandlerSeam> handler([&](const wxString& s) { shown.push_back(s); });
    korvalin::test::LogCapture said;
    EXPECT_FALSE(m_project.CreateNewDB());
    const std::string err = said.Text();
    // Code 1 is SQLITE_ERROR, the general code for a statement that SQL cannot carry out, as
    // opposed to a locked or unreadable file.
    EXPECT_NE(err.find("**** wxSQLite3 EXCEPTION code=1,"), std::string::npos) << err;
    m_project.CloseDB();

    test::RawDb db(DbPath());
    // The table that stood in the way is still there and nothing has joined it, so the tables
    // created ahead of the failing row were rolled back with it.
    EXPECT_EQ(TableNames(db), std::vector<std::string>{"Datatype"});
    ASSERT_FALSE(shown.empty());
    // The clearing empty text has to come on failure too, or the last percentage would stay on
    // display.
    EXPECT_TRUE(shown.back().empty());
}

TEST_F(SchemaTest, UpgradeFromVersion2)
{
    // The file's seven DPV rows belong to four distinct pairs of datapoint and measure, which is
    // why four DP_MEASURE rows are expected below. GetDB is called for its side effect, the
    // upgrade through version 3 to version 4.
    LoadFixture("project_v2.sql");
    m_project.GetDB();
    m_project.CloseDB();

    EXPECT_EQ(Query("SELECT Version, Comment FROM ProjectSchemaVersion ORDER BY rowid"),
              (Rows{{"1", "Utveckling"}, {"2", "Stations"}, {"3", "Dataset"}, {"4", "Towed"}}));
    // One ready pair for every distinct (datapoint, measure) with values.
    EXPECT_EQ(Query("SELECT DPID, MeasureID, Ready FROM DP_MEASURE ORDER BY DPID, MeasureID"),
              (Rows{{"1", "1", "1"}, {"1", "2", "1"}, {"2", "1", "1"}, {"3", "2", "1"}}));

    test::RawDb db(DbPath());
    const std::vector<std::string> names = TableNames(db);
    for (const char* gone : {"Spreads", "Protocols", "ProtocolSpreads", "SpreadPositions", "SwitchTypes",
                             "Switches", "Sequence", "Electrodes"})
        EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
    EXPECT_EQ(std::count(names.begin(), names.end(), "TaskElectrodes"), 1);
    EXPECT_EQ(DescribeTable(db, "TaskElectrodes"),
              "ID integer pk, TaskID integer, ElectrodeKEY text, PosX real =0, PosY real =0, PosZ real =0, "
              "TopologyX real =0, TopologyY real =0, TopologyZ real =0");
    // DescribeTable does not show NOT NULL, so the flag is read on its own. The name is quoted
    // because NOTNULL is an operator in SQLite's grammar.
    EXPECT_EQ(db.Scalar("SELECT \"notnull\" FROM pragma_table_info('TaskElectrodes') WHERE name='ElectrodeKEY'"), "1");
    ExpectTablesAsNew({"DP_ABMN", "Measures", "ElectrodeTestData", "Log", "DP_MEASURE", "Datasets",
                       "DatasetItems", "Positions", "GPSPositions"});
    for (const char* index : {"DPV_MEASURE_DPID", "DPV_MEASURE_MEASUREID", "PositionsIndex", "GPSPositionsIndex"})
        EXPECT_EQ(db.Scalar(std::string("SELECT count(*) FROM sqlite_master WHERE name='") + index + "'"), "1");
    // Measured data and the old log rows are kept; new columns have their defaults.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM DPV"), "7");
    // The old row takes the defaults of the added columns: 0 for EventClass and an empty text for
    // EventClassId. The next check shows the other case, where ModeValue has no default and stays
    // NULL.
    EXPECT_EQ(db.Rows("SELECT EventClass, EventClassId FROM Log"), (Rows{{"0", ""}}));
    EXPECT_EQ(db.Rows("SELECT Mode, ModeValue FROM DP_ABMN WHERE ID=1"), (Rows{{"0", "<null>"}}));
}

TEST_F(SchemaTest, UpgradeFromVersion3OnlyAddsVersion4)
{
    // The Ready value 0 for datapoint 1 and measure 2 is the telling one here. The rebuild done
    // when coming from version 2 marks its pairs as ready, so running it on this file would turn
    // that 0 into 1.
    LoadFixture("project_v3.sql");
    m_project.GetDB();
    m_project.CloseDB();

    EXPECT_EQ(Query("SELECT Version, Comment FROM ProjectSchemaVersion ORDER BY rowid"),
              (Rows{{"1", "Utveckling"}, {"2", "Stations"}, {"3", "Dataset"}, {"4", "Towed"}}));
    // The dataset choice stored in DP_MEASURE is not rebuilt.
    EXPECT_EQ(Query("SELECT DPID, MeasureID, Ready FROM DP_MEASURE ORDER BY ID"),
              (Rows{{"1", "1", "1"}, {"1", "2", "0"}, {"2", "2", "1"}}));
    EXPECT_EQ(Query("SELECT count(*) FROM DatasetItems"), (Rows{{"1"}}));
    ExpectTablesAsNew({"DP_ABMN", "Measures", "ElectrodeTestData", "Positions", "GPSPositions"});
}

// The values of one task are found by task, whatever the other tasks hold,
// and a task's datapoints come in the order of their ids without a sort of
// the whole task: new files, upgraded ones and current files written before
// the indexes were added all get them, and the task's queries use them.
TEST_F(SchemaTest, EveryOpenedFileFindsATasksValuesByTask)
{
    // EXPLAIN QUERY PLAN does not run the query; it returns the steps SQLite would take. The test
    // can therefore check index use on files whose tables hold little or no data.
    const char* plan = "EXPLAIN QUERY PLAN SELECT DPV.ID FROM DPV, DP_MEASURE WHERE TaskID = 7 AND DatatypeID = 2 "
                       "AND DPV.DPID = DP_MEASURE.DPID AND DPV.MeasureID = DP_MEASURE.MeasureID";
    const char* datapointPlan =
        "EXPLAIN QUERY PLAN SELECT DP_ABMN.ID, DPV.SeqNum FROM DPV, DP_ABMN, DP_MEASURE WHERE "
        "DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = DPV.MeasureID AND DP_MEASURE.DPID = DPV.DPID "
        "AND DP_ABMN.TaskID = 7 ORDER BY DP_ABMN.ID, DPV.MeasureID, DPV.SeqNum, DPV.ID";
    const struct {
        const char* name;
        const char* fixture; // null: a new file
        const char* before;  // run on the file before it is opened again
    } cases[] = {
        {"new file", nullptr, ""},
        {"current file without the indexes", nullptr,
         "DROP INDEX DPV_TASKID; DROP INDEX DP_ABMN_TASKID; DROP INDEX POSITIONS_TASKTYPE;"},
        {"version 3", "project_v3.sql", ""},
    };
    for (const auto& c : cases) {
        // A folder and project of the case's own, so no file or open connection carries over from
        // the case before.
        test::TempDir dir;
        Project p;
        p.SetFolder(wxString::FromUTF8(dir.Path()));
        if (c.fixture) {
            test::RawDb db(dir.File("project.db"));
            db.Exec(test::ReadTextFile(std::string(KORVALIN_FIXTURES_DIR) + "/" + c.fixture));
        } else {
            ASSERT_TRUE(p.CreateNewDB()) << c.name;
        }
        p.CloseDB();
        // Runs after the project has closed the file and before it opens it again. Dropping the
        // three indexes from a new file imitates a version 4 file that lacks them, which no
        // version number would reveal.
        if (*c.before)
            test::RawDb(dir.File("project.db")).Exec(c.before);
        p.GetDB();
        EXPECT_TRUE(p.UpdateSchema()) << c.name;
        p.CloseDB();
        test::RawDb db(dir.File("project.db"));
        auto steps = [&db](const char* query) {
            std::string text;
            // The readable description of a step is the last column of its row, so back() picks it
            // without relying on the number of columns.
            for (const auto& r : db.Rows(query))
                text += r.back() + "\n";
            return text;
        };
        // SQLite stores the text of the CREATE statement, so this one comparison covers the table,
        // the columns and their spelling.
        EXPECT_EQ(db.Scalar("SELECT sql FROM sqlite_master WHERE name='DPV_TASKID'"),
                  "CREATE INDEX DPV_TASKID ON DPV (TaskID)")
            << c.name;
        EXPECT_NE(steps(plan).find("DPV_TASKID"), std::string::npos) << c.name << ":\n" << steps(plan);
        EXPECT_EQ(db.Scalar("SELECT sql FROM sqlite_master WHERE name='DP_ABMN_TASKID'"),
                  "CREATE INDEX DP_ABMN_TASKID ON DP_ABMN (TaskID)")
            << c.name;
        // Sorted one datapoint at a time: only the right part of the order.
        const std::string datapoints = steps(datapointPlan);
        EXPECT_NE(datapoints.find("INDEX DP_ABMN_TASKID (TaskID=?)"), std::string::npos) << c.name << ":\n" << datapoints;
        // An index on TaskID also carries the rowid, so the entries of one task come out in order
        // of DP_ABMN.ID. Just the remaining terms need sorting, which SQLite reports in these
        // words. The wording belongs to SQLite, and a release that phrases its plan differently
        // would fail here with the index still in use.
        EXPECT_NE(datapoints.find("RIGHT PART OF ORDER BY"), std::string::npos) << c.name << ":\n" << datapoints;
        const char* positionPlan =
            "EXPLAIN QUERY PLAN SELECT Id,PositionType,PosX,PosY,PosZ,IsRemote FROM Positions WHERE TaskID=7 and "
            "positiontype=6";
        // Both conditions must appear in the parentheses; with TaskId alone, the task's positions
        // would be read and filtered one by one. The plan uses the spelling of the table's
        // columns, not that of the query.
        EXPECT_NE(steps(positionPlan).find("INDEX POSITIONS_TASKTYPE (TaskId=? AND PositionType=?)"),
                  std::string::npos)
            << c.name << ":\n" << steps(positionPlan);
    }
}

TEST_F(SchemaTest, CurrentAndNewerFilesAreNotChanged)
{
    const struct {
        const char* name;
        const char* sql;  // run on a fresh file
        bool create;      // start from a new version-4 file
    } cases[] = {
        {"version 4", "", true},
        {"version 5 on a full file", "INSERT INTO ProjectSchemaVersion VALUES(5,'Future');", true},
        {"version 5 alone", "CREATE TABLE ProjectSchemaVersion (Version INTEGER, Comment TEXT);"
                            "INSERT INTO ProjectSchemaVersion VALUES(5,'Future');", false},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Project p;
        p.SetFolder(wxString::FromUTF8(dir.Path()));
        if (c.create) {
            ASSERT_TRUE(p.CreateNewDB());
        }
        p.CloseDB();
        if (*c.sql) {
            test::RawDb db(dir.File("project.db"));
            db.Exec(c.sql);
        }
        // Taken after the case's SQL has run and with no project connection open, so the two
        // snapshots differ by nothing but what opening and UpdateSchema do.
        const std::string before = Snapshot(dir.File("project.db"));
        p.GetDB();
        // True means that no upgrade is outstanding, not that the file is at version 4: files at
        // version 5 give it too. The file holding just a version table shows that a newer file is
        // not given the tables it lacks.
        EXPECT_TRUE(p.UpdateSchema()) << c.name;
        p.CloseDB();
        EXPECT_EQ(Snapshot(dir.File("project.db")), before) << c.name;
    }
}

TEST_F(SchemaTest, FailedUpgradeChangesNothingAndIsRetried)
{
    const struct {
        const char* fixture;
        const char* spoil;  // makes one statement of the upgrade fail
        const char* mend;
    } cases[] = {
        // Fails in the step to version 3, after the old tables were dropped.
        {"project_v2.sql", "ALTER TABLE Log ADD COLUMN EventClass int DEFAULT 0;",
         "ALTER TABLE Log DROP COLUMN EventClass;"},
        // Fails on the first statement of the step to version 4.
        {"project_v3.sql", "ALTER TABLE Measures ADD COLUMN PositionID integer;",
         "ALTER TABLE Measures DROP COLUMN PositionID;"},
        // Fails on the last statement of the step to version 4.
        {"project_v3.sql",
         "CREATE TRIGGER No4 BEFORE INSERT ON ProjectSchemaVersion WHEN NEW.Version=4 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         "DROP TRIGGER No4;"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string path = dir.File("project.db");
        {
            test::RawDb db(path);
            db.Exec(test::ReadTextFile(std::string(KORVALIN_FIXTURES_DIR) + "/" + c.fixture));
            db.Exec(c.spoil);
        }
        // Includes the spoiling change, so the comparison after the failure expects that change to
        // survive while the upgrade's own work is gone.
        const std::string before = Snapshot(path);
        Project p;
        p.SetFolder(wxString::FromUTF8(dir.Path()));
        p.GetDB(true);
        // Capturing starts once the file is open, so the exception text has to come from the
        // UpdateSchema call itself.
        korvalin::test::LogCapture said;
        EXPECT_FALSE(p.UpdateSchema()) << c.fixture << " / " << c.spoil;
        const std::string err = said.Text();
        EXPECT_NE(err.find("**** wxSQLite3 EXCEPTION"), std::string::npos) << err;
        // Autocommit is off while a transaction is open, so true means the failed upgrade ended
        // its own. RAISE(ABORT) in the trigger case undoes just the refused INSERT; the earlier
        // statements go away only with a rollback.
        EXPECT_TRUE(p.GetDB(true).GetAutoCommit()) << "transaction left open";
        p.CloseDB();
        EXPECT_EQ(Snapshot(path), before) << c.spoil;

        {
            test::RawDb db(path);
            db.Exec(c.mend);
        }
        p.GetDB();
        p.CloseDB();
        test::RawDb db(path);
        EXPECT_EQ(db.Scalar("SELECT max(Version) FROM ProjectSchemaVersion"), "4") << c.spoil;
        // One row for version 4 shows that the failed attempt left no record that the retry then
        // doubled.
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM ProjectSchemaVersion WHERE Version=4"), "1");
    }
}

TEST_F(SchemaTest, WorkerThreadOpenDoesNotUpgrade)
{
    LoadFixture("project_v3.sql");
    std::vector<wxString> shown;
    test::ScopedFunction<g_schemaProgressHandlerSeam> handler([&](const wxString& s) { shown.push_back(s); });
    // Both flags start as true, the opposite of what is expected, so a worker that never assigned
    // them would fail the test.
    bool upgraded = true;
    bool current = true;
    std::thread worker([&] {
        m_project.GetDB();
        current = m_project.IsSchemaCurrent();
        upgraded = m_project.UpdateSchema();
    });
    // Joining comes before the flags and the list are read; it ends the worker's access to these
    // locals and makes its writes visible here.
    worker.join();
    EXPECT_TRUE(shown.empty());
    // The worker left the connection open, so this GetDB hands out the same one and does not count
    // as an opening. The version therefore stays at 3 on the main thread as well.
    EXPECT_EQ(m_project.GetDB().ExecuteScalar("SELECT max(Version) FROM ProjectSchemaVersion;"), 3);
    // Nothing was upgraded, and neither the call nor the project says otherwise.
    EXPECT_FALSE(upgraded);
    EXPECT_FALSE(current);
    EXPECT_FALSE(m_project.IsSchemaCurrent());

    // The main thread's later use of the same open connection does not upgrade either...
    EXPECT_EQ(Query("SELECT max(Version) FROM ProjectSchemaVersion")[0][0], "3");
    // ...the next opening on the main thread does.
    m_project.CloseDB();
    EXPECT_EQ(m_project.GetDB().ExecuteScalar("SELECT max(Version) FROM ProjectSchemaVersion;"), 4);
    EXPECT_FALSE(shown.empty());
    EXPECT_TRUE(m_project.IsSchemaCurrent());

    // A worker that opens a file that is already current says so.
    m_project.CloseDB();
    // Both flags are false by now, so the true values expected below must come from this second
    // worker. Off the main thread UpdateSchema still succeeds when there is nothing to do.
    std::thread again([&] {
        m_project.GetDB();
        current = m_project.IsSchemaCurrent();
        upgraded = m_project.UpdateSchema();
    });
    again.join();
    EXPECT_TRUE(current);
    EXPECT_TRUE(upgraded);
}

TEST_F(SchemaTest, FileWithoutVersionTableStaysOpenAndUnchanged)
{
    // A file with tables of its own (an empty file gets the schema instead).
    {
        test::RawDb db(DbPath());
        db.Exec("CREATE TABLE Other (x);");
    }
    // Has to exist before GetDB, because the missing table is reported while the file is being
    // opened.
    korvalin::test::LogCapture said;
    Database& db = m_project.GetDB();
    const std::string err = said.Text();
    EXPECT_NE(err.find("no such table: ProjectSchemaVersion"), std::string::npos) << err;
    EXPECT_TRUE(db.IsOpen());
    EXPECT_TRUE(db.GetAutoCommit());
    m_project.CloseDB();
    test::RawDb raw(DbPath());
    EXPECT_EQ(TableNames(raw), std::vector<std::string>{"Other"});
}

TEST_F(SchemaTest, RecalcTableIsMadeEmptyWithValueLayout)
{
    ASSERT_TRUE(m_project.CreateNewDB());
    ASSERT_TRUE(m_project.MakeEmptyDPVRecalcTable());
    // Leaves a row behind, so the second call has to discard old contents and not merely accept a
    // table that is already there.
    m_project.GetDB().ExecuteUpdate("INSERT INTO DPV_RECALC (DPID, DataValue) VALUES (1, 2.5);");
    ASSERT_TRUE(m_project.MakeEmptyDPVRecalcTable());
    m_project.CloseDB();

    test::RawDb db(DbPath());
    // Compared with DPV itself and not with a written-out layout, so a column added to DPV has to
    // turn up in the recalculation table as well.
    EXPECT_EQ(DescribeTable(db, "DPV_RECALC"), DescribeTable(db, "DPV"));
    EXPECT_EQ(DescribeIndex(db, "DPV_RECALC_DPID"), "DPV_RECALC(DPID)");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM DPV_RECALC"), "0");
}

TEST_F(SchemaTest, UniqueIdIsMadeOnceAndKept)
{
    ASSERT_TRUE(m_project.CreateNewDB());
    const Project::SerialNumberSource serial = [] { return wxString(wxT("K1'23")); };
    // The seam keeps a pointer to the function object, so serial has to live until the seam is
    // pointed elsewhere, and it is cleared below before the locals end. The apostrophe in the
    // serial number would end an SQL string literal if it were inserted unescaped.
    g_serialNumberSourceSeam.Set(&serial);
    const wxString first = m_project.GetOrCreateUniqID();
    const Project::SerialNumberSource otherSerial = [] { return wxString(wxT("OTHER")); };
    g_serialNumberSourceSeam.Set(&otherSerial);
    Project other(m_project);
    const wxString again = other.GetOrCreateUniqID();
    g_serialNumberSourceSeam.Set(nullptr);

    EXPECT_TRUE(first.StartsWith(wxT("K1'23_"))) << first;
    // The prefix "K1'23_" is 6 characters long and 14 more follow it. The second source would give
    // a prefix of OTHER, so equality with the first id means that no new one was made.
    EXPECT_EQ(first.length(), 6u + 14u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(m_project.GetOrCreateUniqID(), first);
}

TEST_F(SchemaTest, CopyHasItsOwnClosedConnection)
{
    ASSERT_TRUE(m_project.CreateNewDB());
    m_project.SetLastSessionId(12);
    Project copy(m_project);
    EXPECT_TRUE(m_project.GetDB().IsOpen());
    EXPECT_EQ(copy.GetLastSessionId(), 12);
    EXPECT_EQ(copy.GetDirectoryPath(), m_project.GetDirectoryPath());
    EXPECT_TRUE(copy.GetDBFileName().GetFullPath().EndsWith(wxT("/project.db")));
    // 16 is the number of seeded Datatype rows, so the copy reached the same file through a
    // connection it opened itself.
    EXPECT_EQ(copy.GetDB().ExecuteScalar("SELECT count(*) FROM Datatype;"), 16);
    copy.CloseDB();
    EXPECT_TRUE(m_project.GetDB().IsOpen());
}

TEST(ProjectDb, NoFolderOpensNothing)
{
    Project p;
    korvalin::test::LogCapture said;
    EXPECT_FALSE(p.GetDB().IsOpen());
    EXPECT_FALSE(p.CreateNewDB());
    // The relative name refers to the working directory, where a missing folder could otherwise
    // have led the project to create its file.
    EXPECT_FALSE(wxFileName::FileExists(wxT("project.db")));
}

} // namespace
} // namespace korvalin
