#include "storage/database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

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

void Database::OpenFile(const wxString& path, int flags)
{
    Open(path, wxEmptyString, flags);
    try {
        // Durability: a rollback journal (journal_mode=DELETE) with
        // synchronous=FULL. Every COMMIT syncs the journal and then the database
        // file before it returns, so a measure whose transaction committed is on
        // the card when the power goes, and an interrupted transaction is rolled
        // back from the hot journal at the next open. A rollback journal rather
        // than WAL because the data card is FAT and project folders are copied
        // to USB memory as plain files: with WAL, committed rows could sit in a
        // -wal file that a copy of project.db alone would leave behind.
        // journal_mode is read back: it also makes SQLite read the file header,
        // so a file that is not a database fails here rather than later.
        wxSQLite3ResultSet mode = ExecuteQuery("PRAGMA journal_mode=DELETE;");
        if (mode.NextRow() && mode.GetAsString(0).Lower() != wxT("delete"))
            throw wxSQLite3Exception(SQLITE_ERROR, wxT("journal mode not accepted: ") + mode.GetAsString(0));
        mode.Finalize();
        ExecuteUpdate("PRAGMA synchronous=FULL;");
        if (m_progress)
            SetProgressHandler(m_progress, m_progressInstructions);
    } catch (...) {
        Close();
        throw;
    }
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
    std::fprintf(stderr, "**** wxSQLite3 EXCEPTION code=%d, msg=%s FILE:%s:%d\n",
                 e.GetErrorCode(), static_cast<const char*>(e.GetMessage().mb_str(wxConvLibc)),
                 BaseName(file), line);
}

void ReportOtherException(const char* file, int line)
{
    std::fprintf(stderr, "Exception: %s:%d\n", BaseName(file), line);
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
