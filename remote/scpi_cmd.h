#ifndef KORVALIN_REMOTE_SCPI_CMD_H
#define KORVALIN_REMOTE_SCPI_CMD_H

// The command objects of the SCPI server: one object per program message,
// created by the session through its factory map, given its parameters right
// after the line is parsed, run once when the whole line has been parsed, and
// dropped when its reply has been written. Lasting state lives in the server.

#include "devices/switch.h"
#include "hw/switch_records.h"
#include "remote/scpi_parser.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace korvalin {

class Range;
class ScpiServerState;
class session;

// A reply buffer that takes at most its limit: what would go beyond it is
// refused (the stream over it goes bad) and the buffer remembers that, so a
// cut reply is never sent as if it were whole.
class ScpiReplyBuffer : public std::streambuf {
public:
    explicit ScpiReplyBuffer(size_t limit) : m_limit(limit) {}
    const std::string& str() const { return m_data; }
    bool Overflowed() const { return m_overflow; }
    size_t Limit() const { return m_limit; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    std::string m_data;
    size_t m_limit;
    bool m_overflow = false;
};

class ScpiCmd {
public:
    // Replies above this are refused (the largest real one, a data read-out of
    // the collection buffers in ASCII, stays far below).
    static constexpr size_t kMaxReplyBytes = 4u << 20;

    explicit ScpiCmd(session* s = nullptr);
    virtual ~ScpiCmd() = default;
    ScpiCmd(const ScpiCmd&) = delete;
    ScpiCmd& operator=(const ScpiCmd&) = delete;

    // Reads the parameters into the object; does nothing else. 0 or an
    // SCPI_ERR_ code.
    virtual uint8_t Parse(uint8_t index, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t suffixCount,
                          const uint32_t suffixes[SCPI_MAX_SUFFIXES]);
    virtual void ExecuteCommand(std::ostream& out);
    virtual int ReservedA() { return 0; }
    virtual int ReservedB() { return 0; }

    // ExecuteCommand with a stream over the reply buffer.
    void Run();
    ScpiServerState& GetServer() const;
    // Queues code with its table text and detail, as a failed command does.
    void QueueFailure(uint8_t code, const std::string& detail) const;
    // Queues the refusal and returns true while a measurement runs.
    bool RefusedWhileMeasuring(const char* what) const;

    session* m_session = nullptr;
    ScpiReplyBuffer m_reply{kMaxReplyBytes};
    // Set once the command has queued an error of its own.
    mutable bool m_failed = false;
};

using ScpiCmdPtr = std::shared_ptr<ScpiCmd>;
using ScpiFactory = std::function<ScpiCmd*()>;
using ScpiFactoryMap = std::map<std::string, ScpiFactory>;

// Queued by the session in place of a message that could not be taken; when
// it runs its entry goes to the error queue. It writes nothing to the client.
class ScpiError : public ScpiCmd {
public:
    ScpiError(int c, const std::string& t, session* s) : ScpiCmd(s), code(c), text(t) {}
    void ExecuteCommand(std::ostream& out) override;

    int code;
    std::string text;
};

// The families' bases; never registered themselves.
class ScpiSenseCmd : public ScpiCmd {
public:
    std::vector<std::int32_t> m_channelList;
};

class ScpiRangeValueSenseCmd : public ScpiSenseCmd {
public:
    std::uint8_t m_query = 0;
    std::int32_t m_rangeId = -1;
    double m_value = 0.0;
};

class ScpiRouteCmd : public ScpiCmd {
public:
    RelayList m_relays;
};

class ScpiSetupSourceCmd : public ScpiCmd {
public:
    std::int32_t m_query = 0;
    std::int32_t m_limitKind = 0;
    std::int32_t m_bound = 0;
    double m_value = 0.0;
};


// Binds every implemented pattern text to a factory of its class; an existing
// key is overwritten. Patterns left out have no factory: the session answers
// them with "Command not implemented".
void RegisterScpiCommands(ScpiFactoryMap& factories);

// A one-dimensional channel list at params[position] appended to list; a
// parameter that is not a channel list (an optional one left out) adds
// nothing. 0 or an error code.
uint8_t ParseChannelList(ScpiCmd& cmd, const ScpiParam params[SCPI_MAX_PARAMS], unsigned position,
                         std::vector<std::int32_t>& list);
// A three-dimensional list (board!row!column) as relay-board addresses.
uint8_t ParseRelayList(ScpiCmd& cmd, const ScpiParam params[SCPI_MAX_PARAMS], unsigned position,
                       RelayList& list, bool close);
// "@board!p mod 10!p div 10=state " per record (p the relay's position on its
// board); the caller ends the line.
void PrintRelayStatus(const RelayStatusList& list, std::ostream& out);
// The range of a receiver channel (-1: the channel's default range); null
// with a line on standard output when there is none.
Range* FindChannelRange(int channel, int rangeId);

struct ScpiSweepRate {
    double rate;
    std::int32_t mode;
    std::int32_t reserved;
};
constexpr int kScpiSweepRateCount = 32;
extern const ScpiSweepRate scpi_sweep_rates[kScpiSweepRateCount];
// The first row within 2^-22 of rate, or null.
const ScpiSweepRate* FindSweepRate(double rate);

} // namespace korvalin

#endif
