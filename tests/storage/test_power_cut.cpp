// Measures appended by a process that is killed at random moments: every
// reopen finds a sound file in which each measure is complete or absent.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "storage/result.h"
#include "values_test_env.h"

namespace korvalin::test {
namespace {

constexpr int kChannels = 14;
constexpr int kTypesPerChannel = 6;
// Channels run from 0 to 14, so a complete measure has 15 * 6 = 90 rows in DPV.
constexpr int kValuesPerMeasure = (kChannels + 1) * kTypesPerChannel;

// Runs in the child: appends measures until it is killed.
// One byte on the pipe after each stored measure lets the parent choose
// its moment among the measures.
[[noreturn]] void AppendForever(const std::string& folder, int taskId, int firstMeasure, int notifyFd)
{
    // Opened inside the child, because an SQLite connection must not be carried across a fork.
    Project project;
    project.SetFolder(wxString::FromUTF8(folder));
    for (int mid = firstMeasure;; ++mid) {
        Result r(mid);
        for (int ch = 0; ch <= kChannels; ++ch) {
            r.SetChannelDPID(ch, ch + 1);
            for (int t = 1; t <= kTypesPerChannel; ++t) {
                DPV v;
                v.TaskID = taskId;
                v.MeasureID = mid;
                v.DPID = ch + 1;
                v.Channel = ch;
                v.DatatypeID = t;
                // The value shows where it came from: measure 5, channel 3 gives 5.03.
                v.DataValue = mid + ch * 0.01;
                r.AddChannelValue(ch, v);
            }
        }
        auto reading = std::make_unique<MultimeterReading>();
        reading->instrumentId = wxT("meter");
        r.AddExternal(ExternalReading(std::move(reading), 0, 1, mid));
        // _exit skips the cleanup copied from the parent, such as exit handlers. The exit code
        // also makes the parent's WIFSIGNALED check fail, so an error here is not taken for a
        // kill.
        if (!r.AppendToDatabase(&project, taskId, nullptr, false))
            _exit(3);
        const char stored = 1;
        if (write(notifyFd, &stored, 1) != 1)
            _exit(4);
    }
}

TEST_F(ValuesTest, MeasuresSurviveAKillAtAnyMomentWholeOrNotAtAll)
{
    const std::string folder = m_dir.File("projects/p1");
    // Closed before the first fork, so that no child inherits an open connection.
    m_project->CloseDB();
    // The fixed seed repeats the chosen delays, but where a kill lands still depends on the
    // machine's timing.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> measuresFirst(0, 2);
    std::uniform_int_distribution<int> delayUs(0, 20000);
    int next = 1;
    int killedWhileRunning = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3); ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            AppendForever(folder, m_taskId, next, fds[1]);
        }
        // The parent must give up its write end; otherwise read() would block forever instead of
        // returning 0 once the child is gone.
        close(fds[1]);
        // Some rounds kill while the connection opens, most during a later measure.
        for (int k = measuresFirst(random); k > 0; --k) {
            char c;
            if (read(fds[0], &c, 1) != 1)
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        // The kill comes before the read end is closed. The other way round, the child could die
        // of SIGPIPE, which WIFSIGNALED would accept as well.
        kill(child, SIGKILL);
        close(fds[0]);
        int status = 0;
        // Waits until the child is really gone, so its file locks are released before the file is
        // opened.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own, status " << status;
        ++killedWhileRunning;

        RawDb db(Db());
        ASSERT_EQ(db.Scalar("PRAGMA integrity_check;"), "ok") << "round " << round;
        for (const auto& row : db.Rows("SELECT MeasureID, count(*) FROM DPV GROUP BY MeasureID;"))
            ASSERT_EQ(row[1], std::to_string(kValuesPerMeasure)) << "measure " << row[0] << ", round " << round;
        // Together with the next check this ties each measure to one external reading: none
        // without values, and equal numbers on both sides.
        ASSERT_EQ(db.Scalar("SELECT count(*) FROM ExternalData WHERE MeasureID NOT IN (SELECT MeasureID FROM DPV);"),
                  "0");
        ASSERT_EQ(db.Scalar("SELECT count(DISTINCT MeasureID) FROM DPV;"),
                  db.Scalar("SELECT count(*) FROM ExternalData;"));
        // The next number comes from the file, not from the bytes on the pipe, since a child may
        // be killed after the commit but before its byte. With no measure stored yet, the number
        // stays as it was.
        const std::string last = db.Scalar("SELECT max(MeasureID) FROM DPV;");
        if (last != "<null>")
            next = std::stoi(last) + 1;
    }
    RecordProperty("stored_measures", next - 1);

    // These guard against an empty success, where too few kills happened or no measure was stored
    // to be checked.
    EXPECT_GT(killedWhileRunning, 10);
    EXPECT_GT(next, 1) << "no measure was ever stored";
}

} // namespace
} // namespace korvalin::test
