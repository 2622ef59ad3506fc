/*
 * Opens System on new, existing, garbage, partly damaged, unsuitable and locked database files and
 * checks what becomes of the file, then checks how RunShellCommand passes arguments and returns
 * output. System takes its path and the service user from the configuration, so a test prepares
 * configuration and file first, creates a System in its own scope, and inspects the file through a
 * raw connection afterwards. The fixture opens the configuration before each test and closes it
 * after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "core/config.h"
#include "support/log_capture.h"
#include "core/process.h"
#include "storage/md5api.h"
#include "storage/system.h"
#include "support/eventually.h"
#include "support/thread_state.h"
#include "storage_test_util.h"

namespace korvalin {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenConfig(wxString::FromUTF8(m_dir.File("korvalin.ini")));
        // The folder "card" is not created here. Tests that plant a file create it themselves, and
        // in the others System has to do so.
        m_dbPath = m_dir.File("card/system.db");
        ASSERT_TRUE(WriteConfigText(wxT("/Instrument/SystemDBPath"), wxString::FromUTF8(m_dbPath)));
    }
    void TearDown() override { CloseConfig(); }

    // Files beside system.db whose names mark them as moved aside.
    std::vector<std::string> AsideFiles()
    {
        // The iterator throws when the folder is missing, so this is called after a System or the
        // test itself has created it.
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_dir.File("card")))
            if (e.path().filename().string().find(".damaged-") != std::string::npos)
                out.push_back(e.path().string());
        return out;
    }

    test::TempDir m_dir;
    std::string m_dbPath;
};

TEST_F(SystemTest, NewFileGetsSchemaAndTwoUsers)
{
    {
        System sys;
        ASSERT_TRUE(sys.GetDB().IsOpen());
        EXPECT_EQ(sys.GetDB().GetOwner(), wxT("Systemdb"));
    }
    test::RawDb db(m_dbPath);
    EXPECT_EQ(db.Rows("SELECT Version, Comment FROM SystemSchemaVersion"), (Rows{{"2", "Utveckling"}}));
    EXPECT_EQ(db.Rows("SELECT Version, Comment FROM CommonSchemaVersion"), (Rows{{"3", "Utveckling"}}));
    // The first user has a NULL password, and the digest of the second is the built-in default
    // because the configuration names none.
    EXPECT_EQ(db.Rows("SELECT ID, Name, Password, Level, Time FROM Users ORDER BY ID"),
              (Rows{{"1", "Default", "<null>", "1", "<null>"},
                    {"2", "ORVA", kServicePasswordDigestDefault, "3", "<null>"}}));
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM pragma_table_info('Electrodes')"), "12");
}

TEST_F(SystemTest, ServiceUserComesFromConfiguration)
{
    const wxString digest = GetMD5Digest(wxT("field service"));
    // Written before System is created, because the users are inserted while the new file gets its
    // schema.
    ASSERT_TRUE(WriteConfigText(kServicePasswordDigestKey, digest));
    ASSERT_TRUE(WriteConfigInt(kServiceUserLevelKey, 4));
    { System sys; }
    test::RawDb db(m_dbPath);
    EXPECT_EQ(db.Rows("SELECT Password, Level FROM Users WHERE Name='ORVA'"),
              (Rows{{std::string(digest.utf8_str()), "4"}}));
}

TEST_F(SystemTest, MalformedConfiguredDigestFallsBackToDefault)
{
    // The first text has 32 hex digits but in upper case, the second is too short, and the third
    // would end the SQL string early if it were pasted into a statement.
    for (const wxChar* bad : {wxT("7B1E38D5F0A9C6E4B2D7130F8E5A9C64"), wxT("abc"), wxT("x'); DROP TABLE Users;--")}) {
        // Each round needs a new file, since an existing one keeps its users. In the first round
        // there is nothing to remove, which is not an error.
        std::filesystem::remove(m_dbPath);
        ASSERT_TRUE(WriteConfigText(kServicePasswordDigestKey, bad));
        korvalin::test::LogCapture said;
        { System sys; }
        test::RawDb db(m_dbPath);
        EXPECT_EQ(db.Scalar("SELECT Password FROM Users WHERE Name='ORVA'"), kServicePasswordDigestDefault) << bad;
        EXPECT_EQ(db.Scalar("SELECT count(*) FROM Users"), "2");
    }
}

TEST_F(SystemTest, ExistingFileIsUsedUnchanged)
{
    std::filesystem::create_directories(m_dir.File("card"));
    {
        test::RawDb db(m_dbPath);
        // A version above the 2 of a new file and no Users table: neither may lead to an upgrade
        // or to added tables.
        db.Exec("CREATE TABLE SystemSchemaVersion (Version INTEGER, Comment TEXT);"
                "INSERT INTO SystemSchemaVersion VALUES(7,'Later');"
                "CREATE TABLE AcqSettings (key1 INTEGER, key2 INTEGER, Setting TEXT, Value TEXT, Auto INTEGER);"
                "INSERT INTO AcqSettings VALUES(-1,-1,'Stacks','4',0);");
    }
    { System sys; ASSERT_TRUE(sys.GetDB().IsOpen()); }
    test::RawDb db(m_dbPath);
    EXPECT_EQ(db.Rows("SELECT name FROM sqlite_master ORDER BY name"), (Rows{{"AcqSettings"}, {"SystemSchemaVersion"}}));
    EXPECT_EQ(db.Rows("SELECT * FROM SystemSchemaVersion"), (Rows{{"7", "Later"}}));
    EXPECT_TRUE(AsideFiles().empty());
}

TEST_F(SystemTest, GarbageFileIsMovedAsideAndRecreated)
{
    std::filesystem::create_directories(m_dir.File("card"));
    // The text lacks the SQLite file header, so the failure appears when the file is first read.
    const std::string garbage(3000, 'G');
    test::WriteTextFile(m_dbPath, garbage);
    korvalin::test::LogCapture said;
    { System sys; EXPECT_TRUE(sys.GetDB().IsOpen()); }
    const std::string err = said.Text();
    // Code 26 is SQLITE_NOTADB.
    EXPECT_NE(err.find("code=26"), std::string::npos) << err;

    const auto aside = AsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    // The old content must survive byte for byte under the new name.
    EXPECT_EQ(test::ReadTextFile(aside[0]), garbage);
    test::RawDb db(m_dbPath);
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM Users"), "2");
}

TEST_F(SystemTest, FileDamagedPastItsFirstPageIsMovedAsideAndRebuilt)
{
    {
        System sys;
        // Enough rows for pages behind the schema page.
        sys.GetDB().ExecuteUpdate(
            "CREATE TABLE AcqSettings (key1 INTEGER, key2 INTEGER, Setting TEXT, Value TEXT, Auto INTEGER);");
        // The recursive query counts x from 1 to 500 and inserts the rows S1 to S500.
        sys.GetDB().ExecuteUpdate("INSERT INTO AcqSettings WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                  "SELECT x+1 FROM c WHERE x < 500) SELECT -1, -1, 'S' || x, 'V', 0 FROM c;");
    }
    // A sound first page, the rest random: the file opens and its schema
    // table answers, but every other page is garbage.
    std::string bytes = test::ReadTextFile(m_dbPath);
    // Makes sure that there are more than four pages of 4096 bytes; in a file of one page the loop
    // below would damage nothing.
    ASSERT_GT(bytes.size(), 4 * 4096u);
    // A fixed seed gives the same garbage in every run, so a failure can be repeated.
    std::mt19937 random(115);
    for (size_t i = 4096; i < bytes.size(); ++i)
        bytes[i] = char(random());
    test::WriteTextFile(m_dbPath, bytes);

    korvalin::test::LogCapture said;
    {
        System sys;
        ASSERT_TRUE(sys.GetDB().IsOpen());
        // Two users show that the file was built anew and got its first rows again.
        EXPECT_EQ(sys.GetDB().ExecuteScalar("SELECT count(*) FROM Users;"), 2);
    }
    const std::string err = said.Text();
    EXPECT_NE(err.find("system database " + m_dbPath + " is damaged"), std::string::npos) << err;

    const auto aside = AsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::ReadTextFile(aside[0]), bytes);
    test::RawDb db(m_dbPath);
    EXPECT_EQ(db.Scalar("PRAGMA quick_check;"), "ok");
}

TEST_F(SystemTest, UsableFileThatCannotTakeSchemaIsKept)
{
    // A database without the version table whose Users table is in the way:
    // schema creation fails every time, and the file with its rows stays.
    std::filesystem::create_directories(m_dir.File("card"));
    {
        test::RawDb db(m_dbPath);
        db.Exec("CREATE TABLE Users (ID INTEGER, Name TEXT); INSERT INTO Users VALUES(9,'Kept');");
    }
    korvalin::test::LogCapture said;
    { System sys; EXPECT_FALSE(sys.GetDB().IsOpen()); }
    EXPECT_TRUE(AsideFiles().empty());
    test::RawDb db(m_dbPath);
    // Users is the sole entry, so nothing of the failed schema creation is left behind.
    EXPECT_EQ(db.Rows("SELECT name FROM sqlite_master"), (Rows{{"Users"}}));
    EXPECT_EQ(db.Rows("SELECT * FROM Users"), (Rows{{"9", "Kept"}}));
}

TEST_F(SystemTest, LockedFileIsWaitedForNeverReplaced)
{
    { System sys; }
    test::RawDb holder(m_dbPath);
    // EXCLUSIVE takes the lock at once, so the System below cannot even read the file until the
    // COMMIT. The inserted row later shows whether this very file was kept.
    holder.Exec("BEGIN EXCLUSIVE; INSERT INTO Users VALUES(null,'Busy',null,1,null);");
    // Taken on this thread because System is opened here, while the helper thread watches it.
    const pid_t opener = test::ThisThreadId();
    bool waited = false;
    std::thread release([&] {
        // The system database's connection has found the file locked and sleeps for it.
        waited = test::Eventually([&] { return test::AsleepInASleep(opener); });
        // Runs also when the wait was not observed; otherwise the lock would stay and the failure
        // would not show as waited being false.
        holder.Exec("COMMIT;");
    });
    {
        System sys;
        EXPECT_TRUE(sys.GetDB().IsOpen());
    }
    // The join comes before waited is read, so the two threads do not access it at the same time.
    release.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(AsideFiles().empty());
    test::RawDb db(m_dbPath);
    // The two first users and "Busy" make 3; a replaced file would have 2.
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM Users"), "3");
}

TEST(RunShellCommand, ArgumentVectorThroughRunner)
{
    ScriptedProcessRunner script;
    ScopedProcessRunner use(script);
    // The scripted runner answers this exact argument vector with exit code 0 and the given
    // output.
    script.Expect({"df", "/media/mmcblk0p1"}, 0, "Filesystem 1K-blocks\n/dev/mmcblk0p1 100\n");
    EXPECT_EQ(RunShellCommand({"df", "/media/mmcblk0p1"}), "Filesystem 1K-blocks\n/dev/mmcblk0p1 100\n");
    // A name with shell characters is one argument, never a command line.
    EXPECT_EQ(RunShellCommand({"df", "/media/x; rm -rf /"}), "");
    // Both calls reached the runner, the unexpected one too, and the check guards the index 1
    // below.
    ASSERT_EQ(script.Calls().size(), 2u);
    EXPECT_EQ(script.Calls()[1].argv, (std::vector<std::string>{"df", "/media/x; rm -rf /"}));
    EXPECT_EQ(RunShellCommand({}), "");
}

TEST(RunShellCommand, RealProgramsOutputWhole)
{
    EXPECT_EQ(RunShellCommand({"true"}), "");
    // The numbers 1 to 200 with their line ends make 18 + 270 + 404 = 692 bytes, and the last line
    // end has to be kept.
    const std::string out = RunShellCommand({"seq", "1", "200"});
    std::string expected;
    for (int i = 1; i <= 200; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_EQ(out, expected);
    // A program that cannot be started gives an empty text, the same as one that prints nothing.
    EXPECT_EQ(RunShellCommand({"/nonexistent/program"}), "");
}

} // namespace
} // namespace korvalin
