/*
 * Checks a dataset's life against a real SQLite file: creating, naming and loading it, filling it
 * from the measures after a given one, and switching the Ready flags of its points off and on.
 * Each test acts through Dataset on the fixture's project, then reads the tables over a separate
 * connection, so what counts is what was committed, not what the object remembers. SetUp must seed
 * the tables first, because the expected flag strings and counts follow from those few rows.
 * Delete and Undelete also write to the log, which lives in the same database.
 */
#include <gtest/gtest.h>

#include "storage/dataset.h"
#include "test_log_fixture.h"

using namespace korvalin;
using namespace korvalin::test;

namespace {

using Rows_t = std::vector<std::vector<std::string>>;

// Task 1 has datapoints 1-3, measured by measures 1-3 (datapoint 1 with two
// data types in measure 2); task 2 has datapoint 4, measured by measure 4.
// Everything starts ready.
class DatasetTest : public LogProjectTest {
protected:
    void SetUp() override
    {
        LogProjectTest::SetUp();
        // DPV has seven rows but only six (measure, datapoint) pairs, since datapoint 1 has types
        // 2 and 6 in measure 2. DP_MEASURE holds those six pairs once each.
        Exec("INSERT INTO Tasks (ID, Name) VALUES (1, 'T1'), (2, 'T2');"
             "INSERT INTO DP_ABMN (ID, TaskID, DPKEY, Ready) VALUES (1,1,'a',1),(2,1,'b',1),(3,1,'c',1),(4,2,'d',1);"
             "INSERT INTO Measures (ID, StationID) VALUES (1,1),(2,1),(3,1),(4,2);"
             "INSERT INTO DPV (TaskID, MeasureID, DPID, DatatypeID) VALUES "
             "(1,1,1,2),(1,1,2,2),(1,2,1,2),(1,2,1,6),(1,2,2,2),(1,3,3,2),(2,4,4,2);"
             "INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (1,1,1),(2,1,1),(1,2,1),(2,2,1),(3,3,1),(4,4,1);");
        m_p = &m_project;
    }

    // The Ready flags of DP_ABMN by id, and of DP_MEASURE by measure and datapoint.
    std::string PointFlags() { return Scalar("SELECT group_concat(Ready, '') FROM (SELECT Ready FROM DP_ABMN ORDER BY ID);"); }
    std::string PairFlags()
    {
        // The order of the characters is 1/1, 1/2, 2/1, 2/2, 3/3, 4/4 as measure/datapoint.
        return Scalar("SELECT group_concat(Ready, '') FROM (SELECT Ready FROM DP_MEASURE ORDER BY MeasureID, DPID);");
    }
    Rows_t LogRowsOf() { return Rows("SELECT SourceTypeID, WhatEnglish, What, EventClass, EventClassId FROM Log ORDER BY ID;"); }

    Project* m_p = nullptr;
};

} // namespace

TEST_F(DatasetTest, NamesWithQuotesAreStoredLoadedAndRenamed)
{
    Dataset d;
    EXPECT_FALSE(d.IsStored());
    ASSERT_TRUE(d.CreateNew(m_p));
    ASSERT_TRUE(d.IsStored());
    const wxString name = wxT("Bob's set'); DROP TABLE Datasets; --");
    ASSERT_TRUE(d.SetName(m_p, name));
    EXPECT_EQ(Rows("SELECT Name, ExcludeSet FROM Datasets;"),
              (Rows_t{{"Bob's set'); DROP TABLE Datasets; --", "1"}}));

    Dataset loaded;
    ASSERT_TRUE(loaded.Load(m_p, d.GetId()));
    EXPECT_EQ(loaded.GetName(), name);
    EXPECT_FALSE(Dataset().Load(m_p, d.GetId() + 1));

    // The object still holds its id, but the UPDATE now matches no row, and that must count as a
    // failure.
    Exec("DELETE FROM Datasets;");
    EXPECT_FALSE(loaded.SetName(m_p, wxT("gone")));
}

TEST_F(DatasetTest, MeasuresAfterOneBecomeANamedDatasetOfTheirPairs)
{
    Dataset d;
    // Task 1, after measure 1: pairs 2/1, 2/2 and 3/3. The two data types of pair 2/1 count once,
    // hence 3 and not 4.
    EXPECT_EQ(d.CreateFromMeasuresAfter(m_p, 1, 1), 3);
    EXPECT_EQ(d.GetName(), wxT("Measurement M2,...,M3 n=3"));
    EXPECT_EQ(Rows("SELECT MeasureID, DPID FROM DatasetItems WHERE DataSetsId=" + std::to_string(d.GetId()) +
                   " ORDER BY MeasureID, DPID;"),
              (Rows_t{{"2", "1"}, {"2", "2"}, {"3", "3"}}));
    EXPECT_EQ(Scalar("SELECT Name FROM Datasets WHERE Id=" + std::to_string(d.GetId()) + ";"),
              "Measurement M2,...,M3 n=3");
}

TEST_F(DatasetTest, NoNewerMeasureStillGivesAnEmptyNamedDataset)
{
    Dataset d;
    // Measure 4 is newer than 3 but belongs to task 2, so it must not be picked up.
    EXPECT_EQ(d.CreateFromMeasuresAfter(m_p, 1, 3), 0);
    EXPECT_TRUE(d.IsStored());
    EXPECT_EQ(d.GetName(), wxT("Measurement M0,...,M0 n=0"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DatasetItems;"), "0");

    // With no items no flag row matches, so Delete reports false and writes no log row.
    EXPECT_FALSE(d.Delete(m_p));
    EXPECT_EQ(PointFlags(), "1111");
    EXPECT_TRUE(LogRowsOf().empty());
}

TEST_F(DatasetTest, DeleteAndUndeleteMoveTheReadyFlagsAndAreLogged)
{
    Dataset d;
    ASSERT_EQ(d.CreateFromMeasuresAfter(m_p, 1, 1), 3);
    const std::string id = std::to_string(d.GetId());
    const std::string deleted = "Deleted 'Measurement M2,...,M3 n=3'";

    EXPECT_TRUE(d.Delete(m_p));
    // Every datapoint of the dataset, also those measure 1 measured too; but
    // only the dataset's own (measure, datapoint) pairs.
    EXPECT_EQ(PointFlags(), "0001");
    // Both pairs of measure 1 and the pair of task 2 keep their 1; the three pairs between them go
    // to 0.
    EXPECT_EQ(PairFlags(), "110001");

    // Again: the rows still match, so it is logged again.
    EXPECT_TRUE(d.Delete(m_p));
    EXPECT_EQ(PointFlags(), "0001");

    EXPECT_TRUE(d.Undelete(m_p));
    EXPECT_EQ(PointFlags(), "1111");
    EXPECT_EQ(PairFlags(), "111111");
    // The items survive a delete, which is what lets Undelete find its pairs again.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DatasetItems;"), "3");

    EXPECT_EQ(LogRowsOf(), (Rows_t{{"4", deleted, deleted, "2", id},
                                   {"4", deleted, deleted, "2", id},
                                   {"4", "Undeleted 'Measurement M2,...,M3 n=3'",
                                    "Undeleted 'Measurement M2,...,M3 n=3'", "2", id}}));
}

TEST_F(DatasetTest, AFailedStatementGivesTheFailureValue)
{
    Exec("DROP TABLE DatasetItems;");
    Dataset d;
    // 0 is also the result for an empty dataset, so the return value alone does not tell the two
    // apart.
    EXPECT_EQ(d.CreateFromMeasuresAfter(m_p, 1, 1), 0);
    EXPECT_FALSE(d.Delete(m_p));
    EXPECT_EQ(PointFlags(), "1111");
}
