// The board information file: calibrations taken from it into the receiver's
// ranges, written back with the reference texts, and nothing changed by a
// file that cannot be read or written.
#include "scpi_fixture.h"

#include "core/clock.h"
#include "devices/board_info.h"
#include "sim/sim_ads1256.h"
#include "sim/sim_board.h"
#include "hw/sysio.h"
#include "support/log_capture.h"

#include <filesystem>
#include <list>

namespace korvalin {
namespace {

// Checks how calibrations travel between an XML file, the information tree of the server state,
// the ranges of a fake receiver and the EEPROM of a simulated board. Loading takes the file into
// the tree and on into the ranges; saving collects the ranges into the tree and writes that out.
// The fake has three channels with three ranges each, and their starting scales can be computed
// from channel and range id, so a test can tell a changed scale from an untouched one. The EEPROM
// tests write through the server state and read back with a separate BoardInfo.
class BoardInfoFileTest : public test::ScpiConfigFixture {
protected:
    // Every range's scale as it was made.
    void ExpectScalesUnchangedExcept(int ch, int id)
    {
        for (int c = 0; c < 3; ++c)
            for (int r : test::FakeScpiCalls::kRangeIds) {
                // Leaves out the one range a test has changed. The pair -1, -1 matches none, so
                // all nine are then checked.
                if (c == ch && r == id)
                    continue;
                const Scale& s = calls.RangeOf(c, r).GetScale();
                // The starting factor is 2 plus the channel plus the sixteenths by which the id
                // exceeds 0x10: channel 1, range 0x1C gives 2 + 1 + 12/16 = 3.75. The starting
                // offset is 100 times the channel plus the id, here 128.
                EXPECT_EQ(s.factor, test::FakeScpiCalls::Factor(c, r)) << c << " " << r;
                EXPECT_EQ(s.offset, test::FakeScpiCalls::Offset(c, r)) << c << " " << r;
            }
    }

    ScpiServerState state;
};

TEST_F(BoardInfoFileTest, OnlyTheListedFactorChanges)
{
    // The element names the channel in decimal and the range in hexadecimal. It has no Offset, so
    // the offset must stay at 228, which is 200 + 0x1C.
    test::WriteWholeFile(InfoPath(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                     "<channels><Receiver><Channel0002_Range1C><Factor>1.01</Factor>"
                                     "</Channel0002_Range1C></Receiver></channels>");
    ASSERT_TRUE(state.LoadBoardInfo());
    EXPECT_EQ(calls.RangeOf(2, 0x1C).GetScale().factor, 1.01);
    EXPECT_EQ(calls.RangeOf(2, 0x1C).GetScale().offset, 228.0);
    ExpectScalesUnchangedExcept(2, 0x1C);
    EXPECT_EQ(state.m_boardInfo.get<std::string>("channels.Receiver.Channel0002_Range1C.Factor"), "1.01");
}

TEST_F(BoardInfoFileTest, AValueThatIsNoNumberLeavesItsPartOfTheScale)
{
    // A number must fill its element apart from blanks around it. "1.5x" is refused whole and not
    // read as 1.5, while the offset beside it is still taken.
    test::WriteWholeFile(InfoPath(), "<channels><Receiver><Channel0001_Range1D><Factor>1.5x</Factor>"
                                     "<Offset> -0.25 </Offset></Channel0001_Range1D></Receiver></channels>");
    ASSERT_TRUE(state.LoadBoardInfo());
    EXPECT_EQ(calls.RangeOf(1, 0x1D).GetScale().factor, test::FakeScpiCalls::Factor(1, 0x1D));
    EXPECT_EQ(calls.RangeOf(1, 0x1D).GetScale().offset, -0.25);
    ExpectScalesUnchangedExcept(1, 0x1D);
}

TEST_F(BoardInfoFileTest, AMissingOrMalformedFileChangesNothing)
{
    // No file has been written yet, so this is the missing-file case.
    EXPECT_FALSE(state.LoadBoardInfo());
    EXPECT_TRUE(state.m_boardInfo.empty());
    ExpectScalesUnchangedExcept(-1, -1);

    // A mark in the tree: it survives only if a failed load leaves the old tree in place.
    state.m_boardInfo.put("information.a", "b");
    // An unclosed root, a wrong closing tag and an empty file. The first two carry a factor of 9
    // where the range has 2, so a load that applied values before noticing the error would be
    // caught.
    const char* broken[] = {
        "<channels><Receiver><Channel0000_Range10><Factor>9</Factor></Channel0000_Range10></Receiver>",
        "<channels><Receiver><Channel0000_Range10><Factor>9</Fact></Channel0000_Range10></Receiver></channels>",
        "",
    };
    for (const char* text : broken) {
        test::WriteWholeFile(InfoPath(), text);
        EXPECT_FALSE(state.LoadBoardInfo()) << text;
        ExpectScalesUnchangedExcept(-1, -1);
        EXPECT_EQ(state.m_boardInfo.get<std::string>("information.a"), "b");
    }
}

TEST_F(BoardInfoFileTest, WrittenFileMatchesTheGoldenTextAndReadsBack)
{
    calls.RangeOf(2, 0x1C).SetScale(Scale(1.02, 228));
    calls.RangeOf(1, 0x10).SetScale(Scale(3, 0.0002518));
    // Put in before saving, so this branch precedes the channels in the file. Its text holds
    // characters that XML must escape.
    state.m_boardInfo.put("reference.note", "x & <y>");
    ASSERT_TRUE(state.SaveBoardInfo());
    EXPECT_TRUE(state.m_errors.empty());

    // One declaration line, then every element on one line; the tree's order.
    const std::string golden =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<reference><note>x &amp; &lt;y&gt;</note></reference>"
        "<channels><Receiver>"
        "<Channel0000_Range10><Offset>16</Offset><Factor>2</Factor></Channel0000_Range10>"
        "<Channel0000_Range1C><Offset>28</Offset><Factor>2.75</Factor></Channel0000_Range1C>"
        "<Channel0000_Range1D><Offset>29</Offset><Factor>2.8125</Factor></Channel0000_Range1D>"
        "<Channel0001_Range10><Offset>0.0002518</Offset><Factor>3</Factor></Channel0001_Range10>"
        "<Channel0001_Range1C><Offset>128</Offset><Factor>3.75</Factor></Channel0001_Range1C>"
        "<Channel0001_Range1D><Offset>129</Offset><Factor>3.8125</Factor></Channel0001_Range1D>"
        "<Channel0002_Range10><Offset>216</Offset><Factor>4</Factor></Channel0002_Range10>"
        "<Channel0002_Range1C><Offset>228</Offset><Factor>1.02</Factor></Channel0002_Range1C>"
        "<Channel0002_Range1D><Offset>229</Offset><Factor>4.8125</Factor></Channel0002_Range1D>"
        "</Receiver></channels>";
    const std::string written = test::ReadWholeFile(InfoPath());
    EXPECT_EQ(written.substr(0, golden.size()), golden);
    // After the expected text there may be no line break, or a single one that ends the file.
    EXPECT_EQ(written.find('\n', golden.size()) == std::string::npos ||
                  written.find('\n', golden.size()) == written.size() - 1,
              true)
        << written;

    // Back through a fresh server: the file's values go into the ranges.
    calls.RangeOf(2, 0x1C).SetScale(Scale(7, 7));
    // Overwrites both ranges, so that the right values below can only have come from the file.
    calls.RangeOf(1, 0x10).SetScale(Scale(7, 7));
    ScpiServerState fresh;
    ASSERT_TRUE(fresh.LoadBoardInfo());
    // Compared exactly: writing a number and reading it again must not change it.
    EXPECT_EQ(calls.RangeOf(2, 0x1C).GetScale().factor, 1.02);
    EXPECT_EQ(calls.RangeOf(1, 0x10).GetScale().offset, 0.0002518);
    EXPECT_EQ(fresh.m_boardInfo.get<std::string>("reference.note"), "x & <y>");
}

TEST_F(BoardInfoFileTest, AFailedWriteQueuesAnErrorAndKeepsTheOldFile)
{
    test::WriteWholeFile(InfoPath(), "<channels/>");
    // The file is written beside its place first; make that impossible.
    std::filesystem::create_directory(InfoPath() + ".tmp");
    state.m_boardInfo.put("reference.note", "x");
    EXPECT_FALSE(state.SaveBoardInfo());
    // The failure is reported twice over, by the return value and by one queued error that names
    // the file.
    ASSERT_EQ(state.m_errors.size(), 1u);
    EXPECT_EQ(state.m_errors[0].code, SCPI_ERR_FILE_WRITE);
    EXPECT_EQ(state.m_errors[0].text, "Board information file not written;" + InfoPath());
    EXPECT_EQ(test::ReadWholeFile(InfoPath()), "<channels/>");
    // The tree keeps the new values.
    EXPECT_EQ(state.m_boardInfo.get<std::string>("reference.note"), "x");
    // The ranges are collected into the tree before the file is written, so they are there
    // although the write failed. The factor is 2 + 2 + 13/16.
    EXPECT_EQ(state.m_boardInfo.get<std::string>("channels.Receiver.Channel0002_Range1D.Factor"), "4.8125");
}

TEST(BoardInfoPaths, RangeKeysBecomeTreePaths)
{
    // The channel is padded to four decimal digits; the range id is upper-case hexadecimal without
    // padding.
    EXPECT_EQ(ScpiServerState::RangeInfoPath(Adc1256Range(3, 0x1A2, Scale()), "Offset"),
              "channels.Receiver.Channel0003_Range1A2.Offset");
    EXPECT_EQ(ScpiServerState::RangeInfoPath(Adc1256Range(12, 0x1C, Scale()), "Factor"),
              "channels.Receiver.Channel0012_Range1C.Factor");
}

} // namespace
} // namespace korvalin

// ---- Board EEPROMs -----------------------------------------------------------------

namespace korvalin {
namespace {

// Adds a simulated board with converters and EEPROMs to the fixture. The order of the members
// matters: the scoped clock needs the clock, and the converters and the backend need the board, so
// each is declared after what it uses and destroyed before it.
class BoardEepromTest : public test::ScpiConfigFixture {
protected:
    BoardEepromTest() { clock.SetAutoAdvance(true); }

    // A CPU board that already carries its identity.
    void StoreIdentity()
    {
        BoardInfo cpu(Adc1256::kDevicePath, 16);
        // The stored content is read before single fields are changed, since the write puts the
        // object's content back.
        ASSERT_TRUE(cpu.ReadEeprom());
        cpu.SetArticle(42);
        cpu.SetRevision(3);
        cpu.SetSerialNumber(1234);
        cpu.SetInfoText("factory");
        ASSERT_TRUE(cpu.WriteEeprom());
    }

    ManualClock clock;
    ScopedClock scopedClock{clock};
    sim::SimBoard board;
    std::shared_ptr<sim::SimAds1256Bank> bank = sim::AddSimConverters(board);
    sysio::ScopedBackend scopedBackend{board.Backend()};
    ScpiServerState state;
};

TEST_F(BoardEepromTest, IdentityTheTreeDoesNotGiveStaysAsStored)
{
    StoreIdentity();
    {
        test::LogCapture quiet;
        // The tree holds no identity here, so article, revision and serial number must come from
        // the EEPROM itself; only the text is passed in.
        ASSERT_TRUE(state.UpdateBoardEeprom("/cpuboard", "recalibrated"));
    }
    EXPECT_TRUE(state.m_errors.empty());

    // A new object, so the values checked come from the EEPROM and not from memory.
    BoardInfo cpu(Adc1256::kDevicePath, 16);
    ASSERT_TRUE(cpu.ReadEeprom());
    EXPECT_EQ(cpu.GetArticle(), 42);
    EXPECT_EQ(cpu.GetRevision(), 3);
    EXPECT_EQ(cpu.GetSerialNumber(), 1234);
    EXPECT_EQ(cpu.GetInfoText(), "recalibrated");
    // The ranges of channels 0 to 2 with their scales.
    std::list<Range*> ranges;
    ASSERT_TRUE(cpu.GetRanges(ranges));
    // Three channels with three ranges each. The list holds plain pointers that the caller has to
    // delete, which the loop does.
    EXPECT_EQ(ranges.size(), 9u);
    for (Range* r : ranges) {
        EXPECT_DOUBLE_EQ(r->GetScale().factor, test::FakeScpiCalls::Factor(r->GetChannelId(), r->GetId()));
        // Offsets are compared in single precision, factors to nearly full double precision.
        EXPECT_FLOAT_EQ(float(r->GetScale().offset), float(test::FakeScpiCalls::Offset(r->GetChannelId(), r->GetId())));
        delete r;
    }
}

TEST_F(BoardEepromTest, IdentityFromTheTreeOnlyWhenItFits)
{
    StoreIdentity();
    // Each field is judged by itself: the serial number is taken although the two others are
    // refused, and those keep their stored values 3 and 42. A refused field does not make the
    // update fail.
    state.m_boardInfo.put("information.cpuboard.serialnumber", "777");
    state.m_boardInfo.put("information.cpuboard.revision", "300"); // does not fit a byte
    state.m_boardInfo.put("information.cpuboard.article", "4x");
    {
        test::LogCapture quiet;
        ASSERT_TRUE(state.UpdateBoardEeprom("/cpuboard", ""));
    }
    BoardInfo cpu(Adc1256::kDevicePath, 16);
    ASSERT_TRUE(cpu.ReadEeprom());
    EXPECT_EQ(cpu.GetSerialNumber(), 777);
    EXPECT_EQ(cpu.GetRevision(), 3);
    EXPECT_EQ(cpu.GetArticle(), 42);
}

TEST_F(BoardEepromTest, AFailedReadWritesNothingAndQueuesAnError)
{
    StoreIdentity();
    // A copy of the bytes, taken before the failure is switched on, to compare with afterwards.
    const auto before = board.Converters().eeprom[0].data;
    bank->SetFailing(true);
    {
        test::LogCapture quiet;
        // Updating begins with a read. Writing after that read has failed would lose the stored
        // identity, so nothing may be written.
        EXPECT_FALSE(state.UpdateBoardEeprom("/cpuboard", "x"));
    }
    bank->SetFailing(false);
    EXPECT_EQ(board.Converters().eeprom[0].data, before);
    ASSERT_EQ(state.m_errors.size(), 1u);
    EXPECT_EQ(state.m_errors[0].code, SCPI_ERR_EEPROM_WRITE);
    EXPECT_EQ(state.m_errors[0].text, "Board EEPROM not written;/cpuboard");
    // A key that names no board writes nothing.
    EXPECT_TRUE(state.UpdateBoardEeprom("/note", "x"));
    EXPECT_EQ(board.Converters().eeprom[0].data, before);
}

} // namespace
} // namespace korvalin
