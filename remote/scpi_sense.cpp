#include "remote/scpi_instrument_cmds.h"

#include "devices/channel.h"
#include "devices/instrument_lock.h"
#include "devices/range.h"
#include "remote/scpi_server.h"

#include <wx/log.h>

#include <cstdio>
#include <iomanip>

namespace korvalin {

namespace {

// A collection of 14 channels' scans must stay within one reply, so the
// byte budget of points x 4 x (channels + 1) can never overflow.
constexpr int kMaxPoints = 65536;

bool IsChannel(std::int32_t c) { return c >= 0 && c < ScpiSetup::kChannels; }

// Whether the receiver has the channel and it came up.
bool ReceiverHasChannel(int no)
{
    Channel* ch = GetScpiInstrumentCalls()->GetReceiverChannel(no);
    return ch && ch->IsAvailable();
}

class SENSE_SWEEP_POINTS : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = scpi_param_to_int(params[0], points))
            return code;
        return points >= 1 && points <= kMaxPoints ? SCPI_ERR_NONE : SCPI_ERR_NUM_PARAM_INVALID;
    }
    void ExecuteCommand(std::ostream&) override { GetServer().m_setup.points = points; }
    int points = 0;
};

class SENSE_SWEEP_POINTS_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override { out << GetServer().m_setup.points << "\r\n"; }
};

class SENSE_SWEEP_RATE : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        double value = 0;
        if (const uint8_t code = scpi_param_to_double(params[0], value))
            return code;
        const ScpiSweepRate* row = FindSweepRate(value);
        if (!row)
            return SCPI_ERR_NUM_PARAM_INVALID;
        selected = *row;
        if (params[1].type == SCPI_PARAM_BOOLEAN) {
            if (const uint8_t code = scpi_param_bool(params[1], flag))
                return code;
            if (selected.mode & 0x100)
                selected.mode = (selected.mode & ~0xFF) | (flag ? 1 : 0);
        }
        return SCPI_ERR_NONE;
    }
    void ExecuteCommand(std::ostream&) override
    {
        GetServer().m_setup.rate = selected.rate;
        GetServer().m_setup.mains60Hz = std::uint32_t(selected.mode);
    }
    std::uint8_t flag = 0;
    ScpiSweepRate selected{0, 0, 0};
};

class SENSE_SWEEP_RATE_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override { out << GetServer().m_setup.rate << "\r\n"; }
};

class FORMAT_DATA : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        return scpi_param_choice(params[0], index);
    }
    void ExecuteCommand(std::ostream&) override { GetServer().m_setup.asciiFormat = index == 0 ? 1 : 0; }
    std::uint8_t index = 0;
};

class FORMAT_DATA_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override
    {
        out << (GetServer().m_setup.asciiFormat == 1 ? "ASCII" : "BINARY") << "\r\n";
    }
};

class SENSE_INIT : public ScpiSenseCmd {
public:
    void ExecuteCommand(std::ostream&) override
    {
        ScpiSetup& setup = GetServer().m_setup;
        setup.Init();
        POLocker lock(__FILE__, __LINE__);
        for (int c = 0; c < ScpiSetup::kChannels; ++c)
            if (ReceiverHasChannel(c))
                setup.channels[size_t(c)].enabled = 1;
    }
};

class SENSE_ENUMERATE_Q : public ScpiSenseCmd {
public:
    void ExecuteCommand(std::ostream& out) override
    {
        const char* sep = "";
        POLocker lock(__FILE__, __LINE__);
        for (int c = 0; c < ScpiSetup::kChannels; ++c)
            if (ReceiverHasChannel(c)) {
                out << sep << c;
                sep = ", ";
            }
        out << "\r\n";
    }
};

// Writes one item per listed channel, ", " between them.
template <class F>
void PerChannel(const std::vector<std::int32_t>& list, std::ostream& out, F item)
{
    const char* sep = "";
    for (std::int32_t c : list) {
        out << sep;
        item(c);
        sep = ", ";
    }
    out << "\r\n";
}

class SENSE_STATE : public ScpiSenseCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = scpi_param_bool(params[0], enable))
            return code;
        return ParseChannelList(*this, params, 1, m_channelList);
    }
    void ExecuteCommand(std::ostream&) override
    {
        auto& channels = GetServer().m_setup.channels;
        for (std::int32_t c : m_channelList)
            if (IsChannel(c))
                channels[size_t(c)].enabled = enable ? 1 : 0;
        // Channel 0 carries the scan's timing: it always stays on.
        channels[0].enabled = 1;
    }
    std::uint8_t enable = 0;
};

class SENSE_STATE_Q : public ScpiSenseCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        return ParseChannelList(*this, params, 0, m_channelList);
    }
    void ExecuteCommand(std::ostream& out) override
    {
        const auto& channels = GetServer().m_setup.channels;
        PerChannel(m_channelList, out,
                   [&](std::int32_t c) { out << (IsChannel(c) && channels[size_t(c)].enabled ? 1 : 0); });
    }
};

class SENSE_RANGEID : public ScpiSenseCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = scpi_param_to_int(params[0], m_rangeId))
            return code;
        return ParseChannelList(*this, params, 1, m_channelList);
    }
    void ExecuteCommand(std::ostream&) override
    {
        auto& channels = GetServer().m_setup.channels;
        for (std::int32_t c : m_channelList)
            if (IsChannel(c)) {
                channels[size_t(c)].rangeId = m_rangeId;
                wxLogDebug("Set RANGEID 0x%04x ch%d", m_rangeId, c);
            }
    }
    std::int32_t m_rangeId = 0;
};

class SENSE_RANGEID_Q : public ScpiSenseCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        return ParseChannelList(*this, params, 0, m_channelList);
    }
    void ExecuteCommand(std::ostream& out) override
    {
        const auto& channels = GetServer().m_setup.channels;
        PerChannel(m_channelList, out, [&](std::int32_t c) {
            out << (IsChannel(c) ? std::uint32_t(channels[size_t(c)].rangeId) : 0u);
        });
    }
};

class SENSE_INPUT : public ScpiSenseCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = scpi_param_to_int(params[0], input[0]))
            return code;
        if (const uint8_t code = scpi_param_to_int(params[1], input[1]))
            return code;
        return ParseChannelList(*this, params, 2, m_channelList);
    }
    void ExecuteCommand(std::ostream&) override
    {
        auto& channels = GetServer().m_setup.channels;
        for (std::int32_t c : m_channelList)
            if (IsChannel(c)) {
                channels[size_t(c)].inputSet = 1;
                channels[size_t(c)].input[0] = input[0];
                channels[size_t(c)].input[1] = input[1];
                wxLogDebug("Set INPUT %d %d ch%d", input[0], input[1], c);
            }
    }
    int input[2] = {0, 0};
};

// Scale factor (Factor) or offset of one range of the listed channels.
template <bool Factor, bool Query>
class RangeValue : public ScpiRangeValueSenseCmd {
public:
    RangeValue() { m_query = Query ? 1 : 0; }
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = scpi_param_to_int(params[0], m_rangeId))
            return code;
        if (Query)
            return ParseChannelList(*this, params, 1, m_channelList);
        if (const uint8_t code = scpi_param_to_double(params[1], m_value))
            return code;
        return ParseChannelList(*this, params, 2, m_channelList);
    }
    void ExecuteCommand(std::ostream& out) override
    {
        if (!Query) {
            for (std::int32_t c : m_channelList)
                if (Range* r = FindChannelRange(c, m_rangeId)) {
                    POLocker lock(__FILE__, __LINE__);
                    Scale s = r->GetScale();
                    if (Factor)
                        s.SetFactor(m_value);
                    else
                        s.SetOffset(m_value);
                    r->SetScale(s);
                }
            return;
        }
        PerChannel(m_channelList, out, [&](std::int32_t c) {
            Range* r = FindChannelRange(c, m_rangeId);
            if (!r) {
                std::printf("scpi: No range found ch=%d rangeid=%d\n", c, m_rangeId);
                return;
            }
            double v = 0;
            {
                POLocker lock(__FILE__, __LINE__);
                v = Factor ? r->GetScale().factor : r->GetScale().offset;
            }
            if (Factor)
                std::printf("Scale: %g\n", v);
            const auto flags = out.flags();
            const auto precision = out.precision();
            out << std::scientific << std::setprecision(12) << v;
            out.flags(flags);
            out.precision(precision);
        });
    }
};
using SENSE_SCALE = RangeValue<true, false>;
using SENSE_SCALE_Q = RangeValue<true, true>;
using SENSE_OFFSET = RangeValue<false, false>;
using SENSE_OFFSET_Q = RangeValue<false, true>;

class SENSE_SYNC : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream&) override {}
};

// The triggered collection needs the analyzer's collect mode, which this
// build does not have: the client is told so rather than left waiting for
// data that never comes. STOP likewise has nothing it could stop.
class Unsupported : public ScpiCmd {
public:
    explicit Unsupported(const char* what) : m_what(what) {}
    void ExecuteCommand(std::ostream&) override { QueueFailure(SCPI_ERR_NOT_SUPPORTED, m_what); }

private:
    const char* m_what;
};

template <class T>
ScpiCmd* Make()
{
    return new T();
}

} // namespace

void RegisterSenseCommands(ScpiFactoryMap& f)
{
    f["[SENSe:]SWEep:POINts"] = Make<SENSE_SWEEP_POINTS>;
    f["[SENSe:]SWEep:POINts?"] = Make<SENSE_SWEEP_POINTS_Q>;
    f["[SENSe:]SWEep:RATE"] = Make<SENSE_SWEEP_RATE>;
    f["[SENSe:]SWEep:RATE?"] = Make<SENSE_SWEEP_RATE_Q>;
    f["FORMat[:DATA]"] = Make<FORMAT_DATA>;
    f["FORMat[:DATA]?"] = Make<FORMAT_DATA_Q>;
    f["SENSe:ENUMerate?"] = Make<SENSE_ENUMERATE_Q>;
    f["SENSe:INIT"] = Make<SENSE_INIT>;
    f["SENSe:INPUT"] = Make<SENSE_INPUT>;
    f["SENSe:RANGEID"] = Make<SENSE_RANGEID>;
    f["SENSe:RANGEID?"] = Make<SENSE_RANGEID_Q>;
    f["SENSe:STATE"] = Make<SENSE_STATE>;
    f["SENSe:STATE?"] = Make<SENSE_STATE_Q>;
    f["SENSe:SCALe"] = Make<SENSE_SCALE>;
    f["SENSe:SCALe?"] = Make<SENSE_SCALE_Q>;
    f["SENSe:OFFSET"] = Make<SENSE_OFFSET>;
    f["SENSe:OFFSET?"] = Make<SENSE_OFFSET_Q>;
    f["SENSe:SYNC"] = Make<SENSE_SYNC>;
    for (const char* p : {"*TRG", "STOP", "[SENSe:]DATA?"})
        f[p] = [p] { return static_cast<ScpiCmd*>(new Unsupported(p)); };
}

} // namespace korvalin
