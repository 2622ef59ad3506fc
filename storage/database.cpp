#include "storage/database.h"

#include <sqlite3.h>

#include "core/repeat_report.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <cstring>

#define wxLOG_COMPONENT "storage/database"

namespace korvalin {

namespace {

int ProgressCallback(void* arg)
{
    return static_cast<DatabaseProgressHandler*>(arg)->OnProgress();
}

const char* BaseName(const char* file)
{
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

} // namespace

Database::Database() = default;

Database::~Database() = default;

void Database::SetOwner(const char* owner)
{
    if (!owner) {
        m_owner.clear();
        return;
    }
    m_owner = wxString(owner, wxConvLibc);
}

void Database::SetProgressHandler(DatabaseProgressHandler* handler, int instructions)
{
    m_progress = handler;
    m_progressInstructions = handler ? instructions : 0;
    auto* db = static_cast<sqlite3*>(GetDatabaseHandle());
    if (!db)
        return;
    if (handler)
        sqlite3_progress_handler(db, instructions, ProgressCallback, handler);
    else
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
}

void Database::OpenFile(const wxString& path, int flags, Journal journal)
{
    Open(path, wxEmptyString, flags);
    try {
        // Durability: synchronous=EXTRA. With a rollback journal
        // (journal_mode=DELETE) the commit point of a transaction is the
        // deletion of its journal: FULL syncs the journal and the database
        // file, but not the folder after the journal is unlinked, so after a
        // power cut the journal can be back on the card and roll back a measure
        // whose COMMIT had already returned. EXTRA also syncs the folder once
        // the journal is gone, so a COMMIT that returned stays committed.
        // That is five syncs a commit (the journal twice, the folder when the
        // journal is made and when it goes, the file). A project database
        // that is open for measuring keeps a write-ahead log instead
        // (UseWriteAheadLog): a commit appends to the log and syncs it once,
        // the log's pages reach the file at checkpoints, and a power cut
        // keeps every commit that returned. When its last connection closes
        // the file goes back to a rollback journal, so that a closed project
        // is one plain file again: the data card is FAT and project folders
        // are copied to USB memory as plain files, where committed rows left
        // in a -wal file beside a copy of project.db alone would be lost, and
        // a card whose write switch is set cannot make the log's files.
        // journal_mode is read back: it also makes SQLite read the file header,
        // so a file that is not a database fails here rather than later.
        if (journal == Journal::Rollback) {
            wxSQLite3ResultSet mode = ExecuteQuery("PRAGMA journal_mode=DELETE;");
            if (mode.NextRow() && mode.GetAsString(0).Lower() != wxT("delete"))
                throw wxSQLite3Exception(SQLITE_ERROR, wxT("journal mode not accepted: ") + mode.GetAsString(0));
            mode.Finalize();
        } else {
            wxSQLite3ResultSet mode = ExecuteQuery("PRAGMA journal_mode;");
            mode.NextRow();
            mode.Finalize();
        }
        ExecuteUpdate("PRAGMA synchronous=EXTRA;");
        if (m_progress)
            SetProgressHandler(m_progress, m_progressInstructions);
        static std::atomic<std::uint64_t> openings{0};
        m_opening = ++openings;
    } catch (...) {
        Close();
        throw;
    }
}

namespace {

wxString JournalModeAfter(Database& db, const char* pragma)
{
    wxSQLite3ResultSet mode = db.ExecuteQuery(pragma);
    const wxString answer = mode.NextRow() ? mode.GetAsString(0).Lower() : wxString();
    mode.Finalize();
    return answer;
}

} // namespace

bool Database::UseWriteAheadLog()
{
    try {
        return JournalModeAfter(*this, "PRAGMA journal_mode=WAL;") == wxT("wal");
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
    return false;
}

bool Database::LeaveWriteAheadLog()
{
    // Another connection that still reads the log makes the switch wait for
    // the busy time-out: it is not waited for, that connection's own close
    // does it.
    bool left = false;
    try {
        SetBusyTimeout(0);
        left = JournalModeAfter(*this, "PRAGMA journal_mode=DELETE;") == wxT("delete");
    } catch (const wxSQLite3Exception& e) {
        if ((e.GetErrorCode() & 0xff) != SQLITE_BUSY && (e.GetErrorCode() & 0xff) != SQLITE_LOCKED)
            KORVALIN_REPORT_SQL(e);
    }
    return left;
}

bool Database::QuickCheck(wxString* problem)
{
    try {
        wxSQLite3ResultSet rs = ExecuteQuery("PRAGMA quick_check(1);");
        const wxString first = rs.NextRow() ? rs.GetAsString(0) : wxString(wxT("no answer"));
        if (first == wxT("ok"))
            return true;
        if (problem)
            *problem = first;
        return false;
    } catch (const wxSQLite3Exception& e) {
        // Pages that SQLite cannot even walk come back as an error, not as rows.
        const int code = e.GetErrorCode() & 0xff;
        if (code != SQLITE_CORRUPT && code != SQLITE_NOTADB)
            throw;
        if (problem)
            *problem = e.GetMessage();
        return false;
    }
}

ChangeStamp Database::GetChangeStamp()
{
    ChangeStamp stamp;
    auto* db = static_cast<sqlite3*>(GetDatabaseHandle());
    if (!db || !IsOpen() || m_opening == 0)
        return stamp;
    // The count before the version: a write between the two then shows in
    // the next stamp's count, never only in this one's version.
    const std::int64_t own = sqlite3_total_changes64(db);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA data_version;", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return stamp;
    }
    if (sqlite3_step(st) == SQLITE_ROW) {
        stamp.dataVersion = sqlite3_column_int64(st, 0);
        stamp.ownChanges = own;
        stamp.opening = m_opening;
    }
    sqlite3_finalize(st);
    return stamp;
}

bool Database::IsReadOnly()
{
    auto* db = static_cast<sqlite3*>(GetDatabaseHandle());
    return db && sqlite3_db_readonly(db, "main") == 1;
}

int Database::SystemErrno()
{
    auto* db = static_cast<sqlite3*>(GetDatabaseHandle());
    return db ? sqlite3_system_errno(db) : 0;
}

int Database::LastErrorCode()
{
    auto* db = static_cast<sqlite3*>(GetDatabaseHandle());
    return db ? sqlite3_extended_errcode(db) : SQLITE_OK;
}

bool CachedStatement::IsInitated() const
{
    if (!m_initiated)
        return false;
    bool ok = m_statement.IsOk();
    wxASSERT_MSG(ok, wxT("cached statement initiated but not usable"));
    return ok;
}

void CachedStatement::Set(const wxSQLite3Statement& statement)
{
    Finalize();
    m_statement = statement;
    m_initiated = true;
}

void CachedStatement::Finalize()
{
    if (!m_initiated)
        return;
    try {
        m_statement.Finalize();
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
    m_initiated = false;
}

void ReportSQLiteException(const wxSQLite3Exception& e, const char* file, int line)
{
    const int primary = e.GetErrorCode() & 0xff;
    if (primary == SQLITE_FULL || primary == SQLITE_READONLY || primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
        const std::string key = "sqlite:" + std::to_string(primary);
        ZEL_LOG_REPEATABLE_AS(wxLOG_Error, key.c_str(), "**** wxSQLite3 EXCEPTION code=%d, msg=%s FILE:%s:%d",
                          e.GetErrorCode(), static_cast<const char*>(e.GetMessage().mb_str(wxConvLibc)),
                          BaseName(file), line);
        return;
    }
    wxLogError("**** wxSQLite3 EXCEPTION code=%d, msg=%s FILE:%s:%d", e.GetErrorCode(), e.GetMessage(), BaseName(file),
               line);
}

void ReportOtherException(const char* file, int line)
{
    wxLogError("Exception: %s:%d", BaseName(file), line);
}

void Database::RollbackQuietly()
{
    try {
        if (IsOpen() && !GetAutoCommit())
            Rollback();
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
}

} // namespace korvalin
