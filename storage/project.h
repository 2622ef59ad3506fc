#ifndef KORVALIN_STORAGE_PROJECT_H
#define KORVALIN_STORAGE_PROJECT_H

// One project folder on the data card and its database connection, with the
// schema operations of project.db (creation, upgrade to the current version,
// the re-analysis table, the project's unique id).
//
// A Project is a handle: many copies may stand for the same folder, each with
// its own connection. Copying takes the folder and the cached counts, never the
// connection or prepared statements.

#include <cstdint>
#include <functional>

#include <wx/filename.h>
#include <wx/string.h>

#include "core/str_ids.h"
#include "storage/database.h"
#include "storage/schema.h"

namespace korvalin {

class Project {
public:
    static constexpr int kCachedStatementCount = 6;

    // Shows a status text while a statement list runs on the main thread: the
    // list's status string with each new whole percent, then an empty text to
    // clear it. The user interface installs one that shows the text as a
    // status message of the main frame; without one nothing is shown.
    using SchemaProgressHandler = std::function<void(const wxString& status)>;
    static void SetSchemaProgressHandler(SchemaProgressHandler handler);

    // Source of the instrument serial number that starts the project's
    // unique id; the instrument installs it. Without one the id starts with
    // an empty serial number.
    using SerialNumberSource = std::function<wxString()>;
    static void SetSerialNumberSource(SerialNumberSource source);

    // File of the system database (configuration key /Instrument/SystemDBPath),
    // read at every call.
    static wxString GetSystemDBPath();

    Project();
    Project(const Project& other);
    Project& operator=(const Project& other);
    ~Project();

    // Points this object at a project folder (closing any open connection)
    // without touching the card.
    void SetFolder(const wxString& dirPath);
    const wxFileName& GetFolder() const { return m_folder; }
    wxString GetDirectoryPath() const;
    wxString GetFilePath(const wxString& fileName) const;
    wxFileName GetDBFileName() const;
    const wxString& GetDisplayName() const { return m_displayName; }

    // The connection to project.db, opened on first use; unless noSchemaUpdate
    // is set an older file is upgraded on opening (on the main thread only).
    // An open failure is reported and the closed connection returned, so later
    // statements on it fail in the library like any other SQL error.
    Database& GetDB(bool noSchemaUpdate = false);
    // Finalizes the cached statements, then closes the connection.
    void CloseDB();

    // Prepared statements kept for the life of the connection: 0 and 1 for the
    // value writer, 2 to 4 for the datapoint tables, 5 for the Measures insert.
    CachedStatement& GetCachedStatement(int index);

    // Fills a new, empty project.db with the creation list in one
    // transaction. False (and nothing applied) when a statement failed.
    bool CreateNewDB();
    // Brings a version 2 or 3 file up to version 4 in one transaction on the
    // main thread; other threads leave the file as it is. False when the
    // version could not be read or a step failed; the file is then unchanged
    // and the next opening tries again.
    bool UpdateSchema();
    // Highest version in ProjectSchemaVersion (0 when it has no rows). Throws.
    int ReadSchemaVersion();
    // Runs a statement list on the open connection inside the caller's
    // transaction, showing progress with the string statusStringId (its
    // placeholder [percent] filled) on the main thread. Throws the first SQL
    // error after logging the failing statement.
    bool ApplySQLStatements(const StatementList& list,
                            int statusStringId = strid::STATUSBAR_CREATING_PROJECT_XX_PERCENT);
    // Makes DPV_RECALC an empty copy of the DPV layout. False on an SQL error.
    bool MakeEmptyDPVRecalcTable();
    // The project's unique id, made once from the serial number and the local
    // time and kept in PROJECT_UNIQID. Empty when it cannot be read.
    wxString GetOrCreateUniqID();

    int GetLastSessionId() const { return m_lastSessionId; }
    void SetLastSessionId(int id) { m_lastSessionId = id; }

private:
    void ReportSchemaFailure(const wxSQLite3Exception& e, const char* file, int line);
    void ShowStatus(const wxString& status);
    void RollbackQuietly();

    int m_lastSessionId = -1;
    wxFileName m_folder;
    wxString m_displayName;
    Database m_db;
    int m_taskCount = -1;
    uint64_t m_diskSize = 0;
    CachedStatement m_statements[kCachedStatementCount];
};

} // namespace korvalin

#endif
