/*
 * Checks how a stored network mode turns into started programs or measuring-log rows, and how the
 * list of network interfaces is worded. The fixture routes process starts into a scripted runner,
 * so its tests compare argument lists and launch nothing; one separate test uses the real runner
 * to show that ended children are collected. Settings travel through the configuration: a test
 * writes keys, a NetworkMode acts on them, and the defaults are put back at the end so that later
 * tests don't meet them. The listing tests hand NetworkInfo a fake set of interfaces, which keeps
 * the expected text independent of the machine.
 */
#include "core/config_keys.h"
#include "core/process.h"
#include "hw/hw_log.h"
#include "hw/network_mode.h"
#include "sim/sim_board.h"

#include "hw_env.h"
#include "said.h"
#include "support/eventually.h"
#include "support/fake_interfaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

using namespace korvalin;
using Argv = std::vector<std::string>;

namespace {

// Collects the measuring-log rows of a scope.
class LogRows {
public:
    LogRows()
    {
        sinkFunction = [this](int type, const std::string& id, const std::string& text) {
            EXPECT_EQ(type, 1);
            EXPECT_EQ(id, "");
            rows.push_back(text);
        };
        // The seam gets the address of a member, and the lambda holds this, so the object must
        // stay where it was built for as long as it is installed.
        m_prev = g_hwLogSinkSeam.Set(&sinkFunction);
    }
    // Puts back the sink that was in force before, so nested scopes must end in reverse order.
    ~LogRows() { g_hwLogSinkSeam.Set(m_prev); }
    std::vector<std::string> rows;

private:
    HwLogSink sinkFunction;
    const HwLogSink* m_prev = nullptr;
};

class NetworkModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script is just an interpreter line and gets no execute bit here: the scripted runner
        // doesn't run it, and the tests need only a path that exists.
        m_command = test::HwTestDir() + "/korvalin-dhcp";
        std::ofstream(m_command) << "#!/bin/sh\n";
    }
    void TearDown() override
    {
        WriteConfig(keys::kNetworkCommand, keys::kNetworkCommand.def);
        WriteConfig(keys::kNetworkDHCPStart, keys::kNetworkDHCPStart.def);
        WriteConfig(keys::kNetworkDHCP, keys::kNetworkDHCP.def);
    }
    // Gives the argument lists of all calls since the last Clear, and fails the test for a call
    // that waited for its program: a mode change must not block on it.
    std::vector<Argv> Started() const
    {
        std::vector<Argv> out;
        for (const auto& c : m_programs.Calls()) {
            EXPECT_FALSE(c.waited) << c.argv[0];
            out.push_back(c.argv);
        }
        return out;
    }

    std::string m_command;
    ScriptedProcessRunner m_programs;
    // Declared after m_programs because it refers to it: the runner is then uninstalled before the
    // object it points to is destroyed.
    ScopedProcessRunner m_runner{m_programs};
};

TEST_F(NetworkModeTest, ModesBecomeProgramsOrLogRows)
{
    const std::string cmd = "@"; // stands for the configured network command
    // The same mode can end differently. Mode 0 with the command present only logs at start-up but
    // runs the command with "client" later; mode 1 without the command does nothing at start-up
    // but later runs the init script and logs. Modes 7 and -1 give neither a program nor a row.
    struct Case {
        int mode;
        bool atStartUp;
        bool commandPresent;
        std::vector<Argv> started;
        std::vector<std::string> logged;
    } cases[] = {
        {0, true, true, {}, {"Network mode LAN Client"}},
        {0, false, true, {{cmd, "client"}}, {}},
        {1, true, true, {{cmd, "server"}}, {}},
        {2, false, true, {{cmd, "wifiap"}}, {}},
        {3, false, true, {{cmd, "wificlient"}}, {}},
        {4, true, true, {{cmd, "notinuse"}}, {}},
        {7, false, true, {}, {}},
        {0, false, false, {{"/etc/init.d/networkmode.sh", "dynamic"}}, {"Start LAN Client"}},
        {1, true, false, {}, {}},
        {1, false, false, {{"/etc/init.d/networkmode.sh", "dhcpserver"}}, {"Start LAN Service (dhcp)"}},
        {2, false, false, {}, {"Start Wifi Access Point"}},
        {3, true, false, {}, {"Start WifiClient"}},
        {4, false, false, {}, {"Network not handled"}},
        {-1, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " startup " << c.atStartUp << " command "
                                        << c.commandPresent);
        // The cases share the fixture's runner, so calls left from the previous case would be
        // counted in this one.
        m_programs.Clear();
        WriteConfig(keys::kNetworkCommand, c.commandPresent ? m_command : std::string("/nonexistent/korvalin-dhcp"));
        WriteConfig(keys::kNetworkDHCP, c.mode);
        LogRows log;
        NetworkMode nm;
        EXPECT_EQ(nm.Load(), c.mode);
        nm.Apply(c.atStartUp);
        std::vector<Argv> expected = c.started;
        // The command's path is known only at run time, so the placeholder in the table is swapped
        // for it here; the arguments stay as written.
        for (auto& argv : expected)
            if (argv[0] == cmd)
                argv[0] = m_command;
        EXPECT_EQ(Started(), expected);
        EXPECT_EQ(log.rows, c.logged);
    }
}

TEST_F(NetworkModeTest, DhcpProgramIsPreferredWhenInstalled)
{
    // A simulated device registered under the program's path makes it count as installed. The
    // configured command points nowhere, so it can't be the one chosen, and the init script must
    // lose to kDhcpProgram.
    sim::SimBoard board;
    sysio::SimDevice present;
    board.Backend().AddDevice(kDhcpProgram, &present);
    sysio::ScopedBackend backend(board.Backend());
    WriteConfig(keys::kNetworkCommand, "/nonexistent/korvalin-dhcp");
    NetworkMode nm;
    nm.StartLanClient();
    nm.StartLanServer();
    EXPECT_EQ(Started(), (std::vector<Argv>{{kDhcpProgram, "client"}, {kDhcpProgram, "server"}}));
}

TEST_F(NetworkModeTest, CommandLinesAreNeverInterpreted)
{
    // The line is split at blanks and nothing else: runs of blanks and those at the ends give no
    // empty arguments, and ";" and "$(id)" arrive as plain text. Three arguments come out, with no
    // shell in between.
    WriteConfig(keys::kNetworkDHCPStart, "  /etc/init.d/networkmode.sh   dhcpserver;reboot $(id) ");
    NetworkMode nm;
    nm.StartLanServer();
    EXPECT_EQ(Started(), (std::vector<Argv>{{"/etc/init.d/networkmode.sh", "dhcpserver;reboot", "$(id)"}}));
    // An empty command line starts nothing.
    m_programs.Clear();
    WriteConfig(keys::kNetworkDHCPStart, " ");
    nm.StartLanServer();
    EXPECT_TRUE(Started().empty());
}

TEST_F(NetworkModeTest, SetStoresTheMode)
{
    NetworkMode nm;
    nm.Set(3);
    EXPECT_EQ(ReadConfig(keys::kNetworkDHCP), 3);
    // A second object has no memory of the Set call, so its 3 can only have come through the
    // configuration.
    NetworkMode other;
    EXPECT_EQ(other.Load(), 3);
    EXPECT_EQ(other.Mode(), 3);
}

// Children of this process whose command is name: all of them, or only
// the zombies (ended, not collected).
int Children(const std::string& name, bool zombiesOnly)
{
    int n = 0;
    DIR* d = ::opendir("/proc");
    if (!d)
        return 0;
    const std::string self = std::to_string(::getpid());
    while (dirent* e = ::readdir(d)) {
        // Entries that aren't processes have no such line to read, and a process may end between
        // the listing and the open; both are passed over.
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...
        size_t close = line.rfind(')');
        // A name may itself hold blanks or parentheses, so it runs from the first '(' to the last
        // ')': "42 (a) b) S 7" gives "a) b". State and parent are then read from two characters
        // past the last ')', here "S" and "7".
        size_t open = line.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (comm == name && ppid == self && (!zombiesOnly || state == "Z"))
            ++n;
    }
    ::closedir(d);
    return n;
}

TEST(NetworkModeReal, StartedProgramsAreReaped)
{
    if (::access("/bin/true", X_OK) != 0)
        GTEST_SKIP() << "no /bin/true";
    ScopedProcessRunner runner(RealRunner());
    WriteConfig(keys::kNetworkCommand, "/bin/true");
    WriteConfig(keys::kNetworkDHCP, 3);
    NetworkMode nm;
    nm.Load();
    // Several starts in a row, so that collecting just one child would not be enough to pass.
    for (int i = 0; i < 3; ++i)
        nm.Apply(false);
    // The programs were started before Apply returned; each is gone, ended
    // and collected, once no child of that name is left at all.
    const bool gone = test::Eventually([] { return Children("true", false) == 0; });
    // There is no fixture here to restore the configuration, so the test does it itself.
    WriteConfig(keys::kNetworkCommand, keys::kNetworkCommand.def);
    WriteConfig(keys::kNetworkDHCP, keys::kNetworkDHCP.def);
    EXPECT_TRUE(gone) << Children("true", true) << " left as zombies";
}

using test::FakeInterfaces;
using test::kEthFlags;
using test::kLo;

TEST(NetworkInfoTest, ListingsAndShortForms)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, FakeInterfaces::If>> ifs;
        std::string text;
        std::string shortText;
    } cases[] = {
        {"only loopback", {{"lo", kLo}}, "Ethernet:\nNo active network connection\n", "No network"},
        {"address on the port",
         {{"lo", kLo}, {"eth0", {{0x00, 0x50, 0xc2, 0x8a, 0x0b, 0xff}, kEthFlags, "192.168.23.4"}}},
         "Ethernet:\n(MAC 00:50:c2:8a:0b:ff)\n      eth0: 192.168.23.4\n",
         "      eth0: 192.168.23.4\n"},
        {"port down",
         {{"eth0", {{0x00, 0x50, 0xc2, 0x8a, 0x0b, 0xff}, IFF_BROADCAST, "10.0.0.9"}}},
         "Ethernet:\n(MAC 00:50:c2:8a:0b:ff)\n",
         "(MAC 00:50:c2:8a:0b:ff)\n"},
        {"point-to-point link",
         {{"ppp0", {{0, 0, 0, 0, 0, 0}, IFF_UP | IFF_POINTOPOINT, "10.64.1.2"}}},
         "Ethernet:\n      ppp0: 10.64.1.2\n",
         "      ppp0: 10.64.1.2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeInterfaces fake;
        fake.ifs = c.ifs;
        NetworkInfo full(false, &fake);
        EXPECT_EQ(full.GetText(), c.text);
        NetworkInfo brief(true, &fake);
        EXPECT_EQ(brief.GetText(), c.shortText);
        // Back at zero after both listings: each socket that was opened has been closed again.
        EXPECT_EQ(fake.openSockets, 0);
    }
}

TEST(NetworkInfoTest, HardwareAddressWithoutIPv4)
{
    FakeInterfaces fake;
    // The null address stands for an interface without IPv4: its hardware line is still made,
    // while the address part stays empty.
    fake.ifs = {{"eth0", {{0x02, 0, 0, 0, 0, 1}, kEthFlags, nullptr}}};
    NetworkInfo info(true, &fake);
    info.AddInterface("eth0");
    EXPECT_EQ(info.MacLine(), "(MAC 02:00:00:00:00:01)\n");
    EXPECT_EQ(info.AddressLines(), "");
    EXPECT_EQ(fake.openSockets, 0);
}

TEST(NetworkInfoTest, QueryFailuresLeaveInterfacesOut)
{
    FakeInterfaces fake;
    fake.ifs = {{"eth0", {{0x00, 0x50, 0xc2, 1, 2, 3}, kEthFlags, "192.168.0.2"}}};
    fake.failList = true;
    test::LogCapture log;
    NetworkInfo info(false, &fake);
    EXPECT_EQ(info.GetText(), "Ethernet:\nNo active network connection\n");
    // The list works again, so the next call gets as far as the socket and meets a different
    // failure, which is logged as well.
    fake.failList = false;
    fake.failSocket = true;
    EXPECT_EQ(info.GetText(), "Ethernet:\nNo active network connection\n");
    // The page asks again and again: a failure that stays is said once.
    EXPECT_EQ(info.GetText(), "Ethernet:\nNo active network connection\n");
    EXPECT_EQ(test::Said(log), (std::vector<std::string>{"SIOCGIFCONF:Failed ", "new socket failed"}));
    EXPECT_EQ(test::LevelOf(log, "new socket failed"), wxLOG_Error);
    EXPECT_EQ(info.LineCount(), 1);
}

} // namespace
