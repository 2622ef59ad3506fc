/*
 * Builds the electrodes and datapoints that value tests work on and records what the data manager
 * is told. The factory fills each new spread from layout, and the protocol recreates its
 * datapoints from recipe.
 */
#include "fake_values.h"

#include "storage/task.h"

namespace korvalin::test {

IElectrode* FakeRoleSpread::FindElectrode(const int& electrodeId)
{
    auto it = electrodes.find(electrodeId);
    return it == electrodes.end() ? nullptr : it->second.get();
}

// Adding an id again destroys the earlier electrode, so references to it end there.
FakeRoleElectrode& FakeRoleSpread::Add(int id, const GridPoint& p)
{
    auto& slot = electrodes[id];
    slot = std::make_unique<FakeRoleElectrode>(p, wxString::Format(wxT("E%d"), id));
    return *slot;
}

void FakeDatapointProtocol::RebuildDatapoints(Task& task)
{
    ++rebuilds;
    // The map holds plain pointers into owned, so it is emptied before the datapoints are
    // destroyed.
    map.clear();
    owned.clear();
    for (const auto& dipoles : recipe)
        Add(task, dipoles);
}

// If two datapoints have the same key, the map points to the later one while owned keeps both.
Datapoint* FakeDatapointProtocol::Add(Task& task, std::vector<Dipole> dipoles)
{
    owned.push_back(std::make_unique<Datapoint>(std::move(dipoles)));
    Datapoint* dp = owned.back().get();
    map[dp->GetKey(&task)] = dp;
    return dp;
}

ISpread* FakeValuesFactory::CreateSpread()
{
    lastSpread = new FakeRoleSpread;
    for (const auto& [id, p] : layout)
        lastSpread->Add(id, p);
    return lastSpread;
}

void FakeUpdatingDataMgr::AddDatapoint(int id, const WorldPoint& a, const WorldPoint& b, const WorldPoint& m,
                                       const WorldPoint& n, const WorldPoint& focus, bool ready, int mode,
                                       double modeValue)
{
    // All kinds of call share this list, which lets a test check their order, such as a datapoint
    // falling between begin and end.
    calls.push_back("datapoint");
    datapoints.push_back(DatapointCall{id, a, b, m, n, focus, ready, mode, modeValue});
}

void FakeUpdatingDataMgr::MarkReady(int id, int measureId, int ready)
{
    calls.push_back("ready");
    marks.push_back({id, measureId, ready});
}

Dipole MakeDipole(int first, int firstUsage, int second, int secondUsage, int channel)
{
    Dipole d;
    d.firstElectrodeId = first;
    d.firstUsage = firstUsage;
    d.secondElectrodeId = second;
    d.secondUsage = secondUsage;
    d.channel = channel;
    return d;
}

} // namespace korvalin::test
