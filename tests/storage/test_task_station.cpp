// Stations of a task, electrode location texts and the three coordinate frames.

#include <cmath>

#include "task_test_env.h"

namespace korvalin::test {
namespace {

// Each test starts with a task that was inserted and then loaded again by id, so m_task is bound
// to its project and row but has no stations yet. The base SetUp must run first, because it
// provides m_project.
class TaskStationTest : public TaskStorageTest {
protected:
    void SetUp() override
    {
        TaskStorageTest::SetUp();
        Task t;
        t.SetName(wxT("Roll"));
        m_taskId = m_project->InsertTask(t, true);
        m_task = std::make_unique<Task>(m_project.get(), m_taskId);
    }

    // This only adds a row through the project. A station that m_task already uses does not change
    // until UpdateStation is called with the new id.
    int AddStation(double x, int spreadPosition)
    {
        return m_project->InsertStation(m_taskId, spreadPosition, GridPoint(x, 0, 0));
    }

    int m_taskId = -1;
    std::unique_ptr<Task> m_task;
};

TEST_F(TaskStationTest, LastStationIdIsNotCachedWhileTheTaskHasNone)
{
    EXPECT_EQ(m_task->GetLastStationID(false), -1);
    // Asking twice before the first station exists shows that -1 is not remembered; otherwise the
    // next lookup would miss the new row. Once an id is found, false answers from the cache and
    // true reads the database again.
    EXPECT_EQ(m_task->GetLastStationID(false), -1);
    const int first = AddStation(0, 1);
    EXPECT_EQ(m_measureMgr.stations, std::vector<int>{first});
    EXPECT_EQ(m_task->GetLastStationID(false), first);
    const int second = AddStation(24, 2);
    EXPECT_EQ(m_task->GetLastStationID(false), first);  // cached now
    EXPECT_EQ(m_task->GetLastStationID(true), second);
    // Stations of other tasks do not count.
    m_project->InsertStation(m_taskId + 50, 0, GridPoint(1, 1, 1));
    // The foreign station is the newest row, so a lookup not limited to this task would return it
    // here.
    EXPECT_EQ(m_task->GetLastStationID(true), second);
}

TEST_F(TaskStationTest, UpdateStationWithoutStationsClearsTheSpreadPosition)
{
    FakeSpread current;
    m_instrument.currentSpread = &current;
    // An id of -1 asks for the task's last station. With none to find, the instrument's current
    // spread is told position -1 and no station object is made.
    m_task->UpdateStation(-1);
    EXPECT_EQ(current.spreadPositions, std::vector<int>{-1});
    EXPECT_EQ(m_task->GetLastStationID(false), -1);
    EXPECT_EQ(m_factory.lastStation, nullptr);
}

TEST_F(TaskStationTest, UpdateStationChangesOnlyOnANewId)
{
    FakeSpread current;
    m_instrument.currentSpread = &current;
    const int s1 = AddStation(0, 3);
    m_task->UpdateStation(-1);
    ASSERT_NE(m_factory.lastStation, nullptr);
    FakeStation* station = m_factory.lastStation;
    EXPECT_EQ(station->GetId(), s1);
    EXPECT_EQ(current.spreadPositions, std::vector<int>{3});

    // Neither this call nor the -1 below adds to spreadPositions: the first names the station in
    // use, and -1 looks for the last row only while no station is loaded. So s2 is ignored until
    // it is asked for by id.
    m_task->UpdateStation(s1);  // already current
    const int s2 = AddStation(24, 4);
    m_task->UpdateStation(-1);  // a station exists: not reloaded
    EXPECT_EQ(current.spreadPositions, std::vector<int>{3});
    EXPECT_EQ(station->GetId(), s1);
    EXPECT_EQ(m_task->GetLastStationID(false), s1);  // the id of the station in use

    m_task->UpdateStation(s2);
    // The same object is filled with the new row, so pointers to the station, such as a spread's
    // base, stay valid across a change.
    EXPECT_EQ(m_factory.lastStation, station);  // reloaded in place
    EXPECT_EQ(station->GetId(), s2);
    EXPECT_DOUBLE_EQ(station->GetPosition().x, 24);
    EXPECT_EQ(current.spreadPositions, (std::vector<int>{3, 4}));
}

TEST_F(TaskStationTest, StationMadeBeforeAnyRowIsLoadedLater)
{
    m_task->GetSpread();
    ASSERT_NE(m_task->GetStation(), nullptr);  // no row yet
    EXPECT_EQ(m_task->GetStation()->GetId(), -1);
    const int s1 = AddStation(8, 1);
    // A station object whose id is -1 counts as not loaded. Hence -1 still looks up the last row
    // here, unlike in a task whose station already has a row.
    m_task->UpdateStation(-1);
    EXPECT_EQ(m_task->GetStation()->GetId(), s1);
    EXPECT_DOUBLE_EQ(m_task->GetStation()->GetPosition().x, 8);
}

TEST_F(TaskStationTest, GetStationsAppendsToTheList)
{
    AddStation(0, 1);
    AddStation(10, 2);
    AddStation(20.5, 3);
    std::vector<IStation*> list{new FakeStation, new FakeStation};
    // The result is the size of the whole list, 2 present plus 3 added, not the number added. The
    // new entries follow the old ones in order of id, and the caller must delete them.
    EXPECT_EQ(m_task->GetStations(list), 5);
    EXPECT_EQ(list[2]->GetSpreadPositionId(), 1);
    EXPECT_DOUBLE_EQ(list[4]->GetPosition().x, 20.5);
    EXPECT_LT(list[2]->GetId(), list[3]->GetId());
    for (IStation* s : list)
        delete s;
}

TEST_F(TaskStationTest, ElectrodeLocationTexts)
{
    const int electrodeId = 5;
    EXPECT_EQ(m_task->GetElectrodeLocationText(electrodeId), wxT("(NOT IN SPREAD)"));  // no spread yet

    FakeSpread* spread = static_cast<FakeSpread*>(m_task->GetSpread());
    ASSERT_NE(spread, nullptr);
    spread->electrodes.emplace(electrodeId, FakeElectrode(GridPoint(1, 0, 0)));
    spread->electrodes.emplace(6, FakeElectrode(GridPoint(0.5, 2, -1)));
    spread->electrodes.emplace(7, FakeElectrode(GridPoint(0, 0, 0, true)));
    EXPECT_EQ(m_task->GetElectrodeLocationText(electrodeId), wxT("(NO STATION)"));
    // There is still no station, yet an unknown electrode gives this text, so membership in the
    // spread is checked before the station.
    EXPECT_EQ(m_task->GetElectrodeLocationText(99), wxT("(NOT IN SPREAD)"));
    // A null pointer cannot convert to an id, so this call picks the overload that takes an
    // electrode.
    EXPECT_EQ(m_task->GetElectrodeLocationText(nullptr), wxT("(NOT IN SPREAD)"));

    AddStation(10, 0);
    m_task->UpdateStation(-1);
    // The station's position is added to the electrode's: 10 + 1 = 11, and 10 + 0.5 = 10.5 for
    // electrode 6. A remote electrode has no usable place, so its text is just "R;" without an
    // offset.
    EXPECT_EQ(m_task->GetElectrodeLocationText(electrodeId), wxT("11;0;0;"));
    EXPECT_EQ(m_task->GetElectrodeLocationText(6), wxT("10.5;2;-1;"));
    EXPECT_EQ(m_task->GetElectrodeLocationText(7), wxT("R;"));
}

TEST_F(TaskStationTest, SpreadMadeAfterTheStationTakesItAsBase)
{
    AddStation(0, 0);
    m_task->SetSpreadFile(wxT("/xml/s.xml"));
    // The station is loaded before GetSpread first makes the spread, so the base must be handed
    // over at creation. The file name also has to be set before that call.
    m_task->UpdateStation(-1);
    FakeSpread* spread = static_cast<FakeSpread*>(m_task->GetSpread());
    EXPECT_EQ(spread->base, m_factory.lastStation);
    EXPECT_EQ(spread->loadedFile, wxT("/xml/s.xml"));
    EXPECT_EQ(m_task->GetSpread(), spread);  // made once
}

// A remote point has its coordinates compared as well, so the tests also notice a conversion that
// alters them. Failures are reported at the lines in here, not at the caller's.
void ExpectPoint(const WorldPoint& p, double x, double y, double z, bool remote)
{
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
    EXPECT_EQ(p.remote, remote);
}

TEST_F(TaskStationTest, CoordinateFrames)
{
    Task task;
    task.SetSpacing(WorldPoint(2.5, 5, 1));
    task.SetBaseReference(WorldPoint(1000, 2000, 50));
    // Without a station the station grid is the task grid.
    ExpectPoint(task.StationGridToGrid(WorldPoint(1, 2, 0)), 1, 2, 0, false);
    // World is base plus grid times spacing: 1000 + 4 * 2.5 = 1010, 2000 + 1 * 5 = 2005 and 50 - 2
    // * 1 = 48. WorldToGrid undoes this by dividing, which is why a spacing of 0 needs its own
    // case.
    ExpectPoint(task.GridToWorld(GridPoint(4, 1, -2)), 1010, 2005, 48, false);
    ExpectPoint(task.WorldToGrid(WorldPoint(1010, 2005, 48)), 4, 1, -2, false);

    // Remote points pass through every conversion unchanged.
    const WorldPoint remote(3, 3, 3, true);
    ExpectPoint(task.GridToWorld(remote), 3, 3, 3, true);
    ExpectPoint(task.WorldToGrid(remote), 3, 3, 3, true);
    ExpectPoint(task.StationGridToWorld(remote), 3, 3, 3, true);
    ExpectPoint(task.WorldToStationGrid(remote), 3, 3, 3, true);

    // A spacing component of 0 gives a remote origin, not a division by zero.
    Task flat;
    flat.SetSpacing(WorldPoint(1, 0, 1));
    // Only y has no spacing, but the whole point becomes remote, x and z included.
    ExpectPoint(flat.WorldToGrid(WorldPoint(5, 5, 5)), 0, 0, 0, true);
}

TEST_F(TaskStationTest, StationOffsetShiftsTheGrid)
{
    m_task->SetSpacing(WorldPoint(2, 1, 1));
    m_task->SetBaseReference(WorldPoint(100, 0, 0));
    AddStation(24, 0);
    m_task->GetSpread();
    m_task->UpdateStation(-1);

    ExpectPoint(m_task->StationGridToGrid(WorldPoint(1, 0, 0)), 25, 0, 0, false);
    // This goes through the GridPoint overload, which must apply the same offset as the WorldPoint
    // one above.
    const GridPoint g = m_task->StationGridToGrid(GridPoint(1, 0, 0));
    EXPECT_DOUBLE_EQ(g.x, 25);
    ExpectPoint(m_task->GridToStationGrid(WorldPoint(25, 0, 0)), 1, 0, 0, false);
    // The station offset is in grid units, so it is added before scaling: 1 + 24 = 25, then 100 +
    // 25 * 2 = 150. The way back gives (150 - 100) / 2 - 24 = 1.
    ExpectPoint(m_task->StationGridToWorld(WorldPoint(1, 0, 0)), 150, 0, 0, false);
    ExpectPoint(m_task->WorldToStationGrid(WorldPoint(150, 0, 0)), 1, 0, 0, false);
}

} // namespace
} // namespace korvalin::test
