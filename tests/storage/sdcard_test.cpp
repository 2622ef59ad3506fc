/*
 * Runs the SD card check against scripted tool output and scripted dialog answers, so no device,
 * mount or format is involved. A scenario's lists are loaded into a process runner and a fake user
 * interface, which scoped objects install for the length of a block together with a manual clock.
 * The check then asks df, ls and mount about the card and puts its questions to the fake
 * interface. What is compared is the result, the dialogs shown and the commands that were started.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/process.h"
#include "projects_env.h"
#include "storage/sdcard.h"

namespace korvalin {
namespace {

const std::string kDfMounted =
    "Filesystem     1K-blocks  Used Available Use% Mounted on\n"
    "/dev/root        1000000 50000    950000   5% /\n"
    "/dev/mmcblk0p1   7000000   100   6999900   1% /media/mmcblk0p1\n";
const std::string kDfNotMounted =
    "Filesystem     1K-blocks  Used Available Use% Mounted on\n"
    "/dev/root        1000000 50000    950000   5% /\n";
const std::string kLsPresent = "/dev/mmcblk0p1\n";
const std::string kMountRw =
    "/dev/root on / type ext4 (rw,relatime)\n"
    "/dev/mmcblk0p1 on /media/mmcblk0p1 type vfat (rw,relatime,fmask=0022)\n";
const std::string kMountRo =
    "/dev/root on / type ext4 (rw,relatime)\n"
    "/dev/mmcblk0p1 on /media/mmcblk0p1 type vfat (ro,relatime,fmask=0022)\n";

const std::string kCorrupt =
    "SD card is corrupted. Need to make error check. Data can be lost during process. Continue?";
const std::string kFormat = "Need to format disk. All Data will be lost. Continue?";
// Ends with a space because it is put in front of the format question to form one message;
// kUnableToMount is used the same way.
const std::string kCheckFailed = "SD Card error check failed. ";
const std::string kUnableToMount = "Unable to mount SD Card. ";
const std::string kNewCard = "Unable to mount SD card. Insert new card and press OK";
const std::string kShutdown = "Do you want to shutdown and replace SD card?";
const std::string kMissing = "SD card is missing. Insert card and continue";

const std::vector<std::string> kDf{"df"};
const std::vector<std::string> kLs{"ls", "/dev/mmcblk0p1"};
const std::vector<std::string> kMountList{"mount"};
const std::vector<std::string> kFsck{"fsck.fat", "-A", "-v", "-l", "-a", "-t", "/dev/mmcblk0p1"};
const std::vector<std::string> kMkfs{"mkfs.fat", "/dev/mmcblk0p1"};
const std::vector<std::string> kUmount{"umount", "/dev/mmcblk0p1"};
const std::vector<std::string> kMountDev{"mount", "/dev/mmcblk0p1"};

// One run of the check: what the tools report, how the user replies, and what must come out.
// answers and dialogs run in parallel, one reply for each message, so a new step in a scenario
// needs an entry in both.
struct Scenario {
    const char* name;
    std::vector<std::string> df;     // answers in order; the last repeats
    std::vector<std::string> ls;     // empty: the device file is not there
    std::vector<std::string> mount;  // the mount table's listing
    std::vector<int> answers;
    // SD_CHECK_READ_WRITE stands for a card that was usable without a question. Once a dialog was
    // needed to get there, the result is SD_CHECK_READ_WRITE_NOW.
    int result;
    std::vector<std::string> dialogs;
    int checks;
    int formats;
};

class SDCardCheck : public test::ProjectsEnv {
protected:
    // Answers are queued per command line, so only the order among calls of the same command
    // matters, not how df, ls and mount are interleaved.
    void Script(ScriptedProcessRunner& runner, const Scenario& s)
    {
        for (const std::string& out : s.df)
            runner.Expect(kDf, 0, out);
        for (const std::string& out : s.ls)
            runner.Expect(kLs, 0, out);
        if (s.ls.empty())
            runner.Expect(kLs, 2, "");  // the error goes to standard error
        for (const std::string& out : s.mount)
            runner.Expect(kMountList, 0, out);
        // The repair tools succeed silently in every scenario. Whether a repair helped is
        // therefore told by the df and mount output that follows, as in the scenario where the
        // card is still read-only after a check that exited with 0.
        for (const auto& argv : {kFsck, kMkfs, kUmount, kMountDev})
            runner.Expect(argv, 0, "");
    }
};

TEST_F(SDCardCheck, EveryBranch)
{
    // In the new card scenario the answers are yes to formatting, OK to the new card, no to
    // formatting again and yes to the shutdown. The format question thus appears twice, but
    // formats is 1 because the second one was declined.
    const Scenario scenarios[] = {
        {"read-write at once", {kDfMounted}, {kLsPresent}, {kMountRw}, {}, SD_CHECK_READ_WRITE, {}, 0, 0},
        {"read-only, then repaired by the error check",
         {kDfMounted}, {kLsPresent}, {kMountRo, kMountRo, kMountRw},
         {DIALOG_ID_YES}, SD_CHECK_READ_WRITE_NOW, {kCorrupt}, 1, 0},
        {"still read-only after the check: format question, declined, shutdown",
         {kDfMounted}, {kLsPresent}, {kMountRo},
         {DIALOG_ID_YES, DIALOG_ID_NO, DIALOG_ID_YES}, SD_CHECK_SHUTDOWN,
         {kCorrupt, kCheckFailed + kFormat, kShutdown}, 1, 0},
        {"device without a mount: format at once",
         {kDfNotMounted, kDfNotMounted, kDfMounted}, {kLsPresent}, {kMountRw},
         {DIALOG_ID_YES}, SD_CHECK_READ_WRITE_NOW, {kUnableToMount + kFormat}, 0, 1},
        {"format leaves the card unusable: new card, then over again",
         {kDfNotMounted}, {kLsPresent}, {},
         {DIALOG_ID_YES, DIALOG_ID_OK, DIALOG_ID_NO, DIALOG_ID_YES}, SD_CHECK_SHUTDOWN,
         {kUnableToMount + kFormat, kNewCard, kUnableToMount + kFormat, kShutdown}, 0, 1},
        {"missing, cancelled, shutdown",
         {kDfNotMounted}, {}, {},
         {DIALOG_ID_CANCEL, DIALOG_ID_YES}, SD_CHECK_SHUTDOWN, {kMissing, kShutdown}, 0, 0},
        {"missing, then inserted",
         {kDfNotMounted, kDfMounted}, {}, {kMountRw},
         {DIALOG_ID_OK}, SD_CHECK_READ_WRITE_NOW, {kMissing}, 0, 0},
        {"no to the shutdown starts over from the corruption question",
         {kDfMounted}, {kLsPresent}, {kMountRo, kMountRo, kMountRo, kMountRo, kMountRw},
         {DIALOG_ID_NO, DIALOG_ID_NO, DIALOG_ID_YES}, SD_CHECK_READ_WRITE_NOW,
         {kCorrupt, kShutdown, kCorrupt}, 1, 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        ScriptedProcessRunner runner;
        Script(runner, s);
        // The scoped objects are declared after what they install and so are destroyed first; the
        // runner, interface and clock are never left installed after they are gone.
        ScopedProcessRunner runnerScope(runner);
        test::FakeUserInterface ui;
        ui.Answer({});
        for (int a : s.answers)
            ui.Answer({a});
        ScopedUserInterfaceCalls uiScope(ui);
        ManualClock clock;
        // Waiting moves this clock forward instead of taking real time, so the delay can be
        // measured below without slowing the test.
        clock.SetAutoAdvance(true);
        ScopedClock clockScope(clock);
        const auto start = clock.Now();

        EXPECT_EQ(SDCard::CheckAndValidate(nullptr), s.result);
        EXPECT_EQ(ui.Messages(), s.dialogs);
        // An answer left over would mean that the check stopped asking earlier than the scenario
        // describes.
        EXPECT_EQ(ui.AnswersLeft(), 0u);
        for (const auto& shown : ui.shown)
            EXPECT_EQ(shown.caption, "Error");
        EXPECT_EQ(runner.CallCount(kFsck), s.checks);
        EXPECT_EQ(runner.CallCount(kMkfs), s.formats);
        if (s.checks + s.formats == 0) {
            EXPECT_EQ(runner.CallCount(kUmount), 0);
            EXPECT_EQ(runner.CallCount(kMountDev), 0);
        }
        // Tools have to be started directly with their argument lists, not through a shell.
        for (const auto& call : runner.Calls())
            EXPECT_NE(call.argv[0], "sh");
        // Only the scenario where a missing card is inserted expects a wait of two seconds or
        // more; the others must stay below that. The size test comes first because a scenario
        // without answers has no dialogs[0] to look at.
        const bool waited = s.answers.size() == 1 && s.answers[0] == DIALOG_ID_OK && s.dialogs[0] == kMissing;
        EXPECT_EQ(clock.Now() - start >= std::chrono::seconds(2), waited);
    }
}

TEST_F(SDCardCheck, DialogStylesAndRepairOrder)
{
    ScriptedProcessRunner runner;
    runner.Expect(kDf, 0, kDfMounted);
    // Four read-only listings cover both rounds: no to the repair and no to the shutdown lead back
    // to the first question, and yes then starts the repair. The fifth listing, read-write, is
    // what lets the check succeed.
    for (int pass = 0; pass < 4; ++pass)
        runner.Expect(kMountList, 0, kMountRo);
    runner.Expect(kMountList, 0, kMountRw);
    ScopedProcessRunner runnerScope(runner);
    test::FakeUserInterface ui;
    ui.Answer({DIALOG_ID_NO, DIALOG_ID_NO, DIALOG_ID_YES});
    ScopedUserInterfaceCalls uiScope(ui);
    // The card's files are let go before the check: the log's project too.
    Log::SetProject(new Project);

    EXPECT_EQ(SDCard::CheckAndValidate(nullptr), SD_CHECK_READ_WRITE_NOW);
    ASSERT_EQ(ui.shown.size(), 3u);
    // The first dialog is the corruption question and the second the shutdown question. The
    // shutdown question has the same style when it follows the missing card dialog further down.
    EXPECT_EQ(ui.shown[0].style, 650);
    EXPECT_EQ(ui.shown[1].style, 1162);
    {
        // The access object is confined to this block, so it is released before the check runs a
        // second time.
        Log::ProjectAccess log;
        EXPECT_EQ(log.Get(), nullptr);
    }

    // The error check: unmount, unmount once more when still mounted, check, mount.
    std::vector<std::vector<std::string>> repairs;
    for (const auto& c : runner.Calls())
        if (c.argv != kDf && c.argv != kMountList)
            repairs.push_back(c.argv);
    // df goes on reporting the card as mounted, which is why the unmount is repeated. ls is not
    // filtered out of the list, so its absence shows that a mounted card is not looked up in /dev.
    EXPECT_EQ(repairs, (std::vector<std::vector<std::string>>{kUmount, kUmount, kFsck, kMountDev}));

    test::FakeUserInterface missingUi;
    missingUi.Answer({DIALOG_ID_CANCEL, DIALOG_ID_YES});
    ScopedUserInterfaceCalls missingScope(missingUi);
    // With nothing scripted, no tool reports the card, so the check takes it for missing.
    ScriptedProcessRunner none;
    ScopedProcessRunner noneScope(none);
    EXPECT_EQ(SDCard::CheckAndValidate(nullptr), SD_CHECK_SHUTDOWN);
    ASSERT_EQ(missingUi.shown.size(), 2u);
    EXPECT_EQ(missingUi.shown[0].style, 532);
    EXPECT_EQ(missingUi.shown[0].width, 300);
    EXPECT_EQ(missingUi.shown[1].style, 1162);
}

TEST_F(SDCardCheck, WithoutAUserInterfaceNothingIsRepaired)
{
    g_userInterfaceSeam.Set(nullptr);
    ScriptedProcessRunner runner;
    runner.Expect(kDf, 0, kDfMounted);
    runner.Expect(kMountList, 0, kMountRo);
    ScopedProcessRunner scope(runner);
    // Without anyone to ask, a read-only card leads straight to the shutdown result; neither the
    // check nor the format may run unconfirmed. A card that is already read-write, tried below,
    // needs no question and passes as usual.
    EXPECT_EQ(SDCard::CheckAndValidate(nullptr), SD_CHECK_SHUTDOWN);
    EXPECT_EQ(runner.CallCount(kFsck) + runner.CallCount(kMkfs) + runner.CallCount(kUmount), 0);

    runner.Clear();
    runner.Expect(kDf, 0, kDfMounted);
    runner.Expect(kMountList, 0, kMountRw);
    EXPECT_EQ(SDCard::CheckAndValidate(nullptr), SD_CHECK_READ_WRITE);
}

TEST(SDCard, ReadsTheToolsOutput)
{
    struct Case {
        std::string mount;
        int mode;
    };
    // The mode is read from the options of the card's own line. Options with neither rw nor ro
    // give SD_ACCESS_NONE, and so does mmcblk0p10, whose name merely begins with that of the card:
    // the device name has to match as a whole.
    const Case cases[] = {
        {kMountRw, SD_ACCESS_READ_WRITE},
        {kMountRo, SD_ACCESS_READ_ONLY},
        {"/dev/mmcblk0p1 on /media/mmcblk0p1 type vfat (sync)\n", SD_ACCESS_NONE},
        {"/dev/mmcblk0p10 on /media/x type vfat (rw,relatime)\n", SD_ACCESS_NONE},
        // Only the first line naming the card counts.
        {kMountRo + "/dev/mmcblk0p1 on /mnt type vfat (rw,relatime)\n", SD_ACCESS_READ_ONLY},
        {"", SD_ACCESS_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mount);
        ScriptedProcessRunner runner;
        runner.Expect(kMountList, 0, c.mount);
        ScopedProcessRunner scope(runner);
        EXPECT_EQ(SDCard::GetAccessMode(), c.mode);
    }
    ScriptedProcessRunner runner;
    ScopedProcessRunner scope(runner);
    EXPECT_FALSE(SDCard::IsMounted());  // a tool that cannot be started says nothing
    EXPECT_FALSE(SDCard::InDev());
    // The same rule holds for df: mmcblk0p12 shares the card's first characters but is another
    // partition, so it does not count as mounted.
    runner.Expect(kDf, 0, "/dev/mmcblk0p12 100 1 99 1% /media/other\n");
    EXPECT_FALSE(SDCard::IsMounted());
    runner.Clear();
    runner.Expect(kDf, 0, kDfMounted);
    EXPECT_TRUE(SDCard::IsMounted());
}

} // namespace
} // namespace korvalin
