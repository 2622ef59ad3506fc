// *IDN? round trips per second through the SCPI server over loopback TCP,
// for 1 and 8 clients, beside a bare loopback server in the same run that
// answers each line with a fixed reply from one blocking thread per client:
// the cost of the socket round trip alone. The server's per-line console
// trace is part of its cost; run with standard output to /dev/null and
// --benchmark_out for the figures.

#include <benchmark/benchmark.h>

#include "core/config.h"
#include "core/config_keys.h"
#include "remote/scpi_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/init.h>
#include <wx/log.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;

namespace {

int g_scpiPort = 0;
int g_barePort = 0;

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends the line and reads until the reply's "\r\n"; false on a broken peer.
bool RoundTrip(int fd, const char* line, size_t n, char* buf, size_t cap)
{
    if (::send(fd, line, n, MSG_NOSIGNAL) != ssize_t(n))
        return false;
    size_t got = 0;
    for (;;) {
        const ssize_t r = ::recv(fd, buf + got, cap - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
        if (got >= 2 && buf[got - 2] == '\r' && buf[got - 1] == '\n')
            return true;
        if (got == cap)
            return false;
    }
}

void Run(benchmark::State& state, int port)
{
    const int fd = Connect(port);
    if (fd < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    static const char line[] = "*IDN?\n";
    char buf[512];
    for (auto _ : state)
        if (!RoundTrip(fd, line, sizeof line - 1, buf, sizeof buf)) {
            state.SkipWithError("round trip failed");
            break;
        }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

void BM_ScpiIdn(benchmark::State& state) { Run(state, g_scpiPort); }
void BM_BareLoopbackLine(benchmark::State& state) { Run(state, g_barePort); }

BENCHMARK(BM_ScpiIdn)->UseRealTime()->Threads(1)->Threads(8)->MinTime(1.0);
BENCHMARK(BM_BareLoopbackLine)->UseRealTime()->Threads(1)->Threads(8)->MinTime(1.0);

// The bare server: one blocking thread per connection, a fixed reply of the
// identity's length for every line.
int StartBareServer()
{
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 128) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    std::thread([ls] {
        for (;;) {
            const int fd = ::accept(ls, nullptr, nullptr);
            if (fd < 0)
                return;
            std::thread([fd] {
                static const char reply[] = "ORVA, 52 8100 ZZ,K7-0000,2.13.2\r\n";
                char buf[4096];
                for (;;) {
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    for (ssize_t i = 0; i < n; ++i)
                        if (buf[i] == '\n')
                            ::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
                }
                ::close(fd);
            }).detach();
        }
    }).detach();
    return ntohs(a.sin_port);
}

} // namespace

int main(int argc, char** argv)
{
    wxInitializer wx;
    wxLog::EnableLogging(false);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "korvalin-bench-scpi";
    std::filesystem::create_directories(dir);
    OpenConfig(wxString::FromUTF8((dir / "korvalin.ini").string()));
    WriteConfig(keys::kInstrumentBoardInfoFileName, wxString::FromUTF8((dir / "info").string()));
    WriteConfig(keys::kSCPIMaxSessions, 32);
    SCPI_Server::UseAnyFreePort();
    SCPI_Server::Connect(0, 0);
    SCPI_Server::WaitUntilState(SCPI_Server::kStateServing, 1000);
    g_scpiPort = SCPI_Server::GetBoundPort();
    g_barePort = StartBareServer();
    if (g_scpiPort <= 0 || g_barePort <= 0) {
        std::fprintf(stderr, "bench_scpi_idn: no server\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SCPI_Server::Disconnect();
    CloseConfig();
    std::filesystem::remove_all(dir);
    return 0;
}
