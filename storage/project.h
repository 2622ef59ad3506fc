#ifndef KORVALIN_STORAGE_PROJECT_H
#define KORVALIN_STORAGE_PROJECT_H

// One project folder on the data card and its database connection, with the
// schema operations of project.db (creation, upgrade to the current version,
// the re-analysis table, the project's unique id).
//
// A Project is a handle: many copies may stand for the same folder, each with
// its own connection. Copying takes the folder and the cached counts, never the
// connection or prepared statements.
//
// Folder layout on the data card:
//   projects folder/active_project.txt   full path of the active project's folder
//   project folder/project.db            the project database
//   project folder/project_name.txt      the display name (UTF-8, no line end)
//   project folder/RawData/              raw sample files and phase lists
//   project folder/m/                    diagnostic dump files
//   project folder/timingdetails.log     timing trace
// A new project's folder is named after its display name; renaming a listed
// project changes only its display name. The project whose display name is
// "Templates" holds the task templates and is hidden from ordinary lists.
//
// Process-wide state: the list of known projects (read from the card once),
// the active folder and the kept templates project share one recursive lock;
// the cached active task id has its own. That lock is never held while the
// measure manager or the workers are told of a change.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/string.h>

#include "core/scoped_install.h"
#include "core/str_ids.h"
#include "storage/database.h"
#include "storage/schema.h"
#include "storage/timing_details.h"

namespace korvalin {

class CopyObserver;
class ProjectArray;
class RawFileCollector;

class Project {
public:
    static constexpr int kCachedStatementCount = 6;

    // Shows a status text while a statement list runs on the main thread: the
    // list's status string with each new whole percent, then an empty text to
    // clear it. The user interface installs one that shows the text as a
    // status message of the main frame; without one nothing is shown.
    using SchemaProgressHandler = std::function<void(const wxString& status)>;

    // Source of the instrument serial number that starts the project's
    // unique id; the instrument installs it. Without one the id starts with
    // an empty serial number.
    using SerialNumberSource = std::function<wxString()>;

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
    // is set an older file is upgraded on opening (on the main thread only;
    // a connection opened on another thread stays at the file's version until
    // it is closed and opened again on the main thread). An open failure is reported and the closed connection
    // returned, so later statements on it fail in the library like any other
    // SQL error. The integrity check reads the whole file: it runs when the
    // file was not closed cleanly by its last connection (a power cut, a
    // kill, a crash, or a commit of another program since), not when another
    // connection of this program has it open. A file that fails it is reported
    // and kept open read-only: what SQLite can still read stays readable, and
    // nothing is written into it (see IsDamaged); one that is not a database
    // at all is reported damaged and stays closed. A file that can only be
    // read (a read-only data card) is said so and opened without the upgrade.
    Database& GetDB(bool noSchemaUpdate = false);
    // Whether the last opening found project.db damaged; problem (may be
    // null) then gets the text that was reported.
    bool IsDamaged(wxString* problem = nullptr) const;
    // Whether the open connection's file is known to be at the schema version
    // this program writes (false while no connection is open, and for one
    // opened without the upgrade).
    bool IsSchemaCurrent() const { return m_schemaCurrent; }
    // Finalizes the cached statements, then closes the connection. The
    // program's last connection to the file takes it back from its
    // write-ahead log to a rollback journal and stamps it closed cleanly.
    void CloseDB();

    // Prepared statements kept for the life of the connection: 0 and 1 for the
    // value writer, 2 to 4 for the datapoint tables, 5 for the Measures insert.
    CachedStatement& GetCachedStatement(int index);

    // Fills a new, empty project.db with the creation list in one
    // transaction. False (and nothing applied) when a statement failed.
    bool CreateNewDB();
    // Brings a version 2 or 3 file up to version 4 in one transaction on the
    // main thread. True when the file is at the current version afterwards.
    // Other threads leave the file as it is and say false for an older file
    // (nothing was upgraded). False also when the version could not be read
    // or a step failed; the file is then unchanged and the next opening tries
    // again.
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
    // Runs list in a transaction of its own on db (this project's connection);
    // false, with everything rolled back, when a statement failed.
    bool ApplyListInOwnTransaction(Database& db, const StatementList& list);
    // The project's unique id, made once from the serial number and the local
    // time and kept in PROJECT_UNIQID. Empty when it cannot be read.
    wxString GetOrCreateUniqID();

    int GetLastSessionId() const { return m_lastSessionId; }
    void SetLastSessionId(int id) { m_lastSessionId = id; }

    // Who uses this object's connection ("MeasureMgr", "LOG", ...).
    void SetDBOwner(const char* owner) { m_db.SetOwner(owner); }

    // --- Paths ---------------------------------------------------------------
    // /Projects/DirectoryPath, read once and kept (read again while empty).
    static wxString GetProjectsDirectoryPath();
    // /Projects/DirectoryPathRawDataFiles, kept like the above. Raw data always
    // go below the project folder whatever it says.
    static wxString GetRawDataFilesPath();
    // /Instrument/SyncDBPath, read at every call.
    static wxString GetSyncDBPath();
    // /Export/DirectoryPath (the USB export folder), read at every call.
    static wxString GetExportDirectoryPath();
    // Forgets the kept paths so the next calls read the configuration again
    // (after the configuration changed, or the data card was re-mounted).
    static void ForgetKeptPaths();
    static wxString GetTemplatesName() { return wxT("Templates"); }

    wxString GetRawDataDirPath() const;
    wxString GetDebugDumpDirPath() const;

    // True when name may become a folder in the projects folder: not empty,
    // no path separator, not "." or "..", no control characters.
    static bool IsSafeFolderName(const wxString& name);

    // --- Identity and state --------------------------------------------------
    // Whether this folder is the active folder.
    bool IsActive() const;
    // The folder is set, exists and is writable, and the display name is set.
    bool IsValid() const;
    // Total size of the files under the folder; kept for a project that is
    // not active (an active one grows while measuring).
    uint64_t GetDiskSize();
    // Hooks the measure manager calls around a measuring sequence.
    void OnMeasuringStarted() {}
    void OnMeasuringFinished() {}

    // --- Names ---------------------------------------------------------------
    // While the display name is empty: the folder's name, replaced by the
    // text of project_name.txt when that is there and not empty.
    void ReadName();
    // Writes the display name to project_name.txt; false when it cannot.
    bool WriteName();
    // Changes the display name only (renames from the project list).
    bool SetDisplayName(const wxString& name);
    // Renames the folder too when name is a safe folder name; a name that is
    // not changes only the display name. False, with nothing changed, when
    // another folder or file of that name exists (or name is empty).
    bool SetName(const wxString& name);
    // Gives the listed project of this folder the display name name.
    void UpdateListedName(const wxString& name);

    // --- Creating and opening ------------------------------------------------
    // Closes the connection and forgets folder, name and cached counts.
    void Reset();
    // Takes an existing folder as this project and makes sure it has its
    // RawData folder. False when the folder does not exist or RawData cannot
    // be made.
    bool OpenFolder(const wxString& path);
    // Makes a new project folder in the projects folder: name (UTF-8), then
    // name_1, name_2, ...; without a name Project1, Project2, ... in the
    // user's language. A name that is not a safe folder name is made one for
    // the folder and kept as the display name.
    bool MakeNew(const char* name);
    // A new project made with MakeNew (caller owns it), or null.
    static Project* CreateNew(const char* name, const char* owner);
    // Copies of the known projects into out; without templates the projects
    // named "Templates" are left out. Returns how many out holds.
    static int GetProjectList(ProjectArray& out, bool includeTemplates);
    // A new copy (caller owns it) of the first project whose display name
    // equals name ignoring case, or null.
    static Project* Open(const wxString& name);
    // Open, or a new project given that name.
    static Project* OpenOrCreate(const wxString& name);
    // The kept templates project (not the caller's), found or (with create)
    // made on first use; null when there is none.
    static Project* GetTemplatesProject(bool create);
    // Lists the folder at path unless it is listed.
    static bool AddToList(const wxString& path);
    bool Register();
    void Unregister();
    // Forgets every listed project and the templates project; the next list
    // reads the card again.
    static void ReleaseAll();

    // --- The active project --------------------------------------------------
    // Makes this project the active one (see ProjectMgr::MakeActive). lock:
    // take the project list lock (false when the caller holds it).
    bool MakeActive(bool lock);
    // Makes the project listed under name (ignoring case) active, or a new
    // project of that name. False when none could be made or the choice could
    // not be remembered on the card.
    static bool SetActiveProject(const wxString& name);
    // The active project (caller owns it) with the owner text; when its
    // folder is gone the first listed project, or with create a new one,
    // becomes active. Null when there is none.
    static Project* OpenActive(const char* owner, bool create);
    // Forgets the active folder in memory, so that the next OpenActive reads
    // active_project.txt again (a card replaced or re-mounted).
    static void ForgetActiveFolder();
    static int GetCachedActiveTaskID();
    static void SetCachedActiveTaskID(int id);

    // --- Timing trace --------------------------------------------------------
    void EnableTimingDetails() { m_timingOn = true; }
    bool IsTimingDetailsOn() const { return m_timingOn; }
    // Records the message (cut to 255 characters) while the trace is on.
    void AddTimingDetail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends the trace to timingdetails.log while the trace is on.
    void WriteTimingDetails();
    // Writes, then switches the trace off.
    void CloseTimingDetails();
    const TimingDetails& GetTimingDetails() const { return m_timingDetails; }

    // --- Copying and deleting ------------------------------------------------
    // Modification time of project.db; false when it cannot be read.
    bool GetDBModificationTime(wxDateTime& out) const;
    // Copies the project folder into the folder that holds target, so that
    // it arrives as (that folder)/(project folder name), replacing files of
    // the same name. target must lie on a mounted removable medium listed in
    // the mounts file; it is created when missing. Without an observer the
    // copy is done when the call returns and the result says whether all of
    // it arrived. With one it runs in the background, the observer hears its
    // progress and its end, and the result says whether it was started.
    // With replace an existing destination is replaced as a whole (see
    // ReplaceFolderTree): nothing of the old copy stays beside the new one.
    bool CopyTo(const wxString& target, CopyObserver* observer = nullptr, bool replace = false);
    // Waits until every background copy has ended.
    static void WaitForCopies();
    // Removes the project folder with everything in it. On success the
    // project is unlisted and this object forgets folder and name; when
    // anything is left the result is false and the project stays listed.
    bool Delete();

private:
    enum class OpenStatus { Ok, NoFolder, NoRawData };
    OpenStatus OpenFolderStatus(const wxString& path);
    bool IsEmptyDatabase();
    // Runs the integrity check on the freshly opened connection; a damaged
    // file is reported and opened again read-only.
    void CheckOpenedFile();
    // Records (and says, once per object and problem) that project.db is damaged.
    void MarkDamaged(const wxString& problem);
    // The refusal of a write into a damaged file, or into one on a read-only
    // data card; true when refused.
    bool RefuseWriteIfDamaged(const char* what);
    void ReportSchemaFailure(const wxSQLite3Exception& e, const char* file, int line);
    void ShowStatus(const wxString& status);

    int m_lastSessionId = -1;
    // The Measures row of the measure under way, written with its values.
    struct ReservedMeasure {
        int id = -1;
        double latitude = 0, longitude = 0;
        int quality = 0;
        double intPower = 0, extPower = 0, temperature = 0;
        int light = 0;
        int sessionId = -1, stationId = 0, positionId = -1;
        wxString time;
    };
    ReservedMeasure m_reservedMeasure;
    int m_lastReservedMeasureId = -1;
    bool m_timingOn = false;
    TimingDetails m_timingDetails;
    void EnsureRawDataDir(const wxFileName& file) const;
    wxFileName m_folder;
    wxString m_displayName;
    Database m_db;
    bool m_damaged = false;
    wxString m_damage;
    wxString m_damageSaid;
    bool m_readOnly = false; // the open connection cannot write the file
    std::string m_openFileKey; // the file, while counted among the program's connections to it
    bool m_schemaCurrent = false;
    int m_taskCount = -1;
    uint64_t m_diskSize = 0;
    CachedStatement m_statements[kCachedStatementCount];

    // --- Tasks, stations, sessions and measures (project_tasks.cpp) --------
    // The task and point types are named with "class" so that this block
    // needs no includes of its own (storage/task.h declares them all).
public:
    // Copies of every task row into out (emptied first); with withExtent each
    // copy computes its extent. The number of tasks in out.
    int GetTasks(class TaskArray& out, bool withExtent);
    // Cached for a project that is not active; 0 after an SQL error.
    int GetTaskCount();
    // The cached active task id, or the newest row marked active (then
    // cached); -1 when none.
    int GetActiveTaskID();
    wxString GetActiveTaskName();
    // Marks task id as the only active one and tells the measure manager and
    // the workers. False, with nothing changed, for an unknown id.
    bool SetActiveTask(int id);
    bool SetActiveTask(class Task& task);
    // Inserts the task under a unique name (N_1, N_2, ... or "Task 1", ...),
    // writes its settings into this project and as defaults into the system
    // database. The new id, -1 after an error.
    int InsertTask(class Task& task, bool makeActive);
    int InsertTask(const wxString& name, bool makeActive, const class WorldPoint& spacing, int arrayCode);
    // A new task from the system defaults and the arguments.
    int CreateNewTask(const wxString& name, const wxString& spreadFile, const wxString& protocolFile,
                      bool makeActive, const class WorldPoint& spacing, int arrayCode,
                      const class WorldPoint& baseReference);
    // Removes the task row only (its stations, datapoints and values stay).
    bool DeleteTask(class Task& task);

    // The new Stations row id (the measure manager is told), -1 after an error.
    int InsertStation(int taskId, int spreadPositionId, const class GridPoint& position);
    // Opens a measuring session of the task; the new id, -1 after an error.
    int InsertSession(int taskId);
    // The task's newest session; -1 when it has none.
    int GetLastSessionID(int taskId);
    // Inserts one measure of the task at the station, inside the caller's
    // transaction when one is open. The new id, -1 after an error.
    int InsertMeasure(int stationId, class Task& task);
    // A measure's row goes into the file with its values, in one commit:
    // ReserveMeasure gives the measure its id and takes what its row
    // records at the start of the measure (position, supplies, temperature,
    // light, time); nothing is written yet. The id, -1 after an error.
    int ReserveMeasure(int stationId, class Task& task);
    // Writes the reserved row of measureId in the caller's open transaction;
    // nothing when measureId is not the measure reserved. Throws on an SQL
    // error.
    void WriteReservedMeasure(int measureId);
    // The caller committed: the reserved row of measureId is in the file.
    void ReservedMeasureWritten(int measureId);
    // The newest measure: the one reserved and being measured, or else the
    // newest row; -1 when there is none.
    int GetLastMeasureID();
    int GetMeasureSessionID(int measureId);

    // Files of a measure, in folders of 500 measures; the folders are made.
    wxFileName GetRawFileName(int taskId, int measureId, int n);
    wxFileName GetTextFileName(int taskId, int measureId);
    wxFileName GetDebugDumpFileName(const wxString& text, int firstNumber, int measureId, int channel);
    // Walks the project folder (files and folders, hidden ones too) with the
    // project's raw-file collector. False without an installed collector or
    // when the folder cannot be read.
    bool CollectRawFiles();
    // Analyses the collected raw files again into DPV_RECALC. False without
    // a collector.
    bool Recalculate();
    RawFileCollector* GetRawFileCollector();

    // "%05d" of the group of 500 measures the measure belongs to.
    static wxString GetMeasureGroupName(int measureId);

    // A real as the row stores it: rounded to six decimals.
    static double SixDecimals(double v);
    // The cached task count is read again at the next GetTaskCount.
    void ForgetTaskCount() { m_taskCount = -1; }

private:
    void TellTaskActivated(int id);
    // Remembers id as the newest session of taskId.
    void RememberSession(int id, int taskId)
    {
        m_lastSessionId = id;
        m_sessionOfTask = id;
        m_lastSessionTaskId = taskId;
    }
    // The task that the session m_sessionOfTask belongs to; trusted only
    // while m_lastSessionId still names that session.
    int m_sessionOfTask = -1;
    int m_lastSessionTaskId = -1;
    // Made on first use; a copy of the project starts without one.
    std::unique_ptr<RawFileCollector> m_rawFiles;
};

// Installed by the user interface and the instrument (not owned); null: none.
inline Seam<const Project::SchemaProgressHandler> g_schemaProgressHandlerSeam;
inline Seam<const Project::SerialNumberSource> g_serialNumberSourceSeam;

// Owned copies of projects: adding stores a copy, removing and destroying
// delete them.
class ProjectArray {
public:
    ProjectArray() = default;
    ProjectArray(const ProjectArray&) = delete;
    ProjectArray& operator=(const ProjectArray&) = delete;

    void Add(const Project& project) { m_items.push_back(std::make_unique<Project>(project)); }
    // Asserts and does nothing past the end.
    void RemoveAt(size_t index);
    void Clear() { m_items.clear(); }
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    Project& Item(size_t index) const { return *m_items[index]; }
    Project& operator[](size_t index) const { return *m_items[index]; }

private:
    std::vector<std::unique_ptr<Project>> m_items;
};

class ProjectMgr {
public:
    // Makes project the active one: the active folder in memory, the path in
    // active_project.txt, the cached active task id forgotten, the measure
    // manager told, MSG_PROJECT_ACTIVATED broadcast to every worker and a copy
    // handed to the measuring log. The project becomes active for this run
    // even when active_project.txt cannot be written; the result is then
    // false, since the choice will not survive a restart.
    static bool MakeActive(bool lock, const Project& project);
};

} // namespace korvalin

#endif
