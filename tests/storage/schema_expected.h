/*
 * Gives tests a fixed description of the tables and indexes of a project database as plain text.
 * It opens no database itself: a test has to turn the real schema into the same notation and look
 * for differences. Both lists hold pairs of name and description in a vector, so they keep the
 * order written here. Spelling is part of the data and varies between tables, such as TIMESTAMP in
 * Stations and timestamp in Tasks, so evening it out would change what is expected.
 */
#ifndef KORVALIN_TESTS_SCHEMA_EXPECTED_H
#define KORVALIN_TESTS_SCHEMA_EXPECTED_H

// The layout a new project.db must have, table by table, written out from the
// table descriptions: "Name Type [=Default] [pk]" per column, in column order.

#include <string>
#include <utility>
#include <vector>

namespace korvalin::test {

// In "SpacingX REAL =1.0" the column is SpacingX, its type REAL and its default 1.0; "ID INTEGER
// pk" is a primary key without default. A default of "=NULL" is not the same as none: Note in
// DP_ABMN has it, while FocusX carries just name and type.
inline const std::vector<std::pair<std::string, std::string>>& ExpectedProjectTables()
{
    // Built on the first call and shared by all later ones. Neighbouring string literals are
    // joined without a separator, so a description continued on the next line has to end its part
    // with a comma and a space; otherwise two columns would run together.
    static const std::vector<std::pair<std::string, std::string>> k = {
        {"ProjectSchemaVersion", "Version INTEGER, Comment TEXT"},
        {"Stations",
         "ID INTEGER pk, TaskID INTEGER, SpreadPositionID INTEGER, PosX REAL =0, PosY REAL =0, PosZ REAL =0, "
         "Time TIMESTAMP =CURRENT_TIMESTAMP"},
        {"Tasks",
         "ID INTEGER pk, Name TEXT, Active INTEGER =0, PosX REAL, PosY REAL, PosZ REAL, SpacingX REAL =1.0, "
         "SpacingY REAL =1.0, SpacingZ REAL =1.0, ArrayCode INTEGER =-1, Time timestamp =CURRENT_TIMESTAMP"},
        {"DP_ABMN",
         "ID INTEGER pk, TaskID INTEGER, DPKEY TEXT, APosX REAL =0, APosY REAL =0, APosZ REAL =0, "
         "BPosX REAL =0, BPosY REAL =0, BPosZ REAL =0, MPosX REAL =0, MPosY REAL =0, MPosZ REAL =0, "
         "NPosX REAL =0, NPosY REAL =0, NPosZ REAL =0, FocusX REAL, FocusY REAL, FocusZ REAL, Ready INTEGER =0, "
         "Note TEXT =NULL, Mode integer =0, ModeValue real =NULL"},
        {"Sessions",
         "ID INTEGER pk, Time timestamp =CURRENT_TIMESTAMP, TaskID INTEGER, InstrumentSerial TEXT, "
         "InstrumentSoftware TEXT, TransmitterSerial TEXT, TransmitterSoftware TEXT"},
        {"Measures",
         "ID INTEGER pk, StationID INTEGER, PosLatitude REAL, PosLongitude REAL, PosQuality INTEGER, "
         "Time timestamp =CURRENT_TIMESTAMP, IntPowerVolt REAL =0, ExtPowerVolt REAL =0, Temp REAL =0, "
         "Light REAL =0, SessionID INTEGER =-1, PositionId INTEGER =NULL"},
        {"DP_MEASURE", "ID INTEGER pk, DPID INTEGER, MeasureID INTEGER, Ready INTEGER =0"},
        {"Datatype", "ID INTEGER pk, Name TEXT, Unit TEXT, Explanation TEXT"},
        {"DPV",
         "ID INTEGER pk, TaskID INTEGER, MeasureID INTEGER, DPID INTEGER, Channel INTEGER, SeqNum INTEGER, "
         "DatatypeID INTEGER, DataValue REAL, DataSDev REAL, ADValue INTEGER, ADRange INTEGER, Status INTEGER =0, "
         "N INTEGER, MCycles INTEGER =1, DataSDevType INTEGER =0"},
        {"EventSources", "ID INTEGER pk, Name TEXT"},
        {"Log",
         "ID INTEGER pk, Time timestamp =CURRENT_TIMESTAMP, PosLatitude REAL, PosLongitude REAL, "
         "PosQuality INTEGER, IntPowerVolt REAL, ExtPowerVolt REAL, Temp REAL, Light REAL, SourceTypeID INTEGER, "
         "SourceID TEXT, TaskID INTEGER, MeasureID INTEGER, WhatEnglish TEXT, What TEXT, Data BLOB, "
         "EventClass int =0, EventClassId TEXT =''"},
        {"ElectrodeTestData",
         "ID INTEGER pk, TaskID INTEGER, StationID INTEGER, SwitchNumber INTEGER, SwitchAddress INTEGER, "
         "PosX REAL =0, PosY REAL =0, PosZ REAL =0, ResistanceValue REAL, CurrentValue Real, TestStatus INTEGER, "
         "UserSetting INTEGER, TxStatus INTEGER, Time TIMESTAMP =CURRENT_TIMESTAMP, PositionId integer =NULL"},
        {"ExternalData",
         "ID INTEGER pk, TaskID INTEGER, InstrID TEXT, MeasureID INTEGER, PhaseID INTEGER, PhaseType INTEGER, "
         "PhasePolarity INTEGER, DatatypeID INTEGER, DataValue REAL, DataSDev REAL, Status INTEGER =0, N INTEGER"},
        {"DatasetItems", "Id integer pk, DataSetsId integer, MeasureID integer, DPID integer"},
        {"Datasets", "Id integer pk, Name text, ExcludeSet boolean =1"},
        {"Positions",
         "Id integer pk, TaskId integer =-1, PositionType integer, PosX REAL =0, PosY REAL =0, PosZ REAL =0, "
         "IsRemote integer =0, MeasureID integer =-1, MeasurePhase integer =0, MeasureTime REAL =0"},
        {"GPSPositions",
         "Id integer pk, PositionID integer =-1, GPSSOURCE integer =0, smask integer =0, "
         "utc timestamp =CURRENT_TIMESTAMP, sig integer =0, fix integer =0, PDOP REAL =0, HDOP REAL =0, "
         "VDOP REAL =0, LAT REAL =0, LON REAL =0, ELV REAL =0, SPEED REAL =0, DIRECTION REAL =0, "
         "INUSE integer =0, INVIEW integer =0, satinfo TEXT =NULL"},
        {"CommonSchemaVersion", "Version INTEGER, Comment TEXT"},
        {"Electrodes",
         "ID INTEGER pk, SpreadID INTEGER, PosX INTEGER, PosY INTEGER, PosZ INTEGER, CurrentElectrode INTEGER, "
         "PotentialElectrode INTEGER, RemoteElectrode INTEGER, SwitchNumber INTEGER, SwitchAddress INTEGER, "
         "Cable INTEGER, Takeout TEXT"},
    };
    // Refers to the static list, so it stays valid until the program ends, and const keeps one
    // test from altering what another one expects.
    return k;
}

// Index name -> "table(columns)".
inline const std::vector<std::pair<std::string, std::string>>& ExpectedProjectIndexes()
{
    // The columns stand in index order with a comma and no space between them, unlike the table
    // descriptions above. The order matters: DP_ABMN_TASKFOCUS starts with TaskID, so it helps
    // searches by task but not by FocusX alone. An index name need not begin with its table's
    // name: DPV_MEASURE_DPID is on DP_MEASURE.
    static const std::vector<std::pair<std::string, std::string>> k = {
        {"DP_ABMN_TASKFOCUS", "DP_ABMN(TaskID,FocusX,FocusY)"},
        {"DP_ABMN_TASKID", "DP_ABMN(TaskID)"},
        {"DPV_MEASURE_DPID", "DP_MEASURE(DPID)"},
        {"DPV_MEASURE_MEASUREID", "DP_MEASURE(MeasureID)"},
        {"DPV_DPID", "DPV(DPID)"},
        {"DPV_TASKID", "DPV(TaskID)"},
        {"PositionsIndex", "Positions(MeasureID)"},
        {"POSITIONS_TASKTYPE", "Positions(TaskId,PositionType)"},
        {"GPSPositionsIndex", "GPSPositions(PositionID)"},
    };
    // Primary keys have no entry here: in SQLite an integer primary key is the row id itself and
    // gets no index of its own.
    return k;
}

} // namespace korvalin::test

#endif
