/*
 * Runs the database wrapper against real SQLite files and checks what its callers rely on: durable
 * settings, a clean refusal of foreign files, reusable statements, interruptible queries and a
 * stamp that shows when rows may have changed. Tests that open a file declare the temporary folder
 * before the Database, so the connection is destroyed before the folder object. Where the kind of
 * failure matters, the exception's code is compared, and the state left behind is checked
 * afterwards.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "storage/database.h"
#include "support/log_capture.h"
#include "storage_test_util.h"

namespace korvalin {
namespace {

TEST(Database, OwnerText)
{
    Database db;
    EXPECT_TRUE(db.GetOwner().empty());
    db.SetOwner("Systemdb");
    EXPECT_EQ(db.GetOwner(), wxT("Systemdb"));
    db.SetOwner("Log initial");
    EXPECT_EQ(db.GetOwner(), wxT("Log initial"));
    // Null clears the owner: the text reads back empty, as before the first call.
    db.SetOwner(nullptr);
    EXPECT_TRUE(db.GetOwner().empty());
}

TEST(Database, OpenFileKeepsCommitsAcrossPowerLoss)
{
    test::TempDir dir;
    Database db;
    db.OpenFile(wxString::FromUTF8(dir.File("d.db")));
    wxSQLite3ResultSet mode = db.ExecuteQuery("PRAGMA journal_mode;");
    ASSERT_TRUE(mode.NextRow());
    EXPECT_EQ(mode.GetAsString(0), wxT("delete"));
    mode.Finalize();
    // EXTRA: the folder is synced after the journal is deleted.
    EXPECT_EQ(db.ExecuteScalar("PRAGMA synchronous;"), 3);
}

TEST(Database, OpenOfSomethingElseFailsClosed)
{
    test::TempDir dir;
    // The file must not be empty, because SQLite takes an empty file for a new database. These
    // bytes fill the header without its expected signature, which gives SQLITE_NOTADB.
    test::WriteTextFile(dir.File("junk.db"), std::string(4096, 'J'));
    Database db;
    try {
        db.OpenFile(wxString::FromUTF8(dir.File("junk.db")));
        FAIL() << "opened a file that is not a database";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), SQLITE_NOTADB);
    }
    // A caller that caught the exception must not find a half-opened connection.
    EXPECT_FALSE(db.IsOpen());
}

TEST(CachedStatement, Lifecycle)
{
    {
        CachedStatement never;  // destroyed without a database: touches nothing
        EXPECT_FALSE(never.IsInitated());
    }
    test::TempDir dir;
    Database db;
    db.OpenFile(wxString::FromUTF8(dir.File("d.db")));
    db.ExecuteUpdate("CREATE TABLE t (v INTEGER);");

    CachedStatement s;
    EXPECT_FALSE(s.IsInitated());
    // The first pass prepares the statement and the next two reuse it. The sum 1 + 2 + 3 = 6 shows
    // that each pass stored its own value.
    for (int v = 1; v <= 3; ++v) {
        if (s.IsInitated()) {
            // SQLite refuses new bindings on a statement that has run and was not reset. A reset
            // alone keeps the old bindings, hence the second call.
            s.Reset();
            s.ClearBindings();
        } else {
            s.Set(db.PrepareStatement("INSERT INTO t (v) VALUES (?);"));
        }
        s.Statement().Bind(1, v);
        s.Statement().ExecuteUpdate();
    }
    EXPECT_TRUE(s.IsInitated());
    EXPECT_EQ(db.ExecuteScalar("SELECT sum(v) FROM t;"), 6);
    // Comes before Close, since SQLite's plain close refuses while a prepared statement is
    // outstanding.
    s.Finalize();
    EXPECT_FALSE(s.IsInitated());
    s.Finalize();
    EXPECT_FALSE(s.IsInitated());
    db.Close();
}

// A non-zero return makes SQLite abandon the running statement. The callbacks run on the thread
// that executes the query, so plain members suffice.
class CountingHandler : public DatabaseProgressHandler {
public:
    int OnProgress() override
    {
        ++calls;
        return stop ? 1 : 0;
    }
    int calls = 0;
    bool stop = false;
};

TEST(Database, ProgressHandlerInterruptsAndIsRemoved)
{
    test::TempDir dir;
    Database db;
    db.OpenFile(wxString::FromUTF8(dir.File("d.db")));
    const char* longQuery =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 20000) SELECT count(*) FROM c;";

    CountingHandler h;
    db.SetProgressHandler(&h, 100);
    EXPECT_EQ(db.ExecuteScalar(longQuery), 20000);
    EXPECT_GT(h.calls, 0);

    h.stop = true;
    try {
        db.ExecuteScalar(longQuery);
        // Without this a query that ran to its end would pass unnoticed.
        FAIL() << "not interrupted";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), 9);  // SQLITE_INTERRUPT
    }

    const int before = h.calls;
    // h.stop is still true, so a handler left installed would interrupt the next query as well as
    // raise the count.
    db.SetProgressHandler(nullptr, 0);
    EXPECT_EQ(db.ExecuteScalar(longQuery), 20000);
    EXPECT_EQ(h.calls, before);
}

// A reader keeps the stamp beside what it read and reads again only when the
// stamp moved: every write that can change a row must move it, whoever made
// it, in either journal mode; a read or a failed statement must not.
TEST(Database, ChangeStampMovesWithEveryWriteAndOnlyThen)
{
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "write-ahead log" : "rollback journal");
        test::TempDir dir;
        const std::string path = dir.File("d.db");
        Database db;
        db.OpenFile(wxString::FromUTF8(path));
        db.ExecuteUpdate("CREATE TABLE t (v INTEGER);");
        if (wal)
            ASSERT_TRUE(db.UseWriteAheadLog());
        Database other;
        other.OpenFile(wxString::FromUTF8(path), Database::kOpenFlags, Database::Journal::KeepJournal);
        test::RawDb program(path);

        struct Step {
            const char* what;
            std::function<void()> run;
            bool moves;
        };
        // The steps run in order and build on each other: the row 1 becomes 2, then 3 and 4 are
        // added, and the delete finds that 4. Reordering them could leave a write with no row to
        // change. The first step shows that taking a stamp does not move it.
        const Step steps[] = {
            {"nothing", [] {}, false},
            {"a read", [&] { db.ExecuteScalar("SELECT count(*) FROM t;"); }, false},
            {"a failed insert", [&] { EXPECT_ANY_THROW(db.ExecuteUpdate("INSERT INTO nowhere VALUES (1);")); }, false},
            {"an insert on this connection", [&] { db.ExecuteUpdate("INSERT INTO t VALUES (1);"); }, true},
            {"an update in a transaction of this connection",
             [&] { db.InTransaction([&] { db.ExecuteUpdate("UPDATE t SET v = 2;"); }); }, true},
            {"another thread's insert on this connection",
             [&] { std::thread([&] { db.ExecuteUpdate("INSERT INTO t VALUES (3);"); }).join(); }, true},
            {"another connection's insert", [&] { other.ExecuteUpdate("INSERT INTO t VALUES (4);"); }, true},
            {"another program's delete", [&] { program.Exec("DELETE FROM t WHERE v = 4;"); }, true},
            {"another connection's read", [&] { other.ExecuteScalar("SELECT count(*) FROM t;"); }, false},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            const ChangeStamp before = db.GetChangeStamp();
            // Unknown stamps differ even from each other, so without this check the comparison
            // below could succeed with no write at all.
            ASSERT_TRUE(before.Known());
            s.run();
            EXPECT_EQ(db.GetChangeStamp() != before, s.moves);
        }

        // A connection opened again is not the one that read: its stamp
        // equals none taken before, even on an unchanged file.
        const ChangeStamp open = db.GetChangeStamp();
        other.Close();
        db.Close();
        EXPECT_FALSE(db.GetChangeStamp().Known());
        // Unequal even to itself, a closed connection's stamp makes a reader read again.
        EXPECT_NE(db.GetChangeStamp(), db.GetChangeStamp());
        db.OpenFile(wxString::FromUTF8(path), Database::kOpenFlags, Database::Journal::KeepJournal);
        EXPECT_NE(db.GetChangeStamp(), open);
    }
}

TEST(Database, ExceptionLines)
{
    korvalin::test::LogCapture said;
    // The code is 19 + 512 = 531; the report must show the low byte, 19, alone.
    ReportSQLiteException(wxSQLite3Exception(19 | (2 << 8), wxT("UNIQUE constraint failed")), "/a/b/task.cpp", 42);
    ReportOtherException("settings.cpp", 7);
    const std::string err = said.Text();
    EXPECT_NE(err.find("**** wxSQLite3 EXCEPTION code=19, msg="), std::string::npos) << err;
    EXPECT_NE(err.find("UNIQUE constraint failed FILE:task.cpp:42\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Exception: settings.cpp:7\n"), std::string::npos) << err;
}

} // namespace
} // namespace korvalin
