/*
 * Stores measured values one row at a time and gives data types their display names. Each insert
 * reuses a prepared statement kept by the project, one for DPV and one for DPV_RECALC, so the SQL
 * is parsed only on first use. The caller chooses between a transaction per row and one of its own
 * around many rows; in the second case commit and rollback are left to the caller.
 */
#include "storage/dpv.h"

#include <climits>

#include <wx/log.h>

#include "storage/project.h"

namespace korvalin {

namespace {

constexpr int kDpvStatement = 0;
constexpr int kDpvRecalcStatement = 1;

const char kInsertDpv[] =
    "INSERT INTO DPV (TaskID,MeasureID,Channel,SeqNum,DatatypeID,DataValue,DataSDev,ADValue,ADRange,Status,N,"
    "DPID,MCycles,DataSDevType)  VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
// Lists the columns in the same order as the DPV insert, because one sequence of binds serves
// both. A column added to one has to be added to the other and to the binds.
const char kInsertDpvRecalc[] =
    "INSERT INTO DPV_RECALC (TaskID,MeasureID,Channel,SeqNum,DatatypeID,DataValue,DataSDev,ADValue,ADRange,"
    "Status,N,DPID,MCycles,DataSDevType)  VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?);";

} // namespace

// Ids start at 1, so id 1 reads names[0]. Ids 12 and 15 are valid types that also show as
// "Undefined".
wxString GetDatatypeName(int id)
{
    static const wchar_t* const names[] = {
        L"SP",     L"App.Res", L"IP",        L"SNR",  L"Resistance", L"Current", L"Res dV",  L"Chargeability",
        L"IP dV",  L"Average", L"Signal",    L"Undefined", L"Temp", L"Power", L"Undefined", L"(Max-Min)/Min",
    };
    if (id < 1 || id > int(sizeof names / sizeof names[0]))
        return wxT("Undefined");
    return names[id - 1];
}

int DPV::AppendToDatabase(Project* project, bool ownTransaction, bool recalc)
{
    wxASSERT(project);
    if (!project)
        return -1;
    wxLogTrace(wxT("Result"), wxT("CH%02d:%02d:%2d\t%10.5g\t%.2g\tAD=\t%10.1f\tRange=\t%3d\tN=\t%u"), Channel, SeqNum,
               DatatypeID, DataValue, DataSDev, ADValue, ADRange, unsigned(N));
    Database& db = project->GetDB();
    try {
        if (ownTransaction)
            db.Begin(WXSQLITE_TRANSACTION_DEFERRED);
        CachedStatement& cached = project->GetCachedStatement(recalc ? kDpvRecalcStatement : kDpvStatement);
        if (cached.IsInitated()) {
            // SQLite refuses new bindings on a statement that has run until it is reset. Resetting
            // here, not after the insert, also covers a previous call that ended in an error.
            cached.Reset();
            cached.ClearBindings();
        } else {
            cached.Set(db.PrepareStatement(recalc ? kInsertDpvRecalc : kInsertDpv));
        }
        wxSQLite3Statement& st = cached.Statement();
        st.Bind(1, TaskID);
        st.Bind(2, MeasureID);
        st.Bind(3, Channel);
        st.Bind(4, SeqNum);
        st.Bind(5, DatatypeID);
        st.Bind(6, DataValue);
        st.Bind(7, DataSDev);
        st.Bind(8, ADValue);
        st.Bind(9, ADRange);
        st.Bind(10, Status);
        st.Bind(11, N);
        st.Bind(12, DPID);
        st.Bind(13, MCycles);
        st.Bind(14, DataSDevType);
        const int rows = st.ExecuteUpdate();
        wxASSERT_MSG(rows == 1, wxT("rows == 1"));
        (void)rows;
        // Read right after the insert, since another insert on this connection would replace the
        // value.
        const wxLongLong rowId = db.GetLastRowId();
        wxASSERT(rowId >= 0 && rowId <= LONG_MAX);
        const int id = int(rowId.GetValue());
        if (ownTransaction)
            db.Commit();
        // Set only after the commit, so a commit that throws leaves ID as it was.
        ID = id;
        return id;
    } catch (const wxSQLite3Exception& e) {
        KORVALIN_REPORT_SQL(e);
        if (ownTransaction) {
            try {
                // A rollback that throws must not leave the handler, or the caller would get an
                // exception instead of -1.
                db.Rollback();
            } catch (...) {
                // SQLite may have rolled back on its own already.
            }
        }
    } catch (...) {
        KORVALIN_REPORT_OTHER();
        if (ownTransaction) {
            try {
                db.Rollback();
            } catch (...) {
            }
        }
    }
    return -1;
}

} // namespace korvalin
