// Measured values: data type names, single value rows, the whole measure in
// one transaction with its external readings, and the published last result.

#include <thread>

#include "storage/result.h"
#include "support/log_capture.h"
#include "values_test_env.h"

namespace korvalin::test {
namespace {

using ResultTest = ValuesTest;

// Builds a complete value, so that a row test can tell whether a field has landed in the wrong
// column. The datapoint id follows from the channel: channel 3 gives 30 + 3 = 33, which the row
// test expects under DPID.
DPV Value(int channel, int datatype, double value, int seq = 0)
{
    DPV v;
    v.TaskID = 1;
    v.MeasureID = 7;
    v.DPID = 30 + channel;
    v.Channel = channel;
    v.SeqNum = seq;
    v.DatatypeID = datatype;
    v.DataValue = value;
    v.DataSDev = 0.25;
    v.ADValue = 812345;
    v.ADRange = 3;
    v.Status = 4;
    v.N = 16;
    v.MCycles = 2;
    v.DataSDevType = 1;
    return v;
}

// Hands the reading over to the ExternalReading by move, so the result it is added to owns it from
// then on. The 1 and -1 given here are read back as PhaseType and PhasePolarity in the test that
// stores a whole measure.
ExternalReading Reading(const wxString& instrument, double value, bool good)
{
    auto r = std::make_unique<MultimeterReading>();
    r->instrumentId = instrument;
    r->value = value;
    r->datatypeId = 7;
    r->phaseId = 3;
    r->n = 10;
    r->good = good;
    return ExternalReading(std::move(r), 1, -1, 7);
}

TEST(DatatypeNames, NamesOfTheSeededTypesAndUndefinedForTheRest)
{
    // The undefined ids cover both edges of the range (0, -1 and 17) and the gaps inside it (12
    // and 15), where a lookup by plain array index could slip to a neighbour's name.
    const std::pair<int, const wchar_t*> cases[] = {
        {1, L"SP"},     {2, L"App.Res"},   {3, L"IP"},      {5, L"Resistance"}, {6, L"Current"},
        {9, L"IP dV"},  {11, L"Signal"},   {13, L"Temp"},   {14, L"Power"},     {16, L"(Max-Min)/Min"},
        {0, L"Undefined"}, {12, L"Undefined"}, {15, L"Undefined"}, {17, L"Undefined"}, {-1, L"Undefined"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(GetDatatypeName(id), wxString(name)) << id;
}

TEST_F(ResultTest, ValueRowTakesEveryFieldInItsColumn)
{
    DPV v = Value(3, DATATYPE_RESISTANCE, 12.5, 2);
    // The new row's id comes back twice, as the return value and in the value's ID. The last
    // argument chooses the table: false is DPV, true is DPV_RECALC, as the next test shows.
    const int id = v.AppendToDatabase(m_project.get(), true, false);
    ASSERT_GT(id, 0);
    EXPECT_EQ(v.ID, id);
    EXPECT_EQ(RawDb(Db()).Rows("SELECT TaskID,MeasureID,Channel,SeqNum,DatatypeID,DataValue,DataSDev,ADValue,ADRange,"
                               "Status,N,DPID,MCycles,DataSDevType FROM DPV WHERE ID=" +
                               std::to_string(id))[0],
              (std::vector<std::string>{"1", "7", "3", "2", "5", "12.5", "0.25", "812345", "3", "4", "16", "33", "2",
                                        "1"}));
    // The kept statement serves the next value too.
    DPV w = Value(4, DATATYPE_SP, -0.5);
    EXPECT_EQ(w.AppendToDatabase(m_project.get(), true, false), id + 1);
}

TEST_F(ResultTest, RecalculatedValuesGoToTheirOwnTable)
{
    // The recalculation table has to be made before a value can go into it. Without it the append
    // fails, which the second half of this test brings about on purpose.
    ASSERT_TRUE(m_project->MakeEmptyDPVRecalcTable());
    DPV v = Value(1, DATATYPE_IP, 3.25, 1);
    ASSERT_GT(v.AppendToDatabase(m_project.get(), true, true), 0);
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DPV_RECALC;"), "1");
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DPV;"), "0");

    // With the table gone the insert fails inside the database. The caller must get -1 and a
    // logged message rather than an exception, and the value must not carry an id that belongs to
    // no row.
    RawDb(Db()).Exec("DROP TABLE DPV_RECALC;");
    DPV lost = Value(1, DATATYPE_IP, 3.25, 1);
    korvalin::test::LogCapture said;
    EXPECT_EQ(lost.AppendToDatabase(m_project.get(), true, true), -1);
    EXPECT_FALSE(said.Text().empty());
    EXPECT_EQ(lost.ID, -1);
}

TEST_F(ResultTest, ChannelEntriesAreMadeBySetChannelDPIDOnly)
{
    Result r(7);
    // Setting channel 5 on an empty result makes entries 0 to 5, six in all. The five skipped ones
    // exist but hold datapoint id 0 and no dipole.
    EXPECT_TRUE(r.SetChannelDPID(5, 99));
    EXPECT_EQ(r.GetChannelCount(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.GetChannelDPID(i), 0);
        EXPECT_FALSE(r.HasChannelDipole(i));
    }
    EXPECT_EQ(r.GetChannelDPID(5), 99);

    // Entries beyond the array are refused, never written or read.
    EXPECT_FALSE(r.SetChannelDPID(-1, 1));
    // With six entries, index 6 is the first one out of range, so the limit is tested right at its
    // edge. A mode or a value does not make the list longer, unlike a datapoint id.
    EXPECT_FALSE(r.SetChannelMode(6, 2));
    EXPECT_FALSE(r.AddChannelValue(6, Value(6, 1, 1)));
    EXPECT_FALSE(r.AddChannelValue(-1, Value(6, 1, 1)));
    ChannelDipole cd;
    cd.set = true;
    EXPECT_FALSE(r.SetChannelDipole(14, &cd));
    DPV out;
    EXPECT_FALSE(r.FindChannelValue(14, 1, out, 0));
    // Reading a channel that does not exist gives a neutral answer, 0 or an empty name. The count
    // after it shows that none of the refused calls has made the list grow.
    EXPECT_EQ(r.GetChannelDPID(14), 0);
    EXPECT_EQ(r.GetChannelElectrode1Name(14), wxString());
    EXPECT_EQ(r.GetChannelCount(), 6);

    // The first of two values of the same type and window is found.
    EXPECT_TRUE(r.AddChannelValue(5, Value(5, DATATYPE_IP, 1.0, 2)));
    EXPECT_TRUE(r.AddChannelValue(5, Value(5, DATATYPE_IP, 2.0, 2)));
    ASSERT_TRUE(r.FindChannelValue(5, DATATYPE_IP, out, 2));
    EXPECT_EQ(out.DataValue, 1.0);
    // The window number is part of the search: the channel holds two values of this type, both
    // with window 2, so asking for window 3 finds nothing.
    EXPECT_FALSE(r.FindChannelValue(5, DATATYPE_IP, out, 3));
}

TEST_F(ResultTest, ChannelDipoleNamesItsElectrodesFromTheActiveSpread)
{
    Result r(7);
    r.SetChannelDPID(2, 5);
    ChannelDipole cd;
    // Electrode 2 is in the active spread and 42 is not, so one dipole covers both a name that is
    // found and one that is left empty.
    cd.dipole = MakeDipole(2, USAGE_M, 42, USAGE_N);
    cd.set = true;
    EXPECT_TRUE(r.SetChannelDipole(2, &cd));
    EXPECT_TRUE(r.HasChannelDipole(2));
    EXPECT_EQ(r.GetChannelElectrode1Name(2), wxT("E2"));
    EXPECT_EQ(r.GetChannelElectrode2Name(2), wxString());  // not in the spread

    // A null pointer is refused and leaves the stored dipole alone. To clear a channel, pass a
    // ChannelDipole that was not set, as the next lines do.
    EXPECT_FALSE(r.SetChannelDipole(2, nullptr));
    EXPECT_TRUE(r.HasChannelDipole(2));
    ChannelDipole none;
    EXPECT_TRUE(r.SetChannelDipole(2, &none));
    EXPECT_FALSE(r.HasChannelDipole(2));
}

TEST_F(ResultTest, MeasureIsStoredWithItsReadingsAndThenShown)
{
    Result r(7);
    r.SetChannelDPID(0, 30);
    r.AddChannelValue(0, Value(0, DATATYPE_CURRENT, 0.1));
    // This also creates channel 1, which stays without values. It must not lead to a row or to a
    // batch of its own further down.
    r.SetChannelDPID(2, 32);
    r.AddChannelValue(2, Value(2, DATATYPE_SP, 0.01));
    r.AddChannelValue(2, Value(2, DATATYPE_RESISTANCE, 42.0));
    r.AddExternal(Reading(wxT("Meter 'A'"), 1.23456789e-3, true));
    // An entry without a reading is skipped when storing: three are added, two rows are expected.
    // The quotes in the first instrument's name must reach the table unchanged.
    r.AddExternal(ExternalReading(nullptr, 0, 0, 7));
    r.AddExternal(Reading(wxT("B"), 2.0, false));

    ASSERT_TRUE(r.AppendToDatabase(m_project.get(), m_taskId, &m_updates, false));
    RawDb db(Db());
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM DPV WHERE MeasureID=7;"), "3");
    // The good flag is stored inverted as Status: the good reading gives 0 and the bad one 1.
    EXPECT_EQ(db.Rows("SELECT TaskID,InstrID,MeasureID,PhaseID,PhaseType,PhasePolarity,DatatypeID,DataSDev,Status,N "
                      "FROM ExternalData ORDER BY ID;"),
              (std::vector<std::vector<std::string>>{
                  {std::to_string(m_taskId), "Meter 'A'", "7", "3", "1", "-1", "7", "0.0", "0", "10"},
                  {std::to_string(m_taskId), "B", "7", "3", "1", "-1", "7", "0.0", "1", "10"}}));
    // Checks that small readings keep their digits. Rounded to six decimals the value would be
    // 0.001235, off by more than 4e-7 and far outside the tolerance.
    EXPECT_NEAR(std::stod(db.Scalar("SELECT DataValue FROM ExternalData ORDER BY ID;")), 1.23456789e-3, 1e-12);
    // Stored readings leave the result, so storing it again could not write them twice.
    EXPECT_TRUE(r.GetExternals().empty());

    // The data manager hears the stored values, with their row ids, one
    // batch per channel.
    EXPECT_EQ(m_updates.calls, (std::vector<std::string>{"begin", "dpv", "end", "begin", "dpv", "dpv", "end"}));
    for (const DPV& v : m_updates.values)
        EXPECT_GT(v.ID, 0);
    // Channel 0 sent one value and channel 2 sent two, so index 2 of the updates is the second
    // value of channel 2. The row ids are written back into the result as well as passed on.
    EXPECT_EQ(r.GetChannel(2)->values[1].ID, m_updates.values[2].ID);

    // An empty measure stores nothing and succeeds.
    Result empty(8);
    EXPECT_TRUE(empty.AppendToDatabase(m_project.get(), m_taskId, &m_updates, false));
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DPV;"), "3");
}

TEST_F(ResultTest, AFailedMeasureIsReportedKeptAndNotShown)
{
    Result r(7);
    r.SetChannelDPID(1, 31);
    r.AddChannelValue(1, Value(1, DATATYPE_SP, 0.5));
    r.SetChannelDPID(3, 33);
    r.AddChannelValue(3, Value(3, DATATYPE_RESISTANCE, 666));
    r.AddExternal(Reading(wxT("M"), 1.0, true));
    // The trigger refuses one of the two values. The other value and the reading can be absent
    // afterwards only if the whole measure is rolled back.
    RawDb(Db()).Exec(
        "CREATE TRIGGER full_card BEFORE INSERT ON DPV WHEN NEW.DataValue=666 BEGIN SELECT RAISE(ABORT,'full'); END;");

    korvalin::test::LogCapture said;
    EXPECT_FALSE(r.AppendToDatabase(m_project.get(), m_taskId, &m_updates, false));
    EXPECT_NE(said.Text().find("full"), std::string::npos);
    RawDb db(Db());
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM DPV;"), "0");
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM ExternalData;"), "0");
    EXPECT_TRUE(m_updates.calls.empty());
    // A failed store must hand everything back as it was: the reading stays in the result and the
    // value's ID is -1 again. The retry below depends on that.
    ASSERT_EQ(r.GetExternals().size(), 1u);
    EXPECT_EQ(r.GetExternals().front().reading->instrumentId, wxT("M"));
    EXPECT_EQ(r.GetChannel(1)->values[0].ID, -1);

    // Once the card takes it again, the same result is stored whole.
    db.Exec("DROP TRIGGER full_card;");
    // Two values and one reading show that the retry neither lost anything nor stored anything
    // twice.
    ASSERT_TRUE(r.AppendToDatabase(m_project.get(), m_taskId, &m_updates, false));
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM DPV;"), "2");
    EXPECT_EQ(RawDb(Db()).Scalar("SELECT count(*) FROM ExternalData;"), "1");
    EXPECT_FALSE(r.AppendToDatabase(nullptr, m_taskId, &m_updates, false));
}

TEST(LastResult, PublishedResultIsCopiedWholeUnderItsMutex)
{
    // Written by the reader thread and read by this one, hence atomic. It is checked once after
    // the join, not inside the loop.
    std::atomic<bool> torn{false};
    std::thread reader([&] {
        for (int k = 0; k < 2000; ++k) {
            Result seen;
            // Takes a private copy of the published result, so the id and the channel count
            // compared next come from the same call.
            seen.GetLast();
            // Every published result has as many entries as its measure id.
            if (seen.GetMeasureID() > 0 && seen.GetChannelCount() != seen.GetMeasureID())
                torn = true;
        }
    });
    for (int mid = 1; mid <= 2000; ++mid) {
        // The ids run from 1 to 15 and wrap: 14 gives 15, 15 gives 1. Setting channel id - 1 makes
        // exactly id entries, so the list changes size with each publish and a half-copied result
        // would show a count that does not match its id.
        Result r(mid % 15 + 1);
        r.SetChannelDPID(r.GetMeasureID() - 1, mid);
        r.Publish();
    }
    // The reader must be finished before the next publish: result 99 has two channel entries, not
    // 99, and would be taken for a torn one.
    reader.join();
    EXPECT_FALSE(torn);

    Result r(99);
    r.SetChannelDPID(1, 4);
    r.AddChannelValue(1, DPV());
    r.Publish();
    Result last;
    last.GetLast();
    EXPECT_EQ(last.GetMeasureID(), 99);
    EXPECT_EQ(last.GetChannelDPID(1), 4);
    EXPECT_EQ(last.GetChannel(1)->values.size(), 1u);
}

} // namespace
} // namespace korvalin::test
