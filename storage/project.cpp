#include "storage/project.h"
#include "storage/raw_file_collector.h"

#include "core/repeat_report.h"
#include "core/str_mgr.h"
#include "storage/removable.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/thread.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "storage/project"

namespace korvalin {

namespace {

const wxChar* const kTrace = wxT("Project");

// The writable connections this process holds on each project file. The
// first opening judges the file and moves it to a write-ahead log; the
// others share that verdict; the last close takes the file back to a
// rollback journal and stamps it closed cleanly.
struct OpenProjectFiles {
    std::mutex lock;
    std::map<std::string, int> count;
};

OpenProjectFiles& OpenFiles()
{
    static OpenProjectFiles files;
    return files;
}

// One key for every spelling of the file's path.
std::string FileKey(const wxFileName& file)
{
    std::error_code ec;
    const std::filesystem::path p(std::string(file.GetFullPath().fn_str()));
    const std::filesystem::path absolute = std::filesystem::absolute(p, ec);
    return (ec ? p : absolute).lexically_normal().string();
}

uint32_t BigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The file header's change counter, which every commit in a rollback
// journal moves on by one; 0 when the header cannot be read.
uint32_t ChangeCounter(const std::string& path, uint32_t* stamp = nullptr, bool* rollbackJournal = nullptr)
{
    unsigned char h[100];
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(h), sizeof h) || std::memcmp(h, "SQLite format 3", 16) != 0)
        return 0;
    if (stamp)
        *stamp = BigEndian32(h + 60);
    if (rollbackJournal)
        *rollbackJournal = h[18] == 1 && h[19] == 1;
    return BigEndian32(h + 24);
}

// Whether the last connection to the file closed it cleanly: the file is in
// a rollback journal with none beside it, and the stamp of that close (the
// user version) equals the change counter, which any later commit, by this
// program or any other, would have moved past it. A power cut, a kill or a
// crash leaves the write-ahead log in the header, or the stamp behind.
bool LastCloseWasClean(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string journal = path + "-journal";
    if (fs::exists(path + "-wal", ec) || (fs::exists(journal, ec) && fs::file_size(journal, ec) != 0))
        return false;
    uint32_t stamp = 0;
    bool rollback = false;
    const uint32_t counter = ChangeCounter(path, &stamp, &rollback);
    return rollback && counter != 0 && stamp == counter;
}

// The last connection's close, after the file is back in a rollback
// journal: the stamp is written in a commit of its own, which moves the
// counter on to it.
void StampCleanClose(Database& db, const std::string& path)
{
    const uint32_t counter = ChangeCounter(path);
    if (counter == 0)
        return;
    try {
        db.ExecuteUpdate(wxString::Format(wxT("PRAGMA user_version=%d;"), int32_t(counter + 1)));
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
}

} // namespace

Project::Project() = default;

Project::Project(const Project& other)
    : m_lastSessionId(other.m_lastSessionId),
      m_folder(other.m_folder),
      m_displayName(other.m_displayName),
      m_taskCount(other.m_taskCount),
      m_diskSize(other.m_diskSize)
{
}

Project& Project::operator=(const Project& other)
{
    if (this == &other)
        return *this;
    CloseDB();
    m_lastSessionId = other.m_lastSessionId;
    m_folder = other.m_folder;
    m_displayName = other.m_displayName;
    m_taskCount = other.m_taskCount;
    m_diskSize = other.m_diskSize;
    return *this;
}

Project::~Project()
{
    CloseDB();
}

void Project::SetFolder(const wxString& dirPath)
{
    CloseDB();
    m_folder = wxFileName::DirName(dirPath);
}

wxString Project::GetDirectoryPath() const
{
    return m_folder.GetFullPath();
}

wxString Project::GetFilePath(const wxString& fileName) const
{
    wxFileName f(m_folder);
    f.SetFullName(fileName);
    return f.GetFullPath();
}

wxFileName Project::GetDBFileName() const
{
    wxFileName f(m_folder);
    f.SetFullName(wxT("project.db"));
    return f;
}

Database& Project::GetDB(bool noSchemaUpdate)
{
    if (m_db.IsOpen())
        return m_db;
    if (!m_folder.IsOk() || m_folder.GetPath().empty()) {
        // Without a folder the file name would be taken from the working
        // directory; leave the connection closed instead (said once, then
        // counted: every use of the connection asks again).
        ZEL_LOG_REPEATABLE(wxLOG_Error, "Project: no project folder, database not opened");
        return m_db;
    }
    m_damaged = false;
    m_damage.clear();
    m_readOnly = false;
    m_schemaCurrent = false;
    const std::string path = FileKey(GetDBFileName());
    OpenProjectFiles& files = OpenFiles();
    std::unique_lock<std::mutex> lock(files.lock);
    // Another connection of the program has the file open: it was judged
    // when that one opened it, and it keeps its write-ahead log.
    const auto open = files.count.find(path);
    const bool shared = open != files.count.end() && open->second > 0;
    const bool clean = shared || LastCloseWasClean(path);
    try {
        m_db.OpenFile(GetDBFileName().GetFullPath(), Database::kOpenFlags, Database::Journal::KeepJournal);
    } catch (const wxSQLite3Exception& e) {
        const int code = e.GetErrorCode() & 0xff;
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
            // Not even its header can be read: nothing of it is usable.
            MarkDamaged(e.GetMessage());
            return m_db;
        }
        wxLogDebug(wxT("Database path #%s#"), GetDBFileName().GetFullPath());
        KORVALIN_REPORT_SQL(e);
        return m_db;
    }
    // Reading every page of a large file takes most of a second on the card:
    // only a file that was not closed cleanly (or was written by another
    // program since) is read whole.
    if (!clean)
        CheckOpenedFile();
    if (m_damaged || !m_db.IsOpen())
        return m_db;
    if (m_db.IsReadOnly()) {
        m_readOnly = true;
        NoteDataCardReadOnly(GetDBFileName().GetFullPath());
        return m_db;
    }
    if (shared || m_db.UseWriteAheadLog()) {
        ++files.count[path];
        m_openFileKey = path;
    }
    lock.unlock();
    if (!noSchemaUpdate) {
        // A file without any table (made by opening a folder that had no
        // database, or left by a creation that failed) gets the schema;
        // upgrading it would fail on every opening and leave it unusable.
        if (IsEmptyDatabase())
            CreateNewDB();
        else
            UpdateSchema();
    }
    return m_db;
}

void Project::CheckOpenedFile()
{
    wxString problem;
    try {
        if (m_db.QuickCheck(&problem))
            return;
    } catch (const wxSQLite3Exception& e) {
        // Not a verdict on the file (busy, I/O): use it as before.
        KORVALIN_REPORT_SQL(e);
        return;
    }
    MarkDamaged(problem);
    // Read-only from here on: no write of any part of the program (values,
    // log rows, schema steps) can change the damaged file, and what SQLite
    // can still read stays readable.
    CloseDB();
    try {
        m_db.OpenFile(GetDBFileName().GetFullPath(), WXSQLITE_OPEN_READONLY | WXSQLITE_OPEN_FULLMUTEX);
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
}

void Project::MarkDamaged(const wxString& problem)
{
    m_damaged = true;
    m_damage = wxString::Format(wxT("Project database %s is damaged (%s); nothing is written into it"),
                                GetDBFileName().GetFullPath(), problem);
    // A file that cannot be opened is tried again at every use: said once
    // by each project object, whatever road opened it.
    if (m_damage == m_damageSaid)
        return;
    m_damageSaid = m_damage;
    wxLogError("Project: %s", m_damage);
    wxLogError(wxT("%s"), m_damage);
}

bool Project::IsDamaged(wxString* problem) const
{
    if (m_damaged && problem)
        *problem = m_damage;
    return m_damaged;
}

bool Project::RefuseWriteIfDamaged(const char* what)
{
    GetDB();
    wxString why;
    if (m_damaged)
        why = m_damage;
    else if (m_readOnly)
        why = wxString::Format(wxT("data card is read-only (%s cannot be written)"), GetDBFileName().GetFullPath());
    else
        return false;
    wxLogError("Project: %s not stored: %s", what, why);
    wxLogError(wxT("%s not stored: %s"), wxString(what), why);
    return true;
}

bool Project::IsEmptyDatabase()
{
    try {
        return m_db.ExecuteScalar("SELECT count(*) FROM sqlite_master;") == 0;
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
    return false;
}

void Project::CloseDB()
{
    if (!m_db.IsOpen())
        return;
    for (CachedStatement& s : m_statements)
        s.Finalize();
    if (!m_openFileKey.empty()) {
        const std::string path = m_openFileKey;
        m_openFileKey.clear();
        OpenProjectFiles& files = OpenFiles();
        std::lock_guard<std::mutex> lock(files.lock);
        auto it = files.count.find(path);
        if (it != files.count.end() && --it->second <= 0) {
            files.count.erase(it);
            if (m_db.GetAutoCommit() && m_db.LeaveWriteAheadLog())
                StampCleanClose(m_db, path);
        }
    }
    try {
        m_db.Close();
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
    }
}

CachedStatement& Project::GetCachedStatement(int index)
{
    wxASSERT(index >= 0 && index < kCachedStatementCount);
    return m_statements[index];
}

void Project::ShowStatus(const wxString& status)
{
    const SchemaProgressHandler* handler = g_schemaProgressHandlerSeam.Get();
    if (handler && *handler)
        (*handler)(status);
}

void Project::ReportSchemaFailure(const wxSQLite3Exception& e, const char* file, int line)
{
    wxLogDebug(wxT("Project: Dir=%s Name=%s "), GetDirectoryPath(), m_displayName);
    wxLogDebug(wxT("Database path #%s#"), GetDBFileName().GetFullPath());
    ReportSQLiteException(e, file, line);
}

bool Project::ApplySQLStatements(const StatementList& list, int statusStringId)
{
    wxLogDebug(wxT("ApplySQL Statements %s"), list.name);
    if (!list.statements[0])
        return true;

    const bool mainThread = wxThread::IsMain();
    unsigned shown = 0;
    for (size_t i = 0;; ++i) {
        const unsigned p = unsigned(i * 100 / list.capacity);
        if (p != shown && mainThread) {
            ShowStatus(FormatStr(statusStringId, wxT("percent"), int(p)));
            shown = p;
        }
        try {
            m_db.ExecuteUpdate(wxString(list.statements[i]));
        } catch (const wxSQLite3Exception&) {
            wxLogDebug(wxT("%s:%d SQL error statement=%s"), list.name, int(i),
                       wxString(list.statements[i]));
            throw;
        }
        if (i + 1 >= list.capacity || !list.statements[i + 1])
            break;
    }
    if (mainThread)
        ShowStatus(wxString());
    return true;
}

namespace {

// Loading and exporting one task read its values by task: without the first
// index every load scans the values of all the project's tasks. The second
// gives a task's datapoints in the order of their ids, the order in which the
// exports write them, so that their rows are sorted one datapoint at a time
// instead of all at once. The third finds a task's towed or logging positions
// without reading those of every borehole log in the project. Added to new
// files and to older ones as they are opened; a file that cannot take them (a
// read-only card) is read as before, only slower.
void AddTaskValueIndex(Database& db)
{
    for (const char* sql : {"CREATE INDEX IF NOT EXISTS DPV_TASKID ON DPV (TaskID);",
                            "CREATE INDEX IF NOT EXISTS DP_ABMN_TASKID ON DP_ABMN (TaskID);",
                            "CREATE INDEX IF NOT EXISTS POSITIONS_TASKTYPE ON Positions (TaskId, PositionType);"}) {
        try {
            if (!db.IsReadOnly())
                db.ExecuteUpdate(sql);
        } catch (const wxSQLite3Exception& e) {
            wxLogDebug(wxT("Project: no task index: %s"), e.GetMessage());
        }
    }
}

} // namespace

bool Project::ApplyListInOwnTransaction(Database& db, const StatementList& list)
{
    try {
        db.Begin();
        ApplySQLStatements(list);
        db.Commit();
        return true;
    } catch (const wxSQLite3Exception& e) {
        ReportSchemaFailure(e, __FILE__, __LINE__);
    } catch (...) {
        KORVALIN_REPORT_OTHER();
    }
    m_db.RollbackQuietly();
    if (wxThread::IsMain())
        ShowStatus(wxString());
    return false;
}

bool Project::CreateNewDB()
{
    wxLogTrace(kTrace, wxT("CreateNewDB"));
    const bool made = ApplyListInOwnTransaction(GetDB(true), kProjectCreateList);
    m_schemaCurrent = made;
    if (made)
        AddTaskValueIndex(m_db);
    return made;
}

int Project::ReadSchemaVersion()
{
    wxSQLite3ResultSet rs =
        m_db.ExecuteQuery("SELECT Version, Comment from ProjectSchemaVersion ORDER BY Version;");
    int version = 0;
    wxString comment;
    while (rs.NextRow()) {
        version = rs.GetInt(0);
        comment = rs.GetAsString(1);
    }
    wxLogDebug(wxT("Database Schema=%d %s"), version, comment);
    return version;
}

bool Project::UpdateSchema()
{
    // Upgrades change the file for every connection; they run where the user
    // sees the progress and nothing is measuring from this connection yet.
    if (!wxThread::IsMain()) {
        const bool current = GuardedCall(false, [&] { return ReadSchemaVersion() >= kProjectSchemaVersion; });
        if (!current)
            wxLogDebug(wxT("Project: %s not upgraded on a worker thread"), GetDBFileName().GetFullPath());
        m_schemaCurrent = current;
        return current;
    }
    wxLogTrace(kTrace, wxT("UpdateSchema"));
    try {
        m_db.Begin();
        const int version = ReadSchemaVersion();
        if (version <= 2) {
            ApplySQLStatements(kProjectStep3List);
            ApplySQLStatements(kProjectStep4List);
        } else if (version == 3) {
            ApplySQLStatements(kProjectStep4List);
        }
        m_db.Commit();
        m_schemaCurrent = true;
        AddTaskValueIndex(m_db);
        return true;
    } catch (const wxSQLite3Exception& e) {
        ReportSchemaFailure(e, __FILE__, __LINE__);
    } catch (...) {
        KORVALIN_REPORT_OTHER();
    }
    m_db.RollbackQuietly();
    ShowStatus(wxString());
    return false;
}

bool Project::MakeEmptyDPVRecalcTable()
{
    wxLogTrace(kTrace, wxT("RecreateDPVRecalcTable"));
    return ApplyListInOwnTransaction(GetDB(), kRecalcList);
}

wxString Project::GetOrCreateUniqID()
{
    const SerialNumberSource* source = g_serialNumberSourceSeam.Get();
    const wxString candidate =
        (source && *source ? (*source)() : wxString()) + wxDateTime::Now().Format(wxT("_%Y%m%d%H%M%S"));
    try {
        Database& db = GetDB();
        db.ExecuteUpdate(
            "CREATE TABLE IF NOT EXISTS PROJECT_UNIQID (ID INTEGER PRIMARY KEY AUTOINCREMENT, UNIQID TEXT);");
        wxSQLite3Statement insert =
            db.PrepareStatement("INSERT OR IGNORE INTO PROJECT_UNIQID (ID, UNIQID) VALUES (1, ?);");
        insert.Bind(1, candidate);
        insert.ExecuteUpdate();
        wxSQLite3ResultSet rs = db.ExecuteQuery("SELECT UNIQID FROM PROJECT_UNIQID WHERE ID=1;");
        if (rs.NextRow())
            return rs.GetAsString(0);
    } catch (const wxSQLite3Exception& e) {
        ReportSchemaFailure(e, __FILE__, __LINE__);
    } catch (...) {
        KORVALIN_REPORT_OTHER();
    }
    return wxString();
}

} // namespace korvalin
