#ifndef KORVALIN_HW_NETWORK_MODE_H
#define KORVALIN_HW_NETWORK_MODE_H

// The Ethernet port's mode (LAN client or LAN service; the Wi-Fi modes and
// "not in use" are recorded) kept in the configuration and applied by
// starting the system's network programs, and the listing of the network
// interfaces with their hardware and IPv4 addresses for the screen.

#include <string>
#include <vector>

namespace korvalin {

inline constexpr char kDhcpProgram[] = "/usr/bin/korvalin-dhcp";

class NetworkMode {
public:
    enum Mode { LanClient = 0, LanServer = 1, WifiAccessPoint = 2, WifiClient = 3, NotInUse = 4 };

    // The word passed to the network command, or null for an unknown mode.
    static const char* ModeWord(int mode);
    // A command line from the configuration as a program and its arguments
    // (split at blanks; nothing in it is interpreted).
    static std::vector<std::string> SplitCommandLine(const std::string& line);

    int Load();
    void Set(int mode);
    int Mode() const { return m_mode; }

    void StartLanClient();
    void StartLanServer();
    void Apply(bool atStartUp);

private:
    static void Start(const std::vector<std::string>& argv);
    int m_mode = 0;
};

// Socket queries of the interface listing. The real one asks the kernel;
// tests give their own interfaces.
class InterfaceQueries {
public:
    virtual ~InterfaceQueries() = default;
    // An IPv4 datagram socket, or -1.
    virtual int Socket();
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    virtual void Close(int fd);
};

class NetworkInfo {
public:
    // queries: not owned; null asks the kernel.
    explicit NetworkInfo(bool shortForm, InterfaceQueries* queries = nullptr);

    void Collect();
    void AddInterface(const std::string& name);
    // Collects and gives the address lines, or the hardware-address line, or
    // "No network" in short form; the whole listing otherwise.
    std::string GetText();

    const std::string& Text() const { return m_text; }
    const std::string& MacLine() const { return m_macLine; }
    const std::string& AddressLines() const { return m_addressLines; }
    int LineCount() const { return m_lineCount; }

private:
    std::string m_text;
    std::string m_macLine;
    std::string m_addressLines;
    int m_lineCount = 0;
    bool m_shortForm;
    InterfaceQueries* m_queries;
};

} // namespace korvalin

#endif
