// LAS 1.2 export of a borehole-log task: the curves of every logged depth.

#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include <wx/log.h>

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "results/data_export.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"

namespace korvalin {

namespace {

constexpr const char* kSource = "data_export_las";
constexpr int kBoreholeLogArrayCode = 1001;
constexpr double kNullValue = -999.25;
// Records closer than this to the depth of a row belong to that row.
constexpr double kSameDepth = 0.009;
// Written depths have two decimals; steps that agree to this are one step.
constexpr double kStepTolerance = 0.001;

enum { kTypeSP = 1, kTypeAppRes = 2, kTypeIP = 3, kTypeTemp = 13 };

struct LasDataRecord {
    double depth = 0;
    int mode = 0;
    int datatype = 0;
    int seq = 0;
    double value = 0;
    double sdev = 0;
    int measureId = -1;

    void Dump() const
    {
        wxLogDebug("DATA: %f %d %d %d %d %f", depth, mode, datatype, measureId, seq, value);
    }
};

struct LasCurve {
    const char* mnemonic;
    const char* unit;
    const char* description;
    int mode;
    int datatype;
};

constexpr int kSlots = 9;
const LasCurve kCurves[kSlots] = {
    {"Temp", "DEGC", "Tempertature", 1003, kTypeTemp},
    {"SP", "V", "Spontaneous Potential", 1004, kTypeSP},
    {"SN", "OHMM", "Short Normal", 1007, kTypeAppRes},
    {"SNIP", "mV/V", "Short Normal IP", 1007, kTypeIP},
    {"LN", "OHMM", "Long Normal Resisitivity", 1008, kTypeAppRes},
    {"LNIP", "mV/V", "Long Normal IP", 1008, kTypeIP},
    {"LL", "OHMM", "Long Lateral  Resisitivity", 1009, kTypeAppRes},
    {"LLIP", "mV/V", "Long Lateral  IP", 1009, kTypeIP},
    {"FLUID", "OHMM", "Fluid Resisitivity", 1010, kTypeAppRes},
};

int FindSlot(int mode, int datatype)
{
    for (int i = 0; i < kSlots; ++i)
        if (kCurves[i].mode == mode && kCurves[i].datatype == datatype)
            return i;
    return -1;
}

class LasWriter {
public:
    LasWriter(ExportFile& file, std::vector<double> windows) : m_file(file), m_windows(std::move(windows))
    {
        ClearRow();
    }

    void WriteSection(const char* text)
    {
        m_file.Write(text);
        m_file.EndLine();
    }
    void WriteBlankLine() { m_file.EndLine(); }
    void WriteComment(const char* text)
    {
        m_file.Write("# ");
        m_file.Write(text);
        m_file.EndLine();
    }
    void WriteHeaderLine(const char* mnemonic, const char* unit, const char* value, const char* description)
    {
        m_file.Printf("%5s.%-10s %19s:%s", mnemonic, unit, value, description);
        m_file.EndLine();
    }
    void WriteHeaderLine(const char* mnemonic, const char* unit, double value, const char* description)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        WriteHeaderLine(mnemonic, unit, text, description);
    }

    void WriteVersionSection()
    {
        WriteSection("~Version Information");
        WriteHeaderLine("VERS", "", "1.20", "CWLS log ASCII Standard -VERSION 1.20");
        WriteHeaderLine("WRAP", "", "NO", "Multiple lines per depth step");
    }

    void WriteCurveSection()
    {
        WriteSection("~Curve Information");
        WriteComment("MNEM.UNIT\t\tCurve Description");
        WriteComment("--------------------------------------");
        WriteHeaderLine("DEPT", "m", "", "Depth");
        for (const LasCurve& c : kCurves)
            WriteHeaderLine(c.mnemonic, c.unit, "", c.description);
        WriteBlankLine();
        WriteSection("~ASCII Log data section");
    }

    // Data records arrive ordered from the greatest depth to the smallest.
    void AddRecord(LasDataRecord r)
    {
        r.Dump();
        if (!m_started) {
            m_started = true;
            m_rowDepth = r.depth;
        }
        if (std::fabs(r.depth - m_rowDepth) > kSameDepth) {
            if (AnyFilled()) {
                WriteRow();
                ClearRow();
            }
            m_rowDepth = r.depth;
            wxLogDebug("---------Depth: %f", m_rowDepth);
        }
        const int slot = FindSlot(r.mode, r.datatype);
        if (slot < 0)
            return;
        if (r.datatype == kTypeIP) {
            // A window beyond the list has no length to weigh it with.
            if (r.seq <= 0 || size_t(r.seq) >= m_windows.size())
                return;
            r.value *= m_windows[size_t(r.seq)];
        }
        LasDataRecord& s = m_row[slot];
        if (r.datatype != kTypeIP || r.seq == 1) {
            // The newest measurement at a depth wins; a first window starts a new sum.
            if (s.measureId == -1 || s.measureId < r.measureId)
                s = r;
        } else if (s.measureId == r.measureId) {
            s.value += r.value;
        }
    }

    void Finish()
    {
        if (AnyFilled())
            WriteRow();
    }

    // The depths of the first and the last data row as written ("%.2f").
    double FirstRowDepth() const { return m_firstRowDepth; }
    double LastRowDepth() const { return m_lastRowDepth; }

    // The depth step of the written rows: step when every row lies one step
    // below the one before, 0 when the depths are irregular.
    double WrittenStep() const { return m_irregular ? 0.0 : m_expectedStep; }
    void ExpectStep(double step) { m_expectedStep = step; }

private:
    bool AnyFilled() const
    {
        for (const LasDataRecord& s : m_row)
            if (s.measureId != -1)
                return true;
        return false;
    }

    void ClearRow()
    {
        for (LasDataRecord& s : m_row)
            s = LasDataRecord();
    }

    void WriteRow()
    {
        double depth = 0;
        for (const LasDataRecord& s : m_row)
            if (s.measureId != -1) {
                depth = s.depth;
                break;
            }
        if (m_rows > 0 && std::fabs((depth - m_lastDepth) - m_expectedStep) > kStepTolerance)
            m_irregular = true;
        m_lastDepth = depth;
        // The row shows its depth to the centimetre; STRT and STOP repeat it.
        const double shown = std::round(depth * 100.0) / 100.0;
        if (m_rows == 0)
            m_firstRowDepth = shown;
        m_lastRowDepth = shown;
        ++m_rows;
        m_file.Printf("%7.2f ", depth);
        for (const LasDataRecord& s : m_row) {
            const double v = s.measureId == -1 ? kNullValue : (s.datatype == kTypeIP ? s.value * 1000.0 : s.value);
            m_file.Printf("%12.5f ", v);
        }
        m_file.EndLine();
    }

    ExportFile& m_file;
    std::vector<double> m_windows;
    LasDataRecord m_row[kSlots];
    bool m_started = false;
    double m_rowDepth = 0;
    int m_rows = 0;
    double m_lastDepth = 0;
    double m_firstRowDepth = 0, m_lastRowDepth = 0;
    double m_expectedStep = 0;
    bool m_irregular = false;
};

// "13-DEC-2026": a date that LAS readers take as it stands; the time of day
// would bring colons into the value field.
std::string LasDate(const wxDateTime& time)
{
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (!time.IsValid())
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%s-%04d", int(time.GetDay()), kMonths[int(time.GetMonth()) % 12],
                  int(time.GetYear()));
    return text;
}

int WriteLas(Project& project, int taskId, ExportFile& file, const wxString& path)
{
    const ExportAcqTiming timing = LoadLastSessionTiming(project, taskId);
    std::unique_ptr<ExportProgress> progress = ShowExportProgress(GetStr(strid::PROCESSING_DATA_POINT), 1);

    Task task(&project, taskId);
    if (task.GetArrayCode() != kBoreholeLogArrayCode)
        return EXPORT_NOT_BOREHOLE_LOG;
    PositionContainer positions;
    Position::LoadAll(&project, taskId, POSITION_TOWED, positions);
    wxLogDebug("PositionContainer taskID=%d  size=%d", taskId, int(positions.size()));
    if (!file.Open(path))
        return EXPORT_CANNOT_OPEN;

    LasWriter writer(file, timing.ipWindowSec);
    writer.WriteVersionSection();
    writer.WriteBlankLine();
    WriteCreatorComments(file, "# ", project, task);
    writer.WriteBlankLine();

    // The depth of a value is the z of base reference + logging position
    // (remote rule); sorting in the database lets a long log stream through.
    const WorldPoint& base = task.GetBaseReference();
    wxSQLite3Statement st = project.GetDB().PrepareStatement(
        "SELECT DP_ABMN.Mode, DPV.DatatypeID, DPV.SeqNum, DPV.MeasureId, DPV.DataValue, DPV.DataSDev,"
        " Measures.PositionId, P.Id,"
        " CASE WHEN ?1 THEN ?2 WHEN P.Id IS NULL THEN 0.0 + ?2 WHEN P.IsRemote <> 0 THEN P.PosZ"
        "  ELSE P.PosZ + ?2 END AS Depth"
        " FROM DPV, DP_ABMN, DP_MEASURE, Measures"
        " LEFT JOIN Positions P ON P.Id = Measures.PositionId AND P.TaskId = ?3 AND P.PositionType = 6"
        " WHERE DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = DPV.MeasureID"
        " AND DP_MEASURE.DPID = DPV.DPID AND Measures.ID = DPV.MeasureID AND DP_MEASURE.Ready <> 0"
        " AND DPV.Channel > 0 AND DPV.Channel <= 12 AND DPV.DatatypeID IN (1, 2, 3, 13) AND DP_ABMN.TaskID = ?3"
        " ORDER BY Depth DESC, DP_ABMN.Mode, DPV.DatatypeID, DPV.MeasureId, DPV.SeqNum, DPV.ID;");
    st.Bind(1, base.remote ? 1 : 0);
    st.Bind(2, base.z);
    st.Bind(3, taskId);
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    auto read = [&rs]() {
        LasDataRecord r;
        r.mode = ColumnInt(rs, 0);
        r.datatype = ColumnInt(rs, 1);
        r.seq = ColumnInt(rs, 2);
        r.measureId = ColumnInt(rs, 3);
        r.value = ColumnDouble(rs, 4);
        r.sdev = ColumnDouble(rs, 5);
        if (rs.IsNull(7))
            wxLogDebug("*** Can not find positionId=%d", ColumnInt(rs, 6));
        r.depth = ColumnDouble(rs, 8);
        return r;
    };
    if (!rs.NextRow())
        return EXPORT_NO_DATA;
    const LasDataRecord first = read();

    writer.WriteSection("~Well Information");
    writer.WriteComment("MNEM.UNIT       Data Type    Information");
    writer.WriteComment("---------    -------------   ------------------------------");
    // STRT, STOP and STEP are known once every row is written (a row's depth
    // is that of its first curve, to the centimetre): their fields are
    // written blank at a fixed width and filled in at the end.
    const long startField = file.Tell() + 5 + 1 + 10 + 1;
    writer.WriteHeaderLine("STRT", "M", "", "START DEPTH");
    const long stopField = file.Tell() + 5 + 1 + 10 + 1;
    writer.WriteHeaderLine("STOP", "M", "", "STOP DEPTH");
    const long stepField = file.Tell() + 5 + 1 + 10 + 1;
    writer.WriteHeaderLine("STEP", "M", "", "STEP");
    writer.WriteHeaderLine("NULL", "", "-999.25000", "NULL VALUE");
    const char* const texts[][2] = {{"COMP", "COMPANY"},  {"WELL", "WELL"},     {"FLD", "FIELD"},
                                    {"LOC", "LOCATION"},  {"PROV", "PROVINCE"}, {"CNTY", "COUNTY"},
                                    {"STAT", "STATE"},    {"CTRY", "COUNTRY"},  {"SRVC", "SERVICE COMPANY"}};
    for (const auto& t : texts)
        writer.WriteHeaderLine(t[0], "", t[1], "");
    // Before the colon the text that names the entry, after it the entry:
    // the well section's lines read that way round.
    writer.WriteHeaderLine("DATE", "", "LOG DATE", LasDate(task.GetTime()).c_str());
    writer.WriteHeaderLine("UWI", "", "UNIQUE WELL ID", "");
    writer.WriteHeaderLine("APU", "", "API NUMBER", "");
    writer.WriteComment("----------------------------------------------------");
    writer.WriteBlankLine();
    writer.WriteCurveSection();

    const double step = -task.GetSpacing().z;
    writer.ExpectStep(step);
    writer.AddRecord(first);
    while (rs.NextRow())
        writer.AddRecord(read());
    writer.Finish();

    char value[32];
    std::snprintf(value, sizeof value, "%19.2f", writer.FirstRowDepth());
    file.Overwrite(startField, value);
    std::snprintf(value, sizeof value, "%19.2f", writer.LastRowDepth());
    file.Overwrite(stopField, value);
    std::snprintf(value, sizeof value, "%19g", writer.WrittenStep());
    file.Overwrite(stepField, value);
    return EXPORT_OK;
}

} // namespace

int CreateLASFile(Project* project, int taskId, const wxString& path)
{
    assert(project);
    ExportFile file;
    // A file without data is only a stub: it is removed.
    return KORVALIN_RUN_EXPORT(file, kSource, true, [&] { return WriteLas(*project, taskId, file, path); });
}

} // namespace korvalin
