/*
 * Holds the results of the current task in memory and passes chart queries on to the current
 * dataset. Datapoints must arrive before their values, and positions before the measures taken
 * there, since a late one is not matched up afterwards. Added values, datapoints and measures
 * raise a change count; MarkReadyEnd posts a message when it is not zero, and UpdateDataSeries
 * resets it and rebuilds the series. Methods ending in Locked expect the mutex to be held already,
 * because it cannot be taken twice.
 */
#include "results/dp.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include <wx/log.h>

#include "core/boreholelog.h"
#include "core/geometric_factor.h"
#include "core/message.h"
#include "core/ui_msg_server.h"
#include "results/boreholexydataset.h"
#include "results/vesxydataset.h"
#include "storage/dpv.h"

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "results/dp"

namespace korvalin {

namespace {

constexpr double kKeyTolerance = 2.384185791015625e-7;  // 2^-22

// The difference of two equal infinities is NaN and would fail the tolerance test, so equality is
// tried first. A NaN matches another NaN, which lets a key that contains one be found again in the
// map.
bool SameCoordinate(double a, double b)
{
    if (a == b)
        return true;  // also equal infinities
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) < kKeyTolerance;
}

} // namespace

// --- Records ------------------------------------------------------------------

RValue::RValue(const DPV& v)
    : id(v.ID), datatype(v.DatatypeID), value(v.DataValue), sdev(v.DataSDev), channel(v.Channel), seqNum(v.SeqNum),
      measureId(v.MeasureID), ready(false), dpid(v.DPID), status(0)
{
}

// FindMeasure takes the manager's mutex, so the caller must not hold it. An unknown measure is
// printed with a default point and is not created.
void RValue::Dump() const
{
    std::shared_ptr<RMeasure> m = DataMgr::Instance().FindMeasure(measureId, false);
    const WorldPoint where = m ? m->position : WorldPoint();
    std::printf("Value: #%d %d %.3f MID=%d Towed pos %s\n", id, datatype, value, measureId, where.ToString().c_str());
}

RDatapoint::RDatapoint(int id_, std::shared_ptr<RElectrode> a_, std::shared_ptr<RElectrode> b_,
                       std::shared_ptr<RElectrode> m_, std::shared_ptr<RElectrode> n_, const WorldPoint& focus_,
                       bool ready_, int mode_, double modeValue_)
    : id(id_), electrodeA(std::move(a_)), electrodeB(std::move(b_)), electrodeM(std::move(m_)),
      electrodeN(std::move(n_)), focus(focus_), resistivity(std::numeric_limits<double>::quiet_NaN()),
      ip(std::numeric_limits<double>::quiet_NaN()), ready(ready_), mode(mode_), modeValue(modeValue_)
{
    // All four electrodes must be non-null. The members are read here because the moves above have
    // emptied the parameters.
    Get_an(electrodeA->position, electrodeB->position, electrodeM->position, electrodeN->position, &a, &n);
}

// The list keeps every value, while resistivity and ip are overwritten. App.Res values of -50 and
// then 40 leave resistivity at 40, yet GetValue goes on returning 50, from the first.
void RDatapoint::AddValue(const RValue& v)
{
    values.push_back(v);
    if (v.datatype == DATATYPE_APP_RES)
        resistivity = std::fabs(v.value);
    else if (v.datatype == DATATYPE_IP && v.seqNum == 1)
        ip = v.value;
}

double RDatapoint::GetValue(int datatype) const
{
    for (const RValue& v : values)
        if (v.datatype == datatype)
            return datatype == DATATYPE_APP_RES ? std::fabs(v.value) : v.value;
    return 0.0;
}

double RDatapoint::GetGeometricFactor() const
{
    if (mode != 0)
        return modeValue;
    auto grid = [](const RElectrode& e) { return GridPoint(e.position.x, e.position.y, e.position.z, e.position.remote); };
    return CalcGeometricFactor(grid(*electrodeA), grid(*electrodeB), grid(*electrodeM), grid(*electrodeN),
                               GridPoint(1, 1, 1));
}

void RDatapoint::Dump() const
{
    std::printf("DP: #%d mode=%d/%.3f\n", id, mode, modeValue);
    for (const RValue& v : values)
        v.Dump();
}

// --- Electrode keys -------------------------------------------------------------

int64_t ElectrodeKeyCode(const WorldPoint& p)
{
    // For the coordinates 1, 2 and 3 this is 121314 + 24 + 3 = 121341. Infinities of opposite sign
    // add up to NaN, so the next test covers them too.
    const double v = p.x * 121314.0 + p.y * 12.0 + p.z;
    if (std::isnan(v))
        return 0;
    // Converting a double outside the 64-bit range is undefined, so such values are clamped first.
    // 2^63 itself is already too large, hence >=, while -2^63 still fits, hence <.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (v >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (v < -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);  // truncates toward zero
}

size_t ElectrodeKeyHash::operator()(const WorldPoint& p) const
{
    return std::hash<int64_t>()(ElectrodeKeyCode(p));
}

bool ElectrodeKeyEqual::operator()(const WorldPoint& p, const WorldPoint& q) const
{
    return ElectrodeKeyCode(p) == ElectrodeKeyCode(q) && SameCoordinate(p.x, q.x) && SameCoordinate(p.y, q.y) &&
           SameCoordinate(p.z, q.z) && p.remote == q.remote;
}

// --- The manager ------------------------------------------------------------------

DataMgr::DataMgr()
    : m_vesDataset(std::make_unique<VESXYDataset>(this)),
      m_boreholeDataset(std::make_unique<BoreholeXYDataset>(this))
{
    wxLogDebug("=== Create datamanager === %p", static_cast<void*>(this));
}

DataMgr::~DataMgr()
{
    wxLogDebug("=== Delete datamanager === %p", static_cast<void*>(this));
    // The datasets hold datapoints of this manager; they go first.
    m_dataset = nullptr;
    // Members are destroyed in reverse order of declaration, which would take the record maps
    // before the datasets; clearing here settles the order.
    m_vesDataset->clear();
    m_boreholeDataset->clear();
}

DataMgr& DataMgr::Instance()
{
    // Made on first use and destroyed at exit, so that its debug log line
    // and its mutex never depend on the order of static initialisation.
    static DataMgr s_instance;
    return s_instance;
}

void DataMgr::UpdateDataSeries()
{
    XYDataMgrDataset* dataset;
    {
        // The count is reset before the rebuild, so a change that arrives while it runs is counted
        // for the next one.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changes = 0;
        dataset = m_dataset;
    }
    // The rebuild takes the lock itself.
    if (dataset)
        dataset->UpdateDataSeries();
}

double DataMgr::GetMinValue(bool vertical)
{
    // Here and in the queries below the dataset is called with the mutex held, so its overrides
    // must not lock the manager again.
    return WithLock([&] { return m_dataset ? m_dataset->GetMinValue(vertical) : 0.0; });
}

double DataMgr::GetMaxValue(bool vertical)
{
    return WithLock([&] { return m_dataset ? m_dataset->GetMaxValue(vertical) : 0.0; });
}

double DataMgr::GetX(size_t index, size_t serie)
{
    return WithLock([&] { return m_dataset ? m_dataset->GetX(index, serie) : 0.0; });
}

double DataMgr::GetY(size_t index, size_t serie)
{
    return WithLock([&] { return m_dataset ? m_dataset->GetY(index, serie) : 0.0; });
}

size_t DataMgr::GetSerieCount()
{
    return WithLock([&] { return m_dataset ? m_dataset->GetSerieCount() : size_t(0); });
}

wxString DataMgr::GetSerieName(size_t serie)
{
    return WithLock([&] { return m_dataset ? m_dataset->GetSerieName(serie) : wxString(); });
}

size_t DataMgr::GetCount(size_t serie)
{
    return WithLock([&] { return m_dataset ? m_dataset->GetCount(serie) : size_t(0); });
}

void DataMgr::NotifyDataChanged()
{
    UIMessageServer::PostMessage(new Message(MSG_DATA_CHANGED, 0, 0.0));
}

// A kept value is stored twice, in its datapoint and in m_values in order of arrival. A value that
// is turned away, for want of a loaded task or a known datapoint or by the temperature rule, goes
// into neither and is not counted.
void DataMgr::AddDPV(const DPV& v)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_loaded)
        return;
    std::shared_ptr<RDatapoint> dp = FindDatapointLocked(v.DPID);
    if (!dp) {
        wxLogDebug("DP: **** AddDPV Can not find datapoint dpid=%d", v.DPID);
        return;
    }
    // The temperature log keeps its temperatures only.
    if (dp->mode == eModeTemperatureDatapoint && v.DatatypeID != DATATYPE_TEMP)
        return;
    ++m_changes;
    const RValue value(v);
    dp->AddValue(value);
    m_values.push_back(value);
}

void DataMgr::AddDatapoint(int id, const WorldPoint& a, const WorldPoint& b, const WorldPoint& m, const WorldPoint& n,
                           const WorldPoint& focus, bool ready, int mode, double modeValue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_loaded)
        return;
    // Tested before the electrodes are looked up, so a repeated id adds no electrode records.
    if (m_datapoints.count(id))
        return;
    std::shared_ptr<RElectrode> ea = GetElectrodeAtLocked(a);
    std::shared_ptr<RElectrode> eb = GetElectrodeAtLocked(b);
    std::shared_ptr<RElectrode> em = GetElectrodeAtLocked(m);
    std::shared_ptr<RElectrode> en = GetElectrodeAtLocked(n);
    InsertDatapointLocked(std::make_shared<RDatapoint>(id, ea, eb, em, en, focus, ready, mode, modeValue));
    // InsertDatapointLocked has counted once already, so a datapoint with four new electrodes adds
    // 4 + 1 + 1 = 6. MarkReadyEnd asks only whether the count is zero.
    ++m_changes;
}

bool DataMgr::InsertDatapoint(const std::shared_ptr<RDatapoint>& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return InsertDatapointLocked(p);
}

// The result is true for a null p or an unloaded manager as well, so it does not tell whether a
// record was stored.
bool DataMgr::InsertDatapointLocked(const std::shared_ptr<RDatapoint>& p)
{
    if (m_loaded && p) {
        m_datapoints.emplace(p->id, p);  // a held record stays
        ++m_changes;
    }
    return true;
}

void DataMgr::PlaceMeasureLocked(RMeasure& measure, int positionId)
{
    // Recorded even when the position is not held; the measure then keeps the point it had.
    measure.positionId = positionId;
    auto it = m_positions.find(positionId);
    if (it != m_positions.end())
        measure.position = it->second.point;
}

void DataMgr::AddMeasure(int measureId, int positionId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<RMeasure> measure = FindMeasureLocked(measureId, true);
    if (!measure) {
        wxLogDebug("DP:*** AddMeasure Can not find measure id=%d", measureId);
        return;
    }
    PlaceMeasureLocked(*measure, positionId);
    ++m_changes;
}

void DataMgr::AddPosition(int positionId, const WorldPoint& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first point given for an id stays. Measures placed earlier are not updated, and the
    // change count does not move.
    if (m_positions.count(positionId))
        return;
    Position record(p);
    record.Id = positionId;
    record.PositionType = POSITION_TOWED;
    m_positions.emplace(positionId, record);
}

void DataMgr::MarkReady(int dpid, int /*measureId*/, int ready)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_loaded)
        return;
    std::shared_ptr<RDatapoint> dp = FindDatapointLocked(dpid);
    if (!dp)
        return;
    dp->ready = ready != 0;
    // Counted even when the flag was already set, so that the batch end
    // refreshes the charts.
    ++m_changes;
}

void DataMgr::MarkReadyEnd()
{
    wxLogDebug("+++++++ MarkReadyEnd +++++++");
    // Copied so that the message is posted without the lock. The count is not reset here, so
    // further calls post again until UpdateDataSeries has run.
    int changes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changes = m_changes;
    }
    if (changes != 0)
        NotifyDataChanged();
}

std::shared_ptr<RDatapoint> DataMgr::FindDatapoint(int id)
{
    if (id <= 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindDatapointLocked(id);
}

std::shared_ptr<RDatapoint> DataMgr::FindDatapointLocked(int id) const
{
    if (id <= 0)
        return nullptr;
    auto it = m_datapoints.find(id);
    return it == m_datapoints.end() ? nullptr : it->second;
}

std::shared_ptr<RMeasure> DataMgr::FindMeasure(int id, bool create)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindMeasureLocked(id, create);
}

std::shared_ptr<RMeasure> DataMgr::FindMeasureLocked(int id, bool create)
{
    auto it = m_measures.find(id);
    if (it != m_measures.end())
        return it->second;
    if (!create) {
        wxLogDebug("DP: MeasureId #%d not found (size= %d)", id, int(m_measures.size()));
        return nullptr;
    }
    // The new record has position id -1 until PlaceMeasureLocked gives it one.
    auto measure = std::make_shared<RMeasure>(id);
    m_measures.emplace(id, measure);
    ++m_changes;
    return measure;
}

std::shared_ptr<RElectrode> DataMgr::GetElectrodeAt(const WorldPoint& p)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return GetElectrodeAtLocked(p);
}

// Datapoints that use the same place share one record. It keeps the coordinates of the first p; a
// later p that ElectrodeKeyEqual finds equal gets this record, even when it differs by less than
// the tolerance.
std::shared_ptr<RElectrode> DataMgr::GetElectrodeAtLocked(const WorldPoint& p)
{
    auto it = m_electrodes.find(p);
    if (it != m_electrodes.end())
        return it->second;
    auto electrode = std::make_shared<RElectrode>(p);
    m_electrodes.emplace(p, electrode);
    ++m_changes;
    return electrode;
}

int DataMgr::GetValues(std::vector<RValue>& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    out = m_values;
    return int(out.size());
}

void DataMgr::Dump()
{
    // Printed from copies: a value's dump looks its measure up in the
    // program's manager, which takes the lock.
    std::vector<RDatapoint> copies;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each copy has its own value list, so values added during the printing do not disturb it.
        // The order is that of the map, not of the ids.
        copies.reserve(m_datapoints.size());
        for (const auto& entry : m_datapoints)
            copies.push_back(*entry.second);
    }
    for (const RDatapoint& dp : copies)
        dp.Dump();
}

XYDataMgrDataset* DataMgr::GetDataset()
{
    return WithLock([&] { return m_dataset; });
}

int DataMgr::GetTaskId()
{
    return WithLock([&] { return m_taskId; });
}

bool DataMgr::IsLoaded()
{
    return WithLock([&] { return m_loaded; });
}

int DataMgr::GetChangeCount()
{
    return WithLock([&] { return m_changes; });
}

size_t DataMgr::GetElectrodeCount()
{
    return WithLock([&] { return m_electrodes.size(); });
}

size_t DataMgr::GetMeasureCount()
{
    return WithLock([&] { return m_measures.size(); });
}

size_t DataMgr::GetDatapointCount()
{
    return WithLock([&] { return m_datapoints.size(); });
}

PositionContainer DataMgr::GetPositions()
{
    // Returns a copy, so the caller can walk it without the lock while AddPosition goes on.
    return WithLock([&] { return m_positions; });
}

} // namespace korvalin
