#ifndef KORVALIN_DEVICES_FLUKE_H
#define KORVALIN_DEVICES_FLUKE_H

// The worker that drives an external bench multimeter over TCP with SCPI
// text commands, so that a measure can record a reference reading of a
// voltage or current beside the receiver's own values. The sequencer asks it
// to connect and to hand the meter back to local control; the receiver asks
// it to set the function and to take a reading during a phase. Readings go
// to the reading sink that the analyzer installs.

#include "core/message.h"
#include "core/scoped_install.h"
#include "core/zel_thread.h"

#include <wx/string.h>

#include <cstddef>
#include <functional>

namespace korvalin {

class Fluke : public ZelWorker<Fluke> {
public:
    static constexpr const wchar_t* kName = L"Fluke";
    enum LinkState { DISABLED = 0, NOTINIT = 1, IDLE = 2 };
    enum Function { kNoFunction = 0, kDcVoltage = 1, kDcCurrentLow = 2, kDcCurrentHigh = 3 };

    static constexpr int kSamples = 2;          // samples per reading
    static constexpr size_t kMaxBlock = 16;     // samples per block
    static constexpr int kConnectTries = 3;
    static constexpr int kRetryWaitMs = 1000;
    // How long a query waits for the meter's answer line, on the program clock.
    static constexpr int kAnswerTimeoutMs = 3000;
    // How often a block is started again while the meter says it is not done.
    static constexpr int kMaxOpcRepeats = 10;
    static constexpr int kSourceType = 14; // measuring-log source of the connection entry

    // Receives every reading (the message is the receiver's).
    using ReadingSink = std::function<void(FlukeMeasurementMessage*)>;

    Fluke();
    ~Fluke() override;

    // A Fluke thread exists and the link is not disabled.
    static bool IsActive();
    static int WaitUntilState(int state, unsigned timeoutMs);
    wxString GetStateName(int state) override;
    bool ThreadFunc() override;

    // Adds up to block comma-separated values of a fetch answer to sum; the
    // number of values found.
    static int SumValues(const char* answer, size_t block, double& sum);
    // The answer line of a query: the text up to the first line end, and
    // whether it is a usable answer (a line end came and it is no prompt).
    static bool AnswerLine(char* text);

    const wxString& Identity() const { return m_identity; }
    int CurrentFunction() const { return m_function; }

private:
    void Serve(Message* m);
    bool ConnectMeter();
    bool TryAddresses(const wxString& host, int port);
    void Initialise();
    void BackToLocal();
    void SetFunction(int function);
    void Measure(int phaseId);

    bool Send(const char* command);
    bool Query(const char* command, int waitMs, char* answer, size_t size);
    // Drops answers that came after their query had timed out.
    void DiscardInput();
    void CloseSocket();
    void LinkLost();

    wxString m_host;
    int m_port = 0;
    int m_socket = -1;
    bool m_valid = false;
    double m_lastValue = 0;
    int m_phaseId = -1;
    wxString m_identity = "unknown";
    int m_function = kNoFunction;
};

// Installed by the acquisition (not owned); null: none, and readings are deleted.
inline Seam<const Fluke::ReadingSink> g_flukeReadingSinkSeam;

} // namespace korvalin

#endif
