#ifndef KORVALIN_SIM_SIM_GPS_H
#define KORVALIN_SIM_SIM_GPS_H

// The simulated GPS receiver on the master side of the pseudo-terminal whose
// slave side the driver opens. It replays a capture of NMEA sentences, one
// sentence per write, at its own line rate. While the line (as the driver set
// it, read back on the master) runs at another rate, the receiver's bytes
// arrive as framing garbage, as they would on a real UART, so the driver's
// search for the rate sees noise until it reaches the right one.

#include "hw/sysio.h"

#include <termios.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalin::sim {

class SimGpsReceiver : public sysio::SerialPeer {
public:
    // rate: the receiver's own line rate in bits per second.
    explicit SimGpsReceiver(int rate = 9600);
    ~SimGpsReceiver() override;
    SimGpsReceiver(const SimGpsReceiver&) = delete;
    SimGpsReceiver& operator=(const SimGpsReceiver&) = delete;

    void Attach(int masterFd) override;
    void Detach() override;

    // The sentences to replay, in a loop (each ends in CR LF). Replaces the
    // previous capture; an empty one makes the receiver silent.
    void SetCapture(const std::string& nmea);
    // Reads a capture file; false when it cannot be read.
    bool LoadCapture(const std::string& path);
    void SetRate(int rate);
    // Pause between two sentences, real time (the replay pace).
    void SetIntervalMs(int ms);

    // Sentences written at the matching rate / garbage bursts written at a wrong one.
    int SentencesSent() const { return m_sentences.load(); }
    int GarbageSent() const { return m_garbage.load(); }
    // The line rate the driver last had set (0 before it set the line up).
    int LineRate() const { return m_lineRate.load(); }

private:
    void Run();
    static int RateOf(speed_t s);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_capture;
    size_t m_next = 0;
    int m_rate;
    int m_intervalMs = 5;

    std::atomic<int> m_sentences{0};
    std::atomic<int> m_garbage{0};
    std::atomic<int> m_lineRate{0};
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace korvalin::sim

#endif
