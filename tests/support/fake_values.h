#ifndef KORVALIN_TESTS_SUPPORT_FAKE_VALUES_H
#define KORVALIN_TESTS_SUPPORT_FAKE_VALUES_H

// Fakes for the datapoint tables and the value writer: electrodes with roles
// and use counts, a protocol with a datapoint map, and a data manager that
// records the updates it is told.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/data_mgr_updates.h"
#include "storage/datapoint.h"
#include "storage/dpv.h"
#include "fake_task_objects.h"

namespace korvalin::test {

class FakeRoleElectrode : public IElectrode, public IElectrodeRoles {
public:
    FakeRoleElectrode(const GridPoint& p, const wxString& name) : m_position(p), m_name(name) {}
    GridPoint GetGridPoint(bool) const override { return m_position; }
    bool CanServeAs(int usage) const override { return refused.count(usage) == 0; }
    void AddUse(bool currentUse, int delta) override { (currentUse ? currentUses : potentialUses) += delta; }
    wxString GetName() const override { return m_name; }

    std::set<int> refused;
    int currentUses = 0;
    int potentialUses = 0;

private:
    GridPoint m_position;
    wxString m_name;
};

class FakeRoleSpread : public ISpread {
public:
    void LoadSpread(const wxString&) override {}
    IElectrode* FindElectrode(const int& electrodeId) override;
    void SetSpreadPosition(int) override {}
    void SetBase(IStation*) override {}
    void Dump() override {}

    // Electrode id at (x, y, z), named "E<id>".
    FakeRoleElectrode& Add(int id, const GridPoint& p);

    std::map<int, std::unique_ptr<FakeRoleElectrode>> electrodes;
};

class FakeDatapointProtocol : public IProtocol, public IDatapointProtocol {
public:
    int GetDatapointCount() override { return int(map.size()); }
    UserSelection* GetUserSelection() override { return nullptr; }
    void UpdateDatapointCount(Task&, bool) override {}
    void Dump(Task&) override {}
    DatapointMap& GetDatapointMap() override { return map; }
    const std::vector<int>& GetModes() const override { return modes; }
    void RebuildDatapoints(Task& task) override;

    // Owns the datapoint and maps it under its key for the task.
    Datapoint* Add(Task& task, std::vector<Dipole> dipoles);

    DatapointMap map;
    std::vector<int> modes;
    std::vector<std::unique_ptr<Datapoint>> owned;
    // What RebuildDatapoints recreates.
    std::vector<std::vector<Dipole>> recipe;
    int rebuilds = 0;
};

class FakeValuesFactory : public TaskObjectFactory {
public:
    ISpread* CreateSpread() override;
    IProtocol* CreateProtocol(const wxString&) override { return lastProtocol = new FakeDatapointProtocol; }
    IStation* CreateStation() override { return lastStation = new FakeStation; }

    // Electrodes every new spread gets.
    std::map<int, GridPoint> layout;
    FakeRoleSpread* lastSpread = nullptr;
    FakeDatapointProtocol* lastProtocol = nullptr;
    FakeStation* lastStation = nullptr;
};

struct DatapointCall {
    int id;
    WorldPoint a, b, m, n, focus;
    bool ready;
    int mode;
    double modeValue;
};

class FakeUpdatingDataMgr : public FakeDataMgr, public IDataMgrUpdates {
public:
    void BeginUpdate() override { calls.push_back("begin"); }
    void EndUpdate() override { calls.push_back("end"); }
    void AddDatapoint(int id, const WorldPoint& a, const WorldPoint& b, const WorldPoint& m, const WorldPoint& n,
                      const WorldPoint& focus, bool ready, int mode, double modeValue) override;
    void AddDPV(const DPV& v) override
    {
        calls.push_back("dpv");
        values.push_back(v);
    }
    void MarkReadyBegin() override { calls.push_back("ready-begin"); }
    void MarkReady(int id, int measureId, int ready) override;
    void MarkReadyEnd() override { calls.push_back("ready-end"); }

    std::vector<std::string> calls;
    std::vector<DatapointCall> datapoints;
    std::vector<DPV> values;
    std::vector<std::vector<int>> marks;  // id, measure, ready
};

// A dipole between two electrodes in the given roles.
Dipole MakeDipole(int first, int firstUsage, int second, int secondUsage, int channel = 1);

} // namespace korvalin::test

#endif
