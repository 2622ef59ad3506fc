#ifndef KORVALIN_STORAGE_TASK_H
#define KORVALIN_STORAGE_TASK_H

// One survey job of a project (a sounding, profile, 3D volume or borehole
// log): a row of the project table Tasks plus its "TaskSettings" (spread and
// protocol file, spacing, base reference). The task owns, made on first use,
// its spread, protocol, current station and position state.
//
// Three frames for positions: the station grid (electrode positions of the
// spread, grid units), the task grid (station grid plus the current station's
// offset; what the datapoint rows store) and the world (base reference plus
// task grid times spacing). A remote point passes through every conversion
// unchanged.
//
// Operations that take no project work on the instrument's active project
// (TaskInstrumentCalls) and expect the caller to hold the instrument lock.

#include <memory>
#include <vector>

#include <wx/datetime.h>
#include <wx/string.h>

#include "core/points.h"
#include "storage/position.h"
#include "storage/task_upcalls.h"

namespace korvalin {

class Project;
class Settings;

class Task {
public:
    // Survey kind whose measuring mode is 3.
    static constexpr int kArrayCodeMode3 = 1001;

    // With a project and an id: loaded from that row (LoadObject).
    explicit Task(Project* project = nullptr, int id = -1);
    // Copies the row's values, the ready count and extent, and the station
    // id; the copy owns no spread, protocol, station or position yet, and has
    // no file names and no grid extent.
    Task(const Task& other);
    Task& operator=(const Task& other);
    ~Task();

    int GetID() const { return m_id; }
    void SetID(int id) { m_id = id; }
    const wxString& GetName() const { return m_name; }
    // Changes the name in memory only; Rename stores it.
    void SetName(const wxString& name) { m_name = name; }
    const wxDateTime& GetTime() const { return m_time; }
    void SetTime(const wxDateTime& time) { m_time = time; }
    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    const WorldPoint& GetSpacing() const { return m_spacing; }
    // A z spacing below 2^-22 in magnitude becomes 1.
    void SetSpacing(const WorldPoint& spacing);
    const WorldPoint& GetBaseReference() const { return m_baseReference; }
    void SetBaseReference(const WorldPoint& p) { m_baseReference = p; }
    int GetArrayCode() const { return m_arrayCode; }
    void SetArrayCode(int code) { m_arrayCode = code; }
    const wxString& GetSpreadFile() const { return m_spreadFile; }
    void SetSpreadFile(const wxString& f) { m_spreadFile = f; }
    const wxString& GetProtocolFile() const { return m_protocolFile; }
    void SetProtocolFile(const wxString& f) { m_protocolFile = f; }
    int GetReadyCount() const { return m_readyCount; }
    const WorldPoint& GetGridExtent() const { return m_gridExtent; }
    const WorldPoint& GetExtent() const { return m_extent; }

    // The result data manager, or null while none is installed.
    static IDataMgr* GetDataMgr();

    // --- Loading and storing -------------------------------------------------
    // Loads the row m_id of project, then its settings. False (nothing
    // changed) without a project, for id -1 or when there is no such row.
    bool LoadObject(Project* project);
    // Reads the "TaskSettings" of (id, -1) from project.
    void LoadFromProjectDB(Project& project);
    // Writes the settings to the instrument's active project.
    void SaveToProjectDB();
    // Writes the settings to project's database. False after an SQL error.
    bool SaveToProjectDB(Project& project);
    // The defaults a new task starts from, in the system database (-1, -1).
    bool SaveDefaultsToSystemDB();
    void LoadDefaultsFromSystemDB();
    void WriteSettings(Settings& settings);
    void ReadSettings(Settings& settings);
    // Stores m_name in the row. False after an SQL error.
    bool Rename(Project* project);
    // Copies this task (row, task settings, acquisition settings) from source
    // into target under a free name, inactive, in one transaction of target.
    // The new id; -1 when a project is missing; 0 after an error, with
    // nothing left in target.
    int SaveObject(Project* target, Project* source);
    // Ready count and extents from the ready datapoints: of the instrument's
    // project (under the instrument lock), or of the project given (which
    // asks nothing of the instrument).
    void UpdateExtent();
    void UpdateExtent(Project& project);

    // --- Protocol, spread and modes -----------------------------------------
    // Made on first use by the installed factory; null without one.
    ISpread* GetSpread();
    IProtocol* GetProtocol();
    bool HasProtocol(bool datapointsNeeded);
    int GetDatapointCount();
    bool HasUserSelection();
    UserSelection* GetUserSelection();
    // 2 with a user selection, 3 for array code 1001, otherwise 1.
    int GetMeasuringMode();
    long GetProtocolMode();
    void SetProtocolMode(long mode);
    void UpdateElectrodeAndDatapointStatus(bool resetFirst);
    void LoadResults();
    TaskPosition* GetPosition();
    void Dump();

    // --- Stations ------------------------------------------------------------
    // Newest station of the task; cached unless refresh is asked or the cache
    // is -1. -1 when the task has none or after an error.
    int GetLastStationID(bool refresh);
    // Appends a new station (caller owns) per row in id order; returns the
    // list size afterwards.
    int GetStations(std::vector<IStation*>& list);
    // The current station, made and loaded on first use; null without a factory.
    IStation* GetStation();
    // Makes station id current; -1 = the task's newest station.
    void UpdateStation(int id);

    // --- Electrodes ----------------------------------------------------------
    // The electrode in the task's spread; null while the spread is not made.
    IElectrode* FindElectrode(const int& electrodeId);
    // The electrode's task-grid position as point text followed by ";", or
    // "(NOT IN SPREAD)" / "(NO STATION)". Never depends on the locale.
    wxString GetElectrodeLocationText(const IElectrode* electrode);
    wxString GetElectrodeLocationText(const int& electrodeId);

    // --- Coordinates ---------------------------------------------------------
    WorldPoint StationGridToGrid(const WorldPoint& p) const;
    GridPoint StationGridToGrid(const GridPoint& p) const;
    WorldPoint GridToStationGrid(const WorldPoint& p) const;
    WorldPoint GridToWorld(const WorldPoint& p) const;
    WorldPoint GridToWorld(const GridPoint& p) const;
    WorldPoint WorldToGrid(const WorldPoint& p) const;
    WorldPoint StationGridToWorld(const WorldPoint& p) const;
    WorldPoint WorldToStationGrid(const WorldPoint& p) const;

private:
    static Project* ActiveProject();
    static void CheckLock(const char* file, int line);
    void ApplyZRule();

    std::unique_ptr<ISpread> m_pSpread;
    std::unique_ptr<IProtocol> m_pProtocol;
    std::unique_ptr<IStation> m_pStation;
    std::unique_ptr<TaskPosition> m_pPosition;
    int m_id = -1;
    wxString m_name;
    wxDateTime m_time;
    bool m_active = false;
    WorldPoint m_gridExtent;
    int m_readyCount = 0;
    WorldPoint m_extent;
    int m_stationId = -1;
    wxString m_spreadFile;
    wxString m_protocolFile;
    WorldPoint m_spacing{1, 1, 1};
    WorldPoint m_baseReference;
    int m_arrayCode = -1;

    // --- Datapoint tables of the task (task_datapoints.cpp) -------------------
    // The types are named with "class" so that this block needs no includes
    // of its own (storage/datapoint.h declares them).
public:
    // Stores the protocol's datapoints as DP_ABMN rows of this task (rows
    // whose key is already there stay as they are), then gives every
    // datapoint its row id and stored Ready flag. The protocol's datapoint
    // count; 0 without a protocol.
    int Build_ABMN(class IDatapointProtocol* protocol);
    // Geometric factors and focus points of every datapoint of the task's
    // protocol, handed to the result data manager.
    void UpdateFactors();
    // Marks the datapoints measured by the measure with ready in one
    // transaction of the active project and, once that is committed, in
    // memory and in the data manager. 1 on success (and for an empty list);
    // 0 when the rows could not be written (nothing is marked: the
    // datapoints stay to be measured, and the card's fault is noted, see
    // storage/card_failure.h) or a datapoint has no row (id 0). values (may
    // be null): the measure's result, written in the same transaction;
    // nothing of the measure is stored when it cannot be.
    int SetDatapointsMeasured(const std::vector<class Datapoint*>& list, int ready, int measureId,
                              class Result* values = nullptr);
    static bool IsDatapointDone(const class Datapoint& datapoint);
    void MarkDatapointsInMemory(const std::vector<class Datapoint*>& list, int ready, int measureId);
    // The current station object, or null when none is made yet.
    IStation* GetCurrentStation() const { return m_pStation.get(); }

private:
    void AddDatapointToDataMgr(class IDataMgrUpdates& dataMgr, const class Datapoint& datapoint);
};

// Owned copies of tasks: adding stores a copy, removing and destroying
// delete them.
class TaskArray {
public:
    TaskArray() = default;
    TaskArray(const TaskArray&) = delete;
    TaskArray& operator=(const TaskArray&) = delete;

    void Add(const Task& task) { m_items.push_back(std::make_unique<Task>(task)); }
    // Asserts and does nothing past the end.
    void RemoveAt(size_t index);
    void Clear() { m_items.clear(); }
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    Task& Item(size_t index) const { return *m_items[index]; }
    Task& operator[](size_t index) const { return *m_items[index]; }

private:
    std::vector<std::unique_ptr<Task>> m_items;
};

} // namespace korvalin

#endif
