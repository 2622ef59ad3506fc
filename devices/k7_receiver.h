#ifndef KORVALIN_DEVICES_K7_RECEIVER_H
#define KORVALIN_DEVICES_K7_RECEIVER_H

// The receiver board: fourteen converter channels on the shared SPI node,
// twelve for potential dipoles (0..11), the transmitter's voltage (12) and
// current (13) monitors. Converters that do not answer at start-up are not
// present and take part in nothing but calibration and the phase-wide range
// and switch steps.

#include "devices/receiver.h"

namespace korvalin {

class Adc1256;

class K7Receiver : public Receiver {
public:
    static constexpr int kConverters = 14;

    K7Receiver();
    ~K7Receiver() override;

    void SetupChannels(const ReceiverSetupTable& table) override;
    void SetupMeasure(ChannelAssignment* ca) override;
    bool IsAnyChannelAutoRanging() override;
    bool IsAnyRangeChangePending() override;
    Channel* GetChannel(int n) override;
    int GetMaxChannels(bool withMonitors) override { return withMonitors ? 14 : 12; }
    int GetNumberOfDetectedChannels(bool withMonitors) override;
    int GetNumberOfChannels(bool withMonitors) override;
    void GetCurrentRanges(std::list<ChannelRangeRecord>& out) override;
    void CalibrateRanges(CalibrationReport& report) override;
    void DoPhaseAction(ChannelAssignment* ca, int phaseType) override;

    Adc1256* GetAdc(int n);
    bool IsPresent(int n) const;
    bool SetupADCs(bool full);
    int DetectChannels();
    void PowerDown();

    bool IsClock60Hz() const { return clock60Hz; }
    bool AreAdcsRunning() const { return adcsRunning; }
    // Enable mask of the last converter set-up (bit 0 always).
    unsigned GetEnableMask() const { return enableMask; }

private:
    void SetClock(bool is60Hz);
    void SetIdle(Adc1256& adc, double sampleRate);
    bool WaitConverters(int polls, const char* timeoutText);

    Adc1256* adc[kConverters] = {};
    int detectedChannels = 0;
    bool clock60Hz = false;
    bool adcsRunning = false;
    unsigned enableMask = 1;
};

} // namespace korvalin

#endif
