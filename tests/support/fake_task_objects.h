/*
 * Lets task code run without the real objects above it. The factory hands out new spreads,
 * protocols and stations through their interfaces and keeps typed pointers, through which a test
 * sets answers and reads records. The data manager, instrument and measure manager are plain
 * objects whose public fields serve the same two purposes.
 */
#ifndef KORVALIN_TESTS_SUPPORT_FAKE_TASK_OBJECTS_H
#define KORVALIN_TESTS_SUPPORT_FAKE_TASK_OBJECTS_H

// Stand-ins for what the task storage reaches of the higher layers: spread,
// station, protocol and electrodes, the result data manager, the instrument
// and the measure manager. Each records what it was asked.

#include <map>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "storage/task_upcalls.h"
#include "storage/upcalls.h"

namespace korvalin::test {

class FakeElectrode : public IElectrode {
public:
    explicit FakeElectrode(const GridPoint& p) : m_position(p) {}
    // The flag is ignored: both values give the same point.
    GridPoint GetGridPoint(bool) const override { return m_position; }

private:
    GridPoint m_position;
};

class FakeStation : public IStation {
public:
    int GetId() const override { return m_id; }
    GridPoint GetPosition() const override { return m_position; }
    int GetSpreadPositionId() const override { return m_spreadPositionId; }
    void Set(int id, const GridPoint& position, int spreadPositionId) override;
    // Reads the Stations row like the real station does.
    bool Load(Project& project, int stationId) override;
    void Dump() override {}

    // Calls to Load, including those that found no row.
    int loads = 0;

private:
    // Stays -1 until Set or a successful Load.
    int m_id = -1;
    GridPoint m_position;
    int m_spreadPositionId = -1;
};

class FakeSpread : public ISpread {
public:
    // Only the name is noted; no file is opened, so electrodes must be filled by the test.
    void LoadSpread(const wxString& fileName) override { loadedFile = fileName; }
    IElectrode* FindElectrode(const int& electrodeId) override;
    void SetSpreadPosition(int id) override { spreadPositions.push_back(id); }
    // Keeps the pointer without owning it.
    void SetBase(IStation* station) override { base = station; }
    void Dump() override {}

    wxString loadedFile;
    std::vector<int> spreadPositions;
    IStation* base = nullptr;
    // FakeElectrode has no default constructor, so add entries with emplace rather than
    // operator[]. Pointers from FindElectrode stay valid while other entries are added.
    std::map<int, FakeElectrode> electrodes;
};

class FakeProtocol : public IProtocol {
public:
    int GetDatapointCount() override { return datapoints; }
    UserSelection* GetUserSelection() override { return userSelection; }
    // Records the reset flag of each call but leaves datapoints as it was, so the count changes
    // only when a test changes it.
    void UpdateDatapointCount(Task&, bool resetFirst) override { updates.push_back(resetFirst); }
    void Dump(Task&) override {}

    int datapoints = 0;
    UserSelection* userSelection = nullptr;
    std::vector<bool> updates;
};

// Makes fakes and keeps a pointer to the last of each kind (owned by the task).
class FakeTaskFactory : public TaskObjectFactory {
public:
    // Each call replaces the kept pointer; an earlier spread is no longer reachable from here. The
    // pointer does not keep the object alive, so read it only while its owner exists.
    ISpread* CreateSpread() override { return lastSpread = new FakeSpread; }
    IProtocol* CreateProtocol(const wxString& fileName) override;
    IStation* CreateStation() override { return lastStation = new FakeStation; }

    FakeSpread* lastSpread = nullptr;
    FakeProtocol* lastProtocol = nullptr;
    FakeStation* lastStation = nullptr;
    // File name passed to the latest CreateProtocol.
    wxString protocolFile;
    int protocolDatapoints = 0;
};

class FakeDataMgr : public IDataMgr {
public:
    void AddMeasure(int measureId, int positionId) override { measures.emplace_back(measureId, positionId); }
    void AddPosition(int id, const WorldPoint& point) override { positions.emplace_back(id, point); }
    void Load(Project&, Task&, bool loadAll) override;

    // Pairs of measure id and position id, in call order.
    std::vector<std::pair<int, int>> measures;
    std::vector<std::pair<int, WorldPoint>> positions;
    int loads = 0;
    // Makes Load throw std::runtime_error after counting the call.
    bool throwOnLoad = false;
};

// Its texts have fixed defaults, so a test sets only the values it cares about. The project and
// current spread are null until set.
class FakeInstrument : public TaskInstrumentCalls {
public:
    Project* GetActiveProject() override { return project; }
    void CheckLock(const char*, int) override { ++lockChecks; }
    ISpread* GetCurrentSpread() override { return currentSpread; }
    wxString GetSerialNumber() override { return serial; }
    wxString GetSoftwareVersion() override { return software; }
    void ReadTransmitterTexts(wxString* product, wxString* sw) override;
    GpsFix GetGpsFix() override { return fix; }
    bool GetMeterValue(int meterId, double* value) override;

    Project* project = nullptr;
    ISpread* currentSpread = nullptr;
    wxString serial = wxT("KV-0042");
    wxString software = wxT("2.13.2");
    wxString txProduct = wxT("TX250/B/1234");
    wxString txSoftware = wxT("1.7");
    GpsFix fix;
    // Meter id to reading; an id left out makes GetMeterValue return false.
    std::map<int, double> meters;
    int lockChecks = 0;
};

// Keeps the ids in call order, repeats included, so a test can check the sequence of activations.
// The order between tasks and stations is not kept.
class FakeMeasureManager : public MeasureManagerCalls {
public:
    void MakeProjectActive() override { ++projectActivations; }
    void MakeTaskActive(int taskId) override { tasks.push_back(taskId); }
    void MakeStationActive(int stationId) override { stations.push_back(stationId); }

    int projectActivations = 0;
    std::vector<int> tasks;
    std::vector<int> stations;
};

} // namespace korvalin::test

#endif
