#ifndef KORVALIN_RESULTS_DP_H
#define KORVALIN_RESULTS_DP_H

// The data manager: the results of the current task in memory, for the
// sounding and borehole-log charts and the borehole-log table, which read
// them while a measurement runs without going back to the project database.
//
// It is filled when a task becomes current (Load, from the project
// database) and, while the task is measured, by the measuring threads: the
// analyzer adds every stored value, the measuring thread datapoints,
// measures, positions and ready marks. After a batch it posts
// MSG_DATA_CHANGED; the main window then calls Update on the user-interface
// thread, which rebuilds the current chart dataset's series.
//
// One mutex (not recursive) guards the maps, the value list, the change
// count and the records' mutable fields. Public operations take it; the
// datasets take it through LockDataMgr while they walk the datapoints, so
// Update and UpdateDataSeries must be called without it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

#include "core/points.h"
#include "results/cbase.h"
#include "storage/data_mgr_updates.h"
#include "storage/position.h"
#include "storage/task_upcalls.h"

namespace korvalin {

struct DPV;
class ChannelAssignment;
class XYDataMgrDataset;
class VESXYDataset;
class BoreholeXYDataset;

// One electrode-test result stored for an electrode position.
struct RElectrodeTest {
    int id = 0;
    int stationId = 0;
    int switchNumber = 0;
    int switchAddress = 0;
    double resistance = 0;
    double current = 0;
    int testStatus = 0;
    int userSetting = 0;
    int txStatus = 0;
};

// One measured value: the in-memory form of a DPV row.
struct RValue {
    RValue() = default;
    // Copied from a stored value; not ready, status 0.
    explicit RValue(const DPV& v);
    void Dump() const;

    int id = 0;
    int datatype = 0;
    double value = 0;
    double sdev = 0;
    int channel = 0;
    int seqNum = 0;  // IP window for data type 3: 0 the delay window, 1 the first
    int measureId = 0;
    bool ready = false;
    int dpid = 0;
    int status = 0;
};

class RElectrode : public CBase {
public:
    explicit RElectrode(const WorldPoint& p) : position(p) {}

    WorldPoint position;
    std::vector<RElectrodeTest> tests;
};

class RMeasure : public CBase {
public:
    explicit RMeasure(int measureId) : id(measureId) {}
    // A measure record carries no channel assignment.
    ChannelAssignment* GetChannelAllocation() const { return nullptr; }

    int id;
    int positionId = -1;
    WorldPoint position;  // of the position record, once it is known
};

class RDatapoint : public CBase {
public:
    RDatapoint(int id, std::shared_ptr<RElectrode> a, std::shared_ptr<RElectrode> b, std::shared_ptr<RElectrode> m,
               std::shared_ptr<RElectrode> n, const WorldPoint& focus, bool ready, int mode, double modeValue);

    void AddValue(const RValue& v);
    // The first value of the data type (its magnitude for App.Res); 0 when none.
    double GetValue(int datatype) const;
    // The mode value for the special modes, otherwise K of the four
    // positions with unit spacing.
    double GetGeometricFactor() const;
    void Dump() const;

    int id;
    std::shared_ptr<RElectrode> electrodeA;
    std::shared_ptr<RElectrode> electrodeB;
    std::shared_ptr<RElectrode> electrodeM;
    std::shared_ptr<RElectrode> electrodeN;
    WorldPoint focus;
    double a = 1.0;
    double n = 1.0;
    std::vector<RValue> values;
    // Magnitude of the latest App.Res value and the latest first IP window;
    // NaN (no value) until one is added.
    double resistivity;
    double ip;
    bool ready;
    int mode;  // 0, or 1000 + borehole-log mode
    double modeValue;
};

// The electrode map's key rules. The code is x * 121314 + y * 12 + z,
// truncated toward zero in 64 bits (saturated beyond, 0 for a NaN), so UTM
// coordinates give distinct codes. Two positions are one electrode when
// their codes are equal, every coordinate differs by less than 2^-22 (equal
// infinities and two NaNs count as equal) and their remote flags agree.
int64_t ElectrodeKeyCode(const WorldPoint& p);
struct ElectrodeKeyHash {
    size_t operator()(const WorldPoint& p) const;
};
struct ElectrodeKeyEqual {
    bool operator()(const WorldPoint& p, const WorldPoint& q) const;
};

class DataMgr : public IDataMgr, public IDataMgrUpdates {
public:
    using DatapointMap = std::unordered_map<int, std::shared_ptr<RDatapoint>>;
    using MeasureMap = std::unordered_map<int, std::shared_ptr<RMeasure>>;
    using ElectrodeMap = std::unordered_map<WorldPoint, std::shared_ptr<RElectrode>, ElectrodeKeyHash, ElectrodeKeyEqual>;

    DataMgr();
    ~DataMgr() override;
    DataMgr(const DataMgr&) = delete;
    DataMgr& operator=(const DataMgr&) = delete;

    // The program's manager.
    static DataMgr& Instance();

    // Resets the change count and rebuilds the current dataset's series.
    virtual void UpdateDataSeries();
    // Queries of the current dataset; without one 0, 0, 0, 0, 0, "" and 0.
    virtual double GetMinValue(bool vertical);
    virtual double GetMaxValue(bool vertical);
    virtual double GetX(size_t index, size_t serie);
    virtual double GetY(size_t index, size_t serie);
    virtual size_t GetSerieCount();
    virtual wxString GetSerieName(size_t serie);
    virtual size_t GetCount(size_t serie);

    void Update() { UpdateDataSeries(); }
    // Posts MSG_DATA_CHANGED to the user-interface message server.
    virtual void NotifyDataChanged();

    // --- Updates while measuring ---------------------------------------------
    void BeginUpdate() override {}
    // Always announces the batch.
    void EndUpdate() override { NotifyDataChanged(); }
    void AddDPV(const DPV& v) override;
    // Adds a datapoint unless one with the id is held.
    void AddDatapoint(int id, const WorldPoint& a, const WorldPoint& b, const WorldPoint& m, const WorldPoint& n,
                      const WorldPoint& focus, bool ready, int mode, double modeValue) override;
    bool InsertDatapoint(const std::shared_ptr<RDatapoint>& p);
    void AddMeasure(int measureId, int positionId) override;
    void AddPosition(int positionId, const WorldPoint& p) override;
    void MarkReadyBegin() override {}
    void MarkReady(int dpid, int measureId, int ready) override;
    // Announces the batch when anything was counted since the last rebuild.
    void MarkReadyEnd() override;

    // --- Queries -------------------------------------------------------------
    // Null for id <= 0 or an id not held.
    std::shared_ptr<RDatapoint> FindDatapoint(int id);
    std::shared_ptr<RMeasure> FindMeasure(int id, bool create);
    // The electrode record at p, added when absent.
    std::shared_ptr<RElectrode> GetElectrodeAt(const WorldPoint& p);
    // Copies of every held value in the order received; their number.
    int GetValues(std::vector<RValue>& out);
    void Dump();

    // --- Loading (dp_load.cpp) ----------------------------------------------
    void Load(Project& project, Task& task, bool loadAll) override;
    void UnLoad();

    VESXYDataset* GetVesDataset() const { return m_vesDataset.get(); }
    BoreholeXYDataset* GetBoreholeDataset() const { return m_boreholeDataset.get(); }
    XYDataMgrDataset* GetDataset();
    int GetTaskId();
    bool IsLoaded();
    int GetChangeCount();
    size_t GetElectrodeCount();
    size_t GetMeasureCount();
    size_t GetDatapointCount();
    // The measuring position records (towed array) held.
    PositionContainer GetPositions();

private:
    friend class LockDataMgr;

    template <class Fn>
    auto WithLock(Fn&& fn)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return fn();
    }

    std::shared_ptr<RDatapoint> FindDatapointLocked(int id) const;
    std::shared_ptr<RMeasure> FindMeasureLocked(int id, bool create);
    std::shared_ptr<RElectrode> GetElectrodeAtLocked(const WorldPoint& p);
    bool InsertDatapointLocked(const std::shared_ptr<RDatapoint>& p);
    // Gives the measure its position id and, when held, that position's point.
    void PlaceMeasureLocked(RMeasure& measure, int positionId);
    void UnLoadLocked();

    void LoadABMN(Project& project, Task& task);
    void LoadElectrodeTestData(Project& project, Task& task);
    void LoadPositions(Project& project, Task& task);
    void LoadMeasures(Project& project, Task& task);
    void LoadValues(Project& project, Task& task);

    std::unique_ptr<VESXYDataset> m_vesDataset;
    std::unique_ptr<BoreholeXYDataset> m_boreholeDataset;
    XYDataMgrDataset* m_dataset = nullptr;
    std::mutex m_mutex;
    bool m_loaded = false;
    ElectrodeMap m_electrodes;
    MeasureMap m_measures;
    PositionContainer m_positions;
    DatapointMap m_datapoints;
    std::vector<RValue> m_values;
    int m_taskId = -1;
    int m_changes = 0;
};

// The manager's lock, held while a dataset walks its records. Keeps the
// manager for its lifetime.
class LockDataMgr {
public:
    explicit LockDataMgr(DataMgr& mgr) : m_mgr(mgr), m_lock(mgr.m_mutex) {}
    LockDataMgr(const LockDataMgr&) = delete;
    LockDataMgr& operator=(const LockDataMgr&) = delete;

    const DataMgr::DatapointMap& Datapoints() const { return m_mgr.m_datapoints; }
    // The held measure or null (not created).
    std::shared_ptr<RMeasure> FindMeasure(int id) const { return m_mgr.FindMeasureLocked(id, false); }

private:
    DataMgr& m_mgr;
    std::lock_guard<std::mutex> m_lock;
};

} // namespace korvalin

#endif
