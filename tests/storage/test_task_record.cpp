// Loading a task from its row and settings, the extent of its ready
// datapoints, and its lazily made protocol.

#include "storage/settings.h"
#include "task_test_env.h"

namespace korvalin::test {
namespace {

using TaskRecordTest = TaskStorageTest;

// Plain SQL puts the row in without going through the project, so a test controls the exact column
// text. The spacing must be three comma-separated numbers, and the name must hold no single quote,
// since both are spliced in as they are. With the test as sole writer, the highest ID afterwards
// is the new row's.
int InsertRow(RawDb& db, const std::string& name, const std::string& spacing)
{
    db.Exec("INSERT INTO Tasks (Name,Active,SpacingX,SpacingY,SpacingZ,ArrayCode) VALUES ('" + name + "',0," +
            spacing + ",3);");
    return std::stoi(db.Scalar("SELECT MAX(ID) FROM Tasks;"));
}

TEST_F(TaskRecordTest, RowSpacingAndSettings)
{
    RawDb db(DbPath("p1"));
    struct Case {
        const char* spacing;      // row's SpacingX,Y,Z
        const char* setting;      // ElectrodeSpacing text, or null for none
        double x, y, z;
    };
    // The rows that fall back on the stored spacing show that z is treated apart: a z of 0 or
    // 0.0000001 loads as 1, while an x of 0 is kept. "5;6" names two components, so x and y come
    // from the setting and z stays at the row's 4.
    const Case cases[] = {
        // Without settings rows the setting's default wins over the row.
        {"2,2,1", nullptr, 1, 1, 1},
        // A text that does not parse leaves the row's values.
        {"0,2,0", "R", 0, 2, 1},
        {"2,3,0.0000001", "R", 2, 3, 1},
        {"2,3,4", "5;6", 5, 6, 4},
        {"2,3,4", "0.25;0.5;2", 0.25, 0.5, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spacing);
        const int id = InsertRow(db, "row" + std::to_string(n++), c.spacing);
        if (c.setting) {
            // The setting is filed under the id that InsertRow returned, so the row must come
            // first, and both must exist before the Task constructor below reads them.
            Settings s(m_project->GetDB(), wxT("TaskSettings"), id, -1);
            s.WriteString(wxT("ElectrodeSpacing"), wxString::FromUTF8(c.setting));
        }
        Task t(m_project.get(), id);
        EXPECT_EQ(t.GetID(), id);
        EXPECT_EQ(t.GetArrayCode(), 3);
        EXPECT_DOUBLE_EQ(t.GetSpacing().x, c.x);
        EXPECT_DOUBLE_EQ(t.GetSpacing().y, c.y);
        EXPECT_DOUBLE_EQ(t.GetSpacing().z, c.z);
        EXPECT_TRUE(t.GetSpreadFile().empty());
    }
}

// Three ways to have no row: no project, an id of -1, and an id that no row has. Each load returns
// false, and the last task keeps its id of 77 beside its default values.
TEST_F(TaskRecordTest, LoadObjectWithoutARowChangesNothing)
{
    Task none(nullptr, 5);
    EXPECT_FALSE(none.LoadObject(nullptr));
    Task unbound(m_project.get(), -1);
    EXPECT_FALSE(unbound.LoadObject(m_project.get()));
    Task missing(m_project.get(), 77);
    EXPECT_FALSE(missing.LoadObject(m_project.get()));
    EXPECT_EQ(missing.GetID(), 77);
    EXPECT_TRUE(missing.GetName().empty());
    EXPECT_DOUBLE_EQ(missing.GetSpacing().x, 1);
    EXPECT_EQ(missing.GetArrayCode(), -1);
}

TEST_F(TaskRecordTest, RenameStoresTheNameAsGiven)
{
    Task t;
    t.SetName(wxT("A"));
    const int id = m_project->InsertTask(t, false);
    // The single quote would end an SQL text literal if the name were pasted into the statement.
    // Rename takes the name already set on the object, and the second Task reads it back from the
    // database, not from memory.
    t.SetName(wxT("it's \"new\""));
    EXPECT_TRUE(t.Rename(m_project.get()));
    Task loaded(m_project.get(), id);
    EXPECT_EQ(loaded.GetName(), wxT("it's \"new\""));
}

TEST_F(TaskRecordTest, ExtentOfReadyDatapoints)
{
    Task t;
    t.SetName(wxT("E"));
    t.SetSpacing(WorldPoint(2, 1, 1));
    const int id = m_project->InsertTask(t, true);
    t.UpdateExtent();
    EXPECT_EQ(t.GetReadyCount(), 0);
    EXPECT_EQ(t.GetGridExtent().ToString(), "0;0;0");
    EXPECT_EQ(t.GetExtent().ToString(), "0;0;0");

    RawDb db(DbPath("p1"));
    // All four electrodes share one y and no z is given, which is why the z extent stays 0 below.
    auto dp = [&](int ready, double ax, double bx, double mx, double nx, double y) {
        db.Exec("INSERT INTO DP_ABMN (TaskID,Ready,APosX,BPosX,MPosX,NPosX,APosY,BPosY,MPosY,NPosY) VALUES (" +
                std::to_string(id) + "," + std::to_string(ready) + "," + std::to_string(ax) + "," +
                std::to_string(bx) + "," + std::to_string(mx) + "," + std::to_string(nx) + "," +
                std::to_string(y) + "," + std::to_string(y) + "," + std::to_string(y) + "," + std::to_string(y) + ");");
    };
    dp(1, 0, 3, 1, 2, 0);
    dp(1, 4, 7, 5, 6, 2);
    dp(0, -50, 90, 0, 0, 9);  // not ready
    // A remote B far out on x: the B column's maximum drops out whole.
    dp(1, 2, 1e6, 3, 4, 1);
    t.UpdateExtent();
    EXPECT_EQ(t.GetReadyCount(), 3);
    // The x maxima of the ready rows are A 4, B 1000000, M 5 and N 6. Dropping B's also loses the
    // 7 of the second datapoint, so x runs from 0 to 6, and y from 0 to 2.
    EXPECT_EQ(t.GetGridExtent().ToString(), "6;2;0");
    // This is the grid extent times the spacing of (2, 1, 1): 6 * 2 = 12 on x.
    EXPECT_EQ(t.GetExtent().ToString(), "12;2;0");
}

TEST_F(TaskRecordTest, ExtentWhenEveryXMaximumIsFarOut)
{
    Task t;
    t.SetName(wxT("E"));
    const int id = m_project->InsertTask(t, true);
    RawDb db(DbPath("p1"));
    db.Exec("INSERT INTO DP_ABMN (TaskID,Ready,APosX,BPosX,MPosX,NPosX) VALUES (" + std::to_string(id) +
            ",1,-5,200000,100000,150000);");
    t.UpdateExtent();
    // The 5 is the distance from A's -5 up to 0. Counting M's 100000 would give 100005, and A
    // alone would span 0.
    EXPECT_DOUBLE_EQ(t.GetGridExtent().x, 5);
}

TEST_F(TaskRecordTest, ProtocolIsMadeOnceFromItsFile)
{
    Task t;
    // The argument asks whether datapoints are required: the same empty protocol gives false here
    // and true for HasProtocol(false) below. This first call already makes the protocol, so a file
    // set later has no effect on it.
    EXPECT_FALSE(t.HasProtocol(true));  // no datapoints
    t.SetProtocolFile(wxT("/xml/later.xml"));  // too late: already made
    EXPECT_EQ(m_factory.protocolFile, wxString());
    EXPECT_TRUE(t.HasProtocol(false));
    EXPECT_EQ(t.GetProtocol(), m_factory.lastProtocol);
    EXPECT_EQ(t.GetMeasuringMode(), 1);

    // The count must be set before HasProtocol makes the protocol of u, as the factory hands it to
    // that new object.
    m_factory.protocolDatapoints = 12;
    Task u;
    u.SetProtocolFile(wxT("/xml/p.xml"));
    EXPECT_TRUE(u.HasProtocol(true));
    EXPECT_EQ(u.GetDatapointCount(), 12);
    EXPECT_EQ(m_factory.protocolFile, wxT("/xml/p.xml"));
    u.UpdateElectrodeAndDatapointStatus(true);
    EXPECT_EQ(m_factory.lastProtocol->updates, std::vector<bool>{true});

    // A protocol with a user selection measures in mode 2.
    m_factory.lastProtocol->userSelection = reinterpret_cast<UserSelection*>(&u);
    // The cast address of u serves only as a non-null marker. No UserSelection lives there, so
    // nothing reached from here may dereference it.
    EXPECT_TRUE(u.HasUserSelection());
    EXPECT_EQ(u.GetMeasuringMode(), 2);
}

TEST_F(TaskRecordTest, ProtocolModeAndResultsOnTheActiveProject)
{
    Task t;
    t.SetName(wxT("B"));
    m_project->InsertTask(t, true);
    EXPECT_EQ(t.GetProtocolMode(), 0);
    t.SetProtocolMode(4);
    // A second task loaded by the same id sees mode 4, so SetProtocolMode stores the value itself,
    // with no separate save.
    Task again(m_project.get(), t.GetID());
    EXPECT_EQ(again.GetProtocolMode(), 4);
    // Loading results that throw leaves the task usable.
    m_dataMgr.throwOnLoad = true;
    // The exception has to be caught inside LoadResults, or it would end this test. The load count
    // of 1 proves that the attempt was really made.
    t.LoadResults();
    EXPECT_EQ(m_dataMgr.loads, 1);
    EXPECT_GT(m_instrument.lockChecks, 0);
}

TEST_F(TaskRecordTest, CopyOwnsNoObjects)
{
    Task t;
    t.SetName(wxT("C"));
    t.SetSpreadFile(wxT("s.xml"));
    t.SetSpacing(WorldPoint(3, 3, 3));
    // Making the spread before the copy gives the copy something it could wrongly share. The copy
    // keeps plain values such as name and spacing but drops the spread file too.
    ASSERT_NE(t.GetSpread(), nullptr);
    Task copy(t);
    EXPECT_EQ(copy.GetName(), wxT("C"));
    EXPECT_DOUBLE_EQ(copy.GetSpacing().x, 3);
    EXPECT_TRUE(copy.GetSpreadFile().empty());
    EXPECT_EQ(copy.GetElectrodeLocationText(1), wxT("(NOT IN SPREAD)"));  // no spread of its own
}

} // namespace
} // namespace korvalin::test
