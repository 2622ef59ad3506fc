/*
 * Keeps the network mode in the configuration and turns it into a program start, and builds a text
 * listing of the interfaces from socket ioctls. Apply works on the mode held in memory, so Load or
 * Set comes before it. It prefers a configured command with the mode's word added, and otherwise
 * falls back to the DHCP starts. GetText runs Collect, which resets the texts and calls
 * AddInterface for the names the kernel returns, and then picks the text to give back.
 */
#include "hw/network_mode.h"

#include "core/config_keys.h"
#include "core/process.h"
#include "core/repeat_report.h"
#include "hw/hw_log.h"
#include "hw/sysio.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#define wxLOG_COMPONENT "hw/network_mode"

namespace korvalin {

namespace {

// Indexed by the Mode values, so the order must follow the enum; the range check in ModeWord has
// to change together with this list.
const char* const kModeWords[] = {"client", "server", "wifiap", "wificlient", "notinuse"};

std::string ToStd(const wxString& s) { return std::string(s.utf8_str()); }

} // namespace

const char* NetworkMode::ModeWord(int mode)
{
    if (mode < 0 || mode > 4)
        return nullptr;
    return kModeWords[mode];
}

std::vector<std::string> NetworkMode::SplitCommandLine(const std::string& line)
{
    std::vector<std::string> argv;
    std::string word;
    // Runs of blanks give no empty words, and quotes are ordinary characters: a line holding x,
    // two blanks, -n and 5 becomes the three words x, -n and 5.
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!word.empty())
                argv.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        argv.push_back(word);
    return argv;
}

int NetworkMode::Load()
{
    m_mode = ReadConfig(keys::kNetworkDHCP);
    return m_mode;
}

void NetworkMode::Set(int mode)
{
    // Records the choice in memory and in the configuration but starts nothing; that is left to
    // Apply.
    m_mode = mode;
    WriteConfig(keys::kNetworkDHCP, mode, true);
}

void NetworkMode::Start(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return;
    // Started without waiting; the runner collects the program when it ends.
    StartProgram(argv);
}

void NetworkMode::StartLanClient()
{
    if (sysio::Exists(kDhcpProgram))
        Start({kDhcpProgram, "client"});
    else
        Start(SplitCommandLine(ToStd(ReadConfig(keys::kNetworkDHCPStop))));
}

void NetworkMode::StartLanServer()
{
    if (sysio::Exists(kDhcpProgram))
        Start({kDhcpProgram, "server"});
    else
        Start(SplitCommandLine(ToStd(ReadConfig(keys::kNetworkDHCPStart))));
}

void NetworkMode::Apply(bool atStartUp)
{
    // At start-up the client mode is logged without starting a program, even when a network
    // command is configured.
    if (atStartUp && m_mode == LanClient) {
        AddHwLogRow(1, "", "Network mode LAN Client");
        return;
    }
    std::string command = ToStd(ReadConfig(keys::kNetworkCommand));
    // An unknown mode has no word, so it skips the command and ends in the default case below,
    // which does nothing.
    if (const char* word = ModeWord(m_mode); word && !command.empty() && sysio::Exists(command)) {
        std::vector<std::string> argv = SplitCommandLine(command);
        argv.push_back(word);
        Start(argv);
        return;
    }
    switch (m_mode) {
    case LanClient:
        StartLanClient();
        AddHwLogRow(1, "", "Start LAN Client");
        break;
    case LanServer:
        // At start-up this branch neither starts the service nor writes a row.
        if (!atStartUp) {
            StartLanServer();
            AddHwLogRow(1, "", "Start LAN Service (dhcp)");
        }
        break;
    case WifiAccessPoint:
        AddHwLogRow(1, "", "Start Wifi Access Point");
        break;
    case WifiClient:
        AddHwLogRow(1, "", "Start WifiClient");
        break;
    case NotInUse:
        AddHwLogRow(1, "", "Network not handled");
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------

int InterfaceQueries::Socket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
int InterfaceQueries::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
void InterfaceQueries::Close(int fd) { ::close(fd); }

namespace {
InterfaceQueries& KernelQueries()
{
    static InterfaceQueries q;
    return q;
}
} // namespace

NetworkInfo::NetworkInfo(bool shortForm, InterfaceQueries* queries)
    : m_shortForm(shortForm), m_queries(queries ? queries : &KernelQueries())
{
}

void NetworkInfo::Collect()
{
    m_addressLines.clear();
    m_macLine.clear();
    m_text = "Ethernet:\n";
    m_lineCount = 1;

    int fd = m_queries->Socket();
    if (fd < 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "new socket failed");
    } else {
        constexpr int kMaxInterfaces = 32;
        struct ifreq reqs[kMaxInterfaces];
        std::memset(reqs, 0, sizeof reqs);
        struct ifconf conf;
        std::memset(&conf, 0, sizeof conf);
        conf.ifc_len = sizeof reqs;
        conf.ifc_req = reqs;
        if (m_queries->Ioctl(fd, SIOCGIFCONF, &conf) < 0) {
            ZEL_LOG_REPEATABLE(wxLOG_Error, "SIOCGIFCONF:Failed ");
        } else {
            // The kernel sets ifc_len to the bytes it filled in: with entries of 40 bytes, a
            // length of 80 means two interfaces.
            int n = conf.ifc_len > 0 ? conf.ifc_len / static_cast<int>(sizeof(struct ifreq)) : 0;
            if (n > kMaxInterfaces)
                n = kMaxInterfaces;
            // A name may fill its field without a terminating zero, hence the bounded length.
            for (int i = 0; i < n; ++i)
                AddInterface(std::string(reqs[i].ifr_name, strnlen(reqs[i].ifr_name, IFNAMSIZ)));
        }
        m_queries->Close(fd);
    }
    // The count starts at 1 for the heading, so a value below 2 means that no interface added a
    // line. A hardware address alone is enough to suppress this text.
    if (m_lineCount < 2)
        m_text += "No active network connection\n";
}

void NetworkInfo::AddInterface(const std::string& name)
{
    int fd = m_queries->Socket();
    if (fd < 0)
        return;
    struct ifreq req;
    // The results of these ioctls share one union inside the request. Clearing it and writing the
    // name again keeps one answer from being taken for part of the next query; copying at most
    // IFNAMSIZ - 1 characters leaves the terminator in place.
    auto reset = [&req, &name]() {
        std::memset(&req, 0, sizeof req);
        std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    };

    reset();
    if (m_queries->Ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
        const auto* mac = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
        bool zero = true;
        for (int i = 0; i < 6; ++i)
            zero = zero && mac[i] == 0;
        // An address of six zero bytes, as the loopback interface reports, gets no line.
        if (!zero) {
            char line[64];
            std::snprintf(line, sizeof line, "(MAC %02x:%02x:%02x:%02x:%02x:%02x)\n", mac[0], mac[1], mac[2],
                          mac[3], mac[4], mac[5]);
            m_text += line;
            ++m_lineCount;
            // Overwritten by later interfaces, so the short form shows the last hardware address
            // found, while the full text lists them all.
            m_macLine = line;
        }
    }

    reset();
    if (m_queries->Ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
        m_queries->Close(fd);
        return;
    }
    // Saved now because the address query below reuses the same union.
    short flags = req.ifr_flags;

    reset();
    bool haveAddress = m_queries->Ioctl(fd, SIOCGIFADDR, &req) == 0 && req.ifr_addr.sa_family == AF_INET;
    m_queries->Close(fd);
    // An interface without an IPv4 address ends here, though its hardware-address line may already
    // be in the text.
    if (!haveAddress)
        return;
    if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || !(flags & (IFF_BROADCAST | IFF_POINTOPOINT)))
        return;

    struct sockaddr_in sin;
    std::memcpy(&sin, &req.ifr_addr, sizeof sin);
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sin.sin_addr, dotted, sizeof dotted);
    char line[96];
    std::snprintf(line, sizeof line, "%10s: %s\n", name.c_str(), dotted);
    m_addressLines += line;
    m_text += line;
    ++m_lineCount;
}

std::string NetworkInfo::GetText()
{
    Collect();
    if (!m_shortForm)
        return m_text;
    if (!m_addressLines.empty())
        return m_addressLines;
    if (!m_macLine.empty())
        return m_macLine;
    return "No network";
}

} // namespace korvalin
