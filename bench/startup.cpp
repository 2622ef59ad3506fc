// The program's start-up on the simulated instrument, as a person starts it:
// from the process start to the welcome page entered and painted on the
// display. Beside it, the same program started with --no_gui up to its
// console prompt (what the instrument costs without the window), and a bare
// wx program that opens one 640x480 frame (what the toolkit costs). Reported:
// the median of each, the window's cost (start-up less the headless one; the
// aim is at most 1 s) and the ratios. Needs a 640x480 display of its own:
//   xvfb-run -a -s "-screen 0 640x480x24" bench/bench_startup
//
// A window counts as painted once the screen shows what it shows when
// settled: two starts before the timed ones take that picture (the first
// also lays the data card out). The screen is read from the X server every
// millisecond, so that is the resolution of the figures.

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "seconds_reporter.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The window's upper part: the tab strip, the names and the page's title
// line (the status bar below may change on its own).
constexpr int kPageTop = 90;
// A hung start is an error, not a figure.
constexpr auto kGuard = std::chrono::seconds(120);

Display* g_display = nullptr;
std::string g_folder;

void Pause()
{
    const timespec ms{0, 1000000};
    nanosleep(&ms, nullptr);
}

std::vector<char> Grab(int height)
{
    XImage* image = XGetImage(g_display, DefaultRootWindow(g_display), 0, 0, kWidth, height, AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::vector<char> bytes(image->data, image->data + size_t(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return bytes;
}

bool OneColour(const std::vector<char>& bytes)
{
    for (size_t i = 4; i + 4 <= bytes.size(); i += 4)
        if (std::memcmp(&bytes[i], &bytes[0], 3) != 0)
            return false;
    return true;
}

// The top-level windows shown on the screen (the toolkits keep small
// unmapped helpers, which do not count).
int ShownWindows()
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(g_display, DefaultRootWindow(g_display), &root, &parent, &children, &count);
    int shown = 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(g_display, children[i], &a) && a.map_state == IsViewable && a.width > 10 &&
            a.height > 10)
            ++shown;
    }
    if (children)
        XFree(children);
    return shown;
}

bool Until(const std::function<bool()>& done)
{
    const auto end = Clock::now() + kGuard;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        Pause();
    }
    return true;
}

struct Child {
    pid_t pid = -1;
    int out = -1; // the program's output, when read
    int in = -1;  // its console input, held open
};

Child Start(const std::vector<std::string>& args, bool readOutput)
{
    int outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    if (pipe(inPipe) != 0 || (readOutput && pipe(outPipe) != 0))
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_addclose(&actions, inPipe[1]);
    if (readOutput) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_addclose(&actions, outPipe[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, g_folder.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    c.in = inPipe[1];
    if (readOutput) {
        close(outPipe[1]);
        c.out = outPipe[0];
    }
    return c;
}

// Ends the program by the road its stop signal takes, and waits until its
// windows have left the screen.
bool Stop(Child& c)
{
    if (c.pid <= 0)
        return false;
    kill(c.pid, SIGTERM);
    if (c.out >= 0) {
        char buffer[4096];
        while (read(c.out, buffer, sizeof buffer) > 0) {
        }
        close(c.out);
    }
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.in);
    c.pid = -1;
    return Until([] { return ShownWindows() == 0; }) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::vector<std::string> kWindow = {KORVALIN_PROGRAM, "--config_file=korvalin-sim.ini", "-l", "eng"};
const std::vector<std::string> kHeadless = {KORVALIN_PROGRAM, "--config_file=korvalin-sim.ini", "-l", "eng",
                                            "--no_gui"};
const std::vector<std::string> kBare = {KORVALIN_BARE_FRAME};

// What the screen shows once the program's one window has settled: the same
// for a whole second of grabs. A page is never of one colour (a window mapped
// but not yet drawn is); a bare frame is, but not of the empty screen's.
std::vector<char> SettledPicture(const std::vector<std::string>& args, int height, bool plain)
{
    const std::vector<char> empty = Grab(height);
    Child c = Start(args, false);
    std::vector<char> picture;
    const bool shown = Until([&] {
        if (ShownWindows() != 1)
            return false;
        std::vector<char> now = Grab(height);
        if (now == empty || (!plain && OneColour(now)))
            return false;
        for (int i = 0; i < 1000; ++i) {
            Pause();
            if (Grab(height) != now)
                return false;
        }
        picture = now;
        return true;
    });
    Stop(c);
    return shown ? picture : std::vector<char>{};
}

std::vector<char> g_page;  // the welcome page's upper part
std::vector<char> g_frame; // the bare frame

// From the spawn to the screen showing `picture`.
void TimeUntilShown(benchmark::State& state, const std::vector<std::string>& args, const std::vector<char>& picture,
                    int height)
{
    if (picture.empty()) {
        state.SkipWithError("no settled picture of the window to wait for");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        Child c = Start(args, false);
        const bool shown = Until([&] { return Grab(height) == picture; });
        const auto shownAt = Clock::now();
        const bool ended = Stop(c);
        if (!shown || !ended) {
            state.SkipWithError(shown ? "the program did not end cleanly" : "the window never showed its picture");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(shownAt - start).count());
    }
}

void BM_StartUp(benchmark::State& state)
{
    TimeUntilShown(state, kWindow, g_page, kPageTop);
}

void BM_StartUpBare(benchmark::State& state)
{
    TimeUntilShown(state, kBare, g_frame, kHeight);
}

void BM_StartUpHeadless(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        Child c = Start(kHeadless, true);
        std::string output;
        char buffer[4096];
        ssize_t n = 0;
        while (output.find("\n>") == std::string::npos && (n = read(c.out, buffer, sizeof buffer)) > 0)
            output.append(buffer, size_t(n));
        const auto prompt = Clock::now();
        const bool reached = output.find("\n>") != std::string::npos;
        const bool ended = Stop(c);
        if (!reached || !ended) {
            state.SkipWithError(reached ? "the program did not end cleanly" : "no console prompt");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(prompt - start).count());
    }
}

BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_StartUpHeadless)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_StartUpBare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5);

// The run configuration as scripts/run lays it out, in a folder of its own.
bool MakeRunFolder()
{
    char pattern[] = "/tmp/korvalin_startup_XXXXXX";
    if (!mkdtemp(pattern))
        return false;
    g_folder = pattern;
    const fs::path src = KORVALIN_SOURCE_DIR, bin = KORVALIN_BINARY_DIR, to = g_folder;
    std::error_code e;
    const auto tree = fs::copy_options::recursive;
    fs::copy(src / "config/korvalin-sim.ini", to, e);
    for (const char* sub : {"protocols", "field", "instrument"})
        fs::copy(src / "config" / sub, to / sub, tree, e);
    fs::create_directories(to / "share/data", e);
    for (const char* file : {"fpga_k7.rbf", "font.rgb"})
        if (fs::exists(bin / "share/data" / file))
            fs::copy(bin / "share/data" / file, to / "share/data", e);
    fs::copy(bin / "share/ui_images", to / "share/ui_images", tree, e);
    return fs::exists(to / "korvalin-sim.ini") && fs::exists(to / "share/data/fpga_k7.rbf");
}

} // namespace

int main(int argc, char** argv)
{
    g_display = XOpenDisplay(nullptr);
    if (!g_display) {
        std::fprintf(stderr, "needs a display: run under xvfb-run -s \"-screen 0 640x480x24\"\n");
        return 1;
    }
    if (DisplayWidth(g_display, DefaultScreen(g_display)) != kWidth ||
        DisplayHeight(g_display, DefaultScreen(g_display)) != kHeight || ShownWindows() != 0) {
        std::fprintf(stderr, "needs an empty 640x480 screen of its own\n");
        return 1;
    }
    if (!MakeRunFolder()) {
        std::fprintf(stderr, "the run configuration could not be laid out (build the korvalin_program target)\n");
        return 1;
    }
    // The first start lays the data card out; the second shows the page as
    // every later start does.
    SettledPicture(kWindow, kPageTop, false);
    g_page = SettledPicture(kWindow, kPageTop, false);
    g_frame = SettledPicture(kBare, kHeight, true);

    benchmark::Initialize(&argc, argv);
    korvalin::bench::SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double window = reporter.seconds["BM_StartUp"];
    const double headless = reporter.seconds["BM_StartUpHeadless"];
    const double bare = reporter.seconds["BM_StartUpBare"];
    if (window > 0 && headless > 0 && bare > 0) {
        std::printf("start-up to the welcome page %.0f ms, headless to the prompt %.0f ms, bare 640x480 frame %.0f ms\n",
                    1000 * window, 1000 * headless, 1000 * bare);
        std::printf("the window adds %.0f ms (aim <= 1000 ms); window/headless %.2fx, window/bare %.1fx\n",
                    1000 * (window - headless), window / headless, window / bare);
    }
    benchmark::Shutdown();
    XCloseDisplay(g_display);
    fs::remove_all(g_folder);
    return 0;
}
