// The serial port over a real pseudo-terminal: the line settings as stty
// reads them back from the kernel, reads with time-outs, closing.

#include "core/process.h"
#include "hw/serial_port.h"
#include "support/selector_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>

namespace korvalin {
namespace {

using testing::PtyPair;

// The words of `stty -F path -a`, for membership tests.
std::string SttyWords(const std::string& path) {
    ProcessResult r = RealRunner().Run({"stty", "-F", path, "-a"}, ProcessOptions{true, 5000});
    EXPECT_TRUE(r.Ok()) << r.output;
    std::string words = " ";
    std::istringstream in(r.output);
    std::string w;
    while (in >> w) {
        if (!w.empty() && w.back() == ';')
            w.pop_back();
        words += w + " ";
    }
    return words;
}

bool Has(const std::string& words, const std::string& w) { return words.find(" " + w + " ") != std::string::npos; }

struct LineCase {
    const char* name;
    SerialSettings settings;
    std::vector<std::string> kernel; // as stty reads the line back
    tcflag_t parity;                 // PARENB/PARODD asked for
    tcflag_t size;                   // CSIZE asked for
};

class SerialLineSettings : public ::testing::TestWithParam<LineCase> {};

// A pseudo-terminal forces 8 data bits and no parity whatever is asked, so
// parity and word length are checked on the settings the port asked for;
// everything else comes back from the kernel.
TEST_P(SerialLineSettings, KernelReportsWhatOpenSet) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    wxSerialPort port(pty.SlavePath().c_str());
    const LineCase& c = GetParam();
    ASSERT_GE(port.Open(pty.SlavePath().c_str(), &c.settings), 0) << errno;
    std::string words = SttyWords(pty.SlavePath());
    for (const std::string& w : c.kernel)
        EXPECT_TRUE(Has(words, w)) << "missing '" << w << "' in" << words;
    EXPECT_EQ(port.Requested().c_cflag & (PARENB | PARODD), c.parity);
    EXPECT_EQ(port.Requested().c_cflag & CSIZE, c.size);
    EXPECT_EQ(port.Close(), 0);
}

// What every opened line has: raw, no echo, no translation, no signals.
const std::vector<std::string> kRaw = {"-icanon", "-isig", "-echo", "-iexten", "-opost", "-icrnl",
                                       "-istrip", "-inpck", "-brkint", "ignpar", "-ixany", "min", "=", "0"};

std::vector<std::string> With(std::vector<std::string> extra) {
    extra.insert(extra.end(), kRaw.begin(), kRaw.end());
    return extra;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SerialLineSettings,
    ::testing::Values(
        LineCase{"Selector9600_8N1", {9600, 0, 8, 1, 0, 0},
                 With({"9600", "-cstopb", "-crtscts", "-ixon", "-ixoff"}), 0, CS8},
        LineCase{"Odd7Bits2StopBothFlows", {115200, 1, 7, 2, 1, 1},
                 With({"115200", "cstopb", "crtscts", "ixon", "ixoff"}), PARENB | PARODD, CS7},
        LineCase{"MarkIsEven9BitsAre8", {4800, 3, 9, 1, 0, 0}, With({"4800", "-cstopb"}), PARENB, CS8},
        LineCase{"SpaceIsEven5Bits", {2400, 4, 5, 1, 0, 0}, With({"2400"}), PARENB, CS5},
        LineCase{"Rate19200_6Bits", {19200, 0, 6, 1, 0, 0}, With({"19200"}), 0, CS6},
        LineCase{"Unsupported110Gives19200", {110, 0, 8, 1, 0, 0}, With({"19200"}), 0, CS8},
        LineCase{"Even921600", {921600, 2, 8, 1, 0, 0}, With({"921600"}), PARENB, CS8}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST(SerialPort, NullSettingsOpenAt19200ThenSetRate) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    wxSerialPort port(pty.SlavePath().c_str());
    ASSERT_GE(port.Open(pty.SlavePath().c_str(), nullptr), 0);
    EXPECT_TRUE(Has(SttyWords(pty.SlavePath()), "19200"));
    EXPECT_EQ(port.SetRate(9600), 0);
    EXPECT_TRUE(Has(SttyWords(pty.SlavePath()), "9600"));
    EXPECT_EQ(port.Settings().bitRate, 9600);
}

TEST(SerialPort, CloseRestoresTheSettingsFoundAtOpen) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    std::string before = SttyWords(pty.SlavePath());
    ASSERT_TRUE(Has(before, "icanon"));
    {
        wxSerialPort port(pty.SlavePath().c_str());
        SerialSettings s{9600, 0, 8, 1, 0, 0};
        ASSERT_GE(port.Open(pty.SlavePath().c_str(), &s), 0);
        ASSERT_TRUE(Has(SttyWords(pty.SlavePath()), "-icanon"));
        EXPECT_EQ(port.Close(), 0);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.Close(), EBADF); // closed: nothing done
    }
    EXPECT_TRUE(Has(SttyWords(pty.SlavePath()), "icanon"));
}

TEST(SerialPort, ReadWaitsForInputUpToItsTimeout) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    wxSerialPort port(pty.SlavePath().c_str());
    SerialSettings s{9600, 0, 8, 1, 0, 0};
    ASSERT_GE(port.Open(pty.SlavePath().c_str(), &s), 0);
    char buf[16];

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buf, sizeof buf, 0), 0);
    EXPECT_EQ(port.Read(buf, sizeof buf, 50), 0);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(45));

    // Bytes pass untranslated: CR stays CR, control bytes come through.
    pty.WriteMaster(std::string("\x02" "AB\r\x03", 5));
    std::string got;
    for (int i = 0; i < 20 && got.size() < 5; ++i) {
        int n = port.Read(buf, sizeof buf, 100);
        ASSERT_GE(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, std::string("\x02" "AB\r\x03", 5));

    EXPECT_EQ(port.Write("hello", 5), 5);
    EXPECT_EQ(pty.ReadMaster(5, 1000), "hello");
}

TEST(SerialPort, ClosedPortFailsAndPathIsCutTo31Characters) {
    wxSerialPort port("/dev/does-not-exist-korvalin-0123456789");
    char buf[4];
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Write("x", 1), -1);
    EXPECT_EQ(port.Read(buf, sizeof buf, 0), 0);
    const std::string forty = "/tmp/korvalin-no-such-device-path-40chars";
    EXPECT_LT(port.Open(forty.c_str(), nullptr), 0);
    EXPECT_FALSE(port.IsOpen());

    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // A 40-character path to the same pty through a symbolic link.
    std::string link = "/tmp/korvalin-serial-test-";
    link += std::to_string(::getpid());
    link += std::string(40 - link.size(), 'x');
    ASSERT_EQ(link.size(), 40u);
    ASSERT_EQ(::symlink(pty.SlavePath().c_str(), link.c_str()), 0);
    wxSerialPort longPort(link.c_str());
    SerialSettings s{9600, 0, 8, 1, 0, 0};
    int fd = longPort.Open(link.c_str(), &s);
    ::unlink(link.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(longPort.PortPath()), link.substr(0, 31));
    char text[80];
    longPort.FormatSettings(text, sizeof text);
    EXPECT_EQ(std::string(text), "1N8 9600 " + link.substr(0, 31));
}

TEST(SerialPort, ReadUntilStopsAtTheEndSequenceOutsideQuotes) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    wxSerialPort port(pty.SlavePath().c_str());
    SerialSettings s{9600, 0, 8, 1, 0, 0};
    ASSERT_GE(port.Open(pty.SlavePath().c_str(), &s), 0);
    pty.WriteMaster("a\r\"x\r\n\"b\r\r\n");
    std::wstring result;
    EXPECT_EQ(port.ReadUntil(result, "\r\n", 2000, '"'), 1);
    // A CR that turned out not to start the end is kept, as are the end bytes
    // inside the quotes.
    EXPECT_EQ(result, L"a\r\"x\r\n\"b\r");
    std::wstring none;
    EXPECT_EQ(port.ReadUntil(none, "\r\n", 30, 0), 0);
}

} // namespace
} // namespace korvalin
