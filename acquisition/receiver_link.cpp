/*
 * Routes the receiver's acquisition calls to the static functions of Acq and Analyzer through one
 * object without state, which InstallReceiverLink puts into a global seam or takes out again.
 */
#include "acquisition/receiver_link.h"

#include "acquisition/acq.h"
#include "acquisition/analyzer.h"
#include "core/message.h"
#include "devices/receiver.h"

namespace korvalin {

namespace {

class ThreadsControl : public AcquisitionControl {
public:
    void Start() override { Acq::Start(); }
    void Stop() override { Acq::Stop(); }
    void Pause() override { Acq::Pause(); }
    void SetChannelCount(int words) override { Acq::SetChannelCount(words); }
    void SetSampleRate(double sps) override { Acq::SetSampleRate(sps); }
    void PostToAnalyzer(int message, int value) override { Analyzer::PostMessage(new Message(message, value)); }
    bool WaitAnalyzerState(int state, unsigned timeoutMs) override
    {
        return Analyzer::WaitUntilState(state, static_cast<int>(timeoutMs));
    }
};

ThreadsControl g_control;

} // namespace

void InstallReceiverLink(bool on)
{
    // Removal happens just when the seam still holds this object, so a control installed by
    // someone else stays in place.
    if (on)
        g_acquisitionControlSeam.Set(&g_control);
    else if (GetAcquisitionControl() == &g_control)
        g_acquisitionControlSeam.Set(nullptr);
}

} // namespace korvalin
