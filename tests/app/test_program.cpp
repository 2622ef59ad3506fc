// The korvalin program as a whole: started the way scripts/run starts it, on
// the simulated instrument in a temporary folder, and stopped by a signal.

#include "../remote/scpi_clients.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#include <atomic>
#include <thread>
#include <cmath>
#include <map>
#include <regex>

namespace fs = std::filesystem;

namespace {

// A guard against a program that hangs, not a synchronisation: every wait
// below ends on the line it waits for or at the program's end.
constexpr int kGuardMs = 60000;

// The program ended with status 0 through its exit road once, with every
// database closed.
void ExpectOneCleanExit(int status, const std::string& out)
{
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    size_t exits = 0;
    for (size_t at = out.find("Korvalin exit..."); at != std::string::npos; at = out.find("Korvalin exit...", at + 1))
        ++exits;
    EXPECT_EQ(exits, 1u) << out;
    EXPECT_EQ(out.find("database still open"), std::string::npos) << out;
}

// The program with its standard output and error on one pipe and its standard
// input on another that the test keeps open (the console reads it).
class Program {
public:
    ~Program()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
        if (m_in >= 0)
            ::close(m_in);
    }

    // prefix: a program that starts the instrument's (another user's rights).
    bool Start(const fs::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& prefix = {})
    {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            if (::chdir(dir.c_str()) != 0)
                ::_exit(126);
            std::vector<std::string> copy = prefix;
            copy.push_back(KORVALIN_PROGRAM);
            copy.insert(copy.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
        return m_pid > 0;
    }

    // The same with the console on a pseudo-terminal, as on an operator's
    // terminal: standard input, output and error on its slave side.
    bool StartOnTerminal(const fs::path& dir, const std::vector<std::string>& args)
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        const char* slaveName = ::ptsname(master);
        if (!slaveName)
            return false;
        const std::string slave = slaveName;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);
            if (fd < 0)
                ::_exit(125);
            termios t{};
            if (::tcgetattr(fd, &t) == 0) {
                t.c_lflag &= ~static_cast<tcflag_t>(ECHO); // the output holds what the program writes only
                ::tcsetattr(fd, TCSANOW, &t);
            }
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fd > 2)
                ::close(fd);
            if (::chdir(dir.c_str()) != 0)
                ::_exit(126);
            std::vector<char*> argv;
            std::string program = KORVALIN_PROGRAM;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        m_out = master;
        m_in = ::dup(master);
        return m_pid > 0;
    }

    // Sends a console line and reads until text has appeared after it.
    bool Command(const std::string& line, const std::string& text)
    {
        const size_t from = m_output.size();
        if (!Send(line + "\n"))
            return false;
        while (m_output.find(text, from) == std::string::npos) {
            if (!ReadSome())
                return false;
        }
        return true;
    }

    bool WaitFor(const std::string& text, size_t from = 0)
    {
        while (m_output.find(text, from) == std::string::npos) {
            if (!ReadSome())
                return false;
        }
        return true;
    }

    // Reads to the end of the output and reaps the program.
    int Finish()
    {
        while (ReadSome()) {
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return status;
    }

    bool Send(const std::string& text)
    {
        return ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    pid_t Pid() const { return m_pid; }
    const std::string& Output() const { return m_output; }

    // Fills the output pipe to the brim from this side, as a reader that has
    // stopped taking anything leaves it: the program's next write would block.
    bool StallOutput()
    {
        const int fd = ::open(("/proc/self/fd/" + std::to_string(m_out)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const std::string filler(4096, '.');
        while (::write(fd, filler.data(), filler.size()) > 0) {
        }
        const bool full = errno == EAGAIN;
        ::close(fd);
        return full;
    }

    // Whether the program ends within the guard time, without reading its
    // output meanwhile; reaps it and then reads what is left.
    bool EndsUnread(int* status)
    {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        if (pidfd < 0)
            return false;
        pollfd p{pidfd, POLLIN, 0};
        const bool ended = ::poll(&p, 1, kGuardMs) == 1;
        ::close(pidfd);
        if (!ended)
            return false;
        *status = Finish();
        return true;
    }

    // Takes the program's output in while a client works beside it, so that
    // a full pipe never stalls the program.
    void DrainWhile(const std::atomic<bool>& busy)
    {
        while (busy) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                return;
            m_output.append(buf, static_cast<size_t>(n));
        }
    }

private:
    bool ReadSome()
    {
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, kGuardMs) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_output.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_output;
};

// Files a process holds open, by their paths.
std::vector<std::string> OpenFiles(pid_t pid)
{
    std::vector<std::string> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : fs::directory_iterator(dir, fs::directory_options::skip_permission_denied)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(e.path(), ec);
        if (!ec)
            out.push_back(target.string());
    }
    return out;
}

// Processes whose parent is pid.
std::vector<int> ChildrenOf(pid_t pid)
{
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: the command may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid)
            out.push_back(std::stoi(name));
    }
    return out;
}

// A loopback port nobody listens on now.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// One command on the SCPI server and its reply line. The server says that it
// starts its service just before it listens, so a refused connection is
// tried again at once, within the guard time.
std::string AskScpi(int port, const std::string& command)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            break;
        const int err = errno;
        ::close(fd);
        if (err != ECONNREFUSED || std::chrono::steady_clock::now() > until)
            return "connect failed: " + std::string(std::strerror(err));
    }
    const std::string line = command + "\n";
    std::string reply;
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char c;
        pollfd p{fd, POLLIN, 0};
        while (reply.find('\n') == std::string::npos && ::poll(&p, 1, kGuardMs) > 0 && ::read(fd, &c, 1) == 1)
            reply += c;
    }
    ::close(fd);
    return reply;
}

std::string QueryText(const fs::path& db, const char* sql)
{
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return "cannot open";
    }
    // The program may be writing: wait for its transaction, as a reader on the card would.
    sqlite3_busy_timeout(h, 10000);
    std::string result;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            result += t ? reinterpret_cast<const char*>(t) : "";
            result += "\n";
        }
    } else {
        result = std::string("error: ") + sqlite3_errmsg(h);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return result;
}

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvalin_app_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // As scripts/run lays out its run folder.
        fs::copy_file(fs::path(KORVALIN_SOURCE_DIR) / "config/korvalin-sim.ini", m_dir / "korvalin-sim.ini");
        fs::create_directories(m_dir / "share/data");
        fs::copy_file(KORVALIN_SIM_FPGA_IMAGE, m_dir / "share/data/fpga_k7.rbf");
        fs::create_directories(m_dir / "field");
        for (const char* f : {"default.ini", "line.ini"})
            fs::copy_file(fs::path(KORVALIN_SOURCE_DIR) / "config/field" / f, m_dir / "field" / f);
        fs::create_directories(m_dir / "instrument");
        fs::copy_file(fs::path(KORVALIN_SOURCE_DIR) / "config/instrument/serial_number",
                      m_dir / "instrument/serial_number");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::vector<std::string> Args(std::vector<std::string> extra = {})
    {
        std::vector<std::string> a = {"--config_file=korvalin-sim.ini", "--no_gui"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    void SetConfig(const std::string& group, const std::string& key, const std::string& value)
    {
        const fs::path ini = m_dir / "korvalin-sim.ini";
        std::ifstream in(ini);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string line = key + "=";
        const size_t at = text.find(line, text.find("[" + group + "]"));
        ASSERT_NE(at, std::string::npos) << group << "/" << key;
        text.replace(at, text.find('\n', at) - at, line + value);
        std::ofstream(ini) << text;
    }

    std::string ConfigText() const
    {
        std::ifstream in(m_dir / "korvalin-sim.ini");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Every database under the run folder, with no journal left beside it.
    std::vector<fs::path> Databases()
    {
        std::vector<fs::path> dbs;
        for (const auto& e : fs::recursive_directory_iterator(m_dir)) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find("-journal"), std::string::npos) << "left behind: " << e.path();
            EXPECT_EQ(name.find("-wal"), std::string::npos) << "left behind: " << e.path();
            if (e.path().extension() == ".db")
                dbs.push_back(e.path());
        }
        return dbs;
    }

    // Starts the program, waits until it is up, checks what it holds, stops it
    // with sig and checks that it went down cleanly.
    void UpAndDownBy(int sig, int scpiPort = 0) { UpAndDown([sig](Program& p) { return ::kill(p.Pid(), sig) == 0; }, scpiPort); }

    template <class Stop>
    void UpAndDown(Stop stop, int scpiPort = 0)
    {
        Program p;
        ASSERT_TRUE(p.Start(m_dir, Args(scpiPort > 0 ? std::vector<std::string>{"--scpi", std::to_string(scpiPort)}
                                                     : std::vector<std::string>{})));
        const bool freshCard = !fs::exists(m_dir / "media/mmcblk0p1");
        ASSERT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << p.Output();
        // A simulated card is a folder of this machine: made when missing, and said so.
        EXPECT_EQ(p.Output().find("Simulated data card: the folder media/mmcblk0p1 did not exist and was made\n") !=
                      std::string::npos,
                  freshCard)
            << p.Output();
        if (scpiPort > 0) {
            ASSERT_TRUE(p.WaitFor("scpi: start service at port " + std::to_string(scpiPort))) << p.Output();
            const std::string idn = AskScpi(scpiPort, "*IDN?");
            EXPECT_GE(idn.size(), 3u) << idn;
            // Maker, model, the serial number of the run folder, the version.
            EXPECT_NE(idn.find(",K7-SIM-0001,"), std::string::npos) << idn;
            EXPECT_EQ(idn.substr(idn.size() >= 2 ? idn.size() - 2 : 0), "\r\n") << idn;
        } else {
            EXPECT_EQ(p.Output().find("scpi:"), std::string::npos) << "a server without a port";
        }

        // Up: the measuring log's project database is open, nothing was
        // started as a program of its own.
        const std::vector<std::string> open = OpenFiles(p.Pid());
        bool projectDb = false;
        for (const std::string& f : open)
            projectDb = projectDb || (f.find("/projects/") != std::string::npos && f.size() > 3 &&
                                      f.compare(f.size() - 3, 3, ".db") == 0);
        EXPECT_TRUE(projectDb) << "no project database open while running";
        EXPECT_TRUE(ChildrenOf(p.Pid()).empty());

        ASSERT_TRUE(stop(p));
        const int status = p.Finish();
        const std::string& out = p.Output();
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find("Korvalin exit..."), std::string::npos) << out;
        EXPECT_EQ(out.find("database still open"), std::string::npos) << out;
        EXPECT_EQ(out.find("not every worker thread stopped"), std::string::npos) << out;
        EXPECT_EQ(out.find("not terminated"), std::string::npos) << out;

        const std::vector<fs::path> dbs = Databases();
        ASSERT_FALSE(dbs.empty());
        bool started = false;
        for (const fs::path& db : dbs) {
            EXPECT_EQ(QueryText(db, "PRAGMA integrity_check;"), "ok\n") << db;
            if (db.parent_path().parent_path().filename() == "projects")
                started = started || QueryText(db, "SELECT WhatEnglish FROM Log;").find("Started") != std::string::npos;
        }
        EXPECT_TRUE(started) << "no \"Started\" row in the measuring log";
    }

    // The line survey's field as the test lays it out: relay-board electrodes
    // 1-64 one metre apart on a half-space of rho ohm-m, good contacts.
    void WriteLineField(double rho)
    {
        std::ofstream(m_dir / "field/line.ini") << "[Earth]\nModel = halfspace\nResistivity = " << rho
                                                << "\n[Signal]\nNoise = 0\n[Electrodes]\nContact = 300\n"
                                                   "Board 1-64 = 0 0 0 / 1 0 0\n";
        fs::create_directories(m_dir / "protocols");
        for (const char* f : {"line64_internal.xml", "line64_dipole_dipole.xml"})
            fs::copy_file(fs::path(KORVALIN_SOURCE_DIR) / "config/protocols" / f, m_dir / "protocols" / f);
        SetConfig("Sim", "ClockScale", "4");
    }

    struct Listed {
        int measureId = -1;
        std::vector<double> rho; // the App.Res values, ohm-m
        std::map<int, int> rowsByMeasure; // "A" only
        bool answered = false;  // the console answered at all
    };

    static double InOhmMetres(double v, const std::string& unit)
    {
        if (unit.rfind("k", 0) == 0)
            return v * 1e3;
        if (unit.rfind("M", 0) == 0)
            return v * 1e6;
        if (unit.rfind("m", 0) == 0)
            return v * 1e-3;
        return v;
    }

    // The values "A" lists: the task's last 100, each with its measure. A
    // running survey is nearly always between the start of one measure and
    // its values, so "R" (the latest measure) seldom has any to show.
    static Listed ListAll(Program& p)
    {
        Listed l;
        const size_t from = p.Output().size();
        if (!p.Command("A", "\n>"))
            return l;
        l.answered = true;
        const std::string out = p.Output().substr(from);
        std::istringstream lines(out);
        std::string line;
        std::smatch m;
        const std::regex row(
            "^ *([0-9]+) +[0-9]+ +[0-9]+ +(.+?) +\\S+ +[0-9a-f]{4,} +(\\S+) +(\\S*) +\\S+ +-?[0-9]+\\s*$");
        while (std::getline(lines, line)) {
            if (!std::regex_match(line, m, row))
                continue;
            const int id = std::stoi(m[1]);
            ++l.rowsByMeasure[id];
            if (m[2] != "App.Res")
                continue;
            l.rho.push_back(InOhmMetres(std::stod(m[3]), m[4]));
            l.measureId = std::max(l.measureId, id);
        }
        return l;
    }

    // The values "R" lists for the latest measure.
    static Listed ListRecent(Program& p)
    {
        Listed l;
        const size_t from = p.Output().size();
        if (!p.Command("R", "\n>"))
            return l;
        l.answered = true;
        const std::string out = p.Output().substr(from);
        std::smatch m;
        if (std::regex_search(out, m, std::regex("latest measure \\(id=(-?[0-9]+)\\)")))
            l.measureId = std::stoi(m[1]);
        std::istringstream lines(out);
        std::string line;
        const std::regex row("^ *[0-9]+ +[0-9]+ +(\\S+) +\\S+ +[0-9a-f]{4,} +(\\S+) +(\\S*) +\\S+\\s*$");
        while (std::getline(lines, line)) {
            if (!std::regex_match(line, m, row))
                continue;
            if (m[1] != "App.Res")
                continue;
            l.rho.push_back(InOhmMetres(std::stod(m[2]), m[3]));
        }
        return l;
    }

    // P, T, S and m on the console, then "R" until it lists the values of a
    // stored measure (each look waits for the console's answer).
    Listed SurveyUntilValuesListed(Program& p)
    {
        EXPECT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << p.Output();
        EXPECT_TRUE(p.WaitFor("\n>")) << p.Output();
        EXPECT_TRUE(p.Command("P survey", "Created project: survey")) << p.Output();
        EXPECT_TRUE(p.Command("T line1 line64_internal.xml line64_dipole_dipole.xml 1 0 0 0 0 0", "Created task (ID = "))
            << p.Output();
        EXPECT_TRUE(p.Command("S 0", "Created new station (ID = ")) << p.Output();
        const size_t started = p.Output().size();
        EXPECT_TRUE(p.Command("m", "Measuring running!")) << p.Output();
        for (;;) {
            // A run that ends by itself says so.
            if (p.Output().find("Measuring stopped!", started) != std::string::npos)
                return {};
            Listed l = ListAll(p);
            if (!l.answered)
                return {};
            if (!l.rho.empty())
                return l;
        }
    }

    // Every apparent resistivity and resistance of the receiver channels (1-12;
    // channel 0 holds the transmitter's own record) against the
    // half-space: rho_a = rho, and R = rho / (2 pi) (1/AM - 1/BM - 1/AN + 1/BN)
    // from the positions stored with each datapoint. Returns the rows checked.
    int CheckStoredValues(const fs::path& db, double rho)
    {
        const std::string rows = QueryText(
            db, "SELECT v.DatatypeID || ' ' || v.DataValue || ' ' || a.APosX || ' ' || a.BPosX || ' ' || a.MPosX || ' ' "
                "|| a.NPosX FROM DPV v JOIN DP_ABMN a ON a.ID = v.DPID WHERE v.DatatypeID IN (2, 5) AND v.Channel BETWEEN 1 AND 12;");
        std::istringstream in(rows);
        int type = 0, n = 0;
        double value = 0, a = 0, b = 0, mm = 0, nn = 0;
        while (in >> type >> value >> a >> b >> mm >> nn) {
            ++n;
            const double g = 1 / std::fabs(a - mm) - 1 / std::fabs(b - mm) - 1 / std::fabs(a - nn) + 1 / std::fabs(b - nn);
            const double expected = type == 2 ? rho : rho / (2 * M_PI) * g;
            EXPECT_NEAR(value, expected, std::fabs(expected) * 1e-3)
                << "type " << type << " A=" << a << " B=" << b << " M=" << mm << " N=" << nn;
        }
        return n;
    }

    fs::path Project(const std::string& name) { return m_dir / "media/mmcblk0p1/projects" / name / "project.db"; }

    // A run that leaves the active project "survey" with a line task and its station.
    void MakeSurveyProject()
    {
        WriteLineField(100);
        Program p;
        ASSERT_TRUE(p.Start(m_dir, Args()));
        MakeSurveyTask(p);
        ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
        p.Finish();
    }

    // On the console of a program that has come up: the project "survey"
    // with a line task and its station.
    static void MakeSurveyTask(Program& p)
    {
        ASSERT_TRUE(p.WaitFor("\n>")) << p.Output();
        ASSERT_TRUE(p.Command("P survey", "Created project: survey")) << p.Output();
        ASSERT_TRUE(p.Command("T line1 line64_internal.xml line64_dipole_dipole.xml 1 0 0 0 0 0", "Created task (ID = "))
            << p.Output();
        ASSERT_TRUE(p.Command("S 0", "Created new station (ID = ")) << p.Output();
    }

    fs::path m_dir;
};

TEST_F(ProgramRun, StopsCleanlyOnSigterm)
{
    UpAndDownBy(SIGTERM);
}

TEST_F(ProgramRun, StopsCleanlyOnSigintWithTheScpiServerAndTheExtenderBus)
{
    // The RS-485 extender bus is the active one, with its own worker, and the
    // simulated board puts extender units on the line in place of selectors.
    SetConfig("Switch", "ExtenderType", "2");
    const int port = FreePort();
    ASSERT_GT(port, 0);
    UpAndDownBy(SIGINT, port);
}

TEST_F(ProgramRun, StopsCleanlyOnTheConsoleQuitKey)
{
    UpAndDown([](Program& p) { return p.Send("Q\n") && p.WaitFor("User requested to quit"); });
}

TEST_F(ProgramRun, StartsInTheStepOrderOnTheConfiguredUnits)
{
    SetConfig("Switch", "ExtenderType", "2");
    Program p;
    ASSERT_TRUE(p.Start(m_dir, Args({"-g", "3", "-l", "swe", "--scpi=-1", "--start", "--taskopen", "Line 1"})));
    ASSERT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << p.Output();
    ASSERT_EQ(::kill(p.Pid(), SIGTERM), 0);
    p.Finish();
    const std::string& out = p.Output();
    const std::vector<std::string> order = {
        "Release:   2.13.2",        "####### INITIALIZATION STEP 1", "Default setting 3",
        "Simulated instrument (extender units)", "Language setting swe", "STEP1 Ready",
        "####### INITIALIZATION STEP 2", "Initialize FPGA",          "KorvalinApp: Waiting for all threads",
        "####### INITIALIZATION STEP 3", "Korvalin exit...",
    };
    size_t at = 0;
    for (const std::string& line : order) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "\"" << line << "\" missing or out of order in\n" << out;
        at = found;
        // Step 1 is said by the main thread alone: each line as it always
        // read, bare, with no time or level in front.
        if (line == "Release:   2.13.2" || line == "Default setting 3" || line == "Language setting swe" ||
            line == "STEP1 Ready") {
            EXPECT_TRUE(found == 0 || out[found - 1] == '\n') << "\"" << line << "\" not a line of its own in\n"
                                                             << out;
        }
    }
    EXPECT_EQ(out.find("scpi:"), std::string::npos) << "a negative port starts no server";
    // The FPGA took the whole image.
    EXPECT_EQ(out.find("FPGA configuration failed"), std::string::npos) << out;
}

TEST_F(ProgramRun, AFieldLayoutThatCannotBeUsedStopsTheStartUp)
{
    enum class Kind { None, Folder, Text };
    struct Case {
        const char* what;
        Kind kind;
        std::string text;
        const char* named; // what the message must name
    };
    const std::vector<Case> cases = {
        {"missing", Kind::None, "", "cannot open"},
        {"a folder", Kind::Folder, "", "is a folder"},
        {"empty", Kind::Text, "", "is empty"},
        {"blank", Kind::Text, "\n  \n", "is empty"},
        {"no electrodes", Kind::Text, "; earth only\n[Earth]\nModel = halfspace\n", "places no electrode"},
        {"unknown model", Kind::Text, "[Earth]\nModel = marble\n", "line 2"},
        {"negative resistivity", Kind::Text, "[Earth]\nModel = halfspace\nResistivity = -5\n", "line 3"},
    };
    for (const Case& c : cases) {
        fs::remove_all(m_dir / "field/line.ini");
        if (c.kind == Kind::Folder)
            fs::create_directories(m_dir / "field/line.ini");
        else if (c.kind == Kind::Text)
            std::ofstream(m_dir / "field/line.ini") << c.text;
        Program p;
        ASSERT_TRUE(p.Start(m_dir, Args()));
        const int status = p.Finish();
        const std::string& out = p.Output();
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.what << "\n" << out;
        EXPECT_NE(out.find("\nKorvalin: cannot start: simulated field layout \"field/line.ini\" (/Sim/FieldLayout)"),
                  std::string::npos)
            << c.what << "\n" << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("STEP1 Ready"), std::string::npos) << c.what << "\n" << out;
    }
    // Nothing ran on the card.
    EXPECT_FALSE(fs::exists(m_dir / "media/mmcblk0p1/projects")) << "the data card was used";
}

TEST_F(ProgramRun, AClockScaleTheSimulationCannotRunAtStopsTheStartUp)
{
    WriteLineField(100);
    // At 1e300 and 1e-300 the threads hung in their first timed wait.
    for (const char* scale : {"0", "-5", "0.001", "1e-300", "1001", "1e300", "inf", "nan"}) {
        SetConfig("Sim", "ClockScale", scale);
        Program p;
        ASSERT_TRUE(p.Start(m_dir, Args()));
        const int status = p.Finish();
        ASSERT_TRUE(WIFEXITED(status)) << scale;
        EXPECT_EQ(WEXITSTATUS(status), 1) << scale << "\n" << p.Output();
        EXPECT_NE(p.Output().find("cannot start: /Sim/ClockScale must be a number from 0.01 to 1000, not "),
                  std::string::npos)
            << scale << "\n" << p.Output();
        EXPECT_EQ(p.Output().find("STEP1 Ready"), std::string::npos) << scale << "\n" << p.Output();
    }
    EXPECT_FALSE(fs::exists(m_dir / "media/mmcblk0p1/projects")) << "the data card was used";
}

TEST_F(ProgramRun, AValueThatIsNotANumberIsNamedAndKeptInTheFile)
{
    SetConfig("Sim", "ClockScale", "fast");
    SetConfig("Switch", "ExtenderType", "selector");
    Program p;
    ASSERT_TRUE(p.Start(m_dir, Args()));
    ASSERT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << p.Output();
    ASSERT_EQ(::kill(p.Pid(), SIGTERM), 0);
    const int status = p.Finish();
    const std::string& out = p.Output();
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("Configuration: /Sim/ClockScale = \"fast\" is not a number; the default 1 is used\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Configuration: /Switch/ExtenderType = \"selector\" is not a whole number; the default 0 is "
                       "used\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("clock x1\n"), std::string::npos) << out;
    // Said once, however often the key is read.
    EXPECT_EQ(out.find("\"selector\""), out.rfind("\"selector\"")) << out;
    // After the exit that recorded every key read, the operator's texts are there.
    const std::string text = ConfigText();
    EXPECT_NE(text.find("\nClockScale=fast\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExtenderType=selector\n"), std::string::npos) << text;
}

// Device nodes of the instrument that the device backend opens where they
// are; a machine that has any of them is not a PC for these tests.
bool InstrumentDeviceNodesAbsent()
{
    for (const char* node : {"/dev/i2c-0", "/dev/spidev0.1", "/dev/spidev0.2", "/dev/spidev0.3", "/dev/spidev0.4",
                             "/dev/spidev0.5", "/dev/spidev0.6", "/dev/spidev0.7", "/dev/spidev0.8",
                             "/dev/atmel_spi_slave.0", "/dev/spi_slave_atmel0", "/dev/fpga_config.0", "/dev/ttyS2",
                             "/dev/ttyS3", "/dev/mmcblk0p1", "/dev/input/uinput", "/media/mmcblk0p1"})
        if (fs::exists(node))
            return false;
    return true;
}

TEST_F(ProgramRun, AConfigurationWithoutSettingsIsSaidFirstAndTheDeviceBackendNeitherFloodsNorHangs)
{
    if (!InstrumentDeviceNodesAbsent())
        GTEST_SKIP() << "this machine has device nodes of the instrument";
    const fs::path ini = m_dir / "korvalin-sim.ini";
    const std::string shipped = ConfigText();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"no [HW]",
         [&] {
             std::string text = shipped;
             const size_t at = text.find("[HW]");
             text.erase(at, text.find("\n\n", at) - at);
             std::ofstream(ini) << text;
         },
         "has no [HW] section"},
        {"empty", [&] { std::ofstream(ini).flush(); }, "is empty"},
        {"missing", [&] {}, "does not exist"},
        {"a folder", [&] { fs::create_directories(ini); }, "cannot be read (it is a folder)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(ini);
        fs::remove_all(m_dir / "media");
        c.arrange();
        Program p;
        ASSERT_TRUE(p.Start(m_dir, Args()));
        ASSERT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << c.what << "\n" << p.Output();
        ASSERT_TRUE(p.WaitFor("\n>")) << c.what << "\n" << p.Output();
        // The reader stops taking the output: "Q" still ends the program.
        ASSERT_TRUE(p.StallOutput());
        ASSERT_TRUE(p.Send("Q\n"));
        int status = 0;
        ASSERT_TRUE(p.EndsUnread(&status)) << c.what << ": hangs with its output unread\n" << p.Output();
        const std::string& out = p.Output();
        ASSERT_TRUE(WIFEXITED(status)) << c.what << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << "\n" << out;

        // One line, before anything else runs.
        const std::string step1 = "####### INITIALIZATION STEP 1 (basic stuff, splash screen)\n";
        const std::string line = "Korvalin: configuration file \"" + ini.string() + "\" " + c.problem +
                                 ": the \"device\" backend is used\n";
        EXPECT_EQ(out.find(step1 + line), out.find(step1)) << c.what << "\n" << out;
        // No card: said, and nothing made in its place.
        EXPECT_NE(out.find("the data card folder \""), std::string::npos) << c.what << "\n" << out;
        EXPECT_FALSE(fs::exists(m_dir / "media")) << c.what;
        EXPECT_FALSE(fs::exists("/media/mmcblk0p1")) << c.what << ": made where the defaults put the card";
        // A device that is not there is said once, not at every poll.
        std::map<std::string, int> times;
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);)
            if (l.find("Can not open") != std::string::npos || l.find("Can't open") != std::string::npos)
                ++times[l];
        EXPECT_FALSE(times.empty()) << c.what << "\n" << out;
        for (const auto& [text, n] : times)
            EXPECT_EQ(n, 1) << c.what << ": " << text;
    }
    // The folder stood where the file was: nothing was written over it.
    EXPECT_TRUE(fs::is_directory(ini));
}

TEST_F(ProgramRun, ADamagedActiveProjectIsNamedWithItsPathOnEveryRoad)
{
    ASSERT_NO_FATAL_FAILURE(MakeSurveyProject());
    const std::string garbage(8192, 'x');
    std::ofstream(Project("survey"), std::ios::binary | std::ios::trunc) << garbage;

    Program p;
    ASSERT_TRUE(p.Start(m_dir, Args()));
    ASSERT_TRUE(p.WaitFor("\n>")) << p.Output();
    const std::string damaged = "Project database media/mmcblk0p1/projects/survey/project.db is damaged";
    // At start-up, by the measuring log's and the instrument's openings.
    EXPECT_NE(p.Output().find("Project: " + damaged), std::string::npos) << p.Output();
    const size_t before = p.Output().size();
    ASSERT_TRUE(p.Command("m", "\n>")) << p.Output();
    EXPECT_NE(p.Output().find("Measuring cannot start: " + damaged, before), std::string::npos) << p.Output();
    ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
    const int status = p.Finish();
    const std::string& out = p.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("file is not a database FILE:"), std::string::npos) << out;
    // Nothing was written into it.
    std::ifstream in(Project("survey"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), garbage);
}

TEST_F(ProgramRun, AReadOnlyDataCardIsSaidAndItsActiveProjectStaysActive)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "the card is made read-only for another user: needs root and setpriv";
    ASSERT_NO_FATAL_FAILURE(MakeSurveyProject());
    // The run folder is the user's; the card stays root's, which the user may
    // read and not write.
    for (const auto& e : fs::recursive_directory_iterator(m_dir))
        fs::permissions(e.path(), fs::perms::others_read | (e.is_directory() ? fs::perms::others_exec : fs::perms::none),
                        fs::perm_options::add);
    fs::permissions(m_dir, fs::perms::all);
    fs::permissions(m_dir / "korvalin-sim.ini", fs::perms::others_write, fs::perm_options::add);
    const auto dbSize = fs::file_size(Project("survey"));

    Program p;
    ASSERT_TRUE(p.Start(m_dir, Args(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}));
    ASSERT_TRUE(p.WaitFor("\n>")) << p.Output();
    EXPECT_NE(p.Output().find("data card is read-only"), std::string::npos) << p.Output();
    size_t from = p.Output().size();
    ASSERT_TRUE(p.Command("L", "\n>")) << p.Output();
    EXPECT_NE(p.Output().find("*survey", from), std::string::npos) << p.Output();
    from = p.Output().size();
    ASSERT_TRUE(p.Command("m", "\n>")) << p.Output();
    const std::string started = p.Output().substr(from);
    EXPECT_EQ(started.find("No active project!"), std::string::npos) << started;
    EXPECT_NE(started.find("not stored: data card is read-only"), std::string::npos) << started;
    ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
    const int status = p.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.Output();
    EXPECT_EQ(fs::file_size(Project("survey")), dbSize);
}

TEST_F(ProgramRun, HelpListsEveryOptionAndStartsNothing)
{
    for (const char* help : {"--help", "-h", "-?"}) {
        Program p;
        ASSERT_TRUE(p.Start(m_dir, {help}));
        const int status = p.Finish();
        const std::string& out = p.Output();
        ASSERT_TRUE(WIFEXITED(status)) << help;
        EXPECT_EQ(WEXITSTATUS(status), 0) << help << "\n" << out;
        for (const char* option :
             {"--trace_masks", "--trace_masks_all", "--verbose", "--debug", "--config_file", "--no_gui",
              "--no_splash", "--gain", "--no_sd_check", "--scpi", "--language", "--missing_strings", "--raw",
              "--remote", "--tasklist", "--taskopen", "--taskcreate", "--spread", "--protocol",
              "--minimumelectrodespacing", "--station", "--start", "Start SCPI server at <port>", "Start the measurming"})
            EXPECT_NE(out.find(option), std::string::npos) << help << ": " << option << "\n" << out;
        EXPECT_EQ(out.find("STEP1 Ready"), std::string::npos) << out;
        EXPECT_EQ(out.find("Korvalin exit"), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(m_dir / "media")) << "the data card was touched";
}

TEST_F(ProgramRun, CommandLineErrorsEndTheProgramBeforeAnythingStarts)
{
    struct Case {
        std::vector<std::string> args;
        const char* named; // what the parser's message names
    };
    const std::vector<Case> cases = {
        {{"--no_such_option"}, "no_such_option"},
        {{"-g", "four"}, "four"},
        {{"--scpi", "port"}, "port"},
        {{"--scpi", "65536"}, "65536"},
        {{"--config_file"}, "config_file"},
    };
    for (const Case& c : cases) {
        Program p;
        ASSERT_TRUE(p.Start(m_dir, c.args));
        const int status = p.Finish();
        const std::string& out = p.Output();
        ASSERT_TRUE(WIFEXITED(status)) << c.args[0];
        EXPECT_EQ(WEXITSTATUS(status), 2) << c.args[0] << "\n" << out;
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
        EXPECT_EQ(out.find("STEP1 Ready"), std::string::npos) << out;
    }
    // The configuration file was not even opened: the program records every
    // key it reads that is missing.
    auto text = [](const fs::path& f) {
        std::ifstream in(f);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text(m_dir / "korvalin-sim.ini"), text(fs::path(KORVALIN_SOURCE_DIR) / "config/korvalin-sim.ini"));
    EXPECT_FALSE(fs::exists(m_dir / "media"));
}

// Processes whose working folder is dir (the program and anything it left).
std::vector<int> ProcessesIn(const fs::path& dir)
{
    std::vector<int> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        const fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
        if (!ec && cwd == dir)
            out.push_back(std::stoi(name));
    }
    return out;
}

TEST_F(ProgramRun, ConsoleSurveyOnTheSimulatedFieldListsTheEarthsResistivity)
{
    const double rho = 250; // not the shipped field's: the values come from this layout
    WriteLineField(rho);
    Program p;
    ASSERT_TRUE(p.StartOnTerminal(m_dir, Args()));
    const Listed during = SurveyUntilValuesListed(p);
    ASSERT_FALSE(during.rho.empty()) << p.Output();
    for (double v : during.rho)
        EXPECT_NEAR(v, rho, rho * 1e-3) << p.Output();

    ASSERT_TRUE(p.Command("m", "Measuring stopped!")) << p.Output();
    const Listed after = ListAll(p);
    ASSERT_FALSE(after.rho.empty()) << p.Output();
    for (double v : after.rho)
        EXPECT_NEAR(v, rho, rho * 1e-3);
    ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
    const int status = p.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << p.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << p.Output();
    EXPECT_EQ(p.Output().find("NEGATIVE RESISTIVITY"), std::string::npos) << p.Output();

    EXPECT_GE(CheckStoredValues(Project("survey"), rho), static_cast<int>(2 * during.rho.size()));
}

// The data card a small file system of its own that fills during the
// survey (a tmpfs where this machine lets the test mount one): the survey
// stops at the next measure, before any write fails, says so once in the
// operator's words, keeps what it stored, and measures the rest, each
// datapoint once, when "m" is given again after space was freed.
TEST_F(ProgramRun, AFillingDataCardStopsTheSurveyAndItGoesOnOnceThereIsSpace)
{
    const fs::path card = m_dir / "media/mmcblk0p1";
    fs::create_directories(card);
    // Room to start (200 MiB) and to measure the whole survey; a ballast
    // file takes the card below that during the survey.
    if (::mount("korvalin-test-card", card.c_str(), "tmpfs", 0, "size=400m") != 0)
        GTEST_SKIP() << "no tmpfs for the data card here: " << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{card};
    WriteLineField(100);
    SetConfig("Sim", "ClockScale", "100");
    Program p;
    ASSERT_TRUE(p.Start(m_dir, Args()));
    ASSERT_NO_FATAL_FAILURE(MakeSurveyTask(p));
    const fs::path db = Project("survey");
    const std::string rows = QueryText(db, "SELECT COUNT(*) FROM DP_ABMN;");
    ASSERT_FALSE(rows.empty()) << p.Output();
    const int total = std::stoi(rows);
    ASSERT_GT(total, 100);
    auto ready = [&] { return std::stoi(QueryText(db, "SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0;")); };

    const size_t started = p.Output().size();
    ASSERT_TRUE(p.Command("m", "Measuring running!")) << p.Output();
    while (ready() < 20) {
        ASSERT_EQ(p.Output().find("Measuring stopped!", started), std::string::npos) << "ended before the card filled";
        ASSERT_TRUE(p.Command("A", "\n>")) << p.Output();
    }
    const fs::path ballast = card / "ballast";
    {
        const std::uintmax_t below = fs::space(card).available - (200u << 20) + (8u << 20);
        std::ofstream out(ballast, std::ios::binary);
        const std::string mib(1 << 20, 'x');
        for (std::uintmax_t n = 0; n < below; n += mib.size())
            out << mib;
        ASSERT_TRUE(out.good());
    }
    ASSERT_TRUE(p.WaitFor("Measuring stopped!", started)) << p.Output();
    ASSERT_TRUE(p.Command("A", "\n>")) << p.Output();
    const std::string first = p.Output().substr(started);
    const int stored = ready();
    EXPECT_LT(stored, total);

    EXPECT_EQ(first.find("Storage: the data card is full"), first.rfind("Storage: the data card is full")) << first;
    // Told once, in the operator's words (the measuring log the progress page shows).
    const char* told = "SELECT COUNT(*) FROM Log WHERE WhatEnglish LIKE 'The data card is full: measuring stopped.%';";
    EXPECT_EQ(QueryText(db, told), "1\n");
    EXPECT_EQ(first.find("wxSQLite3 EXCEPTION"), std::string::npos) << first;
    EXPECT_EQ(first.find("Measuring done"), std::string::npos) << first;
    EXPECT_EQ(std::stoi(QueryText(db, "SELECT COUNT(DISTINCT DPID) FROM DPV WHERE DatatypeID = 2;")), stored);

    fs::remove(ballast);
    const size_t resumed = p.Output().size();
    ASSERT_TRUE(p.Command("m", "Measuring running!")) << p.Output();
    ASSERT_TRUE(p.WaitFor("Measuring stopped!", resumed)) << p.Output();
    ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
    const int status = p.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << p.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << p.Output();
    EXPECT_EQ(QueryText(db, told), "1\n");
    const std::string& out = p.Output();
    EXPECT_EQ(out.find("Measure-error question"), out.rfind("Measure-error question")) << out;
    EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM DP_ABMN WHERE Ready = 0;"), "0\n");
    EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM (SELECT DPID FROM DPV WHERE DatatypeID = 2 AND Channel BETWEEN 1 AND 12 "
                            "GROUP BY DPID HAVING COUNT(*) <> 1);"),
              "0\n");
    EXPECT_EQ(QueryText(db, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_GE(CheckStoredValues(db, 100), total);
}

// A stop by signal while a measure is under way: the measurement ends first,
// with the measure in flight finished and stored, then the workers. None of
// them is stopped under a running measure (no phase waits that time out, no
// retries of a measure whose acquisition went away).
TEST_F(ProgramRun, ASignalInTheMiddleOfAMeasureEndsTheMeasurementFirst)
{
    const double rho = 80;
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        std::error_code ec;
        fs::remove_all(m_dir / "media", ec);
        fs::remove_all(m_dir / "protocols", ec);
        WriteLineField(rho);
        Program p;
        ASSERT_TRUE(p.StartOnTerminal(m_dir, Args()));
        const Listed listed = SurveyUntilValuesListed(p);
        ASSERT_FALSE(listed.rho.empty()) << p.Output();
        // "R" shows the last measure with values and names the next one,
        // under way, that has none yet.
        for (;;) {
            const size_t from = p.Output().size();
            const Listed recent = ListRecent(p);
            ASSERT_TRUE(recent.answered) << p.Output();
            std::smatch m;
            const std::string out = p.Output().substr(from);
            if (!std::regex_search(out, m, std::regex("Measure ([0-9]+) has no values yet")))
                continue;
            ASSERT_GE(recent.measureId, listed.measureId) << out;
            EXPECT_GT(std::stoi(m[1]), recent.measureId) << out;
            ASSERT_FALSE(recent.rho.empty()) << out;
            for (double v : recent.rho)
                EXPECT_NEAR(v, rho, rho * 1e-3) << out;
            break;
        }
        EXPECT_TRUE(ChildrenOf(p.Pid()).empty());
        ASSERT_EQ(::kill(p.Pid(), sig), 0);
        const int status = p.Finish();
        const std::string& out = p.Output();
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find("Korvalin exit..."), std::string::npos) << out;
        for (const char* line : {"database still open", "not every worker thread stopped", "TIMEOUT sync",
                                 "***Software Exception***", "Too many software exception", "did not end within"})
            EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
        EXPECT_TRUE(ProcessesIn(m_dir).empty()) << "a process is left in the run folder";

        // What was listed as stored is there, whole; every measure has its
        // values, the one in flight at the signal included.
        const fs::path db = Project("survey");
        for (const fs::path& f : Databases())
            EXPECT_EQ(QueryText(f, "PRAGMA integrity_check;"), "ok\n") << f;
        for (const auto& [measure, rows] : listed.rowsByMeasure) {
            const std::string count =
                QueryText(db, ("SELECT COUNT(*) FROM DPV WHERE MeasureID = " + std::to_string(measure) + ";").c_str());
            EXPECT_GE(std::stoi(count), rows) << "measure " << measure;
        }
        EXPECT_EQ(QueryText(db, "SELECT ID FROM Measures WHERE ID NOT IN (SELECT MeasureID FROM DPV);"), "")
            << "measures without values";
        EXPECT_GT(std::stoi(QueryText(db, "SELECT COUNT(*) FROM Measures;")), static_cast<int>(listed.rowsByMeasure.size()));
        EXPECT_GE(CheckStoredValues(db, rho), static_cast<int>(2 * listed.rho.size()));
    }
}

TEST_F(ProgramRun, OneProgramPerDataCard)
{
    Program first;
    ASSERT_TRUE(first.Start(m_dir, Args()));
    ASSERT_TRUE(first.WaitFor("####### INITIALIZATION STEP 3")) << first.Output();

    // A second one on the same card stops before it starts anything.
    Program second;
    ASSERT_TRUE(second.Start(m_dir, Args()));
    const int refused = second.Finish();
    ASSERT_TRUE(WIFEXITED(refused)) << second.Output();
    EXPECT_EQ(WEXITSTATUS(refused), 1) << second.Output();
    EXPECT_NE(second.Output().find("cannot start: another korvalin is running on the data card media/mmcblk0p1"),
              std::string::npos)
        << second.Output();
    EXPECT_EQ(second.Output().find("STEP1 Ready"), std::string::npos) << second.Output();

    // The holder dies without its exit: the system drops the lock with it.
    ASSERT_EQ(::kill(first.Pid(), SIGKILL), 0);
    first.Finish();
    Program third;
    ASSERT_TRUE(third.Start(m_dir, Args()));
    ASSERT_TRUE(third.WaitFor("####### INITIALIZATION STEP 3")) << third.Output();
    ASSERT_EQ(::kill(third.Pid(), SIGTERM), 0);
    const int status = third.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << third.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << third.Output();
}

TEST_F(ProgramRun, ConsoleArgumentsAndRefusalsSayWhatHappened)
{
    WriteLineField(100);
    std::ofstream(m_dir / "protocols/broken.xml") << "<Spread><Electrode";
    Program p;
    ASSERT_TRUE(p.StartOnTerminal(m_dir, Args()));
    ASSERT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << p.Output();
    ASSERT_TRUE(p.WaitFor("\n>")) << p.Output();
    // Every key reads the text after it the same way; what cannot be done
    // is refused with the reason, and nothing is made of it.
    struct Step {
        const char* line;
        const char* shows;   // in the answer
        const char* absent;  // not in the answer (empty: nothing)
    };
    const Step steps[] = {
        {"P my project", "Created project: my project", ""},
        {"P lineA", "Created project: lineA", ""},
        {"O my project", "Opening project 'my project'", "not found"},
        {"O lineA", "Opening project 'lineA'", "not found"},
        {"m", "**** Error: Measurement cannot start: No active task. Create new (code 11). Request cancelled!",
         "Start measure"},
        {"T t1 broken.xml line64_dipole_dipole.xml 1 0 0 0 0 0",
         "Spread file 'broken.xml' refused: it does not load as a spread", "Created task"},
        {"T t1 line64_internal.xml broken.xml 1 0 0 0 0 0", "Can not initialize protocolfile", "Created task"},
        {"T t1 line64_internal.xml line64_dipole_dipole.xml 1 0 0 0 0 0", "Created task (ID = 1)", ""},
        {"S abc", "'abc' is not a station position", "Created new station"},
        {"S 99", "The spread has no station position 99 (0 to 2)", "Created new station"},
        {"m", "Measurement cannot start: The task has no station (code 12)", "Start measure"},
        {"S 0", "Created new station (ID = 1)", ""},
    };
    for (const Step& step : steps) {
        const size_t from = p.Output().size();
        ASSERT_TRUE(p.Command(step.line, "\n>")) << step.line << "\n" << p.Output();
        const std::string answer = p.Output().substr(from);
        EXPECT_NE(answer.find(step.shows), std::string::npos) << step.line << ":\n" << answer;
        if (*step.absent)
            EXPECT_EQ(answer.find(step.absent), std::string::npos) << step.line << ":\n" << answer;
    }
    ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
    const int status = p.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << p.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << p.Output();
    // One task, in the project that was open, and its one station.
    const fs::path db = Project("lineA");
    EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM Tasks;"), "1\n");
    EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM Stations;"), "1\n");
}

// While a survey runs, a remote client cannot change what it measures: the
// commands are refused with the same error as switching the transmitter or
// the relays, and every value stored, before and after, is the earth's.
TEST_F(ProgramRun, ScpiCommandsThatChangeTheMeasurementAreRefusedDuringASurvey)
{
    const double rho = 100;
    WriteLineField(rho);
    const int port = FreePort();
    ASSERT_GT(port, 0);
    Program p;
    ASSERT_TRUE(p.StartOnTerminal(m_dir, Args({"--scpi", std::to_string(port)})));
    const Listed before = SurveyUntilValuesListed(p);
    ASSERT_FALSE(before.rho.empty()) << p.Output();

    korvalin::test::Client c(port);
    ASSERT_TRUE(c.Connected());
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"SENS:SCAL -1,2.0,(@1:12)", "SENSe:SCALe"},
        {"SENS:OFFSET -1,5,(@1:12)", "SENSe:OFFSet"},
        {"SYST:IO 'relayboardpower', 0", "SYSTem:IO relayboardpower"},
        {"SYST:IO 'dcdc', 0", "SYSTem:IO dcdc"},
        {"SYST:IO 'relay', 0", "SYSTem:IO relay"},
        {"SYST:IO 'extio', 0", "SYSTem:IO extio"},
        {"SOUR:ON", "SOURce:ON"},
    };
    for (const auto& [command, named] : refused) {
        EXPECT_EQ(c.Ask(command + ";*OPC?"), "1") << command;
        EXPECT_EQ(c.Ask("SYST:ERR?"), "97, \"Refused while a measurement runs;" + named + "\"") << command;
    }
    EXPECT_EQ(c.Ask("SYST:ERR?"), "0, \"No error\"");

    // The survey goes on: later measures are stored, as the earth has them.
    for (Listed after = ListAll(p); after.measureId <= before.measureId; after = ListAll(p))
        ASSERT_TRUE(after.answered && p.Output().find("Measuring stopped!") == std::string::npos) << p.Output();
    ASSERT_TRUE(p.Command("m", "Measuring stopped!")) << p.Output();
    ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
    const int status = p.Finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.Output();
    EXPECT_GE(CheckStoredValues(Project("survey"), rho), static_cast<int>(2 * before.rho.size()));
}

// A measure driven from outside over SCPI by a real client (pyvisa-py)
// against the running program: route a Wenner spread on the relay board, set
// the transmitter up and on, trigger, read the samples back. The voltages are
// decoded by the client and checked here against the test's own half-space.
TEST_F(ProgramRun, ScpiClientTakesAMeasureOfTheSimulatedFieldFromTheRunningProgram)
{
    if (!korvalin::test::HavePyvisa())
        GTEST_SKIP() << korvalin::test::kNoPyvisa;
    const double rho = 120;
    WriteLineField(rho);
    SetConfig("Sim", "ClockScale", "1"); // the collection's rate is the converters' own
    const int port = FreePort();
    ASSERT_GT(port, 0);
    Program p;
    ASSERT_TRUE(p.Start(m_dir, Args({"--scpi", std::to_string(port)})));
    ASSERT_TRUE(p.WaitFor("scpi: start service at port " + std::to_string(port))) << p.Output();
    ASSERT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << p.Output();

    std::string out;
    bool ran = false;
    std::atomic<bool> busy{true};
    std::thread client([&] {
        ran = korvalin::test::RunScpiClient("scpi_pyvisa_collect.py", port, out);
        busy = false;
    });
    p.DrainWhile(busy);
    client.join();
    ASSERT_EQ(::kill(p.Pid(), SIGTERM), 0);
    const int status = p.Finish();
    ASSERT_TRUE(ran) << out << "\n" << p.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.Output();

    korvalin::test::KeyedLines lines(out);
    auto one = [&](const std::string& key) { return lines.One(key); };
    EXPECT_EQ(one("opc"), "1");
    EXPECT_NE(one("idn").find(",K7-SIM-0001,"), std::string::npos) << one("idn"); // the run folder's serial number
    EXPECT_EQ(one("errors"), "0, \"No error\"") << out;
    EXPECT_EQ(one("binary-bytes"), "600"); // 50 points x 4 bytes x (2 channels + monitor)
    EXPECT_EQ(one("second-read"), "1");    // read out once

    // Electrodes k at x = k - 1 m. Channel 0 sees M = 2, N = 3 of the Wenner
    // A = 1, B = 4 (rho I / 2 pi a); channel 1 sees 5 and 6 of the same current.
    const double current = 0.1; // the client's current limit, which the set-up reaches
    auto g = [](double am, double bm, double an, double bn) { return 1 / am - 1 / bm - 1 / an + 1 / bn; };
    const double v0 = rho * current / (2 * M_PI) * g(1, 2, 2, 1);
    const double v1 = rho * current / (2 * M_PI) * g(4, 1, 5, 2);
    std::istringstream cal(one("calibration"));
    double factor[2], offset[2];
    cal >> factor[0] >> factor[1] >> offset[0] >> offset[1];
    ASSERT_TRUE(cal) << one("calibration");
    const std::vector<std::string>& words = lines.All("word");
    ASSERT_EQ(words.size(), 150u) << out;
    int checked = 0;
    for (const std::string& w : words) {
        unsigned channel = 0, seq = 0;
        long value = 0, mark = 0;
        std::istringstream f(w);
        f >> channel >> seq >> value >> mark;
        ASSERT_TRUE(f) << w;
        if (channel > 1)
            continue;
        const double volts = (value - offset[channel]) * factor[channel];
        // The polarity the transmitter was switched on with is its own: the
        // sizes and the two channels' ratio are the earth's.
        const double expected = channel == 0 ? v0 : v1;
        EXPECT_NEAR(std::fabs(volts), std::fabs(expected), 2 * factor[channel] + 1e-4 * std::fabs(expected)) << w;
        ++checked;
    }
    EXPECT_EQ(checked, 100);
}

} // namespace

// Every field layout shipped in config/field with the shipped spread and
// protocols it is written for: a new user's survey with the default
// settings (the electrode test included) measures and stores datapoints.
struct ShippedSurvey {
    const char* layout;
    const char* spread;
    const char* protocol;
    const char* extenderType = nullptr; // the external device, when not the selector units
};

class ShippedLayout : public ProgramRun, public ::testing::WithParamInterface<ShippedSurvey> {};

TEST_P(ShippedLayout, MeasuresWithTheDefaultSettings)
{
    const ShippedSurvey& s = GetParam();
    const fs::path source = fs::path(KORVALIN_SOURCE_DIR) / "config";
    fs::copy_file(source / "field" / s.layout, m_dir / "field" / s.layout, fs::copy_options::overwrite_existing);
    fs::create_directories(m_dir / "protocols");
    for (const char* f : {s.spread, s.protocol})
        fs::copy_file(source / "protocols" / f, m_dir / "protocols" / f);
    SetConfig("Sim", "FieldLayout", std::string("field/") + s.layout);
    // The simulator's own pace. The program's time-outs shrink with the
    // clock while the simulated units and the analysis run at the machine's
    // pace: at forty times the field's a loaded machine's scheduling delay
    // outlasted the selector's answer wait (5 s, 125 ms here) and the
    // analyzer's (10 s), and the survey stopped before its first value.
    SetConfig("Sim", "ClockScale", "10");
    if (s.extenderType)
        SetConfig("Switch", "ExtenderType", s.extenderType);

    Program p;
    ASSERT_TRUE(p.StartOnTerminal(m_dir, Args()));
    ASSERT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << p.Output();
    ASSERT_TRUE(p.WaitFor("\n>")) << p.Output();
    ASSERT_TRUE(p.Command("P survey", "Created project: survey")) << p.Output();
    ASSERT_TRUE(p.Command(std::string("T t1 ") + s.spread + " " + s.protocol + " 1 1 1 0 0 0", "Created task (ID = "))
        << p.Output();
    ASSERT_TRUE(p.Command("S 0", "Created new station (ID = ")) << p.Output();
    ASSERT_TRUE(p.Command("m", "Measuring running!")) << p.Output();
    // Each look waits for the console's answer; the bound only stops a
    // survey that stores nothing from looking for ever.
    const fs::path db = Project("survey");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    int stored = 0;
    while (stored == 0 && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(p.Command("A", "\n>")) << p.Output();
        // Before the first measure the database may not be there yet: 0.
        stored = std::atoi(
            QueryText(db, "SELECT COUNT(*) FROM DPV WHERE DatatypeID IN (2, 5) AND Channel BETWEEN 1 AND 12;").c_str());
    }
    const std::string log = QueryText(db, "SELECT WhatEnglish FROM Log;");
    EXPECT_GT(stored, 0) << log << p.Output();
    EXPECT_EQ(log.find("Unattended mode: Use or Exclude"), std::string::npos) << log;
    ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
    const int status = p.Finish();
    ASSERT_TRUE(WIFEXITED(status)) << p.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << p.Output();
    // Nothing the test contacts classed bad or failed.
    EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM ElectrodeTestData WHERE TestStatus <> 4;"), "0\n")
        << QueryText(db, "SELECT PosX || ' ' || ResistanceValue || ' ' || TestStatus FROM ElectrodeTestData;");
}

INSTANTIATE_TEST_SUITE_P(
    Shipped, ShippedLayout,
    ::testing::Values(ShippedSurvey{"default.ini", "line64_internal.xml", "line64_wenner.xml"},
                      ShippedSurvey{"default.ini", "line128_selectors.xml", "line128_dipole_dipole.xml"},
                      ShippedSurvey{"line.ini", "line64_internal.xml", "line64_schlumberger.xml"},
                      ShippedSurvey{"pole_dipole.ini", "line64_internal.xml", "line64_pole_dipole.xml"},
                      ShippedSurvey{"ves.ini", "ves_terminals.xml", "ves_schlumberger.xml"},
                      ShippedSurvey{"grid3d.ini", "grid3d_8x8.xml", "grid3d_dipole_dipole.xml"},
                      ShippedSurvey{"crosshole.ini", "crosshole_2x16.xml", "crosshole_bipole.xml"},
                      ShippedSurvey{"borehole.ini", "borehole_sonde.xml", "borehole_normal_lateral.xml", "1"}),
    [](const ::testing::TestParamInfo<ShippedSurvey>& info) {
        std::string name = std::string(info.param.layout) + "_" + info.param.protocol;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// A name in any of the program's languages, typed on the console of a
// program started without any locale in its environment (as on the
// instrument): the project folder and the name keep every letter.
TEST_F(ProgramRun, AProjectNamedInAnyLanguageKeepsItsName)
{
    for (const char* var : {"LANG", "LC_ALL", "LC_CTYPE"})
        ::unsetenv(var);
    Program p;
    ASSERT_TRUE(p.StartOnTerminal(m_dir, Args()));
    ASSERT_TRUE(p.WaitFor("####### INITIALIZATION STEP 3")) << p.Output();
    ASSERT_TRUE(p.WaitFor("\n>")) << p.Output();
    const std::vector<std::string> names = {"Järvi", "Medição", "Ébauche"};
    for (const std::string& name : names)
        ASSERT_TRUE(p.Command("P " + name, "Created project: ")) << p.Output();
    ASSERT_TRUE(p.Command("Q", "User requested to quit")) << p.Output();
    p.Finish();
    for (const std::string& name : names) {
        EXPECT_NE(p.Output().find("Created project: " + name + "\r\n"), std::string::npos) << p.Output();
        EXPECT_TRUE(fs::exists(m_dir / "media/mmcblk0p1/projects" / name / "project.db")) << name;
    }
}

namespace {

// An X server of the test's own at one screen size; the display number is
// the one it reports once it listens.
class OwnDisplay {
public:
    OwnDisplay(int width, int height)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            if (fds[1] == 3)
                ::fcntl(3, F_SETFD, 0); // dup2 onto itself would keep close-on-exec
            else
                ::dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, kGuardMs) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }
    ~OwnDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// What a program prints, with DISPLAY set to display for it.
std::string RunOn(const std::string& display, const std::string& command)
{
    const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* f = ::popen(line.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

int Field(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size());
}

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool mapped = false;
};

Geometry WindowGeometry(const std::string& display, const std::string& title)
{
    const std::string info = RunOn(display, "xwininfo -name '" + title + "'");
    Geometry g;
    g.x = Field(info, "Absolute upper-left X:");
    g.y = Field(info, "Absolute upper-left Y:");
    g.width = Field(info, "Width:");
    g.height = Field(info, "Height:");
    g.mapped = info.find("IsViewable") != std::string::npos;
    return g;
}

// The top-level windows the display shows (children of the root that are mapped).
int ViewableTopLevelWindows(const std::string& display)
{
    const std::string tree = RunOn(display, "xwininfo -root -children");
    int n = 0;
    std::istringstream lines(tree);
    std::string line;
    bool children = false;
    while (std::getline(lines, line)) {
        if (!children) {
            children = line.find("children:") != std::string::npos || line.find("child:") != std::string::npos;
            continue;
        }
        const size_t at = line.find("0x");
        if (at == std::string::npos)
            continue;
        const std::string id = line.substr(at, line.find(' ', at) - at);
        if (RunOn(display, "xwininfo -id " + id).find("IsViewable") != std::string::npos)
            ++n;
    }
    return n;
}

bool HaveXTools()
{
    return std::system("command -v Xvfb >/dev/null && command -v xwininfo >/dev/null && command -v xprop >/dev/null") ==
           0;
}

// DISPLAY for the programs this test starts, put back afterwards.
class DisplayEnv {
public:
    explicit DisplayEnv(const char* value)
    {
        if (const char* d = std::getenv("DISPLAY"))
            m_old = d;
        if (value)
            ::setenv("DISPLAY", value, 1);
        else
            ::unsetenv("DISPLAY");
    }
    ~DisplayEnv()
    {
        if (m_old.empty())
            ::unsetenv("DISPLAY");
        else
            ::setenv("DISPLAY", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

} // namespace

TEST_F(ProgramRun, WithoutADisplayOnlyNoGuiStarts)
{
    DisplayEnv none(nullptr);
    Program p;
    ASSERT_TRUE(p.Start(m_dir, {"--config_file=korvalin-sim.ini"}));
    const int status = p.Finish();
    const std::string& out = p.Output();
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("--no_gui"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line:\n" << out;
    EXPECT_EQ(out.find("STEP1"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(m_dir / "media")) << "nothing started";

    // -n runs as ever, also with no display at all.
    Program headless;
    ASSERT_TRUE(headless.Start(m_dir, Args()));
    ASSERT_TRUE(headless.WaitFor("\n>")) << headless.Output();
    ASSERT_EQ(::kill(headless.Pid(), SIGTERM), 0);
    const int end = headless.Finish();
    ASSERT_TRUE(WIFEXITED(end)) << headless.Output();
    EXPECT_EQ(WEXITSTATUS(end), 0) << headless.Output();
}

TEST_F(ProgramRun, TheWindowFillsASmallScreenAndKeepsItsMinimumOnALargeOne)
{
    if (!HaveXTools())
        GTEST_SKIP() << "Xvfb, xwininfo or xprop missing (scripts/install-deps)";
    struct Case {
        int width, height;
        std::vector<std::string> extra;
        bool fullScreen;
    };
    for (const Case& c : {Case{640, 480, {}, true}, Case{1024, 768, {"-N"}, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        OwnDisplay display(c.width, c.height);
        ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
        DisplayEnv env(display.Name().c_str());
        // The window's pictures, where the run configuration names them.
        fs::copy(fs::path(KORVALIN_BINARY_DIR) / "share/ui_images", m_dir / "share/ui_images",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::vector<std::string> args = {"--config_file=korvalin-sim.ini"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Program p;
        ASSERT_TRUE(p.Start(m_dir, args));
        ASSERT_TRUE(p.WaitFor("\n>")) << p.Output();
        ASSERT_NE(p.Output().find("STEP 3"), std::string::npos) << p.Output();

        const Geometry g = WindowGeometry(display.Name(), "ORVA Korvalin");
        EXPECT_TRUE(g.mapped) << "shown without a window manager";
        if (c.fullScreen) {
            EXPECT_EQ(g.x, 0);
            EXPECT_EQ(g.y, 0);
            // Without a window manager the library's full screen reaches one
            // pixel past the screen each way.
            EXPECT_GE(g.width, 640);
            EXPECT_LE(g.width, 641);
            EXPECT_GE(g.height, 480);
            EXPECT_LE(g.height, 481);
        } else {
            const std::string hints = RunOn(display.Name(), "xprop -name 'ORVA Korvalin' WM_NORMAL_HINTS");
            EXPECT_NE(hints.find("minimum size: 640 by 480"), std::string::npos) << hints;
            EXPECT_LT(g.width, c.width) << "shown normally, not full screen";
        }
        // Only the main window: the splash screen went in step 3.
        EXPECT_EQ(ViewableTopLevelWindows(display.Name()), 1);

        // The console's quit key closes the window and ends the program.
        ASSERT_TRUE(p.Send("Q\n"));
        const int status = p.Finish();
        const std::string& out = p.Output();
        ExpectOneCleanExit(status, out);
    }
}

// Every way out of the window ends the program cleanly, also with a modal
// dialog open (the navigation menu): keys pressed on the display, the
// console's quit key and a signal (F12's road is tested on the widgets). The program gives the keyboard to the
// window in front itself: there is no window manager here.
TEST_F(ProgramRun, EveryWayOutOfTheWindowEndsTheProgramCleanly)
{
    if (!HaveXTools() || std::system("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "Xvfb, xwininfo, xprop or xdotool missing (scripts/install-deps)";
    struct Case {
        const char* name;
        bool menuOpen;
        std::vector<std::string> keys; // pressed on the display
        const char* console;           // sent to the console
        int signal;
        bool powerOff;
    };
    const Case cases[] = {
        {"F4", false, {"F4"}, nullptr, 0, false},
        {"console Q", false, {}, "Q\n", 0, false},
        {"console Q, menu open", true, {}, "Q\n", 0, false},
        {"SIGTERM, menu open", true, {}, nullptr, SIGTERM, false},
        {"menu closed, then F4", true, {"Escape", "F4"}, nullptr, 0, false},
    };
    fs::copy(fs::path(KORVALIN_BINARY_DIR) / "share/ui_images", m_dir / "share/ui_images",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnDisplay display(640, 480);
        ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
        DisplayEnv env(display.Name().c_str());
        Program p;
        ASSERT_TRUE(p.Start(m_dir, {"--config_file=korvalin-sim.ini", "-N"}));
        ASSERT_TRUE(p.WaitFor("\n>")) << p.Output();
        const auto press = [&](const std::string& key) {
            RunOn(display.Name(), "xdotool key " + key);
        };
        // What the program has done on the display: the window the server
        // gives the keys to (its focus window itself, named: a bare server's
        // first focus follows the pointer and names none, so only the
        // program's own focus request makes it the frame) and how many
        // top-level windows are shown. Each wait ends when the program has
        // done it, or at the guard.
        const auto shown = [&](bool frameHasKeys, int windows) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
            while (std::chrono::steady_clock::now() < deadline) {
                const std::string name = RunOn(display.Name(), "xdotool getwindowfocus -f getwindowname");
                if (!name.empty() && (name == "ORVA Korvalin\n") == frameHasKeys &&
                    ViewableTopLevelWindows(display.Name()) == windows)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(shown(true, 1)) << "the window has the keyboard";
        if (c.menuOpen) {
            press("Alt_L");
            ASSERT_TRUE(shown(false, 2)) << "the navigation menu is shown and has the keyboard";
        }
        for (const std::string& key : c.keys) {
            press(key);
            // The power-off box must be up before it is answered.
            if (key == "F12")
                ASSERT_TRUE(shown(false, 2)) << "the power-off box is shown and has the keyboard";
            if (key == "Escape")
                ASSERT_TRUE(shown(true, 1)) << "the menu closed and the window has the keyboard again";
        }
        if (c.console)
            ASSERT_TRUE(p.Send(c.console));
        if (c.signal)
            ASSERT_EQ(::kill(p.Pid(), c.signal), 0);
        const int status = p.Finish();
        const std::string& out = p.Output();
        ExpectOneCleanExit(status, out);
        EXPECT_EQ(out.find("Power-off asked for") != std::string::npos, c.powerOff) << out;
    }
}
