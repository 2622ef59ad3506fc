/*
 * Exercises small helpers one by one: file name repair, the cache of created directories, scaling
 * between raw counts and physical values, event data, build texts, memory figures and lap times.
 * Most tests are tables of inputs and expected results or short sequences on a fresh object. The
 * directory tests share a cache that outlives a single test, so their fixture empties it before
 * and after each one. Files are made in temporary folders that vanish with the test.
 */
#include "core/utils.h"

#include "test_utils_helpers.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace korvalin;
using korvalin::test::TempDir;

namespace {

// The flag is the expected return value, which tells whether the name had to be altered.
struct FixCase {
    const wchar_t* in;
    const wchar_t* out;
    bool changed;
};

TEST(FixFileName, ReplacesForbiddenAndUnsafeNames)
{
    // Each bad character becomes one underscore, so nine of them give nine. Dots are replaced only
    // where they are the whole name: ".." turns into "__", while "../../etc" loses just its
    // slashes.
    const FixCase cases[] = {
        { L"a/b:c", L"a_b_c", true },
        { L"ab c.txt", L"ab c.txt", false },
        { L"*?\\/:\"<>|", L"_________", true },
        { L"M\u00e4rz \u00e9t\u00e9", L"M\u00e4rz \u00e9t\u00e9", false },   // non-ASCII letters stay
        { L"a..b", L"a..b", false },
        { L"..hidden", L"..hidden", false },
        { L"", L"_", true },
        { L".", L"_", true },
        { L"..", L"__", true },
        { L"line\nbreak\ttab\x1b", L"line_break_tab_", true },
        { L"del\x7f", L"del_", true },
        { L"../../etc", L".._.._etc", true },
    };
    for (const FixCase& c : cases) {
        // The name is repaired in place, hence a copy that can be compared afterwards.
        wxString name(c.in);
        EXPECT_EQ(FixFileName(name), c.changed) << wxString(c.in);
        EXPECT_EQ(name, wxString(c.out)) << wxString(c.in);
    }
}

// Clearing on both sides keeps a remembered path from answering for a folder that another test has
// removed.
class DirCache : public ::testing::Test {
protected:
    void SetUp() override { ClearDirCache(); }
    void TearDown() override { ClearDirCache(); }
    TempDir m_tmp;
};

TEST_F(DirCache, RemembersCreatedDirectoryUntilCleared)
{
    const std::string dir = m_tmp.File("a/b/c");
    EXPECT_TRUE(EnsureDirExists(dir, true));
    EXPECT_TRUE(fs::is_directory(dir));

    // Removed behind the cache's back, so the next answer shows whether the disk was looked at.
    fs::remove_all(m_tmp.File("a"));
    EXPECT_TRUE(EnsureDirExists(dir, true)) << "answer comes from the cache";
    EXPECT_FALSE(fs::exists(dir)) << "the cache does not touch the file system";

    ClearDirCache();
    EXPECT_TRUE(EnsureDirExists(dir, false));
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(DirCache, FailureIsNotRemembered)
{
    // A regular file where a parent folder should be: creation fails.
    korvalin::test::WriteTextFile(m_tmp.File("blocker"), "x");
    const std::string dir = m_tmp.File("blocker/sub");
    EXPECT_FALSE(EnsureDirExists(dir, true));
    // The second failure shows that the first was not stored as a success; the success after the
    // blocker is gone shows that it was not stored as a failure either.
    EXPECT_FALSE(EnsureDirExists(dir, true));

    fs::remove(m_tmp.File("blocker"));
    EXPECT_TRUE(EnsureDirExists(dir, true));
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST_F(DirCache, FileDirectoryHasItsOwnEntry)
{
    const std::string dir = m_tmp.File("p");
    ASSERT_TRUE(EnsureDirExists(dir, true));
    // With the folder gone, whether it reappears tells a cached answer from real work in the calls
    // below.
    fs::remove_all(dir);

    // Cached as "<dir>/" rather than "<dir>", so this call builds it again.
    EXPECT_TRUE(EnsureFileDirExists(wxFileName(dir + "/project.db"), true));
    EXPECT_TRUE(fs::is_directory(dir));

    fs::remove_all(dir);
    EXPECT_TRUE(EnsureFileDirExists(wxFileName(dir + "/other.db"), true)) << "same directory, cached";
    EXPECT_FALSE(fs::exists(dir));

    // A bare file name lives in the working directory.
    EXPECT_TRUE(EnsureFileDirExists(wxFileName("project.db"), true));
}

// Eight threads build the same four levels at once. A thread that finds a level just made by
// another must treat that as success.
TEST_F(DirCache, ConcurrentCallersAllSucceed)
{
    const std::string dir = m_tmp.File("x/y/z/w");
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { ok += EnsureDirExists(dir, true) ? 1 : 0; });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(Scale, ConvertsAndClampsToConverterRange)
{
    // Physical is (raw - offset) * factor, so 12 gives (12 - 10) * 2 = 4, or 24 when the offset is
    // left out.
    const Scale s(2.0, 10.0);
    EXPECT_DOUBLE_EQ(s.ToPhysical(12), 4.0);
    EXPECT_DOUBLE_EQ(s.ToPhysical(12, true), 24.0);
    EXPECT_DOUBLE_EQ(s.ToPhysical(12.5), 5.0);

    // The way back divides by the factor and then adds the offset: 4 / 2 + 10 = 12. Results are
    // held to -8388608..8388607, so 16777214 / 2 lands exactly on the top, and 16777216 / 2 =
    // 8388608 is cut back to it.
    struct { double physical; bool noOffset; int raw; } cases[] = {
        { 4.0, false, 12 },
        { 1e9, false, 8388607 },
        { -1e9, false, -8388608 },
        { 5.5, true, 2 },            // 2.75 truncated
        { -5.5, true, -2 },          // truncated towards zero
        { 16777214.0, true, 8388607 },
        { 16777216.0, true, 8388607 },   // one count above the top
        { -16777216.0, true, -8388608 },
        { -16777218.0, true, -8388608 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.ToRaw(c.physical, c.noOffset), c.raw) << c.physical << " noOffset=" << c.noOffset;

    // With a factor of zero, 0/0 is not a number and must give 0, while 1/0 is infinite and clamps
    // to the top.
    Scale zero(0.0, 0.0);
    EXPECT_EQ(zero.ToRaw(0.0), 0) << "0/0 must not become an arbitrary count";
    EXPECT_EQ(zero.ToRaw(1.0), 8388607);
    zero.SetFactor(0.5);
    zero.SetOffset(-1.0);
    // 1 / 0.5 - 1 = 1, so the setters take effect on the next conversion.
    EXPECT_EQ(zero.ToRaw(1.0), 1);
}

TEST(EventClass, CopiesShareTheDataBuffer)
{
    EventClass original(3, "Seq");
    EXPECT_EQ(original.data.GetDataLen(), 0u);
    EXPECT_EQ(original.data.GetBufSize(), 1024u);

    // A copy is not independent: a byte appended through it shows up in the original, so code that
    // needs its own data must copy the bytes.
    EventClass copy = original;
    copy.data.AppendByte('x');
    EXPECT_EQ(original.data.GetDataLen(), 1u);
    EXPECT_EQ(static_cast<const char*>(original.data.GetData())[0], 'x');

    const EventClass none;
    EXPECT_EQ(none.eventClass, 0);
    EXPECT_TRUE(none.eventClassId.empty());
}

TEST(BuildInfo, Texts)
{
    EXPECT_STREQ(GetVersionString(), "2.13.2");
    EXPECT_STRNE(GetBuildDate(), "");
    // Set for the build, counted from a git checkout, or empty (start-up leaves it out).
    const std::string number = GetBuildNumber();
    // An empty number passes as well, since a search in an empty string finds nothing.
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
}

TEST(MemoryReport, ReadsSevenNumbersAndKeepsPartialReads)
{
    TempDir tmp;
    MemoryReport r;
    korvalin::test::WriteTextFile(tmp.File("statm"), "100 20 3 4 0 50 0\n");
    ASSERT_TRUE(ReadMemoryReport(r, tmp.File("statm").c_str()));
    EXPECT_EQ(r.size, 100);
    EXPECT_EQ(r.resident, 20);
    EXPECT_EQ(r.shared, 3);
    EXPECT_EQ(r.text, 4);
    // The data figure is the sixth number of the line, after one that is not checked here.
    EXPECT_EQ(r.data, 50);

    MemoryReport partial;
    // A value no file here supplies, so that an untouched field can be recognised after the short
    // read.
    partial.data = -7;
    korvalin::test::WriteTextFile(tmp.File("short"), "9 8 7");
    EXPECT_FALSE(ReadMemoryReport(partial, tmp.File("short").c_str()));
    EXPECT_EQ(partial.size, 9);
    EXPECT_EQ(partial.shared, 7);
    EXPECT_EQ(partial.data, -7);

    EXPECT_FALSE(ReadMemoryReport(partial, tmp.File("missing").c_str()));

    MemoryReport self;
    // Called without a path it reports on the running process, which must have some memory
    // resident.
    EXPECT_TRUE(ReadMemoryReport(self));
    EXPECT_GT(self.resident, 0);
}

TEST(LapTime, TextShowsLapAndTotal)
{
    LapTimer t(1000);
    EXPECT_EQ(LapTimeText(t, 1500), "dt= 500ms t= 500");
    // Marking moves only the start of the lap. At 1512 the lap is 1512 - 1500 = 12, while the
    // total still runs from 1000 and is 512.
    t.Mark(1500);
    EXPECT_EQ(LapTimeText(t, 1512), "dt=  12ms t= 512");
    // Producing a text does not mark: the lap still counts from 1500. Numbers are padded to four
    // places, and longer ones widen the text instead of being cut.
    EXPECT_EQ(LapTimeText(t, 13500), "dt=12000ms t=12500");
}

}  // namespace
