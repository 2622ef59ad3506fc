/*
 * Runs a text console on its own thread: it polls an input descriptor together with a wake pipe,
 * collects the bytes in a line buffer and treats each whole line as a one-character command
 * followed by its argument. ThreadFunc drives the path from WaitInput through ReadInput and
 * RunLines to RunLine, which looks the key up in the main or the extender table and calls the
 * handler. Handlers do their work through the installed ConsoleActions and print the outcome with
 * Out or Err. Mailbox messages set the measuring flag that several handlers consult before they
 * act. Connect publishes a Shared object, which Disconnect takes to wake the thread and wait for
 * its end.
 */
#include "remote/console_input.h"

#include "core/autodisp.h"
#include "core/str_ids.h"
#include "remote/console_actions.h"

#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <thread>
#include <unistd.h>

#define wxLOG_COMPONENT "remote/console_input"

namespace korvalin {

namespace {

// These texts are passed as arguments to "%s", not as the format itself, so a percent sign added
// to one of them would print unchanged.
constexpr const char* kNoProject = "No active project! Press P to create a new project.\n";
constexpr const char* kMeasurementRunning = "**** Error: Measurement is running. Request cancelled!\n";
constexpr const char* kBanner = "############################################\n";

} // namespace

// What the console thread and its stoppers share: the wake pipe and the
// published state. It outlives the thread object, which deletes itself.
struct ConsoleInput::Shared {
    Shared()
    {
        // Non-blocking, so that neither end can stall its thread; close-on-exec, so that programs
        // started from this process do not inherit the pipe. On failure both ends are set to -1,
        // the value that Connect, Wake and the destructor test for.
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
            wake[0] = wake[1] = -1;
    }
    ~Shared()
    {
        for (int fd : wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // The destructor closes the descriptors, so a copy would close them a second time, possibly
    // after the numbers had been reused.
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Makes the read end readable, which WaitInput reports as a stop. The value of the byte does
    // not matter. If the pipe is full the write fails with EAGAIN, and that is harmless because
    // the read end is readable already.
    void Wake()
    {
        const char c = 'q';
        if (wake[1] >= 0) {
            ssize_t r;
            do {
                r = ::write(wake[1], &c, 1);
            } while (r < 0 && errno == EINTR);
        }
    }

    int wake[2] = {-1, -1};
    // A share of the worker's published state, so that Disconnect can still wait on it after the
    // thread object has deleted itself.
    std::shared_ptr<SyncState> state;
    // Written by the console thread on entry and read by whichever thread calls Disconnect, hence
    // atomic. Until it is set it equals no running thread's id.
    std::atomic<std::thread::id> threadId{};
};

namespace {
std::mutex g_sharedMutex;
std::shared_ptr<ConsoleInput::Shared> g_shared; // the running console's; guarded by g_sharedMutex
} // namespace

// --- Tables -------------------------------------------------------------------------

const std::vector<ConsoleInput::ConsoleCommand>& ConsoleInput::MainTable()
{
    // Built once, on first use. RunLine takes the first row whose key matches and cmd_Help prints
    // the rows in this order. Case matters: 's' sets a value while 'S' creates a station, and 'W'
    // writes settings while 'w' reads them.
    static const std::vector<ConsoleCommand> table = {
        {U'g', &ConsoleInput::cmd_Get, "Get"},
        {U's', &ConsoleInput::cmd_Set, "Set"},
        {U'L', &ConsoleInput::cmd_ListProjects, "List all Projects"},
        {U'P', &ConsoleInput::cmd_CreateProject, "Create a new project"},
        {U'O', &ConsoleInput::cmd_OpenProject, "Open a project"},
        {U'T', &ConsoleInput::cmd_CreateTask, "Create a new task"},
        {U'S', &ConsoleInput::cmd_CreateStation, "Create a new station"},
        {U'W', &ConsoleInput::cmd_WriteSettings, "Write settings to xml file"},
        {U'w', &ConsoleInput::cmd_ReadSettings, "Read settings from xml file"},
        {U'R', &ConsoleInput::cmd_ShowRecentResults, "Show recent measure results"},
        {U'A', &ConsoleInput::cmd_ShowAllResults, "Show all results"},
        {U'm', &ConsoleInput::cmd_StartStopMeasurement, "Start/Stop (m)easuring process"},
        {U'G', &ConsoleInput::cmd_PrintGps, "Print GPS information"},
        {U'I', &ConsoleInput::cmd_SetTimeFromGps, "Set system time from GPS"},
        {U'E', &ConsoleInput::cmd_ExtenderMode, "Extender mode"},
        {U'U', &ConsoleInput::cmd_PrepareTxUpdate, "Prepare transmitter for software update"},
        {U'?', &ConsoleInput::cmd_Help, "Help = Show this message"},
        {U'H', &ConsoleInput::cmd_Help, "Help = Show this message"},
        {U'Q', &ConsoleInput::cmd_Quit, "Quit"},
    };
    return table;
}

// Replaces the main table while extender mode is on, so the same key can mean something else: 'g'
// reads values in the main table and lists the extender units here. The digits are the characters
// '1' and '0', not numbers.
const std::vector<ConsoleInput::ConsoleCommand>& ConsoleInput::ExtenderTable()
{
    static const std::vector<ConsoleCommand> table = {
        {U'g', &ConsoleInput::cmd_ExtenderInfo, "Get extender info"},
        {U'1', &ConsoleInput::cmd_RelaysOn, "Set all relays on"},
        {U'0', &ConsoleInput::cmd_RelaysOff, "Set all relays off"},
        {U'b', &ConsoleInput::cmd_BroadcastMeasure, "Broadcast measure ongoing"},
        {U'q', &ConsoleInput::cmd_ExitExtenderMode, "Exit extender mode"},
    };
    return table;
}

// --- Class operations ----------------------------------------------------------------

ConsoleInput::ConsoleInput() : ZelWorker(kName, kStateCreated) {}

ConsoleInput::~ConsoleInput() = default;

void ConsoleInput::Connect(bool withGui, int policy, int priority)
{
    Connect(withGui, policy, priority, ConsoleStreams{});
}

// The pipe is made before the launch, so a failure there leaves no thread behind. If the setup
// lambda is not run, the new Shared and its pipe go away when this function returns.
void ConsoleInput::Connect(bool withGui, int policy, int priority, const ConsoleStreams& streams)
{
    wxLogTrace(kName, "Connect");
    auto shared = std::make_shared<Shared>();
    if (shared->wake[0] < 0) {
        wxLogError("Exception: ConsoleInput: no wake pipe (%s:%d)", __FILE__, __LINE__);
        return;
    }
    const Launched l = Launch(policy, priority, [&] {
        // Under the class lock, before the thread runs.
        ConsoleInput* t = Instance();
        t->m_withGui = withGui;
        t->m_streams = streams;
        t->m_shared = shared;
        // Taken now because Disconnect must not reach through the thread object, which may be gone
        // by the time it waits.
        shared->state = t->syncState;
        std::lock_guard<std::mutex> lk(g_sharedMutex);
        g_shared = shared;
    });
    // The setup may already have published the Shared. Left in place, it would make a later
    // Disconnect wait the full 5000 ms for an end state that no thread will report.
    if (l == Launched::Failed) {
        std::lock_guard<std::mutex> lk(g_sharedMutex);
        g_shared.reset();
        wxLogError("Exception: ConsoleInput: the thread could not be created (%s:%d)", __FILE__, __LINE__);
    }
}

// Swapping the pointer out under the lock gives the wake and the wait to one caller; a second call
// finds it empty and returns without waiting. The local share keeps the pipe and the state alive
// until this function is done, whatever the thread deletes meanwhile.
void ConsoleInput::Disconnect()
{
    wxLogTrace(kName, "Disconnect");
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> lk(g_sharedMutex);
        shared.swap(g_shared);
    }
    ZelWorker<ConsoleInput>::Disconnect();
    if (!shared)
        return;
    shared->Wake();
    // The console thread must not wait for itself: it could not reach its end state while blocked
    // here and would lose the whole 5 seconds.
    if (shared->state && shared->threadId != std::this_thread::get_id())
        shared->state->WaitForState(kStateEnded, 5000);
}

bool ConsoleInput::WaitUntilState(int state, unsigned timeoutMs)
{
    wxLogTrace(kName, "WaitUnitlState");
    return ZelWorker<ConsoleInput>::WaitForState(state, timeoutMs);
}

// Prints the error itself when no actions are installed, so a handler that gets null has only to
// return.
ConsoleActions* ConsoleInput::Actions()
{
    ConsoleActions* a = GetConsoleActions();
    if (!a)
        Err("**** Error: Command not available.\n");
    return a;
}

// --- Output ---------------------------------------------------------------------------

void ConsoleInput::Write(int fd, const std::string& text)
{
    // A write may take just part of the text. If 60 of 100 bytes go out, done becomes 60 and the
    // next round offers the remaining 40 from that offset.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t r = ::write(fd, text.data() + done, text.size() - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return; // nobody reads the console any more: the text is dropped
        done += static_cast<size_t>(r);
    }
}

namespace {
// Formats in two passes: the first measures, the second fills a string of that size. An empty
// result and a formatting error both give an empty string.
std::string VFormat(const char* format, va_list ap)
{
    va_list copy;
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and leaves ap
    // intact for the second pass.
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // n leaves out the terminating zero that vsnprintf writes. "measure\t%d\n" with 1 gives n =
    // 10, so 11 bytes are reserved and the string is then cut back to 10.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), format, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}
} // namespace

// Formats the whole text before the first write, so its length is not limited by a fixed buffer.
// Err does the same on the error descriptor.
void ConsoleInput::Out(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const std::string s = VFormat(format, ap);
    va_end(ap);
    Write(m_streams.out, s);
}

void ConsoleInput::Err(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const std::string s = VFormat(format, ap);
    va_end(ap);
    Write(m_streams.err, s);
}

// --- The thread body ---------------------------------------------------------------------

bool ConsoleInput::ThreadFunc()
{
    wxLogTrace(kName, "Thread entry.");
    // A console whose reader has gone (a closed pipe on standard output) must
    // not end the program: writes then fail with EPIPE and are dropped.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    // Stored before the running state is published, so a thread that has waited for that state and
    // then disconnects sees the right id.
    if (m_shared)
        m_shared->threadId = std::this_thread::get_id();
    StateChanged(kStateRunning);
    cmd_Help(std::string());
    Out("\n>");

    // Each pass takes at most one message and then waits for input. With nothing typed, a message
    // may therefore sit for about the 500 ms of the input poll before it is handled.
    while (running.load() && !TestDestroy()) {
        Message* msg = nullptr;
        if (GetMessage(&msg, kMailboxWaitMs) && msg) {
            HandleMessage(*msg);
            delete msg;
        }
        // A stop may have come in during the mailbox wait or the message; testing again avoids
        // starting another input poll.
        if (!running.load())
            break;
        const int w = WaitInput(kInputPollMs);
        if (w < 0)
            break;
        if (w == 0)
            continue;
        // False means that no bytes were added, so there is no new line to look for.
        if (!ReadInput())
            continue;
        RunLines();
    }

    // Asks for the actions directly, because Actions() would print an error here if none were
    // installed. The call comes before the ended state, so a waiting Disconnect returns only after
    // it has finished.
    if (ConsoleActions* a = GetConsoleActions())
        a->ConsoleEnded();
    wxLogDebug("ConsoleInput: Exit");
    // Has to follow the last use of the descriptors: once this state is out, Disconnect returns
    // and its caller may close or reuse them.
    StateChanged(kStateEnded);
    return true;
}

// The one place where m_measuring changes, so the flag follows the broadcasts and not the "m"
// command. Other message types are ignored, and the caller deletes the message.
void ConsoleInput::HandleMessage(const Message& msg)
{
    switch (msg.type) {
    case MSG_MEASURING_STARTED:
        Out("Measuring running!\n");
        m_measuring = true;
        break;
    case MSG_MEASURING_STOPPED:
        Out("Measuring stopped!\n");
        m_measuring = false;
        break;
    default:
        break;
    }
}

// Timeouts and poll errors, EINTR included, all come back as 0, so callers simply go round again.
// The wake byte is never read out, so once a stop has been signalled each later call reports it
// too.
int ConsoleInput::WaitInput(int timeoutMs)
{
    pollfd fds[2];
    nfds_t n = 0;
    const int wake = m_shared ? m_shared->wake[0] : -1;
    if (wake >= 0)
        fds[n++] = {wake, POLLIN, 0};
    // The input's slot depends on whether the wake pipe is there: with the pipe it is fds[1],
    // without it fds[0].
    const nfds_t inIndex = n;
    if (!m_inputEnded)
        fds[n++] = {m_streams.in, POLLIN, 0};
    // Returns at once instead of sleeping; the mailbox wait in ThreadFunc then sets the pace of
    // the loop.
    if (n == 0)
        return 0;
    const int r = ::poll(fds, n, timeoutMs);
    if (r <= 0)
        return 0;
    // Tested before the input, so a stop wins even when typed text is waiting.
    if (wake >= 0 && fds[0].revents)
        return -1;
    // Hang-up and error count as input so that ReadInput runs, meets the end and sets
    // m_inputEnded. Ignored, they would make every poll return immediately and the loop spin.
    if (!m_inputEnded && (fds[inIndex].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
        return 1;
    return 0;
}

// Does a single read, so it cannot block after WaitInput has reported input. A true result means
// that the caller should look for whole lines, not that a line is complete.
bool ConsoleInput::ReadInput()
{
    char chunk[ConsoleLineBuffer::kCapacity];
    // Limiting the read to the free room leaves the surplus in the descriptor for a later pass.
    // While the buffer is dropping, the chunk size is the limit instead.
    const size_t room = m_buffer.Dropping() ? sizeof chunk : m_buffer.Free();
    // A read of zero bytes would return 0 and be mistaken for the end of input.
    if (room == 0)
        return true; // whole lines wait to be run first
    const ssize_t r = ::read(m_streams.in, chunk, room);
    if (r > 0) {
        m_buffer.Append(chunk, static_cast<size_t>(r));
        return true;
    }
    // Nothing was lost; the main loop or ReadAnswer polls again.
    if (r < 0 && (errno == EINTR || errno == EAGAIN))
        return false;
    if (r == 0 && ::isatty(m_streams.in)) {
        // Ctrl-D on a terminal that is still there reads as nothing.
        pollfd p{m_streams.in, POLLIN, 0};
        // A poll without waiting tells the two cases apart: no hang-up or error means the terminal
        // is still there and reading goes on. Otherwise control falls through to the end-of-input
        // handling, as it does for other read errors.
        if (::poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
    // End of input (a closed pipe, a hung-up terminal): the console goes on
    // with its messages and waits to be stopped, but reads no more.
    m_inputEnded = true;
    wxLogDebug("ConsoleInput: end of input");
    return false;
}

// One read can bring several lines: "L\nG\n" lists the projects, prints a prompt, prints the GPS
// data and prints another prompt. Messages are not handled in between, so all these lines see the
// same m_measuring.
void ConsoleInput::RunLines()
{
    std::string line;
    for (;;) {
        const ConsoleLineBuffer::Result r = m_buffer.Take(line);
        if (r == ConsoleLineBuffer::Result::None)
            return;
        if (r == ConsoleLineBuffer::Result::TooLong)
            Err("**** Error: Line longer than %zu bytes. Request cancelled!\n", ConsoleLineBuffer::kCapacity);
        else
            RunLine(line);
        Out("\n>");
        // After a stop the lines still in the buffer are not run.
        if (!running.load())
            return;
    }
}

// The rest of the line goes to the handler with its blanks: "P North 2" calls cmd_CreateProject
// with " North 2". The table is chosen anew for each line, so in "E\n1\n" the '1' is already
// looked up among the extender commands.
void ConsoleInput::RunLine(const std::string& line)
{
    // Without the cast a byte such as 0xE4 could be negative and would widen to a huge value in
    // the comparison with the char32_t key. As unsigned it stays 0xE4 and is reported as \xe4.
    // Zero stands for an empty line and matches no row.
    const unsigned char key = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    const std::vector<ConsoleCommand>& table = m_extenderMode ? ExtenderTable() : MainTable();
    for (const ConsoleCommand& row : table) {
        if (key != 0 && row.key == key) {
            (this->*row.handler)(line.substr(1));
            return;
        }
    }
    if (key == 0)
        Out("*** Unknown Command ()\n");
    else if (key >= 0x20 && key < 0x7f)
        Out("*** Unknown Command (%c)\n", key);
    else
        Out("*** Unknown Command (\\x%02x)\n", key);
    Out("Type ? for a list of known commands.\n");
}

// Runs inside a command handler and takes lines from the same buffer as the commands, so a line
// that has already arrived is used before any waiting. The mailbox is not served meanwhile;
// measuring messages stay queued until the handler returns.
bool ConsoleInput::ReadAnswer(std::string& answer)
{
    for (;;) {
        const ConsoleLineBuffer::Result r = m_buffer.Take(answer);
        if (r == ConsoleLineBuffer::Result::Line)
            return true;
        if (r == ConsoleLineBuffer::Result::TooLong) {
            answer.clear();
            return true; // an answer, just not "yes"
        }
        // Tested after Take, so an answer that arrived just before the input ended still counts.
        if (!running.load() || m_inputEnded)
            return false;
        // The wake pipe ends this wait at once; a change of running alone is noticed after at most
        // one poll period.
        const int w = WaitInput(kInputPollMs);
        if (w < 0)
            return false;
        if (w > 0)
            ReadInput();
    }
}

// Prints the refusal itself, so callers only return. They call it first, before they look at the
// argument or touch the actions.
bool ConsoleInput::RefusedWhileMeasuring()
{
    if (!m_measuring)
        return false;
    Err("%s", kMeasurementRunning);
    return true;
}

// --- Main table ---------------------------------------------------------------------------

void ConsoleInput::cmd_Help(const std::string&)
{
    Out("%s", kBanner);
    Out("##     ORVA Korvalin Console %s\n", m_extenderMode ? "(Extender Mode)" : "");
    Out("##\n");
    Out("##     Commands:\n");
    // Lists the table that is active now, which is why both mode switches call this right after
    // changing the flag. Keys must stay plain ASCII, since here and in RunLine a key is a single
    // byte.
    for (const ConsoleCommand& row : m_extenderMode ? ExtenderTable() : MainTable())
        Out("##     %c    %s\n", static_cast<char>(row.key), row.text);
    Out("##\n");
    Out("%s", kBanner);
}

// Prints one name, tab and value line for each known word, in the order typed; unknown words are
// passed over silently. "g measure" prints 1 or 0 from the flag kept here and needs no actions.
void ConsoleInput::cmd_Get(const std::string& arg)
{
    for (const std::string& word : SplitWords(arg, " \t\r\n")) {
        if (word == "measure") {
            Out("measure\t%d\n", m_measuring ? 1 : 0);
        } else if (word == "unattendedmode") {
            ConsoleActions* a = Actions();
            if (a)
                Out("unattendedmode\t%d\n", a->GetUnattendedMode() ? 1 : 0);
        }
    }
}

void ConsoleInput::cmd_Set(const std::string& arg)
{
    const std::vector<std::string> words = SplitWords(arg, " \t\r\n");
    // Words are read as name and value pairs. "s unattendedmode 1" is one pair and switches the
    // mode on; any non-zero number does. An unknown name is skipped together with its value, and a
    // last name without a value is ignored.
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        if (words[i] == "unattendedmode") {
            if (ConsoleActions* a = Actions())
                a->SetUnattendedMode(ParseConsoleInt(words[i + 1]) != 0);
        }
    }
}

void ConsoleInput::cmd_ListProjects(const std::string&)
{
    ConsoleActions* a = Actions();
    if (!a)
        return;
    // The leading blank lines the heading up with the rows, whose first column is '*' for the
    // active project. Names are padded to 25 characters but not cut, so a longer one pushes its
    // date to the right.
    Out(" %-25s%s\n", "Project Name", "Modified");
    Out("%s\n", std::string(45, '-').c_str());
    for (const ConsoleProjectRow& row : a->ListProjects())
        Out("%c%-25s%s\n", row.active ? '*' : ' ', row.name.c_str(), row.modified.c_str());
}

void ConsoleInput::cmd_CreateProject(const std::string& arg)
{
    if (RefusedWhileMeasuring())
        return;
    ConsoleActions* a = Actions();
    if (!a)
        return;
    // The whole name as typed: "O" opens it by the same text.
    const std::string name = ConsoleNameArgument(arg);
    Out("Create a new Project\n");
    std::string created;
    // The action hands back the name of the project it made, and that name is reported instead of
    // the typed text.
    if (!a->CreateProject(name, created)) {
        Err("Failed to create new project!\n");
        return;
    }
    Out("Created project: %s\n", created.c_str());
}

void ConsoleInput::cmd_OpenProject(const std::string& arg)
{
    // Opening another project under a running measurement would move the
    // instrument's project away from the values being stored.
    if (RefusedWhileMeasuring())
        return;
    ConsoleActions* a = Actions();
    if (!a)
        return;
    const std::string name = ConsoleNameArgument(arg);
    if (!a->OpenProject(name)) {
        Err("Project '%s' not found!\n", name.c_str());
        return;
    }
    Out("Opening project '%s'\n", name.c_str());
}

void ConsoleInput::cmd_CreateTask(const std::string& arg)
{
    if (RefusedWhileMeasuring())
        return;
    ConsoleTaskArgs args;
    int bad = 0;
    std::string badWord;
    // The argument is parsed before the actions are fetched, so a typing error is reported even
    // when none are installed.
    switch (ParseTaskArgs(arg, args, bad, badWord)) {
    case ConsoleTaskParse::TooFew:
        Err(" Too few arguments\n");
        return;
    case ConsoleTaskParse::BadNumber: {
        static const char* const kAxis = "xyz";
        // bad counts through both coordinate triples: 0 to 2 are the x, y and z spacing, 3 to 5
        // the base reference. With bad = 4 the second branch prints kAxis[1], which is 'y'.
        if (bad < 3)
            Out("Error: Electrode spaceing %c =%s\n", kAxis[bad], badWord.c_str());
        else
            Out("Error: Base reference  %c =%s\n", kAxis[bad - 3], badWord.c_str());
        return;
    }
    case ConsoleTaskParse::Ok:
        break;
    }
    ConsoleActions* a = Actions();
    if (!a)
        return;
    const ConsoleTaskResult r = a->CreateTask(args);
    switch (r.code) {
    case ConsoleTaskResult::NoProject:
        Err("%s", kNoProject);
        return;
    case ConsoleTaskResult::BadSpreadFile:
        Err("**** Error: Spread file '%s' refused: %s\n", args.spreadFile.c_str(), r.why.c_str());
        return;
    case ConsoleTaskResult::BadProtocolFile:
        Err("**** Error: Protocol file '%s' refused: %s\n", args.protocolFile.c_str(), r.why.c_str());
        return;
    case ConsoleTaskResult::ProtocolFailed:
        Out("Can not initialize protocolfile\n");
        return;
    // The array code is printed on failure as well as on success, because it shows what the task
    // was to be created with.
    case ConsoleTaskResult::CreateFailed:
        Out("Task ArrayCode %d\n", r.arrayCode);
        Err("CreateNewTask() Failed!\n");
        return;
    case ConsoleTaskResult::Ok:
        Out("Task ArrayCode %d\n", r.arrayCode);
        Out("Created task (ID = %d)\n", r.id);
        return;
    }
}

// An argument without a position leaves requested at kStationIndexNotGiven, and the choice is then
// up to CreateStation.
void ConsoleInput::cmd_CreateStation(const std::string& arg)
{
    if (RefusedWhileMeasuring())
        return;
    int requested = kStationIndexNotGiven;
    if (!ParseStationIndex(arg, requested)) {
        Err("**** Error: '%s' is not a station position (0 or a roll-along position of the spread). "
            "Request cancelled!\n",
            SplitWords(arg, " \r\n,;").front().c_str());
        return;
    }
    Out("Create a new Station\n");
    ConsoleActions* a = Actions();
    if (!a)
        return;
    const ConsoleStationResult r = a->CreateStation(requested);
    switch (r.code) {
    case ConsoleStationResult::NoProject:
        Err("%s", kNoProject);
        return;
    case ConsoleStationResult::NoTaskId:
        Out("Error: No task ID\n");
        return;
    case ConsoleStationResult::NoTask:
        Out("Error: No task\n");
        return;
    case ConsoleStationResult::NoSpread:
        Out("Error: No spread\n");
        return;
    case ConsoleStationResult::NoSuchPosition:
        Err("**** Error: The spread has no station position %d (0 to %zu). Request cancelled!\n", requested,
            r.positionCount);
        return;
    // A failed insert leaves the switch as success does: the planned position is printed in both
    // cases, and the failure is reported after it.
    case ConsoleStationResult::InsertFailed:
    case ConsoleStationResult::Ok:
        break;
    }
    const std::string now = r.plan.current.ToString();
    const std::string roll = r.plan.offset.ToString();
    Out("Use station index=%d of %zu PositionNow=%s Rollalong=%s \n", r.plan.index, r.positionCount, now.c_str(),
        roll.c_str());
    if (r.code == ConsoleStationResult::InsertFailed) {
        Err("CreateNewStation() Failed!\n");
        return;
    }
    Out("Created new station (ID = %d) dp=%d selection=%d pos=%s \n", r.id, r.datapoints, r.plan.index,
        r.plan.position.ToString().c_str());
}

void ConsoleInput::cmd_WriteSettings(const std::string& arg) { SettingsFile(arg, true); }

void ConsoleInput::cmd_ReadSettings(const std::string& arg) { SettingsFile(arg, false); }

// Shared by both commands, so that the measuring check, the parsing and the messages stay alike.
// Without a file name it returns silently.
void ConsoleInput::SettingsFile(const std::string& arg, bool write)
{
    if (RefusedWhileMeasuring())
        return;
    const ConsoleSettingsArgs args = ParseSettingsArgs(arg);
    if (args.fileName.empty())
        return;
    ConsoleActions* a = Actions();
    if (!a)
        return;
    // Both formats must take the same arguments in the same order, a string and an int, because
    // one argument list serves either.
    Out(write ? "Write settings to file: %s %d\n" : "Read settings from file: %s %d\n", args.fileName.c_str(),
        args.format);
    const ConsoleSettingsResult r = write ? a->WriteSettings(args) : a->ReadSettings(args);
    // A refused name is shown as it was typed, while a failed read or write shows the path that
    // the action reports.
    if (r.code == ConsoleSettingsResult::BadFileName)
        Err("**** Error: Settings file '%s' refused: %s\n", args.fileName.c_str(), r.why.c_str());
    else if (r.code == ConsoleSettingsResult::Failed)
        Err(write ? "**** Error: Could not write settings file %s\n" : "**** Error: Could not read settings file %s\n",
            r.path.c_str());
}

// Call it only for a result that is not Ok: any code other than NoProject and SqlError ends in the
// general exception text.
void ConsoleInput::PrintValuesFailure(const ConsoleValuesResult& r)
{
    if (r.code == ConsoleValuesResult::NoProject)
        Err("%s", kNoProject);
    else if (r.code == ConsoleValuesResult::SqlError)
        Err("**** wxSQLite3 EXCEPTION code=%d, msg=%s FILE:%s:%d\n", r.sqlCode, r.message.c_str(), r.file.c_str(),
            r.line);
    else
        Err("**** Exception: %s FILE:%s:%d\n", r.message.c_str(), r.file.c_str(), r.line);
}

namespace {
// The value with 5 digits and its unit, trimmed on both sides.
void ValueTexts(const ConsoleValueRow& row, std::string& value, std::string& unit)
{
    wxString u;
    // FormatValue fills in the unit as it formats, so u may be read only after this call.
    value = FormatValue(row.value, row.dataType, u, 5).utf8_string();
    unit = u.Trim(true).Trim(false).utf8_string();
}
} // namespace

void ConsoleInput::cmd_ShowRecentResults(const std::string&)
{
    Out("Measure Results:\n");
    ConsoleActions* a = Actions();
    if (!a)
        return;
    const ConsoleValuesResult r = a->RecentValues();
    if (r.code != ConsoleValuesResult::Ok) {
        PrintValuesFailure(r);
        return;
    }
    // A measure without values does not end the listing if another one can be shown. With
    // emptyMeasureId 12 and measureId 11 the text first says that 12 has no values and then lists
    // 11; a negative measureId means there is nothing to list.
    if (r.emptyMeasureId >= 0) {
        Out("Measure %d has no values yet\n", r.emptyMeasureId);
        if (r.measureId < 0)
            return;
    }
    Out("Showing results for latest measure (id=%d)\n", r.measureId);
    Out("Ch  Seq  Type             ADValue    Range  Value   Unit  S.Dev\n");
    Out("--  ---  ---------------  ---------  -----  ------  ----  -----\n");
    for (const ConsoleValueRow& row : r.rows) {
        std::string value, unit;
        ValueTexts(row, value, unit);
        // The range is printed as four hexadecimal digits, so 26 appears as 001a. The widths
        // follow the heading above and have to change together with it.
        Out("%2d  %3d  %-16s  %8.1f  %04x   %-6s  %4s  %.4f\n", row.channel, row.sequence, row.typeName.c_str(),
            row.adValue, static_cast<unsigned>(row.range), value.c_str(), unit.c_str(), row.deviation);
    }
}

void ConsoleInput::cmd_ShowAllResults(const std::string&)
{
    Out("Show  the latest %d Measure Results:\n", kAllResultsCount);
    ConsoleActions* a = Actions();
    if (!a)
        return;
    const ConsoleValuesResult r = a->LatestValues(kAllResultsCount);
    if (r.code != ConsoleValuesResult::Ok) {
        PrintValuesFailure(r);
        return;
    }
    Out("ID     Ch  Seq  Type               ADValue     Range  Value   Unit  S.Dev Status\n");
    Out("-----  --  ---  -----------------  ----------  -----  ------  ----  ----- ------\n");
    for (const ConsoleValueRow& row : r.rows) {
        std::string value, unit;
        ValueTexts(row, value, unit);
        Out("%5d  %2d  %3d  %-16s  %10.1f  %04x   %-6s  %4s  %.4f %4d\n", row.measureId, row.channel, row.sequence,
            row.typeName.c_str(), row.adValue, static_cast<unsigned>(row.range), value.c_str(), unit.c_str(),
            row.deviation, row.status);
    }
}

// One key serves as a toggle, decided by m_measuring. The flag is not touched here; it changes
// when the matching broadcast is handled, so a start that fails leaves it as it was.
void ConsoleInput::cmd_StartStopMeasurement(const std::string&)
{
    ConsoleActions* a = Actions();
    if (!a)
        return;
    if (m_measuring) {
        Out("Stopping measuring process..\n");
        a->StopMeasuring();
        return;
    }
    Out("Starting measuring process (continue)..\n");
    const ConsoleStartResult r = a->StartMeasuring();
    switch (r.code) {
    case ConsoleStartResult::NoProject:
        Err("%s", kNoProject);
        return;
    case ConsoleStartResult::Refused:
        Err("**** Error: Measurement cannot start: %s (code %d). Request cancelled!\n", r.reason.c_str(),
            r.startCode);
        return;
    // The ids are printed before the error too, so the user sees which task and station the failed
    // start was for.
    case ConsoleStartResult::Failed:
        Out("Start measure TaskId=%d StationID=%d\n", r.taskId, r.stationId);
        Err("**** Error: The measurement could not be started. Request cancelled!\n");
        return;
    case ConsoleStartResult::Started:
        Out("Start measure TaskId=%d StationID=%d\n", r.taskId, r.stationId);
        return;
    }
}

void ConsoleInput::cmd_PrintGps(const std::string&)
{
    ConsoleActions* a = Actions();
    if (!a)
        return;
    const ConsoleGpsInfo g = a->GetGps();
    Out("GPS Position: %s\n%s\n%s\n%s\n", g.position.c_str(), g.fix.c_str(), g.time.c_str(), g.error.c_str());
    Out("Satellites in view\n");
    Out("%s\n", g.satellites.c_str());
}

void ConsoleInput::cmd_SetTimeFromGps(const std::string&)
{
    ConsoleActions* a = Actions();
    if (!a)
        return;
    std::string iso;
    // The time is fetched as text first, so that a missing GPS time is reported apart from a
    // refusal to set the clock, which comes with its errno.
    if (!a->GetGpsUtc(iso)) {
        Out("Failed to get UTC time from GPS!\n");
        return;
    }
    Out("Try to set system time to GPS UTC (%s)\n", iso.c_str());
    int err = 0;
    if (!a->SetSystemTimeFromGps(err))
        Out("Failed to set system time errno = %d\n", err);
}

// The mode lasts until 'q' is entered; until then the keys of the main table are not looked up.
void ConsoleInput::cmd_ExtenderMode(const std::string&)
{
    m_extenderMode = true;
    cmd_Help(std::string());
}

void ConsoleInput::cmd_PrepareTxUpdate(const std::string&)
{
    Out("------\n");
    Out("Tx prepare for software update via usb.\n");
    Out("*********************************************\n* WARNING\n* The current tx software will be "
        "deactivated\n* and you MUST install a new sofware to make the\n* transmitter operational "
        "again!\n*********************************************\n");
    Out("Ok to set transmitter in usb boot loader mode?\nPlease enter 'yes' to confirm this action\n");
    std::string answer;
    const bool got = ReadAnswer(answer);
    // Cuts trailing blanks and a carriage return, so "yes\r" from a terminal that sends CR LF is
    // accepted. Leading blanks and capitals are kept, so " yes" and "Yes" do not confirm. An
    // answer of blanks alone becomes empty.
    const size_t end = answer.find_last_not_of(" \t\r");
    answer.resize(end == std::string::npos ? 0 : end + 1);
    // Only the whole word: the transmitter stays unusable until new software
    // is installed, so nothing else may count as consent.
    if (got && answer == "yes") {
        Out("Action confirmed by user\n");
        ConsoleActions* a = Actions();
        // The second branch tests a again because Actions() has already reported a missing
        // installation; only a refused command still needs a message.
        if (a && a->EnterTxBootLoader())
            Out("Tx is in usb boot loader mode\n");
        else if (a)
            Err("**** Error: The transmitter did not take the boot loader command.\n");
    } else {
        Out("No action taken\n");
    }
    Out("-------------------\n");
}

// Does not end the loop itself: the console keeps running until it is stopped from outside. The
// log entry is made before the request, so that it does not depend on how quickly the shutdown
// proceeds.
void ConsoleInput::cmd_Quit(const std::string&)
{
    Out("%s", kBanner);
    Out("## User requested to quit the application ##\n");
    Out("%s", kBanner);
    ConsoleActions* a = Actions();
    if (!a)
        return;
    a->AddLogEntry(strid::QUIT_EVENT);
    // Without a window the program's shutdown stops every worker by message
    // and joins them, this thread included, before the process ends.
    a->RequestShutdown(m_withGui);
}

// --- Extender table ------------------------------------------------------------------------

void ConsoleInput::cmd_ExtenderInfo(const std::string&)
{
    ConsoleActions* a = Actions();
    if (!a)
        return;
    std::vector<ConsoleExtender> units;
    // A failed scan and a scan that finds nothing are told apart: false is an error, true with an
    // empty list means that no unit answered.
    if (!a->ScanExtenders(units)) {
        Out("Got SwitchError\n");
        return;
    }
    if (units.empty()) {
        Out("No DU Ruvozeve units connected\n");
        return;
    }
    Out("%d DU Ruvozeve units connected\n", static_cast<int>(units.size()));
    for (const ConsoleExtender& u : units)
        Out("ID: %2d|%d mV|%d%%\n", u.address, u.millivolts, u.percent);
}

// Differs from cmd_RelaysOff only in the flag passed on. A missing installation is reported by
// Actions(), so the switch error appears only when the call itself fails.
void ConsoleInput::cmd_RelaysOn(const std::string&)
{
    ConsoleActions* a = Actions();
    if (a && !a->ResetExtenders(true))
        Out("Got SwitchError\n");
}

void ConsoleInput::cmd_RelaysOff(const std::string&)
{
    ConsoleActions* a = Actions();
    if (a && !a->ResetExtenders(false))
        Out("Got SwitchError\n");
}

void ConsoleInput::cmd_BroadcastMeasure(const std::string&)
{
    ConsoleActions* a = Actions();
    if (!a)
        return;
    Out("Broadcasting measure ongoing\n");
    // The flag is sent first and flipped afterwards, so repeated commands send false, true, false
    // and so on. It is not reset on leaving extender mode.
    a->SetExtenderMeasureMode(m_broadcastMeasure);
    m_broadcastMeasure = !m_broadcastMeasure;
}

void ConsoleInput::cmd_ExitExtenderMode(const std::string&)
{
    m_extenderMode = false;
    cmd_Help(std::string());
}

} // namespace korvalin
