#ifndef KORVALIN_DEVICES_RECEIVER_H
#define KORVALIN_DEVICES_RECEIVER_H

// The measuring front end as the rest of the program sees it: converter
// channels for the potential dipoles plus the two transmitter monitors. It
// acts at phase boundaries (registered with PhaseObjects without the sync
// flag); PhaseObjects owns it.
//
// The receiver drives threads and readers that live above the device layer:
// the acquisition and analyzer threads (AcquisitionControl, installed by the
// acquisition subsystem), the multimeter's mailbox and what it reads of a
// measure's channel assignment (ReceiverMeasureView, installed by the
// measurement subsystem). Each is reached through a small interface here.

#include "acqbase/phase.h"
#include "core/scoped_install.h"
#include "hw/device.h"

#include <wx/string.h>

#include <list>
#include <vector>

namespace korvalin {

class Channel;
class ChannelAssignment;
struct CalibrationReport;
struct ChannelRangeRecord;

// Direct set-up of the converters for remote control, indexed by channel.
struct ReceiverSetupTable {
    struct Entry {
        int rangeId = -1;
        bool inputsGiven = false;
        int posInput = 0;
        int negInput = 0;
        bool enabled = false;
    };
    double sampleRate = 1000.0;
    bool clock60Hz = false;
    int connectionBits = 0; // forced switch values of the TxI channel
    Entry channels[14];
};

// What the receiver reads of one measure's channel assignment.
struct ReceiverMeasureSetup {
    struct Slot {
        int index = -1; // converter of the slot
        int rangeId = -1;
        bool lock = false;
    };
    int measureId = -1;
    double baseFreqHz = 50.0;
    double effectiveSampleRateHz = 1000.0; // already scaled for a 60 Hz clock
    double currentLimitHigh = 0.0;         // A
    std::vector<Slot> slots;               // slots that carry a channel set-up, in slot order
    // Extra set-up of the assignment.
    int connectionBits = 0;
    int txURangeId = -1;
    bool txULock = false;
    int txIRangeId = -1;
    bool txILock = false;
    // The current measure's own extra set-up, when it has one: its "Extern" texts in order.
    bool measureHasExtraSetup = false;
    std::vector<wxString> externTexts;
};

class ReceiverMeasureView {
public:
    virtual ~ReceiverMeasureView() = default;
    // False when the assignment cannot be read (null, or nothing installed).
    virtual bool Read(const ChannelAssignment* ca, ReceiverMeasureSetup& out) = 0;
    // The multimeter mode of the assignment's measure (0 none, 1 voltage, 2/3 current low/high).
    virtual void SetMultimeterMode(ChannelAssignment* ca, int mode) = 0;
};
// Installed by the measuring road (not owned); null: none.
inline Seam<ReceiverMeasureView> g_receiverMeasureViewSeam;
inline ReceiverMeasureView* GetReceiverMeasureView() { return g_receiverMeasureViewSeam.Get(); }

// The acquisition and analyzer threads as the receiver drives them.
class AcquisitionControl {
public:
    virtual ~AcquisitionControl() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual void SetChannelCount(int wordsPerFrame) = 0;
    virtual void SetSampleRate(double sps) = 0;
    // Posts a message with an integer value to the analyzer's mailbox.
    virtual void PostToAnalyzer(int message, int value) = 0;
    // Waits at most timeoutMs for the analyzer to reach the state; false on time-out.
    virtual bool WaitAnalyzerState(int state, unsigned timeoutMs) = 0;
};
// Installed by the acquisition (not owned); null: none.
inline Seam<AcquisitionControl> g_acquisitionControlSeam;
inline AcquisitionControl* GetAcquisitionControl() { return g_acquisitionControlSeam.Get(); }

// The multimeter thread's mailbox (a message with an integer value).
class MultimeterMailbox {
public:
    virtual ~MultimeterMailbox() = default;
    virtual void Post(int message, int value) = 0;
};
// Installed by the acquisition (not owned); null: none.
inline Seam<MultimeterMailbox> g_multimeterMailboxSeam;
inline MultimeterMailbox* GetMultimeterMailbox() { return g_multimeterMailboxSeam.Get(); }

// Message numbers the receiver posts.
enum ReceiverMessage {
    kMsgNewMeasure = 31,
    kMsgMeasureDone = 34,
    kMsgFlukeVoltage = 44,
    kMsgFlukeCurrentLow = 45,
    kMsgFlukeCurrentHigh = 46,
    kMsgFlukeMeasure = 47,
};

// Multimeter mode from the texts of a measure's "Extern" set-up: 1 voltage,
// 2 low current, 3 high current, 0 none; the first matching text decides.
int MultimeterModeFromTexts(const std::vector<wxString>& texts);

class Receiver : public Device, public Phase {
public:
    explicit Receiver(const wchar_t* name);
    // Kept for receivers that register themselves elsewhere (tests).
    Receiver(const wchar_t* name, Device* parent) : Device(name, parent) {}
    ~Receiver() override;

    // A receiver without converters answers with nothing; the board's own
    // receiver overrides all of these.
    virtual void SetupChannels(const ReceiverSetupTable& table) { (void)table; }
    virtual void SetupMeasure(ChannelAssignment* ca) { (void)ca; }
    virtual bool IsAnyChannelAutoRanging() { return false; }
    virtual bool IsAnyRangeChangePending() { return false; }
    // Converter channel ch (0-13), null when there is none.
    virtual Channel* GetChannel(int ch) { (void)ch; return nullptr; }
    virtual int GetMaxChannels(bool withMonitors) { return withMonitors ? 14 : 12; }
    virtual int GetNumberOfDetectedChannels(bool withMonitors) { return GetNumberOfChannels(withMonitors); }
    // Usable channels; withMonitors counts the two transmitter monitors too.
    virtual int GetNumberOfChannels(bool withMonitors) = 0;
    virtual void GetCurrentRanges(std::list<ChannelRangeRecord>& out) { (void)out; }
    virtual void CalibrateRanges(CalibrationReport& report) { (void)report; }

    bool multimeterRequested = false; // the current measure also reads the multimeter

private:
    bool m_registered = false;
};

} // namespace korvalin

#endif
