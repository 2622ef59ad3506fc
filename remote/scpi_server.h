#ifndef KORVALIN_REMOTE_SCPI_SERVER_H
#define KORVALIN_REMOTE_SCPI_SERVER_H

// The SCPI server: a worker thread that runs one asynchronous TCP service.
// Every accepted connection is a session that reads lines, parses each line
// whole, queues one command object per program message, runs them in line
// order and writes their replies back. Errors go to one queue per server.
//
// The server can energise the transmitter, so it listens on a configured
// address (loopback unless configured otherwise), takes connections only from
// peers on a configured allow-list, and bounds what a peer can make it hold:
// sessions, the input line, the error queue and each reply.

#include "core/scoped_install.h"
#include "core/sync.h"
#include "core/zel_thread.h"
#include "remote/scpi_cmd.h"
#include "remote/scpi_setup.h"

#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvalin {

class Channel;

// What the server needs of measurement control and acquisition, installed by
// the program at start-up (tests install fakes). Without it the server starts
// at once, the collection is idle and no receiver channel is found.
class ScpiInstrumentCalls {
public:
    virtual ~ScpiInstrumentCalls() = default;
    // Waits until the measurement manager has started; false on time-out.
    virtual bool WaitReady(unsigned timeoutMs) = 0;
    // The analyzer's raw-data collection; by default the running analyzer's
    // (without one nothing is armed and nothing collected).
    // Collect state: 0 idle, 1 armed, 2 collecting, 3 finished, 4 error, 5 paused.
    virtual int GetCollectState();
    virtual void CollectReset();
    // Arms a collection of so many bytes; false when there is no analyzer to
    // take the request.
    virtual bool StartCollect(std::int32_t bytes);
    // Hands the collected words to sink, oldest first, until it returns
    // false; empties the collection either way.
    virtual void GetCollectedData(const std::function<bool(std::uint32_t)>& sink);
    // Ends a collection that is still arriving; what has arrived stays readable.
    virtual void StopCollect();
    // The receiver's channel with that number or null; the caller holds the
    // phase-objects lock.
    virtual Channel* GetReceiverChannel(int channelNo) = 0;
    // Whether a measurement is running: commands that would change the
    // hardware under it are refused.
    virtual bool IsMeasuring() { return false; }
    // Stops (true) or resumes (false) the measurement manager's idle polling
    // of the transmitter status, so it does not talk to the transmitter while
    // a remote set-up runs.
    virtual void SuspendTxStatusPoll(bool suspend) { (void)suspend; }
};
// Installed at start-up (not owned); none: calls that collect nothing.
inline Seam<ScpiInstrumentCalls> g_scpiInstrumentCallsSeam;
ScpiInstrumentCalls* GetScpiInstrumentCalls();
using ScopedScpiInstrumentCalls = ScopedInstall<g_scpiInstrumentCallsSeam>;

struct ScpiErrorEntry {
    int code = 0;
    std::string text;
};

// The state the commands share, owned by the server: the acquisition set-up,
// the error queue, the board information tree and the barrier of the source
// commands. Touched only on the server's thread.
class ScpiServerState {
public:
    // Entries beyond this are not kept: the last one becomes "Error queue
    // overflow" until the queue is read, so the oldest errors stay readable.
    static constexpr size_t kMaxErrors = 64;

    ScpiServerState();
    // Waits for the source commands' workers, which use this state.
    virtual ~ScpiServerState();

    // Appends an entry within the bound.
    void PushError(const ScpiErrorEntry& e);

    // The board information file (path from the configuration).
    // Reads the file and takes its calibrations into the receiver's ranges;
    // a missing or malformed file changes nothing. True on success.
    bool LoadBoardInfo();
    // Stores the ranges' calibrations into the tree and writes the file
    // whole (written beside it, then renamed over it). A failure queues an
    // error entry; the tree keeps the new values.
    bool SaveBoardInfo();
    // Puts what the tree and the receiver hold into a board's EEPROM: key
    // "/cpuboard" (16), "/8chboard" (17) or "/connectionboard" (18); any other
    // key names no board and nothing is done. Each board's stored image is
    // read and shown first; only the CPU board is written: the ranges of
    // receiver channels 0 to 2, the text, and serial number, revision and
    // article from the tree entries information.cpuboard.serialnumber,
    // .revision and .article when they hold a number that fits; otherwise
    // the stored values stay. A failure queues an error entry.
    bool UpdateBoardEeprom(const std::string& key, const std::string& text);
    static std::string BoardInfoPath();
    // The tree path of a range's calibration entry ("Offset" or "Factor").
    static std::string RangeInfoPath(const Range& range, const char* name);

    ScpiSetup m_setup;
    // The collect state as a client must see it: armed from the trigger on,
    // even before the analyzer has taken the request from its mailbox.
    int CollectState();

    // Bytes the last trigger asked for (-1: none yet); the read-out keeps to
    // it, so changing the set-up between trigger and read-out loses nothing.
    std::int64_t m_collectBudget = -1;
    // A trigger's request is on its way to the analyzer.
    bool m_collectArming = false;
    std::deque<ScpiErrorEntry> m_errors;
    boost::property_tree::ptree m_boardInfo;
    Sync m_sync;
    // Workers started by the source commands; joined when the state ends.
    std::list<std::thread> m_workers;
};

// One TCP connection's command side: its factory map, its command queue and
// its number. The TCP machinery derives from it; a line can also be handed
// to it directly.
class session {
public:
    session(ScpiServerState& server, int id);
    virtual ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Parses a line (without its line end) and queues its commands.
    void HandleLine(const std::string& line);
    // Runs the queued commands in order and appends each reply to replies.
    void RunCommands(std::vector<std::string>& replies);

    void ErrorLog(const ScpiErrorEntry& e);
    ScpiServerState& GetServer() const { return m_server; }
    int GetId() const { return m_id; }

    // The next number of the process-wide session counter (the first is 1).
    static int NextSessionId();

protected:
    struct Queued {
        ScpiCmdPtr cmd;
        uint8_t index; // pattern index, or SCPI_COMMAND_COUNT for an error entry
    };
    void QueueError(int code, const std::string& text);

    ScpiFactoryMap m_factories;
    std::deque<Queued> m_commands;
    int m_id;
    ScpiServerState& m_server;
};

class SCPI_Server : public ZelWorker<SCPI_Server>, public ScpiServerState {
public:
    static constexpr const wchar_t* kName = L"SCPI_Server"; // trace mask
    enum State { kStateCreated = 0, kStateServing = 1, kStateEnded = 2 };
    // A line (without its end) may hold this much; the rest of a longer line
    // is dropped and one error is queued for it.
    static constexpr size_t kMaxLineBytes = 4096;

    SCPI_Server();
    ~SCPI_Server() override;

    // The port of the "scpi" command-line option; start-up passes it only
    // when it is above 0. Without it there is no server.
    static void SetPort(int port);
    // Listen on a port the system chooses (read back with GetBoundPort).
    static void UseAnyFreePort() { s_port = 0; }
    // Forget the port: Connect starts nothing.
    static void ClearPort() { s_port = -1; }
    static int GetPort();
    // Starts the server thread unless one runs or no port is set.
    static void Connect(int policy, int priority);
    // Stops the service and waits until the thread has left it: open
    // sessions are closed, nothing of the server is used afterwards.
    static void Disconnect();
    static SCPI_Server* GetServer();
    static bool WaitUntilState(int state, unsigned timeoutMs);
    // The port the listener is bound to (the configured one, or the one the
    // system chose for port 0), 0 while not listening.
    static int GetBoundPort() { return s_boundPort.load(); }

    bool ThreadFunc() override;

private:
    struct Service;

    static std::atomic<int> s_port;
    static std::atomic<int> s_boundPort;
};

} // namespace korvalin

#endif
