/*
 * Provides what the export writers share: file names, an output file that remembers write errors,
 * number formats, electrode positions and a few database lookups. A writer opens an ExportFile,
 * sends its lines through Write, WriteText and Printf, and ends in FinishExport, which closes the
 * file and removes it after certain results. Write either keeps the text in m_held or passes it to
 * WriteToFile, where the first failure sets m_failed and stops further output until Close reports
 * it. Session timing and the progress dialog come from installed services; without them the timing
 * is read from the project and no dialog appears.
 */
#include "results/export_common.h"

#include "acqbase/acqsettings.h"
#include "acqbase/phase.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <wx/log.h>

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "results/export_common"

namespace korvalin {

namespace {

// Characters no exported file name holds: they separate paths or are refused
// by the FAT file systems of the memory sticks the files go to.
bool IsUnsafeFileNameChar(wxUniChar c)
{
    // Tested on the whole code point, so letters outside ASCII pass unchanged.
    const wxUniChar::value_type v = c.GetValue();
    if (v < 0x20 || v == 0x7f)
        return true;
    switch (v) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

} // namespace

std::unique_ptr<ExportProgress> ShowExportProgress(const wxString& message, int maximum)
{
    ExportServices* services = GetExportServices();
    // Null is a normal result here, so callers must test the pointer before they update the
    // dialog.
    if (!services)
        return nullptr;
    return services->ShowProgress(GetStr(strid::EXPORT_DATA), message, maximum);
}

ExportAcqTiming LoadLastSessionTiming(Project& project, int taskId)
{
    const int session = project.GetLastSessionID(taskId);
    if (ExportServices* services = GetExportServices())
        return services->LoadAcqTiming(project, taskId, session);
    // Without an installed source the session's own stored settings hold the
    // windows and phase times the task was measured with.
    ExportAcqTiming t;
    AcqSettings settings;
    // When no settings can be loaded, the caller gets the struct's defaults: the windows 0.01,
    // 0.02 and 0.02 and both times 0.
    if (!settings.LoadFromProjectDB(&project, taskId, session))
        return t;
    // The struct starts with three default entries; without the clear the stored windows would be
    // appended behind them.
    t.ipWindowSec.clear();
    for (size_t i = 0; i < settings.IP_WindowSecList.GetCount(); ++i)
        t.ipWindowSec.push_back(settings.IP_WindowSecList.Item(i));
    t.onTimeSec = settings.GetRoundedTimeSec(PT_RES) + settings.GetRoundedTimeSec(PT_ACQDELAY);
    t.offTimeSec = settings.GetRoundedTimeSec(PT_IP);
    return t;
}

wxString MakeExportFileName(const wxString& taskName, const wxDateTime& localTime, const wxString& extension)
{
    // The parts are joined before the filter runs, so the extension is checked along with the task
    // name. A task "a/b" starts its file name with "a_b".
    wxString name = taskName + localTime.Format(wxT("-%Y-%m-%d-%H%M%S")) + extension;
    wxString safe;
    safe.reserve(name.length());
    for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
        const wxUniChar c = *it;
        safe += IsUnsafeFileNameChar(c) ? wxUniChar('_') : c;
    }
    // "..." and longer runs too: no run of dots may be read as a parent folder.
    while (safe.Replace(wxT(".."), wxT("__")) > 0) {
    }
    // An empty task name also ends up here, since the name then begins with the "-" of the time
    // part.
    if (safe.StartsWith(wxT("-")))
        safe[0] = '_';
    return safe;
}

wxString MakeExportPath(const wxString& folder, const wxString& taskName, const wxDateTime& localTime,
                        const wxString& extension)
{
    // The folder is used as given; only the name part goes through the character filter.
    return folder + wxT("/") + MakeExportFileName(taskName, localTime, extension);
}

// --- ExportFile ---------------------------------------------------------------

ExportFile::ExportFile()
{
    // A locale object of its own, applied per thread in FormatC, leaves the locale of the rest of
    // the program alone, which setlocale would not.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    m_locale = c;
}

ExportFile::~ExportFile()
{
    // Must come before the locale is freed: closing a file with held text goes through
    // InsertAtHold and FormatC, which still use m_locale.
    if (m_file)
        Close();
    if (m_locale)
        freelocale(static_cast<locale_t>(m_locale));
}

bool ExportFile::Open(const wxString& path)
{
    // File names as UTF-8 whatever the C library's character locale: a task
    // named in any of the program's languages keeps its name on the stick.
    const wxScopedCharBuffer utf8 = path.utf8_str();
    m_path = std::string(utf8.data(), utf8.length());
    m_failed = false;
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st {};
    // Device and inode are taken from the open descriptor, so they describe the file really opened
    // and not whatever the path names later. Discard compares them before it removes anything.
    // They are recorded ahead of fdopen, so that Discard can also remove the file if that step
    // fails.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        m_regular = true;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    m_file = ::fdopen(fd, "w");
    if (!m_file) {
        ::close(fd);
        return false;
    }
    // Large blocks: an export of many thousand lines is a few megabytes.
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    return true;
}

void ExportFile::WriteToFile(const char* text, size_t length)
{
    if (!m_file || m_failed || length == 0)
        return;
    // The stream is buffered, so a full medium may show up here only some writes later, or not
    // before the flush in Close. A successful call is thus no proof that the bytes are stored.
    if (std::fwrite(text, 1, length, m_file) != length)
        m_failed = true;
}

void ExportFile::Write(const char* text, size_t length)
{
    // After a failure the text is no longer collected: it goes to WriteToFile, which drops it, so
    // m_held does not grow for a file that is already lost.
    if (m_holding && m_file && !m_failed)
        m_held.append(text, length);
    else
        WriteToFile(text, length);
}

void ExportFile::HoldFromHere()
{
    // One hold at a time: a second call before InsertAtHold would clear the rows collected so far.
    m_holding = true;
    m_held.clear();
}

void ExportFile::InsertAtHold(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatC(format, args);
    va_end(args);
    // Holding ends first, then the inserted text and the held rows go straight to the file in that
    // order. With the rows "a" and "b" held, inserting "2" gives 2, a, b.
    m_holding = false;
    WriteToFile(text.data(), text.size());
    WriteToFile(m_held.data(), m_held.size());
    std::string().swap(m_held);
}

void ExportFile::Write(const char* text)
{
    Write(text, std::strlen(text));
}

void ExportFile::WriteText(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.data())
        Write(utf8.data(), utf8.length());
}

std::string ExportFile::FormatC(const char* format, va_list args)
{
    char buffer[512];
    locale_t previous = static_cast<locale_t>(0);
    if (m_locale)
        previous = uselocale(static_cast<locale_t>(m_locale));
    // The first vsnprintf uses up args, so a second pass over a long text needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string text;
    // The buffer also holds the closing NUL, so 511 characters fit and 512 do not. A text of 600
    // is formatted again into 601 bytes and then cut to 600, which removes the NUL. A negative
    // result leaves the text empty.
    if (n >= 0 && size_t(n) < sizeof buffer) {
        text.assign(buffer, size_t(n));
    } else if (n >= 0) {
        text.assign(size_t(n) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(size_t(n));
    }
    va_end(again);
    // uselocale changed the calling thread's locale, so the earlier one must be put back before
    // returning.
    if (m_locale)
        uselocale(previous);
    return text;
}

void ExportFile::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = FormatC(format, args);
    va_end(args);
    Write(text);
}

long ExportFile::Tell()
{
    // A position taken during a hold does not count the text still to be inserted. With 100 bytes
    // in the file and 40 held it is 140; after inserting 6 bytes the same place lies at 146.
    return m_file ? std::ftell(m_file) + long(m_holding ? m_held.size() : 0) : -1;
}

void ExportFile::Overwrite(long position, const char* text)
{
    if (!m_file || m_failed)
        return;
    const size_t length = std::strlen(text);
    // Bytes are replaced, not inserted, so the text must be as long as the field reserved for it.
    // The last seek returns to the end; without it the next line would overwrite what follows the
    // field.
    if (position < 0 || std::fflush(m_file) != 0 || std::fseek(m_file, position, SEEK_SET) != 0 ||
        std::fwrite(text, 1, length, m_file) != length || std::fseek(m_file, 0, SEEK_END) != 0)
        m_failed = true;
}

bool ExportFile::Close()
{
    if (!m_file)
        return !m_failed;
    // A hold that was never resolved is written out with nothing inserted, so its rows are not
    // lost.
    if (m_holding)
        InsertAtHold("%s", "");
    if (std::fflush(m_file) != 0 || std::ferror(m_file))
        m_failed = true;
    if (std::fclose(m_file) != 0)
        m_failed = true;
    // The stream is gone even when fclose fails, so the pointer is cleared in both cases. A
    // further Close then just returns the remembered outcome.
    m_file = nullptr;
    return !m_failed;
}

void ExportFile::Discard()
{
    // The hold is dropped first, or Close would write the held rows into a file about to be
    // removed.
    m_holding = false;
    std::string().swap(m_held);
    Close();
    if (!m_regular || m_path.empty())
        return;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link put at the path fails the test for a
    // regular file and stays.
    if (::lstat(m_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlink(m_path.c_str());
    m_regular = false;
}

void ReportExportException(const wxSQLite3Exception* e, const char* source, int line)
{
    if (e)
        wxLogError("**** wxSQLite3 EXCEPTION code=%d, msg=%s FILE:%s:%d", e->GetErrorCode(), e->GetMessage(), source,
                   line);
    else
        wxLogError("Exception: %s:%d", source, line);
}

int FinishExport(ExportFile& file, int result, bool removeOnNoData)
{
    // A failed close replaces only the results that would otherwise count as a finished file; a
    // database error or "not 2D" keeps its more telling code. This must precede the test below, so
    // that a result just changed to 6 also removes the file.
    if (!file.Close() && (result == EXPORT_OK || result == EXPORT_NO_DATA))
        result = EXPORT_OTHER_ERROR;
    if (result == EXPORT_DATABASE_ERROR || result == EXPORT_OTHER_ERROR || result == EXPORT_NOT_2D ||
        (removeOnNoData && result == EXPORT_NO_DATA))
        file.Discard();
    return result;
}

// --- number and text forms ----------------------------------------------------

int PlainDecimals(double value)
{
    // Written as !(x > 0) to catch NaN as well as 0; neither has a usable logarithm.
    if (!(std::fabs(value) > 0) || !std::isfinite(value))
        return 5;
    // The power of ten of the first digit: 12.3 gives 1 and so 4 decimals, 0.00123 gives -3 and so
    // 8. The limits below leave 1234567 with one decimal.
    const int exponent = int(std::floor(std::log10(std::fabs(value))));
    // Values below 1e-10 are far under any measurable signal; more digits
    // would only write rounding noise.
    return std::max(1, std::min(15, 5 - exponent));
}

int SecondsDecimals(double seconds)
{
    double scaled = seconds * 100.0;
    for (int decimals = 2; decimals < 6; ++decimals, scaled *= 10.0)
        if (std::fabs(scaled - std::round(scaled)) < 1e-6)
            return decimals;
    return 6;
}

wxString OneLine(const wxString& text)
{
    wxString line = text;
    // The pair must be replaced before the single characters, or one CR LF would become two
    // blanks.
    line.Replace(wxT("\r\n"), wxT(" "));
    line.Replace(wxT("\r"), wxT(" "));
    line.Replace(wxT("\n"), wxT(" "));
    line.Replace(wxT("\t"), wxT(" "));
    return line;
}

// --- positions and rows --------------------------------------------------------

WorldPoint ExportElectrodePoint(const WorldPoint& offset, bool remoteElectrode, double gx, double gy, double gz,
                                const WorldPoint& spacing)
{
    const WorldPoint grid(gx, gy, gz, remoteElectrode);
    // A remote offset wins over the electrode's own coordinates. Otherwise the sum applies per
    // axis: offset 100, grid 3 and spacing 5 give 115.
    if (offset.remote)
        return offset;
    if (remoteElectrode)
        return WorldPoint(0, 0, 0, true);
    return offset + grid * spacing;
}

WorldPoint ExportOffset(const WorldPoint& base, const PositionContainer& positions, int positionKey)
{
    const auto it = positions.find(positionKey);
    return base + (it == positions.end() ? WorldPoint() : it->second.point);
}

bool IsRemoteColumn(wxSQLite3ResultSet& rs, int column)
{
    // Numeric and NULL columns leave here, so ordinary coordinates are not turned into strings for
    // each row.
    if (rs.GetColumnType(column) != WXSQLITE_TEXT)
        return false;
    const wxString text = rs.GetAsString(column);
    return text == wxT("R");
}

double ColumnDouble(wxSQLite3ResultSet& rs, int column)
{
    return rs.GetDouble(column, 0.0);
}

int ColumnInt(wxSQLite3ResultSet& rs, int column)
{
    return rs.GetInt(column, 0);
}

unsigned PresentDatatypes(Project& project, int taskId)
{
    Database& db = project.GetDB();
    wxSQLite3Statement st = db.PrepareStatement("SELECT DISTINCT DatatypeID FROM DPV WHERE TaskID = ?;");
    st.Bind(1, taskId);
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    unsigned present = 0;
    while (rs.NextRow()) {
        const int type = rs.GetInt(0, 0);
        // Shifting a 32-bit value by 32 or more is undefined, so such types are left out, as are 0
        // and negative ones. Types 2 and 3 give 4 + 8 = 12.
        if (type > 0 && type < 32)
            present |= 1u << type;
    }
    return present;
}

void WriteCreatorComments(ExportFile& file, const char* prefix, Project& project, const Task& task)
{
    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    // Without installed instrument calls both strings are empty; the lines are still written, just
    // without a value.
    const wxString serial = instrument ? instrument->GetSerialNumber() : wxString();
    const wxString version = instrument ? instrument->GetSoftwareVersion() : wxString();
    auto comment = [&](const wxString& text) {
        file.Write(prefix);
        file.WriteText(text);
        file.EndLine();
    };
    comment(wxString(wxT("File created by")) + GetStr(strid::PRODUCT_NAME) + wxT("S/N: ") + serial);
    comment(wxT("https://www.korvalin.example/"));
    comment(wxT("Software version: ") + version);
    comment(wxT("Project:\t") + project.GetDisplayName());
    comment(wxT("Task:\t") + task.GetName());
    comment(task.GetTime().IsValid() ? task.GetTime().Format(wxT("%c")) : wxString());

    wxSQLite3Statement st = project.GetDB().PrepareStatement(
        "SELECT PosLatitude, PosLongitude, PosQuality, IntPowerVolt, ExtPowerVolt from log where  PosQuality>2 and"
        "  measureID>0 and taskid=?;");
    st.Bind(1, task.GetID());
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    // One row is enough; with no match in the log the position lines are left out altogether.
    if (rs.NextRow()) {
        const double latitude = ColumnDouble(rs, 0);
        const double longitude = ColumnDouble(rs, 1);
        comment(wxT("Note: this is the first valid gps position found in data."));
        comment(wxT("This is maybe not the actual sounding location"));
        file.Write(prefix);
        file.Write("Google maps: https://maps.google.com/maps");
        // Printf is used for its C number format: under a decimal comma the comma between latitude
        // and longitude would be ambiguous.
        file.Printf("?q=@%f,%f", latitude, longitude);
        file.EndLine();
    }
}

ScopedExportCache::ScopedExportCache(wxSQLite3Database& db, int kibibytes) : m_db(db)
{
    try {
        m_previous = db.ExecuteScalar("PRAGMA cache_size;");
        // SQLite takes a negative cache_size as KiB and a positive one as pages, hence the minus:
        // 65536 asks for 64 MiB. The earlier value is kept with its sign and so returns in its own
        // unit.
        db.ExecuteUpdate(wxString::Format(wxT("PRAGMA cache_size = %d;"), -kibibytes));
        // Set after both statements have succeeded, so the destructor does not restore a size that
        // was never read or changed. A failure is just logged, because the export also works with
        // the old cache.
        m_set = true;
    } catch (const wxSQLite3Exception& e) {
        wxLogDebug(wxT("Export: cache size kept: %s"), e.GetMessage());
    }
}

ScopedExportCache::~ScopedExportCache()
{
    if (!m_set)
        return;
    try {
        // An exception must not leave a destructor, as that would end the program; a failed
        // restore is therefore only logged.
        m_db.ExecuteUpdate(wxString::Format(wxT("PRAGMA cache_size = %d;"), m_previous));
    } catch (const wxSQLite3Exception& e) {
        wxLogDebug(wxT("Export: cache size not restored: %s"), e.GetMessage());
    }
}

// Begins with a blank and the FROM clause, so it can directly follow a select list, and a query
// may add its ORDER BY after it. Rows that are not ready, or whose channel is 0 or less, are
// filtered out here.
const char* const kExportLineJoin =
    " FROM DPV, DP_ABMN, DP_MEASURE, Measures"
    " WHERE DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = DPV.MeasureID"
    " AND DP_MEASURE.DPID = DPV.DPID AND Measures.ID = DPV.MeasureID"
    " AND DP_MEASURE.Ready <> 0 AND DPV.Channel > 0"
    " AND DPV.DatatypeID IN (2, 3, 5) AND DP_ABMN.TaskID = ?";

} // namespace korvalin
