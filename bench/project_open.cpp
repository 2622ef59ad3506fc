// Opening a project (Project::GetDB, then CloseDB) of about 8 and 80 MiB of
// stored values, after a clean close and after one that was not (another
// program committed to the file since: the whole-file check runs), beside a
// bare SQLite open of the same file that reads its schema and closes it, in
// the same run. Reported: milliseconds per open and close of each and the
// ratios; the aim is a cleanly closed project of 80 MiB under 0.2 s.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "storage/project.h"

#include "seconds_reporter.h"

// After the wrapper, whose enums reuse names that sqlite3.h defines as macros.
#include <sqlite3.h>

using namespace korvalin;

namespace {

std::string g_root;
std::map<int, std::string> g_folders;

void Exec(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        std::fprintf(stderr, "set-up failed: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
}

// A project folder whose file holds about `mib` MiB of values.
const std::string& Folder(int mib)
{
    auto it = g_folders.find(mib);
    if (it != g_folders.end())
        return it->second;
    const std::string dir = g_root + "/p" + std::to_string(mib);
    std::filesystem::create_directories(dir);
    {
        Project project;
        project.SetFolder(wxString::FromUTF8(dir));
        project.CreateNewDB();
    }
    // A stored value takes about 64 bytes of table and index.
    const long rows = long(mib) * 1024 * 1024 / 64;
    const std::string sql = "INSERT INTO DPV (TaskID, MeasureID, Channel, DatatypeID, DataValue, DataSDev, DPID) "
                            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < " +
                            std::to_string(rows) +
                            ") SELECT 1, x / 12, x % 12, 2, x * 0.5, 0.01, x / 12 FROM c;";
    Exec(dir + "/project.db", sql.c_str());
    return g_folders[mib] = dir;
}

void Label(benchmark::State& state, const std::string& folder)
{
    const double mib = double(std::filesystem::file_size(folder + "/project.db")) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = mib;
}

// {MiB, last close clean}
void BM_ProjectOpen(benchmark::State& state)
{
    const std::string& folder = Folder(int(state.range(0)));
    const bool clean = state.range(1) != 0;
    Label(state, folder);
    {
        // A close by the program stamps the file closed cleanly.
        Project p;
        p.SetFolder(wxString::FromUTF8(folder));
        p.GetDB();
    }
    for (auto _ : state) {
        if (!clean) {
            state.PauseTiming();
            Exec(folder + "/project.db", "INSERT INTO Log (What) VALUES ('another program');");
            state.ResumeTiming();
        }
        Project p;
        p.SetFolder(wxString::FromUTF8(folder));
        benchmark::DoNotOptimize(p.GetDB().IsOpen());
        p.CloseDB();
    }
}

void BM_ProjectOpenBare(benchmark::State& state)
{
    const std::string& folder = Folder(int(state.range(0)));
    Label(state, folder);
    const std::string path = folder + "/project.db";
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

BENCHMARK(BM_ProjectOpen)->ArgsProduct({{8, 80}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectOpenBare)->Arg(8)->Arg(80)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    wxLog::EnableLogging(false);
    char tmpl[] = "/tmp/korvalin-bench-open-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    benchmark::Initialize(&argc, argv);
    bench::SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* mib : {"8", "80"}) {
        const double bare = reporter.withArgs[std::string("BM_ProjectOpenBare/") + mib];
        for (const char* clean : {"1", "0"}) {
            const double ours = reporter.withArgs[std::string("BM_ProjectOpen/") + mib + "/" + clean];
            if (ours > 0 && bare > 0)
                std::printf("%2s MiB, %s: open and close %.1f ms, bare open %.2f ms, ratio %.0f\n", mib,
                            *clean == '1' ? "closed cleanly" : "not closed cleanly", 1000 * ours, 1000 * bare,
                            ours / bare);
        }
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
