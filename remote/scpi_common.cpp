/*
 * Carries out the common commands and the small queries on three process-wide integers and the
 * server's error queue. Commands with a value take it in ValueCmd::Parse and copy it to its static
 * only when they run, so a line that fails to parse leaves the status alone. Queries write one
 * line ended by CR LF. The error query removes the entry it reports, whereas the two status
 * queries only look at whether the queue is empty.
 */
#include "remote/scpi_common.h"

#include "acquisition/raw_collector.h"
#include "devices/instrument.h"
#include "remote/scpi_server.h"

#include "core/build_info.h"

namespace korvalin {

int ScpiStatus::s_ese = 0;
int ScpiStatus::s_esr = 0;
int ScpiStatus::s_sre = 0;

namespace {

void ClearErrors(ScpiServerState& server)
{
    while (!server.m_errors.empty())
        server.m_errors.pop_front();
}

std::string SoftwareVersion()
{
    // Without an instrument object the program's own version string stands in, so the identity and
    // version queries still have an answer.
    Instrument* instrument = Instrument::Find();
    return instrument ? std::string(instrument->GetSoftwareVersion(true).utf8_str()) : GetVersionString();
}

// A double quote inside a quoted reply is doubled, so the client reads the
// text back whole (a line can carry quotes of its own).
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

} // namespace

uint8_t ValueCmd::Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*)
{
    int v = 0;
    const uint8_t code = scpi_param_to_int(params[0], v);
    // The member is written only after a good conversion and otherwise keeps its 0. A fraction is
    // cut off, so 2.9 is stored as 2.
    if (code == SCPI_ERR_NONE)
        value = v;
    return code;
}

void CLS::ExecuteCommand(std::ostream&)
{
    ClearErrors(GetServer());
    ScpiStatus::s_esr = 0;
}

void ESE::ExecuteCommand(std::ostream&)
{
    ScpiStatus::s_ese = value;
}

void ESE_Q::ExecuteCommand(std::ostream& out)
{
    out << ScpiStatus::s_ese << "\r\n";
}

void ESR_Q::ExecuteCommand(std::ostream& out)
{
    // Asking takes nothing from the queue, so the reply stays 2 until the entries have been read
    // or cleared.
    out << (GetServer().m_errors.empty() ? 0 : 2) << "\r\n";
}

void IDN_Q::ExecuteCommand(std::ostream& out)
{
    out << kScpiIdentityPrefix << Instrument::GetSerialNumber().utf8_str() << "," << SoftwareVersion() << "\r\n";
}

void OPC::ExecuteCommand(std::ostream&)
{
    ScpiStatus::s_esr |= 1;
}

void OPC_Q::ExecuteCommand(std::ostream& out)
{
    out << 1 << "\r\n";
}

void RST::ExecuteCommand(std::ostream&)
{
    ClearErrors(GetServer());
    // Only the event value is cleared; s_ese and s_sre keep their settings through a reset.
    ScpiStatus::s_esr = 0;
    GetScpiInstrumentCalls()->CollectReset();
    GetServer().m_collectArming = false;
}

void SRE::ExecuteCommand(std::ostream&)
{
    ScpiStatus::s_sre = value;
}

void SRE_Q::ExecuteCommand(std::ostream& out)
{
    out << ScpiStatus::s_sre << "\r\n";
}

void STB_Q::ExecuteCommand(std::ostream& out)
{
    // The enable value acts as a mask: with an error queued, s_ese = 3 gives 2 and s_ese = 1 gives
    // 0.
    out << (GetServer().m_errors.empty() ? 0 : (ScpiStatus::s_ese & 2)) << "\r\n";
}

void TST_Q::ExecuteCommand(std::ostream& out)
{
    out << 0 << "\r\n";
}

void WAI::ExecuteCommand(std::ostream&) {}

void SYSTEM_ERROR_NEXT_Q::ExecuteCommand(std::ostream& out)
{
    std::deque<ScpiErrorEntry>& errors = GetServer().m_errors;
    if (errors.empty()) {
        out << "0, " << Quoted("No error") << "\r\n";
        return;
    }
    // Copied, not referenced, because pop_front destroys the entry before it is printed.
    const ScpiErrorEntry e = errors.front();
    errors.pop_front();
    out << e.code << ", " << Quoted(e.text) << "\r\n";
}

void SYSTEM_VERSION_Q::ExecuteCommand(std::ostream& out)
{
    out << SoftwareVersion() << "\r\n";
}

void STATUS_OPERATION_CONDITION_Q::ExecuteCommand(std::ostream& out)
{
    out << (IsCollecting(GetServer().CollectState()) ? 16 : 0) << "\r\n";
}

} // namespace korvalin
