// The task's datapoint tables: building DP_ABMN from the protocol, row ids
// and ready flags read back, geometric factors, and recording measured
// datapoints in DP_ABMN and DP_MEASURE.

#include <cmath>

#include "storage/result.h"
#include "support/log_capture.h"
#include "values_test_env.h"

namespace korvalin::test {
namespace {

// Both helpers read the database directly, so a test can compare what is stored with what a
// Datapoint object says about itself.
class TaskDatapointsTest : public ValuesTest {
protected:
    std::string Rows() { return RawDb(Db()).Scalar("SELECT count(*) FROM DP_ABMN;"); }
    std::string Ready(int id)
    {
        return RawDb(Db()).Scalar("SELECT Ready FROM DP_ABMN WHERE ID=" + std::to_string(id) + ";");
    }
};

TEST_F(TaskDatapointsTest, BuildStoresEveryDatapointAndReadsBackTheRowIds)
{
    // An x spacing of 2 makes grid positions differ from metres. N at electrode 3 is stored in the
    // table as 3.0 but reported to the data manager as 3 * 2 = 6.
    m_task->SetSpacing(WorldPoint(2, 1, 1));
    std::vector<Dipole> withMode = Quad(0, 1, 2, 3);
    // The row's Note is made of the two dipole names joined, so AB and MN give ABMN. Without names
    // it is stored as null, as the second datapoint shows.
    withMode[0].name = wxT("AB");
    withMode[1].name = wxT("MN");
    withMode[1].mode = 3;
    withMode[1].modeValue = 7.5;
    Datapoint* moded = m_protocol->Add(*m_task, withMode);
    std::vector<Dipole> noMode = Quad(0, 3, 1, 2);
    // A mode value without a mode: the row keeps Mode 0 and stores null for the value, not 2.5.
    noMode[1].modeValue = 2.5;
    Datapoint* plain = m_protocol->Add(*m_task, noMode);
    // Electrode 7 is marked with the fourth argument and used as B below. Its BPosX is then stored
    // as the letter R instead of a coordinate.
    m_spread->Add(7, GridPoint(0, 0, 0, true));
    Datapoint* pole = m_protocol->Add(*m_task, Quad(4, 7, 5, 6));
    // A map entry without a datapoint must not stop the build. It counts in the return value, 4
    // for four entries, but gives no row, so the table holds 3.
    m_protocol->map["unknown key"] = nullptr;

    EXPECT_EQ(m_task->Build_ABMN(m_protocol), 4);
    EXPECT_EQ(Rows(), "3");
    // The ids are written back into the objects. Looking the key up by id proves that each object
    // got the id of its own row and not that of a neighbour.
    for (Datapoint* dp : {moded, plain, pole}) {
        EXPECT_GT(dp->GetID(), 0);
        EXPECT_EQ(RawDb(Db()).Scalar("SELECT DPKEY FROM DP_ABMN WHERE ID=" + std::to_string(dp->GetID())),
                  dp->GetKey(m_task.get()));
    }
    RawDb db(Db());
    const std::string where = " FROM DP_ABMN WHERE ID=";
    EXPECT_EQ(db.Rows("SELECT APosX,BPosX,MPosX,NPosX,Note,Mode,ModeValue,Ready,TaskID" + where +
                      std::to_string(moded->GetID()))[0],
              (std::vector<std::string>{"0.0", "1.0", "2.0", "3.0", "ABMN", "3", "7.5", "0", std::to_string(m_taskId)}));
    EXPECT_EQ(db.Rows("SELECT Note,Mode,ModeValue" + where + std::to_string(plain->GetID()))[0],
              (std::vector<std::string>{"<null>", "0", "<null>"}));
    EXPECT_EQ(db.Scalar("SELECT BPosX" + where + std::to_string(pole->GetID())), "R");
    EXPECT_NE(moded->GetGeometricFactor(), 0.0);

    // The data manager hears every datapoint in metres, in one batch.
    ASSERT_EQ(m_updates.datapoints.size(), 3u);
    EXPECT_EQ(m_updates.calls.front(), "begin");
    EXPECT_EQ(m_updates.calls.back(), "end");
    // The datapoint is looked up by its id, because the order within the batch is not part of what
    // is tested.
    for (const DatapointCall& c : m_updates.datapoints) {
        if (c.id != moded->GetID())
            continue;
        EXPECT_EQ(c.n.ToString(), "6;0;0");
        EXPECT_EQ(c.mode, 3);
        EXPECT_DOUBLE_EQ(c.modeValue, 7.5);
        EXPECT_FALSE(c.ready);
        EXPECT_EQ(c.focus.ToString(), moded->GetFocusPoint(m_task.get()).ToString());
    }
    // The temporary table is gone.
    EXPECT_THROW(m_project->GetDB().ExecuteQuery("SELECT * FROM TDP_ABMN;"), wxSQLite3Exception);
}

TEST_F(TaskDatapointsTest, RowIdsAreReadBackWithoutADataManager)
{
    // The ids must come back even when nobody listens, since SetDatapointsMeasured writes them
    // into DP_MEASURE.
    g_dataMgrSeam.Set(nullptr);
    Datapoint* dp = m_protocol->Add(*m_task, Quad(0, 1, 2, 3));
    m_task->Build_ABMN(m_protocol);
    EXPECT_GT(dp->GetID(), 0);
    // The result 1 means success and is not a count: a list of two datapoints gives 1 as well.
    ASSERT_EQ(m_task->SetDatapointsMeasured({dp}, 1, 9), 1);
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT DPID FROM DP_MEASURE;"), std::to_string(dp->GetID()));
}

TEST_F(TaskDatapointsTest, RebuildAddsNoRowsAndKeepsReadyFlags)
{
    Datapoint* first = m_protocol->Add(*m_task, Quad(0, 1, 2, 3));
    Datapoint* second = m_protocol->Add(*m_task, Quad(1, 2, 3, 4));
    m_task->Build_ABMN(m_protocol);
    const int id1 = first->GetID();
    // Marks one of the two datapoints before the second build, so a rebuild that resets the flags,
    // or sets them all, is noticed.
    ASSERT_EQ(m_task->SetDatapointsMeasured({first}, 1, 5), 1);

    // Drops what the first build reported, so that the two updates counted below are those of the
    // rebuild.
    m_updates.datapoints.clear();
    // The return value is 2 again although no row is added: it tells how many datapoints were
    // handled, not how many rows were inserted.
    EXPECT_EQ(m_task->Build_ABMN(m_protocol), 2);
    EXPECT_EQ(Rows(), "2");
    EXPECT_EQ(first->GetID(), id1);
    EXPECT_EQ(first->GetReady(), 1);
    EXPECT_EQ(second->GetReady(), 0);
    EXPECT_EQ(Ready(id1), "1");
    ASSERT_EQ(m_updates.datapoints.size(), 2u);
    for (const DatapointCall& c : m_updates.datapoints)
        EXPECT_EQ(c.ready, c.id == id1);
}

TEST_F(TaskDatapointsTest, AnotherStationGivesNewRowsAndLeavesTheOldOnes)
{
    m_protocol->recipe = {Quad(0, 1, 2, 3), Quad(1, 2, 3, 4)};
    m_protocol->RebuildDatapoints(*m_task);
    m_task->Build_ABMN(m_protocol);
    Datapoint* measured = m_protocol->owned[0].get();
    // Kept as a number because the protocol is rebuilt below and its owned datapoints are
    // replaced. The pointer is not used after that.
    const int oldId = measured->GetID();
    m_task->SetDatapointsMeasured({measured}, 1, 1);

    // The same two electrode combinations at another station are different datapoints. Two old and
    // two new rows make four, and electrode 0 is now stored at 24 + 0 = 24.0.
    MoveToStation(24);
    m_protocol->RebuildDatapoints(*m_task);
    m_task->Build_ABMN(m_protocol);
    EXPECT_EQ(Rows(), "4");
    EXPECT_EQ(Ready(oldId), "1");
    for (const auto& dp : m_protocol->owned) {
        EXPECT_NE(dp->GetID(), oldId);
        EXPECT_EQ(dp->GetReady(), 0);
    }
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT APosX FROM DP_ABMN WHERE ID=" +
                                 std::to_string(m_protocol->owned[0]->GetID())),
              "24.0");
}

TEST_F(TaskDatapointsTest, CurrentOnlyDatapointStoresMAndNAtTheOrigin)
{
    // A full datapoint is built along with the one without M and N. Positions carried over from
    // its row would show up in place of the zeros expected below.
    m_protocol->Add(*m_task, Quad(4, 5, 6, 7));
    Datapoint* currentOnly = m_protocol->Add(*m_task, {MakeDipole(1, USAGE_A, 2, USAGE_B)});
    m_task->Build_ABMN(m_protocol);
    EXPECT_EQ(RawDb(Db()).Rows("SELECT APosX,MPosX,MPosY,MPosZ,NPosX FROM DP_ABMN WHERE ID=" +
                               std::to_string(currentOnly->GetID()))[0],
              (std::vector<std::string>{"1.0", "0.0", "0.0", "0.0", "0.0"}));
}

TEST_F(TaskDatapointsTest, MeasuredDatapointsAreRecordedPerReadyValue)
{
    Datapoint* a = m_protocol->Add(*m_task, Quad(0, 1, 2, 3));
    Datapoint* b = m_protocol->Add(*m_task, Quad(1, 2, 3, 4));
    m_task->Build_ABMN(m_protocol);
    m_updates.calls.clear();

    // An empty list counts as success and sends nothing to the data manager, not even an empty
    // batch.
    EXPECT_EQ(m_task->SetDatapointsMeasured({}, 1, 3), 1);
    EXPECT_TRUE(m_updates.calls.empty());

    // Among these ready values, 1 alone adds pairs to DP_MEASURE, one for each datapoint, while 2
    // and 3 change just the flag. The running count is therefore 0, 0, 2, 4.
    struct Case {
        int ready;
        int measure;
        int newPairs;
    } cases[] = {{2, 10, 0}, {3, 11, 0}, {1, 12, 2}, {1, 13, 2}};
    int pairs = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(m_task->SetDatapointsMeasured({a, b}, c.ready, c.measure), 1);
        pairs += c.newPairs;
        EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DP_MEASURE;"), std::to_string(pairs)) << c.ready;
        EXPECT_EQ(Ready(b->GetID()), std::to_string(c.ready));
        EXPECT_EQ(a->GetReady(), c.ready);
    }
    // A mark holds the datapoint id, the measure id and the ready value, in that order. The last
    // one belongs to b, the last datapoint in the list.
    EXPECT_EQ(m_updates.marks.back(), (std::vector<int>{b->GetID(), 13, 1}));
    EXPECT_EQ(m_updates.calls.back(), "ready-end");

    // A pair recorded before does not throw the rest of the list away.
    RawDb(Db()).Exec("UPDATE DP_ABMN SET Ready=0;");
    Datapoint* c = m_protocol->Add(*m_task, Quad(2, 3, 4, 5));
    // The new datapoint needs its row id before it can be marked, so the table is built again
    // first.
    m_task->Build_ABMN(m_protocol);
    // The pair of a and measure 13 is already there from the last case above and comes first in
    // the list. It must neither fail the call nor keep c from being recorded: a, b and c make
    // three pairs.
    ASSERT_EQ(m_task->SetDatapointsMeasured({a, c}, 1, 13), 1);
    EXPECT_EQ(Ready(a->GetID()), "1");
    EXPECT_EQ(Ready(c->GetID()), "1");
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DP_MEASURE WHERE MeasureID=13;"), "3");
}

TEST_F(TaskDatapointsTest, AFailedRecordIsReportedAndRolledBack)
{
    Datapoint* a = m_protocol->Add(*m_task, Quad(0, 1, 2, 3));
    Datapoint* b = m_protocol->Add(*m_task, Quad(1, 2, 3, 4));
    m_task->Build_ABMN(m_protocol);
    // The trigger refuses the pair of b, the second in the list. That a is still not ready
    // afterwards shows that the list is recorded as a whole or not at all.
    RawDb(Db()).Exec("CREATE TRIGGER no_pairs BEFORE INSERT ON DP_MEASURE WHEN NEW.DPID=" +
                     std::to_string(b->GetID()) + " BEGIN SELECT RAISE(ABORT,'card full'); END;");
    korvalin::test::LogCapture said;
    EXPECT_EQ(m_task->SetDatapointsMeasured({a, b}, 1, 4), 0);
    EXPECT_EQ(Ready(a->GetID()), "0");
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DP_MEASURE;"), "0");

    // A datapoint that never got its row is reported, the others recorded.
    RawDb(Db()).Exec("DROP TRIGGER no_pairs;");
    // This datapoint was not part of a build and has no row id. Unlike a failing statement it does
    // not roll the others back: the call returns 0, yet a is recorded, and no pair with id 0 is
    // written.
    Datapoint unsynced(Quad(4, 5, 6, 7));
    EXPECT_EQ(m_task->SetDatapointsMeasured({&unsynced, a}, 1, 4), 0);
    EXPECT_EQ(Ready(a->GetID()), "1");
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DP_MEASURE WHERE DPID=0;"), "0");
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DP_MEASURE;"), "1");
}

TEST_F(TaskDatapointsTest, UpdateFactorsRebuildsAnEmptyProtocolAndTellsTheDataManager)
{
    m_protocol->recipe = {Quad(0, 1, 2, 3), Quad(0, 3, 1, 2)};
    // The protocol has a recipe but no datapoints yet, so the first call has to build them before
    // it can work out factors.
    m_task->UpdateFactors();
    EXPECT_EQ(m_protocol->rebuilds, 1);
    ASSERT_EQ(m_updates.datapoints.size(), 2u);
    for (const auto& dp : m_protocol->owned) {
        EXPECT_TRUE(std::isfinite(dp->GetGeometricFactor()));
        EXPECT_NE(dp->GetGeometricFactor(), 0.0);
        EXPECT_GT(dp->GetFocusPoint(m_task.get()).x, 0.0);
    }
    // Now the datapoints exist, so a second call leaves the protocol as it is. The row count below
    // shows that updating factors tells the data manager but stores nothing in DP_ABMN.
    m_task->UpdateFactors();
    EXPECT_EQ(m_protocol->rebuilds, 1);
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DP_ABMN;"), "0");
}


// A measure's row, its values and its datapoint marks are stored in one
// transaction: when the marks cannot be written, neither the measure's row
// nor a value row is left without them.
TEST_F(TaskDatapointsTest, ValuesAreStoredWithTheirDatapointMarksOrNotAtAll)
{
    Datapoint* dp = m_protocol->Add(*m_task, Quad(0, 1, 2, 3));
    m_task->Build_ABMN(m_protocol);
    // Reserving gives out the measure's id without writing its row. The values and marks can then
    // refer to the id before anything is stored.
    const int measure = m_project->ReserveMeasure(1, *m_task);
    ASSERT_GT(measure, 0);
    // The measure under way is the newest, before its row is written.
    EXPECT_EQ(m_project->GetLastMeasureID(), measure);
    Result result(measure);
    ASSERT_TRUE(result.SetChannelDPID(1, dp->GetID()));
    // Three values of different types for one channel and one datapoint: three value rows are
    // expected but just one mark.
    for (int type : {7, 5, 2}) {
        DPV v;
        v.TaskID = m_taskId;
        v.MeasureID = measure;
        v.DPID = dp->GetID();
        v.Channel = 1;
        v.DatatypeID = type;
        v.DataValue = 100.0 + type;
        ASSERT_TRUE(result.AddChannelValue(1, v));
    }
    RawDb db(Db());
    const std::string values = "SELECT count(*) FROM DPV WHERE MeasureID=" + std::to_string(measure) + ";";
    const std::string marks = "SELECT count(*) FROM DP_MEASURE WHERE MeasureID=" + std::to_string(measure) + ";";
    const std::string row = "SELECT count(*) FROM Measures WHERE ID=" + std::to_string(measure) + ";";
    EXPECT_EQ(db.Scalar(row), "0") << "nothing is written before the measure is accepted";

    // The refusal hits the marks alone. Value rows and a measure row could be written without
    // trouble, so their absence after the call proves the shared rollback.
    db.Exec("CREATE TRIGGER full_card BEFORE INSERT ON DP_MEASURE BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    EXPECT_EQ(m_task->SetDatapointsMeasured({dp}, 1, measure, &result), 0);
    EXPECT_EQ(db.Scalar(values), "0");
    EXPECT_EQ(db.Scalar(marks), "0");
    EXPECT_EQ(db.Scalar(row), "0");
    EXPECT_EQ(result.GetChannel(1)->values[0].ID, -1) << "no id of a row that was rolled back";

    db.Exec("DROP TRIGGER full_card;");
    m_updates.calls.clear();
    // The same measure id and the same result serve for the retry. The failed attempt has neither
    // used up the id nor emptied the result.
    EXPECT_EQ(m_task->SetDatapointsMeasured({dp}, 1, measure, &result), 1);
    EXPECT_EQ(db.Scalar(values), "3");
    EXPECT_EQ(db.Scalar(marks), "1");
    EXPECT_EQ(db.Scalar(row), "1");
    EXPECT_EQ(db.Rows("SELECT StationID, Time IS NOT NULL FROM Measures WHERE ID=" + std::to_string(measure) + ";"),
              (std::vector<std::vector<std::string>>{{"1", "1"}}));
    EXPECT_GT(result.GetChannel(1)->values[0].ID, 0);

    // Marking more datapoints of the same measure writes its row once; the
    // next measure's id follows it.
    EXPECT_EQ(m_task->SetDatapointsMeasured({dp}, 1, measure), 1);
    EXPECT_EQ(db.Scalar(row), "1");
    EXPECT_EQ(m_project->ReserveMeasure(1, *m_task), measure + 1);
}

} // namespace
} // namespace korvalin::test
