// A measure reaches the project file in one commit that syncs once, whole
// or not at all wherever the process dies; and the whole-file check at
// opening runs exactly when the file was not closed cleanly.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "storage/result.h"
#include "support/log_capture.h"
#include "values_test_env.h"
#include "file_ops_recorder.h"

namespace korvalin::test {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

class MeasureCommitTest : public ValuesTest {
protected:
    // The project file as it is now, closed cleanly, to start each round from.
    void KeepPristine()
    {
        m_project->CloseDB();
        fs::copy_file(Db(), m_dir.File("pristine.db"), fs::copy_options::overwrite_existing);
    }
    void RestorePristine()
    {
        for (const char* side : {"-wal", "-shm", "-journal"})
            fs::remove(Db() + side);
        fs::copy_file(m_dir.File("pristine.db"), Db(), fs::copy_options::overwrite_existing);
    }

    // Runs fn in a child process and returns its exit status; what the
    // child writes into the pipe is put into reply.
    int InChild(const std::function<void(int fd)>& fn, std::string* reply = nullptr)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            fn(fds[1]);
            _exit(0);
        }
        close(fds[1]);
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            if (reply)
                reply->append(buf, size_t(n));
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    }

    std::unique_ptr<FileOpsRecorder> m_recorder;
};

// The rows of a measure (its Measures row, its datapoint marks, the Ready
// flag) and its values are in the file together or not at all, wherever in
// its commit the process is killed; a commit that returned is kept.
TEST_F(MeasureCommitTest, AMeasureKilledAtAnyWriteOfItsCommitLeavesItsRowsAndValuesTogetherOrNeither)
{
    Datapoint* dp = m_protocol->Add(*m_task, Quad(0, 1, 2, 3));
    m_task->Build_ABMN(m_protocol);
    const int measure = m_project->ReserveMeasure(1, *m_task);
    ASSERT_GT(measure, 0);
    // Values enough for several pages.
    Result result(measure);
    for (int ch = 1; ch <= 14; ++ch) {
        ASSERT_TRUE(result.SetChannelDPID(ch, dp->GetID()));
        for (int type = 1; type <= 12; ++type) {
            DPV v;
            v.TaskID = m_taskId;
            v.MeasureID = measure;
            v.DPID = dp->GetID();
            v.Channel = ch;
            v.DatatypeID = type;
            v.DataValue = 100.0 + type + ch * 0.001;
            ASSERT_TRUE(result.AddChannelValue(ch, v));
        }
    }
    const int valueRows = 14 * 12;
    KeepPristine();

    // Stores the measure; killed before the kill-th write into the log (0: never).
    auto store = [&](int kill) {
        return [&, kill](int fd) {
            auto& recorder = *new FileOpsRecorder;  // the child ends without closing
            m_project->GetDB();
            recorder.Clear();
            int logWrites = 0;
            recorder.beforeWrite = [&](const std::string& path) {
                if (EndsWith(path, "-wal") && ++logWrites == kill)
                    raise(SIGKILL);
            };
            const int stored = m_task->SetDatapointsMeasured({dp}, 1, measure, &result);
            recorder.beforeWrite = nullptr;
            const auto log = recorder.Of("-wal");
            const auto file = recorder.Of("project.db");
            const std::string counts = std::to_string(stored) + " " + std::to_string(log.writes) + " " +
                                       std::to_string(log.syncs) + " " + std::to_string(file.writes) + " " +
                                       std::to_string(file.syncs);
            if (write(fd, counts.data(), counts.size()) != ssize_t(counts.size()))
                _exit(2);
        };
    };
    auto stored = [&] {
        RawDb db(Db());
        EXPECT_EQ(db.Scalar("PRAGMA integrity_check;"), "ok");
        const std::string m = std::to_string(measure);
        return std::vector<std::string>{db.Scalar("SELECT count(*) FROM Measures WHERE ID=" + m),
                                        db.Scalar("SELECT count(*) FROM DP_MEASURE WHERE MeasureID=" + m),
                                        db.Scalar("SELECT Ready FROM DP_ABMN WHERE ID=" + std::to_string(dp->GetID())),
                                        db.Scalar("SELECT count(*) FROM DPV WHERE MeasureID=" + m)};
    };
    const std::vector<std::string> none = {"0", "0", "0", "0"};
    const std::vector<std::string> whole = {"1", "1", "1", std::to_string(valueRows)};

    // A whole commit: one sync of the log, nothing written into the file
    // itself (that waits for a checkpoint); the process ends without closing.
    std::string reply;
    ASSERT_EQ(InChild(store(0), &reply), 0);
    int ok = 0, logWrites = 0, logSyncs = 0, fileWrites = 0, fileSyncs = 0;
    ASSERT_EQ(std::sscanf(reply.c_str(), "%d %d %d %d %d", &ok, &logWrites, &logSyncs, &fileWrites, &fileSyncs), 5)
        << reply;
    EXPECT_EQ(ok, 1);
    // The first commit into a fresh log syncs the log's header as well.
    EXPECT_LE(logSyncs, 2);
    EXPECT_EQ(fileWrites, 0);
    EXPECT_EQ(fileSyncs, 0);
    ASSERT_GT(logWrites, 4) << "a commit of several pages";
    EXPECT_EQ(stored(), whole);

    for (int kill = 1; kill <= logWrites; ++kill) {
        RestorePristine();
        const int status = InChild(store(kill));
        ASSERT_TRUE(WIFSIGNALED(status)) << "write " << kill << ": status " << status;
        EXPECT_EQ(stored(), none) << "killed before write " << kill << " of " << logWrites;
    }
}

// The whole-file check reads every page in use; a file closed cleanly by its last
// connection and not written since opens with a few reads.
TEST_F(MeasureCommitTest, OnlyAFileNotClosedCleanlyIsReadWholeAtOpeningAndItsDamageIsReported)
{
    m_project->CloseDB();
    m_recorder = std::make_unique<FileOpsRecorder>();
    {
        RawDb db(Db());
        db.Exec("INSERT INTO DPV (TaskID, MeasureID, DataValue) WITH RECURSIVE c(x) AS "
                "(SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 6000) SELECT 1, x, x * 0.5 FROM c;");
    }
    const long pages = long(fs::file_size(Db()) / 4096);
    ASSERT_GT(pages, 30);

    // Opens the project once more and says how many reads of the file that took.
    auto readsAtOpening = [&](Project& project) {
        m_recorder->Clear();
        project.SetFolder(wxString::FromUTF8(m_dir.File("projects/p1")));
        project.GetDB();
        return m_recorder->Of("project.db").reads;
    };
    auto closeCleanly = [&] {
        Project p;
        readsAtOpening(p);
        p.CloseDB();
    };
    auto killedWhileOpen = [&] {
        InChild([&](int) {
            Project p;
            p.SetFolder(wxString::FromUTF8(m_dir.File("projects/p1")));
            p.InsertSession(m_taskId);
            raise(SIGKILL);
        });
    };

    struct Case {
        const char* what;
        std::function<void()> before;
        bool readWhole;
    } cases[] = {
        {"closed cleanly", closeCleanly, false},
        {"killed while open", killedWhileOpen, true},
        {"written by another program after a clean close",
         [&] {
             closeCleanly();
             RawDb(Db()).Exec("INSERT INTO DPV (TaskID, MeasureID) VALUES (1, 1);");
         },
         true},
    };
    for (const Case& c : cases) {
        c.before();
        Project opened;
        const long reads = readsAtOpening(opened);
        EXPECT_FALSE(opened.IsDamaged()) << c.what;
        if (c.readWhole)
            EXPECT_GE(reads, pages * 3 / 4) << c.what;
        else
            EXPECT_LT(reads, pages / 4) << c.what;
        // A second connection of the program shares the first one's verdict.
        Project second;
        EXPECT_LT(readsAtOpening(second), pages / 4) << c.what;
        EXPECT_TRUE(second.GetDB().IsOpen()) << c.what;
    }

    // Damage after a kill is found: the last pages become random bytes.
    killedWhileOpen();
    std::string bytes = ReadTextFile(Db());
    std::mt19937 random(74);
    for (size_t i = bytes.size() - 8 * 4096; i < bytes.size(); ++i)
        bytes[i] = char(random());
    WriteTextFile(Db(), bytes);
    Project damaged;
    korvalin::test::LogCapture said;
    damaged.SetFolder(wxString::FromUTF8(m_dir.File("projects/p1")));
    damaged.GetDB();
    const std::string err = said.Text();
    EXPECT_TRUE(damaged.IsDamaged());
    EXPECT_NE(err.find(Db() + " is damaged"), std::string::npos) << err;
    damaged.CloseDB();
    // And found again at the next opening: a damaged file is never stamped.
    Project again;
    again.SetFolder(wxString::FromUTF8(m_dir.File("projects/p1")));
    again.GetDB();
    EXPECT_TRUE(again.IsDamaged());
}

} // namespace
} // namespace korvalin::test
