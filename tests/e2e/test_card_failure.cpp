// A survey whose data card stops taking writes: full, read-only, pulled, or
// nearly full by the free-space check. The card is a folder on the test's own
// file system; the project database reaches it through an SQLite file layer
// that fails the writes as the card's file system would (a full one refuses
// what would grow a file, with ENOSPC; a read-only one refuses every write
// and every new file, with EROFS). The survey must stop at the first measure
// the card did not take, keep what it stored, say so once, and go on from
// there when measured again.

#include "sim_survey.h"
#include "support/log_capture.h"

#include "core/exception.h"
#include "core/operator_question.h"
#include "core/repeat_report.h"
#include "devices/instrument.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace korvalin {
namespace {

namespace fs = std::filesystem;

// ---- the card's file layer ----------------------------------------------------

enum class CardState { kSound, kFull, kReadOnly };

class CardVfs {
public:
    // Files whose path starts with folder are on the card.
    explicit CardVfs(const std::string& folder)
    {
        s_folder = folder;
        s_state = CardState::kSound;
        m_base = sqlite3_vfs_find(nullptr);
        s_base = m_base;
        m_vfs.iVersion = 2;
        m_vfs.szOsFile = int(sizeof(File)) + m_base->szOsFile;
        m_vfs.mxPathname = m_base->mxPathname;
        m_vfs.zName = "korvalin-test-card";
        m_vfs.xOpen = Open;
        m_vfs.xDelete = Delete;
        m_vfs.xAccess = [](sqlite3_vfs*, const char* n, int f, int* r) { return s_base->xAccess(s_base, n, f, r); };
        m_vfs.xFullPathname = [](sqlite3_vfs*, const char* n, int size, char* out) {
            return s_base->xFullPathname(s_base, n, size, out);
        };
        m_vfs.xDlOpen = [](sqlite3_vfs*, const char* n) { return s_base->xDlOpen(s_base, n); };
        m_vfs.xDlError = [](sqlite3_vfs*, int n, char* m) { s_base->xDlError(s_base, n, m); };
        m_vfs.xDlSym = [](sqlite3_vfs*, void* h, const char* s) { return s_base->xDlSym(s_base, h, s); };
        m_vfs.xDlClose = [](sqlite3_vfs*, void* h) { s_base->xDlClose(s_base, h); };
        m_vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) { return s_base->xRandomness(s_base, n, out); };
        m_vfs.xSleep = [](sqlite3_vfs*, int us) { return s_base->xSleep(s_base, us); };
        m_vfs.xCurrentTime = [](sqlite3_vfs*, double* t) { return s_base->xCurrentTime(s_base, t); };
        m_vfs.xGetLastError = [](sqlite3_vfs*, int n, char* m) { return s_base->xGetLastError(s_base, n, m); };
        m_vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) { return s_base->xCurrentTimeInt64(s_base, t); };
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~CardVfs()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_base, 1);
    }
    CardVfs(const CardVfs&) = delete;
    CardVfs& operator=(const CardVfs&) = delete;

    static void Set(CardState state) { s_state = state; }

private:
    // The layer's file: the base VFS's file follows it in the same block.
    struct File {
        sqlite3_file base;
        bool onCard;
        sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static File* Of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static bool OnCard(const char* name) { return name && std::string(name).rfind(s_folder, 0) == 0; }

    static int Refused(int code, int err)
    {
        errno = err;
        return code;
    }

    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        File* f = Of(file);
        f->base.pMethods = nullptr;
        f->onCard = OnCard(name);
        if (f->onCard && s_state.load() == CardState::kReadOnly && (flags & SQLITE_OPEN_CREATE) &&
            !fs::exists(name))
            return Refused(SQLITE_CANTOPEN, EROFS);
        const int rc = s_base->xOpen(s_base, name, f->Real(), flags, outFlags);
        if (rc == SQLITE_OK)
            f->base.pMethods = &kMethods;
        return rc;
    }
    static int Delete(sqlite3_vfs*, const char* name, int syncDir)
    {
        if (OnCard(name) && s_state.load() == CardState::kReadOnly)
            return Refused(SQLITE_IOERR_DELETE, EROFS);
        return s_base->xDelete(s_base, name, syncDir);
    }

    static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        File* f = Of(file);
        if (f->onCard) {
            const CardState state = s_state.load();
            if (state == CardState::kReadOnly)
                return Refused(SQLITE_IOERR_WRITE, EROFS);
            if (state == CardState::kFull) {
                // Blocks the file has already are rewritten; a new one is refused.
                sqlite3_int64 size = 0;
                f->Real()->pMethods->xFileSize(f->Real(), &size);
                if (offset + amount > size)
                    return Refused(SQLITE_FULL, ENOSPC);
            }
        }
        return f->Real()->pMethods->xWrite(f->Real(), data, amount, offset);
    }
    static int Truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        File* f = Of(file);
        if (f->onCard && s_state.load() == CardState::kReadOnly)
            return Refused(SQLITE_IOERR_TRUNCATE, EROFS);
        return f->Real()->pMethods->xTruncate(f->Real(), size);
    }
    static int Close(sqlite3_file* file)
    {
        sqlite3_file* real = Of(file)->Real();
        return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    }

    static inline const sqlite3_io_methods kMethods = {
        1,
        Close,
        [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) { return Of(f)->Real()->pMethods->xRead(Of(f)->Real(), d, n, o); },
        Write,
        Truncate,
        [](sqlite3_file* f, int flags) { return Of(f)->Real()->pMethods->xSync(Of(f)->Real(), flags); },
        [](sqlite3_file* f, sqlite3_int64* s) { return Of(f)->Real()->pMethods->xFileSize(Of(f)->Real(), s); },
        [](sqlite3_file* f, int l) { return Of(f)->Real()->pMethods->xLock(Of(f)->Real(), l); },
        [](sqlite3_file* f, int l) { return Of(f)->Real()->pMethods->xUnlock(Of(f)->Real(), l); },
        [](sqlite3_file* f, int* r) { return Of(f)->Real()->pMethods->xCheckReservedLock(Of(f)->Real(), r); },
        [](sqlite3_file* f, int op, void* a) { return Of(f)->Real()->pMethods->xFileControl(Of(f)->Real(), op, a); },
        [](sqlite3_file* f) { return Of(f)->Real()->pMethods->xSectorSize(Of(f)->Real()); },
        [](sqlite3_file* f) { return Of(f)->Real()->pMethods->xDeviceCharacteristics(Of(f)->Real()); },
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

    static inline std::string s_folder;
    static inline std::atomic<CardState> s_state{CardState::kSound};
    static inline sqlite3_vfs* s_base = nullptr;
    sqlite3_vfs m_vfs{};
    sqlite3_vfs* m_base = nullptr;
};

// ---- the operator -------------------------------------------------------------

// Answers every question with stop and keeps its text.
class Operator : public OperatorAnswerer {
public:
    int AnswerQuestion(const OperatorQuestion& q) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(q.text);
        return MEASURE_ERROR_STOP;
    }
    std::vector<wxString> Texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    std::mutex m_mutex;
    std::vector<wxString> m_texts;
};

// The data card's free space as the instrument reads it: plenty until low.
std::atomic<bool> g_spaceLow{false};
bool FreeSpace(const wxString&, std::int64_t* freeBytes)
{
    *freeBytes = g_spaceLow ? kMinFreeDataCardBytes - 1 : std::int64_t(8) << 30;
    return true;
}

void QuickSettings(AcqSettings& s) { test::QuickSurveySettings(s); }

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string IntegrityCheck(const test::SimSurvey& survey)
{
    std::string text;
    survey.ForEachRow("PRAGMA integrity_check", [&](sqlite3_stmt* st) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        text += t ? reinterpret_cast<const char*>(t) : "";
    });
    return text;
}

enum class Fault { kFull, kReadOnly, kPulled, kSpaceLow, kRawRefused };

struct Case {
    const char* name;
    Fault fault;
    CardFault said;     // the words the operator is shown
    const char* line;   // the one console line of the fault
};

// Named in the test list by its case (its bytes hold addresses).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CardFailureSurvey : public test::SurveyTest, public ::testing::WithParamInterface<Case> {};

constexpr int kStoredBeforeFault = 25;

TEST_P(CardFailureSurvey, StopsAtTheFirstMeasureNotStoredAndSaysSoOnce)
{
    const Case& c = GetParam();
    m_folder = test::Folder(c.name);
    const std::string card = m_folder + "/p1";
    CardVfs vfs(card);
    Operator op;
    ScopedInstall<g_operatorAnswererSeam> answerer(op);
    g_spaceLow = false;
    ScopedInstall<g_freeSpaceQuerySeam> space(*FreeSpace);
    ResetRepeatReports();

    // The clock runs fast, but not so fast that a loaded machine holding
    // the measuring threads off for a few real milliseconds puts a reading
    // seconds of instrument time late (the instrument runs them at a
    // real-time priority): the test is about the card, not the timing.
    test::SimSurvey survey(m_folder, sim::DefaultSimFieldLayout(), 50.0);
    // The raw sample files are written only where that case needs them.
    const bool raw = c.fault == Fault::kRawRefused;
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), test::ShippedProtocol("line64_wenner.xml"),
                              [raw](AcqSettings& s) {
                                  QuickSettings(s);
                                  s.Fullwaveform = raw;
                              }),
              "");
    const int total = survey.Count("SELECT COUNT(*) FROM DP_ABMN");
    ASSERT_GT(total, kStoredBeforeFault * 4);
    ASSERT_TRUE(survey.StartThreads());

    // The card fails once the survey has stored some datapoints.
    std::atomic<bool> done{false};
    std::atomic<int> storedAtFault{-1};
    std::thread fault([&] {
        while (!done) {
            const int stored = survey.Count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0");
            if (stored >= kStoredBeforeFault) {
                storedAtFault = stored;
                switch (c.fault) {
                case Fault::kFull: CardVfs::Set(CardState::kFull); break;
                case Fault::kReadOnly: CardVfs::Set(CardState::kReadOnly); break;
                case Fault::kPulled: {
                    // All of it at once, as a card pulled out: removed in
                    // place, the program could meet a folder half gone (or
                    // make a file in it while the removal runs).
                    const std::string gone = card + ".pulled";
                    fs::rename(card, gone);
                    fs::remove_all(gone);
                    break;
                }
                case Fault::kSpaceLow: g_spaceLow = true; break;
                case Fault::kRawRefused:
                    // A plain file where the raw-data folder was: no raw file opens.
                    fs::rename(card + "/RawData", card + "/RawData.moved");
                    std::ofstream(card + "/RawData") << "x";
                    break;
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    korvalin::test::LogCapture said;
    const bool ended = survey.Measure();
    done = true;
    fault.join();
    const std::string err = said.Text();
    ASSERT_TRUE(ended) << err;
    ASSERT_GE(storedAtFault.load(), kStoredBeforeFault) << "the survey ended before the card failed";
    EXPECT_FALSE(MeasureMgr::IsRunning());

    // One message, in the words for the fault.
    const std::vector<wxString> told = op.Texts();
    ASSERT_EQ(told.size(), 1u) << err;
    EXPECT_EQ(told[0], CardFaultText(c.said));
    // One console line for the fault, however many writes met it, and
    // the free-space check stops before any write fails.
    EXPECT_EQ(Count(err, c.line), 1u) << err;
    EXPECT_EQ(Count(err, "Storage: "), 1u) << err;
    if (c.fault == Fault::kRawRefused) {
        // The raw stream's file or the measure's phase list, whichever the
        // measure in flight creates first.
        const size_t at = err.find(c.line);
        const std::string said = at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
        EXPECT_NE(said.find("Analyzer: Failed to create file "), std::string::npos) << err;
    }
    if (c.fault == Fault::kSpaceLow)
        EXPECT_EQ(err.find("wxSQLite3 EXCEPTION"), std::string::npos) << err;
    else
        EXPECT_LE(Count(err, "wxSQLite3 EXCEPTION"), 2u) << err;

    if (c.fault == Fault::kPulled) {
        // Nothing made where the card was.
        EXPECT_FALSE(fs::exists(card)) << err;
        return;
    }
    CardVfs::Set(CardState::kSound);
    g_spaceLow = false;
    if (raw) {
        fs::remove(card + "/RawData");
        fs::rename(card + "/RawData.moved", card + "/RawData");
    }

    // What was stored stays, whole: a datapoint is ready exactly when its
    // value is there, and the survey stopped within the measure in flight.
    EXPECT_EQ(IntegrityCheck(survey), "ok");
    const int stored = survey.Count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0");
    EXPECT_GE(stored, storedAtFault.load());
    EXPECT_LT(stored, total);
    EXPECT_EQ(survey.Count("SELECT COUNT(DISTINCT v.DPID) FROM DPV v WHERE v.DatatypeID = 2"), stored);
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM DP_ABMN d WHERE d.Ready <> 0 AND d.ID NOT IN "
                           "(SELECT DPID FROM DPV WHERE DatatypeID = 2)"),
              0);
    const auto log = survey.LogTexts();
    EXPECT_EQ(std::find(log.begin(), log.end(), "Measuring done"), log.end());

    // With the card sound again the survey goes on from the first datapoint
    // not stored and ends with every one stored once, over the 100 ohm-m earth.
    if (c.fault == Fault::kReadOnly)
        return;
    ASSERT_TRUE(survey.Measure());
    EXPECT_EQ(op.Texts().size(), 1u);
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready = 0"), 0);
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM (SELECT DPID FROM DPV WHERE DatatypeID = 2 GROUP BY DPID "
                           "HAVING COUNT(*) <> 1)"),
              0);
    const auto rows = survey.Resistivities();
    EXPECT_EQ(int(rows.size()), total);
    int off = 0;
    for (const auto& r : rows)
        if (std::fabs(r.value - 100.0) > 0.1 && ++off <= 5)
            ADD_FAILURE() << "datapoint " << r.dpid << ": " << r.value;
    EXPECT_EQ(IntegrityCheck(survey), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Card, CardFailureSurvey,
    ::testing::Values(Case{"full", Fault::kFull, CardFault::kFull, "Storage: the data card is full"},
                      Case{"readonly", Fault::kReadOnly, CardFault::kReadOnly,
                           "Storage: the data card cannot be written"},
                      Case{"pulled", Fault::kPulled, CardFault::kMissing, "Storage: the data card is missing"},
                      Case{"spacelow", Fault::kSpaceLow, CardFault::kFull, "Storage: the data card is full"},
                      Case{"rawrefused", Fault::kRawRefused, CardFault::kOther,
                           "Storage: a write to the data card failed: "}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvalin
