// The spread file: loading, the electrode index, pole modes, roll-along and
// station positions, exclude filters, user moves and the test summary.

#include <chrono>

#include "support/log_capture.h"
#include "measurement/spread.h"
#include "measurement/userselect.h"
#include "spread_test_util.h"

namespace korvalin::test {
namespace {

// The text in more goes in unescaped behind the Id, so callers pass finished child elements. An id
// of -1 stands for an electrode without one.
std::string Elec(int id, const std::string& more)
{
    return "<Electrode><Id>" + std::to_string(id) + "</Id>" + more + "</Electrode>";
}

// Both x and the switch address follow from the id and not from the place in the cable: with
// firstId 10 and a count of 2 the electrodes are E10 at x = 9 and E11 at x = 10, on addresses 10
// and 11 of switch 1.
std::string BoardLine(int count, const std::string& cableName = "C1", int firstId = 1)
{
    std::string s = "<Cable><Name>" + cableName + "</Name>";
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        s += Elec(id, "<Name>E" + std::to_string(id) + "</Name><X>" + std::to_string(id - 1) +
                               "</X><SwitchId>1</SwitchId><SwitchAddress>" + std::to_string(id) + "</SwitchAddress>");
    }
    return s + "</Cable>";
}

// GoogleTest builds a new fixture object for each test, so each starts with its own directory
// helper and an unloaded spread.
class SpreadFileTest : public ::testing::Test {
protected:
    // The file name is the same on each call, and a spread does not read a successfully loaded
    // file again. A test that needs a second file on m_spread therefore writes it under another
    // name and calls LoadSpread itself.
    void Load(const std::string& body)
    {
        m_spread.LoadSpread(wxString::FromUTF8(m_dir.Write("s.xml", SpreadXml(body))));
    }

    SpreadDir m_dir;
    Spread m_spread;
};

TEST_F(SpreadFileTest, CablesAndTheElectrodeIndex)
{
    Load(BoardLine(4) + BoardLine(2, "C2", 10) + "<Cable>" + Elec(-1, "<X>3</X>") + "</Cable>");
    EXPECT_TRUE(m_spread.IsLoaded());
    EXPECT_EQ(m_spread.CountCables(), 3);
    // The highest id is 11, so there are 12 slots. Ids that no electrode uses, such as 5, hold
    // null.
    EXPECT_EQ(m_spread.GetIndexSize(), 12u);
    EXPECT_EQ(m_spread.GetElectrode(5), nullptr);
    ASSERT_NE(m_spread.GetElectrode(11), nullptr);
    ExpectGrid(m_spread.GetElectrode(11)->GetGridPoint(false), 10, 0, 0);
    EXPECT_EQ(m_spread.GetElectrode(11)->GetBase()->GetName(), wxT("C2"));
    // Ids just past the end and below zero are answered with null, so callers can pass on ids they
    // have not checked against the index.
    EXPECT_EQ(m_spread.FindElectrode(ElectrodeRef{12, USAGE_M}), nullptr);
    EXPECT_EQ(m_spread.FindElectrode(ElectrodeRef{-1, USAGE_M}), nullptr);
    // The electrode without an id is in the tree, not in the index.
    EXPECT_EQ(m_spread.GetChildren()[2]->GetChildren().size(), 1u);
}

TEST_F(SpreadFileTest, ASecondElectrodeWithTheSameIdTakesTheIndexEntry)
{
    Load("<Cable>" + Elec(5, "<Name>first</Name><X>1</X>") + Elec(5, "<Name>second</Name><X>2</X>") +
         "</Cable>");
    Electrode* e = m_spread.FindElectrode(ElectrodeRef{5, USAGE_A});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetName(), wxT("second"));
    // The first electrode loses only its index entry; it stays in the tree under its cable.
    EXPECT_EQ(m_spread.GetChildren()[0]->GetChildren().size(), 2u);
}

TEST_F(SpreadFileTest, RemoteElectrodeIsFoundByIdZeroForItsRole)
{
    // Neither electrode has a position, and both are expected to be remote. On switch 0 the
    // address gives the role: 4 is the N terminal and 2 the B terminal.
    Load(BoardLine(2) + "<Cable>" +
         Elec(3, "<Name>N far</Name><SwitchId>0</SwitchId><SwitchAddress>4</SwitchAddress><Usage>rx</Usage>") +
         Elec(4, "<Name>B far</Name><SwitchId>0</SwitchId><SwitchAddress>2</SwitchAddress>") + "</Cable>");
    EXPECT_TRUE(m_spread.GetElectrode(3)->GetGridPoint(false).remote);
    EXPECT_EQ(m_spread.FindElectrode(ElectrodeRef{0, USAGE_N}), m_spread.GetElectrode(3));
    EXPECT_EQ(m_spread.FindElectrode(ElectrodeRef{0, USAGE_B}), m_spread.GetElectrode(4));
    EXPECT_EQ(m_spread.FindElectrode(ElectrodeRef{0, USAGE_A}), nullptr);
    // A nonzero id is found under any role, even A for this receive-only electrode. Whether it may
    // serve is a question for IsOkAs.
    EXPECT_EQ(m_spread.FindElectrode(ElectrodeRef{3, USAGE_A}), m_spread.GetElectrode(3));
    // The role-free lookup of the task storage.
    EXPECT_EQ(m_spread.FindElectrode(0), static_cast<IElectrode*>(m_spread.GetElectrode(3)));
    // The file names no pole mode, so the terminals in use decide. Of the two potential terminals
    // only address 4 is taken, which gives P2 alone.
    EXPECT_EQ(m_spread.GetInstrumentPoles(), POLE_P2);
}

TEST_F(SpreadFileTest, PoleModeNames)
{
    // A name is found anywhere in the text, and the longer names have to win over the shorter ones
    // inside them: P1P2Half also contains P1, P1P2 and P2Half. A space breaks a name, so "P1 P2"
    // counts as P1.
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {"P2All", POLE_P2_ALL},     {"xxP1P2Halfyy", POLE_P1P2_HALF}, {"P1 P2", POLE_P1}, {"NoPol", POLE_NOPOL},
        {"P1P2", POLE_P1P2},        {"P2Half", POLE_P2_HALF},         {"P1All", POLE_P1_ALL},
        {"P1Half", POLE_P1_HALF},   {"P2", POLE_P2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new spread for each case keeps the mode of the case before from showing through.
        Spread s;
        s.LoadSpread(wxString::FromUTF8(m_dir.Write(std::string("pm") + c.text + ".xml",
                                                    SpreadXml(std::string("<PoleMode>") + c.text + "</PoleMode>"))));
        EXPECT_EQ(s.GetInstrumentPoles(), c.code);
    }
    // No name: reported, and the terminals in use decide.
    korvalin::test::LogCapture err;
    // Terminals 3 and 4 are both taken, so the fallback must come out as P1P2 and not as one of
    // the single poles.
    Load("<PoleMode>both</PoleMode><Cable>" + Elec(1, "<SwitchId>0</SwitchId><SwitchAddress>3</SwitchAddress>") +
         Elec(2, "<SwitchId>0</SwitchId><SwitchAddress>4</SwitchAddress>") + "</Cable>");
    EXPECT_NE(err.Text().find("*** PoleMode not valid: both"), std::string::npos);
    EXPECT_FALSE(m_spread.IsPoleModeSet());
    EXPECT_EQ(m_spread.GetInstrumentPoles(), POLE_P1P2);
}

TEST_F(SpreadFileTest, RollalongPositions)
{
    Load("<Rollalong><X>12</X></Rollalong>");
    // One roll-along gives two positions, since a position without any move is added behind it.
    ASSERT_EQ(m_spread.GetPositionCount(), 2);
    // The file gives no name, so one is made from the three coordinates.
    EXPECT_EQ(m_spread.GetPositionName(1), wxT("Move 12;0;0"));
    EXPECT_EQ(m_spread.GetPositionName(2), wxT("No MOVE"));
    ExpectGrid(m_spread.GetPosition(1), 12, 0, 0);
    ExpectGrid(m_spread.GetPosition(0), 12, 0, 0);  // 1 or less is the first
    ExpectGrid(m_spread.GetPosition(2), 0, 0, 0);
    ExpectGrid(m_spread.GetPosition(3), 0, 0, 0);   // past the end
    EXPECT_EQ(m_spread.GetPositionName(3), wxT(""));
    EXPECT_EQ(m_spread.GetNextRollalong(1), 2);
    // A number past the last position comes back unchanged, so 5 stays 5.
    EXPECT_EQ(m_spread.GetNextRollalong(5), 5);
}

TEST_F(SpreadFileTest, PositionOrderAndDroppedPositions)
{
    Load("<Rollalong><Name>R1</Name><X>1</X><NextRollalong>-1</NextRollalong></Rollalong>"
         "<Rollalong><Name>R2</Name><Y>2</Y></Rollalong>"
         "<Rollalong><Name>only a name</Name></Rollalong>"
         "<CreateStation><Name>S1</Name><Z>3</Z><NextRollalong>1</NextRollalong></CreateStation>");
    // Four entries leave three positions: the one with a name but no coordinates is dropped, and
    // no "No MOVE" position is added here. The file order R1, R2, S1 becomes R2, R1, S1, so
    // numbers must be taken from the loaded list and not from the file.
    ASSERT_EQ(m_spread.GetPositionCount(), 3);
    EXPECT_EQ(m_spread.GetPositionName(1), wxT("R2"));
    EXPECT_EQ(m_spread.GetPositionName(2), wxT("R1"));
    EXPECT_EQ(m_spread.GetPositionName(3), wxT("S1"));
    EXPECT_EQ(m_spread.GetNextRollalong(2), 2);  // -1: stays at its own number
    EXPECT_EQ(m_spread.GetNextRollalong(3), 1);
    ExpectGrid(m_spread.GetPosition(3), 0, 0, 3);
    // The list itself counts from 0 while the getters count from 1: entry 0 is position 1, R2, and
    // entry 2 is position 3, the station S1.
    EXPECT_TRUE(m_spread.GetPositions()[0].isRollalong);
    EXPECT_FALSE(m_spread.GetPositions()[2].isRollalong);
}

TEST_F(SpreadFileTest, ResetStatusAppliesTheFiltersOfThePositionInUse)
{
    Load(BoardLine(3, "Cable1") + BoardLine(3, "Cable2", 4) +
         "<Rollalong><Name>A</Name><X>3</X><Exclude>^E1$</Exclude></Rollalong>"
         "<Rollalong><Name>B</Name><X>6</X><Exclude>^Cable2$</Exclude><Exclude></Exclude>"
         "<Exclude>^E2$</Exclude></Rollalong>");
    // Roll-along positions only: the file order stays.
    ASSERT_EQ(m_spread.GetPositionName(2), wxT("B"));
    // A hand-made exclusion and a usage count are set first, so that the reset has something to
    // clear.
    m_spread.GetElectrode(3)->SetExclude(EXCLUDE_BY_USER);
    m_spread.GetElectrode(1)->SetUsage(1, 1);
    m_spread.SetSpreadPosition(2);
    m_spread.ResetStatus(true);
    // Electrode 1 stays in because ^E1$ belongs to position A, which is not in use. Electrode 2
    // stays in as well: the ^E2$ that follows the empty Exclude has no effect.
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(m_spread.GetElectrode(id)->GetExclude(), EXCLUDE_NORMAL) << id;
    // The filter matches the name of the cable and not E4 to E6, so excluding a cable takes its
    // electrodes with it.
    for (int id = 4; id <= 6; ++id)
        EXPECT_EQ(m_spread.GetElectrode(id)->GetExclude(), EXCLUDE_BY_USER) << id;
    EXPECT_EQ(m_spread.GetElectrode(1)->GetUsageAB(), 0u);
    // Without clearing, exclusions stay and no filter runs.
    m_spread.SetSpreadPosition(1);
    // Position 1 carries the filter ^E1$. Electrode 1 staying normal shows that it did not run,
    // and electrode 4 keeps what position B gave it.
    m_spread.ResetStatus(false);
    EXPECT_EQ(m_spread.GetElectrode(4)->GetExclude(), EXCLUDE_BY_USER);
    EXPECT_EQ(m_spread.GetElectrode(1)->GetExclude(), EXCLUDE_NORMAL);
}

TEST_F(SpreadFileTest, FiltersAreBoundedAndBadOnesAreReported)
{
    Load(BoardLine(4));
    EXPECT_TRUE(m_spread.Filter(wxT("E[23]")));
    EXPECT_EQ(m_spread.GetElectrode(1)->GetExclude(), EXCLUDE_NORMAL);
    EXPECT_EQ(m_spread.GetElectrode(2)->GetExclude(), EXCLUDE_BY_USER);
    EXPECT_EQ(m_spread.GetElectrode(3)->GetExclude(), EXCLUDE_BY_USER);
    {
        korvalin::test::LogCapture err;
        EXPECT_FALSE(m_spread.Filter(wxT("E[")));
        // One character more than the limit, the shortest filter that has to be refused for its
        // length.
        EXPECT_FALSE(m_spread.Filter(wxString(wxT('a'), Spread::kMaxFilterLength + 1)));
        // Four nested repeats of 1000 ask for 10 to the power of 12 copies of one letter. The text
        // is short, so the length limit does not catch it and the refusal must come from compiling
        // the expression.
        EXPECT_FALSE(m_spread.Filter(wxT("((((((((((a{1000}){1000}){1000}){1000})))))))")));
        EXPECT_NE(err.Text().find("not valid"), std::string::npos);
    }
    // A refused filter leaves the electrodes as they were.
    EXPECT_EQ(m_spread.GetElectrode(4)->GetExclude(), EXCLUDE_NORMAL);

    // An expression that makes backtracking engines explode: here it is one
    // pass over each name. Nothing is timed; a slow engine would hang here.
    Spread named;
    // Sixty letters with no b at the end: the expression below has to fail after a huge number of
    // ways to split the run.
    std::string longName(60, 'a');
    named.LoadSpread(wxString::FromUTF8(
        m_dir.Write("n.xml", SpreadXml("<Cable>" + Elec(1, "<Name>" + longName + "</Name>") + "</Cable>"))));
    // The return value says that the expression is valid, not that it matched a name; here it is
    // true although nothing is excluded.
    EXPECT_TRUE(named.Filter(wxT("^(a|a|aa)*(a|aa)*(a*)*b$")));
    EXPECT_EQ(named.GetElectrode(1)->GetExclude(), EXCLUDE_NORMAL);
    EXPECT_TRUE(named.Filter(wxT("(a|aa)+$")));
    EXPECT_EQ(named.GetElectrode(1)->GetExclude(), EXCLUDE_BY_USER);
}

TEST_F(SpreadFileTest, BadFilterInTheFileDoesNotStopTheReset)
{
    // The unclosed bracket is refused, and the filter after it still has to run and exclude
    // electrode 2.
    Load(BoardLine(2) + "<Rollalong><X>1</X><Exclude>(</Exclude><Exclude>E2</Exclude></Rollalong>");
    korvalin::test::LogCapture err;
    m_spread.SetSpreadPosition(1);
    m_spread.ResetStatus(true);
    EXPECT_EQ(m_spread.GetElectrode(2)->GetExclude(), EXCLUDE_BY_USER);
    EXPECT_EQ(m_spread.GetElectrode(1)->GetExclude(), EXCLUDE_NORMAL);
}

TEST_F(SpreadFileTest, SameFileIsReadOnceAndAFailedLoadIsRetried)
{
    const std::string path = m_dir.Write("line.xml", SpreadXml(BoardLine(2)));
    m_spread.LoadSpread(wxString::FromUTF8(path));
    // The same path now holds five electrodes, which would give an index of 6; the expected 3 is
    // that of the first content.
    m_dir.Write("line.xml", SpreadXml(BoardLine(5)));
    m_spread.LoadSpread(wxString::FromUTF8(path));
    EXPECT_EQ(m_spread.GetIndexSize(), 3u);  // not read again

    // A broken file: reported, and the next load of the same file reads it.
    const std::string broken = m_dir.Write("broken.xml", "<Spread><Cable>");
    // The text is copied out of the block so that the expectations run after the capture has
    // ended.
    std::string printed;
    {
        korvalin::test::LogCapture out;
        m_spread.LoadSpread(wxString::FromUTF8(broken));
        // Text printed through stdio may still sit in its buffer, so it is flushed before the
        // capture is read.
        std::fflush(stdout);
        printed = out.Text();
    }
    EXPECT_NE(printed.find("Load spread exception " + broken), std::string::npos) << printed;
    EXPECT_FALSE(m_spread.IsLoaded());
    // The failed load also drops the content of the file before it, so an unloaded spread has no
    // electrodes left to find.
    EXPECT_EQ(m_spread.GetIndexSize(), 0u);
    m_dir.Write("broken.xml", SpreadXml(BoardLine(4)));
    m_spread.LoadSpread(wxString::FromUTF8(broken));
    EXPECT_TRUE(m_spread.IsLoaded());
    EXPECT_EQ(m_spread.GetIndexSize(), 5u);

    // A root of another name and a missing file are failures as well.
    bool otherRoot = true, missing = true;
    {
        korvalin::test::LogCapture out;
        m_spread.LoadSpread(wxString::FromUTF8(m_dir.Write("p.xml", "<Protocol><Cable/></Protocol>")));
        otherRoot = m_spread.IsLoaded();
        m_spread.LoadSpread(wxString::FromUTF8(m_dir.File("missing.xml")));
        missing = m_spread.IsLoaded();
    }
    EXPECT_FALSE(otherRoot);
    EXPECT_FALSE(missing);
    EXPECT_EQ(m_spread.CountCables(), 0);
}

TEST_F(SpreadFileTest, ElementsOutsideTheirPlaceAreIgnored)
{
    korvalin::test::LogCapture err;
    // Name, Id and X stand directly in the spread, and the first electrode stands outside a cable.
    // Only the electrode on the BoardLine cable is in its proper place.
    Load("<Name>whole</Name><Id>9</Id><X>4</X>" + Elec(1, "<X>1</X>") +
         "<Measure/><Bogus><Cable/></Bogus>" + BoardLine(1));
    EXPECT_NE(err.Text().find("Invalid element: Bogus"), std::string::npos);
    EXPECT_EQ(m_spread.GetItemId(), -1);
    EXPECT_EQ(m_spread.GetName(), wxT(""));
    ExpectGrid(m_spread.GetGridPoint(true), 0, 0, 0);
    // The cable inside Bogus is skipped together with its parent, which leaves the one from
    // BoardLine.
    EXPECT_EQ(m_spread.CountCables(), 1);
    EXPECT_EQ(m_spread.GetIndexSize(), 2u);
}

TEST_F(SpreadFileTest, HugeIdsAreNotIndexed)
{
    korvalin::test::LogCapture err;
    // The index has a slot for each number up to the highest id, so this id would ask for two
    // thousand million of them. Leaving it out keeps the size at 3 + 1 = 4.
    Load("<Cable>" + Elec(2000000000, "<X>1</X>") + Elec(3, "<X>2</X>") + "</Cable>");
    EXPECT_EQ(m_spread.GetIndexSize(), 4u);
    EXPECT_NE(err.Text().find("not indexed"), std::string::npos);
}

TEST_F(SpreadFileTest, ExtentAndLastAddress)
{
    Load("<Cable><X>100</X>" + Elec(1, "<X>-2</X><Y>5</Y><SwitchId>2</SwitchId><SwitchAddress>7</SwitchAddress>") +
         Elec(2, "<X>6</X><Z>-1</Z><SwitchId>2</SwitchId><SwitchAddress>70</SwitchAddress>") +
         Elec(3, "<SwitchId>2</SwitchId><SwitchAddress>9</SwitchAddress>") + "</Cable>");
    // The start values lie outside the spread and are marked remote, so the checks show that the
    // results replace them and do not extend a range given by the caller.
    GridPoint min(99, 99, 99, true), max(99, 99, 99, true);
    m_spread.GetExtent(min, max);
    ExpectGrid(min, -2, 0, -1);  // own positions, not offset by the cable
    ExpectGrid(max, 6, 5, 0);

    EXPECT_EQ(m_spread.FindLastAddressOnSwitch(2).m_address, 70);
    m_spread.GetElectrode(2)->SetExclude(EXCLUDE_TEST_FAILED);
    // With address 70 excluded the search falls back to the next highest, 9 on electrode 3, and
    // not to the 7 that comes first in the file.
    EXPECT_EQ(m_spread.FindLastAddressOnSwitch(2).m_address, 9);
    m_spread.GetElectrode(2)->SetTestResult(TEST_FAILED);
    m_spread.GetElectrode(2)->SetExclude(EXCLUDE_NORMAL);
    EXPECT_EQ(m_spread.FindLastAddressOnSwitch(2).m_address, 70);  // a failed test alone does not exclude
    EXPECT_EQ(m_spread.FindLastAddressOnSwitch(1), SwitchAddress(-1, -1, -1, 0, 0, true));

    Spread empty;
    // Without electrodes there is no extent, and the caller's points are left as they were; a
    // caller must give them sensible values beforehand.
    GridPoint a(1, 2, 3), b(4, 5, 6);
    empty.GetExtent(a, b);
    ExpectGrid(a, 1, 2, 3);
}

TEST_F(SpreadFileTest, UserMovesStartFromTheLoadedPositions)
{
    Load(BoardLine(4));
    UserSelectEntry first;
    first.actions.push_back(std::make_unique<MoveElectrodeAction>(1, WorldPoint(-10, 0, 0)));
    // An action that moves nothing, an id past the index and a negative id follow. They have to be
    // passed over without stopping the entry.
    first.actions.push_back(std::make_unique<Action>());
    first.actions.push_back(std::make_unique<MoveElectrodeAction>(99, WorldPoint(5, 5, 5)));
    first.actions.push_back(std::make_unique<MoveElectrodeAction>(-3, WorldPoint(5, 5, 5)));
    UserSelectEntry second;
    second.actions.push_back(std::make_unique<MoveElectrodeAction>(2, WorldPoint(20, 1, 0)));
    m_spread.ApplyAction(first);
    ExpectGrid(m_spread.GetElectrode(1)->GetGridPoint(false), -10, 0, 0);
    m_spread.ApplyAction(second);
    // The second entry does not mention electrode 1, yet it returns from x = -10 to its loaded x =
    // 0, because the moves of one entry do not add to those of another.
    ExpectGrid(m_spread.GetElectrode(1)->GetGridPoint(false), 0, 0, 0);
    ExpectGrid(m_spread.GetElectrode(2)->GetGridPoint(false), 20, 1, 0);
}

TEST_F(SpreadFileTest, TestSummaryAndExclusionAfterTheTest)
{
    Load(BoardLine(6));
    // Element i of both arrays belongs to electrode i + 1. Electrode 3, for example, has result 2
    // and exclude state 1.
    const int results[] = {4, 3, 2, 1, 0, 3};
    const int states[] = {0, 1, 1, 0, 2, 0};
    for (int i = 0; i < 6; ++i) {
        Electrode* e = m_spread.GetElectrode(i + 1);
        e->SetTestResult(results[i]);
        e->SetExclude(states[i]);
        e->SetUsage(1, 0);
    }
    ElectrodeTestSummary s;
    m_spread.CountTestResults(s);
    // resultCount is indexed by the result value: 3 occurs twice, on electrodes 2 and 6, and the
    // other values once each.
    EXPECT_EQ(s.resultCount[0], 1);
    EXPECT_EQ(s.resultCount[1], 1);
    EXPECT_EQ(s.resultCount[2], 1);
    EXPECT_EQ(s.resultCount[3], 2);
    EXPECT_EQ(s.resultCount[4], 1);
    // excludeCount is indexed by the state: electrodes 1, 4 and 6 have 0, electrodes 2 and 3 have
    // 1, and electrode 5 has 2.
    EXPECT_EQ(s.excludeCount[0], 3);
    EXPECT_EQ(s.excludeCount[1], 2);
    EXPECT_EQ(s.excludeCount[2], 1);
    EXPECT_EQ(s.forcedCount, 2);
    s.Clear();
    EXPECT_EQ(s.forcedCount + s.resultCount[3], 0);

    EXPECT_TRUE(m_spread.HasTestFailures());  // electrode 6: bad and normal
    // Electrodes 3 and 4, with results 2 and 1, change to excluded by the test. Electrode 5 has
    // result 0 but keeps the user's exclusion, which the test outcome must not overwrite.
    m_spread.ExcludeFailedElectrodes();
    EXPECT_EQ(m_spread.GetElectrode(3)->GetExclude(), EXCLUDE_TEST_FAILED);
    EXPECT_EQ(m_spread.GetElectrode(4)->GetExclude(), EXCLUDE_TEST_FAILED);
    EXPECT_EQ(m_spread.GetElectrode(5)->GetExclude(), EXCLUDE_BY_USER);
    // Electrodes 2 and 6, both with result 3, end up in use despite the test. That settles
    // electrode 6, which counted as a failure above, so none remains.
    EXPECT_EQ(m_spread.ApplyUnattendedExclusion(), 4);
    EXPECT_EQ(m_spread.GetElectrode(2)->GetExclude(), EXCLUDE_USE_DESPITE_TEST);
    EXPECT_EQ(m_spread.GetElectrode(6)->GetExclude(), EXCLUDE_USE_DESPITE_TEST);
    EXPECT_FALSE(m_spread.HasTestFailures());
}

TEST_F(SpreadFileTest, CableLabelsAndTheItemList)
{
    Load(BoardLine(2, "North") + BoardLine(2, "South", 3));
    // Only electrode 3 gets a usage, so the label names its cable, South, and leaves out North.
    // The spaces around the name are part of the label.
    m_spread.GetElectrode(3)->SetUsage(0, 2);
    EXPECT_EQ(m_spread.GetLabel(), wxT(" South "));
    std::vector<SpreadItem*> items;
    GetSpreadItems(&m_spread, items);
    // One spread, two cables and four electrodes make seven items. A parent comes before its
    // children, so South follows North and its two electrodes at place 4.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0], &m_spread);
    EXPECT_EQ(items[1]->GetName(), wxT("North"));
    EXPECT_EQ(items[2]->GetName(), wxT("E1"));
    EXPECT_EQ(items[4]->GetName(), wxT("South"));
}

TEST_F(SpreadFileTest, ClearForgetsThePoleModeOfTheFormerFile)
{
    Load("<PoleMode>P1All</PoleMode>");
    EXPECT_EQ(m_spread.GetInstrumentPoles(), POLE_P1_ALL);
    m_spread.LoadSpread(wxString::FromUTF8(m_dir.Write("other.xml", SpreadXml(BoardLine(2)))));
    // The second file has no PoleMode and no electrode on the terminals, so a remembered P1All
    // would show here.
    EXPECT_EQ(m_spread.GetInstrumentPoles(), POLE_NOPOL);
}

} // namespace
} // namespace korvalin::test
