/*
 * Handles the remote commands that set up the receiver's channels, collect raw samples and read
 * them out. Most setters only store values in the server's shared ScpiSetup; *TRG later turns that
 * set-up into a receiver table and a byte budget, starts the collection and then configures the
 * receiver. DATA? passes the collected words to a text or binary writer, which stops at the budget
 * *TRG recorded. The scale and offset commands are different: they act at once on the Range
 * objects. Code that touches the receiver or a range's scale does so under the instrument lock.
 */
#include "remote/scpi_instrument_cmds.h"

#include "devices/channel.h"
#include "acquisition/raw_collector.h"
#include "devices/instrument_lock.h"
#include "devices/k7_receiver.h"
#include "devices/phase_objects.h"
#include "devices/range.h"
#include "remote/scpi_server.h"

#include <wx/log.h>

#include <cstdio>
#include <iomanip>
#include <memory>
#include <string>

#define wxLOG_COMPONENT "remote/scpi_sense"

namespace korvalin {

namespace {

// A collection of 14 channels' scans must stay within one reply, so the
// byte budget of points x 4 x (channels + 1) can never overflow.
constexpr int kMaxPoints = 65536;

// Channel numbers in a list come from the client, so they are checked here before they index the
// set-up. Setters skip a number that fails, and the state and range id queries answer 0 for it.
bool IsChannel(std::int32_t c) { return c >= 0 && c < ScpiSetup::kChannels; }

// Whether the receiver has the channel and it came up.
bool ReceiverHasChannel(int no)
{
    // Both callers hold the instrument lock around this call. A null channel counts as absent.
    Channel* ch = GetScpiInstrumentCalls()->GetReceiverChannel(no);
    return ch && ch->IsAvailable();
}

class SENSE_SWEEP_POINTS : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = scpi_param_to_int(params[0], points))
            return code;
        // Accepts 1 to 65536. With zero points *TRG would find nothing to collect.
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
        // Only rates with a row in the table are accepted; a null result refuses the value.
        const ScpiSweepRate* row = FindSweepRate(value);
        if (!row)
            return SCPI_ERR_NUM_PARAM_INVALID;
        // A copy, so the flag below can change the mode without altering the table row.
        selected = *row;
        if (params[1].type == SCPI_PARAM_BOOLEAN) {
            if (const uint8_t code = scpi_param_bool(params[1], flag))
                return code;
            // Only rows with bit 0x100 let the optional Boolean choose the low byte of the mode:
            // 0x100 with ON becomes 0x101. For other rows the Boolean is parsed but has no effect,
            // and without it the row's own mode stands.
            if (selected.mode & 0x100)
                selected.mode = (selected.mode & ~0xFF) | (flag ? 1 : 0);
        }
        return SCPI_ERR_NONE;
    }
    void ExecuteCommand(std::ostream&) override
    {
        // Rate and mode come from the same row and are stored together; MakeReceiverTable reads
        // the rate directly and the mode through Is60Hz().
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
    // The first alternative of the choice selects text and any other selects binary. DATA? looks
    // at this flag when it reads out, so the format may still be changed after *TRG.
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
        // Init goes first, since the loop only switches channels on: one that the receiver lacks
        // keeps the state Init gave it.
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
        // Empty until the first channel is written, so the list has no leading comma. With no
        // channel available the reply is just the line end.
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
    // The separator is written before the item, whatever the item does. An item that writes
    // nothing thus leaves an empty field, and the later values keep their position in the list. An
    // empty list gives only the line end.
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
        // OFF for channels 0 and 3 clears both here, and the line after the loop then switches 0
        // back on.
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
        // An unknown channel reads as 0, the same answer as for a disabled one.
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
                // Only stored here; the receiver gets the range id with the next *TRG.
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
                // Marks the pair as given, because input values of 0 alone could not be told from
                // inputs that were never set. MakeReceiverTable passes the mark on as inputsGiven.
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
    // Lets code that sees only the base class tell the query from the setter.
    RangeValue() { m_query = Query ? 1 : 0; }
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = scpi_param_to_int(params[0], m_rangeId))
            return code;
        // A query has no value parameter, so its channel list comes second; for the setter it
        // comes third, after the value.
        if (Query)
            return ParseChannelList(*this, params, 1, m_channelList);
        if (const uint8_t code = scpi_param_to_double(params[1], m_value))
            return code;
        return ParseChannelList(*this, params, 2, m_channelList);
    }
    void ExecuteCommand(std::ostream& out) override
    {
        if (!Query) {
            // A calibration changed under a running survey would scale the
            // values of its next measures with no trace of it.
            if (RefusedWhileMeasuring(Factor ? "SENSe:SCALe" : "SENSe:OFFSet"))
                return;
            // Channels without a range of this id are skipped and the others are still changed.
            for (std::int32_t c : m_channelList)
                if (Range* r = FindChannelRange(c, m_rangeId)) {
                    // The lock spans reading, changing and writing back the scale. Only one member
                    // of the copy is changed, so setting the factor keeps the offset and the other
                    // way round.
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
            // Nothing is written for a missing range, so the client sees an empty field between
            // the separators and the reason goes to the log only.
            if (!r) {
                wxLogError("scpi: No range found ch=%d rangeid=%d", c, m_rangeId);
                return;
            }
            double v = 0;
            {
                POLocker lock(__FILE__, __LINE__);
                v = Factor ? r->GetScale().factor : r->GetScale().offset;
            }
            if (Factor)
                std::printf("Scale: %g\n", v);
            // The stream's format is saved and put back, or later numbers written to it would come
            // out in scientific form too. A value of 1.5 is sent as 1.500000000000e+00.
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

// Bytes of a collection of the set-up: per point one word per enabled
// channel and the end-of-scan word.
std::int64_t CollectBudget(const ScpiSetup& setup)
{
    // 1000 points with three enabled channels give 1000 x 4 x 4 = 16000 bytes. Entries are
    // filtered by the same IsChannel test as in MakeReceiverTable, so the budget and the
    // receiver's table count the same channels.
    std::int64_t enabled = 0;
    for (const ScpiChannelSetup& c : setup.channels)
        if (c.enabled && IsChannel(c.index))
            ++enabled;
    return std::int64_t(setup.points) * 4 * (enabled + 1);
}

// Translates the stored set-up into the table for SetupChannels. Disabled channels are entered
// too, with enabled false; entries with an invalid index are left out and keep the table's
// defaults.
ReceiverSetupTable MakeReceiverTable(const ScpiSetup& setup)
{
    ReceiverSetupTable t;
    t.sampleRate = setup.rate;
    t.clock60Hz = setup.Is60Hz();
    // The reference word reaches the current monitor only with its bit 3.
    t.connectionBits = (setup.refVoltage & 8) ? setup.refVoltage : 0;
    for (const ScpiChannelSetup& c : setup.channels) {
        if (!IsChannel(c.index))
            continue;
        ReceiverSetupTable::Entry& e = t.channels[c.index];
        e.rangeId = c.rangeId;
        e.inputsGiven = c.inputSet != 0;
        e.posInput = c.input[0];
        e.negInput = c.input[1];
        e.enabled = c.enabled != 0;
    }
    return t;
}

} // namespace

// Takes the collected words one at a time; false when no more are wanted.
class OutputCollecedData {
public:
    // Needed because DATA_Q deletes the writers through a pointer to this base.
    virtual ~OutputCollecedData() = default;
    virtual bool operator()(std::uint32_t word) = 0;
};

// Writes the words as tab-separated text. The words of one scan share a line, which the
// end-of-scan word closes. The budget counts the 4 bytes of each word taken, not the characters
// written.
class OutputAsciiSamples : public OutputCollecedData {
public:
    OutputAsciiSamples(std::ostream& out, bool flag, std::int64_t budget) : m_out(out), m_flag(flag), m_budget(budget) {}
    bool operator()(std::uint32_t w) override
    {
        // Takes no word when less than a whole one is left, even if called again after returning
        // false.
        if (m_budget < 4)
            return false;
        m_budget -= 4;
        // Bits 24 to 27 hold the channel number; 14 marks the end of a scan, and then bits 16 to
        // 23 are printed instead of a sample.
        const unsigned channel = (w >> 24) & 0xF;
        if (channel == 14) {
            m_out << "14\tp\t" << ((w >> 16) & 0xFF) << "\r\n";
        } else {
            // Extends the sign of the 24-bit sample: 0xFFFFFF becomes 0x7FFFFF - 0x800000 = -1,
            // and 0x000001 stays 1.
            const std::int32_t value = std::int32_t((w & 0xFFFFFF) ^ 0x800000) - 0x800000;
            m_out << channel << '\t' << (w >> 28) << '\t' << value << '\t';
        }
        // Returns false together with the last word that fits: with a budget of 8 the first word
        // returns true and the second false.
        return m_budget >= 4;
    }

private:
    std::ostream& m_out;
    bool m_flag;
    std::int64_t m_budget;
};

// Writes each word as 4 raw bytes, with no separators and no line end, so the length of the reply
// is the number of words times 4. Budget and return value work as in the text writer.
class OutputBinarySamples : public OutputCollecedData {
public:
    OutputBinarySamples(std::ostream& out, std::int64_t budget) : m_out(out), m_budget(budget) {}
    bool operator()(std::uint32_t w) override
    {
        if (m_budget < 4)
            return false;
        m_budget -= 4;
        // The instrument's byte order, whatever the host's.
        const char bytes[4] = {char(w & 0xFF), char((w >> 8) & 0xFF), char((w >> 16) & 0xFF), char(w >> 24)};
        // Unformatted output, so zero bytes and line-end values pass through as data. 0x0E010203
        // is sent as 03 02 01 0E.
        m_out.write(bytes, 4);
        return m_budget >= 4;
    }

private:
    std::ostream& m_out;
    std::int64_t m_budget;
};

namespace {

// Starts a collection from the stored set-up. All checks come before CollectReset, so a refused
// trigger leaves earlier data in place; a failing StartCollect comes after it, and that data is
// then gone.
class TRG : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream&) override
    {
        if (RefusedWhileMeasuring("*TRG"))
            return;
        // Words of the running collection would still arrive into the new
        // one, and its end would stop the new acquisition: STOP it first.
        ScpiInstrumentCalls* calls = GetScpiInstrumentCalls();
        if (IsCollecting(GetServer().CollectState())) {
            QueueFailure(SCPI_ERR_COMMAND_FAILED, "*TRG;a collection is under way");
            return;
        }
        ScpiServerState& server = GetServer();
        const ScpiSetup& setup = server.m_setup;
        setup.Dump();
        // Computed once and used for the pool check, the start and the recorded budget, so these
        // three agree.
        const std::int64_t bytes = CollectBudget(setup);
        // The collected buffers are the acquisition's own: a request the pool
        // cannot hold would never complete.
        std::string why;
        // The sign is tested first, because a negative count turned into an unsigned one would
        // look like a huge request. It also decides the message: why is filled only when
        // CheckRequest was asked.
        if (bytes <= 0 || !RawCollector::CheckRequest(std::uint64_t(bytes), &why)) {
            QueueFailure(SCPI_ERR_NUM_PARAM_INVALID, bytes <= 0 ? std::string("no samples to collect") : why);
            return;
        }
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects* po = PhaseObjects::Find();
        // A cast of null gives null, so the one test below covers missing PhaseObjects, a missing
        // receiver and a receiver of another type.
        auto* rx = dynamic_cast<K7Receiver*>(po ? po->FindReceiver() : nullptr);
        if (!rx) {
            QueueFailure(SCPI_ERR_COMMAND_FAILED, "*TRG;no receiver");
            return;
        }
        // What was collected before and not read out goes now, so that no
        // state of it is taken for the new collection's.
        calls->CollectReset();
        // The narrowing fits: 65536 points with 14 channels make 65536 x 4 x 15 = 3,932,160 bytes.
        if (!calls->StartCollect(std::int32_t(bytes))) {
            QueueFailure(SCPI_ERR_COMMAND_FAILED, "*TRG;the analyzer does not run");
            return;
        }
        // Set only after a successful start, so a refused trigger does not change the recorded
        // budget.
        server.m_collectArming = true;
        server.m_collectBudget = bytes;
        // The receiver is configured after the collection has started, so words that this brings
        // in find it ready. The channels go before the ADCs.
        rx->SetupChannels(MakeReceiverTable(setup));
        rx->SetupADCs(true);
    }
};

class DATA_Q : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream& out) override
    {
        ScpiServerState& server = GetServer();
        // The budget recorded by *TRG wins, so changing points or channels afterwards does not
        // change how much is read out. A negative value means none was recorded, and the current
        // set-up is used instead.
        const std::int64_t budget = server.m_collectBudget >= 0 ? server.m_collectBudget : CollectBudget(server.m_setup);
        std::unique_ptr<OutputCollecedData> sink;
        if (server.m_setup.asciiFormat == 1) {
            sink = std::make_unique<OutputAsciiSamples>(out, true, budget);
        } else {
            wxLogDebug("Binary size= %zd", size_t(budget));
            sink = std::make_unique<OutputBinarySamples>(out, budget);
        }
        // The lambda borrows the local writer, so it must not be called after this function
        // returns. Its false result tells the collector that no more words are wanted.
        GetScpiInstrumentCalls()->GetCollectedData([&](std::uint32_t w) { return (*sink)(w); });
    }
};

// Ends a collection still under way; the words so far stay readable. Not
// while a measurement runs: its acquisition is not ours to stop.
class STOP : public ScpiCmd {
public:
    void ExecuteCommand(std::ostream&) override
    {
        if (RefusedWhileMeasuring("STOP"))
            return;
        // Called without testing whether a collection is under way, so it must also cope with
        // none.
        GetScpiInstrumentCalls()->StopCollect();
    }
};

template <class T>
ScpiCmd* Make()
{
    return new T();
}

} // namespace

// Fills the map with creator functions for the commands above. Setter and query are separate keys
// and separate classes that meet only in the shared set-up or in the range itself.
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
    f["*TRG"] = Make<TRG>;
    f["STOP"] = Make<STOP>;
    f["[SENSe:]DATA?"] = Make<DATA_Q>;
}

} // namespace korvalin
