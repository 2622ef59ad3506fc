/*
 * Answers the server's questions about the instrument through one static object, which looks up
 * channels in the phase objects, asks the measurement calls whether one runs, and passes the rest
 * to the functions in its link. Installing fills the link and then publishes the object through
 * the seam.
 */
#include "remote/scpi_instrument_link.h"

#include "devices/instrument.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "remote/scpi_server.h"

#include <utility>

namespace korvalin {

namespace {

class InstrumentScpiCalls : public ScpiInstrumentCalls {
public:
    void SetLink(ScpiMeasureMgrLink link) { m_link = std::move(link); }

    bool WaitReady(unsigned timeoutMs) override { return m_link.waitReady ? m_link.waitReady(timeoutMs) : true; }
    Channel* GetReceiverChannel(int channelNo) override
    {
        // Phase objects or receiver may be absent; either case gives a null channel.
        PhaseObjects* po = PhaseObjects::Find();
        Receiver* rx = po ? po->FindReceiver() : nullptr;
        return rx ? rx->GetChannel(channelNo) : nullptr;
    }
    bool IsMeasuring() override
    {
        InstrumentMeasureCalls* calls = GetInstrumentMeasureCalls();
        return calls && calls->IsMeasureRunning();
    }
    void SuspendTxStatusPoll(bool suspend) override
    {
        if (m_link.suspendTxStatusPoll)
            m_link.suspendTxStatusPoll(suspend);
    }

private:
    ScpiMeasureMgrLink m_link;
};

// Set up before the server starts and taken away after it has stopped: the
// link is never changed while the server's thread reads it.
InstrumentScpiCalls g_calls;

} // namespace

void InstallScpiInstrumentLink(ScpiMeasureMgrLink link)
{
    // Filled before the object is published, so whoever obtains it through the seam finds the link
    // in place.
    g_calls.SetLink(std::move(link));
    g_scpiInstrumentCallsSeam.Set(&g_calls);
}

void RemoveScpiInstrumentLink()
{
    // Withdraws the object only while it is the one installed, leaving another implementation in
    // place.
    if (GetScpiInstrumentCalls() == &g_calls)
        g_scpiInstrumentCallsSeam.Set(nullptr);
    // Replacing the link with an empty one releases whatever its functions had captured.
    g_calls.SetLink(ScpiMeasureMgrLink());
}

} // namespace korvalin
