#ifndef KORVALIN_SIM_SIM_SCPI_METER_H
#define KORVALIN_SIM_SIM_SCPI_METER_H

// A simulated bench multimeter: a SCPI text server on an ephemeral port of
// 127.0.0.1 that serves one connection at a time. It answers the identity,
// version, operation-complete and fetch queries; a fetch gives as many
// readings as the last sample count asked for, each the configured value.
// Injections: a silent meter, a meter that answers the first queries only,
// a refused port, prompt answers, operation-complete answers other than "1",
// and a meter that closes the connection on a given command.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalin::sim {

class SimScpiMeter {
public:
    SimScpiMeter();
    ~SimScpiMeter();
    SimScpiMeter(const SimScpiMeter&) = delete;
    SimScpiMeter& operator=(const SimScpiMeter&) = delete;

    // The listening port (0 when listening failed).
    int Port() const { return m_port; }
    // Stops listening: connections are refused from then on.
    void Refuse();

    void SetIdentity(const std::string& id);
    // The values the readings show, as the meter prints them, taken in turn.
    void SetReadings(const std::vector<std::string>& texts);
    // A fixed fetch answer in place of the readings (empty: the readings).
    void SetFetchAnswer(const std::string& text);
    // Answers to the queries after the first n are never sent (-1: all answered).
    void AnswerOnly(int queries);
    // The next n "*OPC?" get "0" instead of "1" (-1: all of them).
    void OpcNotDone(int n);
    // The fetch answer is the meter's error prompt.
    void PromptOnFetch(bool prompt);
    // Closes the connection when this command line arrives (without answering it).
    void CloseOn(const std::string& command);

    // Every command line received (without the line feed), in order.
    std::vector<std::string> Commands() const;
    void ClearCommands();
    int Connections() const { return m_connections.load(); }
    // Connections the meter has closed or seen closed.
    int Closed() const { return m_closed.load(); }
    // Waits (real time, bounded) until at least n command lines came.
    bool WaitForCommands(size_t n, int timeoutMs) const;

private:
    void Run();
    void Serve(int fd);
    std::string Answer(const std::string& line, bool& answer, bool& close);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::string m_identity = "SIMULATED,BENCH-DMM,0001,1.0";
    std::vector<std::string> m_readings{"+1.00000000E+00"};
    size_t m_nextReading = 0;
    std::string m_fetchAnswer;
    int m_answerOnly = -1;
    int m_opcNotDone = 0;
    bool m_promptOnFetch = false;
    std::string m_closeOn;
    int m_sampleCount = 1;
    int m_queries = 0;
    std::vector<std::string> m_commands;

    int m_listen = -1;
    int m_reserve = -1; // the port, held while refusing
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace korvalin::sim

#endif
