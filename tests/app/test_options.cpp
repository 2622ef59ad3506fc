// The command-line table and what start-up reads from it.

#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalin {
namespace {

// Argument lists go through the program's own option table and wxCmdLineParser, and the tests
// check the start options that come out. Options are read only after a successful parse; otherwise
// they keep their defaults and only result has meaning. The port range is a separate step: a port
// that is too high still parses, and StartOptionsError then reports it.
struct Parsed {
    // As wxCmdLineParser returns it: 0 for success, -1 when help was asked for, positive for a
    // syntax error.
    int result = 0;
    StartOptions options;
};

Parsed Parse(std::vector<std::string> args)
{
    // The parser takes the first entry as the program name and skips it. The insert comes before
    // the pointers are gathered because it can move the strings.
    args.insert(args.begin(), "korvalin");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    wxCmdLineParser parser(KorvalinOptionTable(), static_cast<int>(argv.size()), argv.data());
    Parsed p;
    // False keeps the usage text from being shown on help or an error.
    p.result = parser.Parse(false);
    if (p.result == 0)
        p.options = ReadStartOptions(parser);
    return p;
}

TEST(StartOptions, DefaultsWithoutOptions)
{
    const Parsed p = Parse({});
    ASSERT_EQ(p.result, 0);
    EXPECT_TRUE(p.options.checkSdCardAtStart);
    EXPECT_TRUE(p.options.gui);
    // Tells an explicit "-g 2" from the default, which is also 2.
    EXPECT_FALSE(p.options.gainGiven);
    EXPECT_EQ(p.options.gain, 2);
    EXPECT_EQ(p.options.scpiPort, 0);
    EXPECT_TRUE(p.options.configFile.empty());
    EXPECT_FALSE(p.options.remote);
    EXPECT_FALSE(p.options.saveRawDataFiles);
    EXPECT_TRUE(p.options.traceMasks.empty());
}

TEST(StartOptions, ValuesAndSwitches)
{
    const Parsed p = Parse({"-o", "-r", "-x", "-n", "-N", "-g", "4", "--scpi", "5025", "-c", "a.ini", "-l", "swe",
                            "-t", "Acq,Seq", "-m", "--start", "--tasklist", "--taskopen", "Line 1"});
    ASSERT_EQ(p.result, 0);
    const StartOptions& o = p.options;
    EXPECT_FALSE(o.checkSdCardAtStart);
    EXPECT_TRUE(o.saveRawDataFiles);
    EXPECT_TRUE(o.remote);
    EXPECT_FALSE(o.gui);
    EXPECT_FALSE(o.noSplash) << "no_splash is only asked for with a user interface";
    EXPECT_TRUE(o.gainGiven);
    EXPECT_EQ(o.gain, 4);
    EXPECT_EQ(o.scpiPort, 5025);
    EXPECT_EQ(o.configFile, "a.ini");
    EXPECT_TRUE(o.languageGiven);
    EXPECT_EQ(o.language, "swe");
    EXPECT_TRUE(o.missingStrings);
    EXPECT_EQ(o.traceMasks, (std::vector<wxString>{"Acq", "Seq"}));
}

TEST(StartOptions, ScpiPortsAboveTheTcpRangeAreACommandLineError)
{
    struct Case {
        const char* arg;
        long port;
        bool error;
    };
    // 65535 is the highest TCP port. 4294967301 is 2^32 + 5: cut to 32 bits it would pass as port
    // 5, so the value has to stay a long up to the check. Zero and negative ports are no error.
    for (const Case& c : {Case{"--scpi=65535", 65535, false}, Case{"--scpi=65536", 65536, true},
                          Case{"--scpi=1", 1, false}, Case{"--scpi=0", 0, false}, Case{"--scpi=-1", -1, false},
                          Case{"--scpi=4294967301", 4294967301, true}}) {
        const Parsed p = Parse({c.arg});
        ASSERT_EQ(p.result, 0) << c.arg;
        EXPECT_EQ(p.options.scpiPort, c.port) << c.arg;
        const wxString error = StartOptionsError(p.options);
        EXPECT_EQ(!error.empty(), c.error) << c.arg << ": " << error;
        if (c.error) {
            EXPECT_NE(error.find("--scpi"), wxString::npos) << error;
        }
    }
}

TEST(StartOptions, ParseErrorsAndHelp)
{
    // Text where a number belongs, an unknown option, and an option without its value.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-g", "four"}, {"--scpi", "x"}, {"--bogus"}, {"-c"}})
        EXPECT_GT(Parse(args).result, 0) << args[0];
    for (const char* help : {"-h", "--help", "-?"})
        EXPECT_EQ(Parse({help}).result, -1) << help;
}

TEST(StartOptions, AllTraceMasksInTheirOrder)
{
    // The count and the fixed positions pin the order, so a mask added, removed or moved has to be
    // changed here too.
    const std::vector<wxString> masks = SplitTraceMasks(AllTraceMasks());
    ASSERT_EQ(masks.size(), 26u);
    EXPECT_EQ(masks.front(), "Acq");
    EXPECT_EQ(masks[6], "ConsoleInput");
    EXPECT_EQ(masks[23], "UIMEssageServer");
    EXPECT_EQ(masks.back(), "Phase");
}

TEST(StartOptions, TableHoldsTwentyFourEntriesWithHelpTwice)
{
    int entries = 0, help = 0;
    // The wxCMD_LINE_NONE entry ends the table and is not counted. Help needs two entries because
    // one holds a single short name, and both -h and -? are accepted.
    for (const wxCmdLineEntryDesc* e = KorvalinOptionTable(); e->kind != wxCMD_LINE_NONE; ++e) {
        ++entries;
        if (e->flags & wxCMD_LINE_OPTION_HELP)
            ++help;
    }
    EXPECT_EQ(entries, 24);
    EXPECT_EQ(help, 2);
}

} // namespace
} // namespace korvalin
