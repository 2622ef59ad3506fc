// What makes a committed measure survive a power cut: the settings of every
// connection the program opens, and what SQLite does with them at a COMMIT.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/config.h"
#include "storage/project.h"
#include "storage/system.h"
#include "storage_test_util.h"

#include <sqlite3.h>  // after the wrapper, whose names its macros would hide

namespace korvalin {
namespace {

// A file-system layer over SQLite's default one that records each deletion
// and whether SQLite asked for the folder to be synced after it. Installed as
// the default for the life of the object.
class DeleteRecorder {
public:
    struct Deletion {
        std::string path;
        bool syncedFolder;
    };

    DeleteRecorder()
    {
        s_self = this;
        m_base = sqlite3_vfs_find(nullptr);
        m_vfs = *m_base;
        m_vfs.zName = "korvalin-delete-recorder";
        m_vfs.pNext = nullptr;
        m_vfs.xDelete = &DeleteRecorder::Delete;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~DeleteRecorder()
    {
        sqlite3_vfs_unregister(&m_vfs);
        s_self = nullptr;
    }
    DeleteRecorder(const DeleteRecorder&) = delete;
    DeleteRecorder& operator=(const DeleteRecorder&) = delete;

    std::vector<Deletion> deletions;

private:
    static int Delete(sqlite3_vfs*, const char* path, int syncDir)
    {
        s_self->deletions.push_back({path, syncDir != 0});
        return s_self->m_base->xDelete(s_self->m_base, path, syncDir);
    }

    static DeleteRecorder* s_self;
    sqlite3_vfs* m_base = nullptr;
    sqlite3_vfs m_vfs{};
};

DeleteRecorder* DeleteRecorder::s_self = nullptr;

TEST(Durability, CommitSyncsTheFolderOnceTheJournalIsGone)
{
    test::TempDir dir;
    const std::string path = dir.File("d.db");
    DeleteRecorder recorder;
    Database db;
    db.OpenFile(wxString::FromUTF8(path));
    db.ExecuteUpdate("CREATE TABLE t (v INTEGER);");
    recorder.deletions.clear();
    db.Begin();
    db.ExecuteUpdate("INSERT INTO t VALUES (1);");
    db.Commit();
    db.Close();

    // The journal's deletion is the commit point; only a synced folder keeps
    // it deleted across a power cut.
    ASSERT_EQ(recorder.deletions.size(), 1u);
    EXPECT_EQ(recorder.deletions[0].path, path + "-journal");
    EXPECT_TRUE(recorder.deletions[0].syncedFolder);
}

class DurableConnections : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenConfig(wxString::FromUTF8(m_dir.File("korvalin.ini")));
        ASSERT_TRUE(WriteConfigText(wxT("/Instrument/SystemDBPath"), wxString::FromUTF8(m_dir.File("system.db"))));
    }
    void TearDown() override { CloseConfig(); }

    // A project keeps a write-ahead log while it is open (one sync a
    // commit); the system database keeps its rollback journal.
    static void ExpectDurable(Database& db, const char* which, const wxString& journal = wxT("wal"))
    {
        ASSERT_TRUE(db.IsOpen()) << which;
        wxSQLite3ResultSet mode = db.ExecuteQuery("PRAGMA journal_mode;");
        ASSERT_TRUE(mode.NextRow()) << which;
        EXPECT_EQ(mode.GetAsString(0), journal) << which;
        mode.Finalize();
        EXPECT_EQ(db.ExecuteScalar("PRAGMA synchronous;"), 3) << which;  // EXTRA
    }

    test::TempDir m_dir;
};

TEST_F(DurableConnections, EveryConnectionOfTheProgramIsDurable)
{
    {
        System system;
        ExpectDurable(system.GetDB(), "system database", wxT("delete"));
    }

    Project made;
    made.SetFolder(wxString::FromUTF8(m_dir.Path()));
    ASSERT_TRUE(made.CreateNewDB());
    ExpectDurable(made.GetDB(), "new project");
    made.CloseDB();

    // An existing project opened with and without the upgrade, as the
    // instrument, the measuring log and the pages do.
    for (bool noSchemaUpdate : {false, true}) {
        Project opened;
        opened.SetFolder(wxString::FromUTF8(m_dir.Path()));
        ExpectDurable(opened.GetDB(noSchemaUpdate), noSchemaUpdate ? "project, no upgrade" : "project");
    }
    // Closed, the project is one plain file again, which a copy of
    // project.db alone takes whole.
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("project.db-wal")));
    Database closed;
    closed.OpenFile(wxString::FromUTF8(m_dir.File("project.db")), Database::kOpenFlags,
                    Database::Journal::KeepJournal);
    EXPECT_NE(closed.ExecuteScalar("PRAGMA user_version;"), 0) << "stamped closed cleanly";
    wxSQLite3ResultSet mode = closed.ExecuteQuery("PRAGMA journal_mode;");
    ASSERT_TRUE(mode.NextRow());
    EXPECT_EQ(mode.GetAsString(0), wxT("delete"));
}

} // namespace
} // namespace korvalin
