#include "core/clock.h"
#include "core/log_setup.h"
#include "core/repeat_report.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define wxLOG_COMPONENT "core/test_log_setup"

using namespace korvalin;

namespace {

// What the terminal sink writes, on a stream of its own, with the log
// options in force for the scope.
class Terminal {
public:
    explicit Terminal(const LogOptions& options)
        : m_file(::open_memstream(&m_buf, &m_size)), m_sink(NewTerminalLog(m_file)),
          m_oldLevel(wxLog::GetLogLevel())
    {
        m_prev = SetLogTarget(m_sink.get());
        ApplyLogOptions(options);
    }
    ~Terminal()
    {
        SetLogTarget(m_prev);
        ApplyLogOptions({});
        wxLog::SetLogLevel(m_oldLevel);
        std::fclose(m_file);
        std::free(m_buf);
    }
    std::string Text()
    {
        wxLog::FlushActive();
        std::fflush(m_file);
        return std::string(m_buf, m_size);
    }

private:
    char* m_buf = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
    std::unique_ptr<wxLog> m_sink;
    wxLog* m_prev = nullptr;
    wxLogLevel m_oldLevel;
};

// Drops the "HH:MM:SS: " the library puts before a debug or trace line
// (and its level word, which stays).
std::string WithoutTimes(const std::string& text)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.size() > 10 && line[2] == ':' && line[5] == ':' && line[8] == ':' && line[9] == ' ')
            line = line.substr(10);
        out += line + "\n";
        at = end + 1;
    }
    return out;
}

void SayOneOfEach()
{
    wxLogError("tx: error");
    wxLogWarning("tx: warning");
    wxLogMessage("Default setting 3\n"); // written by hand with its newline: still one line
    wxLogDebug("debug");
    wxLogTrace("Acq", "acq trace");
    wxLogTrace("Seq", "seq trace");
}

// As two source files of their own would say it.
#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "silenced/gpio"
void SayFromGpio()
{
    wxLogWarning("gpio warning");
    wxLogError("gpio error");
}
#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "speaking/relay_board"
void SayFromRelayBoard()
{
    wxLogWarning("relay warning");
}
#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/test_log_setup"

} // namespace

// Which lines reach the terminal for each level and mask the command line
// can ask for; errors, warnings and messages as their bare text.
TEST(LogSetup, TheCommandLinesLevelsAndMasksChooseWhatReachesTheTerminal)
{
    const std::string always = "tx: error\ntx: warning\nDefault setting 3\n";
    struct Case {
        LogOptions options;
        std::string shown;
    } cases[] = {
        {{}, always},
        {{true, {}}, always + "Debug: debug\n"},
        {{false, {"Acq"}}, always + "Debug: debug\nTrace: (Acq) acq trace\n"},
        {{false, {"Acq", "Seq"}}, always + "Debug: debug\nTrace: (Acq) acq trace\nTrace: (Seq) seq trace\n"},
        {{true, {"Seq"}}, always + "Debug: debug\nTrace: (Seq) seq trace\n"},
    };
    for (const Case& c : cases) {
        Terminal terminal(c.options);
        SayOneOfEach();
        const std::string text = terminal.Text();
        EXPECT_EQ(WithoutTimes(text), c.shown) << "verbose " << c.options.verbose << ", masks "
                                              << c.options.traceMasks.size();
        // Only the developers' lines carry the time and level, as the library
    // has always written them.
        EXPECT_EQ(text.rfind("tx: error\n", 0), 0u);
    }
}

// A maintainer silences one folder or one file by its component; the rest
// of the program still speaks.
TEST(LogSetup, AComponentsLevelSilencesThatComponentAlone)
{
    Terminal terminal({});
    // Components of this test's own (a level once set stays for the process).
    wxLog::SetComponentLevel("silenced", wxLOG_Error);
    SayFromGpio();
    SayFromRelayBoard();
    EXPECT_EQ(terminal.Text(), "gpio error\nrelay warning\n");
}

// A fault that repeats at every poll is one line, then its count once a
// period while it goes on, whatever its detail when it has a key.
TEST(LogSetup, ARepeatedErrorIsOneLineAndACount)
{
    ManualClock clock;
    ScopedClock scope(clock);
    ResetRepeatReports();
    Terminal terminal({});
    auto poll = [] { ZEL_LOG_REPEATABLE(wxLOG_Error, "sysfs: Can not open %s\n", "/sys/x/value"); };
    for (int i = 0; i < 1000; ++i)
        poll();
    ZEL_LOG_REPEATABLE(wxLOG_Error, "sysfs: Can not open %s", "/sys/y/value"); // another text: its own line
    EXPECT_EQ(terminal.Text(), "sysfs: Can not open /sys/x/value\nsysfs: Can not open /sys/y/value\n");

    clock.Advance(kRepeatReportPeriod - std::chrono::milliseconds(1));
    poll();
    EXPECT_EQ(terminal.Text(), "sysfs: Can not open /sys/x/value\nsysfs: Can not open /sys/y/value\n");
    clock.Advance(std::chrono::milliseconds(1));
    poll(); // 999 after the first, one just before the period ended, and this one
    poll();
    clock.Advance(kRepeatReportPeriod);
    poll();
    EXPECT_EQ(terminal.Text(), "sysfs: Can not open /sys/x/value\n"
                               "sysfs: Can not open /sys/y/value\n"
                               "sysfs: Can not open /sys/x/value (1001 times since it was last printed)\n"
                               "sysfs: Can not open /sys/x/value (2 times since it was last printed)\n");

    // Lines of one key are one fault, and a key never stands for a plain
    // line of the same text.
    auto write = [](int file) { ZEL_LOG_REPEATABLE_AS(wxLOG_Error, "raw", "Failed to create file %d.raw", file); };
    test::LogCapture capture;
    for (int i = 0; i < 50; ++i)
        write(i);
    ZEL_LOG_REPEATABLE_AS(wxLOG_Error, "sql", "Failed to create file 0.raw");
    ZEL_LOG_REPEATABLE(wxLOG_Error, "raw");
    clock.Advance(kRepeatReportPeriod);
    write(77);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Failed to create file 0.raw", "Failed to create file 0.raw",
                                                         "raw",
                                                         "Failed to create file 77.raw (50 times since it was last "
                                                         "printed)"}));
}

// A silenced line is not counted either: raising the level later does not
// bring back a count of lines nobody was shown.
TEST(LogSetup, ASilencedRepeatIsNotCounted)
{
    ManualClock clock;
    ScopedClock scope(clock);
    ResetRepeatReports();
    Terminal terminal({});
    wxLog::SetLogLevel(wxLOG_FatalError);
    for (int i = 0; i < 10; ++i)
        ZEL_LOG_REPEATABLE(wxLOG_Error, "gone");
    wxLog::SetLogLevel(wxLOG_Info);
    ZEL_LOG_REPEATABLE(wxLOG_Error, "gone");
    EXPECT_EQ(terminal.Text(), "gone\n");
}

// A worker's line reaches the test's capture as it is said, with no turn of
// a main loop — also when the worker attached before the capture was made;
// a thread that never attached is seen once the main thread reads.
TEST(LogSetup, ACaptureSeesWhatAWorkerThreadSays)
{
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    auto waitFor = [&](int s) {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return step >= s; });
    };
    auto go = [&](int s) {
        {
            std::lock_guard<std::mutex> l(m);
            step = s;
        }
        cv.notify_all();
    };
    std::thread worker([&] {
        AttachThreadToLog();
        go(1);
        waitFor(2);
        wxLogError("relay_board:*** Error: Can not open device %s ErrNo=%d", "/dev/relay", 2);
        go(3);
    });
    waitFor(1);
    {
        test::LogCapture capture;
        go(2);
        waitFor(3);
        // Read on the worker's behalf without flushing the library's queue.
        std::vector<test::LogCapture::Line> seen;
        std::thread reader([&] { seen = capture.Records(); });
        reader.join();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, "relay_board:*** Error: Can not open device /dev/relay ErrNo=2");
        EXPECT_EQ(seen[0].level, wxLOG_Error);
        EXPECT_EQ(seen[0].component, "core/test_log_setup");

        std::thread loner([] { wxLogWarning("never attached"); });
        loner.join();
        EXPECT_TRUE(capture.Contains("never attached"));
    }
    worker.join();
}

TEST(LogSetup, TraceMaskListsSplitOnCommasSemicolonsAndSpaces)
{
    EXPECT_EQ(ParseTraceMasks("Acq,UIMessageServer; Rs485Bus  ,"),
              (std::vector<std::string>{"Acq", "UIMessageServer", "Rs485Bus"}));
    EXPECT_TRUE(ParseTraceMasks(" ,; ").empty());
}

TEST(LogSetup, ErrnoTextIsWhatPerrorSays)
{
    EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
    EXPECT_EQ(ErrnoText(ENOSPC), "No space left on device");
}
