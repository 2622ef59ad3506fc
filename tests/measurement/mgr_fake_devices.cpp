/*
 * Builds a set of measuring devices that tests drive through one FakeDeviceControl. The factory
 * hands back a closure that makes a new switch, transmitter and receiver on each call, and the
 * transmitter keeps a reference to the control. Callbacks and result codes go in through that
 * control and call counts come out, so the counts run on when several sets are made from the same
 * control.
 */
#include "mgr_fake_devices.h"

#include "devices/receiver.h"
#include "devices/switch.h"
#include "devices/switch_calls.h"
#include "devices/transmitter.h"

namespace korvalin::test {
namespace {

class StraightSwitch : public Switch {
public:
    StraightSwitch() : Switch(L"StraightSwitch", nullptr) {}
    void SetRelays(ChannelAssignment*, bool) override {}
    void OptimizeChannelAssignment(ChannelAssignment& ca) override
    {
        SwitchMeasureCalls* calls = GetSwitchMeasureCalls();
        if (!calls)
            return;
        calls->ResetChannelSlots(ca);
        int ch = 0;
        // The index moves on only when a set-up is placed, so channels fill from 0 without gaps.
        // Set-ups after the twelfth placed one get no channel in this group.
        for (const SwitchSetup& s : calls->Setups(ca))
            if (s.doMeasure && ch < 12)
                calls->SetChannel(ca, ch++, s.setup, false);
    }
};

class TwelveChannels : public Receiver {
public:
    TwelveChannels() : Receiver(L"TwelveChannels") {}
    int GetNumberOfChannels(bool withMonitors) override { return withMonitors ? 14 : 12; }
};

class ScriptedTransmitter : public Transmitter {
public:
    explicit ScriptedTransmitter(FakeDeviceControl& c) : Transmitter(L"ScriptedTx"), m_c(c) {}
    bool ElectrodeTestStart(ChannelAssignment*) override
    {
        if (m_c.onElectrodeTestStart)
            m_c.onElectrodeTestStart();
        return true;
    }
    bool ElectrodeTestCheck(ChannelAssignment*, ElectrodeTestResult* result, Project*) override
    {
        if (result) {
            const int n = ++m_c.tested;
            // With failAt at 3, the third electrode gets failedResult and the fourth testResult
            // again. Counting starts at 1, so a failAt of 0 matches none.
            result->code = n == m_c.failAt.load() ? m_c.failedResult.load() : m_c.testResult.load();
            // Code 4 reads 500 with a current flowing, any other code 1e7 with none.
            result->resistance = result->code == 4 ? 500.0 : 1e7;
            result->current = result->code == 4 ? 0.02 : 0.0;
        }
        return true;
    }
    bool SetupCurrent(ChannelAssignment*) override
    {
        ++m_c.setupCalls;
        if (m_c.onSetupCurrent)
            m_c.onSetupCurrent();
        return true;
    }
    bool IsSetupPending() override { return false; }
    void Standby() override { ++m_c.standbyCalls; }
    bool IsReady() override { return m_c.ready.load(); }

private:
    FakeDeviceControl& m_c;
};

} // namespace

MeasureDeviceFactory FakeDeviceFactory(FakeDeviceControl& control)
{
    return [&control] {
        MeasureDevices d;
        d.sw = std::make_unique<StraightSwitch>();
        d.transmitter = std::make_unique<ScriptedTransmitter>(control);
        d.receiver = std::make_unique<TwelveChannels>();
        return d;
    };
}

} // namespace korvalin::test
