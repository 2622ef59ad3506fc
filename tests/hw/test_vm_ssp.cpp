// The selector protocol: frames byte for byte, the receive side, sequence
// numbers, the pending and failed lists and the waits, over a real
// pseudo-terminal on a manual clock that moves only when the test waits.

#include "hw/serial_port.h"
#include "hw/sysio.h"
#include "hw/vm_ssp.h"
#include "said.h"
#include "support/clock_driver.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvalin {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ClockDriver;

// The far end of the line, played by the test. What the link writes waits
// until the test reads it (the end is busy, so those bytes do not hold the
// clock); what the test writes holds the clock until the link has read it, so
// an answer written before a wait is never late on a loaded machine.
class LineEnd : public sysio::SerialPeer {
public:
    void Attach(int masterFd) override {
        m_fd = masterFd;
        SetBusy(true);
    }
    void Detach() override {
        SetBusy(false);
        m_fd = -1;
    }
    // From now on what the link writes is on its way until the test reads it:
    // it stays in the port's output queue and holds the clock meanwhile.
    void TakesBytesWhenRead() { SetBusy(false); }
    void Write(const std::string& bytes) {
        ssize_t n = WriteLine(m_fd, bytes.data(), bytes.size());
        EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
    }
    // What the link wrote, up to want bytes, within timeoutMs of real time
    // (the kernel hands the bytes over on its own time).
    std::string Read(size_t want, int timeoutMs) {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < want && std::chrono::steady_clock::now() < end) {
            struct pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
                char buf[512];
                ssize_t n = ReadLine(m_fd, buf, std::min(sizeof buf, want - out.size()));
                if (n > 0)
                    out.append(buf, static_cast<size_t>(n));
            }
        }
        return out;
    }

private:
    std::atomic<int> m_fd{-1};
};

std::string Frame(const Bytes& msg, char start = SSP_STX) {
    char text[SSP_TEXT_SIZE * 2];
    int n = format_buffer(msg.data(), msg.size(), text, sizeof text);
    EXPECT_GT(n, 0);
    std::string f(text, static_cast<size_t>(n));
    f[0] = start;
    return f;
}

Bytes Response(uint8_t unit, uint16_t command, uint16_t seq, uint16_t status, const Bytes& payload = {}) {
    Bytes m = {unit, FT_Response, static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command),
               static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), static_cast<uint8_t>(status >> 8),
               static_cast<uint8_t>(status)};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

Bytes Notification(uint8_t unit, uint16_t command, const Bytes& payload = {}) {
    Bytes m = {unit, FT_Notification, static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command), 0, 9,
               0x65, 0x00, 0x00, 0x00};
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

class Receiver : public SspNotificationReceiver {
public:
    void OnPowerOn(int address) override { powerOn.push_back(address); }
    void OnMasterReset(int address) override { masterReset.push_back(address); }
    std::vector<int> powerOn, masterReset;
};

TEST(SspFrame, WorkedFrameAndCodecLimits) {
    // Request to unit 1, PD_OP_VM_Cmd, sequence 1, electrode 5 to CN_C1.
    const Bytes msg = {0x01, 0x00, 0x14, 0x67, 0x00, 0x01, 0x00, 0x05, 0x01};
    char text[SSP_TEXT_SIZE];
    ASSERT_EQ(format_buffer(msg.data(), msg.size(), text, sizeof text), 22);
    EXPECT_EQ(std::string(text), "\x02" "0100146700010005017D" "\x03");

    uint8_t out[16];
    EXPECT_EQ(unformat_buffer("0100146700010005017D", 20, out), 0);
    EXPECT_EQ(Bytes(out, out + 9), msg);
    EXPECT_EQ(out[9], 0x7D);
    EXPECT_EQ(unformat_buffer("0100146700010005017E", 20, out), 1); // checksum off by one
    EXPECT_EQ(unformat_buffer("0100146700010005017d", 20, out), -1);   // lower case
    EXPECT_EQ(unformat_buffer("010", 3, out), -1);
    EXPECT_EQ(unformat_buffer("", 0, out), 0);

    // The frame and its NUL must fit: 2n + 5 bytes.
    EXPECT_EQ(format_buffer(msg.data(), msg.size(), text, 22), -1);
    EXPECT_EQ(format_buffer(msg.data(), msg.size(), text, 23), 22);

    EXPECT_EQ(ssp_swap16(0x1234), 0x3412);
    EXPECT_EQ(ssp_swap32(0x12345678u), 0x78563412u);
    EXPECT_STREQ(VMSimpleSerialProtocol::FindOp(0x0469).name, "SerialNumber");
    EXPECT_STREQ(VMSimpleSerialProtocol::FindOp(0x146C).name, "PD_NF_VM_ErrorCode");
    EXPECT_EQ(VMSimpleSerialProtocol::FindOp(0x7777).command, 0);
}

class SspLink : public ::testing::Test {
protected:
    static constexpr const char* kPath = "/dev/ttyS2";

    SspLink() : clockScope(clock), driver(clock) {
        backend.AddSerialPeer(kPath, &line);
        backendScope.emplace(backend);
    }
    ~SspLink() override {
        backendScope.reset();
        backend.RemoveSerialPeer(kPath);
    }

    void SetUp() override {
        port.reset(new wxSerialPort(kPath));
        link.reset(new VMSimpleSerialProtocol(port.get(), &receiver));
        ASSERT_TRUE(link->PortOpen());
    }
    void TearDown() override {
        link.reset();
        port.reset();
    }

    uint16_t Request(uint8_t unit, uint16_t command, const Bytes& payload = {}) {
        return link->Send(unit, command, FT_Request, payload.data(), payload.size());
    }
    // What the link wrote, one frame.
    std::string Sent(size_t length) { return line.Read(length, 2000); }

    LineEnd line;
    sysio::SimBackend backend;
    ManualClock clock;
    ScopedClock clockScope;
    ClockDriver driver;
    std::optional<sysio::ScopedBackend> backendScope;
    Receiver receiver;
    std::unique_ptr<wxSerialPort> port;
    std::unique_ptr<VMSimpleSerialProtocol> link;
};

TEST_F(SspLink, SendsTheWorkedFrameAndNumbersRequestsInTurn) {
    EXPECT_EQ(Request(1, PD_OP_VM_Cmd, {0x00, 0x05, 0x01}), 1);
    EXPECT_EQ(Sent(22), "\x02" "0100146700010005017D" "\x03");
    EXPECT_EQ(Request(2, PD_OP_VM_DisconnectAll), 2);
    EXPECT_EQ(link->Pending(), (std::list<uint16_t>{1, 2}));

    link->SetLastSequence(65535);
    EXPECT_EQ(Request(1, PD_OP_VM_DisconnectAll), 0);
    Sent(16 + 16);
    EXPECT_EQ(Request(1, PD_OP_VM_DisconnectAll), 1);
    EXPECT_EQ(Sent(16), Frame({0x01, 0x00, 0x14, 0x66, 0x00, 0x01}));
}

TEST_F(SspLink, RefusesAMessageLongerThanAFrameHolds) {
    Bytes big(SSP_MAX_MESSAGE - SSP_REQUEST_HEADER + 1, 0xAA);
    test::LogCapture log;
    uint16_t seq = Request(1, PD_OP_VM_Select, big);
    EXPECT_EQ(test::LevelOf(log, "refused"), wxLOG_Error) << log.Text();
    auto t0 = clock.Now();
    EXPECT_EQ(link->WaitForResponse(5000, seq), SSP_UNIT_FAILED);
    EXPECT_LT(clock.Now() - t0, std::chrono::seconds(5)); // at once, not after the time-out

    // The longest message that fits still goes out whole, and is the first
    // thing on the line: the refused one left nothing before it.
    Bytes most(SSP_MAX_MESSAGE - SSP_REQUEST_HEADER, 0x11);
    seq = Request(1, PD_OP_VM_Select, most);
    Bytes whole = {0x01, FT_Request, static_cast<uint8_t>(PD_OP_VM_Select >> 8),
                   static_cast<uint8_t>(PD_OP_VM_Select), static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
    whole.insert(whole.end(), most.begin(), most.end());
    EXPECT_EQ(Sent(2 * SSP_MAX_MESSAGE + 4), Frame(whole));
}

struct RxCase {
    const char* name;
    // Bytes written to the line for the answer to request `seq`.
    std::string (*line)(uint16_t seq);
    bool decoded;
};

std::string WithEscape(uint16_t seq) {
    std::string f = Frame(Response(1, PD_OP_VM_Cmd, seq, 0));
    f.insert(5, 1, static_cast<char>(SSP_ESC));
    f.insert(1, 1, static_cast<char>(SSP_ESC));
    return f;
}
std::string LowerCase(uint16_t seq) {
    std::string f = Frame(Response(1, 0x1A6A, seq, 0)); // a command word with hex letters
    for (char& c : f)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return f;
}
std::string Restarted(uint16_t seq) {
    return "\x02" "0101FFFF" + Frame(Response(1, PD_OP_VM_Cmd, seq, 0));
}
// A frame whose text between start and end has `chars` characters.
std::string OfTextLength(uint16_t seq, size_t chars) {
    size_t n = chars / 2 - 1; // message bytes without the checksum
    return Frame(Response(1, PD_OP_VM_Select, seq, 0, Bytes(n - SSP_RESPONSE_HEADER, 0x42)));
}

const RxCase kRxCases[] = {
    {"Stx", [](uint16_t s) { return Frame(Response(1, PD_OP_VM_Cmd, s, 0)); }, true},
    {"SohStart", [](uint16_t s) { return Frame(Response(1, PD_OP_VM_Cmd, s, 0), SSP_SOH); }, true},
    {"EscapeAnywhere", WithEscape, true},
    {"LowerCaseHexRejected", LowerCase, false},
    {"SecondStxRestarts", Restarted, true},
    {"StrayBytesBeforeFrame", [](uint16_t s) { return "zz" + Frame(Response(1, PD_OP_VM_Cmd, s, 0)); }, true},
    {"Text254Accepted", [](uint16_t s) { return OfTextLength(s, 254); }, true},
    {"Text256Dropped", [](uint16_t s) { return OfTextLength(s, 256); }, false},
    {"BadChecksum",
     [](uint16_t s) {
         std::string f = Frame(Response(1, PD_OP_VM_Cmd, s, 0));
         f[f.size() - 2] = f[f.size() - 2] == '0' ? '1' : '0';
         return f;
     },
     false},
    {"EmptyFrame", [](uint16_t) { return std::string("\x02\x03"); }, false},
    {"ShortHeader", [](uint16_t) { return Frame({0x01, FT_Response, 0x14}); }, false},
};

void PrintTo(const RxCase& c, std::ostream* os) { *os << c.name; }

class SspReceive : public SspLink, public ::testing::WithParamInterface<RxCase> {};

TEST_P(SspReceive, AnswerEndsTheWaitOnlyWhenTheFrameIsSound) {
    uint16_t seq = Request(1, PD_OP_VM_Cmd, {0, 5, 1});
    Sent(22);
    line.Write(GetParam().line(seq));
    int r = link->WaitForResponse(5000, seq);
    EXPECT_EQ(r, GetParam().decoded ? 0 : SSP_RESPONSE_TIMEOUT);
    if (!GetParam().decoded) {
        EXPECT_EQ(link->Failed(), (std::list<uint16_t>{seq}));
    }
    EXPECT_TRUE(link->Pending().empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, SspReceive, ::testing::ValuesIn(kRxCases),
                         [](const ::testing::TestParamInfo<RxCase>& i) { return std::string(i.param.name); });

TEST_F(SspLink, SilentUnitTimesOutOnTheClock) {
    uint16_t seq = Request(3, PD_OP_VM_DisconnectAll);
    auto t0 = clock.Now();
    EXPECT_EQ(link->WaitForResponse(5000, seq), SSP_RESPONSE_TIMEOUT);
    EXPECT_GT(clock.Now() - t0, std::chrono::milliseconds(5000));
    EXPECT_EQ(link->Failed(), (std::list<uint16_t>{seq}));

    uint16_t global = Request(0, PD_OP_Controller_Enumerate, {0});
    EXPECT_EQ(link->WaitForGlobalCommand(15000, global), SSP_GLOBAL_TIMEOUT);
    EXPECT_EQ(link->Failed(), (std::list<uint16_t>{seq, global}));

    // A late answer to a timed-out request: reported as unknown, still handled.
    test::LogCapture log;
    line.Write(Frame(Response(3, PD_OP_Controller_SerialNumber, seq, 0, {0, 0, 0x04, 0xD2})));
    link->ReadInput(50);
    EXPECT_EQ(test::LevelOf(log, "**** Unknown sequence number received *** SEQ=" + std::to_string(seq) + " qs=0"),
              wxLOG_Error)
        << log.Text();
    EXPECT_EQ(link->infoText, L"Info: 3 SerialNumber= 1234\n");
}

TEST_F(SspLink, NonZeroStatusIsAFailureAndPrintsTheFailedList) {
    uint16_t seq = Request(1, PD_OP_VM_Cmd, {0, 5, 1});
    line.Write(Frame(Response(1, PD_OP_VM_Cmd, seq, 3)));
    test::LogCapture log;
    EXPECT_EQ(link->WaitForResponse(5000, seq), SSP_UNIT_FAILED);
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"*** ClearFail 1 messages: " + std::to_string(seq)});
    EXPECT_TRUE(link->Failed().empty());

    // The next request answered with status 0 succeeds.
    seq = Request(1, PD_OP_VM_Cmd, {0, 5, 1});
    line.Write(Frame(Response(1, PD_OP_VM_Cmd, seq, 0)));
    EXPECT_EQ(link->WaitForResponse(5000, seq), 0);
}

TEST_F(SspLink, SuccessfulAnswerDropsOlderTimeoutsSilently) {
    uint16_t old = Request(1, PD_OP_VM_DisconnectAll);
    ASSERT_EQ(link->WaitForResponse(100, old), SSP_RESPONSE_TIMEOUT);
    uint16_t seq = Request(1, PD_OP_VM_DisconnectAll);
    line.Write(Frame(Response(1, PD_OP_VM_DisconnectAll, seq, 0)));
    test::LogCapture log;
    EXPECT_EQ(link->WaitForResponse(5000, seq), 0);
    EXPECT_EQ(test::Said(log), std::vector<std::string>{});
    EXPECT_TRUE(link->Failed().empty());
}

// Two requests out, the second one answered: the first one's wait still
// waits for its own answer, and times out without one.
TEST_F(SspLink, EachWaitEndsOnlyOnItsOwnAnswer) {
    uint16_t first = Request(1, PD_OP_VM_Select, Bytes(20, 0));
    uint16_t second = Request(2, PD_OP_VM_Select, Bytes(20, 0));
    line.Write(Frame(Response(2, PD_OP_VM_Select, second, 0)));
    EXPECT_EQ(link->WaitForResponse(5000, second), 0);
    EXPECT_EQ(link->Pending(), (std::list<uint16_t>{first}));
    const auto t0 = clock.Now();
    EXPECT_EQ(link->WaitForResponse(5000, first), SSP_RESPONSE_TIMEOUT);
    EXPECT_GE(clock.Now() - t0, std::chrono::milliseconds(4000));
    EXPECT_EQ(link->Failed(), (std::list<uint16_t>{first}));

    // The same for a global command.
    uint16_t global = Request(0, PD_OP_Controller_Enumerate, {0});
    uint16_t other = Request(1, PD_OP_VM_DisconnectAll);
    line.Write(Frame(Response(1, PD_OP_VM_DisconnectAll, other, 0)));
    EXPECT_EQ(link->WaitForResponse(5000, other), 0);
    EXPECT_EQ(link->WaitForGlobalCommand(5000, global), SSP_GLOBAL_TIMEOUT);
}

// Time-outs count from the request's own send or the start of the wait,
// never from whatever went out last on the line.
TEST_F(SspLink, LateWaitsGetTheirWholeTime) {
    Request(1, PD_OP_VM_DisconnectAll);
    clock.Advance(std::chrono::seconds(60));
    ::testing::internal::CaptureStdout();
    auto t0 = clock.Now();
    EXPECT_EQ(link->WaitForPowerOn(1, 5000), SSP_POWERON_TIMEOUT);
    ::testing::internal::GetCapturedStdout();
    EXPECT_GE(clock.Now() - t0, std::chrono::milliseconds(5000));

    // A request sent before a later one keeps its own deadline.
    uint16_t early = Request(1, PD_OP_VM_DisconnectAll);
    clock.Advance(std::chrono::seconds(3));
    uint16_t late = Request(2, PD_OP_VM_DisconnectAll);
    t0 = clock.Now();
    EXPECT_EQ(link->WaitForResponse(5000, early), SSP_RESPONSE_TIMEOUT);
    EXPECT_LT(clock.Now() - t0, std::chrono::milliseconds(4000)) << "counted from its own send";
    line.Write(Frame(Response(2, PD_OP_VM_DisconnectAll, late, 0)));
    EXPECT_EQ(link->WaitForResponse(5000, late), 0);
}

// A unit held off by the machine it runs on: the request sits in the port's
// output queue for longer than the answer's whole wait. The answer's time
// counts from when the unit took the request, so its answer is not missed;
// a queue that never empties still ends the wait, one time-out later.
TEST_F(SspLink, TheAnswersTimeCountsFromWhenTheRequestLeftThePort) {
    line.TakesBytesWhenRead();
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the unit takes the request late and answers" : "the request never leaves");
        const uint16_t seq = Request(1, PD_OP_VM_DisconnectAll);
        const auto sent = clock.Now();
        std::atomic<bool> done{false};
        std::thread unit([&] {
            // Program time passes while nothing takes the request off the line;
            // each step waits until the link has looked at the clock again.
            for (int s = 0; s < 12 && !done; ++s) {
                clock.Advance(std::chrono::seconds(1));
                const auto now = clock.Now();
                while (!done && !(clock.NextDeadline() > now && clock.NextDeadline() != Clock::kNoDeadline))
                    std::this_thread::yield();
                if (answers && s == 7) {
                    EXPECT_EQ(Sent(16).size(), 16u); // the request, header only
                    line.Write(Frame(Response(1, PD_OP_VM_DisconnectAll, seq, 0)));
                    return;
                }
            }
        });
        const int r = link->WaitForResponse(5000, seq);
        done = true;
        unit.join();
        if (answers) {
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_EQ(r, SSP_RESPONSE_TIMEOUT);
            EXPECT_GE(clock.Now() - sent, std::chrono::seconds(10));
            EXPECT_LE(clock.Now() - sent, std::chrono::seconds(11));
            Sent(16); // the queue empties for the next case
        }
    }
}

TEST_F(SspLink, ReturningEnumerationCountsUnits) {
    uint16_t seq = Request(0, PD_OP_Controller_Enumerate, {0});
    Bytes back = {0x00, FT_Request, 0x04, 0x64, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 4};
    line.Write(Frame(back));
    EXPECT_EQ(link->WaitForGlobalCommand(15000, seq), 0);
    EXPECT_EQ(link->unitCount, 4);
    EXPECT_TRUE(link->Pending().empty());
}

TEST_F(SspLink, NotificationsCountAndReachTheReceiver) {
    line.Write(Frame(Notification(2, PD_NF_Controller_PowerOn)) + Frame(Notification(1, PD_NF_Controller_PowerOn)) +
                    Frame(Notification(3, PD_NF_Controller_MasterReset)) +
                    Frame(Notification(2, PD_NF_VM_ErrorCode, {0x01, 0x02, 0x03, 0x04})) +
                    Frame(Notification(2, 0x0123)));
    // Expected three power-ons, only two come: not "OK", but they count.
    ::testing::internal::CaptureStdout();
    uint16_t seq = Request(1, PD_OP_VM_Alarm, {0, 1}); // waits measure from the last request
    (void)seq;
    EXPECT_EQ(link->WaitForPowerOn(3, 500), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Power on OK"), std::string::npos) << out;
    EXPECT_EQ(link->PowerOnCount(), 2);
    EXPECT_EQ(receiver.powerOn, (std::vector<int>{2, 1}));
    EXPECT_EQ(receiver.masterReset, (std::vector<int>{3}));
    EXPECT_EQ(link->errorCodeCount, 1);
    EXPECT_EQ(link->lastErrorCode, 0x01020304u);
    EXPECT_EQ(link->lastErrorUnit, 2);
    EXPECT_TRUE(link->Pending().empty()); // the power-on wait empties both lists

    line.Write(Frame(Notification(1, PD_NF_Controller_PowerOn)) + Frame(Notification(2, PD_NF_Controller_PowerOn)));
    Request(1, PD_OP_VM_Alarm, {0, 1});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(link->WaitForPowerOn(2, 5000), 0);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("SSP: Power on OK 2>=2"), std::string::npos);

    Request(1, PD_OP_VM_Alarm, {0, 1});
    EXPECT_EQ(link->WaitForPowerOn(0, 200), SSP_POWERON_TIMEOUT);
}

TEST_F(SspLink, InformationAnswersAppendOneLineEach) {
    uint16_t seq = Request(2, PD_OP_Controller_SerialNumber);
    line.Write(Frame(Response(2, PD_OP_Controller_SerialNumber, seq, 0, {0, 0, 0x04, 0xD2})));
    EXPECT_EQ(link->WaitForResponse(5000, seq), 0);
    seq = Request(1, PD_OP_Controller_ProductType);
    line.Write(Frame(Response(1, PD_OP_Controller_ProductType, seq, 0, {0, 0, 0x10, 0x00})));
    EXPECT_EQ(link->WaitForResponse(5000, seq), 0);
    EXPECT_EQ(link->infoText, L"Info: 2 SerialNumber= 1234\nInfo: 1 ProductType= 4096\n");

    // An error code carried in a response: message bytes 10-13.
    seq = Request(1, PD_OP_VM_Selftest, {0, 7});
    line.Write(Frame(Response(1, PD_NF_VM_ErrorCode, seq, 0, {0xAA, 0xBB, 0x11, 0x22, 0x33, 0x44})));
    EXPECT_EQ(link->WaitForResponse(5000, seq), 0);
    EXPECT_EQ(link->lastErrorCode, 0x11223344u);
    EXPECT_EQ(link->errorCodeCount, 1);
}

TEST(SspLinkNoPort, UnopenablePortSendsNothingAndTimesOut) {
    ManualClock clock;
    ScopedClock scope(clock);
    ClockDriver driver(clock);
    wxSerialPort port("/tmp/korvalin-no-such-serial-device");
    test::LogCapture log;
    VMSimpleSerialProtocol link(&port, nullptr);
    uint16_t seq = link.Send(1, PD_OP_VM_DisconnectAll, FT_Request, nullptr, 0);
    EXPECT_EQ(test::LevelOf(log, "SSP: Error opening port /tmp/korvalin-no-such-serial-device"), wxLOG_Error)
        << log.Text();
    EXPECT_EQ(test::LevelOf(log, "Not all char sent req=16 sent=-1"), wxLOG_Error) << log.Text();
    // Every later send fails the same way: said once.
    link.Send(1, PD_OP_VM_DisconnectAll, FT_Request, nullptr, 0);
    EXPECT_EQ(log.Count("Not all char sent"), 1u) << log.Text();
    EXPECT_EQ(link.WaitForResponse(5000, seq), SSP_RESPONSE_TIMEOUT);
}

} // namespace
} // namespace korvalin
