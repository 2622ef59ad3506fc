/*
 * Checks how mounted sticks are recognised and how projects are copied to them and deleted, with
 * no real device involved: a stick is a plain directory plus a line in a text file that plays the
 * mount table. Copies run either in the calling thread or, when an observer is passed, in the
 * background. Tests of the latter wait for the end report and then for WaitForCopies before the
 * observer goes out of scope. Write failures are provoked by a file size limit or by sealing a
 * directory.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "projects_env.h"
#include "support/file_size_limit.h"

namespace fs = std::filesystem;

namespace korvalin {
namespace {

using test::FileSizeLimit;
using test::ReadTextFile;
using test::Std;
using test::WriteTextFile;
using test::Wx;

// A folder that takes no new entries and gives none up: read-only for an
// ordinary user, immutable for root (who ignores permissions).
class SealedDir {
public:
    // Sealing can fail, for instance on a file system without these flags or without the needed
    // privilege. Ok() then stays false, and the tests skip instead of reporting a wrong result.
    explicit SealedDir(const std::string& path) : m_path(path)
    {
        if (::geteuid() != 0) {
            m_ok = ::chmod(path.c_str(), 0555) == 0;
            return;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return;
        // The present flags are read first and written back with one bit added, so other
        // attributes of the folder survive.
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
    }
    // Undoes the seal, or the temporary tree could not be removed afterwards. A local object in a
    // test body is destroyed before TearDown runs, which gives the right order.
    ~SealedDir()
    {
        if (!m_ok)
            return;
        // Must take the same branch as the constructor, so the effective user may not change in
        // between. The mode becomes a fixed 0755, not the one the folder had before.
        if (::geteuid() != 0) {
            ::chmod(m_path.c_str(), 0755);
            return;
        }
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    bool Ok() const { return m_ok; }

private:
    // The folder is reopened by path when unsealing, so it must not be renamed while this object
    // lives.
    std::string m_path;
    bool m_ok = false;
};

// The callbacks may come from the copying thread, so they write under the mutex. The public fields
// are read without it, which is sound only after WaitEnded has returned true and no more callbacks
// follow.
class RecordingObserver : public CopyObserver {
public:
    void OnCopyProgress(uint64_t copied, uint64_t total) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        progress.emplace_back(copied, total);
    }
    void OnCopyEnded(bool ok, const wxString& error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ended = true;
        result = ok;
        message = Std(error);
        m_cv.notify_all();
    }
    bool WaitEnded()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers an end reported before the wait began as well as spurious wake-ups.
        // After 20 seconds without an end the result is false, so a hung copy fails the test
        // instead of blocking it.
        return m_cv.wait_for(lock, std::chrono::seconds(20), [this] { return ended; });
    }

    std::vector<std::pair<uint64_t, uint64_t>> progress;
    bool ended = false;
    bool result = false;
    std::string message;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

class Removable : public test::ProjectsEnv {
protected:
    // Replaces the whole table, so a second call forgets the mounts of the first.
    void Mounts(const std::string& text) const { WriteTextFile(mounts, text); }

    // A USB stick at media/<name>, listed in the mount table.
    std::string Stick(const std::string& name = "sda1") const
    {
        const std::string point = media + "/" + name;
        fs::create_directories(point);
        // The data card is listed along with the stick, as both would be on a running instrument.
        // Since the table is rewritten, only the stick made last counts as mounted.
        Mounts("/dev/mmcblk0p1 /media/mmcblk0p1 vfat rw,relatime 0 0\n/dev/" + name + " " + point +
               " vfat rw,relatime 0 0\n");
        return point;
    }

    std::unique_ptr<Project> Line()
    {
        std::unique_ptr<Project> p(Project::CreateNew("Line", "test"));
        EXPECT_TRUE(p);
        fs::create_directories(ProjectPath("Line") + "/RawData/1");
        // At 200000 bytes the file is larger than the 64 KiB limit used to imitate a full stick,
        // and large enough to dominate the progress figures.
        WriteTextFile(ProjectPath("Line") + "/RawData/1/raw_0001.bin", std::string(200000, 'r'));
        return p;
    }

    // Compares in one direction: whatever is in a must be in b with equal content, while extra
    // entries in b go unnoticed.
    static void ExpectSameTree(const std::string& a, const std::string& b)
    {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(a)) {
            const std::string rel = fs::relative(e.path(), a).string();
            SCOPED_TRACE(rel);
            // ASSERT leaves this helper only; the calling test carries on with the failure
            // recorded.
            ASSERT_TRUE(fs::exists(fs::path(b) / rel));
            if (e.is_regular_file()) {
                EXPECT_EQ(ReadTextFile(e.path().string()), ReadTextFile((fs::path(b) / rel).string()));
            }
        }
    }
};

// Recognition goes by mount point: it must lie below the media folder, and the configured card
// path itself counts as the card, with or without a trailing slash. The same stick listed twice is
// reported twice.
TEST_F(Removable, MountTables)
{
    struct Case {
        const char* table;
        std::vector<std::string> usb;
        bool card;
    };
    const Case cases[] = {
        {"/dev/sda1 /media/sda1 vfat rw 0 0\n/dev/sdb1 /media/sdb1 vfat rw 0 0\n", {"/media/sda1", "/media/sdb1"}, false},
        {"/dev/mmcblk0p1 /media/mmcblk0p1 vfat rw 0 0\n", {}, true},
        {"/dev/sdc1 /media/sdcard vfat rw 0 0\n", {"/media/sdcard"}, false},
        {"/dev/sda1 /media/sda1 vfat rw 0 0\n/dev/sda1 /media/sda1 vfat rw 0 0\n", {"/media/sda1", "/media/sda1"}, false},
        // A mount whose point only begins the card's path is not the card.
        {"/dev/mmcblk0 /media/mmcblk0 vfat rw 0 0\n/dev/sdb2 /media/mmcblk0p1x vfat rw 0 0\n", {}, false},
        {"/dev/mmcblk0p1 /media/mmcblk0p1/ vfat rw 0 0\n", {}, true},
        {"proc /proc proc rw 0 0\n/dev/sd /media/sd vfat rw 0 0\n", {}, false},
        {"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        // The tables above use literal paths, so the fixture's temporary media folder is replaced
        // by the one they name.
        WriteConfig(keys::kInstrumentMediaDirPath, wxT("/media"));
        Mounts(c.table);
        // The entry put in beforehand shows that results are appended and that the return value is
        // the length of the whole list: with two sticks it is 3.
        std::vector<std::string> list{"kept"};
        EXPECT_EQ(FindRemovableMediaList(list), int(c.usb.size()) + 1);
        list.erase(list.begin());
        EXPECT_EQ(list, c.usb);
        EXPECT_EQ(FindRemovableMedia(), int(c.usb.size()));
        EXPECT_EQ(IsDataCardMounted(), c.card);
    }
    // Mount tables write a space as the octal escape \040; the doubled backslash puts that escape,
    // not the space, into the text.
    EXPECT_EQ(ParseMountPoints("/dev/sda1 /media/my\\040stick vfat rw 0 0\n"),
              std::vector<std::string>{"/media/my stick"});

    // A missing table is no error: the list keeps its two entries, the count stays 2, and no card
    // is reported.
    fs::remove(mounts);
    std::vector<std::string> list{"a", "b"};
    EXPECT_EQ(FindRemovableMediaList(list), 2);
    EXPECT_FALSE(IsDataCardMounted());
}

TEST_F(Removable, CopyIntoAMissingTargetOnAMountedStick)
{
    const std::string stick = Stick();
    auto p = Line();
    // Neither Export nor Line exists yet, so the copy has to create both levels.
    const std::string target = stick + "/Export/Line";
    ASSERT_TRUE(p->CopyTo(Wx(target)));
    ExpectSameTree(ProjectPath("Line"), target);
    EXPECT_TRUE(fs::exists(target + "/project.db"));
    EXPECT_EQ(ReadTextFile(target + "/RawData/1/raw_0001.bin").size(), 200000u);

    // Again: files of the same name are replaced.
    WriteTextFile(target + "/project_name.txt", "stale");
    ASSERT_TRUE(p->CopyTo(Wx(target)));
    EXPECT_EQ(ReadTextFile(target + "/project_name.txt"), "Line");
}

// The run configuration names its folders relative to the working
// directory: the export folder "media/sda1" is on the stick mounted there.
TEST_F(Removable, ARelativePathIsOnTheStickBelowTheWorkingDirectory)
{
    const std::string stick = Stick();
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process and lies inside the temporary tree, so it
    // has to be restored before the test ends. The checks in between are EXPECTs, which do not
    // return early.
    fs::current_path(fs::path(media).parent_path());
    const std::string name = fs::path(media).filename().string();
    // The media folder named relative too, as the run configuration does.
    for (const std::string& mediaDir : {media, name}) {
        SCOPED_TRACE(mediaDir);
        WriteConfig(keys::kInstrumentMediaDirPath, Wx(mediaDir));
        EXPECT_TRUE(IsOnRemovableMedium(Wx(name + "/sda1")));
        // Dot-dot parts are resolved before the comparison, even through Export, which does not
        // exist: this path ends at sda1/Line on the stick, while the next one ends at the media
        // folder itself.
        EXPECT_TRUE(IsOnRemovableMedium(Wx(name + "/sda1/Export/../Line")));
        EXPECT_FALSE(IsOnRemovableMedium(Wx(name + "/sda1/..")));
        EXPECT_FALSE(IsOnRemovableMedium(Wx(name)));
        EXPECT_TRUE(IsOnRemovableMedium(Wx(stick)));
    }
    WriteConfig(keys::kInstrumentMediaDirPath, Wx(media));
    fs::current_path(before);
    EXPECT_TRUE(IsOnRemovableMedium(Wx(stick)));
}

TEST_F(Removable, NothingIsCopiedWhereNoStickIsMounted)
{
    const std::string stick = Stick("sda1");
    auto p = Line();
    const std::string unmounted = media + "/sdb1";  // plain folder of the card, no stick in it
    for (const std::string& target :
         {unmounted + "/Line", media + "/Line", stick + "/../sdb1/Line", Root() + "/Line", std::string("Line")}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(p->CopyTo(Wx(target)));
        RecordingObserver observer;
        // The refusal comes from the call itself, so no background copy starts and the observer
        // hears nothing. Waiting first gives a wrongly started copy time to show up.
        EXPECT_FALSE(p->CopyTo(Wx(target), &observer));
        Project::WaitForCopies();
        EXPECT_FALSE(observer.ended);
    }
    EXPECT_FALSE(fs::exists(unmounted));
    EXPECT_FALSE(fs::exists(media + "/Line"));
    EXPECT_FALSE(fs::exists(Root() + "/Line"));
}

TEST_F(Removable, CopyOntoAFullOrReadOnlyStickFails)
{
    const std::string stick = Stick();
    auto p = Line();
    {
        // Files cannot grow past 65536 bytes within this block, so the 200000-byte raw file fails
        // part way. The braces lift the limit again before the next attempt.
        FileSizeLimit full(64 * 1024);
        EXPECT_FALSE(p->CopyTo(Wx(stick + "/Line")));
    }
    {
        FileSizeLimit full(64 * 1024);
        RecordingObserver observer;
        // Starting succeeds here, because the stick is mounted; the failure emerges later, through
        // OnCopyEnded and with a message.
        ASSERT_TRUE(p->CopyTo(Wx(stick + "/Line"), &observer));
        ASSERT_TRUE(observer.WaitEnded());
        Project::WaitForCopies();
        EXPECT_FALSE(observer.result);
        EXPECT_FALSE(observer.message.empty());
    }
    // Whatever the failed copies left must go before sealing, since a sealed folder gives up no
    // entries and the last check expects no Line there.
    fs::remove_all(stick + "/Line");
    SealedDir sealed(stick);
    if (!sealed.Ok())
        GTEST_SKIP() << "cannot make a read-only folder here";
    EXPECT_FALSE(p->CopyTo(Wx(stick + "/Line")));
    EXPECT_FALSE(fs::exists(stick + "/Line"));
}

TEST_F(Removable, BackgroundCopyReportsProgressAndEnd)
{
    const std::string stick = Stick();
    auto p = Line();
    RecordingObserver observer;
    ASSERT_TRUE(p->CopyTo(Wx(stick + "/Line"), &observer));
    ASSERT_TRUE(observer.WaitEnded());
    Project::WaitForCopies();
    EXPECT_TRUE(observer.result) << observer.message;
    ASSERT_FALSE(observer.progress.empty());
    uint64_t last = 0;
    for (const auto& step : observer.progress) {
        // Progress may repeat a value but must not step back.
        EXPECT_GE(step.first, last);
        last = step.first;
    }
    EXPECT_EQ(observer.progress.back().first, observer.progress.back().second);
    // Database and name file are copied too, so the total can exceed the raw file's size but not
    // fall below it.
    EXPECT_GE(last, 200000u);
    ExpectSameTree(ProjectPath("Line"), stick + "/Line");
}

TEST_F(Removable, DeleteRemovesAndUnlists)
{
    auto p = Line();
    auto other = std::unique_ptr<Project>(Project::CreateNew("Other", "test"));
    wxDateTime changed;
    EXPECT_TRUE(p->GetDBModificationTime(changed));
    EXPECT_TRUE(changed.IsValid());

    ASSERT_TRUE(p->Delete());
    EXPECT_FALSE(fs::exists(ProjectPath("Line")));
    // Deleting also empties the object, so its later calls have no folder to work on.
    EXPECT_TRUE(p->GetDirectoryPath().empty());
    EXPECT_TRUE(p->GetDisplayName().empty());
    EXPECT_FALSE(p->GetDBModificationTime(changed));
    ProjectArray list;
    ASSERT_EQ(Project::GetProjectList(list, true), 1);
    EXPECT_EQ(Std(list[0].GetDisplayName()), "Other");

    // A project object without a folder deletes nothing.
    Project empty;
    EXPECT_FALSE(empty.Delete());
    EXPECT_TRUE(fs::is_directory(projects));
}

TEST_F(Removable, FailedDeleteKeepsTheProjectListed)
{
    auto p = Line();
    // The raw file inside cannot be removed, which makes the deletion fail deep in the tree. The
    // project must then keep its name and its place in the list.
    SealedDir sealed(ProjectPath("Line") + "/RawData/1");
    if (!sealed.Ok())
        GTEST_SKIP() << "cannot protect a folder here";
    EXPECT_FALSE(p->Delete());
    EXPECT_EQ(Std(p->GetDisplayName()), "Line");
    ProjectArray list;
    ASSERT_EQ(Project::GetProjectList(list, true), 1);
    EXPECT_EQ(Std(list[0].GetDisplayName()), "Line");
}

} // namespace
} // namespace korvalin
