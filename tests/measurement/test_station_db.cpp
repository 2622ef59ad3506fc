// Stations and electrode-test rows in a real project database.

#include <memory>

#include "core/config.h"
#include "devices/instrument_lock.h"
#include "hw/communication_bus.h"
#include "measurement/electrode.h"
#include "measurement/spread.h"
#include "storage/database.h"
#include "storage/project.h"
#include "storage/task.h"
#include "support/fake_task_objects.h"
// After the database wrapper: the plain SQLite header must not come first.
#include "spread_test_util.h"

namespace korvalin::test {
namespace {

// Runs stations and electrode-test rows against a project database made afresh for each test in
// its own directory. Set-up opens a configuration there first, creates the project, and puts a
// fake instrument holding that project behind the global seam before it inserts the task the tests
// work on. The fake decides which project and which spread are current, so a test alters both by
// setting its fields. Tear-down goes the other way round: the seam, then the project, then the
// configuration.
class StationDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenConfig(wxString::FromUTF8(m_dir.File("korvalin.ini")));
        ASSERT_TRUE(WriteConfigText(wxT("/Instrument/SystemDBPath"), wxString::FromUTF8(m_dir.File("system.db"))));
        std::filesystem::create_directories(m_dir.File("p1"));
        m_project = std::make_unique<Project>();
        m_project->SetFolder(wxString::FromUTF8(m_dir.File("p1")));
        ASSERT_TRUE(m_project->CreateNewDB());
        m_instrument.project = m_project.get();
        // Set returns the pointer it replaces. It is kept because the fake is a member of the
        // fixture and the seam must not point at it after the test.
        m_prevInstrument = g_taskInstrumentCallsSeam.Set(&m_instrument);
        Task t;
        t.SetName(wxT("Line 1"));
        m_taskId = m_project->InsertTask(t, true);
    }

    void TearDown() override
    {
        // The fake holds a bare pointer to the project, so it leaves the seam before the project
        // is destroyed.
        g_taskInstrumentCallsSeam.Set(m_prevInstrument);
        m_project.reset();
        CloseConfig();
    }

    SpreadDir m_dir;
    std::unique_ptr<Project> m_project;
    FakeInstrument m_instrument;
    TaskInstrumentCalls* m_prevInstrument = nullptr;
    int m_taskId = -1;
};

TEST_F(StationDbTest, LoadReadsTheRowAndTheSameIdAgainLeavesTheDatabaseAlone)
{
    const int id = m_project->InsertStation(m_taskId, 3, GridPoint(24, 1, 0));
    ASSERT_GT(id, 0);
    Station station;
    ASSERT_TRUE(station.Load(*m_project, id));
    ExpectGrid(station.GetPosition(), 24, 1, 0);
    EXPECT_EQ(station.GetSpreadPositionId(), 3);
    EXPECT_EQ(station.GetId(), id);

    // The change goes past the station object. A second read would bring 99, so the 24 below shows
    // that loading the id already held runs no query.
    m_project->GetDB().ExecuteUpdate("UPDATE Stations SET PosX = 99;");
    EXPECT_TRUE(station.Load(*m_project, id));
    ExpectGrid(station.GetPosition(), 24, 1, 0);  // not read again

    // A failed load still takes over the requested id. The id of a station therefore does not
    // prove that a row was read; only the return value does.
    EXPECT_FALSE(station.Load(*m_project, id + 100));  // no such row
    EXPECT_EQ(station.GetId(), id + 100);
    EXPECT_FALSE(station.Load(m_project.get(), -1));
    EXPECT_EQ(station.GetId(), -1);
}

TEST_F(StationDbTest, TestResultRowsKeepRemoteElectrodesApart)
{
    Task task(m_project.get(), m_taskId);
    const int station = m_project->InsertStation(m_taskId, 1, GridPoint(0, 0, 0));
    // Nearly every field gets a value of its own, so that two swapped columns show up below.
    Electrode near(4, GridPoint(3.25, 0, 2));
    near.SetSwitchAddress(SwitchAddress(1, 4, -1));
    near.SetTestResult(TEST_BAD);
    near.SetResistance(4500.5);
    near.SetCurrent(0.012);
    near.SetExclude(EXCLUDE_USE_DESPITE_TEST);
    near.SetTxStatus(0x11);
    near.SetPositionId(8);
    // The last argument makes this electrode remote. Its coordinates 7, 7, 7 must not reach the
    // table: the row holds "R" for PosX and 0 for PosY.
    Electrode far(5, GridPoint(7, 7, 7, true));
    far.SetSwitchAddress(SwitchAddress(0, 2, -1));
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        ASSERT_TRUE(near.InsertElectrodeTestData(&task));
        ASSERT_TRUE(far.InsertElectrodeTestData(&task));
    }
    // The order by ID puts the near electrode first. Column numbers below count from 0 in this
    // list, so 9 is TestStatus and 12 is PositionId.
    wxSQLite3ResultSet rs = m_project->GetDB().ExecuteQuery(
        "SELECT TaskID,StationID,SwitchNumber,SwitchAddress,PosX,PosY,PosZ,ResistanceValue,CurrentValue,"
        "TestStatus,UserSetting,TxStatus,PositionId FROM ElectrodeTestData ORDER BY ID;");
    ASSERT_TRUE(rs.NextRow());
    EXPECT_EQ(rs.GetInt(0), m_taskId);
    // The station was inserted after the task object was made and was never handed to it, yet the
    // row names it.
    EXPECT_EQ(rs.GetInt(1), station);
    EXPECT_EQ(rs.GetInt(2), 1);
    EXPECT_EQ(rs.GetInt(3), 4);
    EXPECT_DOUBLE_EQ(rs.GetDouble(4), 3.25);
    EXPECT_DOUBLE_EQ(rs.GetDouble(6), 2.0);
    EXPECT_DOUBLE_EQ(rs.GetDouble(7), 4500.5);
    EXPECT_DOUBLE_EQ(rs.GetDouble(8), 0.012);
    EXPECT_EQ(rs.GetInt(9), TEST_BAD);
    EXPECT_EQ(rs.GetInt(10), EXCLUDE_USE_DESPITE_TEST);
    EXPECT_EQ(rs.GetInt(11), 0x11);
    EXPECT_EQ(rs.GetInt(12), 8);
    ASSERT_TRUE(rs.NextRow());
    // SQLite keeps text that is no number as text whatever the column's type, which lets PosX
    // carry this mark.
    EXPECT_EQ(rs.GetAsString(4), wxT("R"));
    EXPECT_DOUBLE_EQ(rs.GetDouble(5), 0.0);
    EXPECT_EQ(rs.GetInt(2), 0);
    EXPECT_FALSE(rs.NextRow());

    // Without a project there is nowhere to write.
    m_instrument.project = nullptr;
    InstrumentLocker lock(__FILE__, __LINE__);
    EXPECT_FALSE(near.InsertElectrodeTestData(&task));
}

TEST_F(StationDbTest, TaskOwnsTheSpreadAndStationMadeHere)
{
    MeasurementTaskObjects factory;
    ScopedTaskObjectFactory installed(factory);
    m_project->InsertStation(m_taskId, 1, GridPoint(16, 0, 0));
    Task task(m_project.get(), m_taskId);
    task.SetSpreadFile(wxString::FromUTF8(std::string(KORVALIN_SOURCE_DIR) + "/config/protocols/line64_internal.xml"));
    auto* spread = dynamic_cast<Spread*>(task.GetSpread());
    ASSERT_NE(spread, nullptr);
    EXPECT_EQ(spread->GetIndexSize(), 66u);
    m_instrument.currentSpread = spread;
    // After this call the spread stands at position 1, the position id of the station inserted
    // above.
    task.UpdateStation(-1);
    EXPECT_EQ(spread->GetSpreadPosition(), 1);
    // Datapoint keys: electrode 5 of the spread seen from the station 16 along the line.
    EXPECT_EQ(task.GetElectrodeLocationText(5), wxT("20;0;0;"));
    // Index 0 is a remote electrode and gives no coordinates. The spread has 66 entries, so 65 is
    // the last index and 66 the first outside.
    EXPECT_EQ(task.GetElectrodeLocationText(0), wxT("R;"));
    EXPECT_EQ(task.GetElectrodeLocationText(66), wxT("(NOT IN SPREAD)"));

    // The external bus guards learn the highest address of the active spread.
    const LastAddressLookup* before = InstallSpreadLastAddressLookup();
    SwitchAddress last;
    EXPECT_TRUE(FindLastAddressOnSwitch(1, last));
    EXPECT_EQ(last.m_address, 64);
    // The result says that a spread could be asked, not that an address was found: switch 2 has
    // none here, and only the kind of -1 tells. Without a current spread the result is false.
    EXPECT_TRUE(FindLastAddressOnSwitch(2, last));
    EXPECT_EQ(last.m_kind, -1);
    m_instrument.currentSpread = nullptr;
    EXPECT_FALSE(FindLastAddressOnSwitch(1, last));
    g_lastAddressLookupSeam.Set(before);
}

} // namespace
} // namespace korvalin::test
