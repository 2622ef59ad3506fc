/*
 * Runs the remote commands that close, open, initialise and query the relays of the switch.
 * Parsing only fills members of the command object; execution then passes them to the switch.
 * Every command but the two STATe? queries asks RefusedWhileMeasuring first and ends there when it
 * returns true. Each execution takes the instrument lock before it looks up the switch and keeps
 * it until the switch call is over. Without a switch no relay call is made, and a query still ends
 * its reply with a line end.
 */
#include "remote/scpi_instrument_cmds.h"

#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/switch.h"
#include "remote/scpi_server.h"

#include <cmath>
#include <cstdint>

namespace korvalin {

namespace {

// A hold time is waited on every relay board pulse of the operation, with
// the instrument lock held: a longer one, or one that adds up over a long
// list to more than the budget, would stall every session and the
// measurement behind it.
constexpr double kMaxHoldSeconds = 1.0;
constexpr std::uint64_t kHoldBudgetUs = 30'000'000;

// Call it with the POLocker held and keep the lock while using the result, as the callers here do.
// Null means that there are no PhaseObjects or that they have no switch.
Switch* LockedSwitch()
{
    PhaseObjects* po = PhaseObjects::Find();
    return po ? po->GetSwitch() : nullptr;
}

template <int Close>
class RouteSwitch : public ScpiRouteCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        // The hold time is optional: when it is left out the type is not numeric and m_holdSeconds
        // stays 0.
        if (params[1].type == SCPI_PARAM_NUMERIC)
            if (const uint8_t code = scpi_param_to_double(params[1], m_holdSeconds))
                return code;
        return ParseRelayList(*this, params, 0, m_relays, Close != 0);
    }
    void ExecuteCommand(std::ostream&) override
    {
        const char* what = Close ? "CLOSe" : "OPEN";
        if (RefusedWhileMeasuring(what))
            return;
        // The negated comparison also refuses a NaN. It has to come before the conversion to
        // unsigned, which it keeps in range.
        if (!(m_holdSeconds <= kMaxHoldSeconds)) {
            QueueFailure(SCPI_ERR_HOLD_TIME, std::string(what) + " hold time above 1 s");
            return;
        }
        const double us = m_holdSeconds * 1e6;
        // The fraction of a microsecond is cut off, so 2.7 becomes 2; zero and negative times
        // become 0.
        const unsigned hold = us > 0 ? unsigned(us) : 0u;
        // One hold is counted per list entry: 30 entries at 1 s give 30,000,000 and pass, 31 are
        // refused.
        if (std::uint64_t(hold) * m_relays.size() > kHoldBudgetUs) {
            QueueFailure(SCPI_ERR_HOLD_TIME, std::string(what) + " hold time over the list above 30 s");
            return;
        }
        POLocker lock(__FILE__, __LINE__);
        if (Switch* sw = LockedSwitch())
            sw->SetRelayList(m_relays, hold);
    }
    double m_holdSeconds = 0.0;
};
using ROUTE_CLOSE = RouteSwitch<1>;
using ROUTE_OPEN = RouteSwitch<0>;

template <int On>
class RouteAll : public ScpiRouteCmd {
public:
    void ExecuteCommand(std::ostream&) override
    {
        if (RefusedWhileMeasuring(On ? "CLOSE:ALL" : "OPEN:ALL"))
            return;
        POLocker lock(__FILE__, __LINE__);
        if (Switch* sw = LockedSwitch())
            sw->TestSetAllRelays(On != 0);
    }
};
using ROUTE_CLOSE_ALL = RouteAll<1>;
using ROUTE_OPEN_ALL = RouteAll<0>;

class ROUTE_BOOST : public ScpiRouteCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        uint8_t v = 0;
        const uint8_t code = scpi_param_bool(params[0], v);
        // m_boost starts at 0, so only ON needs storing; OFF leaves it as it is.
        if (code == SCPI_ERR_NONE && v)
            m_boost = 1;
        return code;
    }
    void ExecuteCommand(std::ostream&) override
    {
        if (RefusedWhileMeasuring("BOOST"))
            return;
        POLocker lock(__FILE__, __LINE__);
        if (Switch* sw = LockedSwitch())
            sw->SetBoost(m_boost != 0);
    }
    std::uint8_t m_boost = 0;
};

// Both forms run the same initialisation and collect the relay status; Reply only decides whether
// that status is printed.
template <bool Reply>
class RouteInit : public ScpiRouteCmd {
public:
    void ExecuteCommand(std::ostream& out) override
    {
        if (RefusedWhileMeasuring(Reply ? "INIT:STATe?" : "INIT"))
            return;
        // Filled under the lock but printed after the inner block has released it, so writing the
        // reply does not hold up other users of the instrument.
        RelayStatusList list;
        {
            POLocker lock(__FILE__, __LINE__);
            if (Switch* sw = LockedSwitch())
                sw->TestInit(list);
        }
        if (Reply) {
            PrintRelayStatus(list, out);
            out << "\r\n";
        }
    }
};
using ROUTE_INIT = RouteInit<false>;
using ROUTE_INIT_STATE_Q = RouteInit<true>;

class ROUTE_STATE_Q : public ScpiRouteCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        return ParseRelayList(*this, params, 0, m_relays, false);
    }
    void ExecuteCommand(std::ostream& out) override
    {
        RelayStatusList list;
        {
            POLocker lock(__FILE__, __LINE__);
            if (Switch* sw = LockedSwitch())
                sw->TestCheckRelays(m_relays, list);
        }
        PrintRelayStatus(list, out);
        out << "\r\n";
    }
};

class ROUTE_STATE_ALL_Q : public ScpiRouteCmd {
public:
    void ExecuteCommand(std::ostream& out) override
    {
        RelayStatusList list;
        {
            POLocker lock(__FILE__, __LINE__);
            if (Switch* sw = LockedSwitch())
                sw->GetRelayStatus(list);
        }
        PrintRelayStatus(list, out);
        out << "\r\n";
    }
};

// Returns a new object on each call, which the caller owns, so members start from their defaults.
template <class T>
ScpiCmd* Make()
{
    return new T();
}

} // namespace

// Stores creator functions, not command objects. A query has its own key, ending in '?', and
// assigning a key twice would keep only the later function.
void RegisterRouteCommands(ScpiFactoryMap& f)
{
    f["[ROUTe:]INIT"] = Make<ROUTE_INIT>;
    f["[ROUTe:]INIT:STATe?"] = Make<ROUTE_INIT_STATE_Q>;
    f["[ROUTe:]CLOSe"] = Make<ROUTE_CLOSE>;
    f["[ROUTe:]CLOSE:ALL"] = Make<ROUTE_CLOSE_ALL>;
    f["[ROUTe:]STATe?"] = Make<ROUTE_STATE_Q>;
    f["[ROUTe:]STATe:ALL?"] = Make<ROUTE_STATE_ALL_Q>;
    f["[ROUTe:]OPEN"] = Make<ROUTE_OPEN>;
    f["[ROUTe:]OPEN:ALL"] = Make<ROUTE_OPEN_ALL>;
    f["[ROUTe:]BOOST"] = Make<ROUTE_BOOST>;
}

} // namespace korvalin
