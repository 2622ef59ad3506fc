/*
 * Tests the configuration store, from opening the INI file through typed reads and writes to the
 * text left on disk after closing. One configuration is open per process, so the fixture insists
 * that none is open at the start and closes it at the end. A read is not passive: a missing key is
 * written with the default given, and many checks here look for that record. Files are also read
 * back by Python's configparser where it is available, so that a mistake shared by the store's own
 * reader and writer would show.
 */
#include "core/config.h"
#include "support/log_capture.h"
#include "core/config_keys.h"

#include "test_utils_helpers.h"

#include <gtest/gtest.h>
#include <wx/confbase.h>
#include <wx/init.h>

#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace korvalin;
using korvalin::test::ReadTextFile;
using korvalin::test::TempDir;
using korvalin::test::WriteTextFile;

namespace {

// Keeps wxWidgets initialised from before the first test until after the last. The initialiser is
// made in SetUp, not in the constructor, because the environment object itself is created during
// static initialisation, before main. GoogleTest owns the registered environment and deletes it.
class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_init = new wxInitializer; }
    void TearDown() override { delete m_init; }

private:
    wxInitializer* m_init = nullptr;
};
::testing::Environment* const g_wxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// section -> entry -> value, as Python's configparser reads the file.
using IniMap = std::map<std::string, std::map<std::string, std::string>>;

// The options make the reader literal: no interpolation keeps % signs as they are, strict mode
// refuses duplicate sections and keys, and optionxform = str keeps the case of keys, which
// configparser would otherwise lower. Output is one line per entry with section, key and value
// separated by tabs.
const char kIniReader[] =
    "import configparser, sys\n"
    "p = configparser.ConfigParser(interpolation=None, strict=True)\n"
    "p.optionxform = str\n"
    "with open(sys.argv[1], encoding='utf-8') as f:\n"
    "    p.read_file(f)\n"
    "for s in p.sections():\n"
    "    for k, v in p.items(s, raw=True):\n"
    "        print(s + '\\t' + k + '\\t' + v)\n";

// Reads an INI file with an independent reader; false when Python is missing
// or the file does not parse.
bool ReadIniWithPython(const std::string& path, IniMap& ini)
{
    std::string out;
    if (korvalin::test::RunProgram({ "python3", "-c", kIniReader, path }, &out) != 0)
        return false;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first two tabs split the line, so a value may hold further tabs: "UI, tab,
        // LanguageCode, tab, ger" gives ini["UI"]["LanguageCode"] = "ger". If the first search
        // fails, a + 1 wraps to 0 and the second fails too, so testing both afterwards is enough.
        // A value of several lines would yield a line without tabs and be refused.
        const size_t a = line.find('\t');
        const size_t b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            return false;
        ini[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return true;
}

bool HavePython()
{
    std::string out;
    return korvalin::test::RunProgram({ "python3", "-c", "print('ok')" }, &out) == 0 && out == "ok\n";
}

std::string Str(const wxString& s) { return std::string(s.utf8_str()); }

class Config : public ::testing::Test {
protected:
    // The open configuration is shared by the whole process, so one left over from another test
    // would send this test's reads and writes to the wrong file.
    void SetUp() override { ASSERT_FALSE(IsConfigOpen()); }
    // Also runs when a test stopped at a failed ASSERT, and after tests that have already closed
    // the configuration themselves.
    void TearDown() override { CloseConfig(); }

    TempDir m_tmp;
    // Built from m_tmp, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string m_file = m_tmp.File("korvalin.ini");
};

TEST_F(Config, RoundTripReadByIndependentReader)
{
    if (!HavePython())
        GTEST_SKIP() << "python3 not available";
    OpenConfig(m_file);
    ASSERT_TRUE(IsConfigOpen());

    EXPECT_TRUE(WriteConfig(keys::kUILanguageCode, "ger", true));
    EXPECT_TRUE(WriteConfig(keys::kSwitchExtenderType, 2, true));
    EXPECT_TRUE(WriteConfig(keys::kFlukeIsEnabled, true));
    EXPECT_TRUE(WriteConfig(keys::kTXVoltageRegulatorGain, 0.99987654321));
    EXPECT_TRUE(WriteConfig(keys::kUIPseudoRhoaMax, keys::kPseudoRhoaMaxReset));
    EXPECT_TRUE(WriteConfig(keys::kUIPseudoRhoaMin, keys::kPseudoRhoaMinReset));
    EXPECT_TRUE(WriteConfig(keys::kProjectsDirectoryPath, "/data/my projects"));
    // Channel 3 and range 0x1A end up in the section Receiver/Channel0003_Range1A: the channel in
    // decimal padded to four digits, the range in hex.
    EXPECT_TRUE(WriteRangeCalibration(keys::kReceiverCalibrationBase, 3, 0x1A, -1.5e-6, 1.0000123456789));
    // Missing keys read with their defaults are recorded.
    EXPECT_EQ(ReadConfig(keys::kFlukePort), 3490);
    EXPECT_EQ(ReadConfig(keys::kTXCheckNotRegulating), false);
    // The value written above wins over the 7.0 passed as default.
    EXPECT_DOUBLE_EQ(ReadConfig(keys::kUIPseudoRhoaMin, 7.0), 0.01);
    CloseConfig();
    EXPECT_FALSE(IsConfigOpen());
    // Get(false) does not create a configuration on demand, so null means that closing has also
    // cleared the global wxWidgets pointer.
    EXPECT_EQ(wxConfigBase::Get(false), nullptr);

    IniMap ini;
    ASSERT_TRUE(ReadIniWithPython(m_file, ini)) << ReadTextFile(m_file);
    EXPECT_EQ(ini["UI"]["LanguageCode"], "ger");
    EXPECT_EQ(ini["Switch"]["ExtenderType"], "2");
    EXPECT_EQ(ini["Fluke"]["isEnabled"], "1");
    EXPECT_EQ(ini["Fluke"]["Port"], "3490");
    EXPECT_EQ(ini["TX"]["CheckNotRegulating"], "0");
    EXPECT_EQ(ini["Projects"]["DirectoryPath"], "/data/my projects");
    // Doubles keep every digit, so calibrations survive the file.
    EXPECT_EQ(std::strtod(ini["TX"]["VoltageRegulatorGain"].c_str(), nullptr), 0.99987654321);
    EXPECT_EQ(std::strtod(ini["UI/Pseudo"]["rhoamax"].c_str(), nullptr), DBL_MAX);
    EXPECT_EQ(std::strtod(ini["UI/Pseudo"]["rhoamin"].c_str(), nullptr), 0.01);
    // Compared exactly, not within a tolerance: the text must hold enough digits to give back the
    // same double.
    EXPECT_EQ(std::strtod(ini["Receiver/Channel0003_Range1A"]["Offset"].c_str(), nullptr), -1.5e-6);
    EXPECT_EQ(std::strtod(ini["Receiver/Channel0003_Range1A"]["Factor"].c_str(), nullptr), 1.0000123456789);

    // And back through the configuration.
    OpenConfig(m_file);
    bool found = false;
    EXPECT_DOUBLE_EQ(ReadConfig(keys::kUIPseudoRhoaMax, 1.0, &found), DBL_MAX);
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadConfig(keys::kTXVoltageRegulatorGain), 0.99987654321);
    EXPECT_EQ(ReadConfig(keys::kUILanguageCode), "ger");
}

TEST_F(Config, ReadsHandWrittenFile)
{
    WriteTextFile(m_file,
                  "; written by hand\n"
                  "[UI]\n"
                  "LanguageCode=swe\n"
                  "[UI/Pseudo]\n"
                  "rhoamin=0.25\n"
                  "[Switch]\n"
                  "ExtenderType=1\n"
                  "VMDevice=/dev/ttyUSB1\n"
                  "[Fluke]\n"
                  "Port=abc\n"
                  "isEnabled=1\n"
                  "[TX]\n"
                  "VoltageRegulatorGain=not a number\n"
                  "[Receiver/Channel0003_Range1A]\n"
                  "Factor=1.25\n");
    OpenConfig(m_file);

    // The backend is not in the file, so its default "device" is returned.
    struct { wxString got; const char* want; bool found; bool wantFound; } texts[] = {
        { ReadConfig(keys::kUILanguageCode), "swe", false, true },
        { ReadConfig(keys::kSwitchVMDevice), "/dev/ttyUSB1", false, true },
        { ReadConfig(keys::kHWBackend), "device", false, false },
    };
    for (const auto& t : texts)
        EXPECT_EQ(t.got, t.want);

    bool found = false;
    EXPECT_EQ(ReadConfig(keys::kSwitchExtenderType, &found), 1);
    EXPECT_TRUE(found);
    EXPECT_EQ(ReadConfig(keys::kFlukeIsEnabled, &found), true);
    EXPECT_TRUE(found);
    EXPECT_DOUBLE_EQ(ReadConfig(keys::kUIPseudoRhoaMin, 5.0, &found), 0.25);
    EXPECT_TRUE(found);
    // Values that do not parse give the default and are named once, with
    // the default taken.
    korvalin::test::LogCapture said;
    EXPECT_EQ(ReadConfig(keys::kFlukePort, &found), 3490);
    EXPECT_FALSE(found);
    // The second read of the same bad value returns the default again but must add no second line
    // to the log.
    EXPECT_EQ(ReadConfig(keys::kFlukePort, &found), 3490);
    EXPECT_DOUBLE_EQ(ReadConfig(keys::kTXVoltageRegulatorGain, &found), 0.6);
    EXPECT_FALSE(found);
    EXPECT_EQ(said.Text(),
              "Configuration: /Fluke/Port = \"abc\" is not a whole number; the default 3490 is used\n"
              "Configuration: /TX/VoltageRegulatorGain = \"not a number\" is not a number; the default 0.6 is used\n");

    // Only the factor exists: only the factor changes.
    double offset = 0.1234567890123, factor = 2.0;
    // Both numbers go in as defaults and come out as results. The section holds only a factor, so
    // offset keeps its value, and that value is also recorded in the file, as checked after
    // closing.
    ReadRangeCalibration(keys::kReceiverCalibrationBase, 3, 0x1A, offset, factor);
    EXPECT_EQ(offset, 0.1234567890123);
    EXPECT_EQ(factor, 1.25);
    EXPECT_EQ(RangeCalibrationKey(keys::kReceiverCalibrationBase, 3, 0x1A, keys::kCalibrationOffset),
              "/Receiver/Channel0003_Range1A/Offset");
    // Padding applies to the channel only: 12 becomes 0012, while range 0 stays a single digit.
    EXPECT_EQ(RangeCalibrationKey(keys::kTransmitterCalibrationBase, 12, 0, keys::kCalibrationFactor),
              "/Transmitter/Channel0012_Range0/Factor");
    CloseConfig();

    // The operator's texts stay as written; a missing key got its default,
    // recorded with all its digits; the comment stays.
    const std::string text = ReadTextFile(m_file);
    EXPECT_NE(text.find("Port=abc"), std::string::npos) << text;
    EXPECT_NE(text.find("VoltageRegulatorGain=not a number"), std::string::npos) << text;
    EXPECT_NE(text.find("Offset=0.1234567890123"), std::string::npos) << text;
    EXPECT_NE(text.find("; written by hand"), std::string::npos) << text;
}

TEST_F(Config, EmptyFileFillsWithEveryKeyRead)
{
    WriteTextFile(m_file, "");
    OpenConfig(m_file);
    std::set<std::string> paths;
    for (const ConfigCatalogueEntry& e : kConfigCatalogue) {
        // insert reports false in second when the path is already in the set, so two catalogue
        // entries cannot share a key.
        EXPECT_TRUE(paths.insert(e.path).second) << "duplicate " << e.path;
        ASSERT_EQ(e.path[0], '/') << e.path;
        // Entries without a default have nothing to compare with and are left out of both passes.
        if (!e.hasDefault)
            continue;
        // Starts as the opposite of what is expected, so a read that does not set it fails. The
        // second pass does the same with false.
        bool found = true;
        switch (e.type) {
        case ConfigType::Text: EXPECT_EQ(ReadConfigText(e.path, e.textDefault, &found), e.textDefault); break;
        case ConfigType::Int: EXPECT_EQ(ReadConfigInt(e.path, int(e.numberDefault), &found), int(e.numberDefault)); break;
        case ConfigType::Bool: EXPECT_EQ(ReadConfigBool(e.path, e.numberDefault != 0, &found), e.numberDefault != 0); break;
        case ConfigType::Double: EXPECT_EQ(ReadConfigDouble(e.path, e.numberDefault, &found), e.numberDefault); break;
        }
        EXPECT_FALSE(found) << e.path;
    }
    EXPECT_EQ(keys::kSwitchExtenderType.path, std::string("/Switch/ExtenderType"));
    CloseConfig();

    // Reopened, every key is there with its default, whatever the default
    // given now.
    OpenConfig(m_file);
    for (const ConfigCatalogueEntry& e : kConfigCatalogue) {
        if (!e.hasDefault)
            continue;
        bool found = false;
        switch (e.type) {
        // The defaults passed now differ on purpose from the catalogue's: other text, -99, or the
        // inverted bool. If the first pass had not stored a key, this read would return the wrong
        // value instead of hiding the gap.
        case ConfigType::Text: EXPECT_EQ(ReadConfigText(e.path, "other", &found), e.textDefault); break;
        case ConfigType::Int: EXPECT_EQ(ReadConfigInt(e.path, -99, &found), int(e.numberDefault)); break;
        case ConfigType::Bool: EXPECT_EQ(ReadConfigBool(e.path, e.numberDefault == 0, &found), e.numberDefault != 0); break;
        case ConfigType::Double: EXPECT_EQ(ReadConfigDouble(e.path, -99.0, &found), e.numberDefault); break;
        }
        EXPECT_TRUE(found) << e.path;
    }
}

TEST_F(Config, SecondOpenKeepsFirstFile)
{
    const std::string other = m_tmp.File("other.ini");
    OpenConfig(m_file);
    // Opening while a configuration is already open must change nothing: the write below lands in
    // the first file, and the second is never created.
    OpenConfig(other);
    EXPECT_TRUE(WriteConfig(keys::kUILanguageCode, "fre"));
    CloseConfig();
    EXPECT_NE(ReadTextFile(m_file).find("LanguageCode=fre"), std::string::npos);
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(Config, PathsResolveAgainstWorkingDirectoryOrHome)
{
    const fs::path cwd = fs::current_path();
    // The relative name must be resolved when the file is opened. The working directory is changed
    // back before anything is written, yet the file has to appear in the temporary folder.
    fs::current_path(m_tmp.Path());
    OpenConfig("relative.ini");
    fs::current_path(cwd);
    EXPECT_TRUE(WriteConfig(keys::kUILanguageCode, "spa"));
    CloseConfig();
    EXPECT_TRUE(fs::exists(m_tmp.File("relative.ini")));

    // No path: the per-user file of the application in the home folder.
    const char* home = std::getenv("HOME");
    // A copy, because setenv may invalidate the text that getenv returned. Afterwards the old
    // pointer serves only to tell whether HOME was set at all, so that an unset variable is unset
    // again and not left empty.
    const std::string savedHome = home ? home : "";
    ::setenv("HOME", m_tmp.Path().c_str(), 1);
    OpenConfig("");
    EXPECT_TRUE(WriteConfig(keys::kUILanguageCode, "por"));
    CloseConfig();
    if (home)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    EXPECT_NE(ReadTextFile(m_tmp.File(".Korvalin")).find("LanguageCode=por"), std::string::npos);
}

// Counts the debug assertions raised while installed.
class AssertCounter {
public:
    AssertCounter() { s_count = 0; s_last.clear(); m_old = wxSetAssertHandler(&AssertCounter::Handle); }
    ~AssertCounter() { wxSetAssertHandler(m_old); }
    // Static because wxWidgets takes a plain function as its handler, which has no object to count
    // in. The constructor resets both members, so counts do not carry over from an earlier
    // instance.
    static int s_count;
    static std::string s_last;

private:
    static void Handle(const wxString&, int, const wxString&, const wxString&, const wxString& msg)
    {
        ++s_count;
        s_last = Str(msg);
    }
    wxAssertHandler_t m_old;
};
int AssertCounter::s_count = 0;
std::string AssertCounter::s_last;

TEST_F(Config, LockNotObtainedRefusesAccess)
{
    OpenConfig(m_file);
    AssertCounter asserts;
    {
        // Lives in an inner scope so that the mutex is free again when the lock named after is
        // taken at the end.
        ConfigLock held;
        ASSERT_TRUE(held.IsOk());
        ASSERT_NE(held.Config(), nullptr);

        // This thread already holds the non-recursive mutex: every nested
        // access must fail cleanly instead of going on without the lock.
        {
            ConfigLock nested;
            EXPECT_FALSE(nested.IsOk());
            EXPECT_EQ(nested.Config(), nullptr);
        }
        bool found = true;
        // A refused read still gives a usable value, the key's default, and found tells that it
        // did not come from the file. Writes and flushes report the refusal by returning false.
        EXPECT_EQ(ReadConfig(keys::kFlukePort, &found), 3490);
        EXPECT_FALSE(found);
        EXPECT_FALSE(WriteConfig(keys::kUILanguageCode, "fin"));
        EXPECT_FALSE(WriteConfig(keys::kUILanguageCode, "fin", true));
        EXPECT_FALSE(FlushConfig());
        EXPECT_FALSE(WriteRangeCalibration(keys::kReceiverCalibrationBase, 1, 1, 1.0, 1.0));

        // The failed locks did not release the one still held.
        ConfigLock again;
        // If a failed lock released the mutex in its destructor, this attempt would succeed and
        // two users could change the configuration at once.
        EXPECT_FALSE(again.IsOk());

        // Nothing was written or recorded behind the lock.
        EXPECT_FALSE(held.Config()->Exists("/Fluke/Port"));
        // Asked directly of the object under the held lock. ReadConfig would be refused here and
        // return a default, which proves nothing about the contents.
        EXPECT_FALSE(held.Config()->Exists("/UI/LanguageCode"));
        EXPECT_FALSE(held.Config()->Exists("/Receiver/Channel0001_Range1/Offset"));
    }
    EXPECT_GE(AssertCounter::s_count, 1);
    EXPECT_EQ(AssertCounter::s_last, "IsOk()");

    ConfigLock after;
    EXPECT_TRUE(after.IsOk());
    // This form reads under a lock the caller already holds. The form without it would try to lock
    // again and be refused.
    EXPECT_EQ(ReadConfig(after, keys::kFlukePort), 3490);
}

TEST_F(Config, ConnectionBoardVersionIsReadOnce)
{
    WriteTextFile(m_file, "[HW]\nConnectionBoardVersion=1\n");
    OpenConfig(m_file);
    // The first call fixes the answer, so the file has to be written and opened before it. The
    // later change to 2 reaches the configuration but not this function, which still returns 1.
    EXPECT_EQ(GetConnectionBoardVersion(), 1);
    EXPECT_TRUE(WriteConfig(keys::kHWConnectionBoardVersion, 2));
    EXPECT_EQ(GetConnectionBoardVersion(), 1);
}

TEST_F(Config, DoublesIgnoreTheProcessLocale)
{
    korvalin::test::CommaNumericLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma available";
    WriteTextFile(m_file, "[UI/Pseudo]\nrhoamin=0.5\n");
    OpenConfig(m_file);
    // In a comma locale, strtod would stop at the point in "0.5" and read 0, so this fails if
    // parsing follows the locale. The checks on the file's text cover the writing side, for
    // explicit writes and for recorded defaults.
    EXPECT_DOUBLE_EQ(ReadConfig(keys::kUIPseudoRhoaMin, 1.0), 0.5);
    EXPECT_TRUE(WriteConfig(keys::kTXVoltageRegulatorGain, 1.25));
    EXPECT_DOUBLE_EQ(ReadConfig(keys::kUIPseudoRhoaMax, 2.5), 2.5);   // recorded
    CloseConfig();
    const std::string text = ReadTextFile(m_file);
    EXPECT_NE(text.find("VoltageRegulatorGain=1.25"), std::string::npos) << text;
    EXPECT_NE(text.find("rhoamax=2.5"), std::string::npos) << text;
}

TEST_F(Config, SimulationRunConfiguration)
{
    // A copy: reading records missing keys, and the repo's file must not change.
    const std::string source = std::string(KORVALIN_SOURCE_DIR) + "/config/korvalin-sim.ini";
    ASSERT_TRUE(fs::exists(source));
    fs::copy_file(source, m_file);
    OpenConfig(m_file);
    EXPECT_EQ(ReadConfig(keys::kHWBackend), "sim");
    EXPECT_EQ(ReadConfig(keys::kFlukeHostname), "127.0.0.1");
    for (const ConfigCatalogueEntry& e : kConfigCatalogue) {
        // Only paths and commands can lead out of the run folder. They must be present, non-empty,
        // not absolute and without "..", so that they stay below the folder they are resolved
        // against.
        if (e.kind != ConfigKind::Path && e.kind != ConfigKind::Command)
            continue;
        bool found = false;
        const wxString value = ReadConfigText(e.path, "", &found);
        EXPECT_TRUE(found) << e.path << " must point into the run folder";
        EXPECT_FALSE(value.empty()) << e.path;
        EXPECT_FALSE(value.StartsWith("/")) << e.path << " = " << Str(value);
        EXPECT_EQ(value.Find(".."), wxNOT_FOUND) << e.path << " = " << Str(value);
    }
    CloseConfig();

    if (HavePython()) {
        IniMap ini;
        // Reads the source file, not the copy, since the reads above may have added keys to the
        // copy.
        EXPECT_TRUE(ReadIniWithPython(source, ini));
        EXPECT_EQ(ini["HW"]["Backend"], "sim");
    }
}

}  // namespace
