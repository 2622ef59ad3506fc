/*
 * Serves requests from the worker's mailbox by exchanging text lines with the meter over one TCP
 * socket. ThreadFunc takes each message and hands it to Serve, which connects, releases, sets the
 * function or measures; the last three steps talk through Send and Query. A connect request must
 * succeed first, because function and measure requests are served in the IDLE state alone. Losing
 * the link closes the socket and falls back to NOTINIT, and another connect request is then
 * needed. A finished measurement leaves through Deliver as one averaged reading.
 */
#include "devices/fluke.h"

#include "core/clock.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/log_setup.h"
#include "storage/log.h"

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#define wxLOG_COMPONENT "devices/fluke"

namespace korvalin {

namespace {

// Passes ownership on: the caller must not touch the message afterwards. An installed but empty
// sink counts as none, since calling an empty std::function throws.
void Deliver(FlukeMeasurementMessage* msg) {
    const Fluke::ReadingSink* sink = g_flukeReadingSinkSeam.Get();
    if (sink && *sink)
        (*sink)(msg);
    else
        delete msg;
}

} // namespace

Fluke::Fluke() : ZelWorker(kName, 0) {
    bool enabled;
    {
        ConfigLock lock;
        enabled = ReadConfigBool(lock, keys::kFlukeIsEnabled.path, keys::kFlukeIsEnabled.def);
    }
    // The marker file in the home directory can only switch the meter on; it cannot override a
    // configuration that enables it.
    if (!enabled)
        enabled = wxFileExists(wxGetHomeDir() + "/fluke_active");
    std::printf("fluke: is %srequested to be used.\n", enabled ? "" : "NOT ");
    std::fflush(stdout);
    if (enabled) {
        m_function = kNoFunction;
        RequestState(NOTINIT);
        StateChanged(NOTINIT);
    } else {
        RequestState(DISABLED);
        StateChanged(DISABLED);
    }
}

// Does nothing after a normal thread end, because ThreadFunc has then already closed the socket
// and set it to -1.
Fluke::~Fluke() {
    if (m_socket >= 0)
        BackToLocal();
}

bool Fluke::IsActive() {
    Fluke* f = Instance();
    return f && f->GetSyncState() != DISABLED;
}

// Returns 0 both when no worker exists and when the wait fails, so a caller cannot tell the two
// apart.
int Fluke::WaitUntilState(int state, unsigned timeoutMs) {
    wxLogTrace(kName, "WaitUnitlState");
    if (!Instance())
        return 0;
    return ZelWorker::WaitUntilState(state, timeoutMs) ? 1 : 0;
}

wxString Fluke::GetStateName(int state) {
    switch (state) {
    case DISABLED: return "DISABLED";
    case NOTINIT: return "NOTINIT";
    case IDLE: return "IDLE";
    default: return wxString();
    }
}

bool Fluke::ThreadFunc() {
    Message* m = nullptr;
    // The disabled state is looked at once, on entry, so it has to be settled before the thread
    // starts. The mailbox is still emptied here, otherwise messages sent to a disabled worker
    // would pile up.
    if (GetSyncState() == DISABLED) {
        while (running && !TestDestroy())
            if (GetMessage(&m, 100))
                delete m;
        return true;
    }
    while (running && !TestDestroy()) {
        // The first message is waited for; those queued behind it are then taken without waiting,
        // so a burst is served in one go and in order. Each is deleted right after Serve, which
        // must therefore not keep the pointer.
        if (GetMessage(&m, 100)) {
            do {
                Serve(m);
                delete m;
                m = nullptr;
            } while (running && GetMessage(&m, 0));
        }
        if (GetSyncState() != GetRequestedState())
            wxLogTrace(kName, "Running req_state=%s, state=%s", GetStateName(GetRequestedState()),
                       GetStateName(GetSyncState()));
    }
    // Hands the front panel back to the user when the thread ends with the link still open.
    if (m_socket >= 0)
        BackToLocal();
    return true;
}

void Fluke::Serve(Message* m) {
    switch (m->type) {
    case MSG_FLUKE_CONNECT:
        ConnectMeter();
        break;
    case MSG_FLUKE_LOCAL:
        BackToLocal();
        break;
    case MSG_FLUKE_VOLTAGE:
    case MSG_FLUKE_CURRENT_LOW:
    case MSG_FLUKE_CURRENT_HIGH:
        // Outside IDLE the request is dropped without a reply. The same holds for a measure
        // request below: no reading is delivered, so whoever waits for one needs a time limit.
        if (GetSyncState() == IDLE)
            SetFunction(m->type == MSG_FLUKE_VOLTAGE       ? kDcVoltage
                        : m->type == MSG_FLUKE_CURRENT_LOW ? kDcCurrentLow
                                                           : kDcCurrentHigh);
        break;
    case MSG_FLUKE_MEASURE:
        if (GetSyncState() == IDLE)
            Measure(m->intValue);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// The line

void Fluke::CloseSocket() {
    // The value -1 marks "not connected" throughout the class, and setting it here makes a second
    // call harmless.
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

void Fluke::LinkLost() {
    // A meter that is gone stays gone until the next connect request: the
    // link must not claim to be ready for readings.
    CloseSocket();
    StateChanged(NOTINIT);
}

// Sends the whole command, going round again when the kernel takes only part of it. True means the
// bytes were handed to the kernel, not that the meter accepted the command.
bool Fluke::Send(const char* command) {
    if (m_socket < 0) {
        wxLogError("fluke: send string error - not connected");
        return false;
    }
    size_t len = std::strlen(command), done = 0;
    while (done < len) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would
        // by default end the whole program.
        ssize_t n = ::send(m_socket, command + done, len - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        // Kept before logging, because the log calls may change errno and the tests below need the
        // original value.
        const int err = errno;
        wxLogError("fluke: write fail: errno=%d '%s'", err, ErrnoText(err).c_str());
        if (err == EPIPE)
            wxLogError("*** EPIPE error...shutting down fluke connection  ***");
        // A reset is the same loss seen a moment earlier.
        if (err == EPIPE || err == ECONNRESET || err == ENOTCONN)
            LinkLost();
        return false;
    }
    return true;
}

// MSG_DONTWAIT ends the loop as soon as nothing is buffered. An end of connection also just ends
// it; the loss is noticed by the following send or receive.
void Fluke::DiscardInput() {
    char sink[256];
    while (m_socket >= 0 && ::recv(m_socket, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

// Cuts the text in place, so "1\r\n=>\r\n" becomes "1" and is usable, while "=>\r\n" is refused as
// a prompt. A text that begins with a line end becomes empty yet still counts as usable.
bool Fluke::AnswerLine(char* text) {
    char* end = std::strpbrk(text, "\r\n");
    if (!end)
        return false;
    *end = '\0';
    return std::strcmp(text, "?>") != 0 && std::strcmp(text, "=>") != 0;
}

bool Fluke::Query(const char* command, int waitMs, char* answer, size_t size) {
    answer[0] = '\0';
    if (m_socket < 0)
        return false;
    DiscardInput();
    if (!Send(command))
        return false;
    // This pause gives the meter time to work and is not part of the answer time-out, whose
    // deadline is taken afterwards.
    if (waitMs > 0)
        GetClock().SleepFor(std::chrono::milliseconds(waitMs));
    // The meter may never answer: the wait is bounded on the program clock,
    // polled in short real slices so that the thread stays responsive.
    const Clock::TimePoint deadline = GetClock().Now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    ClockWaitScope waiting(GetClock(), deadline, m_socket);
    size_t len = 0;
    // One byte stays reserved for the terminator: a 64-byte buffer takes at most 63 characters. If
    // it fills without a line end, AnswerLine refuses the text.
    while (len + 1 < size) {
        if (GetClock().Now() >= deadline) {
            answer[len] = '\0';
            wxLogError("fluke: no answer to %.*s", static_cast<int>(std::strcspn(command, "\n")), command);
            return false;
        }
        struct pollfd p = {m_socket, POLLIN, 0};
        int r = ::poll(&p, 1, 10);
        if (r < 0 && errno != EINTR) {
            LinkLost();
            return false;
        }
        if (r <= 0)
            continue;
        ssize_t n = ::recv(m_socket, answer + len, size - 1 - len, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            // Closed by the meter: reading again would only see the end again.
            answer[len] = '\0';
            wxLogError("fluke: connection closed by the meter");
            LinkLost();
            return false;
        }
        if (n < 0)
            continue;
        // Only the new bytes are searched; earlier ones held no line end, or the loop would have
        // stopped there.
        const size_t start = len;
        len += static_cast<size_t>(n);
        if (std::find_if(answer + start, answer + len, [](char c) { return c == '\n' || c == '\r'; }) !=
            answer + len)
            break;
    }
    answer[len] = '\0';
    return AnswerLine(answer);
}

// ---------------------------------------------------------------------------
// Requests

bool Fluke::ConnectMeter() {
    {
        // Host and port are read again for each connect request, so a changed setting applies
        // without a restart. The lock is released before the slow network part begins.
        ConfigLock lock;
        m_host = ReadConfigText(lock, keys::kFlukeHostname.path, keys::kFlukeHostname.def);
        m_port = ReadConfigInt(lock, keys::kFlukePort.path, keys::kFlukePort.def);
    }
    if (m_host.empty() || m_port == 0) {
        wxLogError("fluke: Invalid hostname (%s) or port (%d) is zero.",
                   static_cast<const char*>(m_host.utf8_str()), m_port);
        CloseSocket();
        StateChanged(NOTINIT);
        return false;
    }
    std::printf("fluke: Trying connecting to host %s port %d.\n", static_cast<const char*>(m_host.utf8_str()),
                m_port);
    std::fflush(stdout);
    CloseSocket();
    bool connected = false;
    // Three tries have two pauses of one second between them and none after the last. Clearing
    // running stops further tries.
    for (int attempt = 0; attempt < kConnectTries && !connected && running; ++attempt) {
        connected = TryAddresses(m_host, m_port);
        if (!connected && attempt + 1 < kConnectTries) {
            GetClock().SleepFor(std::chrono::milliseconds(kRetryWaitMs));
            std::printf("fluke: Trying again.\n");
            std::fflush(stdout);
        }
    }
    if (!connected) {
        wxLogError("fluke: Connect%s to remote instrument%s.", "ion", " failed");
        CloseSocket();
        StateChanged(NOTINIT);
        return false;
    }
    std::printf("fluke: Connect%s to remote instrument%s.\n", "ed", "");
    std::fflush(stdout);
    Log::Add(kSourceType, wxString(),
             wxString::Format("Fluke connected to %s port %d: %s.", m_host, m_port, m_identity), wxString());
    // Whatever function was remembered belongs to the previous connection. Forgetting it makes the
    // next SetFunction really send its commands.
    m_valid = false;
    m_function = kNoFunction;
    m_lastValue = 0;
    // From here on Serve accepts function and measure requests.
    StateChanged(IDLE);
    return true;
}

// Tries the IPv4 addresses of the host in resolver order and keeps the first that accepts the
// connection; a failed one is closed before the next is tried.
bool Fluke::TryAddresses(const wxString& host, int port) {
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* info = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.utf8_str(), service.c_str(), &hints, &info);
    if (rc != 0) {
        wxLogError("fluke: getaddrinfo error: %s", ::gai_strerror(rc));
        return false;
    }
    if (!info) {
        wxLogError("fluke: No servinfo");
        return false;
    }
    bool connected = false;
    for (struct addrinfo* a = info; a && !connected; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            wxLogError("fluke: failed to create socket: %d errno=%d", fd, errno);
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            wxLogError("fluke: failed to connect socket: %d errno=%d", fd, errno);
            ::close(fd);
            continue;
        }
        // Commands are short lines each waiting for the next: without this a
        // query would sit behind the previous command until its ACK came.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_socket = fd;
        connected = true;
    }
    ::freeaddrinfo(info);
    if (!connected) {
        wxLogError("fluke: failed to connect.");
        CloseSocket();
        return false;
    }
    Initialise();
    return true;
}

// Switches the meter to remote control first, then clears its status and asks who it is. Without a
// usable, non-empty answer the identity is "unknown".
void Fluke::Initialise() {
    char answer[256];
    Send(":SYST:REM\n");
    Send("*CLS\n");
    m_identity = Query("*IDN?\n", 0, answer, sizeof answer) ? wxString::FromUTF8(answer) : wxString("unknown");
    if (m_identity.empty())
        m_identity = "unknown";
    // The answer is read to take it off the line; its text is not used.
    Query(":SYST:VERS?\n", 0, answer, sizeof answer);
    // With an immediate trigger, no delay and a trigger count of one, each INIT in Measure starts
    // one block of SAMP:COUN samples at once.
    Send("ZERO:AUTO ON\n");
    Send("TRIG:SOUR IMM\n");
    Send("TRIG:DEL 0\n");
    Send("TRIG:COUN 1\n");
}

// The local command has to go out before the socket is closed. If sending it already lost the
// link, closing again does no harm.
void Fluke::BackToLocal() {
    if (m_socket >= 0) {
        Send(":SYST:LOC\n");
        CloseSocket();
    }
    StateChanged(NOTINIT);
}

// Remembers a function only once its commands were sent, so a failed attempt is repeated at the
// next request instead of being skipped as already set.
void Fluke::SetFunction(int function) {
    if (m_function == function || m_socket < 0)
        return;
    if (function == kDcVoltage) {
        if (Send(":CONF:VOLT:DC DEF, DEF\n"))
            m_function = kDcVoltage;
        return;
    }
    const bool low = function == kDcCurrentLow;
    if (!Send(low ? "CURR:DC:RANG 0.1\n" : "CURR:DC:RANG 10\n"))
        return;
    // If the second command fails, the range may already have changed while the configuration did
    // not, so neither the old nor the new function can be assumed.
    m_function = Send(low ? ":CONF:CURR:DC 0.1, MIN\n" : ":CONF:CURR:DC 10, MIN\n") ? function : kNoFunction;
}

// Looks at no more than block fields and skips those without a number: "1,,3" with block 3 adds 4
// to sum and returns 2. The sum is added to, not reset, so blocks can accumulate.
int Fluke::SumValues(const char* answer, size_t block, double& sum) {
    int found = 0;
    const char* p = answer;
    for (size_t i = 0; i < block && p; ++i) {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end != p) {
            sum += v;
            ++found;
        }
        p = std::strchr(p, ',');
        if (p)
            ++p;
    }
    return found;
}

void Fluke::Measure(int phaseId) {
    m_phaseId = phaseId;
    m_valid = false;
    if (m_socket < 0) {
        wxLogError("fluke: not connected.");
        return;
    }
    size_t left = kSamples;
    bool ok = true;
    double sum = 0;
    int count = 0;
    int repeats = 0;
    char answer[256];
    while (left > 0 && ok) {
        // With two samples and blocks of up to 16 there is a single block of 2; its waits below
        // are 200 ms for completion and 100 ms for the fetch.
        const size_t block = std::min(left, kMaxBlock);
        char cmd[32];
        std::snprintf(cmd, sizeof cmd, "SAMP:COUN %zu\n", block);
        ok = Send(cmd) && Send("INIT\n");
        if (!ok)
            break;
        ok = Query("*OPC?\n", static_cast<int>(block * 100), answer, 64);
        if (!ok)
            break;
        // An answer starting with 1 reports the block complete. Otherwise left stays unchanged and
        // the block is started anew; repeats counts over the whole reading, so the eleventh such
        // answer gives up.
        if (answer[0] != '1') {
            // Not done: the block again, but not for ever.
            if (++repeats > kMaxOpcRepeats) {
                ok = false;
                break;
            }
            continue;
        }
        ok = Query(":FETCH?\n", static_cast<int>(block * 50), answer, sizeof answer);
        if (!ok)
            break;
        // The meter may return fewer values than asked for. The mean uses the number found, while
        // left drops by the full block so that the loop ends.
        count += SumValues(answer, block, sum);
        left -= block;
    }
    if (count > 0)
        m_valid = true;
    // Without any value the reading carries 0.0, so a receiver must check count and ok before
    // using it. Failed queries are delivered too, with ok set to 0.
    const double value = count > 0 ? sum / count : 0.0;
    auto* reading = new FlukeReading;
    reading->identity = m_identity;
    reading->value = value;
    reading->dataType = m_function == kDcVoltage ? 1 : 6;
    reading->phaseId = m_phaseId;
    reading->count = count;
    reading->ok = ok ? 1 : 0;
    m_lastValue = value;
    Deliver(new FlukeMeasurementMessage(reading));
}

} // namespace korvalin
