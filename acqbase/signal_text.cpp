// Diagnostic texts of the stacking records.

#include "acqbase/phase.h"
#include "acqbase/signal.h"
#include "storage/dpv.h"

#include <wx/log.h>

namespace korvalin {

namespace {
// Returns an empty string rather than null, because the callers pass the result straight to %s.
const char* FlagText(const ChannelAccumulator& a)
{
    return a.outOfRange ? "OutOfRange" : "";
}
} // namespace

void ChannelAccumulator::Dump() const
{
    // The count is narrowed to int to match %d.
    wxLogDebug("%g\t[V]\t%g\t%d\t%d\t%s", GetMean(), 0.0, static_cast<int>(GetScaledN()), periods, FlagText(*this));
}

wxString ChannelAccumulator::ToString() const
{
    // Carries the raw sum as an extra column that Dump lacks; the cast makes the 64-bit type match
    // %lld on every platform.
    return wxString::Format("%g\t[V]\t%lld \t%g\t%d\t%d\t%s", GetMean(), static_cast<long long>(sum), 0.0,
                            static_cast<int>(GetScaledN()), periods, FlagText(*this));
}

void Signal::Dump() const
{
    wxLogDebug("Signal dt=%s(id=%d w=%zu) phase=%s pol=%s", GetDatatypeName(dataType), id,
               static_cast<size_t>(windowId), GetPhaseTypeName(static_cast<unsigned>(phaseType)),
               GetPolarityName(m_polarity));
    // The channel lines follow their header line, one for each of the kSignalChannels entries,
    // including channels that received no samples.
    for (const auto& c : channels)
        c.Dump();
}

wxString Signal::ToString() const
{
    return wxString::Format("Signal dt=%s(id=%d w=%d) phase=%s pol=%s", GetDatatypeName(dataType), id, windowId,
                            GetPhaseTypeName(static_cast<unsigned>(phaseType)), GetPolarityName(m_polarity));
}

void SumSignal::Dump() const
{
    // Logs the header only, without walking the collected Signals or touching their pointers.
    wxLogDebug("Signal dt=%s", GetDatatypeName(dataType));
}

wxString SumSignal::ToString() const
{
    return wxString::Format("Signal dt=%s(w=%d)", GetDatatypeName(dataType), windowId);
}

} // namespace korvalin
