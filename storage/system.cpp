/*
 * Opens the system database and makes it usable, building its schema when the file is new. The
 * constructor tries up to three times: each round closes the last connection, moves a file found
 * damaged out of the way, opens or creates the file, checks it and looks for the schema version
 * table. If that table is missing, CreateSchema writes the tables and users in one transaction.
 * Exceptions are reported and lead to another round, so users of the object must test whether the
 * database is open. A small helper that runs a program and returns its output stands at the end.
 */
#include "storage/system.h"
#include "storage/removable.h"

#include <sqlite3.h>

#include <cstdio>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "core/config.h"
#include "core/process.h"
#include "core/utils.h"
#include "storage/project.h"
#include "storage/schema.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "storage/system"

namespace korvalin {

namespace {

const wxChar* const kTrace = wxT("System");

// The built-in schema in the order it is executed; the null entry is the
// service user's row, whose values come from the configuration.
const wchar_t* const kSystemSchema[] = {
    L"CREATE TABLE IF NOT EXISTS SystemSchemaVersion (Version INTEGER, Comment TEXT);",
    L"INSERT INTO SystemSchemaVersion VALUES(2,'Utveckling');",
    L"CREATE TABLE Users (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Name\" TEXT, \"Password\" TEXT, "
    L"\"Level\" INTEGER, \"Time\" timestamp DEFAULT CURRENT_TIMESTAMP);",
    L"INSERT INTO \"users\" VALUES(null,'Default',null,1,null);",
    nullptr,
    kCommonSchemaStatements[0],
    kCommonSchemaStatements[1],
    kCommonSchemaStatements[2],
    kCommonSchemaStatements[3],
};

// Uppercase digits are refused too. CreateSchema replaces a text that fails this test by the
// default before anything is stored.
bool IsDigestText(const wxString& s)
{
    if (s.length() != 32)
        return false;
    for (wxUniChar c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Only these mean the file itself is unusable; busy, locked, I/O and
// permission errors leave it alone.
bool IsDamaged(const wxSQLite3Exception& e)
{
    return e.GetErrorCode() == SQLITE_NOTADB || e.GetErrorCode() == SQLITE_CORRUPT;
}

// Keeps a damaged file (and its journal, which must not be replayed into a
// new file) beside the new one rather than deleting it.
void MoveAside(const wxString& path)
{
    if (!wxFileName::FileExists(path))
        return;
    const wxString stem = path + wxDateTime::Now().Format(wxT(".damaged-%Y%m%d-%H%M%S"));
    wxString target = stem;
    // The name carries the time to the second; if it or its journal name is taken, _1, _2 and so
    // on are tried, so both files can keep matching names.
    for (int n = 1; wxFileName::Exists(target) || wxFileName::Exists(target + wxT("-journal")); ++n)
        target = wxString::Format(wxT("%s_%d"), stem, n);
    // The last argument forbids overwriting. When the rename fails the journal is not moved
    // either, as it belongs with the file that stayed.
    if (!wxRenameFile(path, target, false)) {
        wxLogError("System: Failed to move damaged system database %s aside", path);
        return;
    }
    wxLogWarning("System: damaged system database moved to %s", target);
    const wxString journal = path + wxT("-journal");
    if (wxFileName::FileExists(journal))
        wxRenameFile(journal, target + wxT("-journal"), false);
}

} // namespace

System::System()
{
    wxLogTrace(kTrace, wxT("Constructor"));
    m_db.SetOwner("Systemdb");

    const wxString path = Project::GetSystemDBPath();
    const wxString folder = wxFileName(path).GetPath();
    // An existing folder is enough, even when the helper reports failure. Without a folder the
    // attempts below fail in turn and the database ends up closed.
    if (!EnsureStorageDirExists(folder) && !wxFileName::DirExists(folder))
        wxLogError("System: Failed to create directory (%s)", folder);

    bool damaged = false;
    // A round ends in return once the database is usable. Any other outcome goes to the next
    // round, with damaged set when the file should be replaced first.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The connection from the previous round must be closed before the file under it is
        // renamed.
        if (m_db.IsOpen())
            m_db.Close();
        if (damaged) {
            MoveAside(path);
            damaged = false;
        }

        try {
            // The create flag turns a missing file into an empty database, which passes the checks
            // below and then gets the schema.
            m_db.OpenFile(path, WXSQLITE_OPEN_READWRITE | WXSQLITE_OPEN_CREATE);
            if (!m_db.IsOpen())
                wxLogError("System: Failed to open system database (%s)", path);
        } catch (const wxSQLite3Exception& e) {
            KORVALIN_REPORT_SQL(e);
            wxLogError("System: Failed to create/open system.db (%s)", folder);
            damaged = IsDamaged(e);
        } catch (...) {
            KORVALIN_REPORT_OTHER();
            wxLogError("System: Create database from schema Got UNK EXCEPTION");
        }
        if (!m_db.IsOpen()) {
            wxLogError("system.db not open - retry file creation");
            continue;
        }
        // This does not end the round: a read-only file that already has its schema can still be
        // used for reading.
        if (m_db.IsReadOnly())
            NoteDataCardReadOnly(path);

        // A file whose first page is sound opens and answers the count below
        // even when the rest is damaged; every later query would then fail.
        // The whole file is checked before it is used.
        try {
            // The check gives its verdict in two ways: a false result marks the file as damaged,
            // while an exception just leads to another try with the same file.
            wxString problem;
            if (!m_db.QuickCheck(&problem)) {
                wxLogError("System: system database %s is damaged (%s)", path, problem);
                wxLogError(wxT("System database %s is damaged (%s); it is moved aside and made anew"), path,
                           problem);
                damaged = true;
                continue;
            }
        } catch (const wxSQLite3Exception& e) {
            KORVALIN_REPORT_SQL(e);
            continue;
        }

        long count = 0;
        try {
            // The result set is gone by the end of this block, so no statement is still open when
            // the schema is created or the file is closed.
            wxSQLite3ResultSet rs = m_db.ExecuteQuery(
                "select count(*) from sqlite_master where type='table' and name = 'SystemSchemaVersion';");
            if (rs.NextRow())
                rs.GetAsString(0).ToLong(&count);
            wxLogDebug(wxT("system.db select count(*) %ld"), count);
            wxLogDebug(wxT("system.db ok"));
        } catch (const wxSQLite3Exception& e) {
            KORVALIN_REPORT_SQL(e);
            wxLogDebug(wxT("system.db file not ok"));
            damaged = IsDamaged(e);
            continue;
        }
        // The version table is taken as proof of a complete schema. That holds because
        // CreateSchema commits all of its statements together.
        if (count > 0)
            return;

        wxLogDebug(wxT("system.db SchemaTable does not exist"));
        wxLogDebug(wxT("System: Creating system DB file from builtin schema"));
        try {
            if (CreateSchema())
                return;
        } catch (const wxSQLite3Exception& e) {
            KORVALIN_REPORT_SQL(e);
            damaged = IsDamaged(e);
        } catch (...) {
            KORVALIN_REPORT_OTHER();
        }
        try {
            // Autocommit is off while the transaction of CreateSchema is still open. Undoing it
            // keeps tables of a half-made schema out of the file, where they would make the next
            // CREATE TABLE fail.
            if (!m_db.GetAutoCommit())
                m_db.Rollback();
        } catch (const wxSQLite3Exception& e) {
            KORVALIN_REPORT_SQL(e);
        }
    }
    // Reached only when no round succeeded. GetDB().IsOpen() is then false, which is how callers
    // learn of the failure.
    if (m_db.IsOpen())
        m_db.Close();
}

bool System::CreateSchema()
{
    wxString digest = ReadConfigText(kServicePasswordDigestKey, kServicePasswordDigestDefault);
    if (!IsDigestText(digest)) {
        wxLogWarning("System: %s is not 32 lowercase hexadecimal digits, using the default", kServicePasswordDigestKey);
        digest = kServicePasswordDigestDefault;
    }
    const int level = ReadConfigInt(kServiceUserLevelKey, kServiceUserLevelDefault);

    // Either the whole schema is stored or none of it. The version table is created first, so
    // without the transaction a break halfway would leave a file that looks complete.
    m_db.Begin();
    // Statements are cut at each ';' collected, across entries.
    wxString pending;
    for (const wchar_t* entry : kSystemSchema) {
        if (!entry) {
            // Runs after the Users table and its first row exist, so the service user gets ID 2.
            // The configured values are bound, not pasted into the text.
            wxSQLite3Statement insert =
                m_db.PrepareStatement("INSERT INTO \"users\" VALUES(null,'ORVA',?,?,null);");
            insert.Bind(1, digest);
            insert.Bind(2, level);
            insert.ExecuteUpdate();
            continue;
        }
        // The cut does not look at quotes, so no literal in the schema may contain a semicolon.
        // Text after the last semicolon of an entry is carried into the next one, and would not
        // run if no further semicolon came.
        for (const wchar_t* p = entry; *p; ++p) {
            pending += wxUniChar(*p);
            if (*p == L';') {
                m_db.ExecuteUpdate(pending);
                pending.clear();
            }
        }
    }
    m_db.Commit();

#if wxDEBUG_LEVEL
    {
        // Compiled only with wxWidgets debugging on; it reads the row back to confirm that the
        // digest arrived unchanged.
        wxSQLite3ResultSet rs = m_db.ExecuteQuery("SELECT Password FROM Users WHERE Name='ORVA';");
        wxASSERT_MSG(rs.NextRow() && rs.GetAsString(0) == digest, wxT("service user not stored"));
    }
#endif
    wxLogDebug(wxT("System: System database file was created"));
    return true;
}

System::~System()
{
    wxLogTrace(kTrace, wxT("Destructor"));
    try {
        if (m_db.IsOpen())
            m_db.Close();
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
}

std::string RunShellCommand(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return std::string();
    const ProcessResult r = RunProgram(argv);
    // An empty result can mean no arguments, a program that did not start, or one that wrote
    // nothing; callers cannot tell these apart.
    if (!r.started)
        return std::string();
    return r.output;
}

} // namespace korvalin
