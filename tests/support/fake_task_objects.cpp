/*
 * Bodies of the task fakes that do more than return a field. The station reads its row from the
 * project's database, while the others answer from fields the test has set and note the call.
 */
#include "fake_task_objects.h"

#include <stdexcept>

#include "storage/project.h"

namespace korvalin::test {

void FakeStation::Set(int id, const GridPoint& position, int spreadPositionId)
{
    m_id = id;
    m_position = position;
    m_spreadPositionId = spreadPositionId;
}

// Counts the attempt even when no row matches; in that case it returns false and the earlier id
// and position stay.
bool FakeStation::Load(Project& project, int stationId)
{
    ++loads;
    wxSQLite3Statement q =
        project.GetDB().PrepareStatement("SELECT ID,PosX,PosY,PosZ,SpreadPositionID FROM Stations WHERE ID=?;");
    q.Bind(1, stationId);
    wxSQLite3ResultSet rs = q.ExecuteQuery();
    if (!rs.NextRow())
        return false;
    Set(rs.GetInt(0), GridPoint(rs.GetDouble(1), rs.GetDouble(2), rs.GetDouble(3), false), rs.GetInt(4));
    return true;
}

IElectrode* FakeSpread::FindElectrode(const int& electrodeId)
{
    auto it = electrodes.find(electrodeId);
    return it == electrodes.end() ? nullptr : &it->second;
}

IProtocol* FakeTaskFactory::CreateProtocol(const wxString& fileName)
{
    protocolFile = fileName;
    lastProtocol = new FakeProtocol;
    // The count is copied at creation, so protocolDatapoints must be set before the task makes its
    // protocol.
    lastProtocol->datapoints = protocolDatapoints;
    return lastProtocol;
}

void FakeDataMgr::Load(Project&, Task&, bool)
{
    // Counted before the throw, so a failed load still shows.
    ++loads;
    if (throwOnLoad)
        throw std::runtime_error("load failed");
}

void FakeInstrument::ReadTransmitterTexts(wxString* product, wxString* sw)
{
    *product = txProduct;
    *sw = txSoftware;
}

// An unknown meter returns false and leaves *value untouched.
bool FakeInstrument::GetMeterValue(int meterId, double* value)
{
    auto it = meters.find(meterId);
    if (it == meters.end())
        return false;
    *value = it->second;
    return true;
}

} // namespace korvalin::test
