// Reading protocol files: the tag table, dipoles and their settings, extra
// set-ups, user selections, the survey type and broken files.

#include <gtest/gtest.h>

#include <string>

#include <tinyxml2.h>

#include "measurement/xml_protocol.h"
#include "measurement/xmltag.h"
#include "protocol_test_env.h"
#include "spread_test_util.h"
#include "support/log_capture.h"

namespace korvalin::test {
namespace {

// Googletest builds a new fixture for each test, so no protocol is carried over from one test to
// the next.
class ProtocolFileTest : public ::testing::Test {
protected:
    // Reads body as a whole protocol file.
    XMLProtocol& Load(const std::string& body)
    {
        // Each call writes the same file name and replaces m_protocol. References taken from an
        // earlier Load, to the protocol or to anything inside it, are dead after the next one.
        const std::string path = m_dir.Write("p.xml", ProtocolXml(body));
        m_protocol = std::make_unique<XMLProtocol>(wxString::FromUTF8(path));
        // Init also returns true for a file it could not read, so this alone does not prove that
        // the body was parsed; the tests check the contents for that.
        EXPECT_TRUE(m_protocol->Init());
        return *m_protocol;
    }

    // Set-ups are numbered in file order, Tx and Rx together, so in a measure with one Tx the
    // first Rx is set-up 1. A wrong index throws from at() and fails the test instead of reading
    // outside the vector.
    const ChannelSetup& Setup(size_t measure, size_t setup)
    {
        return m_protocol->GetMeasures().at(measure)->setups.at(setup);
    }

    SpreadDir m_dir;
    std::unique_ptr<XMLProtocol> m_protocol;
};

TEST_F(ProtocolFileTest, TagTableHasItsRowsWithUniqueCodes)
{
    ASSERT_EQ(g_protocolTagCount, 40u);
    // Compares every pair once, 780 for 40 rows, so a code or name used twice is found wherever
    // the two rows stand.
    for (size_t i = 0; i < g_protocolTagCount; ++i)
        for (size_t j = i + 1; j < g_protocolTagCount; ++j) {
            EXPECT_NE(g_protocolTags[i].id, g_protocolTags[j].id);
            EXPECT_STRNE(g_protocolTags[i].name, g_protocolTags[j].name);
        }
    // A code of 42 in a table of 40 rows shows that codes are not row indexes; rows have to be
    // found by name.
    EXPECT_EQ(FindXMLTag("TimeLaps", g_protocolTags, g_protocolTagCount)->id, 42);
    EXPECT_EQ(FindXMLTag("timelaps", g_protocolTags, g_protocolTagCount), nullptr);  // exact case
}

TEST_F(ProtocolFileTest, ChannelTextsGivePlacementRequests)
{
    // The file counts channels from 1 and the set-up from 0, so "3" becomes 2. Zero, negative
    // numbers, an empty text and a number with a tail such as "3x" all fall back to -2. The words
    // are matched in any case, and "REMAINING channels" shows that more text may follow.
    struct Case {
        const char* text;
        int channel;
    } cases[] = {
        {"3", 2}, {"1", 0}, {"14", 13}, {"0", -2}, {"-5", -2}, {"Remaining", -3},
        {"REMAINING channels", -3}, {"ALL", -4}, {"all", -4}, {"3x", -2}, {"", -2},
    };
    for (const Case& c : cases) {
        Load(std::string("<Sequence><Measure><Tx>1 2</Tx><Rx>3 4</Rx><Channel>") + c.text +
             "</Channel></Measure></Sequence>");
        EXPECT_EQ(Setup(0, 1).dipole.channel, c.channel) << c.text;
        EXPECT_EQ(Setup(0, 0).dipole.channel, -2) << "the Tx keeps the automatic channel";
    }
}

TEST_F(ProtocolFileTest, TxAndRxTextsGiveElectrodePairs)
{
    // Reading stops at the first piece that is not an integer and keeps what came before: "4 y"
    // gives 4 and -1, while "x 7" gives nothing because the 7 is never reached. "3.5 4" does not
    // yield a 3. Tabs and line breaks separate numbers too, and a third number is ignored.
    struct Case {
        const char* text;
        int first, second;
    } cases[] = {
        {"5", 5, -1},       {"x 7", -1, -1}, {"1 2", 1, 2},      {" 12\t\r\n13 99 ", 12, 13},
        {"4 y", 4, -1},     {"", -1, -1},    {"0 64", 0, 64},    {"3.5 4", -1, -1},
    };
    for (const Case& c : cases) {
        Load(std::string("<Measure><Tx>") + c.text + "</Tx><Rx>" + c.text + "</Rx></Measure>");
        const Dipole& tx = Setup(0, 0).dipole;
        const Dipole& rx = Setup(0, 1).dipole;
        EXPECT_EQ(tx.firstElectrodeId, c.first) << c.text;
        EXPECT_EQ(tx.secondElectrodeId, c.second) << c.text;
        EXPECT_EQ(rx.firstElectrodeId, c.first) << c.text;
        EXPECT_EQ(rx.secondElectrodeId, c.second) << c.text;
        EXPECT_TRUE(tx.IsCurrent());
        EXPECT_TRUE(rx.IsPotential());
        // Without a RangeId the value is -1 and the flag stays false, so a reader can tell that no
        // range was given.
        EXPECT_EQ(rx.rangeId, -1);
        EXPECT_FALSE(rx.rangeIdSet);
    }
}

TEST_F(ProtocolFileTest, MeasuresCollectTheirDipolesAndSettingsGoToTheLastDipole)
{
    // A setting inside an Rx belongs to that Rx; one that stands directly in the Measure goes to
    // the dipole read last, here 5 6. The text "0x10" is accepted as hexadecimal and gives a
    // priority of 16.
    XMLProtocol& p = Load(
        "<Name>Before any dipole</Name><Arraycode>3</Arraycode><Sequence>"
        "<Measure><Tx>1 2</Tx><Rx>3 4<Name>first</Name></Rx><Rx>5 6</Rx><Prio>0x10</Prio>"
        "<RangeId>7</RangeId><Note>last</Note><Geometric>2 3.25</Geometric></Measure>"
        "<Measure><Tx>2 3</Tx><Rx>4 5</Rx><Rx>6 7</Rx><Geometric>4</Geometric></Measure>"
        "</Sequence>");
    EXPECT_EQ(p.GetArrayCode(), 3);
    ASSERT_EQ(p.GetMeasures().size(), 2u);
    EXPECT_EQ(p.GetMeasures()[0]->setups.size(), 3u);
    EXPECT_EQ(p.GetMeasures()[1]->setups.size(), 3u);
    // No dipole existed when that Name was read, so it must not be kept back for the first one.
    EXPECT_EQ(Setup(0, 0).dipole.name, wxString());  // the Name before any dipole changed nothing
    EXPECT_EQ(Setup(0, 1).dipole.name, wxT("first"));
    const ChannelSetup& last = Setup(0, 2);
    EXPECT_EQ(last.dipole.name, wxT("last"));
    EXPECT_EQ(last.priority, 16);
    EXPECT_EQ(last.dipole.rangeId, 7);
    EXPECT_TRUE(last.dipole.rangeIdSet);
    // The first number of Geometric is the mode and the second its factor.
    EXPECT_EQ(last.dipole.mode, 2);
    EXPECT_DOUBLE_EQ(last.dipole.modeValue, 3.25);
    EXPECT_EQ(Setup(1, 2).dipole.mode, 4);
    EXPECT_DOUBLE_EQ(Setup(1, 2).dipole.modeValue, 0.0);  // the factor is missing
}

TEST_F(ProtocolFileTest, ArraycodeKeepsItsValueUnlessTheTextIsAnInteger)
{
    // The code starts at -1 and changes only when the whole text is an integer. In the second file
    // "2x" is rejected as a whole, so the 11 read before it stays.
    EXPECT_EQ(Load("<Arraycode>seven</Arraycode>").GetArrayCode(), -1);
    EXPECT_EQ(Load("<Arraycode>11</Arraycode><Arraycode>2x</Arraycode>").GetArrayCode(), 11);
}

TEST_F(ProtocolFileTest, DipolesOutsideAMeasureGoToTheNextOneAndUnknownElementsAreSkippedWhole)
{
    XMLProtocol& p = Load(
        "<Tx>1 2</Tx><Sequence><Measure><Rx>3 4</Rx></Measure>"
        "<Extra><Measure><Tx>9 10</Tx><Rx>11 12</Rx></Measure></Extra>"
        "<Measure><Rx>5 6</Rx><Foo><Channel>4</Channel></Foo></Measure></Sequence>");
    // The Measure inside the unknown Extra element would make three. Skipping an unknown element
    // must take its children along, known tags included.
    ASSERT_EQ(p.GetMeasures().size(), 2u);
    EXPECT_EQ(p.GetMeasures()[0]->setups.size(), 2u);
    // The Tx read before the Sequence waits for the first Measure and stands ahead of that
    // measure's own Rx.
    EXPECT_TRUE(Setup(0, 0).dipole.IsCurrent());
    EXPECT_EQ(Setup(1, 0).dipole.firstElectrodeId, 5);
    // The Channel inside Foo would have set 3, so -2 shows that it was not read.
    EXPECT_EQ(Setup(1, 0).dipole.channel, -2);
}

TEST_F(ProtocolFileTest, ExtraSetupReadsItsGroups)
{
    XMLProtocol& p = Load(
        "<Measure><Tx>1 2</Tx><Rx>3 4</Rx><ExtraSetup>"
        "<SwitchDevice>2 1 17 3</SwitchDevice><SwitchDevice>1 0 5 2 0</SwitchDevice>"
        "<ConnectionDevice>ref</ConnectionDevice><ConnectionDevice>4.096 V</ConnectionDevice>"
        "<Extern>voltmeter low</Extern><ExpectedValue>1.5</ExpectedValue><ExpectedValue>2.5</ExpectedValue>"
        "<ChannelDevice><Id>12</Id><RangeId>3</RangeId></ChannelDevice>"
        "<ChannelDevice><Id>13</Id></ChannelDevice><ChannelDevice><Id>4</Id><RangeId>1</RangeId></ChannelDevice>"
        "</ExtraSetup></Measure>"
        "<Measure><Rx>1 2</Rx><ExtraSetup><ConnectionDevice>4.096 and 1.25</ConnectionDevice></ExtraSetup></Measure>");
    const ExtraSetup* extra = p.GetMeasures()[0]->GetExtraSetup();
    // Fatal, because the pointer is used right below.
    ASSERT_NE(extra, nullptr);
    ASSERT_EQ(extra->switchDevices.size(), 2u);
    // The numbers of a SwitchDevice are kind, board, address and row, then an optional fifth for
    // on or off. Four numbers leave the switch on, and the trailing 0 of the second device turns
    // it off. The type is not part of the text.
    const SwitchAddress& a = extra->switchDevices[0];
    EXPECT_EQ(a.m_kind, 2);
    EXPECT_EQ(a.m_board, 1);
    EXPECT_EQ(a.m_address, 17);
    EXPECT_EQ(a.m_row, 3);
    EXPECT_EQ(a.m_type, 9);
    EXPECT_TRUE(a.m_on);
    EXPECT_FALSE(extra->switchDevices[1].m_on);
    EXPECT_EQ(extra->data.connectionFlags, 9);
    // Separate ConnectionDevice elements add up to 9 in the first measure, but a single text that
    // names two voltages gives one result only.
    EXPECT_EQ(p.GetMeasures()[1]->GetExtraSetup()->data.connectionFlags, 2);  // 1.25 wins over 4.096
    ASSERT_EQ(extra->externTexts.size(), 1u);
    EXPECT_EQ(extra->externTexts[0], "voltmeter low");
    // When the element is repeated, the last value stands.
    EXPECT_DOUBLE_EQ(extra->data.expectedValue, 2.5);
    EXPECT_EQ(extra->data.rangeId12, 3);
    EXPECT_TRUE(extra->data.hasRangeId12);
    // The flag records that device 13 was listed, not that it has a range. With no RangeId of its
    // own the value stays -1, so the 3 of device 12 must not leak into it.
    EXPECT_EQ(extra->data.rangeId13, -1);
    EXPECT_TRUE(extra->data.hasRangeId13);
    // The children's own RangeId never reaches the last dipole.
    EXPECT_FALSE(Setup(0, 1).dipole.rangeIdSet);
}

TEST_F(ProtocolFileTest, UserSelectMovesAndSurveyType)
{
    XMLProtocol& p = Load(
        "<UserSelect><Select>AB/2=3<Move>1<X>-3</X></Move><Move>x<Y>2</Y><Z>1.5</Z></Move></Select>"
        "<Select>second</Select></UserSelect>"
        "<SurveyType>Towed<TowedArray>boat</TowedArray><TowedArray>-1</TowedArray><X>1</X><Z>-2</Z>"
        "<TimeLapse>3</TimeLapse></SurveyType>"
        "<Measure><Tx>1 2</Tx></Measure>");
    // The text ahead of the child elements is the name of a Select and the electrode of a Move.
    UserSelection* selection = p.GetUserSelection();
    ASSERT_NE(selection, nullptr);
    ASSERT_EQ(selection->GetCount(), 2u);
    UserSelectEntry* first = selection->GetEntry(0);
    EXPECT_EQ(first->name, wxT("AB/2=3"));
    ASSERT_EQ(first->actions.size(), 2u);
    // Actions are held through their base class, so the cast also checks that a Move element made
    // an action of the right kind.
    auto* move = dynamic_cast<MoveElectrodeAction*>(first->actions[0].get());
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->electrode, 1);
    EXPECT_DOUBLE_EQ(move->position.x, -3);
    // Axes the Move does not name stay 0.
    EXPECT_DOUBLE_EQ(move->position.y, 0);
    EXPECT_DOUBLE_EQ(move->position.z, 0);
    EXPECT_FALSE(move->position.remote);
    auto* bad = dynamic_cast<MoveElectrodeAction*>(first->actions[1].get());
    // An electrode text that is no number gives -1, but the action is kept together with the
    // position read for it.
    EXPECT_EQ(bad->electrode, -1);
    EXPECT_DOUBLE_EQ(bad->position.z, 1.5);
    // A Select without a Move still counts as an entry, with an empty action list.
    EXPECT_TRUE(selection->GetEntry(1)->actions.empty());

    const SurveyType& survey = p.GetSurveyType();
    EXPECT_EQ(survey.type, wxT("Towed"));
    // Repeated TowedArray texts are joined in file order, and "-1" is taken as text and not as a
    // number.
    EXPECT_EQ(survey.towed, wxT("boat-1"));
    EXPECT_DOUBLE_EQ(survey.direction.x, 1);
    EXPECT_DOUBLE_EQ(survey.direction.y, 0);
    EXPECT_DOUBLE_EQ(survey.direction.z, -2);
    ASSERT_EQ(p.GetMeasures().size(), 1u);

    // A remote electrode of a user protocol says so; "0" and no child do not.
    XMLProtocol& remote = Load("<UserSelect><Select>p<Move>2<X>5</X><Remote>1</Remote></Move>"
                               "<Move>4<X>6</X><Remote>0</Remote></Move></Select></UserSelect>");
    // The second Load has replaced the protocol, so p, selection and survey from above must not be
    // used from here on.
    ASSERT_NE(remote.GetUserSelection(), nullptr);
    const UserSelectEntry* pole = remote.GetUserSelection()->GetEntry(0);
    ASSERT_EQ(pole->actions.size(), 2u);
    EXPECT_TRUE(dynamic_cast<MoveElectrodeAction*>(pole->actions[0].get())->position.remote);
    EXPECT_DOUBLE_EQ(dynamic_cast<MoveElectrodeAction*>(pole->actions[0].get())->position.x, 5);
    EXPECT_FALSE(dynamic_cast<MoveElectrodeAction*>(pole->actions[1].get())->position.remote);
}

TEST_F(ProtocolFileTest, MissingAndBrokenFilesAreReportedWithTheReasonAndInitStaysTrue)
{
    // Three different failures: no file at all, XML that ends before its elements are closed, and
    // well-formed XML with the wrong root element.
    struct Case {
        const char* text;  // null: no file
        const char* reason;
    } cases[] = {
        {nullptr, "could not be read"},
        {"<Protocol><Measure><Tx>1 2</Tx>", "could not be read"},
        {"<?xml version=\"1.0\"?><Spread><Name>x</Name></Spread>", "no Protocol element"},
    };
    for (const Case& c : cases) {
        const std::string path = c.text ? m_dir.Write("bad.xml", c.text) : m_dir.File("missing.xml");
        XMLProtocol p(wxString::FromUTF8(path));
        // Created before Init so that it catches the messages, and anew for each case so that the
        // text of an earlier case cannot satisfy a later check.
        LogCapture log;
        // The return value does not reveal the failure; a caller sees it only in the log and in
        // the empty list of measures.
        EXPECT_TRUE(p.Init());
        const std::string out = log.Text();
        EXPECT_NE(out.find("XML Protocol file exception: " + path), std::string::npos) << out;
        EXPECT_TRUE(log.Contains("Protocol file " + path + " could not be read")) << path;
        EXPECT_TRUE(log.Contains(c.reason));
        EXPECT_TRUE(p.GetMeasures().empty());
    }
}

TEST_F(ProtocolFileTest, InitReadsTheFileAgainFromScratch)
{
    const std::string path = m_dir.Write("p.xml", ProtocolXml("<Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure>"));
    XMLProtocol p(wxString::FromUTF8(path));
    p.Init();
    p.Init();
    // Two measures here would mean that the second Init added to the first result instead of
    // replacing it.
    EXPECT_EQ(p.GetMeasures().size(), 1u);
}

} // namespace
} // namespace korvalin::test
