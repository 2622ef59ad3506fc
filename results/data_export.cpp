// Res2DInv general-array export and the tab-separated text report.

#include "results/data_export.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

#include <wx/log.h>

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "measurement/electrode.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"
#include "storage/task_upcalls.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "results/data_export"

namespace korvalin {

namespace {

constexpr const char* kSource = "data_export";
// Lines between two signs of activity in the progress dialog.
constexpr int kProgressLines = 1000;
// The page cache of the text report's sort: this takes about a fifth off the
// sort of a task of 10^6 values; larger caches gain little more for memory an
// instrument cannot spare.
constexpr int kReportSortCacheKiB = 16 * 1024;

// Datatype ids of stored values.
enum {
    // These numbers are stored in DPV.DatatypeID, so they must not be renumbered. The SQL in
    // WriteReportData repeats 6 and 7 as literals for the transmitter's current and voltage.
    kTypeSP = 1,
    kTypeAppRes = 2,
    kTypeIP = 3,
    kTypeResistance = 5,
    kTypeCurrent = 6,
    kTypeVoltage = 7,
};

// --- Res2DInv -------------------------------------------------------------------

// One data line being collected: a datapoint in one measure.
struct Res2DInvLine {
    // In the order A, B, M, N, which is also the order of the position columns in the query.
    WorldPoint electrode[4];
    double resistance = 0;
    std::vector<double> ip;
    // Windows received so far for this line. It serves to log a gap in the sequence; the values
    // themselves are placed by their sequence number.
    size_t windowCounter = 0;

    // Keeps the length of ip, which is set once before the rows are read. A value that the next
    // line does not receive is therefore written as 0 and cannot carry over from the line before.
    void Clear()
    {
        for (WorldPoint& p : electrode)
            p = WorldPoint();
        resistance = 0;
        std::fill(ip.begin(), ip.end(), 0.0);
        windowCounter = 0;
    }
};

// The general array's second coordinate is the elevation, up positive;
// stored z is depth, down positive: a buried electrode lies below zero.
double Elevation(double depth)
{
    // Rounded as written, and + 0.0: a surface electrode is 0.00, never -0.00.
    return std::round(-depth * 100.0) / 100.0 + 0.0;
}

// The world y extent of the electrodes written: a 2D file holds one
// vertical plane along x only.
struct PlaneCheck {
    // While false, minY and maxY hold no measured extent; the first electrode that is not remote
    // sets both.
    bool any = false;
    double minY = 0, maxY = 0;
    // A remote electrode has no place on the ground, so its y must not widen the extent.
    void Add(const WorldPoint& p)
    {
        if (p.remote)
            return;
        minY = any ? std::min(minY, p.y) : p.y;
        maxY = any ? std::max(maxY, p.y) : p.y;
        any = true;
    }
    // Coordinates are written to the centimetre.
    bool OnePlane() const { return !any || maxY - minY < 0.005; }
};

// Writes the number of electrodes that are not remote, their position pairs, the resistance and
// then the chargeabilities. With B remote and A, M and N at the surface at 0, 10 and 15 m, the
// line starts "3 0.00 0.00 10.00 0.00 15.00 0.00". The same pass feeds the plane check, so just
// the electrodes actually written count there.
void WriteRes2DInvLine(ExportFile& file, const Res2DInvLine& line, PlaneCheck& plane)
{
    // The count stands before the positions, so the electrodes are gone through twice.
    int used = 0;
    for (const WorldPoint& p : line.electrode)
        used += p.remote ? 0 : 1;
    file.Printf("%d ", used);
    // Each electrode as its x position and elevation: the general-array form
    // places electrodes in the vertical plane of the line.
    for (const WorldPoint& p : line.electrode)
        if (!p.remote) {
            file.Printf("%.2f %.2f ", p.x, Elevation(p.z));
            plane.Add(p);
        }
    // Chargeabilities are multiplied by 1000 to match the mV/V unit named in the header: a stored
    // 0.0123 is written as 12.3. The resistance goes out as stored.
    file.Printf("%.*f", PlainDecimals(line.resistance), line.resistance);
    for (double ip : line.ip)
        file.Printf(" %.*f", PlainDecimals(ip * 1000.0), ip * 1000.0);
    file.EndLine();
}

// Reads the rows in one pass and writes each line as soon as the next one begins, so one line is
// held at a time. Two facts are known only after the last row: the number of lines, which is
// inserted at the held place, and whether the electrodes lie in one plane, which can still refuse
// the export after the lines have been written.
int WriteRes2DInv(Project& project, int taskId, ExportFile& file, const wxString& path)
{
    const ExportAcqTiming timing = LoadLastSessionTiming(project, taskId);
    const unsigned present = PresentDatatypes(project, taskId);
    // Tested before the file is opened, so a task without resistances returns without touching the
    // path.
    if (!HasType(present, kTypeResistance))
        return EXPORT_NO_DATA;
    const bool hasIP = HasType(present, kTypeIP);

    // The number of lines is known only once the rows are read: the dialog
    // shows activity, not a share.
    std::unique_ptr<ExportProgress> progress = ShowExportProgress(GetStr(strid::PROCESSING_DATA_POINT), 100);
    if (progress)
        progress->Pulse(wxString());

    Task task(&project, taskId);
    PositionContainer positions;
    Position::LoadAll(&project, taskId, POSITION_TOWED, positions);
    if (!file.Open(path))
        return EXPORT_CANNOT_OPEN;

    const WorldPoint& spacing = task.GetSpacing();
    const WorldPoint& base = task.GetBaseReference();
    // The first entry is the delay before the first window and the others are the window lengths,
    // so n windows need n + 1 entries: 11 entries describe 10 windows.
    const std::vector<double>& windows = timing.ipWindowSec;
    // IP values without window times cannot be described in the header. The flag is then 0 and
    // windowCount is 0, which also makes the row loop drop those values, so header and lines
    // agree.
    const bool block = hasIP && windows.size() >= 2;
    const size_t windowCount = block ? windows.size() - 1 : 0;

    file.WriteText(OneLine(project.GetDisplayName() + wxT(" ") + task.GetName()));
    file.EndLine();
    file.Printf("%.2f", spacing.x);
    file.EndLine();
    file.Write("11");
    file.EndLine();
    // General array with no array code set: the format's code for
    // non-conventional arrays.
    file.Printf("%d", task.GetArrayCode() < 0 ? 0 : task.GetArrayCode());
    file.EndLine();
    file.Write("Type of measurement (0=app.resistivity,1=resistance)");
    file.EndLine();
    // 1 picks resistance from the choices named in the line above, which is the type of value that
    // WriteRes2DInvLine writes.
    file.Printf("%d", 1);
    file.EndLine();
    // The header states the number of data lines, which the reader uses to
    // find the end of the data: written there once the lines are.
    file.HoldFromHere();
    file.Write("2");
    file.EndLine();
    // Readers expect the chargeability block after a non-zero flag.
    file.Printf("%d", block ? 11 : 0);
    file.EndLine();
    if (block) {
        file.Write("Chargeability");
        file.EndLine();
        file.Write("mV/V");
        file.EndLine();
        // One line holds the window count, the delay, each window length, and last the on and off
        // times. The loop starts at 1 because entry 0, the delay, is already written.
        file.Printf("%zd %.*f", windowCount, SecondsDecimals(windows[0]), windows[0]);
        for (size_t i = 1; i < windows.size(); ++i)
            file.Printf(" %.*f", SecondsDecimals(windows[i]), windows[i]);
        file.Printf(" %.*f %.*f", SecondsDecimals(timing.onTimeSec), timing.onTimeSec,
                    SecondsDecimals(timing.offTimeSec), timing.offTimeSec);
        file.EndLine();
    }

    wxSQLite3Statement st = project.GetDB().PrepareStatement(
        wxString(wxT("SELECT DP_ABMN.ID, DPV.SeqNum, DP_ABMN.APosX, DP_ABMN.BPosX, DP_ABMN.MPosX, DP_ABMN.NPosX,"
                     " DPV.DatatypeID, DPV.DataValue, DP_ABMN.APosY, DP_ABMN.BPosY, DP_ABMN.MPosY, DP_ABMN.NPosY,"
                     " DPV.MeasureID, Measures.PositionId,"
                     " DP_ABMN.APosZ, DP_ABMN.BPosZ, DP_ABMN.MPosZ, DP_ABMN.NPosZ")) +
        kExportLineJoin + wxT(" ORDER BY DP_ABMN.ID, DPV.MeasureID, DPV.SeqNum, DPV.ID;"));
    // The loop below relies on the order of the rows: sorting by datapoint and then measure keeps
    // the rows of one output line together, and sorting by SeqNum brings its IP windows in
    // ascending order. Columns are read by number, so a change in the select list must be followed
    // there: 2 to 5 are the x positions, 8 to 11 y and 14 to 17 z.
    st.Bind(1, taskId);
    wxSQLite3ResultSet rs = st.ExecuteQuery();

    Res2DInvLine line;
    line.ip.assign(windowCount, 0.0);
    PlaneCheck plane;
    bool first = true;
    int prevDp = 0, prevMeasure = 0, closed = 0;
    while (rs.NextRow()) {
        const int dp = ColumnInt(rs, 0);
        const int measure = ColumnInt(rs, 12);
        // A change of either key starts a new line, so a datapoint measured twice gives two lines.
        // The finished line has to be written and cleared before anything of the current row is
        // stored.
        if (!first && (dp != prevDp || measure != prevMeasure)) {
            wxLogDebug("New dpid=%d", dp);
            ++closed;
            if (progress && closed % kProgressLines == 0)
                progress->Pulse(wxString());
            WriteRes2DInvLine(file, line, plane);
            line.Clear();
        }
        first = false;
        prevDp = dp;
        prevMeasure = measure;

        // The offset follows the PositionId of the row's measure, so the same datapoint can lie
        // elsewhere in another measure. Each row of a line sets the electrodes again.
        const WorldPoint offset = ExportOffset(base, positions, ColumnInt(rs, 13));
        for (int e = 0; e < 4; ++e)
            line.electrode[e] = ExportElectrodePoint(offset, IsRemoteColumn(rs, 2 + e), ColumnDouble(rs, 2 + e),
                                                     ColumnDouble(rs, 8 + e), ColumnDouble(rs, 14 + e), spacing);

        const int type = ColumnInt(rs, 6);
        const int seq = ColumnInt(rs, 1);
        // If a line has several resistance rows, the one read last wins.
        if (type == kTypeResistance) {
            line.resistance = ColumnDouble(rs, 7);
        } else if (type == kTypeIP && seq > 0 && size_t(seq - 1) < windowCount) {
            // Window numbers start at 1, so SeqNum 3 goes to ip[2]. Testing seq > 0 first keeps 0
            // from wrapping to a huge index; number 0, which the text report shows as the delay
            // value, is left out here.
            line.ip[size_t(seq - 1)] = ColumnDouble(rs, 7);
            // With windows 1, 2 and 4 present, window 4 has index 3 while the counter is 2, and
            // the gap is logged. Window 3 stays 0, so the values after it keep their columns.
            if (size_t(seq - 1) != line.windowCounter)
                wxLogDebug("*** Missing ipvalue dpid=%d wid=%d count=%zu", dp, seq - 1, line.windowCounter);
            ++line.windowCounter;
        }
    }
    // No further row comes to close the last line, so it is written here. If the query gave no
    // rows, first is still true and no empty line is written.
    if (!first) {
        WriteRes2DInvLine(file, line, plane);
        ++closed;
    }
    if (!plane.OnePlane()) {
        wxLogError("Res2DInv export of task %d refused: its electrodes spread %.2f m across the line (y), not one"
                   " vertical plane; a 2D file cannot hold them",
                   taskId, plane.maxY - plane.minY);
        return EXPORT_NOT_2D;
    }

    for (int i = 0; i < 8; ++i) {
        file.Write("0");
        file.EndLine();
    }
    // Puts the count in front of everything written since HoldFromHere. The line end is part of
    // the inserted text because EndLine writes at the end of the file.
    file.InsertAtHold("%d\r\n", closed);
    return EXPORT_OK;
}

// --- text report -----------------------------------------------------------------

const char kDashes79[] = "-------------------------------------------------------------------------------";

// Decides which optional columns exist. WriteReportHeaderLine and WriteReportLine test these flags
// separately, so both must keep the same order or the values slip under the wrong headings.
struct ReportColumns {
    bool ab = true;  // A and B columns and the transmitter current
    bool voltage = false, sp = false, resistance = false, appRes = false, ip = false;
    size_t windows = 0;
};

// One line of the data table: a receiver channel in one measure.
struct ReportLine {
    // Cleared at the start of each line.
    double sp = 0, appRes = 0, resistance = 0, deviation = 0, voltage = 0, delay = 0;
    // Has ReportColumns::windows entries, set once before the first row; Clear zeroes them without
    // changing their number.
    std::vector<double> window;
    // The window number expected next. It starts at 1 because it is compared with SeqNum itself,
    // not with an index.
    size_t windowCounter = 1;
    // Overwritten by every row.
    int measure = 0, dpid = 0, channel = 0, seq = 0, cycles = 0, ready = 0, quality = 0, positionKey = 0;
    wxString time, note;
    bool remote[4] = {false, false, false, false};
    // Indexed by electrode (A, B, M, N) and then by x, y, z; the values are as stored, before
    // ExportElectrodePoint makes world points of them.
    double grid[4][3] = {};
    bool focusRemote = false;
    double focus[3] = {};
    double pint = 0, pext = 0, temp = 0, latitude = 0, longitude = 0;

    // Resets just the values that come from separate rows by datatype. A type the next channel
    // lacks is then reported as 0, not as the previous channel's value.
    void Clear()
    {
        sp = appRes = resistance = deviation = voltage = delay = 0;
        std::fill(window.begin(), window.end(), 0.0);
        windowCounter = 1;
    }
};

// Shared by all lines of one measure. The zeros are what the report shows for a measure without
// transmitter rows.
struct TransmitterValues {
    double current = 0;
    double voltage = 0;
};

// A remote point has no coordinates; it is written as infinity.
void WriteCoordinates(ExportFile& file, const WorldPoint& p)
{
    const double inf = p.GetRemoteValue();
    // A remote point still fills its three columns, so the columns after it keep their places.
    file.Printf("%.1lf\t%.1lf\t%.1lf\t", p.remote ? inf : p.x, p.remote ? inf : p.y, p.remote ? inf : p.z);
}

// Formats one finished line. Every column ends with a tab, the last one included, as in the
// heading line. The transmitter values come separately because they may be read after the line
// itself was complete.
void WriteReportLine(ExportFile& file, int number, const ReportLine& l, const ReportColumns& c,
                     const WorldPoint& base, const WorldPoint& spacing, const PositionContainer& positions,
                     const TransmitterValues& t)
{
    const WorldPoint offset = ExportOffset(base, positions, l.positionKey);
    WorldPoint e[4];
    for (int i = 0; i < 4; ++i)
        e[i] = ExportElectrodePoint(offset, l.remote[i], l.grid[i][0], l.grid[i][1], l.grid[i][2], spacing);

    file.Printf("%d\t", number);
    file.WriteText(l.time);
    file.Printf("\t%d\t%zd\t%d\t%d\t", l.measure, ssize_t(l.seq), l.dpid, l.channel);
    // Without A and B the loop starts at index 2, which is M.
    for (int i = c.ab ? 0 : 2; i < 4; ++i)
        WriteCoordinates(file, e[i]);
    // The focus is moved by the towed position of the measure unless that point is remote. Unlike
    // the electrodes, it gets neither the base reference nor the spacing.
    const auto towed = positions.find(l.positionKey);
    const WorldPoint towedPoint = towed == positions.end() ? WorldPoint() : towed->second.point;
    const WorldPoint focus(l.focus[0], l.focus[1], l.focus[2], l.focusRemote);
    WriteCoordinates(file, towedPoint.remote ? focus : focus + towedPoint);
    file.WriteText(OneLine(l.note));
    file.Write("\t");
    // Amperes to the milliamperes of the heading: 0.2 is written as 200.
    if (c.ab)
        file.Printf("%.6lg\t", t.current * 1000.0);
    file.Printf("%.6g\t", t.voltage);
    if (c.voltage)
        file.Printf("%.06lg\t", l.voltage);
    if (c.sp)
        file.Printf("%.06lg\t", l.sp);
    if (c.resistance)
        file.Printf("%.06lg\t%.1f\t", l.resistance, l.deviation);
    if (c.appRes)
        file.Printf("%.06lg\t", l.appRes);
    file.Printf("%d\t%d\t", l.cycles, l.ready);
    // The delay value has its own column even when no window is configured; after it comes one
    // column per window, as many as the heading names.
    if (c.ip) {
        file.Printf("%.6g\t", l.delay * 1000.0);
        for (double w : l.window)
            file.Printf(" %.6g\t", w * 1000.0);
    }
    file.Printf("%.1lf\t%.1lf\t%.1lf\t%.06lf\t%.06lf\t%11d\t", l.pint, l.pext, l.temp, l.latitude, l.longitude,
                l.quality);
    file.EndLine();
}

void WriteLine(ExportFile& file, const wxString& text)
{
    file.WriteText(text);
    file.EndLine();
}

void WriteReportHeader(ExportFile& file, Project& project, Task& task, const wxString& path, unsigned present,
                       const ExportAcqTiming& timing)
{
    // Without an instrument the serial number and version stay empty, but their lines are still
    // written, so the header keeps its layout.
    TaskInstrumentCalls* instrument = GetTaskInstrumentCalls();
    const wxString serial = instrument ? instrument->GetSerialNumber() : wxString();
    const wxString version = instrument ? instrument->GetSoftwareVersion() : wxString();
    WriteLine(file, wxT("Filename:                   ") + path);
    WriteLine(file, wxT("Instrument serial number:   ") + serial);
    WriteLine(file, wxT("Instrument SW version:      ") + version);
    WriteLine(file, wxT("Date and time:              ") + wxDateTime::Now().Format(wxT("%Y-%m-%d %H:%M:%S")));
    WriteLine(file, wxT("Project name:               ") + project.GetDisplayName());
    WriteLine(file, wxT("Task name:                  ") + task.GetName());
    WriteLine(file, wxT("Spread file:                ") + task.GetSpreadFile());
    WriteLine(file, wxT("Protocol file:              ") + task.GetProtocolFile());

    // The task's first station: the lowest id.
    double station[3] = {0, 0, 0};
    // A task without stations gives no row, and the base station is then written as
    // 0.000,0.000,0.000.
    wxSQLite3Statement st =
        project.GetDB().PrepareStatement("SELECT PosX,PosY,PosZ FROM Stations WHERE TaskID = ? ORDER BY ID LIMIT 1;");
    st.Bind(1, task.GetID());
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    if (rs.NextRow())
        for (int i = 0; i < 3; ++i)
            station[i] = ColumnDouble(rs, i);
    rs.Finalize();
    file.Printf("Base station:               %0.3f,%0.3f,%0.3f", station[0], station[1], station[2]);
    file.EndLine();
    file.Printf("Sub array code:             %d", task.GetArrayCode());
    file.EndLine();
    // The parts are joined in a fixed order and each but the last brings its own space: resistance
    // and SP give "resistance SP".
    file.Printf("Measurement mode:           %s%s%s%s", HasType(present, kTypeVoltage) ? "resistance dV " : "",
                HasType(present, kTypeResistance) ? "resistance " : "",
                HasType(present, kTypeAppRes) ? "apparent resistivity " : "", HasType(present, kTypeSP) ? "SP" : "");
    file.EndLine();
    file.Printf("Has IP measurements:        %s", HasType(present, kTypeIP) ? "yes" : "no");
    file.EndLine();
    const std::vector<double>& w = timing.ipWindowSec;
    // The same condition sets the number of window columns in WriteReportData, so this list and
    // the table agree. With times 0.01, 0.02 and 0.04 there are two windows: the delay is 0.01 s,
    // window 1 lasts 0.02 s and window 2 lasts 0.04 s.
    if (HasType(present, kTypeIP) && w.size() >= 2) {
        file.Write("- Measurements:             Chargeability, mv/V");
        file.EndLine();
        file.Printf("- Number of windows:        %zd", ssize_t(w.size() - 1));
        file.EndLine();
        file.Printf("- Delay:                    %.*f s", SecondsDecimals(w[0]), w[0]);
        file.EndLine();
        for (size_t i = 1; i < w.size(); ++i) {
            file.Printf("- Window %zd integration:     %.*f s", ssize_t(i), SecondsDecimals(w[i]), w[i]);
            file.EndLine();
        }
        file.Printf("- On time:                  %.*f s", SecondsDecimals(timing.onTimeSec), timing.onTimeSec);
        file.EndLine();
        file.Printf("- Off time:                 %.*f s", SecondsDecimals(timing.offTimeSec), timing.offTimeSec);
        file.EndLine();
    }
    file.Printf("Smallest electrode spacing: %.02f", task.GetSpacing().x);
    file.EndLine();
    file.EndLine();
}

// Lists the settings session by session. AcqSettings is keyed by task (key1) and session (key2),
// so it is queried once for each session row.
void WriteReportSettings(ExportFile& file, Database& db, int taskId)
{
    // Preparing a query on a table that does not exist fails in SQLite, so its presence is tested
    // first. Without it the session times are still listed, with no settings below them.
    const bool settings = db.TableExists(wxT("AcqSettings"));
    wxSQLite3Statement sessions = db.PrepareStatement("SELECT ID,datetime(Time,'localtime') FROM Sessions WHERE TaskID=?;");
    sessions.Bind(1, taskId);
    wxSQLite3ResultSet rs = sessions.ExecuteQuery();
    while (rs.NextRow()) {
        WriteLine(file, wxT("Acquirement settings in use from time ") + rs.GetAsString(1) + wxT(":"));
        if (settings) {
            wxSQLite3Statement st =
                db.PrepareStatement("SELECT Setting,Value,Auto FROM AcqSettings WHERE key1=? AND key2=?;");
            st.Bind(1, taskId);
            st.Bind(2, rs.GetInt(0, 0));
            wxSQLite3ResultSet values = st.ExecuteQuery();
            while (values.NextRow())
                WriteLine(file, wxT("  - ") + values.GetAsString(0) + wxT(": ") + values.GetAsString(1));
        }
        file.EndLine();
    }
}

// Must name the columns in exactly the order in which WriteReportLine fills them; a column added
// to one needs its counterpart in the other.
void WriteReportHeaderLine(ExportFile& file, const ReportColumns& c)
{
    auto col = [&file](const char* name) {
        file.Write(name);
        file.Write("\t");
    };
    for (const char* name : {"N", "Time             ", "MeasID", "Seq#", "DPID", "Channel"})
        col(name);
    if (c.ab)
        for (const char* name : {"A(x)", "A(y)", "A(z)", "B(x)", "B(y)", "B(z)"})
            col(name);
    for (const char* name : {"M(x)", "M(y)", "M(z)", "N(x)", "N(y)", "N(z)", "F(x)", "F(y)", "F(z)", "Note   "})
        col(name);
    if (c.ab)
        col("I(mA)");
    col("Vout(V)");
    if (c.voltage)
        col("Voltage(V)");
    if (c.sp)
        col("SP(V)");
    if (c.resistance) {
        col("R(Ohm)");
        col("Var(%)");
    }
    if (c.appRes)
        col("App.R(Ohmm)");
    col("Cycles");
    col("Ready?");
    // The delay heading depends on IP data alone, the numbered ones on the window count, as the
    // values do.
    if (c.ip) {
        col("IP delay window(mV/V)");
        for (size_t i = 1; i <= c.windows; ++i)
            file.Printf("IP#%zd(mV/V)\t", ssize_t(i));
    }
    for (const char* name : {"Pint(V)", "Pext(V)", "Temp(C)", "Latitude", "Longitude", "Pos.Quality"})
        col(name);
    file.EndLine();
}

void WriteReportData(ExportFile& file, Project& project, Task& task, unsigned present, const ExportAcqTiming& timing,
                     const PositionContainer& positions, ExportProgress* progress)
{
    Database& db = project.GetDB();
    const int taskId = task.GetID();
    ReportColumns c;
    // Array code 14 leaves out the A and B columns and the current; the output voltage keeps its
    // column.
    c.ab = task.GetArrayCode() != 14;
    c.voltage = HasType(present, kTypeVoltage);
    c.sp = HasType(present, kTypeSP);
    c.resistance = HasType(present, kTypeResistance);
    c.appRes = HasType(present, kTypeAppRes);
    c.ip = HasType(present, kTypeIP);
    // The size test also keeps size() - 1 from wrapping round on an empty list.
    c.windows = c.ip && timing.ipWindowSec.size() >= 2 ? timing.ipWindowSec.size() - 1 : 0;

    WriteReportHeaderLine(file, c);

    // The table's rows and the transmitter's current (channel 14) and output
    // voltage (channel 13) in one read: ordered by measure, so a measure's
    // transmitter rows have been read once the next measure begins, and its
    // lines wait for them until then.
    wxSQLite3Statement st = db.PrepareStatement(
        "SELECT DPV.MeasureId, DPV.DPID, DPV.Channel, DPV.SeqNum, DPV.DataTypeID, DPV.DataValue, DPV.DataSDev,"
        " DPV.Status, DPV.N, \"1\" As Dummy1, \"2\" As Dummy2,"
        " DP_ABMN.APosX, DP_ABMN.APosY, DP_ABMN.APosZ, DP_ABMN.BPosX, DP_ABMN.BPosY, DP_ABMN.BPosZ,"
        " DP_ABMN.MPosX, DP_ABMN.MPosY, DP_ABMN.MPosZ, DP_ABMN.NPosX, DP_ABMN.NPosY, DP_ABMN.NPosZ,"
        " DP_ABMN.FocusX, DP_ABMN.FocusY, DP_ABMN.FocusZ, DP_ABMN.Ready, DP_ABMN.Note, Measures.StationID,"
        " Measures.PosLatitude, Measures.PosQuality, datetime(Measures.Time,'localtime'), Measures.IntPowerVolt,"
        " Measures.ExtPowerVolt, Measures.Temp, DPV.MCycles, Measures.PosLongitude, Measures.PositionId"
        " FROM DPV, DP_ABMN, DP_MEASURE, Measures"
        " WHERE DP_ABMN.ID = DP_MEASURE.DPID AND DP_MEASURE.MeasureID = DPV.MeasureID"
        " AND DP_MEASURE.DPID = DPV.DPID AND DPV.MeasureID = Measures.ID AND DP_MEASURE.Ready <> 0"
        " AND DP_ABMN.TaskID = ? AND DPV.Channel <> 0 AND (DPV.Channel NOT IN (13, 14)"
        " OR (DPV.Channel = 13 AND DPV.DatatypeID = 7) OR (DPV.Channel = 14 AND DPV.DatatypeID = 6))"
        " ORDER BY DPV.MeasureID, DPV.Channel, DPV.SeqNum, DPV.ID;");
    st.Bind(1, taskId);
    wxSQLite3ResultSet rs = st.ExecuteQuery();

    const WorldPoint& base = task.GetBaseReference();
    const WorldPoint& spacing = task.GetSpacing();
    // One object is reused for all lines; what waits to be written is a copy.
    ReportLine l;
    l.window.assign(c.windows, 0.0);
    std::vector<ReportLine> waiting;  // complete lines of the current measure
    TransmitterValues transmitter;    // of the current measure
    int number = 0;
    // prevChannel and prevMeasure belong to the line in l and change on receiver rows only.
    // rowMeasure follows every row, transmitter rows included, so a measure that begins with such
    // a row is noticed too.
    int prevChannel = 0, prevMeasure = 0, rowMeasure = 0;
    // any tells that l holds a line not yet handed over. anyRow keeps the first row from being
    // taken for a change of measure.
    bool any = false, anyRow = false;
    // A line is complete when the next line's row comes, or its measure ends.
    auto complete = [&] {
        // prevChannel must still be that of the line in l, so complete() has to run before it is
        // set to the new channel.
        if (any && prevChannel > 0)
            waiting.push_back(l);
        any = false;
    };
    auto writeMeasure = [&] {
        for (const ReportLine& w : waiting) {
            ++number;
            if (progress && number % kProgressLines == 0)
                progress->Pulse(wxString());
            WriteReportLine(file, number, w, c, base, spacing, positions, transmitter);
        }
        waiting.clear();
        // Without this reset, a measure that has no transmitter rows would be reported with the
        // current and voltage of the measure before it.
        transmitter = TransmitterValues();
    };
    while (rs.NextRow()) {
        const int measure = ColumnInt(rs, 0);
        const int channel = ColumnInt(rs, 2);
        // Has to come before the row is used: a transmitter row of the new measure would otherwise
        // overwrite values the waiting lines still need.
        if (anyRow && measure != rowMeasure) {
            complete();
            writeMeasure();
        }
        anyRow = true;
        rowMeasure = measure;
        // Transmitter rows make no line of their own and leave l untouched. Channels numbered
        // above 14 come after them in the sort order and continue with lines as usual.
        if (channel == 13 || channel == 14) {
            (channel == 14 ? transmitter.current : transmitter.voltage) = ColumnDouble(rs, 5);
            continue;
        }
        // Rows of one channel in one measure make one line. After complete() any is false, so the
        // first receiver row of a new measure also comes in here.
        if (!any || channel != prevChannel || measure != prevMeasure) {
            complete();
            l.Clear();
            prevChannel = channel;
            prevMeasure = measure;
        }
        any = true;
        // From here the fields are overwritten by every row, so the line keeps those of its last
        // row. SeqNum ascends within a channel, so a channel with IP windows 1 to 10 shows 10 in
        // the Seq# column.
        l.measure = measure;
        l.channel = channel;
        l.dpid = ColumnInt(rs, 1);
        l.seq = ColumnInt(rs, 3);
        const int type = ColumnInt(rs, 4);
        const double value = ColumnDouble(rs, 5);
        const double sdev = ColumnDouble(rs, 6);
        l.time = rs.GetAsString(31);
        // A dash keeps the cell from being empty; the note is treated the same way.
        if (l.time.empty())
            l.time = wxT("-");
        l.note = rs.GetAsString(27);
        if (l.note.empty())
            l.note = wxT("-");
        l.latitude = ColumnDouble(rs, 29);
        l.longitude = ColumnDouble(rs, 36);
        l.quality = ColumnInt(rs, 30);
        l.pint = ColumnDouble(rs, 32);
        l.pext = ColumnDouble(rs, 33);
        l.temp = ColumnDouble(rs, 34);
        l.cycles = ColumnInt(rs, 35);
        l.ready = ColumnInt(rs, 26);
        l.focusRemote = IsRemoteColumn(rs, 23);
        for (int i = 0; i < 3; ++i)
            l.focus[i] = l.focusRemote && i == 0 ? 0.0 : ColumnDouble(rs, 23 + i);
        // Electrode e starts at column 11 + 3 * e, so M (e = 2) is read from 17, 18 and 19. The x
        // of a remote electrode is not read as a number; 0 takes its place, and WriteCoordinates
        // prints the remote value instead.
        for (int e = 0; e < 4; ++e) {
            l.remote[e] = IsRemoteColumn(rs, 11 + 3 * e);
            for (int k = 0; k < 3; ++k)
                l.grid[e][k] = l.remote[e] && k == 0 ? 0.0 : ColumnDouble(rs, 11 + 3 * e + k);
        }
        l.positionKey = ColumnInt(rs, 37);

        switch (type) {
        case kTypeSP:
            l.sp = value;
            break;
        case kTypeAppRes:
            l.appRes = value;
            break;
        case kTypeResistance:
            l.resistance = value;
            // The deviation is a percentage of the value: 20 ohm with a standard deviation of 0.5
            // gives 2.5. For values within about 0.001 of zero it is set to 0, since the quotient
            // would be meaningless or a division by zero.
            l.deviation = std::fabs(value) > double(0.001f) ? 100.0 * sdev / value : 0.0;
            break;
        case kTypeVoltage:
            l.voltage = value;
            break;
        case kTypeIP:
            // Number 0 is the delay value and does not count as a window, so windowCounter stays
            // as it is.
            if (l.seq == 0) {
                l.delay = value;
            } else if (l.seq > 0 && size_t(l.seq) <= c.windows) {
                // SeqNum 1 goes to window[0]. If 1 and 3 arrive without 2, the counter is 2 when 3
                // comes: this is logged, and window[1] stays 0 in its own column.
                l.window[size_t(l.seq - 1)] = value;
                if (size_t(l.seq) != l.windowCounter)
                    wxLogDebug("*** DPID %d: Unexpected ipvalue (i=%d, count=%zu)", l.dpid, l.seq, l.windowCounter);
                ++l.windowCounter;
            }
            break;
        default:
            break;
        }
    }
    // No row follows to end the last channel and measure, so both steps are done here, in the same
    // order as in the loop. With no rows at all neither writes anything.
    complete();
    writeMeasure();
}

// The headings are written even if the task has no electrode test; the table below them is then
// empty.
void WriteReportElectrodeTest(ExportFile& file, Database& db, Task& task)
{
    file.EndLine();
    file.Write(kDashes79);
    file.EndLine();
    file.Write("Electrode test result:");
    file.EndLine();
    file.Write("Measured resistans is an estimated maximal electrode resistance:");
    file.EndLine();
    file.Write("X\tY\tZ\tEstimatet max resistance\tTest current\tStatus\tUser");
    file.EndLine();
    wxSQLite3Statement st = db.PrepareStatement(
        "SELECT  PosX,PosY,PosZ,ResistanceValue,CurrentValue,TestStatus,UserSetting from electrodetestdata"
        " where taskid=?  order by posx,posy,posz, id;");
    st.Bind(1, task.GetID());
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    while (rs.NextRow()) {
        const bool remote = IsRemoteColumn(rs, 0);
        // The base reference is passed directly, not through ExportOffset, because a test row
        // carries no position of a measure.
        const WorldPoint p = ExportElectrodePoint(task.GetBaseReference(), remote, remote ? 0.0 : ColumnDouble(rs, 0),
                                                  ColumnDouble(rs, 1), ColumnDouble(rs, 2), task.GetSpacing());
        const double inf = p.GetRemoteValue();
        file.Printf("%f\t%f\t%f\t%.0f\t%.3f\t", p.remote ? inf : p.x, p.remote ? inf : p.y, p.remote ? inf : p.z,
                    ColumnDouble(rs, 3), ColumnDouble(rs, 4));
        file.WriteText(ElectrodeTestResultText(ColumnInt(rs, 5)));
        file.Write("\t");
        file.WriteText(ElectrodeExcludeText(ColumnInt(rs, 6)));
        file.EndLine();
    }
}

void WriteReportLog(ExportFile& file, Database& db, int taskId)
{
    file.Write(kDashes79);
    file.EndLine();
    file.Write("Measurement log:");
    file.EndLine();
    file.Write("Time\tLatitude\tLongitude\tPos.Quality\tSource\tType\tMeasID\tDescription");
    file.EndLine();
    wxSQLite3Statement st = db.PrepareStatement(
        "SELECT   datetime(Log.Time,'localtime'),Log.SourceID,EventSources.Name,Log.MeasureID,  Log.WhatEnglish,"
        "   Log.PosLatitude,Log.PosLongitude,Log.PosQuality FROM Log LEFT OUTER JOIN   EventSources ON"
        " Log.SourceTypeID = EventSources.ID WHERE Log.TaskID=?;");
    st.Bind(1, taskId);
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    // The columns are written in another order than they are selected: time, the three position
    // columns 5 to 7, then source, type, measure and description. The outer join keeps entries
    // whose source type is not in EventSources.
    while (rs.NextRow()) {
        file.WriteText(rs.GetAsString(0));
        file.Printf("\t%.06f\t%.06f\t%d\t", ColumnDouble(rs, 5), ColumnDouble(rs, 6), ColumnInt(rs, 7));
        file.WriteText(OneLine(rs.GetAsString(1)));
        file.Write("\t");
        file.WriteText(OneLine(rs.GetAsString(2)));
        file.Printf("\t%d\t", ColumnInt(rs, 3));
        // Descriptions of several lines (a measuring error with its details)
        // stay one row of the table.
        file.WriteText(OneLine(rs.GetAsString(4)));
        file.EndLine();
    }
}

// Writes the sections one after another into the same file: header, settings, data table,
// electrode test and log. The datatypes and timing are read once and passed on, so the header and
// the table describe the same set of values.
int WriteTextReport(Project& project, int taskId, ExportFile& file, const wxString& path)
{
    const ExportAcqTiming timing = LoadLastSessionTiming(project, taskId);
    std::unique_ptr<ExportProgress> progress = ShowExportProgress(wxT("Processing..."), 100);
    const unsigned present = PresentDatatypes(project, taskId);
    // IP values alone are not enough for a report; one of the four other types has to be present.
    // The test comes before Open, so the path is not touched when there is nothing to report.
    if (!HasType(present, kTypeSP) && !HasType(present, kTypeAppRes) && !HasType(present, kTypeResistance) &&
        !HasType(present, kTypeVoltage)) {
        wxLogWarning("*** Neither AppRes, Res, SP or ResdV");
        return EXPORT_NO_DATA;
    }
    Database& db = project.GetDB();
    // The rows are read once, so the number of lines is not known ahead: the
    // dialog shows activity every kProgressLines lines.
    if (progress)
        progress->Pulse(wxString());

    Task task(&project, taskId);
    PositionContainer positions;
    Position::LoadAll(&project, taskId, POSITION_TOWED, positions);
    if (!file.Open(path))
        return EXPORT_CANNOT_OPEN;
    // The table is sorted by measure over the whole task (no index gives a
    // task's values in that order).
    ScopedExportCache cache(db, kReportSortCacheKiB);
    WriteReportHeader(file, project, task, path, present, timing);
    WriteReportSettings(file, db, taskId);
    WriteReportData(file, project, task, present, timing, positions, progress.get());
    WriteReportElectrodeTest(file, db, task);
    WriteReportLog(file, db, taskId);
    return EXPORT_OK;
}

} // namespace

// The project must not be null; assert tests this in debug builds only. The lambda holds
// references to the local file and the arguments, so it may run only during this call, and its
// EXPORT_ code is its result.
int CreateRes2DInvFile(Project* project, int taskId, const wxString& path)
{
    assert(project);
    ExportFile file;
    return KORVALIN_RUN_EXPORT(file, kSource, false, [&] { return WriteRes2DInv(*project, taskId, file, path); });
}

int CreateAmpFormatFile(Project* project, int taskId, const wxString& path)
{
    assert(project);
    ExportFile file;
    return KORVALIN_RUN_EXPORT(file, kSource, false, [&] { return WriteTextReport(*project, taskId, file, path); });
}

} // namespace korvalin
