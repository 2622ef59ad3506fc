#ifndef KORVALIN_RESULTS_EXPORT_COMMON_H
#define KORVALIN_RESULTS_EXPORT_COMMON_H

// What the four export writers (Res2DInv, text report, LAS, USF) share: the
// result codes, the services they borrow from higher layers (progress dialog,
// acquisition settings of a session), the output file with its write-error
// tracking and clean-up, safe export file names, and the grid-to-world rule
// of exported electrode positions.

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/datetime.h>
#include <wx/string.h>
#include <wx/wxsqlite3.h>

#include "core/points.h"
#include "core/scoped_install.h"
#include "storage/position.h"

namespace korvalin {

class Project;

enum ExportResult {
    EXPORT_OK = 0,
    EXPORT_NO_DATA = 2,
    EXPORT_CANNOT_OPEN = 3,
    EXPORT_DATABASE_ERROR = 4,
    EXPORT_NOT_BOREHOLE_LOG = 5,
    EXPORT_OTHER_ERROR = 6,  // also a failed write (full medium)
    // Res2DInv only: the task's electrodes do not stand in one vertical plane
    // (a 3D grid); the 2D file cannot hold them, so none is written.
    EXPORT_NOT_2D = 7,
};

// The parts of a measuring session's acquisition settings that the exports
// write: the IP window list (entry 0 the delay before the first window, each
// further entry one window's width, seconds) and the rounded on-time (RES +
// ACQDELAY phases) and off-time (IP phase).
struct ExportAcqTiming {
    std::vector<double> ipWindowSec{0.01, 0.02, 0.02};
    double onTimeSec = 0;
    double offTimeSec = 0;
};

// A progress dialog shown while an export runs; closed when destroyed.
class ExportProgress {
public:
    virtual ~ExportProgress() = default;
    virtual void Update(int value, const wxString& message) = 0;
    virtual void Pulse(const wxString& message) = 0;
};

// Installed by the higher layers at start-up: the user interface shows the
// progress dialog, acquisition loads the stored settings of a session.
// Without an installation no dialog is shown and the default settings apply.
class ExportServices {
public:
    virtual ~ExportServices() = default;
    virtual std::unique_ptr<ExportProgress> ShowProgress(const wxString& title, const wxString& message,
                                                         int maximum) = 0;
    virtual ExportAcqTiming LoadAcqTiming(Project& project, int taskId, int sessionId) = 0;
};

// Installed by the window (not owned); null: none.
inline Seam<ExportServices> g_exportServicesSeam;
inline ExportServices* GetExportServices() { return g_exportServicesSeam.Get(); }
using ScopedExportServices = ScopedInstall<g_exportServicesSeam>;

// The dialog of an export (nothing shown without services) and the settings
// of the task's last measuring session.
std::unique_ptr<ExportProgress> ShowExportProgress(const wxString& message, int maximum);
ExportAcqTiming LoadLastSessionTiming(Project& project, int taskId);

// The file name of an export: the task name, the local time as
// "-%Y-%m-%d-%H%M%S" and the extension (".dat", ".txt", ".las", ".usf").
// Characters a file name may not hold (path separators, control characters
// and NUL, and those other file systems refuse) become "_", as do the dots of
// a "..", and a leading "-" so that the name can never be read as an option.
wxString MakeExportFileName(const wxString& taskName, const wxDateTime& localTime, const wxString& extension);
// The export folder, "/" and that name.
wxString MakeExportPath(const wxString& folder, const wxString& taskName, const wxDateTime& localTime,
                        const wxString& extension);

// The output file of one export. Lines are written as they stand; the
// writers put CR LF at each line's end. A failed write (full medium, file
// size limit) is remembered; the file is then removed by Discard. Numbers are
// formatted in the C locale, whatever the program's locale, so that a decimal
// comma never reaches a file that readers split at commas and blanks.
class ExportFile {
public:
    ExportFile();
    ~ExportFile();
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    // Creates or replaces the file. False when it cannot be opened.
    bool Open(const wxString& path);
    bool IsOpen() const { return m_file != nullptr; }

    void Write(const char* text, size_t length);
    void Write(const char* text);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void WriteText(const wxString& text);  // as UTF-8, whatever the character locale
    __attribute__((format(printf, 2, 3))) void Printf(const char* format, ...);
    void EndLine() { Write("\r\n", 2); }

    // Position of the next byte; replacing bytes already written (fields
    // whose values are known only at the end) at an earlier position.
    long Tell();
    void Overwrite(long position, const char* text);

    // A field ahead of the data whose value is known only after it (the
    // number of data lines): what is written after HoldFromHere is kept in
    // memory, and InsertAtHold writes text at that point, then all that was
    // held, so the rows are read once and the file is written in order.
    // Tell counts the held bytes; Overwrite is not for use during a hold.
    void HoldFromHere();
    __attribute__((format(printf, 2, 3))) void InsertAtHold(const char* format, ...);

    // Flushes and closes (writing anything still held); false when any write failed.
    bool Close();
    bool Failed() const { return m_failed; }
    // Closes and removes the file, but only the regular file this object
    // created or replaced (never a device or a file swapped in meanwhile).
    void Discard();

private:
    void WriteToFile(const char* text, size_t length);
    std::string FormatC(const char* format, va_list args);

    std::FILE* m_file = nullptr;
    bool m_holding = false;
    std::string m_held;
    std::string m_path;
    bool m_failed = false;
    bool m_regular = false;
    unsigned long m_dev = 0, m_ino = 0;
    void* m_locale = nullptr;  // locale_t of the C numeric rules
};

// Closes the file after an export body returned result: a failed write makes
// it 6. For 4, 6 and 7 the partly written file is removed; with removeOnNoData
// also for 2 (a stub that holds no data).
int FinishExport(ExportFile& file, int result, bool removeOnNoData);

// Says what ended an export body at source:line: the database error, or
// (with none) another exception.
void ReportExportException(const wxSQLite3Exception* e, const char* source, int line);
inline void ReportExportException(const wxSQLite3Exception& e, const char* source, int line)
{
    ReportExportException(&e, source, line);
}

// Runs one export body with the common error handling: a database error
// prints its message with the source name and line and gives 4, any other
// exception gives 6; then FinishExport.
#define KORVALIN_RUN_EXPORT(file, source, removeOnNoData, body)                                   \
    [&]() -> int {                                                                                \
        int result_;                                                                              \
        try {                                                                                     \
            result_ = (body)();                                                                   \
        } catch (const wxSQLite3Exception& e_) {                                                  \
            ::korvalin::ReportExportException(e_, source, __LINE__);                              \
            result_ = ::korvalin::EXPORT_DATABASE_ERROR;                                          \
        } catch (...) {                                                                           \
            ::korvalin::ReportExportException(nullptr, source, __LINE__);                         \
            result_ = ::korvalin::EXPORT_OTHER_ERROR;                                             \
        }                                                                                         \
        return ::korvalin::FinishExport(file, result_, removeOnNoData);                           \
    }()

// Decimals that write value in plain decimal notation with six significant
// digits and at least one decimal ("%.*f"): 12.3 as 12.3000, -2 as -2.00000,
// -9.53687e-05 as -0.0000953687. Readers whose number patterns know neither
// exponents nor a missing decimal point take every value.
int PlainDecimals(double value);
// Decimals that keep a time in seconds as the settings hold it, two at the
// least: 0.02 as 0.02, 0.005 as 0.005 (milliseconds never round away).
int SecondsDecimals(double seconds);
// The text on one line: each line break (CR LF, CR or LF) and each tab
// becomes a blank, so that a stored text never splits a table row.
wxString OneLine(const wxString& text);

// Electrode world point of an exported line: offset (base reference + towed
// position) + (grid point · spacing), each with the remote rule; an electrode
// whose stored x is the text "R" is remote.
WorldPoint ExportElectrodePoint(const WorldPoint& offset, bool remoteElectrode, double gx, double gy, double gz,
                                const WorldPoint& spacing);
// Base reference + the towed position stored under the key (none: origin).
WorldPoint ExportOffset(const WorldPoint& base, const PositionContainer& positions, int positionKey);

// Column helpers for result rows: "R" in an x column marks a remote
// electrode; a missing number reads as 0.
bool IsRemoteColumn(wxSQLite3ResultSet& rs, int column);
double ColumnDouble(wxSQLite3ResultSet& rs, int column);
int ColumnInt(wxSQLite3ResultSet& rs, int column);

// The data types present among the task's stored values (bit 1 << type).
unsigned PresentDatatypes(Project& project, int taskId);
inline bool HasType(unsigned present, int type) { return (present >> type) & 1u; }

// A larger page cache on the project's connection while an export sorts a
// whole task's rows: the sorter keeps runs of that size in memory, so a large
// task leaves fewer temporary runs to merge. The connection's own size is
// restored when the export ends.
class ScopedExportCache {
public:
    ScopedExportCache(wxSQLite3Database& db, int kibibytes);
    ~ScopedExportCache();
    ScopedExportCache(const ScopedExportCache&) = delete;
    ScopedExportCache& operator=(const ScopedExportCache&) = delete;

private:
    wxSQLite3Database& m_db;
    int m_previous = 0;
    bool m_set = false;
};

// The comment lines of the LAS and USF files (each prefix + text + CR LF):
// the program, the maker's address, the software version, project, task and
// the task's time, then, when the task's log holds a GPS fix of a measure,
// where the first one lies.
void WriteCreatorComments(ExportFile& file, const char* prefix, Project& project, const class Task& task);

// The WHERE part shared by the data queries of the Res2DInv and USF writers;
// the task id is bound as parameter 1.
extern const char* const kExportLineJoin;

} // namespace korvalin

#endif
