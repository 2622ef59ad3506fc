// The index of spread and protocol files in the XML folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.h"
#include "support/log_capture.h"
#include "devices/instrument.h"
#include "measurement/spread_index.h"
#include "protocol_test_env.h"
#include "spread_test_util.h"

namespace korvalin::test {
namespace {

namespace fs = std::filesystem;

// Builds a small Spread document. `more` is inserted as raw XML right after the name, so a test
// can add cables, electrodes or a SpreadFile element and the markup is kept.
std::string SpreadText(const std::string& name, const std::string& more = "")
{
    return "<?xml version=\"1.0\"?>\n<Spread><Name>" + name + "</Name>" + more + "</Spread>\n";
}

// The array code is passed as text rather than as a number, because the tests need to write it
// with a prefix such as 010 or 0x10. `spreads` is raw XML and holds zero or more SpreadFile
// elements.
std::string ProtocolText(const std::string& name, const std::string& spreads, const std::string& code = "3")
{
    return "<?xml version=\"1.0\"?>\n<Protocol><Name>" + name + "</Name><Description> d </Description>" + spreads +
           "<Arraycode>" + code + "</Arraycode></Protocol>\n";
}

class SpreadIndexTest : public ::testing::Test {
protected:
    // The folder and the setting that points to it are in place before the instrument and the
    // index are started. The index is reached through free functions, so its state does not belong
    // to the fixture, and spdb_init is called at both ends of a test.
    void SetUp() override
    {
        fs::create_directories(Folder());
        OpenConfig(wxString::FromUTF8(m_dir.File("korvalin.ini")));
        // A failed ASSERT here ends SetUp early. GoogleTest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(WriteConfigText(wxT("/Instrument/xml_directory"), wxString::FromUTF8(Folder())));
        Instrument::CreateInstance();
        spdb_init();
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse order, closing the configuration last.
        spdb_init();
        Instrument::DeleteInstance();
        CloseConfig();
    }

    std::string Folder() const { return m_dir.File("xml"); }
    std::string Path(const std::string& name) const { return Folder() + "/" + name; }
    std::string Put(const std::string& name, const std::string& text) const
    {
        WriteTextFile(Path(name), text);
        return Path(name);
    }
    // Moves the file's modification time on, as a later rewrite would.
    void Touch(const std::string& name, int seconds) const
    {
        // The step is added to the file's present time, so the change shows even where two quick
        // writes would get the same time stamp from the file system.
        fs::last_write_time(Path(name), fs::last_write_time(Path(name)) + std::chrono::seconds(seconds));
    }
    // Both lookups take the full path and give 0 for a file that is not in the index, so real ids
    // start above 0.
    int SpreadId(const std::string& name) const { return spdb_find_spread(wxString::FromUTF8(Path(name))); }
    int ProtocolId(const std::string& name) const { return spdb_find_protocol(wxString::FromUTF8(Path(name))); }

    // Reloads through this helper so that the begin and end lines written to the log are checked
    // on each reload as well.
    void Reload()
    {
        korvalin::test::LogCapture said;
        spdb_reload();
        const std::string out = said.Text();
        EXPECT_NE(out.find("--> spdb_reload"), std::string::npos);
        EXPECT_NE(out.find("<-- spdb_reload"), std::string::npos);
    }

    // A member of the fixture, so each test gets its own folder, which still exists while TearDown
    // runs.
    TempDir m_dir;
};

TEST_F(SpreadIndexTest, EntriesTakeTheirFieldsAndOnlyCompleteFilesAreIndexed)
{
    // X and Z sit on different electrodes, so the flags checked below have to be gathered over the
    // whole cable.
    Put("A.xml", SpreadText("Line VES", "<Cable><Electrode><X>1</X></Electrode><Electrode><Z>2</Z></Electrode></Cable>"));
    Put("low.xml", SpreadText("line ves", "<Electrode><Y>1</Y></Electrode>"));
    // Each of the next five files fails in one way: a spread that itself names a spread file, a
    // name of blanks only, a foreign root element, unclosed elements, and a file name without the
    // xml extension.
    Put("withspread.xml", SpreadText("not a spread", "<SpreadFile>A.xml</SpreadFile>"));
    Put("blank.xml", SpreadText("   "));
    Put("other.xml", "<Other><Name>x</Name></Other>");
    Put("broken.xml", "<Spread><Name>broken");
    Put("notes.txt", SpreadText("not xml by name"));
    // Two references, of which only the first can match: a.XML finds A.xml because case is
    // ignored, while the second names a folder. The protocol is therefore listed once under A.xml.
    Put("p1.xml", ProtocolText("P one", "<SpreadFile>a.XML</SpreadFile><SpreadFile>spreads/A.xml</SpreadFile>", "010"));
    Put("p2.xml", ProtocolText("P two", "<SpreadFile>low.xml</SpreadFile>", "0x10"));
    Put("p3.xml", ProtocolText("P three", "<SpreadFile>spreads/A.xml</SpreadFile>"));
    // Complete except for the array code, which is enough to keep it out of the index.
    Put("p4.xml", "<Protocol><Name>no code</Name><SpreadFile>A.xml</SpreadFile></Protocol>");
    Reload();

    SpdbList spreads;
    ASSERT_EQ(spdb_list_spreads(spreads), 2);
    EXPECT_EQ(spreads[0].first, wxT("Line VES"));
    EXPECT_EQ(spreads[1].first, wxT("line ves"));
    const int a = SpreadId("A.xml");
    const int low = SpreadId("low.xml");
    EXPECT_EQ(spreads[0].second, a);
    EXPECT_EQ(SpreadId("withspread.xml"), 0);
    EXPECT_EQ(SpreadId("blank.xml"), 0);
    EXPECT_EQ(spdb_find_spread(wxString::FromUTF8(Path("a.XML"))), a);  // paths compare ignoring case

    SpdbSpreadFlags flags;
    spdb_get_spread_flags(a, flags);
    EXPECT_EQ(flags.hasX, 1);
    EXPECT_EQ(flags.hasY, 0);
    EXPECT_EQ(flags.hasZ, 1);
    EXPECT_EQ(flags.isVES, 1);
    spdb_get_spread_flags(low, flags);
    EXPECT_EQ(flags.isVES, 0);
    EXPECT_EQ(flags.hasY, 0);  // only electrodes of a cable count

    // The prefix selects the base, as in C: 010 is octal and gives 8, 0x10 is hexadecimal and
    // gives 16.
    EXPECT_EQ(spdb_get_protocol_arraycode(ProtocolId("p1.xml")), 8);
    EXPECT_EQ(spdb_get_protocol_arraycode(ProtocolId("p2.xml")), 16);
    EXPECT_EQ(ProtocolId("p3.xml"), 0);  // its spread names a folder
    EXPECT_EQ(ProtocolId("p4.xml"), 0);
    EXPECT_EQ(spdb_get_protocol_arraycode(0), -1);

    SpdbList protocols;
    ASSERT_EQ(spdb_list_protocols(a, protocols), 1);
    EXPECT_EQ(protocols[0].first, wxT("P one"));
    EXPECT_EQ(spdb_list_protocols(low, protocols), 1);
    // Spread id -1 asks for the protocols of any indexed spread, here P one from A.xml and P two
    // from low.xml.
    EXPECT_EQ(spdb_list_protocols(-1, protocols), 2);
    EXPECT_EQ(protocols[0].first, wxT("P one"));

    wxString file;
    EXPECT_TRUE(spdb_get_protocol_file(ProtocolId("p2.xml"), file));
    EXPECT_EQ(file, wxString::FromUTF8(Path("p2.xml")));
    // Filled beforehand to show that a failed lookup leaves the caller's string alone.
    file = wxT("unchanged");
    EXPECT_FALSE(spdb_get_spread_file(0, file));
    EXPECT_EQ(file, wxT("unchanged"));
}

TEST_F(SpreadIndexTest, WithoutSpreadsProtocolsAreIndexedButListedUnderNone)
{
    // The named spread file is absent, so the protocol gets an id but has no spread to be listed
    // under. Even -1 does not return it.
    Put("p.xml", ProtocolText("P", "<SpreadFile>A.xml</SpreadFile>"));
    Reload();
    EXPECT_GT(ProtocolId("p.xml"), 0);
    SpdbList list;
    EXPECT_EQ(spdb_list_protocols(-1, list), 0);
    EXPECT_EQ(spdb_list_protocols(1, list), 0);
    EXPECT_EQ(spdb_list_spreads(list), 0);
}

TEST_F(SpreadIndexTest, ReloadsOnlyWhenAFileWasAddedChangedOrRemoved)
{
    EXPECT_FALSE(spdb_needs_reload());  // an empty folder
    Put("A.xml", SpreadText("first"));
    EXPECT_TRUE(spdb_needs_reload());
    Reload();
    const int firstId = SpreadId("A.xml");
    EXPECT_GT(firstId, 0);
    EXPECT_FALSE(spdb_needs_reload());

    // Reading the files, as the scan and the loaders do, asks for nothing.
    for (int i = 0; i < 3; ++i) {
        // Reading may move a file's access time on, so the check must not depend on that time.
        EXPECT_FALSE(ReadTextFile(Path("A.xml")).empty());
        EXPECT_FALSE(spdb_needs_reload());
    }

    // Rewritten later: the modification time is newer.
    Put("A.xml", SpreadText("second"));
    // Without this step the rewrite could carry the same modification time as the first version.
    Touch("A.xml", 5);
    EXPECT_TRUE(spdb_needs_reload());
    Reload();
    // One file is indexed per reload here, so its new entry takes the very next id. An id kept
    // from before a reload must be looked up again.
    EXPECT_EQ(SpreadId("A.xml"), firstId + 1);  // ids grow across reloads
    SpdbList list;
    spdb_list_spreads(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, wxT("second"));
    EXPECT_FALSE(spdb_needs_reload());

    // A new file, whatever its name.
    Put("readme.txt", "x");
    // Ten seconds puts this file after A.xml, which was moved on by five, so it is the newest in
    // the folder. It counts as a change although a txt file is not indexed.
    Touch("readme.txt", 10);
    EXPECT_TRUE(spdb_needs_reload());
    Reload();
    EXPECT_FALSE(spdb_needs_reload());

    // A removed file changes no time of the others.
    fs::remove(Path("readme.txt"));
    EXPECT_TRUE(spdb_needs_reload());
    Reload();
    EXPECT_FALSE(spdb_needs_reload());
}

TEST_F(SpreadIndexTest, ShippedFilesAreOfferedUnderTheirSpreads)
{
    // Copies the shipped files flat into the test folder, since references between them are bare
    // file names. The counts below are exact and must be updated when a shipped spread or protocol
    // is added or removed.
    for (const auto& e : fs::directory_iterator(std::string(KORVALIN_SOURCE_DIR) + "/config/protocols"))
        if (e.path().extension() == ".xml")
            fs::copy_file(e.path(), Path(e.path().filename().string()));
    Reload();
    SpdbList spreads;
    EXPECT_EQ(spdb_list_spreads(spreads), 6);
    SpdbList protocols;
    EXPECT_EQ(spdb_list_protocols(SpreadId("line64_internal.xml"), protocols), 4);
    EXPECT_EQ(spdb_list_protocols(SpreadId("ves_terminals.xml"), protocols), 1);
    EXPECT_EQ(spdb_get_protocol_arraycode(ProtocolId("line64_pole_dipole.xml")), 6);
    EXPECT_EQ(spdb_list_protocols(SpreadId("borehole_sonde.xml"), protocols), 1);
    EXPECT_EQ(spdb_get_protocol_arraycode(ProtocolId("borehole_normal_lateral.xml")), 1001);
    EXPECT_EQ(spdb_list_protocols(-1, protocols), 9);
    SpdbSpreadFlags flags;
    spdb_get_spread_flags(SpreadId("ves_terminals.xml"), flags);
    EXPECT_EQ(flags.isVES, 1);
    spdb_get_spread_flags(SpreadId("crosshole_2x16.xml"), flags);
    EXPECT_EQ(flags.hasZ, 1);
}

TEST_F(SpreadIndexTest, DeeplyNestedTextIsNotParsed)
{
    // Opens 100000 elements without closing them. A parser that recurses once per level could
    // exhaust the stack, so the point is that the call returns and refuses the text.
    std::string deep = "<Spread><Name>deep</Name>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_FALSE(spdb_index_text("/x/deep.xml", std::vector<char>(deep.begin(), deep.end())));
    // The counterpart: an escaped bracket after a slash, tags inside a comment and a CDATA
    // section, and an empty element. These look like nesting but add no open level, so the text
    // must still be accepted.
    const std::string ok = SpreadText("ok", "<Note>a/&gt; <!-- <b> --> <![CDATA[<c>]]></Note><e/>");
    EXPECT_TRUE(spdb_index_text("/x/ok.xml", std::vector<char>(ok.begin(), ok.end())));
}

} // namespace
} // namespace korvalin::test
