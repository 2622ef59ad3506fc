/*
 * Holds the SQL text that builds a new project database, raises an older one step by step and
 * recreates the recalculation table. Nothing is executed here: the lists are constant arrays of
 * pointers, to be read from the first entry up to the null pointer. Order matters within a list,
 * as tables come before the indexes and rows that need them, and an upgrade step records its
 * version last. Table definitions needed by several lists are shared constants, so a new file and
 * an upgraded one get the same text. Compile-time checks pin the list lengths.
 */
#include "storage/schema.h"

namespace korvalin {

namespace {

// Tables and indexes that appear in more than one list.
const wchar_t kProjectSchemaVersionTable[] =
    L"CREATE TABLE IF NOT EXISTS ProjectSchemaVersion (Version INTEGER, Comment TEXT);";

// The constraint allows one row for a pair of DPID and MeasureID, and the step to version 3 relies
// on it when it fills the table with INSERT OR IGNORE. SQLite counts nulls as different from each
// other, so rows with a null in either column are not held to it.
const wchar_t kDpMeasureTable[] =
    L"CREATE TABLE IF NOT EXISTS DP_MEASURE ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, DPID INTEGER, MeasureID INTEGER, Ready INTEGER DEFAULT 0, "
    L"CONSTRAINT DP_MEASURE_UNIQUE_ UNIQUE (DPID, MeasureID));";
// The name begins with DPV although the index is on DP_MEASURE. Index names are shared by the
// whole database, so an index on DPV must not take this one: with IF NOT EXISTS it would be
// skipped silently.
const wchar_t kDpMeasureDpidIndex[] =
    L"CREATE INDEX IF NOT EXISTS DPV_MEASURE_DPID ON DP_MEASURE (DPID);";
// The index behind the UNIQUE constraint starts with DPID and does not help a search by MeasureID
// alone; this one does.
const wchar_t kDpMeasureMeasureIndex[] =
    L"CREATE INDEX IF NOT EXISTS DPV_MEASURE_MEASUREID ON DP_MEASURE (MeasureID);";

// No foreign key is declared, so SQLite accepts any number in the id columns. Code that deletes
// rows elsewhere has to keep these matched.
const wchar_t kDatasetItemsTable[] =
    L"CREATE TABLE IF NOT EXISTS DatasetItems ("
    L"Id integer PRIMARY KEY AUTOINCREMENT, DataSetsId integer, MeasureID integer, DPID integer);";
// SQLite has no boolean storage: ExcludeSet holds a number, and a row inserted without it gets 1.
const wchar_t kDatasetsTable[] =
    L"CREATE TABLE IF NOT EXISTS Datasets ("
    L"Id integer PRIMARY KEY AUTOINCREMENT, Name text, ExcludeSet boolean DEFAULT 1);";

// TaskId and MeasureID default to -1, not null, so a search for rows that took the default has to
// compare with -1; IS NULL does not find them.
const wchar_t kPositionsTable[] =
    L"CREATE TABLE IF NOT EXISTS Positions ("
    L"Id integer PRIMARY KEY AUTOINCREMENT, TaskId integer DEFAULT -1, PositionType integer, "
    L"PosX REAL DEFAULT 0, PosY REAL DEFAULT 0, PosZ REAL DEFAULT 0, IsRemote integer DEFAULT 0, "
    L"MeasureID integer DEFAULT -1, MeasurePhase integer DEFAULT 0, MeasureTime REAL DEFAULT 0);";
const wchar_t kPositionsIndex[] =
    L"CREATE INDEX IF NOT EXISTS PositionsIndex ON Positions (MeasureID);";

// utc defaults to the time of the insert, in UTC; a row that stands for another moment has to be
// given its time.
const wchar_t kGpsPositionsTable[] =
    L"CREATE TABLE IF NOT EXISTS GPSPositions ("
    L"Id integer PRIMARY KEY AUTOINCREMENT, PositionID integer DEFAULT -1, GPSSOURCE integer DEFAULT 0, "
    L"smask integer DEFAULT 0, utc timestamp DEFAULT CURRENT_TIMESTAMP, sig integer DEFAULT 0, "
    L"fix integer DEFAULT 0, PDOP REAL DEFAULT 0, HDOP REAL DEFAULT 0, VDOP REAL DEFAULT 0, "
    L"LAT REAL DEFAULT 0, LON REAL DEFAULT 0, ELV REAL DEFAULT 0, SPEED REAL DEFAULT 0, "
    L"DIRECTION REAL DEFAULT 0, INUSE integer DEFAULT 0, INVIEW integer DEFAULT 0, satinfo TEXT DEFAULT NULL);";
// Not unique: several rows may carry the same PositionID.
const wchar_t kGpsPositionsIndex[] =
    L"CREATE INDEX IF NOT EXISTS GPSPositionsIndex ON GPSPositions (PositionID);";

// Column list of the measured-value tables DPV and DPV_RECALC.
#define KORVALIN_DPV_COLUMNS                                                                     \
    L"(ID INTEGER PRIMARY KEY AUTOINCREMENT, TaskID INTEGER, MeasureID INTEGER, DPID INTEGER, "   \
    L"Channel INTEGER, SeqNum INTEGER, DatatypeID INTEGER, DataValue REAL, DataSDev REAL, "       \
    L"ADValue INTEGER, ADRange INTEGER, Status INTEGER DEFAULT 0, N INTEGER, MCycles INTEGER DEFAULT 1, " \
    L"DataSDevType INTEGER DEFAULT 0);"

const wchar_t kCommonSchemaVersionTable[] =
    L"CREATE TABLE IF NOT EXISTS CommonSchemaVersion (Version INTEGER, Comment TEXT);";
// A plain INSERT, so each run adds another row. This 3 is the common part's own version and does
// not follow kProjectSchemaVersion.
const wchar_t kCommonSchemaVersionRow[] = L"INSERT INTO CommonSchemaVersion VALUES(3,'Utveckling');";
// INTEGER is only a preference in SQLite: a position of 2.0 is stored as 2, while 2.5 stays a real
// number. The step to version 3 drops a table of this name, so do not count on it in an upgraded
// project file.
const wchar_t kElectrodesTable[] =
    L"CREATE TABLE IF NOT EXISTS Electrodes (  ID INTEGER PRIMARY KEY AUTOINCREMENT,  SpreadID INTEGER,    "
    L"PosX INTEGER,     PosY INTEGER,     PosZ INTEGER,     CurrentElectrode INTEGER,     "
    L"PotentialElectrode INTEGER,   RemoteElectrode INTEGER,      SwitchNumber INTEGER,    "
    L"SwitchAddress INTEGER,   Cable INTEGER,    Takeout TEXT    );";
// Has no SQL to run but counts as one of the four common entries. The creation list ends with a
// literal of its own instead.
const wchar_t kEmptyStatement[] = L" ;";

const wchar_t* const kCreate[] = {
    kProjectSchemaVersionTable,
    L"INSERT INTO ProjectSchemaVersion VALUES(4,'Towed');",

    L"CREATE TABLE IF NOT EXISTS Stations ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, TaskID INTEGER, SpreadPositionID INTEGER, "
    L"PosX REAL DEFAULT 0, PosY REAL DEFAULT 0, PosZ REAL DEFAULT 0, "
    L"Time TIMESTAMP DEFAULT CURRENT_TIMESTAMP);",

    L"CREATE TABLE IF NOT EXISTS Tasks ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Active INTEGER DEFAULT 0, "
    L"PosX REAL, PosY REAL, PosZ REAL, "
    L"SpacingX REAL DEFAULT 1.0, SpacingY REAL DEFAULT 1.0, SpacingZ REAL DEFAULT 1.0, "
    L"ArrayCode INTEGER DEFAULT -1, Time timestamp DEFAULT CURRENT_TIMESTAMP);",

    L"CREATE TABLE IF NOT EXISTS DP_ABMN ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, TaskID INTEGER, DPKEY TEXT, "
    L"APosX REAL DEFAULT 0, APosY REAL DEFAULT 0, APosZ REAL DEFAULT 0, "
    L"BPosX REAL DEFAULT 0, BPosY REAL DEFAULT 0, BPosZ REAL DEFAULT 0, "
    L"MPosX REAL DEFAULT 0, MPosY REAL DEFAULT 0, MPosZ REAL DEFAULT 0, "
    L"NPosX REAL DEFAULT 0, NPosY REAL DEFAULT 0, NPosZ REAL DEFAULT 0, "
    L"FocusX REAL, FocusY REAL, FocusZ REAL, Ready INTEGER DEFAULT 0, Note TEXT DEFAULT NULL, "
    L"Mode integer DEFAULT 0, ModeValue real DEFAULT NULL, "
    L"CONSTRAINT DATAPOINT_UNIQUE_ UNIQUE (TaskID, DPKEY));",
    L"CREATE INDEX DP_ABMN_TASKFOCUS ON DP_ABMN (TaskID, FocusX, FocusY);",

    L"CREATE TABLE IF NOT EXISTS Sessions ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, Time timestamp DEFAULT CURRENT_TIMESTAMP, TaskID INTEGER, "
    L"InstrumentSerial TEXT, InstrumentSoftware TEXT, TransmitterSerial TEXT, TransmitterSoftware TEXT);",

    L"CREATE TABLE IF NOT EXISTS Measures ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, StationID INTEGER, PosLatitude REAL, PosLongitude REAL, "
    L"PosQuality INTEGER, Time timestamp DEFAULT CURRENT_TIMESTAMP, IntPowerVolt REAL DEFAULT 0, "
    L"ExtPowerVolt REAL DEFAULT 0, Temp REAL DEFAULT 0, Light REAL DEFAULT 0, SessionID INTEGER DEFAULT -1, "
    L"PositionId INTEGER DEFAULT NULL);",

    kDpMeasureTable,
    kDpMeasureDpidIndex,
    kDpMeasureMeasureIndex,

    L"CREATE TABLE IF NOT EXISTS Datatype (ID INTEGER PRIMARY KEY, Name TEXT, Unit TEXT, Explanation TEXT);",
    L"INSERT INTO Datatype VALUES(1,'SP','V','SP');",
    L"INSERT INTO Datatype VALUES(2,'\u03C1app','\u03A9m','Apparent Resistivity value');",
    L"INSERT INTO Datatype VALUES(3,'IP','mV/V','One IP window. Can be recalculated');",
    L"INSERT INTO Datatype VALUES(4,'SNR','dB','Signal to noice ratio');",
    L"INSERT INTO Datatype VALUES(5,'R','\u03A9','Resistance');",
    L"INSERT INTO Datatype VALUES(6,'I','A','Current');",
    L"INSERT INTO Datatype VALUES(7,'\u0394U','V','ResDeltaVoltage');",
    L"INSERT INTO Datatype VALUES(8,'t','ms','Chargeability');",
    L"INSERT INTO Datatype VALUES(9,'IP\u0394U','V','IPDeltaVoltage');",
    L"INSERT INTO Datatype VALUES(10,'Avg','V','Average');",
    L"INSERT INTO Datatype VALUES(11,'Signal','V','Intermediary result');",
    L"INSERT INTO Datatype VALUES(12,'IPSP','V','Sp compensation');",
    L"INSERT INTO Datatype VALUES(13,'Temp','C','Temperature');",
    L"INSERT INTO Datatype VALUES(14,'P','W','Power');",
    L"INSERT INTO Datatype VALUES(15,'l','m','Length');",
    L"INSERT INTO Datatype VALUES(16,'MinMax','%','(Max-Min)/Min');",

    L"CREATE TABLE IF NOT EXISTS DPV " KORVALIN_DPV_COLUMNS,
    L"CREATE INDEX DPV_DPID ON DPV (DPID);",

    L"CREATE TABLE IF NOT EXISTS EventSources (ID INTEGER PRIMARY KEY, Name TEXT);",
    L"INSERT INTO EventSources VALUES(1,'Instrument');",
    L"INSERT INTO EventSources VALUES(2,'RemoteControl');",
    L"INSERT INTO EventSources VALUES(3,'Console');",
    L"INSERT INTO EventSources VALUES(4,'User');",
    L"INSERT INTO EventSources VALUES(5,'Error');",
    L"INSERT INTO EventSources VALUES(6,'Power source');",
    L"INSERT INTO EventSources VALUES(7,'DURO Remote Control Protocol');",
    L"INSERT INTO EventSources VALUES(8,'Switch');",
    L"INSERT INTO EventSources VALUES(9,'Receiver');",
    L"INSERT INTO EventSources VALUES(10,'Transmitter');",
    L"INSERT INTO EventSources VALUES(11,'GPS');",
    L"INSERT INTO EventSources VALUES(12,'WLAN');",
    L"INSERT INTO EventSources VALUES(13,'3G');",

    L"CREATE TABLE IF NOT EXISTS Log ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, Time timestamp DEFAULT CURRENT_TIMESTAMP, "
    L"PosLatitude REAL, PosLongitude REAL, PosQuality INTEGER, IntPowerVolt REAL, ExtPowerVolt REAL, "
    L"Temp REAL, Light REAL, SourceTypeID INTEGER, SourceID TEXT, TaskID INTEGER, MeasureID INTEGER, "
    L"WhatEnglish TEXT, What TEXT, Data BLOB, EventClass int DEFAULT 0, EventClassId TEXT DEFAULT '');",

    L"CREATE TABLE IF NOT EXISTS ElectrodeTestData ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, TaskID INTEGER, StationID INTEGER, SwitchNumber INTEGER, "
    L"SwitchAddress INTEGER, PosX REAL DEFAULT 0, PosY REAL DEFAULT 0, PosZ REAL DEFAULT 0, "
    L"ResistanceValue REAL, CurrentValue Real, TestStatus INTEGER, UserSetting INTEGER, TxStatus INTEGER, "
    L"Time TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PositionId integer DEFAULT NULL);",

    L"CREATE TABLE IF NOT EXISTS ExternalData ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, TaskID INTEGER, InstrID TEXT, MeasureID INTEGER, "
    L"PhaseID INTEGER, PhaseType INTEGER, PhasePolarity INTEGER, DatatypeID INTEGER, DataValue REAL, "
    L"DataSDev REAL, Status INTEGER DEFAULT 0, N INTEGER);",

    kDatasetItemsTable,
    kDatasetsTable,
    kPositionsTable,
    kPositionsIndex,
    kGpsPositionsTable,
    kGpsPositionsIndex,

    kCommonSchemaVersionTable,
    kCommonSchemaVersionRow,
    kElectrodesTable,
    L";",
    nullptr,
};

// Expects Log, DPV and ProjectSchemaVersion to exist. The dropped tables lose their rows, as
// nothing copies them. DP_MEASURE is filled from the stored values: three DPV rows with DPID 5 and
// MeasureID 9 give a single row, with Ready 1. Adding a column fails when it is already there, so
// the step cannot simply be repeated. The version row stands last, so a run that stops earlier
// does not record version 3.
const wchar_t* const kStep3[] = {
    L"DROP TABLE IF EXISTS Spreads;",
    L"DROP TABLE IF EXISTS Protocols;",
    L"DROP TABLE IF EXISTS ProtocolSpreads;",
    L"DROP TABLE IF EXISTS SpreadPositions;",
    L"DROP TABLE IF EXISTS SwitchTypes;",
    L"DROP TABLE IF EXISTS Switches;",
    L"DROP TABLE IF EXISTS Sequence;",
    L"DROP TABLE IF EXISTS Electrodes;",
    kDatasetItemsTable,
    kDatasetsTable,
    L"CREATE TABLE IF NOT EXISTS TaskElectrodes ("
    L"ID INTEGER PRIMARY KEY AUTOINCREMENT, TaskID INTEGER, ElectrodeKEY TEXT NOT NULL, "
    L"PosX REAL DEFAULT 0, PosY REAL DEFAULT 0, PosZ REAL DEFAULT 0, "
    L"TopologyX REAL DEFAULT 0, TopologyY REAL DEFAULT 0, TopologyZ REAL DEFAULT 0);",
    L"ALTER TABLE Log ADD COLUMN EventClass int DEFAULT 0;",
    L"ALTER TABLE Log ADD COLUMN EventClassId TEXT DEFAULT '';",
    kDpMeasureTable,
    kDpMeasureDpidIndex,
    kDpMeasureMeasureIndex,
    L"INSERT OR IGNORE INTO DP_MEASURE (DPID, MeasureID, Ready) SELECT DISTINCT DPID, MeasureID, 1 FROM DPV;",
    L"INSERT INTO ProjectSchemaVersion VALUES(3,'Dataset');",
    nullptr,
};

// Adds what the creation list has from the start; PositionID here and PositionId there are the
// same column, since SQLite ignores case in column names. Existing DP_ABMN rows then read Mode 0
// and a null ModeValue. The version is added as a new row, so a file raised from version 2 holds
// both 3 and 4 and the highest one counts.
const wchar_t* const kStep4[] = {
    L"ALTER TABLE Measures ADD COLUMN PositionID integer DEFAULT NULL;",
    L"ALTER TABLE ElectrodeTestData ADD COLUMN PositionID integer DEFAULT NULL;",
    L"ALTER TABLE DP_ABMN ADD COLUMN Mode integer DEFAULT 0;",
    L"ALTER TABLE DP_ABMN ADD COLUMN ModeValue real DEFAULT NULL;",
    kPositionsTable,
    kPositionsIndex,
    kGpsPositionsTable,
    kGpsPositionsIndex,
    L"INSERT INTO ProjectSchemaVersion VALUES(4,'Towed');",
    nullptr,
};

// Can be run again and again, each time leaving an empty table. Dropping the table removes its
// indexes too; the separate DROP INDEX frees the name if another table holds it, as the CREATE
// INDEX below would fail on it. The columns are a macro because only literals can be joined at
// compile time. A column added there reaches this table and new files, but DPV in an existing file
// needs an ALTER TABLE step.
const wchar_t* const kRecalc[] = {
    L"DROP TABLE IF EXISTS DPV_RECALC;",
    L"DROP INDEX IF EXISTS DPV_RECALC_DPID;",
    L"CREATE TABLE IF NOT EXISTS DPV_RECALC " KORVALIN_DPV_COLUMNS,
    L"CREATE INDEX DPV_RECALC_DPID ON DPV_RECALC (DPID);",
    nullptr,
};

#undef KORVALIN_DPV_COLUMNS

// Taking the array by reference makes N its true length, the closing nullptr included; a plain
// pointer does not compile.
template <size_t N>
constexpr size_t Capacity(const wchar_t* const (&)[N]) { return N; }

// Catches a lost comma: two neighbouring literals would join into one entry and the length would
// fall from 58 to 57. A deliberate change needs a new number here and in the comments of schema.h.
static_assert(Capacity(kCreate) == 58, "creation list: 57 statements");
// Eight drops, three tables, two Log columns, three DP_MEASURE statements, its filling and the
// version row make 18; nullptr is the nineteenth.
static_assert(Capacity(kStep3) == 19, "step to version 3: 18 statements");
// Four columns, four statements for the position tables and the version row, then nullptr.
static_assert(Capacity(kStep4) == 10, "step to version 4: 9 statements");
static_assert(Capacity(kRecalc) == 5, "recalculation list: 4 statements");

} // namespace

// These constants are visible to other files only through the extern declarations in schema.h, as
// a const at namespace scope is otherwise local, so the include must stay. The capacity counts the
// nullptr: a loop must stop at it and not pass it on as SQL.
const StatementList kProjectCreateList = {kCreate, Capacity(kCreate), "project_db.sql"};
const StatementList kProjectStep3List = {kStep3, Capacity(kStep3), "project_db3.sql"};
const StatementList kProjectStep4List = {kStep4, Capacity(kStep4), "project_db4.sql"};
// The name is only a label for diagnostics; nothing here opens such a file.
const StatementList kRecalcList = {kRecalc, Capacity(kRecalc), "recalc_db.h"};

// Unlike the lists above, this one has no closing null, so loop up to kCommonSchemaCount. A fifth
// entry would not compile without raising that count, but a missing one would leave a null pointer
// at the end.
const wchar_t* const kCommonSchemaStatements[kCommonSchemaCount] = {
    kCommonSchemaVersionTable,
    kCommonSchemaVersionRow,
    kElectrodesTable,
    kEmptyStatement,
};

} // namespace korvalin
