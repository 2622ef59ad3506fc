/*
 * Serves the SOURce commands: a client sets transmitter limits one by one, starts an auto set-up
 * with them, then switches, steers and reads the transmitter. The limits gather in the server's
 * m_setup.txLimits and reach the transmitter when a worker thread applies them. The server's
 * m_sync is pending from the start of a set-up until that worker reports, and the readiness and
 * polarity commands look at it. The transmitter is used under POLocker, while threads are joined
 * without holding it, because a worker needs the same lock.
 */
#include "remote/scpi_instrument_cmds.h"

#include "core/log_setup.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/transmitter250w.h"
#include "remote/scpi_server.h"

#include <wx/log.h>

#include <cstdio>
#include <system_error>

#define wxLOG_COMPONENT "remote/scpi_source"

namespace korvalin {

namespace {

constexpr unsigned kAutoSetupSyncMs = 100000;

// Waits until every set-up worker has ended.
void JoinTxWorkers(ScpiServerState& server)
{
    // Call this without the instrument lock: a worker still waiting for it in TxWork could not
    // end, and join would block for good.
    for (std::thread& t : server.m_workers)
        t.join();
    server.m_workers.clear();
}

// The caller holds POLocker for the call and for as long as it uses the pointer. Null means there
// are no phase objects or the transmitter is not a K7Transmitter; the commands here then do
// nothing or answer 0.
K7Transmitter* LockedTransmitter()
{
    PhaseObjects* po = PhaseObjects::Find();
    return po ? dynamic_cast<K7Transmitter*>(po->GetTransmitter()) : nullptr;
}

// The checks a set of limits must pass before any of it reaches the
// transmitter: the controller would take a reversed or negative pair as
// given and regulate to nonsense. Empty when the limits are sound.
std::string LimitsFault(const TxLimits& l, double maxPower)
{
    struct Pair {
        const char* name;
        double low, high;
    };
    const Pair pairs[] = {{"current", l.currentLow, l.currentHigh},
                          {"voltage", l.voltageLow, l.voltageHigh},
                          {"power", l.powerLow, l.powerHigh},
                          {"power loss", l.powerLossLow, l.powerLossHigh},
                          {"margin", l.marginLow, l.marginHigh}};
    for (const Pair& p : pairs) {
        // Written as !(x >= 0) so that NaN is refused with the negatives; x < 0 would let it
        // through.
        if (!(p.low >= 0) || !(p.high >= 0))
            return std::string(p.name) + " negative";
        if (p.low > p.high)
            return std::string(p.name) + " minimum above maximum";
    }
    if (!(l.currentHigh > 0))
        return "current maximum 0";
    // A maxPower of 0 skips this check; SOURCE_DOAUTOSETUP passes 0 when it finds no transmitter.
    if (maxPower > 0 && l.powerHigh > maxPower)
        return "power above what the transmitter allows";
    return {};
}

// Stores one limit in the server's set-up without touching the transmitter. Only the sign is
// checked here; LimitsFault compares the pairs at auto set-up, so a client may send both ends in
// either order, for instance 5 as minimum while the maximum is still 3.
class SourceLimit : public ScpiSetupSourceCmd {
public:
    SourceLimit(int kind, int bound)
    {
        m_limitKind = kind;
        m_bound = bound;
    }
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (m_query)
            return SCPI_ERR_NONE;
        double v = 0;
        const uint8_t code = scpi_param_to_double(params[0], v);
        if (code == SCPI_ERR_NONE)
            m_value = v;
        return code;
    }
    void ExecuteCommand(std::ostream& out) override
    {
        TxLimits& limits = GetServer().m_setup.txLimits;
        if (m_query) {
            out << limits.GetLimit(m_limitKind, m_bound != 0) << "\r\n";
            return;
        }
        if (!(m_value >= 0)) {
            QueueFailure(SCPI_ERR_LIMITS, "negative limit");
            return;
        }
        limits.SetLimit(m_limitKind, m_bound != 0, m_value);
    }
};

// Turns the kind and bound into template arguments because Make builds commands with new T() and
// no arguments. Bound 1 is the minimum and 0 the maximum, as the aliases show.
template <int Kind, int Bound>
class SourceLimitOf : public SourceLimit {
public:
    SourceLimitOf() : SourceLimit(Kind, Bound) {}
};

using SOURCE_CURRENTMAX = SourceLimitOf<0, 0>;
using SOURCE_CURRENTMIN = SourceLimitOf<0, 1>;
using SOURCE_VOLTAGEMAX = SourceLimitOf<1, 0>;
using SOURCE_VOLTAGEMIN = SourceLimitOf<1, 1>;
using SOURCE_POWERMAX = SourceLimitOf<2, 0>;
using SOURCE_POWERLOSSMAX = SourceLimitOf<4, 0>;
using SOURCE_MARGINMIN = SourceLimitOf<5, 1>;
using SOURCE_MARGINMAX = SourceLimitOf<5, 0>;

// Returns once the worker is started, not when the set-up is over; the client follows it with
// SOURce:READY? or SOURce:WAITFORAUTOSETUP.
class SOURCE_DOAUTOSETUP : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream&) override
    {
        if (RefusedWhileMeasuring("SOURce:DOAUTOSETUP"))
            return;
        std::string fault;
        {
            POLocker lock(__FILE__, __LINE__);
            K7Transmitter* tx = LockedTransmitter();
            fault = LimitsFault(GetServer().m_setup.txLimits, tx ? tx->GetMaxPower() : 0.0);
        }
        if (!fault.empty()) {
            QueueFailure(SCPI_ERR_LIMITS, fault);
            return;
        }
        std::printf("Execute autosetup\n");
        if (!StartTxAutoSetup(GetServer()))
            QueueFailure(SCPI_ERR_COMMAND_FAILED, "SOURce:DOAUTOSETUP");
    }
};

// Answers 1 when no set-up is pending, which is no proof of success: TxWork releases m_sync after
// a failure too.
class SOURCE_READY_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override
    {
        const bool pending = GetServer().m_sync.IsPending();
        std::printf(pending ? "Not ready\n" : "Ready\n");
        out << (pending ? 0 : 1) << "\r\n";
    }
};

class SOURCE_WAITFORAUTOSETUP : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream&) override
    {
        // First the workers: one that has not taken the lock yet would
        // otherwise start after this wait and a following *OPC? would
        // report a set-up done that has not begun.
        JoinTxWorkers(GetServer());
        POLocker lock(__FILE__, __LINE__);
        if (K7Transmitter* tx = LockedTransmitter())
            tx->Link().WaitForAutoSetup();
    }
};

template <int On>
class SourceSwitch : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream&) override
    {
        if (RefusedWhileMeasuring(On ? "SOURce:ON" : "SOURce:OFF"))
            return;
        POLocker lock(__FILE__, __LINE__);
        if (K7Transmitter* tx = LockedTransmitter())
            tx->Link().SetOn(On, 0);
    }
};
using SOURCE_ON = SourceSwitch<1>;
using SOURCE_OFF = SourceSwitch<0>;

// Takes a sign, not an amount: -5 is sent as -1, while 0 and 7 are sent as 1.
class SOURCE_POLARITY : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        int v = 0;
        const uint8_t code = scpi_param_to_int(params[0], v);
        if (code == SCPI_ERR_NONE)
            polarity = v;
        return code;
    }
    void ExecuteCommand(std::ostream&) override
    {
        if (GetServer().m_sync.IsPending()) {
            wxLogWarning("Can not change polarity if autosetup is running");
            return;
        }
        if (RefusedWhileMeasuring("SOURce:POLARITY"))
            return;
        POLocker lock(__FILE__, __LINE__);
        if (K7Transmitter* tx = LockedTransmitter())
            tx->Link().SetPolarity(polarity < 0 ? -1 : 1, 1);
    }
    std::int32_t polarity = 0;
};

// The index is the position in the choice list STANDBY|INIT|RESET|USBOOTMODE of scpi_tables.cpp,
// so INIT arrives as 1 and calls link.Init(). Reordering either the list or the cases alone would
// send the wrong request.
class SOURCE_MODE : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        uint8_t v = 0;
        const uint8_t code = scpi_param_choice(params[0], v);
        if (code == SCPI_ERR_NONE)
            index = v;
        return code;
    }
    void ExecuteCommand(std::ostream&) override
    {
        if (RefusedWhileMeasuring("SOURce:MOde"))
            return;
        POLocker lock(__FILE__, __LINE__);
        K7Transmitter* tx = LockedTransmitter();
        if (!tx)
            return;
        TxSpi& link = tx->Link();
        switch (index) {
        case 0: link.Standby(); break;
        case 1: link.Init(); break;
        case 2: link.txrxRestart(); break;
        case 3: link.EnterBootLoadMode(); break;
        default: break;
        }
    }
    std::int32_t index = 0;
};

// The optional number picks the word: 0 the status word as it stands, 1 the status word after
// ReadReady, 2 the faults. Another number, or no transmitter, answers 0.
class SOURCE_FLAGS_Q : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        int v = 0;
        // An absent or unreadable number leaves which at 0 and is not an error.
        if (params[0].type != SCPI_PARAM_NONE && scpi_param_to_int(params[0], v) == SCPI_ERR_NONE)
            which = v;
        return SCPI_ERR_NONE;
    }
    void ExecuteCommand(std::ostream& out) override
    {
        std::uint32_t value = 0;
        {
            POLocker lock(__FILE__, __LINE__);
            if (K7Transmitter* tx = LockedTransmitter()) {
                TxSpi& link = tx->Link();
                if (which == 0) {
                    value = link.StatusWord();
                } else if (which == 1) {
                    link.ReadReady();
                    value = link.StatusWord();
                } else if (which == 2) {
                    value = link.ReadFaults();
                }
            }
        }
        out << value << "\r\n";
    }
    std::int32_t which = 0;
};

// Channels 0 to 28 are read through GetValue, 100 to 103 come from the status record, and the rest
// answer 0. The flag raw matters only for the first group.
class SOURCE_IO_Q : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        int v = 0;
        const uint8_t code = scpi_param_to_int(params[0], v);
        if (code == SCPI_ERR_NONE)
            channel = v;
        return code;
    }
    void ExecuteCommand(std::ostream& out) override
    {
        double value = 0;
        {
            POLocker lock(__FILE__, __LINE__);
            if (K7Transmitter* tx = LockedTransmitter()) {
                TxSpi& link = tx->Link();
                if (channel >= 0 && channel <= 28) {
                    std::int32_t rawValue = 0;
                    float v = 0;
                    link.GetValue(channel, rawValue, v);
                    value = raw ? double(float(std::uint32_t(rawValue))) : double(v);
                } else {
                    const TxStatusRecord r = link.Status();
                    switch (channel) {
                    case 100: value = r.estimatedLoad; break;
                    case 101: value = r.vgRange; break;
                    case 102: value = r.cgRange; break;
                    case 103: value = r.cgCurrent; break;
                    default: break; // no value is defined for other channels
                    }
                }
            }
        }
        out << value << "\r\n";
    }
    std::int32_t raw = 0;
    std::int32_t channel = 0;
};

class SOURCE_RAWIO_Q : public SOURCE_IO_Q {
public:
    SOURCE_RAWIO_Q() { raw = 1; }
};

// Writing a transmitter line is not something the controller offers: the
// command is accepted by the parser, and the client is told it did nothing.
class SOURCE_IO : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream&) override { QueueFailure(SCPI_ERR_NOT_SUPPORTED, "SOURce:IO"); }
};

// Each call creates a new command, so parsed members start from their defaults and nothing is
// carried over from an earlier message.
template <class T>
ScpiCmd* Make()
{
    return new T();
}

// Body of a set-up thread. Both the normal end and the handler call IAmReady; without it m_sync
// would stay pending and polarity changes would be turned away.
void TxWork(ScpiServerState* server)
{
    AttachThreadToLog();
    // Set only after the poll was suspended, so the end of the function resumes it just in that
    // case, also after an exception.
    bool suspended = false;
    try {
        POLocker lock(__FILE__, __LINE__);
        if (K7Transmitter* tx = LockedTransmitter()) {
            GetScpiInstrumentCalls()->SuspendTxStatusPoll(true);
            suspended = true;
            tx->SetupCurrentFromState(server->m_setup.txLimits);
        } else {
            wxLogWarning("No transmitter ");
        }
        server->m_sync.IAmReady();
    } catch (const std::exception& e) {
        wxLogError("Transmitter set-up failed: %s", e.what());
        server->m_sync.IAmReady();
    }
    // The measurement manager polls the transmitter again once the set-up
    // is over, so a fault after it is seen.
    if (suspended)
        GetScpiInstrumentCalls()->SuspendTxStatusPoll(false);
}

} // namespace

// True means the worker was started, not that the set-up worked. If one is still pending, nothing
// is joined and the new worker is simply added to the list.
bool StartTxAutoSetup(ScpiServerState& server)
{
    // With nothing pending every earlier worker has released the barrier and
    // is past its set-up: joining them is quick and keeps the list short.
    if (!server.m_sync.IsPending())
        JoinTxWorkers(server);
    // Comes before the thread starts: a fast worker could otherwise call IAmReady first, and the
    // barrier would be raised after its only release.
    server.m_sync.NeedSync(kAutoSetupSyncMs);
    try {
        server.m_workers.emplace_back(TxWork, &server);
    } catch (const std::system_error&) {
        wxLogDebug("***Can't create thread!");
        server.m_sync.IAmReady();
        return false;
    }
    return true;
}

// The keys must match the strings in scpi_command_patterns letter for letter, case and question
// mark included, as with SOURce:MOde.
void RegisterSourceCommands(ScpiFactoryMap& f)
{
    f["SOURce:CURRENTMAX"] = Make<SOURCE_CURRENTMAX>;
    f["SOURce:CURRENTMIN"] = Make<SOURCE_CURRENTMIN>;
    f["SOURce:VOLTAGEMAX"] = Make<SOURCE_VOLTAGEMAX>;
    f["SOURce:VOLTAGEMIN"] = Make<SOURCE_VOLTAGEMIN>;
    f["SOURce:POWERMAX"] = Make<SOURCE_POWERMAX>;
    f["SOURce:POWERLOSSMAX"] = Make<SOURCE_POWERLOSSMAX>;
    f["SOURce:MARGINMIN"] = Make<SOURCE_MARGINMIN>;
    f["SOURce:MARGIN"] = Make<SOURCE_MARGINMAX>;
    f["SOURce:DOAUTOSETUP"] = Make<SOURCE_DOAUTOSETUP>;
    f["SOURce:MOde"] = Make<SOURCE_MODE>;
    f["SOURce:POLARITY"] = Make<SOURCE_POLARITY>;
    f["SOURce:READY?"] = Make<SOURCE_READY_Q>;
    f["SOURce:FLAGS?"] = Make<SOURCE_FLAGS_Q>;
    f["SOURce:IO"] = Make<SOURCE_IO>;
    f["SOURce:IO?"] = Make<SOURCE_IO_Q>;
    f["SOURce:RAWIO?"] = Make<SOURCE_RAWIO_Q>;
    f["SOURce:OFF"] = Make<SOURCE_OFF>;
    f["SOURce:ON"] = Make<SOURCE_ON>;
    f["SOURce:WAITFORAUTOSETUP"] = Make<SOURCE_WAITFORAUTOSETUP>;
}

} // namespace korvalin
