#include "measurement/sequencer.h"

#include "measurement/channel_assignment.h"

namespace korvalin {

namespace {
Sequencer* s_sequencer = nullptr;
}

Sequencer::Sequencer() : m_ca(std::make_unique<ChannelAssignment>())
{
    s_sequencer = this;
    m_previousAnalyzerSequencer = SetAnalyzerSequencer(this);
}

Sequencer::~Sequencer()
{
    SetAnalyzerSequencer(m_previousAnalyzerSequencer);
    s_sequencer = nullptr;
}

Sequencer* Sequencer::GetSequencer() { return s_sequencer; }
Sequencer* Sequencer::Find() { return s_sequencer; }
void Sequencer::ClearSkipAllFlags() {}
void Sequencer::BeginSession() {}
void Sequencer::GetAcqSettings(AcqSettings&) {}
int Sequencer::GetChannelMode(int) { return 0; }
int Sequencer::GetChannelDatapointId(int) { return -1; }
int Sequencer::GetChannelRangeId(int) { return -1; }
int Sequencer::GetChannelFlag(int) { return 0; }
double Sequencer::GetChannelModeValue(int) { return 0; }
int Sequencer::GetArrayCode(int) { return 0; }
void Sequencer::SetChannelDone(int) {}
bool Sequencer::IsAllErrorLimitOk() { return true; }
ChannelSetup Sequencer::GetChannelSetup(int) { return ChannelSetup(); }
bool Sequencer::GetPhase(int, PhaseInfo&) { return false; }
int Sequencer::GetPhaseType(int) { return 0; }
int Sequencer::GetPhaseValue(int) { return 0; }
int Sequencer::FindPhaseIdByMark(int, int) { return -1; }
void Sequencer::WritePhasesToFile(std::FILE*) {}
PhaseInfoList Sequencer::GetPhases() { return {}; }
void Sequencer::SetAnalyzerPhaseState(int, int, int) {}
void Sequencer::AddAnalyzerMessage(const wxString&) {}
void Sequencer::ClearAnalyzerMessage() {}
void Sequencer::SignalAnalyzer() {}
void Sequencer::TouchLock() {}
bool Sequencer::WaitForAnalyzerPhaseState(int, int) { return true; }
void Sequencer::RunPhase(int, bool, bool) {}
void Sequencer::ResetCycleCount(int) {}
void Sequencer::IncrementCycleCount() {}
void Sequencer::CountHalfCycle(bool) {}
bool Sequencer::IsLastCycle() { return true; }
bool Sequencer::IsLastCycleAfter(bool) { return true; }
bool Sequencer::IsStackingDone() { return true; }
void Sequencer::SetRestartTx() {}
void Sequencer::LogUserAction(int) {}
bool Sequencer::MeasureAll() { return true; }
void Sequencer::Measure(ChannelAssignment*) {}
bool Sequencer::RunElectrodeTest() { return true; }
bool Sequencer::ElectrodeTest(ChannelAssignment*, Electrode*) { return true; }

} // namespace korvalin
