/*
 * Turns lines of text from TCP peers into instrument commands and sends the replies back, with
 * accepting, parsing, running and writing all driven from one io_context on the server's worker
 * thread. ThreadFunc waits for the instrument, reads the configuration, opens the listener and
 * stays in run() until it is stopped. Each connection alternates between steps: HandleLine queues
 * a line's commands, RunCommands executes them and collects replies, and the next line waits until
 * those replies are written. A Disconnect from another thread reaches the service through a stop
 * handle guarded by g_serviceMutex. Once run() has returned, Shutdown closes the sockets and
 * drains their handlers before the service is destroyed.
 */
#include "remote/scpi_server.h"

#include "acquisition/acq.h"
#include "acquisition/analyzer.h"
#include "core/config_keys.h"
#include "core/message.h"
#include "core/repeat_report.h"

#include <boost/asio.hpp>

#include <wx/log.h>

#include <cstdio>
#include <cstring>
#include <list>

#define wxLOG_COMPONENT "remote/scpi_server"

namespace korvalin {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---- Installed calls ---------------------------------------------------------

namespace {

// Without measurement control and acquisition nothing is collected and no
// receiver channel exists.
class NoInstrumentCalls : public ScpiInstrumentCalls {
public:
    // True at once, so ThreadFunc goes straight on to open the listener.
    bool WaitReady(unsigned) override { return true; }
    int GetCollectState() override { return 0; }
    void CollectReset() override {}
    bool StartCollect(std::int32_t) override { return false; }
    void GetCollectedData(const std::function<bool(std::uint32_t)>&) override {}
    void StopCollect() override {}
    Channel* GetReceiverChannel(int) override { return nullptr; }
};
// Stateless, so one shared instance serves every caller of GetScpiInstrumentCalls.
NoInstrumentCalls g_noCalls;

std::atomic<int> g_sessionCounter{0};

// Tells RunCommands whether an empty reply is an error. Error entries carry the index
// SCPI_COMMAND_COUNT, fail the range check and so never count as queries.
bool IsQuery(uint8_t index)
{
    if (index >= SCPI_COMMAND_COUNT)
        return false;
    const char* p = scpi_command_patterns[index];
    const size_t n = std::strlen(p);
    // The data read-out writes nothing when nothing was collected.
    return n > 0 && p[n - 1] == '?' && std::strcmp(p, "[SENSe:]DATA?") != 0;
}

// Gives an empty string for an error entry's index, so callers can use the result as a map key or
// in a message without checking it.
const char* PatternOf(uint8_t index)
{
    return index < SCPI_COMMAND_COUNT ? scpi_command_patterns[index] : "";
}

} // namespace

int ScpiInstrumentCalls::GetCollectState()
{
    // The analyzer also reports an amount through this argument; only the state is wanted here.
    unsigned collected = 0;
    return Analyzer::GetCollectState(collected);
}

void ScpiInstrumentCalls::CollectReset()
{
    Analyzer::CollectReset();
}

bool ScpiInstrumentCalls::StartCollect(std::int32_t bytes)
{
    return Analyzer::PostMessage(new Message(COLLECT_DATA, bytes, 0.0));
}

void ScpiInstrumentCalls::GetCollectedData(const std::function<bool(std::uint32_t)>& sink)
{
    Analyzer::GetCollectedData(sink);
}

void ScpiInstrumentCalls::StopCollect()
{
    // Acquisition is stopped only while a collection is arriving, so a call in another state
    // leaves it alone. The state comes from the virtual GetCollectState, so an override of that
    // decides here too.
    if (IsCollecting(GetCollectState()))
        Acq::Stop();
}

ScpiInstrumentCalls* GetScpiInstrumentCalls()
{
    // Looked up on each call and never null, so callers can use the result without a check and see
    // a replacement the next time they ask.
    ScpiInstrumentCalls* calls = g_scpiInstrumentCallsSeam.Get();
    return calls ? calls : &g_noCalls;
}

// ---- Shared state --------------------------------------------------------------

ScpiServerState::ScpiServerState() = default;

ScpiServerState::~ScpiServerState()
{
    // Destroying a std::thread that is still joinable terminates the process, so each worker is
    // joined before the list goes.
    for (std::thread& t : m_workers)
        if (t.joinable())
            t.join();
}

int ScpiServerState::CollectState()
{
    // After a trigger the analyzer may still report idle because the request waits in its mailbox;
    // m_collectArming covers that gap by reporting "requested". The first state other than idle
    // proves the request arrived and clears the flag, so a later idle is reported as idle.
    const int state = GetScpiInstrumentCalls()->GetCollectState();
    if (state != kCollectNone)
        m_collectArming = false;
    return m_collectArming ? int(kCollectRequested) : state;
}

void ScpiServerState::PushError(const ScpiErrorEntry& e)
{
    // With kMaxErrors at 64, entries 1 to 64 are appended. The 65th is not stored but rewrites
    // entry 64 as the overflow error, which leaves the 63 oldest intact; further errors rewrite
    // the same entry again.
    if (m_errors.size() < kMaxErrors) {
        m_errors.push_back(e);
        return;
    }
    ScpiErrorEntry& last = m_errors.back();
    last.code = SCPI_ERR_QUEUE_OVERFLOW;
    last.text = scpi_error_text(SCPI_ERR_QUEUE_OVERFLOW);
}

// ---- Session: parsing and running ---------------------------------------------

session::session(ScpiServerState& server, int id) : m_id(id), m_server(server)
{
    std::printf("====================\nCreate new session: %d\n====================\n", m_id);
    // The factory map belongs to the session, and HandleLine looks commands up in it by pattern
    // text.
    RegisterScpiCommands(m_factories);
}

session::~session()
{
    std::printf("====================\nClose session %d\n====================\n", m_id);
}

int session::NextSessionId()
{
    // The counter belongs to the process and is not reset with the server, so numbers go on rising
    // when a server is started again.
    return ++g_sessionCounter;
}

void session::QueueError(int code, const std::string& text)
{
    // An error found while parsing is queued like a command, so it takes its turn behind the
    // commands already queued from the same line instead of overtaking them.
    m_commands.push_back({std::make_shared<ScpiError>(code, text, this), uint8_t(SCPI_COMMAND_COUNT)});
}

void session::ErrorLog(const ScpiErrorEntry& e)
{
    wxLogError("scpi: ErrorLog[%zu] Err=%d Text:%s", m_server.m_errors.size(), e.code, e.text.c_str());
    m_server.PushError(e);
}

void session::HandleLine(const std::string& rawLine)
{
    std::string line = rawLine;
    // Lines are split at the line feed alone, so a client that ends lines with carriage return and
    // line feed leaves the former here.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::printf("scpi: %s\n", line.c_str());

    // The cursor points into the local copy, which therefore must stay unchanged until the loop
    // has ended.
    const char* cursor = line.c_str();
    // One pass per program message in the line; first is true only for the opening one. Two kinds
    // of failure are told apart: a parse error or a rejected parameter drops the rest of the line,
    // while a command that has no class or throws in Parse is reported and the next message is
    // still tried. Commands queued before a failure run in either case.
    for (bool first = true;; first = false) {
        uint8_t index = 0;
        uint8_t suffixCount = 0;
        ScpiParam params[SCPI_MAX_PARAMS];
        uint32_t suffixes[SCPI_MAX_SUFFIXES];
        const uint8_t code = scpi_parse_next(cursor, first, index, params, suffixCount, suffixes);
        if (code == SCPI_ERR_NO_COMMAND)
            break;
        if (code != SCPI_ERR_NONE) {
            const char* text = scpi_error_text(code);
            wxLogError("scpi: parse error=%d %s ", int(code), text);
            QueueError(code, std::string(text) + ";" + line);
            break;
        }
        const auto it = m_factories.find(PatternOf(index));
        if (it == m_factories.end() || !it->second) {
            // A pattern the parser knows but no class carries out: the client
            // must not read this back as "No error".
            wxLogError("scpi: exception - error command not handled");
            QueueError(SCPI_ERR_NOT_IMPLEMENTED, std::string(scpi_error_text(SCPI_ERR_NOT_IMPLEMENTED)) + ";" + line);
            continue;
        }
        ScpiCmdPtr cmd;
        uint8_t result = SCPI_ERR_NONE;
        try {
            cmd.reset(it->second());
            if (cmd) {
                // Set before Parse, so the command already knows its session while it takes its
                // parameters.
                cmd->m_session = this;
                result = cmd->Parse(index, params, suffixCount, suffixes);
            }
        } catch (...) {
            wxLogError("scpi: exception - error command not handled");
            QueueError(SCPI_ERR_COMMAND_FAILED, std::string(scpi_error_text(SCPI_ERR_COMMAND_FAILED)) + ";" + line);
            continue;
        }
        if (!cmd) {
            wxLogDebug("Command not implemented");
            QueueError(SCPI_ERR_NOT_IMPLEMENTED, std::string(scpi_error_text(SCPI_ERR_NOT_IMPLEMENTED)) + ";" + line);
            continue;
        }
        if (result != SCPI_ERR_NONE) {
            QueueError(result, line);
            break;
        }
        m_commands.push_back({cmd, index});
    }
}

void session::RunCommands(std::vector<std::string>& replies)
{
    while (!m_commands.empty()) {
        // Taken off the queue before it runs, so a command that throws is not run again. The copy
        // holds a shared pointer, which keeps the command alive until its reply has been read.
        Queued q = m_commands.front();
        m_commands.pop_front();
        const char* pattern = PatternOf(q.index);
        try {
            // A failure here goes straight to the error log, since this is already the command's
            // turn, and the commands behind it still run.
            q.cmd->Run();
        } catch (const std::exception& e) {
            ErrorLog({SCPI_ERR_COMMAND_FAILED, std::string(scpi_error_text(SCPI_ERR_COMMAND_FAILED)) + ";" + pattern +
                                                   ";" + e.what()});
            continue;
        } catch (...) {
            ErrorLog({SCPI_ERR_COMMAND_FAILED, std::string(scpi_error_text(SCPI_ERR_COMMAND_FAILED)) + ";" + pattern});
            continue;
        }
        if (q.cmd->m_reply.Overflowed()) {
            // Half a reply would be taken for a whole one.
            ErrorLog({SCPI_ERR_REPLY_TOO_LONG, std::string(scpi_error_text(SCPI_ERR_REPLY_TOO_LONG)) + ";" + pattern});
            continue;
        }
        const std::string& reply = q.cmd->m_reply.str();
        if (!reply.empty())
            replies.push_back(reply);
        else if (IsQuery(q.index) && !q.cmd->m_failed) // a failed query has said why already
            ErrorLog({SCPI_ERR_NO_REPLY, std::string(scpi_error_text(SCPI_ERR_NO_REPLY)) + ";" + pattern});
    }
    if (!m_server.m_errors.empty())
        std::printf("Session: errors=%zu\n", m_server.m_errors.size());
}

// ---- TCP machinery -------------------------------------------------------------

namespace {

struct AllowedNetwork {
    std::uint32_t address;
    std::uint32_t mask;
};

// Splits the text at commas, semicolons, spaces and tabs. An entry without a slash matches exactly
// one host (mask 0xFFFFFFFF); one ending in /24 gets the mask 0xFFFFFF00 and matches 256
// addresses. A malformed entry is logged and skipped while the others stay. An empty text gives an
// empty list, which admits nobody.
std::vector<AllowedNetwork> ParseAllowList(const std::string& text)
{
    std::vector<AllowedNetwork> out;
    std::string item;
    auto take = [&]() {
        // Neighbouring separators, such as a comma followed by a space, produce empty items that
        // mean nothing.
        if (item.empty())
            return;
        boost::system::error_code ec;
        const size_t slash = item.find('/');
        if (slash == std::string::npos) {
            const auto a = asio::ip::make_address_v4(item, ec);
            if (!ec)
                out.push_back({a.to_uint(), 0xFFFFFFFFu});
        } else {
            const auto n = asio::ip::make_network_v4(item, ec);
            if (!ec)
                out.push_back({n.network().to_uint(), n.netmask().to_uint()});
        }
        if (ec)
            wxLogWarning("scpi: ignoring allowed peer \"%s\": %s", item.c_str(), ec.message().c_str());
        item.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t')
            take();
        else
            item += c;
    }
    // The last item has no separator behind it and would be lost without this call.
    take();
    return out;
}

// Compares only the bits the mask keeps: under 0xFFFFFF00 the last octet of the peer may be
// anything. An IPv4 peer that appears as a mapped IPv6 address is converted first; other IPv6
// peers are refused because the list holds IPv4 entries only.
bool IsAllowed(const std::vector<AllowedNetwork>& list, const asio::ip::address& peer)
{
    asio::ip::address_v4 v4;
    if (peer.is_v4())
        v4 = peer.to_v4();
    else if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        v4 = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
    else
        return false;
    const std::uint32_t a = v4.to_uint();
    for (const AllowedNetwork& n : list)
        if ((a & n.mask) == (n.address & n.mask))
            return true;
    return false;
}

// One connection, owned by its own pending handlers: each read or write captures a shared pointer,
// and the service keeps just a weak one. When no operation is pending any more, the session is
// destroyed and its slot becomes free. It must therefore be created through make_shared before
// Start is called.
class TcpSession : public session, public std::enable_shared_from_this<TcpSession> {
public:
    TcpSession(ScpiServerState& server, int id, tcp::socket socket)
        : session(server, id), m_socket(std::move(socket)) {}

    void Start() { Pump(); }

    void Close()
    {
        // Set first so that Pump starts no new work. Closing the socket makes pending operations
        // complete with an error, which releases the handlers that hold the session; errors of the
        // close itself are ignored.
        m_closed = true;
        boost::system::error_code ec;
        m_socket.shutdown(tcp::socket::shutdown_both, ec);
        m_socket.close(ec);
    }

private:
    // Handles the complete lines one at a time; the next line is taken only
    // when the replies of the one before have been written, so a peer that
    // does not read cannot make the session hold more than one line's replies.
    void Pump()
    {
        // A non-empty m_output means a write is under way. Its completion handler never runs
        // inside the call that starts it, so the loop ends after Write and is entered again from
        // the handler.
        while (!m_closed && m_output.empty()) {
            const size_t end = m_input.find('\n');
            if (end == std::string::npos) {
                // Reading starts only when no complete line is left, so at most 4096 bytes wait
                // here and one chunk of 1024 can raise that to 5120 before this test cuts it.
                if (m_input.size() > SCPI_Server::kMaxLineBytes)
                    DropLongLine();
                // Two reads at once would share m_chunk and mix their data.
                if (!m_reading)
                    Read();
                return;
            }
            std::string line = m_input.substr(0, end);
            m_input.erase(0, end + 1);
            // A line can pass the limit in the same chunk that brings its end: 4000 waiting bytes
            // plus 1000 more and a line feed make 5000. A carriage return counts towards the
            // limit, as HandleLine strips it later.
            if (line.size() > SCPI_Server::kMaxLineBytes) {
                ReportLongLine(line);
                continue;
            }
            HandleLine(line);
            std::vector<std::string> replies;
            RunCommands(replies);
            for (std::string& r : replies)
                m_output.push_back(std::move(r));
            if (!m_output.empty())
                Write();
        }
    }

    void ReportLongLine(const std::string& start)
    {
        // Logged directly instead of queued, because no command of such a line is ever parsed; the
        // text is cut so that the entry stays short.
        ErrorLog({SCPI_ERR_LINE_TOO_LONG, std::string(scpi_error_text(SCPI_ERR_LINE_TOO_LONG)) + ";" +
                                              start.substr(0, SCPI_MAX_MESSAGE)});
    }

    // The start of a line that is already too long: reported once, the rest
    // up to its line end is dropped as it arrives.
    void DropLongLine()
    {
        ReportLongLine(m_input);
        m_input.clear();
        m_discarding = true;
    }

    void Read()
    {
        m_reading = true;
        auto self = shared_from_this();
        m_socket.async_read_some(asio::buffer(m_chunk), [self](const boost::system::error_code& ec, size_t n) {
            self->OnRead(ec, n);
        });
    }

    void OnRead(const boost::system::error_code& ec, size_t n)
    {
        // Cleared before anything else, because Pump starts the next read only when it is false.
        m_reading = false;
        if (ec) {
            wxLogError("session[%d] handel_read error:%s", m_id, ec.message().c_str());
            // No new operation is started, so the session goes once this handler releases its
            // pointer.
            m_closed = true;
            return;
        }
        const char* data = m_chunk.data();
        if (m_discarding) {
            const char* nl = static_cast<const char*>(std::memchr(data, '\n', n));
            if (!nl) {
                Read();
                return;
            }
            m_discarding = false;
            // Skips the tail of the dropped line including its line feed. With n = 10 and the line
            // feed at offset 3, four bytes go, n becomes 6 and data points at offset 4, where the
            // next line begins.
            n -= size_t(nl + 1 - data);
            data = nl + 1;
        }
        m_input.append(data, n);
        Pump();
    }

    void Write()
    {
        auto self = shared_from_this();
        // The buffer refers to the string inside the queue without copying it, so the front entry
        // must stay in place until the handler pops it.
        asio::async_write(m_socket, asio::buffer(m_output.front()),
                          [self](const boost::system::error_code& ec, size_t) {
                              if (ec) {
                                  // The peer is gone (reset, broken pipe): nothing more
                                  // can reach it, so the session ends and frees its slot.
                                  wxLogError("session[%d] handel_write error:%s", self->m_id, ec.message().c_str());
                                  self->m_output.clear();
                                  self->m_input.clear();
                                  self->Close();
                                  return;
                              }
                              // Replies are written one after another, since overlapping
                              // async_write calls on one socket could interleave their bytes.
                              // After the last one Pump takes up the input that has been waiting.
                              self->m_output.pop_front();
                              if (!self->m_output.empty() && !self->m_closed)
                                  self->Write();
                              else {
                                  self->m_output.clear();
                                  self->Pump();
                              }
                          });
    }

    tcp::socket m_socket;
    std::array<char, 1024> m_chunk{};
    std::string m_input;
    std::deque<std::string> m_output;
    bool m_reading = false;
    bool m_discarding = false;
    bool m_closed = false;
};

// The stop handle of the running service and the published state of the
// server object, for Disconnect on another thread.
std::mutex g_serviceMutex;
// Holds a raw pointer to the running io_context, so it must be emptied before that object is
// destroyed. Guarded by g_serviceMutex, as are the two variables below.
std::function<void()> g_stopService;
std::shared_ptr<SyncState> g_serverState;
bool g_stopRequested = false;

} // namespace

// Everything that lives only while the port is served. Its handlers capture this without owning
// it, so it has to outlive them, which Shutdown sees to.
struct SCPI_Server::Service {
    explicit Service(SCPI_Server& s) : server(s), acceptor(io), poll(io), retry(io) {}

    void Accept()
    {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            // A connection that came in while the service was being shut down
            // is dropped, and accepting ends with the listener.
            if (stopping || !acceptor.is_open())
                return;
            if (ec) {
                // The accept was cancelled on purpose, so it must not be retried.
                if (ec == asio::error::operation_aborted)
                    return;
                ZEL_LOG_REPEATABLE(wxLOG_Error, "session[-] handel_accept error:%s", ec.message().c_str());
                // Out of descriptors and the like: try again a little later
                // instead of spinning on the same error.
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this](const boost::system::error_code& e) {
                    if (!e && !stopping)
                        Accept();
                });
                return;
            }
            Admit(std::move(socket));
            // Started again only after the connection has been dealt with, so one accept is
            // pending at a time.
            Accept();
        });
    }

    void Admit(tcp::socket socket)
    {
        boost::system::error_code ec;
        // Fails when the peer has already gone; such a connection is refused like one that is not
        // on the list.
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec || !IsAllowed(allowed, peer.address())) {
            // A peer can knock as often as it likes: said once, then counted.
            ZEL_LOG_REPEATABLE(wxLOG_Warning, "scpi: refused connection from %s",
                               ec ? "an unknown peer" : peer.address().to_string().c_str());
            socket.close(ec);
            return;
        }
        // Ended sessions leave expired pointers behind; they must go before the count, or they
        // would take up slots for good. With a limit of 8 and 8 live sessions, the ninth
        // connection is refused.
        sessions.remove_if([](const std::weak_ptr<TcpSession>& w) { return w.expired(); });
        if (int(sessions.size()) >= maxSessions) {
            ZEL_LOG_REPEATABLE(wxLOG_Warning, "scpi: refused connection from %s: %d sessions open",
                               peer.address().to_string().c_str(), maxSessions);
            socket.close(ec);
            return;
        }
        auto s = std::make_shared<TcpSession>(server, session::NextSessionId(), std::move(socket));
        sessions.push_back(s);
        s->Start();
    }

    // Picks up the quit message of the stop at exit, and a Disconnect that
    // came before the stop handle was published.
    void Poll()
    {
        // Re-armed after each tick, so a stop that arrives this way is noticed within about 100
        // ms.
        poll.expires_after(std::chrono::milliseconds(100));
        poll.async_wait([this](const boost::system::error_code& ec) {
            if (ec)
                return;
            Message* m = nullptr;
            // The messages are owned here once fetched. The mailbox is emptied first so that the
            // check below sees the effect of a quit message.
            while (server.GetMessage(&m, 0))
                delete m;
            if (!server.IsRunning())
                io.stop();
            else
                Poll();
        });
    }

    // Closes the listener and every session and lets their handlers finish,
    // so no handler runs after the service is gone.
    void Shutdown()
    {
        // Set before the handlers run again, so that an accept or retry completing now does not
        // start another.
        stopping = true;
        boost::system::error_code ec;
        acceptor.close(ec);
        poll.cancel();
        retry.cancel();
        for (auto& w : sessions)
            if (auto s = w.lock())
                s->Close();
        sessions.clear();
        // A stopped io_context returns from run() at once until it is restarted. With every socket
        // closed and both timers cancelled, this second run only delivers the remaining
        // completions and then returns for lack of work.
        io.restart();
        io.run();
    }

    SCPI_Server& server;
    // Declared before the acceptor and the timers, which are built on it and must be destroyed
    // before it.
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::steady_timer poll;
    asio::steady_timer retry;
    std::vector<AllowedNetwork> allowed;
    int maxSessions = 8;
    bool stopping = false;
    std::list<std::weak_ptr<TcpSession>> sessions;
};

std::atomic<int> SCPI_Server::s_port{-1};
std::atomic<int> SCPI_Server::s_boundPort{0};

SCPI_Server::SCPI_Server() : ZelWorker<SCPI_Server>(L"SCPI", kStateCreated)
{
    std::lock_guard<std::mutex> lk(g_serviceMutex);
    // The sync state is shared, so Disconnect can still wait on it after the server object has
    // been deleted. Clearing the stop flag keeps a Disconnect meant for an earlier server from
    // stopping this one.
    g_serverState = syncState;
    g_stopRequested = false;
}

SCPI_Server::~SCPI_Server()
{
    s_boundPort = 0;
    // Published last: Disconnect returns only when nothing of the server runs.
    syncState->SetState(kStateEnded);
}

void SCPI_Server::SetPort(int port)
{
    // Zero and negative values mean no server here; a port chosen by the system has to be
    // requested through UseAnyFreePort, which stores 0.
    s_port = port > 0 ? port : -1;
}

int SCPI_Server::GetPort()
{
    return s_port;
}

void SCPI_Server::Connect(int policy, int priority)
{
    wxLogTrace(kName, "Connect");
    // Port 0 passes this test, since it asks for any free port.
    if (s_port < 0)
        return;
    Launch(policy, priority);
}

void SCPI_Server::Disconnect()
{
    wxLogTrace(kName, "Disconnect");
    std::shared_ptr<SyncState> state;
    {
        // Under the lock: the service clears its handle under it before it goes.
        std::lock_guard<std::mutex> lk(g_serviceMutex);
        // Covers a Disconnect that comes before the handle exists: ThreadFunc checks the flag
        // under the same lock before it publishes the handle, so the request is seen on one side
        // or the other.
        g_stopRequested = true;
        if (g_stopService)
            g_stopService();
        state = g_serverState;
        // Taken over by this call, so a second Disconnect finds nothing to wait for.
        g_serverState.reset();
    }
    ZelWorker<SCPI_Server>::Disconnect();
    // Waits outside the lock, because the server thread needs that lock to clear its handle on the
    // way out. The wait gives up after 5 seconds.
    if (state)
        state->WaitUntilState(kStateEnded, 5000);
}

SCPI_Server* SCPI_Server::GetServer()
{
    SCPI_Server* s = Instance();
    wxASSERT(s);
    return s;
}

bool SCPI_Server::WaitUntilState(int state, unsigned timeoutMs)
{
    wxLogTrace(kName, "WaitUnitlState");
    return ZelWorker<SCPI_Server>::WaitUntilState(state, timeoutMs);
}

bool SCPI_Server::ThreadFunc()
{
    wxLogMessage("scpi: Wait until instrument is ready ");
    // Waits up to 40 seconds, and no port is opened before the instrument is ready.
    if (!GetScpiInstrumentCalls()->WaitReady(40000)) {
        wxLogError("scpi: fail to initiate");
        return false;
    }
    const int port = s_port;
    wxLogMessage("scpi: start service at port %d ", port);
    try {
        Service service(*this);
        std::string bindAddress;
        std::string allowed;
        {
            // The block ends the lock's scope before the socket calls, so configuration access is
            // not held up by them.
            ConfigLock lock;
            bindAddress = ReadConfig(lock, keys::kSCPIBindAddress).ToStdString();
            allowed = ReadConfig(lock, keys::kSCPIAllowedPeers).ToStdString();
            service.maxSessions = ReadConfig(lock, keys::kSCPIMaxSessions);
        }
        service.allowed = ParseAllowList(allowed);
        boost::system::error_code ec;
        // Takes a numeric IPv4 address only; a host name or an empty value throws below and the
        // service does not start.
        const auto address = asio::ip::make_address_v4(bindAddress, ec);
        if (ec)
            throw std::runtime_error("bind address \"" + bindAddress + "\": " + ec.message());
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        service.acceptor.open(endpoint.protocol());
        service.acceptor.set_option(tcp::acceptor::reuse_address(true));
        service.acceptor.bind(endpoint);
        service.acceptor.listen(128);
        // Queues the first accept; its handler can run only inside run(), so early connections
        // wait in the backlog while the board information is loaded.
        service.Accept();
        LoadBoardInfo();
        {
            std::lock_guard<std::mutex> lk(g_serviceMutex);
            // Returning is enough at this point: no handler has run yet, so no session exists that
            // would need closing.
            if (g_stopRequested)
                return true;
            asio::io_context* io = &service.io;
            g_stopService = [io] { io->stop(); };
        }
        // Asked of the socket rather than copied from the setting, because with port 0 the system
        // has chosen the number. Stored before the state change, so whoever waits for
        // kStateServing can read it.
        s_boundPort = service.acceptor.local_endpoint().port();
        StateChanged(kStateServing);
        service.Poll();
        try {
            service.io.run();
        } catch (...) {
            // The handle must be gone before the exception leaves this scope and destroys the
            // service, or Disconnect would call stop() on a dead io_context.
            std::lock_guard<std::mutex> lk(g_serviceMutex);
            g_stopService = nullptr;
            throw;
        }
        {
            std::lock_guard<std::mutex> lk(g_serviceMutex);
            g_stopService = nullptr;
        }
        s_boundPort = 0;
        // Runs after the handle is cleared, so a late Disconnect cannot stop the io_context while
        // it drains.
        service.Shutdown();
    } catch (const std::exception& e) {
        wxLogError("Exception: %s", e.what());
    }
    return true;
}

} // namespace korvalin
