/*
 * Judges whether a value fits a channel's range and derives the range's scale from reference
 * measurements in the project database. Calibrate gathers value and reference pairs, fits a line
 * through them, takes the zero offset from separate readings, and writes its findings into the
 * caller's report. It changes only the scale in memory: WriteCalibration must follow for the
 * result to reach the configuration, where ReadCalibration finds it again. Accepts is the other
 * part with memory, since a refusal is kept in the range's state.
 */
#include "devices/range.h"

#include "acqbase/interpolation.h"
#include "core/config.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"

#include <wx/log.h>

#include <cmath>
#include <cstdio>

#define wxLOG_COMPONENT "devices/range"

namespace korvalin {

Range::Range(int channelId, std::uint8_t kind) : kind(kind), channelId(channelId) {}

// The comparison is made in converter codes, and both ends of the window count as inside.
bool Range::Holds(double v) const
{
    const int code = PhysicalToCode(v, false);
    return code >= codeLo && code <= codeHi;
}

// A refusal sticks: the first value outside the window moves the state to kRangeAssumedOFR, and
// from then on even a fitting value is refused until SetState is called. kRangeTestedAccept takes
// every value without looking at the window.
bool Range::Accepts(double v)
{
    switch (state) {
    case kRangeTestedAccept:
        return true;
    case kRangeNotTested:
    case kRangeTestedOK:
        if (Holds(v))
            return true;
        state = kRangeAssumedOFR;
        return false;
    default:
        return false;
    }
}

const char* Range::GetStateName(int s)
{
    switch (s) {
    case kRangeNotTested: return "NotTested";
    case kRangeTestedOK: return "TestedOK ";
    case kRangeTestedAccept: return "TestedAccept";
    case kRangeTestedOFR: return "TestedOFR ";
    case kRangeAssumedOFR: return "AssumedOFR ";
    default: return "Unknown AGC state";
    }
}

// The channel is written in decimal and the range id in upper-case hex: channel 3 with range id
// 0x1A and key "Offset" ends in "/Channel0003_Range1A/Offset". Changing the format would orphan
// calibrations already stored.
wxString Range::GetConfigKey(const wxString& key) const
{
    return GetConfigBasePath() + wxString::Format("/Channel%04d_Range%X/", channelId, unsigned(rangeId)) + key;
}

// Offset and factor are looked up independently, so a configuration with only one of them replaces
// that one and leaves the other at its present value.
void Range::ReadCalibration()
{
    ConfigLock lock;
    if (!lock.IsOk())
        return;
    bool found = false;
    const double offset = ReadConfigDouble(lock, GetConfigKey("Offset"), scale.offset, &found);
    if (found)
        scale.offset = offset;
    const double factor = ReadConfigDouble(lock, GetConfigKey("Factor"), scale.factor, &found);
    if (found)
        scale.factor = factor;
}

bool Range::WriteCalibration() const
{
    ConfigLock lock;
    if (!lock.IsOk())
        return false;
    // Both writes are attempted before the results are combined, so a false return can still mean
    // that one of the two values was stored.
    const bool a = WriteConfigDouble(lock, GetConfigKey("Offset"), scale.offset);
    const bool b = WriteConfigDouble(lock, GetConfigKey("Factor"), scale.factor);
    return a && b;
}

std::string Range::Dump() const
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "CH%02d Rid=0x%06x State=%s FSR=%6.3f [%6.3f,%6.3f] [%8d,%8d]", channelId,
                  unsigned(rangeId), GetStateName(state), GetFsr(), CodeToPhysical(codeLo), CodeToPhysical(codeHi),
                  int(codeLo), int(codeHi));
    return buf;
}

namespace {

// Appends printf-style text to a report field.
template <class... A>
void Append(std::string& out, const char* fmt, A... args)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    out += buf;
}

// The two kinds are kept apart because swapped inputs turn the sign of the slope, and one line
// through a mixture of both would fit neither.
struct PairLists {
    PointList normal;
    PointList inverted;
};

// Reads reference pairs (value, reference) from a query whose rows are
// (advalue, status, reference). A row with status bit 0 ends the list; bit 1
// marks a pair measured with the inputs swapped.
void ReadPairs(wxSQLite3Statement& st, int c, int rangeId, PairLists& lists, CalibrationReport& report,
               bool referenceIsText)
{
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    while (rs.NextRow()) {
        const int status = rs.GetInt(1);
        if (status & 1)
            break;
        const double x = rs.GetDouble(0);
        double y = 0;
        // strtod stops at the first character that is not part of a number, so a note such as
        // "12.5 REFERENCE" gives 12.5.
        if (referenceIsText)
            y = std::strtod(rs.GetAsString(2).utf8_str().data(), nullptr);
        else
            y = rs.GetDouble(2);
        const int inverted = (status & 2) ? 1 : 0;
        (inverted ? lists.inverted : lists.normal).push_back({x, y});
        wxLogMessage("lrpoint\t%d\t0x%04x\t%e\t%e\t%d", c, unsigned(rangeId), x, y, inverted);
        Append(report.points, "CAL\t%d\t0x%04x\t%e\t%e\t%d\n", c, unsigned(rangeId), x, y, inverted);
    }
}

void ReportCaught(const wxSQLite3Exception& e, int rangeId)
{
    KORVALIN_REPORT_SQL(e);
    (void)rangeId;
}

} // namespace

// The order of the steps matters: the zero readings come last, so their mean replaces an offset
// taken from the fitted line. Each step catches its own exceptions, and the later ones still run
// with whatever pairs were read before the failure.
void Range::Calibrate(CalibrationReport& report)
{
    if (!report.task || !report.project)
        return;
    Database& db = report.project->GetDB();
    const int taskId = report.task->GetID();
    // Channels are counted from one in the database and in the report texts, so channelId 0 is
    // looked up as channel 1.
    const int c = channelId + 1;
    PairLists lists;

    // 1. Pairs of a value and the external reading taken with it.
    try {
        wxSQLite3Statement st;
        if (channelId < 12) {
            st = db.PrepareStatement(
                " SELECT dpv.advalue, dpv.status, externaldata.datavalue from dpv, externaldata "
                " where dpv.measureid=externaldata.measureid and  dpv.datatypeid=? and externaldata.datatypeid=? and "
                " dpv.taskid=? and channel=? and adrange=?;");
            st.Bind(1, 1);
            st.Bind(2, 1);
        } else {
            // Channels from 12 up also match the phase, so a reading is paired with the external
            // value of its own phase and not with every one of the same measure.
            st = db.PrepareStatement(
                " SELECT dpv.advalue, dpv.status, externaldata.datavalue from dpv, externaldata "
                " where dpv.measureid=externaldata.measureid and  dpv.SeqNum=externaldata.PhaseID and "
                "dpv.datatypeid=? and externaldata.DatatypeID=? and  dpv.taskid=? and channel=? and adrange=?;");
            st.Bind(1, 11);
            st.Bind(2, channelId == 12 ? 1 : 6);
        }
        st.Bind(3, taskId);
        st.Bind(4, c);
        st.Bind(5, rangeId);
        ReadPairs(st, c, rangeId, lists, report, false);
    } catch (const wxSQLite3Exception& e) {
        ReportCaught(e, rangeId);
    } catch (...) {
        wxLogError("Exception: range:%d", __LINE__);
    }

    // 2. Without such pairs, the reference datapoints, whose note starts with the value.
    if (lists.normal.empty() && lists.inverted.empty()) {
        try {
            wxSQLite3Statement st = db.PrepareStatement(
                " select dpv.advalue,dpv.status,dp_abmn.note  from dp_abmn,dpv   where dpv.dpid=dp_abmn.id and "
                " dp_abmn.note LIKE '%REFERENCE' and  dpv.datatypeid=?  and  dpv.taskid=? and channel=? and adrange=?;");
            st.Bind(1, 1);
            st.Bind(2, taskId);
            st.Bind(3, c);
            st.Bind(4, rangeId);
            ReadPairs(st, c, rangeId, lists, report, true);
        } catch (const wxSQLite3Exception& e) {
            ReportCaught(e, rangeId);
        } catch (...) {
            wxLogError("Exception: range:%d", __LINE__);
        }
    }

    // 3./4. The least-squares line; a fit is trusted only when nearly perfect.
    auto fit = [&](const PointList& points, bool inverted) {
        // Changes the scale only when the fit passes; a bad one leaves the earlier factor and
        // offset and adds a line to the failures.
        RegressionLine line;
        LinearRegression(points, line);
        double r = line.r;
        double slope = line.slope;
        // A pair with swapped inputs falls on a descending line. Slope -1.02 with r = -0.9999
        // becomes 1.02 and 0.9999, so the same threshold serves both lists.
        if (inverted && slope < 0) {
            slope = -slope;
            r = -r;
        }
        Append(report.summary, "CAL: CH%02d-0x%04x ", c, unsigned(rangeId));
        if (r > 0.999 && std::isfinite(slope)) {
            // The offset is the value at which the line crosses zero: slope 2 and intercept -0.5
            // give 0.25. Other channels keep their offset here and can get a new one only from the
            // zero readings.
            if (!inverted && (channelId == 12 || channelId == 13) && slope != 0)
                scale.offset = -line.intercept / slope;
            scale.factor = slope;
            report.summary += " OK.";
        } else {
            report.summary += " Bad.";
            Append(report.failures, "CAL: CH%02d-0x%04x BAD\n", c, unsigned(rangeId));
        }
        // O is the line's intercept as fitted, not the offset stored in the scale.
        Append(report.summary, "n=%zu corr = %7.4f F=%e, O=%e slopeErr = %7.4f, stddev = %7.4f\n", points.size(), r,
               slope, line.intercept, line.slopeError, line.residualStdError);
    };
    // A line needs two points. Swapped pairs are used only when there are fewer than two normal
    // ones, and the two lists are never combined.
    if (lists.normal.size() >= 2)
        fit(lists.normal, false);
    else if (lists.inverted.size() >= 2)
        fit(lists.inverted, true);

    // 5. The zero offset from readings with the inputs at zero.
    try {
        const char* note = channelId == 13 ? "ZEROMONITORI" : channelId == 12 ? "ZEROMONITORU" : "ZERO";
        const int type = channelId == 13 ? 6 : 1;
        const int channel = channelId == 13 ? 14 : channelId == 12 ? 13 : c;
        wxSQLite3Statement st = db.PrepareStatement(
            " select dpv.advalue  from dp_abmn,dpv   where dpv.dpid=dp_abmn.id and  dp_abmn.note=? and "
            " dpv.datatypeid=?  and  dpv.taskid=? and channel=? and adrange=?;");
        st.Bind(1, wxString(note));
        st.Bind(2, type);
        st.Bind(3, taskId);
        st.Bind(4, channel);
        st.Bind(5, rangeId);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        double sum = 0;
        int n = 0;
        while (rs.NextRow()) {
            const double v = rs.GetDouble(0);
            wxLogMessage("Zero \t%d\t0x%04x\t%f", c, unsigned(rangeId), v);
            Append(report.points, "ZERO\t%d\t0x%04x\t%f\n", c, unsigned(rangeId), v);
            sum += v;
            ++n;
        }
        if (n > 0) {
            // The mean of the readings becomes the offset: 0.001 and 0.003 give 0.002. With no
            // zero readings the offset stays as the steps before left it.
            scale.offset = sum / n;
            Append(report.summary, "ZERO: CH%02d-0x%04x offset=%f\n", c, unsigned(rangeId), scale.offset);
        }
    } catch (const wxSQLite3Exception& e) {
        ReportCaught(e, rangeId);
    } catch (...) {
        wxLogError("Exception: range:%d", __LINE__);
    }
}

} // namespace korvalin
