#ifndef KORVALIN_REMOTE_CONSOLE_INPUT_H
#define KORVALIN_REMOTE_CONSOLE_INPUT_H

// The single-key service console: a worker thread that reads lines from its
// input descriptor (standard input unless told otherwise), runs the command
// that the first character of each line selects and prints to its output
// and error descriptors. It learns the measuring state only from the measure
// manager's broadcasts (MSG_MEASURING_STARTED / MSG_MEASURING_STOPPED) and
// does its work through the installed ConsoleActions.
//
// Input is read without blocking: the thread polls its input together with a
// wake pipe, so Disconnect ends it at once wherever it waits, the
// confirmation question of the transmitter command included.

#include "core/zel_thread.h"

#include <memory>
#include <string>
#include <vector>

#include "remote/console_line.h"

namespace korvalin {

class ConsoleActions;

// The descriptors the console uses; not owned, they stay open.
struct ConsoleStreams {
    int in = 0;
    int out = 1;
    int err = 2;
};

class ConsoleInput : public ZelWorker<ConsoleInput> {
public:
    static constexpr const wchar_t* kName = L"ConsoleInput"; // thread name and trace mask
    enum State { kStateCreated = 0, kStateRunning = 1, kStateEnded = 2 };
    // Longest time the thread waits for input before it looks at its mailbox.
    static constexpr int kInputPollMs = 500;
    static constexpr unsigned kMailboxWaitMs = 10;
    // How many rows the "A" listing shows.
    static constexpr int kAllResultsCount = 100;

    using Handler = void (ConsoleInput::*)(const std::string& argument);
    struct ConsoleCommand {
        char32_t key;
        Handler handler;
        const char* text;
    };
    static const std::vector<ConsoleCommand>& MainTable();
    static const std::vector<ConsoleCommand>& ExtenderTable();

    ConsoleInput();
    ~ConsoleInput() override;

    // Starts the console on standard input and output unless one runs.
    // withGui: whether a main window exists (decides how "Q" ends the program).
    static void Connect(bool withGui, int policy, int priority);
    // The same on the given descriptors.
    static void Connect(bool withGui, int policy, int priority, const ConsoleStreams& streams);
    // Stops the console. Called from any other thread it returns once the
    // console thread has left its loop (at most a few seconds: a command that
    // is running finishes first), so the descriptors are free afterwards;
    // called from the console thread itself it only asks.
    static void Disconnect();
    static bool WaitUntilState(int state, unsigned timeoutMs);

    bool ThreadFunc() override;

    // The wake pipe and published state that the thread and its stoppers
    // share (internal).
    struct Shared;

private:

    // Output to the console's descriptors (the whole text, retried on EINTR).
    void Out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Err(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Write(int fd, const std::string& text);

    void HandleMessage(const Message& msg);
    // Reads what is there into the line buffer; false once the input ended.
    bool ReadInput();
    void RunLines();
    void RunLine(const std::string& line);
    // The next whole line of input for a question; false when the console is
    // stopped or the input ends first.
    bool ReadAnswer(std::string& answer);
    // Waits for input or the wake pipe; 1 input, 0 time-out, -1 stop.
    int WaitInput(int timeoutMs);
    ConsoleActions* Actions();
    bool RefusedWhileMeasuring();

    // Main table.
    void cmd_Get(const std::string& arg);
    void cmd_Set(const std::string& arg);
    void cmd_ListProjects(const std::string& arg);
    void cmd_CreateProject(const std::string& arg);
    void cmd_OpenProject(const std::string& arg);
    void cmd_CreateTask(const std::string& arg);
    void cmd_CreateStation(const std::string& arg);
    void cmd_WriteSettings(const std::string& arg);
    void cmd_ReadSettings(const std::string& arg);
    // "W" and "w": the settings file written or read.
    void SettingsFile(const std::string& arg, bool write);
    void cmd_ShowRecentResults(const std::string& arg);
    void cmd_ShowAllResults(const std::string& arg);
    void cmd_StartStopMeasurement(const std::string& arg);
    void cmd_PrintGps(const std::string& arg);
    void cmd_SetTimeFromGps(const std::string& arg);
    void cmd_ExtenderMode(const std::string& arg);
    void cmd_PrepareTxUpdate(const std::string& arg);
    void cmd_Help(const std::string& arg);
    void cmd_Quit(const std::string& arg);
    // Extender table.
    void cmd_ExtenderInfo(const std::string& arg);
    void cmd_RelaysOn(const std::string& arg);
    void cmd_RelaysOff(const std::string& arg);
    void cmd_BroadcastMeasure(const std::string& arg);
    void cmd_ExitExtenderMode(const std::string& arg);

    void PrintValuesFailure(const struct ConsoleValuesResult& r);

    bool m_withGui = false;
    ConsoleStreams m_streams;
    std::shared_ptr<Shared> m_shared;
    ConsoleLineBuffer m_buffer;
    bool m_inputEnded = false;
    bool m_measuring = false;
    bool m_broadcastMeasure = false;
    bool m_extenderMode = false;
};

} // namespace korvalin

#endif
