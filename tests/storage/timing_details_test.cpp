/*
 * Checks how timing entries become a text table, how a project switches its own trace on and off,
 * and how the log slot takes over projects. The table test runs on a manual clock, so its times
 * are exact. The project test goes through the same entries and file writing, with the log placed
 * in the project's folder. The slot is shared static state, so its test empties it at the start
 * and again at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/clock.h"
#include "storage/log_slot.h"
#include "storage/project.h"
#include "storage/timing_details.h"
#include "storage_test_util.h"

namespace korvalin {
namespace {

using namespace std::chrono_literals;

TEST(TimingDetails, IntervalTable)
{
    ManualClock clock;
    ScopedClock scope(clock);
    test::TempDir dir;
    TimingDetails t;
    t.Add("A");
    clock.Advance(12500us);
    t.Add("B");
    clock.Advance(1487500us);
    t.Add("C");
    const std::string path = dir.File("timingdetails.log");
    t.Write(path.c_str());
    // The columns are index, start, end, duration and message, in milliseconds since the first
    // entry. An entry ends where the next begins: B starts at 12.5 and lasts 1487.5, up to 1500.
    // The last entry has no successor, so its duration is 0.
    const std::string table =
        "0\t     0.000\t-\t    12.500\t    12.500\tA\n"
        "1\t    12.500\t-\t  1500.000\t  1487.500\tB\n"
        "2\t  1500.000\t-\t  1500.000\t     0.000\tC\n";
    EXPECT_EQ(test::ReadTextFile(path), table);
    // The entries stay: a second write appends the whole table again.
    t.Write(path.c_str());
    EXPECT_EQ(test::ReadTextFile(path), table + table);

    TimingDetails one;
    one.Add("only");
    const std::string onePath = dir.File("one.log");
    one.SetDefaultPath(onePath.c_str());
    // A null path selects the default path set just before.
    one.Write(nullptr);
    EXPECT_EQ(test::ReadTextFile(onePath), "0\t     0.000\t-\t     0.000\t     0.000\tonly\n");

    TimingDetails none;
    const std::string nonePath = dir.File("none.log");
    none.Write(nonePath.c_str());
    EXPECT_EQ(test::ReadTextFile(nonePath), "");
    none.Write(dir.File("missing/x.log").c_str());  // cannot be opened: lost quietly
}

TEST(TimingDetails, ProjectTraceOnlyWhileOn)
{
    test::TempDir dir;
    Project p;
    p.SetFolder(wxString::FromUTF8(dir.Path().c_str()));
    const std::string log = dir.File("timingdetails.log");

    p.AddTimingDetail("off %d", 1);
    p.WriteTimingDetails();
    EXPECT_TRUE(p.GetTimingDetails().Entries().empty());
    EXPECT_FALSE(std::filesystem::exists(log));

    p.EnableTimingDetails();
    p.AddTimingDetail("step %d", 2);
    p.AddTimingDetail("%s", std::string(300, 'x').c_str());
    ASSERT_EQ(p.GetTimingDetails().Entries().size(), 2u);
    EXPECT_EQ(p.GetTimingDetails().Entries()[0].message, "step 2");
    // The 300 characters are cut to 255, so a longer message is shortened and not rejected.
    EXPECT_EQ(p.GetTimingDetails().Entries()[1].message, std::string(255, 'x'));

    // Copies start with an empty trace that is off.
    Project copy(p);
    EXPECT_FALSE(copy.IsTimingDetailsOn());
    EXPECT_TRUE(copy.GetTimingDetails().Entries().empty());

    // Closing writes the collected entries and then turns the trace off, so the later write leaves
    // the file as it is.
    p.CloseTimingDetails();
    EXPECT_FALSE(p.IsTimingDetailsOn());
    const std::string written = test::ReadTextFile(log);
    EXPECT_NE(written.find("\tstep 2\n"), std::string::npos);
    p.WriteTimingDetails();
    EXPECT_EQ(test::ReadTextFile(log), written);
}

TEST(LogSlot, HoldsOneProjectAtATime)
{
    Log::SetProject(nullptr);
    {
        Log::ProjectAccess access;
        EXPECT_EQ(access.Get(), nullptr);
    }
    test::TempDir dir;
    // The slot takes ownership in SetProject, so the test never deletes its projects. Each access
    // made before a change of project ends in its own block and cannot outlive what it points to.
    auto* first = new Project;
    first->SetFolder(wxString::FromUTF8(dir.Path().c_str()));
    ASSERT_TRUE(first->GetDB().IsOpen());
    Log::SetProject(first);
    Log::SetProject(first);  // the same one again is kept, not destroyed
    {
        Log::ProjectAccess access;
        EXPECT_EQ(access.Get(), first);
        EXPECT_TRUE(access.Get()->GetDB().IsOpen());
    }
    // The copy must be made while the first project still lives, since the next call destroys it.
    auto* second = new Project(*first);
    Log::SetProject(second);  // destroys the first (and closes its connection)
    {
        Log::ProjectAccess access;
        EXPECT_EQ(access.Get(), second);
    }
    Log::SetProject(nullptr);
    Log::ProjectAccess access;
    EXPECT_EQ(access.Get(), nullptr);
}

} // namespace
} // namespace korvalin
