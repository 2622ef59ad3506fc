// The SCPI server over loopback TCP with real clients: a raw socket client
// and pyvisa with its pure-Python backend. The server listens on a port the
// system chooses, so suites running side by side never collide.
#include "scpi_clients.h"
#include "scpi_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>

namespace korvalin {
namespace {

using test::Client;

class ScpiServerTest : public test::ScpiIdentityFixture {
protected:
    ~ScpiServerTest() override
    {
        SCPI_Server::Disconnect();
        SCPI_Server::ClearPort();
    }

    void Start(const char* allowed = "127.0.0.1", int maxSessions = 8)
    {
        WriteConfig(keys::kSCPIBindAddress, "127.0.0.1");
        WriteConfig(keys::kSCPIAllowedPeers, allowed);
        WriteConfig(keys::kSCPIMaxSessions, maxSessions);
        SCPI_Server::UseAnyFreePort();
        SCPI_Server::Connect(0, 0);
        ASSERT_TRUE(SCPI_Server::WaitUntilState(SCPI_Server::kStateServing, 1000));
        port = SCPI_Server::GetBoundPort();
        ASSERT_GT(port, 0);
    }

    int port = 0;
};

TEST_F(ScpiServerTest, LinesAreAnsweredInOrderOverTcp)
{
    Start();
    Client c(port);
    ASSERT_TRUE(c.Connected());
    c.Send("*IDN?;SYST:ERR?\n");
    EXPECT_EQ(c.ReadLine(), Identity());
    EXPECT_EQ(c.ReadLine(), "0, \"No error\"");
    // "\r\n" ends a line as "\n" does; two lines in one segment both run.
    c.Send("*OPC?\r\n*TST?\r\n");
    EXPECT_EQ(c.ReadLine(), "1");
    EXPECT_EQ(c.ReadLine(), "0");
    // The error stops the line: only the next line answers.
    c.Send("FOO;*IDN?\n*ESR?\n");
    EXPECT_EQ(c.ReadLine(), "2");
    EXPECT_EQ(c.Ask("SYST:ERR?"), "70, \"Command keywords were not recognized;FOO;*IDN?\"");
    c.Send("*IDN?;STAT:PRES\n");
    EXPECT_EQ(c.ReadLine(), Identity());
    EXPECT_EQ(c.Ask("SYST:ERR?"), "90, \"Command not implemented;*IDN?;STAT:PRES\"");
    EXPECT_EQ(c.Ask("SYST:ERR?"), "0, \"No error\"");
}

TEST_F(ScpiServerTest, TwoClientsShareTheErrorQueue)
{
    Start();
    Client a(port);
    Client b(port);
    a.Send("FOO\n");
    EXPECT_EQ(a.Ask("*OPC?"), "1"); // the line before it has been handled
    EXPECT_EQ(b.Ask("*ESR?"), "2");
    EXPECT_EQ(b.Ask("SYST:ERR?"), "70, \"Command keywords were not recognized;FOO\"");
    EXPECT_EQ(a.Ask("SYST:ERR?"), "0, \"No error\"");
}

TEST_F(ScpiServerTest, APeerNotOnTheAllowListIsRefused)
{
    Start("10.1.2.3, 192.168.7.0/24");
    Client c(port);
    ASSERT_TRUE(c.Connected()); // the kernel accepts; the server closes it unread
    c.Send("*IDN?\n");
    EXPECT_EQ(c.ReadLine(), "<eof>");
}

TEST_F(ScpiServerTest, ALoopbackNetworkOnTheListIsAllowed)
{
    Start("10.1.2.3 127.0.0.0/8");
    Client c(port);
    EXPECT_EQ(c.Ask("*OPC?"), "1");
}

TEST_F(ScpiServerTest, SessionsAreBounded)
{
    Start("127.0.0.1", 2);
    Client a(port);
    Client b(port);
    EXPECT_EQ(a.Ask("*OPC?"), "1");
    EXPECT_EQ(b.Ask("*OPC?"), "1");
    Client c(port);
    EXPECT_EQ(c.Ask("*OPC?"), "<eof>");
    EXPECT_EQ(a.Ask("*TST?"), "0");
}

TEST_F(ScpiServerTest, APeerGoneWhileRepliesAreWrittenFreesItsSession)
{
    const int kSessions = 8;
    Start("127.0.0.1", kSessions);
    // 27 KB of replies a line, twenty lines: far more than the sockets buffer.
    std::string line;
    for (int i = 0; i < 600; ++i)
        line += "*IDN?;";
    line += "*IDN?\n";
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += line;
    for (int round = 0; round < 2 * kSessions; ++round) {
        // Some of the ones before may still be going; the server refuses
        // while all sessions are taken, and a refused client is tried again.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            Client c(port);
            ASSERT_TRUE(c.Connected());
            if (c.SendAndTake(lines, 1024)) {
                c.Close(); // unread replies waiting: the peer resets the connection
                break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "round " << round << ": sessions never freed";
        }
    }
    // Every session of those peers went: as many fresh clients as the bound
    // are all served at once (the last few may still be closing).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::vector<std::unique_ptr<Client>> fresh;
        int served = 0;
        for (int i = 0; i < kSessions; ++i) {
            fresh.push_back(std::make_unique<Client>(port));
            served += fresh.back()->Ask("*OPC?") == "1" ? 1 : 0;
        }
        if (served == kSessions)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << served << " of " << kSessions << " served";
    }
}

TEST_F(ScpiServerTest, GarbageAndOverLongLinesLeaveTheServerAnswering)
{
    Start();
    Client c(port);
    std::mt19937 rng(37);
    std::string garbage;
    for (int i = 0; i < 1000; ++i) {
        const int n = int(rng() % 300);
        for (int k = 0; k < n; ++k) {
            char ch = char(rng() % 256);
            // No query can come out of it, so nothing is answered.
            if (ch == '\n' || ch == '?')
                ch = 'x';
            garbage += ch;
        }
        garbage += '\n';
    }
    ASSERT_TRUE(c.Send(garbage));
    ASSERT_TRUE(c.Send(std::string(100000, 'A') + "\n"));
    EXPECT_EQ(c.Ask("*IDN?"), Identity());
    EXPECT_EQ(c.Ask("*ESR?"), "2");

    // The line bound: a line of exactly the bound is taken, one byte more is not.
    c.Send("*CLS\n");
    const size_t bound = SCPI_Server::kMaxLineBytes;
    EXPECT_EQ(c.Ask(std::string(bound - 5, ' ') + "*OPC?"), "1");
    c.Send(std::string(bound - 4, ' ') + "*OPC?\n");
    EXPECT_EQ(c.Ask("*TST?"), "0");
    const std::string error = c.Ask("SYST:ERR?");
    EXPECT_EQ(error.substr(0, 25), "81, \"Input line too long;") << error.substr(0, 40);
    EXPECT_EQ(c.Ask("SYST:ERR?"), "0, \"No error\"");

    // A long line that arrives in pieces is dropped up to its end.
    c.Send(std::string(bound, 'B'));
    c.Send(std::string(bound, 'B'));
    c.Send("BBB\n*OPC?\n");
    EXPECT_EQ(c.ReadLine(), "1");
    EXPECT_EQ(c.Ask("SYST:ERR?").substr(0, 28), "81, \"Input line too long;BBB");
    EXPECT_EQ(c.Ask("SYST:ERR?"), "0, \"No error\"");
}

TEST_F(ScpiServerTest, DisconnectWithClientsConnectedEndsTheServerCleanly)
{
    Start();
    Client idle(port);
    Client halfLine(port);
    EXPECT_EQ(idle.Ask("*OPC?"), "1");
    halfLine.Send("*IDN");
    SCPI_Server::Disconnect();
    EXPECT_EQ(SCPI_Server::Instance(), nullptr);
    EXPECT_EQ(idle.ReadLine(), "<eof>");
    EXPECT_EQ(halfLine.ReadLine(), "<eof>");
    // A new server starts afresh.
    Start();
    Client again(port);
    EXPECT_EQ(again.Ask("*OPC?"), "1");
}

TEST_F(ScpiServerTest, AServerThatCannotStartEndsAndDisconnectStillReturns)
{
    // The measurement manager never gets ready; the bind address is no address.
    calls.ready = false;
    SCPI_Server::UseAnyFreePort();
    SCPI_Server::Connect(0, 0);
    SCPI_Server::Disconnect();
    EXPECT_EQ(SCPI_Server::GetBoundPort(), 0);
    calls.ready = true;
    WriteConfig(keys::kSCPIBindAddress, "instrument.local");
    SCPI_Server::Connect(0, 0);
    SCPI_Server::Disconnect();
    EXPECT_EQ(SCPI_Server::GetBoundPort(), 0);
    EXPECT_EQ(SCPI_Server::Instance(), nullptr);
}

TEST_F(ScpiServerTest, NoPortNoServer)
{
    SCPI_Server::ClearPort();
    SCPI_Server::Connect(0, 0);
    EXPECT_EQ(SCPI_Server::Instance(), nullptr);
    SCPI_Server::SetPort(0);
    SCPI_Server::Connect(0, 0);
    EXPECT_EQ(SCPI_Server::Instance(), nullptr);
}

TEST_F(ScpiServerTest, TheBoardInformationFileIsReadBeforeServing)
{
    test::WriteWholeFile(InfoPath(), "<channels><Receiver><Channel0002_Range1C><Factor>1.01</Factor>"
                                     "</Channel0002_Range1C></Receiver></channels>");
    Start();
    EXPECT_EQ(calls.RangeOf(2, 0x1C).GetScale().factor, 1.01);
    EXPECT_EQ(calls.RangeOf(2, 0x1D).GetScale().factor, test::FakeScpiCalls::Factor(2, 0x1D));
}

TEST_F(ScpiServerTest, PyvisaClient)
{
    if (!test::HavePyvisa())
        GTEST_SKIP() << test::kNoPyvisa;
    Start();
    std::string out;
    ASSERT_TRUE(test::RunScpiClient("scpi_pyvisa_client.py", port, out)) << out;
    const std::string expected = Identity() + "\n" + Identity() + "\n" +
                                 "0, \"No error\"\n"
                                 "2\n"
                                 "70, \"Command keywords were not recognized;FOO;*IDN?\"\n" +
                                 Identity() + "\n" +
                                 "90, \"Command not implemented;*IDN?;STAT:PRES\"\n"
                                 "2\n"   // *STB? with bit 1 enabled and an error queued
                                 "0\n"
                                 "12\n"  // *RST keeps *SRE
                                 "0, \"No error\"\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(calls.resets, 1);
}

} // namespace
} // namespace korvalin
