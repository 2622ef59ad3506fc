// Universal Sounding Format export: one sounding with its data table.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "results/data_export.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"

namespace korvalin {

namespace {

constexpr const char* kSource = "data_export_usf";
constexpr double kTiny = 1.0 / (1 << 22);  // 2^-22

enum { kTypeAppRes = 2, kTypeIP = 3, kTypeResistance = 5 };

struct UsfValue {
    int datatype;
    int seq;
    double value;
    double sdev;
};

// Decides which spacing columns the table gets. kSpacingNotUsf marks codes that WriteArray
// announces by number, kSpacingNone codes it passes over in silence; neither gets a spacing
// column.
enum SpacingKind { kSpacingNone, kSpacingWenner, kSpacingPolePole, kSpacingDipoleDipole, kSpacingPoleDipole,
                   kSpacingSchlumberger, kSpacingNotUsf };

// The table header and the data lines both switch on this result, so a new kind needs a case in
// WriteTableHeader and one in WriteDataLine with the same number of columns.
SpacingKind SpacingOf(int arrayCode)
{
    switch (arrayCode) {
    case 1:
    case 4:
    case 5:
        return kSpacingWenner;
    case 2:
        return kSpacingPolePole;
    case 3:
        return kSpacingDipoleDipole;
    case 6:
        return kSpacingPoleDipole;
    case 7:
        return kSpacingSchlumberger;
    case -1:
    case 0:
    case 8:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 1001:
        return kSpacingNotUsf;
    default:
        return kSpacingNone;
    }
}

double Distance(const WorldPoint& p, const WorldPoint& q)
{
    return std::fabs((p - q).Length());
}

// Writes the parts of the file in the order they are called and keeps the state that ties them
// together. WriteArray sets the array code and WriteTableHeader the two column flags, so both must
// run before the first WriteDataLine. For each data line the caller runs StartLine, fills Point
// and AddValue, then calls WriteDataLine. The ExportFile is borrowed and must outlive the writer.
class UsfWriter {
public:
    UsfWriter(ExportFile& file, std::vector<double> windows) : m_file(file), m_windows(std::move(windows)) {}

    void WriteVariable(const char* name, const wxString& text, bool global)
    {
        m_file.Write(global ? "//" : "/");
        m_file.Write(name);
        m_file.Write(": ");
        m_file.WriteText(text);
        m_file.EndLine();
    }
    // %g keeps six significant digits and drops trailing zeros: 8 is written as 8, 13.508333 as
    // 13.5083.
    void WriteNumber(const char* name, double value, bool global)
    {
        m_file.Write(global ? "//" : "/");
        m_file.Write(name);
        m_file.Printf(": %g", value);
        m_file.EndLine();
    }
    // The POINTS line where the file's hold began: the data lines written.
    void InsertPointCount() { m_file.InsertAtHold("/POINTS: %g\r\n", double(m_lineCounter)); }
    void WriteTitle() { WriteVariable("USF", wxT("Universal Sounding Format"), true); }
    void WriteEndOfBlock(bool global)
    {
        m_file.Write(global ? "//END" : "/END");
        m_file.EndLine();
        m_file.EndLine();
    }
    void WriteEnd() { WriteEndOfBlock(false); }
    void WriteComment(const char* text)
    {
        m_file.Write("! ");
        m_file.Write(text);
        m_file.EndLine();
    }
    void WriteBlankLine() { m_file.EndLine(); }

    void WriteArray(int code)
    {
        // Stored even when no ARRAY line follows, because the header and the data lines choose
        // their columns by it.
        m_arrayCode = code;
        static const char* const kNames[] = {nullptr, "WENNER", "POLE-POLE", "DIPOLE-DIPOLE", "WENNER", "WENNER",
                                             "POLE-DIPOLE", "SCHLUMBERGER"};
        // The bounds keep the index inside kNames, whose entry 0 is a filler that makes code and
        // index agree.
        if (code >= 1 && code <= 7) {
            WriteVariable("ARRAY", wxString::FromAscii(kNames[code]), false);
        } else if (SpacingOf(code) == kSpacingNotUsf) {
            // Once, ahead of the table: readers that know only the USF array
            // names learn here why the table has no spacing columns.
            WriteComment("Not USF compatible array type");
            WriteNumber("ARRAY", code, false);
        }
    }

    void WriteDate(const wxDateTime& time)
    {
        // The fields of an invalid wxDateTime must not be read, so the line is written with an
        // empty text.
        if (!time.IsValid())
            return WriteVariable("DATE", wxString(), false);
        // wxDateTime counts months from zero, so January needs the added 1 to come out as 01.
        WriteVariable("DATE", wxString::Format(wxT("%04d%02d%02d"), time.GetYear(), int(time.GetMonth()) + 1,
                                               int(time.GetDay())),
                      false);
    }
    // Gives the time of day in decimal hours: 13:30:00 is 48600 seconds, which is 0.5625 of a day
    // and so 13.5. An invalid time gives 0, the same as midnight.
    void WriteDayTime(const wxDateTime& time)
    {
        const double seconds =
            time.IsValid() ? 3600.0 * time.GetHour() + 60.0 * time.GetMinute() + time.GetSecond() : 0.0;
        WriteNumber("DAYTIME", seconds / 86400.0 * 24.0, false);
    }

    // The column names are separated by a tab alone; the data values by a
    // comma and a tab.
    void WriteColumnName(const char* name)
    {
        m_file.Write("\t");
        m_file.Write(name);
    }
    void WriteTableHeader(bool hasResistivity, bool hasIP)
    {
        // Remembered so that each data line fills the same columns as this header.
        m_hasResistivity = hasResistivity;
        m_hasIP = hasIP;
        m_file.Write("INDEX");
        switch (SpacingOf(m_arrayCode)) {
        case kSpacingWenner:
        case kSpacingPolePole:
            WriteColumnName("SPACING");
            break;
        case kSpacingDipoleDipole:
        case kSpacingPoleDipole:
            WriteColumnName("SPACING");
            WriteColumnName("DIPOLE_LENGTH");
            break;
        case kSpacingSchlumberger:
            WriteColumnName("SPACING");
            WriteColumnName("MN");
            break;
        default:
            break;
        }
        if (hasResistivity) {
            WriteColumnName("RESISTIVITY");
            WriteColumnName("ERROR_BAR");
        }
        if (hasIP)
            WriteColumnName("CHARGEABILITY");
        m_file.EndLine();
    }

    void WriteValue(double v) { m_file.Printf("%s%.5e", kSeparator, v); }
    void WriteNull()
    {
        m_file.Write(kSeparator);
        m_file.Write("NULL");
    }

    // Without the clearing, values of the previous line would stay in the list, and
    // WriteResistivity, which takes the first match, would print them again.
    void StartLine()
    {
        for (WorldPoint& p : m_point)
            p = WorldPoint();
        m_values.clear();
    }
    WorldPoint& Point(int i) { return m_point[i]; }
    void AddValue(const UsfValue& v) { m_values.push_back(v); }

    void WriteDataLine()
    {
        ++m_lineCounter;
        m_file.Printf("%d", m_lineCounter);
        const WorldPoint &a = m_point[0], &b = m_point[1], &m = m_point[2], &n = m_point[3];
        switch (SpacingOf(m_arrayCode)) {
        case kSpacingWenner:
            // The smallest of the six distances does not depend on the order of the electrodes.
            // With A, M, N and B at 0, 10, 20 and 30 the distances are 10, 20, 30, 10, 20 and 10
            // in some order, so 10 is written.
            WriteValue(std::min({Distance(m, a), Distance(b, a), Distance(n, a), Distance(m, b), Distance(n, b),
                                 Distance(n, m)}));
            break;
        case kSpacingPolePole:
            // M and A are used unless they are marked remote; then N and B stand in for them.
            WriteValue(Distance(m.remote ? n : m, a.remote ? b : a));
            break;
        case kSpacingDipoleDipole: {
            const double ab = Distance(b, a);
            // A dipole without length cannot be a divisor, so the ratio becomes NULL, but the
            // length is still written and the later columns stay in place. With AB = 5 and NB = 15
            // the two columns are 3 and 5.
            if (ab < kTiny)
                WriteNull();
            else
                WriteValue(std::fabs(Distance(n, b) / ab));
            WriteValue(ab);
            break;
        }
        case kSpacingPoleDipole: {
            // The divisor is MN here, and N is measured from A, or from B when A is remote.
            const double mn = Distance(n, m);
            if (mn < kTiny)
                WriteNull();
            else
                WriteValue(std::fabs(Distance(n, a.remote ? b : a) / mn));
            WriteValue(mn);
            break;
        }
        case kSpacingSchlumberger:
            // Half of AB goes under SPACING but the whole of MN under MN: A and B 100 apart give
            // 50.
            WriteValue(Distance(b, a) / 2);
            WriteValue(Distance(n, m));
            break;
        default:
            break;
        }
        if (m_hasResistivity)
            WriteResistivity(kTypeAppRes);
        if (m_hasIP)
            WriteChargeability();
        m_file.EndLine();
    }

    // Writes two columns in every case, so that a chargeability after them keeps its place: the
    // first value of the data type and its deviation in percent. A value of 50 with a deviation of
    // 2 gives 50 and 4. A value smaller than kTiny in magnitude is written, but its percentage is
    // NULL because of the division.
    void WriteResistivity(int datatype)
    {
        const auto it = std::find_if(m_values.begin(), m_values.end(),
                                     [datatype](const UsfValue& v) { return v.datatype == datatype; });
        if (it == m_values.end()) {
            WriteNull();
            WriteNull();
            return;
        }
        WriteValue(it->value);
        if (std::fabs(it->value) < kTiny)
            WriteNull();
        else
            WriteValue(it->sdev / it->value * 100.0);
    }

    // Adds up value times window length and scales by 1000. Entry 0 of the list belongs to seq 0,
    // which is left out. Lengths of 0.1 and 0.2 at entries 1 and 2 with values 5 and 4 give 0.5 +
    // 0.8 = 1.3, written as 1300. A line without a usable IP value gets 0, not NULL.
    void WriteChargeability()
    {
        double sum = 0;
        for (const UsfValue& v : m_values)
            // A window beyond the list has no length to weigh it with.
            if (v.datatype == kTypeIP && v.seq >= 1 && size_t(v.seq) < m_windows.size())
                sum += v.value * m_windows[size_t(v.seq)];
        WriteValue(1000.0 * sum);
    }

private:
    static constexpr const char* kSeparator = ",\t";

    ExportFile& m_file;
    std::vector<double> m_windows;
    int m_lineCounter = 0;
    int m_arrayCode = -1;
    WorldPoint m_point[4];
    std::vector<UsfValue> m_values;
    bool m_hasResistivity = false;
    bool m_hasIP = false;
};

int WriteUsf(Project& project, int taskId, ExportFile& file, const wxString& path)
{
    const ExportAcqTiming timing = LoadLastSessionTiming(project, taskId);
    const unsigned present = PresentDatatypes(project, taskId);
    const bool hasResistivity = HasType(present, kTypeAppRes);
    const bool hasIP = HasType(present, kTypeIP);
    // Decided before the file is opened, so a task without data does not get as far as Open.
    // Resistance alone is enough to go on; the table then has no RESISTIVITY and ERROR_BAR
    // columns.
    if (!hasResistivity && !HasType(present, kTypeResistance))
        return EXPORT_NO_DATA;
    std::unique_ptr<ExportProgress> progress = ShowExportProgress(GetStr(strid::PROCESSING_DATA_POINT), 100);

    Task task(&project, taskId);
    PositionContainer positions;
    Position::LoadAll(&project, taskId, POSITION_TOWED, positions);
    if (!file.Open(path))
        return EXPORT_CANNOT_OPEN;
    UsfWriter writer(file, timing.ipWindowSec);

    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    writer.WriteTitle();
    writer.WriteNumber("SOUNDINGS", 1, true);
    writer.WriteVariable("INSTRUMENT", instrument ? instrument->GetSerialNumber() : wxString(), true);
    writer.WriteVariable("DUMMY", wxT("NULL"), true);
    writer.WriteEndOfBlock(true);
    WriteCreatorComments(file, "! ", project, task);
    writer.WriteBlankLine();
    writer.WriteArray(task.GetArrayCode());
    writer.WriteDate(task.GetTime());
    writer.WriteDayTime(task.GetTime());
    // POINTS tells readers how many data lines follow: written there once
    // the lines are.
    file.HoldFromHere();
    writer.WriteEnd();
    writer.WriteTableHeader(hasResistivity, hasIP);

    // The loop below reads the columns by number: the X positions of A, B, M and N are 2 to 5, the
    // Y positions 8 to 11. The ORDER BY brings the rows of one datapoint and measure together;
    // without it they would be split over several data lines.
    wxSQLite3Statement st = project.GetDB().PrepareStatement(
        wxString(wxT("SELECT DP_ABMN.ID, DPV.SeqNum, DP_ABMN.APosX, DP_ABMN.BPosX, DP_ABMN.MPosX, DP_ABMN.NPosX,"
                     " DPV.DatatypeID, DPV.DataValue, DP_ABMN.APosY, DP_ABMN.BPosY, DP_ABMN.MPosY, DP_ABMN.NPosY,"
                     " DPV.MeasureId, DPV.DataSDev, Measures.PositionId")) +
        kExportLineJoin + wxT(" ORDER BY DP_ABMN.ID, DPV.MeasureID, DPV.SeqNum, DPV.ID;"));
    st.Bind(1, taskId);
    wxSQLite3ResultSet rs = st.ExecuteQuery();

    const WorldPoint& base = task.GetBaseReference();
    const WorldPoint& spacing = task.GetSpacing();
    bool first = true;
    int prevDp = 0, prevMeasure = 0;
    while (rs.NextRow()) {
        const int dp = ColumnInt(rs, 0);
        const int measure = ColumnInt(rs, 12);
        // A new datapoint or a new measure closes the running line. Rows with datapoint and
        // measure 7/1, 7/1 and 7/2 give two lines, the first with two values.
        if (first || dp != prevDp || measure != prevMeasure) {
            if (!first)
                writer.WriteDataLine();
            writer.StartLine();
        }
        first = false;
        prevDp = dp;
        prevMeasure = measure;
        const WorldPoint offset = ExportOffset(base, positions, ColumnInt(rs, 14));
        for (int e = 0; e < 4; ++e)
            writer.Point(e) = ExportElectrodePoint(offset, IsRemoteColumn(rs, 2 + e), ColumnDouble(rs, 2 + e),
                                                   ColumnDouble(rs, 8 + e), 0.0, spacing);
        writer.AddValue(UsfValue{ColumnInt(rs, 6), ColumnInt(rs, 1), ColumnDouble(rs, 7), ColumnDouble(rs, 13)});
    }
    // The loop writes a line only when the next one begins, so the last is still pending here. An
    // empty result leaves first true, writes no line and ends with a count of 0.
    if (!first)
        writer.WriteDataLine();
    writer.WriteEnd();
    // Must come after the last data line, when the count is final.
    writer.InsertPointCount();
    return EXPORT_OK;
}

} // namespace

int CreateUSFFile(Project* project, int taskId, const wxString& path)
{
    // The lambda below dereferences project, so it must not be null; with NDEBUG defined this
    // check is gone.
    assert(project);
    ExportFile file;
    return KORVALIN_RUN_EXPORT(file, kSource, false, [&] { return WriteUsf(*project, taskId, file, path); });
}

} // namespace korvalin
