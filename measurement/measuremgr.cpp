#include "measurement/measuremgr.h"

#include "core/message.h"
#include "core/ui_msg_server.h"

namespace korvalin {

std::mutex MeasureMgr::s_mutex;
int MeasureMgr::s_sequencerPhase = 0;
bool MeasureMgr::s_phaseNotifyArmed = true;
int MeasureMgr::s_cycleCount = 0;
std::atomic<int> MeasureMgr::s_progressTotal{0};
std::atomic<int> MeasureMgr::s_progressRemaining{0};
std::atomic<bool> MeasureMgr::s_unattendedMode{false};

namespace {

void PostProgress(int remaining, int total)
{
    UIMessageServer::PostMessage(new Message(MSG_MEASURE_PROGRESS, remaining, double(total)));
}

} // namespace

bool MeasureMgr::SetProgressTotal(int n)
{
    s_progressTotal.store(n);
    return true;
}

bool MeasureMgr::SetProgressRemaining(int n)
{
    s_progressRemaining.store(n);
    PostProgress(n, s_progressTotal.load());
    return true;
}

bool MeasureMgr::DecreaseProgressRemaining(int n)
{
    const int left = s_progressRemaining.fetch_sub(n) - n;
    PostProgress(left, s_progressTotal.load());
    return true;
}

bool MeasureMgr::SetSequencerPhase(int code)
{
    bool armed;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_sequencerPhase = code;
        armed = s_phaseNotifyArmed;
        s_phaseNotifyArmed = false;
    }
    if (armed)
        UIMessageServer::PostMessage(new Message(MSG_SEQUENCER_PHASE, code));
    return armed;
}

int MeasureMgr::GetSequencerPhase()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_phaseNotifyArmed = true;
    return s_sequencerPhase;
}

void MeasureMgr::SetCycleCount(int n)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_cycleCount = n;
}

int MeasureMgr::GetCycleCount()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_cycleCount;
}

void MeasureMgr::ResetStatus()
{
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_sequencerPhase = 0;
        s_phaseNotifyArmed = true;
        s_cycleCount = 0;
    }
    s_progressTotal.store(0);
    s_progressRemaining.store(0);
    s_unattendedMode.store(false);
}

} // namespace korvalin
