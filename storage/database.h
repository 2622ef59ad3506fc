#ifndef KORVALIN_STORAGE_DATABASE_H
#define KORVALIN_STORAGE_DATABASE_H

// The SQLite connection used by every database of the program (project
// databases, the system database) and the holder of a prepared statement that
// is kept between uses.
//
// SQL errors surface as wxSQLite3Exception. Each storage operation catches them
// at its own boundary, prints them with ReportSQLiteException (or
// ReportOtherException for anything else), rolls back its own transaction and
// returns its failure value.

#include <cstdint>
#include <type_traits>

#include "storage/change_stamp.h"

#include <wx/string.h>
#include <wx/wxsqlite3.h>

namespace korvalin {

// Asked every so many virtual-machine instructions while a statement runs;
// a non-zero result interrupts the statement.
class DatabaseProgressHandler {
public:
    virtual int OnProgress() = 0;

protected:
    ~DatabaseProgressHandler() = default;
};

class Database : public wxSQLite3Database {
public:
    // Flags of every connection the program opens: read-write, create when
    // missing, SQLite's serialized mode (one connection is shared by the
    // measuring threads and the user interface).
    static constexpr int kOpenFlags =
        WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE | WXSQLITE_OPEN_FULLMUTEX;

    Database();
    ~Database() override;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Who opened the connection ("Systemdb", a project user's text).
    // A null text empties it; others are converted with the locale's
    // multibyte conversion.
    void SetOwner(const char* owner);
    const wxString& GetOwner() const { return m_owner; }

    // Installs (or, with a null handler, removes) SQLite's progress callback.
    // A handler set before the file is opened is installed by OpenFile.
    void SetProgressHandler(DatabaseProgressHandler* handler, int instructions);

    // How a connection keeps its transactions: a rollback journal beside the
    // file, or (project databases while they are open) a write-ahead log
    // that the caller switches to with UseWriteAheadLog once it has judged
    // the file. KeepJournal leaves the file's own mode as it is.
    enum class Journal { Rollback, KeepJournal };

    // Opens the file with kOpenFlags (or the given flags), no encryption key,
    // and sets the journal and sync mode that keep every committed transaction
    // across a power cut (see the .cpp). Throws wxSQLite3Exception; on a failure
    // after the file was opened the connection is closed again.
    void OpenFile(const wxString& path, int flags = kOpenFlags, Journal journal = Journal::Rollback);

    // Moves the open file to a write-ahead log (true when it is in one) and
    // back to a rollback journal (true when it is back; false while another
    // connection still uses the log, or on an error, which is reported).
    bool UseWriteAheadLog();
    bool LeaveWriteAheadLog();

    // SQLite's quick integrity check of the whole open file (every page is
    // read, indexes are not compared with their tables). False when the file
    // is damaged; problem then holds SQLite's first complaint. Errors that
    // say nothing about the file (busy, I/O) are thrown.
    bool QuickCheck(wxString* problem);
    // The open file can only be read (SQLite opens a file it may not write
    // read-only without a word).
    bool IsReadOnly();
    // The errno of the last system call of this connection that failed (0
    // when none did): what a failed statement's file I/O was told.
    int SystemErrno();
    // SQLite's extended result code of the last statement that failed on
    // this connection (SQLITE_OK when the last one did not).
    int LastErrorCode();

    // This connection's change stamp (storage/change_stamp.h). Runs one
    // pragma; never throws (an error gives an unknown stamp).
    ChangeStamp GetChangeStamp();

    // Rolls back the open transaction, if any, after a failed step. SQLite may
    // already have rolled back on its own; an error of the rollback itself is
    // reported, never thrown.
    void RollbackQuietly();

    // Runs fn in a transaction of its own when the connection has none open,
    // else inside the caller's transaction, which is neither committed nor
    // rolled back here. An exception from fn (or from the commit) propagates
    // after the own transaction was rolled back. When fn returns a bool, false
    // rolls the own transaction back as well, and the result is passed on.
    template <class Fn>
    auto InTransaction(Fn&& fn) -> decltype(fn());

private:
    wxString m_owner;
    DatabaseProgressHandler* m_progress = nullptr;
    int m_progressInstructions = 0;
    // Counted over the process at each OpenFile; 0 while none succeeded.
    std::uint64_t m_opening = 0;
};

// A prepared statement that its owner keeps between uses. Belongs to the
// owner of the database it was prepared on and must be finalized before that
// database is closed.
class CachedStatement {
public:
    CachedStatement() = default;
    ~CachedStatement() { Finalize(); }
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;

    // Whether a usable statement is held.
    bool IsInitated() const;
    // Stores a freshly prepared statement.
    void Set(const wxSQLite3Statement& statement);
    void Reset() { m_statement.Reset(); }
    void ClearBindings() { m_statement.ClearBindings(); }
    void Finalize();
    wxSQLite3Statement& Statement() { return m_statement; }

private:
    bool m_initiated = false;
    mutable wxSQLite3Statement m_statement;  // IsOk() is not const
};

// The two lines every storage operation prints on standard error when it
// catches an error. file is a source path; only its last component is printed.
// Errors of the medium (full, read-only, I/O, a file that cannot be opened)
// are said once per code however many operations meet them (core/repeat_report).
void ReportSQLiteException(const wxSQLite3Exception& e, const char* file, int line);
void ReportOtherException(const char* file, int line);

#define KORVALIN_REPORT_SQL(e) ::korvalin::ReportSQLiteException((e), __FILE__, __LINE__)
#define KORVALIN_REPORT_OTHER() ::korvalin::ReportOtherException(__FILE__, __LINE__)

// The boundary of a storage operation: runs fn and returns its result; an
// exception is printed with the line of the caller and gives failure instead.
// Nothing is thrown on.
template <class R, class Fn>
R GuardedCall(R failure, Fn&& fn, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    try {
        return fn();
    } catch (const wxSQLite3Exception& e) {
        ReportSQLiteException(e, file, line);
    } catch (...) {
        ReportOtherException(file, line);
    }
    return failure;
}

template <class Fn>
auto Database::InTransaction(Fn&& fn) -> decltype(fn())
{
    using Result = decltype(fn());
    static_assert(std::is_void_v<Result> || std::is_same_v<Result, bool>, "a step returns nothing or bool");
    if (!GetAutoCommit())
        return fn();
    Begin();
    try {
        if constexpr (std::is_void_v<Result>) {
            fn();
            Commit();
        } else {
            const bool done = fn();
            if (done)
                Commit();
            else
                Rollback();
            return done;
        }
    } catch (...) {
        try {
            Rollback();
        } catch (...) {
            // The connection may already have rolled back on its own.
        }
        throw;
    }
}

} // namespace korvalin

#endif
