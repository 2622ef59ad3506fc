/*
 * Gives the command objects their common machinery: a size-limited reply buffer, the base class
 * that runs a command into it, the table that ties pattern texts to factories, and helpers that
 * turn channel lists into channel numbers or relay addresses. A factory makes the object without a
 * session, Parse stores the parameters, and Run then puts a stream over m_reply and calls
 * ExecuteCommand. Errors leave by another road, through the session's error log, so a failed
 * command can have an empty reply. The list helpers read parameters again through the parser's
 * accessors, one entry at a time, and expand ranges as they go.
 */
#include "remote/scpi_cmd.h"

#include "devices/channel.h"
#include "devices/instrument_lock.h"
#include "remote/scpi_common.h"
#include "remote/scpi_instrument_cmds.h"
#include "remote/scpi_server.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <cmath>
#include <cstring>

#define wxLOG_COMPONENT "remote/scpi_cmd"

namespace korvalin {

// ---- Reply buffer ----------------------------------------------------------------

ScpiReplyBuffer::int_type ScpiReplyBuffer::overflow(int_type ch)
{
    // An end-of-file argument carries no character to store; returning anything but eof tells the
    // stream that the call succeeded.
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    // No put area is ever set up, so single characters arrive here too; sending them through
    // xsputn keeps the limit test in one place.
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize ScpiReplyBuffer::xsputn(const char* s, std::streamsize n)
{
    // A write is taken whole or not at all, and after one refusal even a short write that would
    // fit is refused, so the kept text has no gap. With a limit of 10 and 8 bytes held, a write of
    // 3 is refused and so is a later write of 1. The subtraction cannot wrap, because data is
    // appended only after this test, and n < 0 is tested before the cast.
    if (m_overflow || n < 0 || size_t(n) > m_limit - m_data.size()) {
        m_overflow = true;
        return 0;
    }
    m_data.append(s, size_t(n));
    return n;
}

// ---- Command base ------------------------------------------------------------------

ScpiCmd::ScpiCmd(session* s) : m_session(s) {}

// The default for commands without parameters: nothing is read and the parse succeeds.
uint8_t ScpiCmd::Parse(uint8_t, const ScpiParam*, uint8_t, const uint32_t*)
{
    return SCPI_ERR_NONE;
}

void ScpiCmd::ExecuteCommand(std::ostream& out)
{
    out << "EXECUTE command not implemented" << std::endl;
}

void ScpiCmd::Run()
{
    // The stream lives only for this call, so its bad state is lost on return; the buffer's own
    // overflow flag is what stays to be asked afterwards.
    std::ostream out(&m_reply);
    ExecuteCommand(out);
    out.flush();
}

ScpiServerState& ScpiCmd::GetServer() const
{
    // Objects made by the factories start with a null session, so it has to be assigned before a
    // command reaches for the server.
    wxASSERT(m_session);
    return m_session->GetServer();
}

void ScpiCmd::QueueFailure(uint8_t code, const std::string& detail) const
{
    // Set before the session is looked at, so the failure is remembered even when there is no log
    // to write to. The member is mutable because const helpers report through here.
    m_failed = true;
    if (m_session)
        m_session->ErrorLog({code, std::string(scpi_error_text(code)) + ";" + detail});
}

bool ScpiCmd::RefusedWhileMeasuring(const char* what) const
{
    // A caller has to leave its action undone when this returns true; the error is already queued
    // by then.
    if (!GetScpiInstrumentCalls()->IsMeasuring())
        return false;
    QueueFailure(SCPI_ERR_MEASURING, what);
    return true;
}

void ScpiError::ExecuteCommand(std::ostream&)
{
    // Logs the code and text given at construction as they are, without the table text that
    // QueueFailure puts in front.
    m_session->ErrorLog({code, text});
}

// ---- Registration --------------------------------------------------------------------

namespace {

// Hands out a bare new object, which the caller has to take into ownership; m_session is still
// null.
template <class T>
ScpiCmd* Make()
{
    return new T();
}

struct Binding {
    const char* pattern;
    ScpiFactory factory;
};

} // namespace

void RegisterScpiCommands(ScpiFactoryMap& factories)
{
    // In registration order. The command families of routing, sensing,
    // the source and the system commands bind their patterns here as they
    // come; until then those patterns are answered as not implemented.
    const Binding bindings[] = {
        {"*CLS", Make<CLS>},
        {"*ESE", Make<ESE>},
        {"*ESE?", Make<ESE_Q>},
        {"*ESR?", Make<ESR_Q>},
        {"*IDN?", Make<IDN_Q>},
        {"*OPC", Make<OPC>},
        {"*OPC?", Make<OPC_Q>},
        {"*RST", Make<RST>},
        {"*SRE", Make<SRE>},
        {"*SRE?", Make<SRE_Q>},
        {"*STB?", Make<STB_Q>},
        {"*TST?", Make<TST_Q>},
        {"*WAI", Make<WAI>},
        {"SYSTem:ERRor[:NEXT]?", Make<SYSTEM_ERROR_NEXT_Q>},
        {"SYSTem:VERSion?", Make<SYSTEM_VERSION_Q>},
        {"STATus:OPERation:CONDition?", Make<STATUS_OPERATION_CONDITION_Q>},
    };
    // The key is the pattern text itself, with its brackets and its mixed case.
    for (const Binding& b : bindings)
        factories[b.pattern] = b.factory;
    // The families bind after the table, so one that uses a text from the table replaces that
    // entry.
    RegisterSystemCommands(factories);
    RegisterSenseCommands(factories);
    RegisterRouteCommands(factories);
    RegisterSourceCommands(factories);
}

// ---- Lists -------------------------------------------------------------------------------

namespace {

// Appends first..last inclusive, counted in the direction from first to last.
template <class F>
void Span(std::int64_t first, std::int64_t last, F&& f)
{
    // Ranges may run downwards: 5 to 3 gives 5, 4, 3. The 64-bit counter keeps the step from
    // overflowing at the ends of the int range.
    const std::int64_t step = last >= first ? 1 : -1;
    for (std::int64_t v = first;; v += step) {
        f(int(v));
        // Tested after the call, so the end itself is visited and equal ends give one visit.
        if (v == last)
            break;
    }
}

bool IsChannelList(const ScpiParam& p)
{
    ScpiParamType type;
    uint8_t flags;
    scpi_param_info(p, type, flags);
    return type == SCPI_PARAM_CHANNEL_LIST;
}

// The numeric entries of a channel list with exactly `dims` values each,
// handed to take(first[], last[]) with the range ends (last = first for a
// single entry). Stops at the first error take returns.
template <class F>
uint8_t WalkNumericEntries(const ScpiParam& p, uint8_t dims, F&& take)
{
    // A message holds at most SCPI_MAX_MESSAGE characters, so no list has
    // more entries.
    for (unsigned n = 0; n < SCPI_MAX_MESSAGE; ++n) {
        uint8_t kind = 0;
        const uint8_t code = scpi_chanlist_entry_kind(p, n, kind);
        // Running past the last entry is the normal end of the walk and counts as success.
        if (code == SCPI_ERR_NO_ENTRY)
            return SCPI_ERR_NONE;
        if (code != SCPI_ERR_NONE)
            continue;
        // Module and name entries are valid channel-list syntax, but they have no numbers to hand
        // on.
        if (kind != SCPI_CHANLIST_NUMERIC)
            return SCPI_ERR_INVALID_VALUE;
        // Goes in as the capacity of the arrays below and comes back as the number of dimensions
        // read, so it has to be set to 3 again for each entry.
        uint8_t got = 3;
        uint8_t isRange = 0;
        ScpiParam first[3];
        ScpiParam last[3];
        if (scpi_chanlist_numeric_entry(p, n, got, isRange, first, last) != SCPI_ERR_NONE)
            continue;
        if (got != dims)
            return SCPI_ERR_INVALID_DIMS;
        int a[3] = {0, 0, 0};
        int b[3] = {0, 0, 0};
        for (uint8_t d = 0; d < dims; ++d) {
            if (const uint8_t e = scpi_param_to_int(first[d], a[d]))
                return e;
            // A single entry becomes a range with equal ends, so take needs no case of its own for
            // it.
            b[d] = a[d];
            if (isRange)
                if (const uint8_t e = scpi_param_to_int(last[d], b[d]))
                    return e;
        }
        take(a, b);
    }
    return SCPI_ERR_NONE;
}

} // namespace

uint8_t ParseChannelList(ScpiCmd&, const ScpiParam params[SCPI_MAX_PARAMS], unsigned position,
                         std::vector<std::int32_t>& list)
{
    if (position >= SCPI_MAX_PARAMS || !IsChannelList(params[position]))
        return SCPI_ERR_NONE;
    // For (@1,4:6) the list gains 1, 4, 5, 6. Numbers from entries before a failing one stay in
    // the list, so a caller has to look at the code before using it.
    return WalkNumericEntries(params[position], 1, [&](const int* a, const int* b) {
        Span(a[0], b[0], [&](int v) { list.push_back(v); });
    });
}

uint8_t ParseRelayList(ScpiCmd&, const ScpiParam params[SCPI_MAX_PARAMS], unsigned position, RelayList& list,
                       bool close)
{
    if (position >= SCPI_MAX_PARAMS || !IsChannelList(params[position]))
        return SCPI_ERR_NONE;
    return WalkNumericEntries(params[position], 3, [&](const int* a, const int* b) {
        // A range spans a block, not a line: 1!1!1:1!2!3 gives rows 1 to 2 times columns 1 to 3,
        // six relays, with the column changing fastest.
        Span(a[0], b[0], [&](int board) {
            Span(a[1], b[1], [&](int row) {
                Span(a[2], b[2], [&](int column) {
                    // The address takes column before row, the reverse of the order in the list
                    // text.
                    list.emplace_back(SWITCH_KIND_BOARD, column, row, RELAY_BOARD_ADDRESS, board, close);
                });
            });
        });
    });
}

void PrintRelayStatus(const RelayStatusList& list, std::ostream& out)
{
    // The position's low digit (the switch's row, p mod 10) first, then p div 10.
    for (const RelayStatus& r : list)
        out << "@" << r.board << "!" << r.row << "!" << r.column << "=" << r.state << " ";
}

Range* FindChannelRange(int channelNo, int rangeId)
{
    // Taken before the channel is looked up and held to the end of the function, so channel and
    // range are found under the same lock.
    POLocker lock(__FILE__, __LINE__);
    Channel* channel = GetScpiInstrumentCalls()->GetReceiverChannel(channelNo);
    if (!channel) {
        wxLogError("scpi: can not find ch=%d", channelNo);
        return nullptr;
    }
    Range* range = channel->FindRange(rangeId);
    if (!range)
        wxLogError("scpi: can not find ch=%d rangeid=%d", channelNo, rangeId);
    return range;
}

// ---- Sample rates ----------------------------------------------------------------------

const ScpiSweepRate scpi_sweep_rates[kScpiSweepRateCount] = {
    {2.5, 0, 0},    {3, 1, 0},      {5, 0, 0},     {6, 1, 0},      {10, 0, 0},     {12, 1, 0},
    {15, 0, 0},     {18, 1, 0},     {25, 0, 0},    {30, 256, 0},   {30, 257, 0},   {36, 1, 0},
    {50, 0, 0},     {60, 256, 0},   {60, 257, 0},  {72, 1, 0},     {100, 0, 0},    {120, 1, 0},
    {500, 0, 0},    {600, 1, 0},    {1000, 0, 0},  {1200, 1, 0},   {2000, 0, 0},   {2400, 1, 0},
    {3750, 0, 0},   {4500, 1, 0},   {7500, 0, 0},  {9000, 1, 0},   {15000, 0, 0},  {18000, 1, 0},
    {30000, 0, 0},  {36000, 1, 0},
};

const ScpiSweepRate* FindSweepRate(double rate)
{
    // The tolerance of 2^-22, about 2.4e-7, absorbs rounding from decimal text without joining
    // neighbouring rates. Rows 30 and 60 stand twice in the table, and the first wins, so 30 gives
    // mode 256. A NaN fails the comparison and ends in null.
    for (const ScpiSweepRate& r : scpi_sweep_rates)
        if (std::fabs(r.rate - rate) < std::ldexp(1.0, -22))
            return &r;
    return nullptr;
}

} // namespace korvalin
