#include "sim/sim_gps.h"

#include "core/log_setup.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace korvalin::sim {

SimGpsReceiver::SimGpsReceiver(int rate) : m_rate(rate) {}

SimGpsReceiver::~SimGpsReceiver() { Detach(); }

void SimGpsReceiver::Attach(int masterFd) {
    Detach();
    m_fd = masterFd;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void SimGpsReceiver::Detach() {
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
    m_fd = -1;
}

void SimGpsReceiver::SetCapture(const std::string& nmea) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < nmea.size()) {
        size_t end = nmea.find('\n', start);
        end = end == std::string::npos ? nmea.size() : end + 1;
        lines.push_back(nmea.substr(start, end - start));
        start = end;
    }
    std::lock_guard<std::mutex> lk(m_mutex);
    m_capture = std::move(lines);
    m_next = 0;
}

bool SimGpsReceiver::LoadCapture(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    SetCapture(s.str());
    return true;
}

void SimGpsReceiver::SetRate(int rate) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_rate = rate;
}

void SimGpsReceiver::SetIntervalMs(int ms) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_intervalMs = ms;
}

int SimGpsReceiver::RateOf(speed_t s) {
    switch (s) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

void SimGpsReceiver::Run() {
    AttachThreadToLog();
    unsigned noise = 0x2545F491u;
    char sink[256];
    while (!m_stop) {
        std::string out;
        int interval;
        bool garbage = false;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            interval = m_intervalMs;
            // Master and slave share one line setting: the driver's rate shows here.
            struct termios t {};
            const bool got = ::tcgetattr(m_fd, &t) == 0;
            int line = got ? RateOf(cfgetospeed(&t)) : 0;
            // A fresh pseudo-terminal is in cooked mode at its own default
            // rate: until the driver has set the line up (raw), nothing it
            // could receive is sent, as on a port that is not open yet.
            const bool setUp = got && !(t.c_lflag & ICANON);
            m_lineRate = setUp ? line : 0;
            if (!m_capture.empty() && setUp) {
                const std::string& s = m_capture[m_next];
                m_next = (m_next + 1) % m_capture.size();
                if (line == m_rate) {
                    out = s;
                } else {
                    // What a UART at the wrong rate makes of the bits: high,
                    // framing-broken bytes, never a sentence start.
                    garbage = true;
                    out.resize(s.size() / 2 + 1);
                    for (char& c : out) {
                        noise = noise * 1103515245u + 12345u;
                        c = static_cast<char>(0x80 | ((noise >> 16) & 0x7F));
                    }
                }
            }
        }
        if (!out.empty()) {
            // A full pty buffer (nobody reading) drops the sentence, as an
            // overrun UART would.
            struct pollfd w = {m_fd, POLLOUT, 0};
            if (::poll(&w, 1, 0) > 0 && (w.revents & POLLOUT) && ::write(m_fd, out.data(), out.size()) > 0)
                ++(garbage ? m_garbage : m_sentences);
        }
        // The driver sends nothing the receiver understands: drain and drop.
        struct pollfd p = {m_fd, POLLIN, 0};
        if (::poll(&p, 1, interval) > 0 && (p.revents & POLLIN)) {
            if (::read(m_fd, sink, sizeof sink) <= 0)
                ::poll(nullptr, 0, interval);
        } else if (p.revents & (POLLHUP | POLLERR)) {
            ::poll(nullptr, 0, interval);
        }
    }
}

} // namespace korvalin::sim
