/*
 * Takes AcqSettings through its stored forms: the AcqSettings table of a project, the system
 * database, and settings files in XML, JSON and a brace format. The fixture gives each test its
 * own temporary folder, configuration and project database, and the configuration must point there
 * before the system database is used. The tests typically store a record, load it into a second
 * one and compare the two field by field. A load merges the stored values into the record, applies
 * fix-ups and validates the result; if that is refused, the record and its source must stay as
 * they were.
 */
#include "acqbase/acqsettings.h"

#include "core/config.h"
#include "core/config_keys.h"
#include "storage/project.h"
#include "storage/settings.h"
#include "storage/system.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace korvalin {
namespace {

namespace fs = std::filesystem;

// Binary mode returns the bytes exactly as stored, which the comparisons with the written text
// rely on. A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Any earlier content is replaced. The stream closes when the function returns, so the file is
// complete before a test reads it.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Every field that a stored form carries, compared one by one.
void ExpectSameStored(const AcqSettings& a, const AcqSettings& b)
{
    // CompareTo looks at only part of the fields, so the others are checked one at a time below.
    // The real values are compared exactly; a caller whose stored form rounds must first put the
    // rounded values into the expected record.
    wxString diff;
    EXPECT_EQ(a.CompareTo(b, diff), 0) << diff;
    EXPECT_EQ(a.GetIpWindowText(), b.GetIpWindowText());
    EXPECT_EQ(a.SP_TimeSec, b.SP_TimeSec);
    EXPECT_EQ(a.IPSP_TimeSec, b.IPSP_TimeSec);
    EXPECT_EQ(a.IP_OffTimeSec, b.IP_OffTimeSec);
    EXPECT_EQ(a.AGC_TimeSec, b.AGC_TimeSec);
    EXPECT_EQ(a.SNR_TimeSec, b.SNR_TimeSec);
    EXPECT_EQ(a.DoInitialAGC, b.DoInitialAGC);
    EXPECT_EQ(a.AutoStack, b.AutoStack);
    EXPECT_EQ(a.StackNorm, b.StackNorm);
    EXPECT_EQ(a.StackLimits.Low, b.StackLimits.Low);
    EXPECT_EQ(a.StackLimits.High, b.StackLimits.High);
    EXPECT_EQ(a.NumberOfPulses, b.NumberOfPulses);
    EXPECT_EQ(a.VoltageLimit.Low, b.VoltageLimit.Low);
    EXPECT_EQ(a.PowerLimit.Low, b.PowerLimit.Low);
    EXPECT_EQ(a.BoreholeStepUp, b.BoreholeStepUp);
    EXPECT_EQ(a.BoreholeStepDown, b.BoreholeStepDown);
    for (int m = 0; m < 16; ++m)
        EXPECT_EQ(a.GetBoreholelogAssignment(m), b.GetBoreholelogAssignment(m)) << m;
}

// A record that differs from the defaults in every stored field.
AcqSettings Changed()
{
    // The values must also pass validation together, because the tests save this record and expect
    // to load it again.
    AcqSettings s(false);
    s.SampleRateHz = 500;
    s.BaseFreqHz = 60;
    s.SP_TimeSec = 2;
    s.Acq_DelaySec = 0.25;
    // One third, like the 1/60 below, has no finite decimal form, so it shows how many digits a
    // stored form keeps.
    s.Acq_TimeSec = 1.0 / 3;
    s.IPSP_TimeSec = 0.75;
    s.IP_OffTimeSec = 1.5;
    s.IP_MinOffTimeSec = 0.6;
    s.AGC_TimeSec = 0.08;
    s.SNR_TimeSec = 1.0 / 60;
    s.ErrorLimit = 0.02;
    s.IP_WindowSecList.Add(0.04);
    s.MeasureMode = 5;
    s.Measure_SNR = true;
    s.DoInitialAGC = true;
    s.AutoStack = false;
    // The High of 12 matters to the refusal test, where a stored Low of 20 conflicts with it.
    s.StackLimits = {2, 12};
    s.NumberOfPulses = 6;
    s.StackNorm = 1;
    s.CurrentLimit = {0.002, 0.5};
    s.VoltageLimit = {5, 400};
    s.PowerLimit = {1, 100};
    // Loading derives the Low limit from this one; at 20 or anything else from 10 upwards, Low
    // comes out as 10.
    s.PowerLossLimit.High = 20;
    s.MarginLimit.High = 1.2;
    s.ElectrodeResistanceBadLimit = {2000, 100000};
    s.ElectrodeTestCurrentAmpere = 0.01;
    s.ElectrodeTest = 0;
    s.Fullwaveform = false;
    // Mode 3 gets both directions and mode 9 none, so both extremes of an assignment are stored.
    s.SetBoreholelogAssignment(3, 3);
    s.SetBoreholelogAssignment(9, 0);
    s.BoreholeStepUp = 2;
    s.BoreholeStepDown = 5;
    return s;
}

// Gives each test an empty project database and a configuration that keeps the system database and
// the settings folder inside one temporary folder, which is deleted afterwards.
class AcqSettingsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/korvalin_acqstore_XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        // The configuration has to be open before the two paths can be written to it, and the
        // paths must be set before anything opens the system database.
        OpenConfig(wxString::FromUTF8((m_dir + "/korvalin.ini").c_str()));
        WriteConfigText(keys::kInstrumentSystemDBPath.path, wxString::FromUTF8((m_dir + "/system.db").c_str()));
        WriteConfigText(keys::kInstrumentSettingsDirPath.path, wxString::FromUTF8((m_dir + "/settings").c_str()));
        fs::create_directories(m_dir + "/project");
        m_project = std::make_unique<Project>();
        m_project->SetFolder(wxString::FromUTF8((m_dir + "/project").c_str()));
        // A failed assertion in SetUp keeps the test body from running against a project without a
        // database.
        ASSERT_TRUE(m_project->CreateNewDB());
    }
    void TearDown() override
    {
        // The project is released before its folder is removed, because the database it uses lies
        // in there.
        m_project.reset();
        CloseConfig();
        fs::remove_all(m_dir);
    }

    // The keys stored under (key1, key2), in the order the rows were made.
    std::vector<std::string> StoredKeys(Database& db, int key1, int key2)
    {
        std::vector<std::string> keys;
        wxSQLite3Statement st =
            db.PrepareStatement("SELECT Setting FROM AcqSettings WHERE key1=? AND key2=? ORDER BY rowid;");
        st.Bind(1, key1);
        st.Bind(2, key2);
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        while (rs.NextRow())
            keys.push_back(rs.GetAsString(0).ToStdString());
        return keys;
    }
    std::string StoredValue(Database& db, int key1, int key2, const char* key)
    {
        wxSQLite3Statement st =
            db.PrepareStatement("SELECT Value FROM AcqSettings WHERE key1=? AND key2=? AND Setting=?;");
        st.Bind(1, key1);
        st.Bind(2, key2);
        st.Bind(3, wxString(key));
        wxSQLite3ResultSet rs = st.ExecuteQuery();
        // The marker tells a missing row from a row whose value is an empty string.
        return rs.NextRow() ? rs.GetAsString(0).ToStdString() : "<none>";
    }
    // Stores raw texts under (task 3, session -1) as a damaged or older table would hold them.
    void StoreRaw(std::initializer_list<std::pair<const char*, const char*>> rows, int session = -1)
    {
        // Writing through Settings bypasses AcqSettings, so values that it would refuse can reach
        // the table.
        Settings t(m_project->GetDB(), "AcqSettings", 3, session);
        for (const auto& r : rows)
            t.WriteString(r.first, r.second);
    }
    std::string File(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
    std::unique_ptr<Project> m_project;
};

TEST_F(AcqSettingsStore, EmptyTableAppliesOnlyTheFixupsAndFillsEveryRow)
{
    AcqSettings s(false);
    // The record is given values that the fix-ups will change, so their effect shows even though
    // the table has no rows to read.
    s.IP_WindowSecList.Clear();
    s.IP_WindowSecList.Add(1.0 / 120);
    s.StackLimits.High = 400;
    s.SetBoreholelogAssignment(7, 3);
    AcqSettings before(s);
    // A key without a row falls back to the record's current value. The fix-ups then run on the
    // merged record, and the rows that are missing are written.
    ASSERT_TRUE(s.LoadFromProjectDB(m_project.get(), 3, -1));

    // The upper stack limit is capped at 300, here down from 400.
    EXPECT_EQ(s.StackLimits.High, 300);
    EXPECT_DOUBLE_EQ(s.PowerLossLimit.Low, 10);
    // The default of 1.01 is not kept: a load sets the lower margin limit to 0.
    EXPECT_EQ(s.MarginLimit.Low, 0);
    ASSERT_EQ(s.IP_WindowSecList.GetCount(), 1u);
    EXPECT_DOUBLE_EQ(s.IP_WindowSecList[0], 0.00833333); // re-read from its own six-digit text
    EXPECT_EQ(s.GetBoreholelogAssignment(7), 1);          // back to the mode's default
    EXPECT_EQ(s.SampleRateHz, before.SampleRateHz);
    EXPECT_EQ(s.ErrorLimit, before.ErrorLimit);
    // The load itself has created the rows, in the order of AcqSettingsKeys().
    EXPECT_EQ(StoredKeys(m_project->GetDB(), 3, -1), AcqSettingsKeys());
    EXPECT_EQ(AcqSettingsKeys().size(), 36u + 5u);
    EXPECT_EQ(StoredValue(m_project->GetDB(), 3, -1, "SampleRateHz"), "1000");
}

TEST_F(AcqSettingsStore, TableRoundTripInKeyOrderAndStoredForms)
{
    const AcqSettings s = Changed();
    // A temporary copy is saved, so s stays untouched as the reference for the comparison.
    ASSERT_TRUE(AcqSettings(s).SaveToProjectDB(m_project.get(), 4, 7));
    EXPECT_EQ(StoredKeys(m_project->GetDB(), 4, 7), AcqSettingsKeys());
    // Reals are stored with six decimals, so 1/60 becomes 0.016667. The window list is kept as its
    // own text, and a flag as 0 or 1.
    EXPECT_EQ(StoredValue(m_project->GetDB(), 4, 7, "ErrorLimit"), "0.020000");
    EXPECT_EQ(StoredValue(m_project->GetDB(), 4, 7, "SNR_TimeSec"), "0.016667");
    EXPECT_EQ(StoredValue(m_project->GetDB(), 4, 7, "IP_WindowSecList"), "0.01 0.02 0.02 0.04");
    EXPECT_EQ(StoredValue(m_project->GetDB(), 4, 7, "AutoStack"), "0");
    // This is the assignment of mode 3, the only one that Changed() sets to 3.
    EXPECT_EQ(StoredValue(m_project->GetDB(), 4, 7, "LogTemperature"), "3");

    AcqSettings back(false);
    ASSERT_TRUE(back.LoadFromProjectDB(m_project.get(), 4, 7));
    // Reals go through six decimals in the table.
    AcqSettings expected(s);
    // The expected record takes over what the table does to the values: 1/3 is cut to six
    // decimals, and the two Low limits come from the fix-ups.
    expected.Acq_TimeSec = 0.333333;
    expected.SNR_TimeSec = 0.016667;
    expected.PowerLossLimit.Low = 10;
    expected.MarginLimit.Low = 0;
    ExpectSameStored(back, expected);
    EXPECT_EQ(back.PowerLossLimit.Low, 10);
}

TEST_F(AcqSettingsStore, LoadFixupsOfStoredValues)
{
    // Each row stores one raw text, and the check sees what a load makes of it. The lower power
    // loss limit becomes the smaller of 10 and High: 8 for a High of 8, but 10 for 25. In window
    // lists, words that are not numbers are skipped, tabs and line ends separate, and an empty
    // text empties the list. Any non-zero number makes a flag true.
    struct Case {
        const char* key;
        const char* value;
        void (*check)(const AcqSettings&);
    } cases[] = {
        {"StackLimitsHigh", "500", [](const AcqSettings& s) { EXPECT_EQ(s.StackLimits.High, 300); }},
        {"StackLimitsHigh", "300", [](const AcqSettings& s) { EXPECT_EQ(s.StackLimits.High, 300); }},
        {"PowerLossLimitHighWatt", "8",
         [](const AcqSettings& s) {
             EXPECT_EQ(s.PowerLossLimit.Low, 8);
             EXPECT_EQ(s.PowerLossLimit.High, 8);
         }},
        {"PowerLossLimitHighWatt", "25",
         [](const AcqSettings& s) {
             EXPECT_EQ(s.PowerLossLimit.Low, 10);
             EXPECT_EQ(s.PowerLossLimit.High, 25);
         }},
        {"IP_WindowSecList", "0.01 x 0.02", [](const AcqSettings& s) { EXPECT_EQ(s.GetIpWindowText(), "0.01 0.02"); }},
        {"IP_WindowSecList", "", [](const AcqSettings& s) { EXPECT_EQ(s.IP_WindowSecList.GetCount(), 0u); }},
        {"IP_WindowSecList", "0.1\t0.2\r\n", [](const AcqSettings& s) { EXPECT_EQ(s.GetIpWindowText(), "0.1 0.2"); }},
        {"Fullwaveform", "7", [](const AcqSettings& s) { EXPECT_TRUE(s.Fullwaveform); }},
        {"Fullwaveform", "0", [](const AcqSettings& s) { EXPECT_FALSE(s.Fullwaveform); }},
    };
    // Each case gets a session of its own, because a successful load fills in all rows and would
    // otherwise affect the next case.
    int session = 1;
    for (const Case& c : cases) {
        {
            Settings t(m_project->GetDB(), "AcqSettings", 3, session);
            t.WriteString(c.key, c.value);
        }
        AcqSettings s(false);
        EXPECT_TRUE(s.LoadFromProjectDB(m_project.get(), 3, session)) << c.key << "=" << c.value;
        c.check(s);
        ++session;
    }
}

TEST_F(AcqSettingsStore, RefusedTableValuesLeaveRecordAndTableAlone)
{
    // The first four values are refused by themselves. The last one is a possible limit on its own
    // and fails only after it is merged with the record, so validation has to run on the merged
    // result.
    const std::pair<const char*, const char*> bad[] = {
        {"BaseFreqHz", "0"}, {"BaseFreqHz", "-50"}, {"MeasureMode", "9"}, {"SampleRateHz", "1234"},
        {"StackLimitsLow", "20"}, // above the record's High of 12
    };
    int session = 10;
    for (const auto& b : bad) {
        // The session is raised before use, so the load below reads the same session that was just
        // written.
        StoreRaw({b}, ++session);
        AcqSettings s = Changed();
        const AcqSettings before(s);
        test::LogCapture log;
        EXPECT_FALSE(s.LoadFromProjectDB(m_project.get(), 3, session)) << b.first;
        EXPECT_TRUE(log.Contains("settings refused")) << log.Text();
        ExpectSameStored(s, before);
        // The refused row stays as it is and remains alone: rows are filled in only after
        // validation has passed.
        EXPECT_EQ(StoredKeys(m_project->GetDB(), 3, session), (std::vector<std::string>{b.first}))
            << "no default rows are added for refused settings";
    }
}

TEST_F(AcqSettingsStore, SystemDefaultsAndSaveDetails)
{
    AcqSettings s = Changed();
    ASSERT_TRUE(s.SaveToSystemDB());
    // Passing true makes the constructor load the defaults from the system database, where false
    // gives the built-in ones.
    AcqSettings loaded(true);
    AcqSettings expected(s);
    expected.Acq_TimeSec = 0.333333;
    expected.SNR_TimeSec = 0.016667;
    ExpectSameStored(loaded, expected);
    {
        // The system defaults are stored under the key pair (-1, -1).
        System sys;
        EXPECT_EQ(StoredKeys(sys.GetDB(), -1, -1), AcqSettingsKeys());
    }

    // SaveDetails comes from the configuration, and a true value stays.
    AcqSettings a(false);
    // The configuration is read again at each load and can only switch the flag on: the last load
    // sees false, yet the flag stays true.
    a.LoadFromProjectDB(m_project.get(), 3, -1);
    EXPECT_FALSE(a.SaveDetails);
    WriteConfigBool("/DB/SaveDetails", true);
    a.LoadFromProjectDB(m_project.get(), 3, -1);
    EXPECT_TRUE(a.SaveDetails);
    WriteConfigBool("/DB/SaveDetails", false);
    a.LoadFromProjectDB(m_project.get(), 3, -1);
    EXPECT_TRUE(a.SaveDetails);
}

TEST_F(AcqSettingsStore, FileFormatsRoundTrip)
{
    const AcqSettings s = Changed();
    // Formats 0, 1 and 7 all give XML, 2 gives JSON, and 3 gives a text that opens with the word
    // Settings.
    struct Case {
        int format;
        const char* starts;
    } cases[] = {{0, "<?xml"}, {1, "<?xml"}, {7, "<?xml"}, {2, "{"}, {3, "Settings"}};
    for (const Case& c : cases) {
        const std::string path = File("f" + std::to_string(c.format) + ".settings");
        ASSERT_TRUE(s.WriteToFile(path, c.format));
        const std::string text = ReadAll(path);
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << c.format << ": " << text.substr(0, 40);
        AcqSettings back(false);
        ASSERT_TRUE(back.ReadFromFile(path, c.format)) << c.format;
        AcqSettings expected(s);
        // Reading a file applies the same fix-up as the table: High is 20, so Low becomes 10.
        expected.PowerLossLimit.Low = 10;
        // Sixteen digits give 1/60 back to within the last bit.
        EXPECT_DOUBLE_EQ(back.SNR_TimeSec, 1.0 / 60);
        // The tolerant check above has passed, but ExpectSameStored compares exactly, so the
        // expected record takes over the value that was read.
        expected.SNR_TimeSec = back.SNR_TimeSec;
        ExpectSameStored(back, expected);
        EXPECT_DOUBLE_EQ(back.Acq_TimeSec, 1.0 / 3);
        // No temporary file may be left next to the target after a successful write.
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}

TEST_F(AcqSettingsStore, XmlAndJsonForms)
{
    const AcqSettings s(false);
    std::string xml, json;
    ASSERT_TRUE(s.WriteToText(xml, 1));
    // The prefix fixes the declaration, the root element and the order of the first fields; values
    // are written in their short form, 1000 and not 1000.000000.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings><SampleRateHz>1000</SampleRateHz>"
                        "<BaseFreqHz>50</BaseFreqHz><SP_TimeSec>1</SP_TimeSec>",
                        0),
              0u)
        << xml;
    EXPECT_NE(xml.find("<CurrentLimitLowAmpere>0.001</CurrentLimitLowAmpere>"), std::string::npos);
    EXPECT_NE(xml.find("<MarginLimitHigh>1.15</MarginLimitHigh>"), std::string::npos);
    EXPECT_NE(xml.find("<IP_WindowSecList>0.01 0.02 0.02</IP_WindowSecList>"), std::string::npos);
    EXPECT_NE(xml.find("<AutoStack>true</AutoStack>"), std::string::npos);
    EXPECT_NE(xml.find("<LogFluidResistivity>1</LogFluidResistivity><BoreholeStepUp>"), std::string::npos);
    // The only line break follows the declaration, so all the elements stand on a single line.
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 1);
    AcqSettings sixty(false);
    sixty.SNR_TimeSec = 1.0 / 60;
    ASSERT_TRUE(sixty.WriteToText(json, 2));
    // JSON values are written as strings, numbers included, and reals with sixteen significant
    // digits.
    EXPECT_NE(json.find("\"SNR_TimeSec\": \"0.01666666666666667\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"MeasureMode\": \"2\""), std::string::npos);

    // A JSON file read as XML fails to parse and changes nothing.
    const std::string path = File("j.settings");
    WriteAll(path, json);
    // The record differs from the defaults, so a failed read that reset it would be noticed as
    // well.
    AcqSettings r = Changed();
    const AcqSettings before(r);
    test::LogCapture log;
    EXPECT_FALSE(r.ReadFromFile(path, 1));
    const std::vector<std::string> said = log.Complaints();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().rfind("Read settings error:", 0), 0u) << log.Text();
    ExpectSameStored(r, before);
}

TEST_F(AcqSettingsStore, PartialFileKeepsFieldsAndResetsBoreholeDefaults)
{
    const std::string path = File("p.settings");
    // The file holds only six fields. The blanks around the 5 are ignored, and some of the other
    // values are deliberately unusable.
    WriteAll(path,
             "<Settings><MeasureMode> 5 </MeasureMode><AutoStack>0</AutoStack><Measure_SNR>1</Measure_SNR>"
             "<DoInitialAGC>yes</DoInitialAGC><ErrorLimit>0.5x</ErrorLimit><StackLimitsHigh>999</StackLimitsHigh>"
             "</Settings>");
    AcqSettings s(false);
    // These values differ from the defaults, so the checks can tell a field that was kept from one
    // that was reset.
    s.IP_WindowSecList.Clear();
    s.IP_WindowSecList.Add(1.0 / 120);
    s.SetBoreholelogAssignment(4, 0);
    s.DoInitialAGC = true;
    s.PowerLossLimit.High = 8;
    ASSERT_TRUE(s.ReadFromFile(path, 1));
    EXPECT_EQ(s.MeasureMode, 5);
    EXPECT_FALSE(s.AutoStack);
    EXPECT_TRUE(s.Measure_SNR);
    EXPECT_TRUE(s.DoInitialAGC);     // "yes" counts as missing
    EXPECT_DOUBLE_EQ(s.ErrorLimit, 0.01); // does not convert whole
    // The 999 from the file is capped at 300, as it would be from the table.
    EXPECT_EQ(s.StackLimits.High, 300);
    // High is 8 in the record and absent from the file, and the smaller of 10 and 8 becomes Low.
    EXPECT_DOUBLE_EQ(s.PowerLossLimit.Low, 8);
    EXPECT_EQ(s.MarginLimit.Low, 0);
    EXPECT_DOUBLE_EQ(s.IP_WindowSecList[0], 0.00833333);
    // An assignment that the file does not mention goes back to the default of its mode, here from
    // 0 to 2, whereas the ordinary fields above keep what the record held.
    EXPECT_EQ(s.GetBoreholelogAssignment(4), 2);
}

TEST_F(AcqSettingsStore, RefusedOrHostileFilesChangeNothing)
{
    // Each pair is the format and the content of the file. The first four parse but hold refused
    // values. The last three test the reader itself, with an include line, 5000 nested arrays and
    // 400 KiB of blanks.
    const std::string cases[][2] = {
        {"1", "<Settings><MeasureMode>9</MeasureMode></Settings>"},
        {"1", "<Settings><BaseFreqHz>0</BaseFreqHz></Settings>"},
        {"1", "<Settings><SampleRateHz>777</SampleRateHz></Settings>"},
        {"1", "<Settings><StackLimitsLow>7</StackLimitsLow><StackLimitsHigh>3</StackLimitsHigh></Settings>"},
        {"3", "#include \"/etc/passwd\"\nSettings\n{\n MeasureMode 1\n}\n"},
        {"2", std::string(5000, '[') + std::string(5000, ']')},
        {"1", std::string(400 * 1024, ' ')},
    };
    for (const auto& c : cases) {
        const std::string path = File("bad.settings");
        WriteAll(path, c[1]);
        // A new record for each case keeps a change made by one file from hiding in the next
        // comparison.
        AcqSettings s(false);
        const AcqSettings before(s);
        test::LogCapture log;
        EXPECT_FALSE(s.ReadFromFile(path, std::stoi(c[0]))) << c[1].substr(0, 60);
        EXPECT_FALSE(log.Complaints().empty()) << c[1].substr(0, 60);
        ExpectSameStored(s, before);
        EXPECT_EQ(ReadAll(path), c[1]) << "the file is left as it was";
    }
}

TEST_F(AcqSettingsStore, WriteFailureIsReported)
{
    test::LogCapture log;
    // The folder does not exist and writing does not create it, so the call has to return false
    // and log the reason.
    EXPECT_FALSE(AcqSettings(false).WriteToFile(File("missing/dir/x.settings"), 1));
    const std::vector<std::string> said = log.Complaints();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front().rfind("Write settings error:", 0), 0u) << log.Text();
}

TEST_F(AcqSettingsStore, SettingsFileNamesStayInTheSettingsFolder)
{
    std::string path;
    ASSERT_TRUE(AcqSettings::GetSettingsFilePath("survey 2", path));
    // The extension is added to the name, and a blank inside the name is allowed.
    EXPECT_EQ(path, m_dir + "/settings/survey 2.settings");
    ASSERT_TRUE(AcqSettings::GetSettingsFilePath(AcqSettings::GetDefaultFileName(), path));
    EXPECT_EQ(path, m_dir + "/settings/saved.settings");
    // Refused are an empty name, both kinds of slash, control characters, a single dot, and two
    // dots in a row even in the middle of a name such as x..y.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "x..y", "tab\there", "nl\n"}) {
        wxString why;
        // The preset text shows that a refused name leaves the output path alone; only the reason
        // is filled in.
        path = "unchanged";
        EXPECT_FALSE(AcqSettings::GetSettingsFilePath(bad, path, &why)) << bad;
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(path, "unchanged");
    }
}

} // namespace
} // namespace korvalin
