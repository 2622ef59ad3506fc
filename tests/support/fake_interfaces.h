/*
 * Answers the interface queries of InterfaceQueries from a list in memory, so a test decides which
 * network interfaces exist. A test fills ifs, and Ioctl replies from it either with the list of
 * addressed interfaces or with one property of a named interface. The two fail flags force the
 * early errors, and openSockets shows whether each Socket was matched by a Close.
 */
#ifndef KORVALIN_TESTS_SUPPORT_FAKE_INTERFACES_H
#define KORVALIN_TESTS_SUPPORT_FAKE_INTERFACES_H

#include "hw/network_mode.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvalin::test {

// Interfaces as the kernel would describe them.
class FakeInterfaces : public InterfaceQueries {
public:
    struct If {
        unsigned char mac[6];
        short flags;
        const char* ipv4; // null: none
    };
    std::vector<std::pair<std::string, If>> ifs;
    bool failSocket = false;
    bool failList = false;
    int openSockets = 0;

    // A refused socket is not counted, so openSockets returns to 0 only when each successful call
    // is closed.
    int Socket() override
    {
        if (failSocket)
            return -1;
        ++openSockets;
        return 1000;
    }
    void Close(int) override { --openSockets; }
    int Ioctl(int, unsigned long request, void* arg) override
    {
        if (request == SIOCGIFCONF) {
            if (failList)
                return -1;
            auto* conf = static_cast<ifconf*>(arg);
            // The caller's buffer size caps the list: room for two entries and three addressed
            // interfaces gives two names, and ifc_len is then cut to what was filled.
            int max = conf->ifc_len / static_cast<int>(sizeof(ifreq));
            int n = 0;
            for (const auto& [name, i] : ifs) {
                if (!i.ipv4 || n >= max) // the kernel lists only interfaces with an address
                    continue;
                std::strncpy(conf->ifc_req[n].ifr_name, name.c_str(), IFNAMSIZ - 1);
                ++n;
            }
            conf->ifc_len = n * static_cast<int>(sizeof(ifreq));
            return 0;
        }
        auto* req = static_cast<ifreq*>(arg);
        const If* found = nullptr;
        // There is no early exit, so of two entries with the same name the later one answers.
        for (const auto& [name, i] : ifs)
            if (name == req->ifr_name)
                found = &i;
        if (!found) {
            errno = ENODEV;
            return -1;
        }
        switch (request) {
        case SIOCGIFHWADDR:
            std::memcpy(req->ifr_hwaddr.sa_data, found->mac, 6);
            return 0;
        case SIOCGIFFLAGS:
            req->ifr_flags = found->flags;
            return 0;
        case SIOCGIFADDR: {
            if (!found->ipv4) {
                errno = EADDRNOTAVAIL;
                return -1;
            }
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            inet_pton(AF_INET, found->ipv4, &sin.sin_addr);
            // Copied as bytes because ifr_addr is a generic sockaddr that here carries an IPv4
            // address.
            std::memcpy(&req->ifr_addr, &sin, sizeof sin);
            return 0;
        }
        }
        errno = EINVAL;
        return -1;
    }
};

constexpr short kLoFlags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
constexpr short kEthFlags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
inline const FakeInterfaces::If kLo{{0, 0, 0, 0, 0, 0}, kLoFlags, "127.0.0.1"};

} // namespace korvalin::test

#endif
