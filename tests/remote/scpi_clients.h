#ifndef KORVALIN_TESTS_REMOTE_SCPI_CLIENTS_H
#define KORVALIN_TESTS_REMOTE_SCPI_CLIENTS_H

// Real clients of the SCPI server tests: a raw loopback socket and a runner
// for the pyvisa client scripts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvalin::test {

// A blocking loopback client. The receive time-out only keeps a broken
// server from hanging the suite; no test waits on it.
class Client {
public:
    explicit Client(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { Close(); }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool Connected() const { return m_connected; }

    bool Send(const std::string& s)
    {
        size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(m_fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    // One reply without its "\r\n"; "<eof>" when the server closed, "<timeout>".
    std::string ReadLine()
    {
        for (;;) {
            const size_t end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                return line;
            }
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n == 0)
                return "<eof>";
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? "<timeout>" : "<eof>";
            m_buffer.append(chunk, size_t(n));
        }
    }

    // Sends text and receives at least bytes of the answer; false when the
    // server closed the connection first (a refused client).
    bool SendAndTake(const std::string& text, size_t bytes)
    {
        if (!Send(text))
            return false;
        size_t got = m_buffer.size();
        while (got < bytes) {
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }

    std::string Ask(const std::string& line)
    {
        Send(line + "\n");
        return ReadLine();
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    std::string m_buffer;
};

// Runs a program (a Python client) and collects its standard output; true
// when it ended with status 0.
inline bool RunPython(const std::vector<std::string>& args, std::string& out)
{
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFd[1], STDOUT_FILENO);
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(pipeFd[0]);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Debian's interpreter, which has the pyvisa packages the client scripts use.
inline const std::string kPython = "/usr/bin/python3";

// Whether pyvisa and its pure-Python backend are installed; a test skips
// with kNoPyvisa when not.
inline const char* const kNoPyvisa = "python3-pyvisa and python3-pyvisa-py are not installed (scripts/install-deps)";
inline bool HavePyvisa()
{
    std::string out;
    return RunPython({kPython, "-c", "import pyvisa, pyvisa_py"}, out);
}

// Runs the client script tests/remote/<script> against port.
inline bool RunScpiClient(const std::string& script, int port, std::string& out)
{
    return RunPython({kPython, std::string(KORVALIN_SOURCE_DIR) + "/tests/remote/" + script, std::to_string(port)},
                     out);
}

// A client script's "key value" lines: the rest of each line by its first word.
class KeyedLines {
public:
    explicit KeyedLines(const std::string& text)
    {
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            const size_t sp = l.find(' ');
            m_lines[l.substr(0, sp)].push_back(sp == std::string::npos ? "" : l.substr(sp + 1));
        }
    }
    // Every line of key, in order.
    const std::vector<std::string>& All(const std::string& key) { return m_lines[key]; }
    // The one line of key, or a text saying it is missing or repeated.
    std::string One(const std::string& key)
    {
        const std::vector<std::string>& v = m_lines[key];
        return v.size() == 1 ? v[0] : std::string("<missing ") + key + ">";
    }

private:
    std::map<std::string, std::vector<std::string>> m_lines;
};


} // namespace korvalin::test

#endif
