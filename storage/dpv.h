#ifndef KORVALIN_STORAGE_DPV_H
#define KORVALIN_STORAGE_DPV_H

// One measured value: a row of the project table DPV (or DPV_RECALC for a
// re-analysis). One value of one data type on one channel of one measure,
// with its deviation and acquisition details.

#include <wx/string.h>

namespace korvalin {

class Project;

// Data type ids of the Datatype table.
enum DatatypeId {
    DATATYPE_SP = 1,
    DATATYPE_APP_RES = 2,
    DATATYPE_IP = 3,
    DATATYPE_SNR = 4,
    DATATYPE_RESISTANCE = 5,
    DATATYPE_CURRENT = 6,
    DATATYPE_RES_DV = 7,
    DATATYPE_CHARGEABILITY = 8,
    DATATYPE_IP_DV = 9,
    DATATYPE_AVERAGE = 10,
    DATATYPE_SIGNAL = 11,
    DATATYPE_IPSP = 12,
    DATATYPE_TEMP = 13,
    DATATYPE_POWER = 14,
    DATATYPE_LENGTH = 15,
    DATATYPE_MINMAX = 16,
};

// The display name of a data type; "Undefined" for ids without one.
wxString GetDatatypeName(int id);

struct DPV {
    int ID = -1;  // row id once stored
    int TaskID = 0;
    int MeasureID = 0;
    int DPID = 0;
    int Channel = 0;  // 0 transmitter, 1..12 measuring channels, 13 and 14 the further two
    int SeqNum = 0;   // IP window number (from 1) for IP values
    int DatatypeID = 0;
    double DataValue = 0.0;
    double DataSDev = 0.0;
    double ADValue = 0.0;
    int ADRange = 0;
    int Status = 0;
    int N = 0;
    int MCycles = 0;
    int DataSDevType = 0;

    // Inserts the row through the project's kept statement (DPV_RECALC with
    // recalc), in a transaction of its own with ownTransaction. The new row
    // id (also stored in ID), or -1 after an error with ID unchanged.
    int AppendToDatabase(Project* project, bool ownTransaction, bool recalc);
};

} // namespace korvalin

#endif
