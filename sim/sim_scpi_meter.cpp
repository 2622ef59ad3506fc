/*
 * Serves SCPI text on a loopback port from one background thread, so that code under test can talk
 * to a meter over a real socket. Run accepts a connection and hands it to Serve, which cuts the
 * bytes into lines; Answer records each line and chooses the reply. Tests change the behaviour
 * through the setters while the thread runs, so the settings and the command record are shared
 * under m_mutex. The connection counters and the stop flag are atomic instead.
 */
#include "sim/sim_scpi_meter.h"

#include "core/clock.h"
#include "core/log_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace korvalin::sim {

SimScpiMeter::SimScpiMeter() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    // The port is stored before the thread starts. On the failure paths above it stays 0 and no
    // thread exists.
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
}

SimScpiMeter::~SimScpiMeter() {
    // The thread must have ended before the sockets it polls are closed. It notices the flag
    // within about one 10 ms poll.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_reserve >= 0)
        ::close(m_reserve);
}

// A connection already being served goes on; only new ones are refused. A second call returns
// early, because m_listen is already -1.
void SimScpiMeter::Refuse() {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_listen < 0)
        return;
    // A serving thread may still be waiting on the socket, which keeps it
    // listening after a plain close: shut it down first so it stops at once.
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    m_listen = -1;
    // Keep the port bound (without listening) so that connections are
    // refused here, and no other server on this machine can take the port.
    m_reserve = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_reserve, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(m_port));
    ::bind(m_reserve, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void SimScpiMeter::SetIdentity(const std::string& id) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_identity = id;
}
void SimScpiMeter::SetReadings(const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // The list must never be empty, since a fetch indexes it modulo its size.
    m_readings = texts.empty() ? std::vector<std::string>{"+0.00000000E+00"} : texts;
    m_nextReading = 0;
}
void SimScpiMeter::SetFetchAnswer(const std::string& text) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_fetchAnswer = text;
}
void SimScpiMeter::AnswerOnly(int queries) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_answerOnly = queries;
    // Counting restarts here, so the limit applies to queries that arrive after this call, not to
    // those of the whole session.
    m_queries = 0;
}
void SimScpiMeter::OpcNotDone(int n) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_opcNotDone = n;
}
void SimScpiMeter::PromptOnFetch(bool prompt) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_promptOnFetch = prompt;
}
void SimScpiMeter::CloseOn(const std::string& command) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_closeOn = command;
}

std::vector<std::string> SimScpiMeter::Commands() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_commands;
}
void SimScpiMeter::ClearCommands() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_commands.clear();
}
bool SimScpiMeter::WaitForCommands(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_commands.size() >= n; });
}

// The meter is a party of a test's manual clock: while it works on a
// connection or a command, time stands still; it idles only in its polls,
// and not while what it polls has something to read.
void SimScpiMeter::Run() {
    AttachThreadToLog();
    ClockParty party;
    while (!m_stop) {
        int listenFd;
        {
            // Refuse can replace the descriptor from another thread, so each round takes a fresh
            // copy under the lock.
            std::lock_guard<std::mutex> lk(m_mutex);
            listenFd = m_listen;
        }
        if (listenFd < 0) {
            ClockIdleScope idle;
            ::poll(nullptr, 0, 5);
            continue;
        }
        struct pollfd p = {listenFd, POLLIN, 0};
        int ready;
        {
            ClockIdleScope idle(listenFd);
            ready = ::poll(&p, 1, 10);
        }
        if (ready <= 0 || !(p.revents & POLLIN))
            continue;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        // Serve returns only when this connection ends; until then further clients wait in the
        // listen backlog.
        Serve(fd);
        ::close(fd);
        ++m_closed;
    }
}

std::string SimScpiMeter::Answer(const std::string& line, bool& answer, bool& close) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // The line is recorded before anything is decided, so unanswered lines and the one that closes
    // the connection also show up in Commands().
    m_commands.push_back(line);
    m_cv.notify_all();
    answer = false;
    close = !m_closeOn.empty() && line == m_closeOn;
    if (close)
        return {};
    if (line.rfind("SAMP:COUN ", 0) == 0) {
        // The number starts after the 10 characters of the prefix: "SAMP:COUN 5" gives 5. Text
        // that is not a number reads as 0 and is raised to 1.
        m_sampleCount = std::max(1, std::atoi(line.c_str() + 10));
        return {};
    }
    if (line.empty() || line.back() != '?')
        return {};
    ++m_queries;
    // With a limit of 2, the third query gets no reply. The code below still runs for it, so it
    // uses up readings and "*OPC?" counts all the same.
    answer = m_answerOnly < 0 || m_queries <= m_answerOnly;
    if (line == "*IDN?")
        return m_identity;
    if (line == ":SYST:VERS?")
        return "1992.0";
    if (line == "*OPC?") {
        // A positive count runs down, so 2 gives "0", "0", then "1"; a negative count is never
        // changed and gives "0" for good.
        if (m_opcNotDone != 0) {
            if (m_opcNotDone > 0)
                --m_opcNotDone;
            return "0";
        }
        return "1";
    }
    if (line == ":FETCH?") {
        if (m_promptOnFetch)
            return "?>";
        if (!m_fetchAnswer.empty())
            return m_fetchAnswer;
        std::string out;
        // The position carries over between fetches: with readings A and B and a sample count of
        // 3, one fetch gives "A,B,A" and the next starts at B.
        for (int i = 0; i < m_sampleCount; ++i) {
            out += (i ? "," : "") + m_readings[m_nextReading];
            m_nextReading = (m_nextReading + 1) % m_readings.size();
        }
        return out;
    }
    return "?>";
}

void SimScpiMeter::Serve(int fd) {
    // Holds an incomplete line until its line feed arrives, as one recv may bring half a command
    // or several.
    std::string rx;
    char buf[256];
    while (!m_stop) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready;
        {
            ClockIdleScope idle(fd);
            ready = ::poll(&p, 1, 10);
        }
        if (ready <= 0)
            continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        rx.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = rx.find('\n')) != std::string::npos) {
            // Only the line feed is removed. A carriage return would stay in the line, and the
            // exact comparisons in Answer would not match.
            std::string line = rx.substr(0, nl);
            rx.erase(0, nl + 1);
            bool answer = false, close = false;
            std::string text = Answer(line, answer, close);
            if (close)
                return;
            if (answer) {
                // MSG_NOSIGNAL makes a send to a client that has gone return an error instead of
                // raising SIGPIPE.
                text += "\r\n";
                ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            }
        }
    }
}

} // namespace korvalin::sim
