// Towed and fluid-level positions of the active task.

#include <cmath>
#include <limits>

#include "storage/position.h"
#include "task_test_env.h"

namespace korvalin::test {
namespace {

// Adds one task on top of the storage fixture. WritePosition takes no task id, and the tests
// expect its rows under this task.
class PositionTest : public TaskStorageTest {
protected:
    void SetUp() override
    {
        TaskStorageTest::SetUp();
        Task t;
        t.SetName(wxT("Log"));
        m_taskId = m_project->InsertTask(t, true);
    }
    int m_taskId = -1;
};

TEST_F(PositionTest, RemotePointIsStoredAndReadBack)
{
    const int id = Position::WritePosition(m_project.get(), WorldPoint(1, 2, 3, true), POSITION_TOWED);
    ASSERT_GT(id, 0);
    // A remote point does not store its coordinates: PosX is a real above 1e308 instead of the 1
    // passed in. The measure and its phase are -1 because no measure is involved.
    RawDb db(DbPath("p1"));
    const auto row = db.Rows("SELECT TaskID,MeasureID,MeasurePhase,PositionType,IsRemote,typeof(PosX),PosX>1e308 "
                             "FROM Positions;");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], (std::vector<std::string>{std::to_string(m_taskId), "-1", "-1", "6", "1", "real", "1"}));

    Position p;
    ASSERT_TRUE(Position::LoadByID(m_project.get(), id, p));
    EXPECT_TRUE(p.point.remote);
    EXPECT_EQ(p.PositionType, POSITION_TOWED);

    // Writing a normal point over a remote one must also clear the remote flag, not just replace
    // the coordinates.
    EXPECT_TRUE(Position::UpdatePosition(m_project.get(), WorldPoint(4, 5, 6), id));
    ASSERT_TRUE(Position::LoadByID(m_project.get(), id, p));
    EXPECT_FALSE(p.point.remote);
    EXPECT_DOUBLE_EQ(p.point.z, 6);
    // An UPDATE that matches no row is reported as false.
    EXPECT_FALSE(Position::UpdatePosition(m_project.get(), WorldPoint(4, 5, 6), id + 10));
}

TEST_F(PositionTest, LatestTowedPosition)
{
    EXPECT_EQ(Position::GetLatestID(m_project.get(), m_taskId, POSITION_TOWED), 0);
    Position latest(WorldPoint(9, 9, 9));
    // Stale values are set on purpose: a load that finds nothing must reset the id to -1 and the
    // point to zero, not leave the old position standing.
    latest.Id = 55;
    EXPECT_FALSE(latest.LoadLatest(m_project.get()));
    EXPECT_EQ(latest.Id, -1);
    EXPECT_EQ(latest.point.ToString(), "0;0;0");

    Position::WritePosition(m_project.get(), WorldPoint(1, 0, 0), POSITION_TOWED);
    const int second = Position::WritePosition(m_project.get(), WorldPoint(2, 0, 0), POSITION_TOWED);
    // This row has the highest id but another type, so the latest towed position must still be the
    // second one.
    Position::WritePosition(m_project.get(), WorldPoint(0, 0, 7), POSITION_FLUID_LEVEL);
    EXPECT_TRUE(latest.LoadLatest(m_project.get()));
    EXPECT_EQ(latest.Id, second);
    EXPECT_DOUBLE_EQ(latest.point.x, 2);

    PositionContainer all;
    Position::LoadAll(m_project.get(), m_taskId, POSITION_TOWED, all);
    // The repeated call shows the difference: the container still holds 2 positions, while the
    // list below is appended to and ends with 2 + 2 = 4.
    Position::LoadAll(m_project.get(), m_taskId, POSITION_TOWED, all);
    EXPECT_EQ(all.size(), 2u);
    std::vector<Position> list;
    Position::LoadList(m_project.get(), m_taskId, POSITION_TOWED, list);
    Position::LoadList(m_project.get(), m_taskId, POSITION_TOWED, list);
    EXPECT_EQ(list.size(), 4u);
}

TEST_F(PositionTest, FluidLevelIsInsertedOnceThenUpdated)
{
    TaskPosition tp;
    // Starts at -1 so that the 0 afterwards proves the output is written even when the call
    // returns false.
    double level = -1;
    EXPECT_FALSE(tp.GetFluidLevel(&level));
    EXPECT_EQ(level, 0);

    EXPECT_TRUE(tp.SetFluidLevel(12.5));
    tp.SaveFluidLevel(m_project.get());
    EXPECT_TRUE(tp.GetFluidLevel(&level));
    EXPECT_DOUBLE_EQ(level, 12.5);
    // SetFluidLevel returns whether the level changed. A difference of 1e-7 counts as none, so it
    // returns false here, while 13 counts as a change.
    EXPECT_FALSE(tp.SetFluidLevel(12.5 + 1e-7));
    EXPECT_TRUE(tp.SetFluidLevel(13));
    tp.SaveFluidLevel(m_project.get());

    RawDb db(DbPath("p1"));
    // Two saves leave one row: the first inserted it, the second updated it to 13.
    EXPECT_EQ(db.Scalar("SELECT COUNT(*) FROM Positions WHERE PositionType=8;"), "1");
    EXPECT_EQ(db.Scalar("SELECT PosZ FROM Positions WHERE PositionType=8;"), "13.0");

    TaskPosition reloaded;
    reloaded.LoadFluidLevel(m_project.get());
    EXPECT_TRUE(reloaded.GetFluidLevel(&level));
    EXPECT_DOUBLE_EQ(level, 13);
}

TEST_F(PositionTest, TowedPositionIdIsWrittenOnceAndReported)
{
    TaskPosition tp;
    tp.GetTowed().point = WorldPoint(3, 4, 0);
    const int id = tp.GetPositionID(m_project.get());
    ASSERT_GT(id, 0);
    // The second call returns the id from the first without writing again, so the data manager
    // hears of one position only.
    EXPECT_EQ(tp.GetPositionID(m_project.get()), id);
    ASSERT_EQ(m_dataMgr.positions.size(), 1u);
    EXPECT_EQ(m_dataMgr.positions[0].first, id);
    EXPECT_DOUBLE_EQ(m_dataMgr.positions[0].second.y, 4);
}

} // namespace
} // namespace korvalin::test
