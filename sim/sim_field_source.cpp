/*
 * Works out what the simulated converters read from the electrodes that the switches connect.
 * Prepare turns switch, transmitter and converter state into transfers in ohms and records current
 * changes as steps by sample number; Fill then turns those steps into codes, one sample at a time.
 * Transfers are kept per channel and current path, so that past currents can be replayed when a
 * channel moves to another dipole. The board's state mutex covers what is read from the board and
 * m_mutex the field's own history; where both are needed, the board's is taken first.
 */
#include "sim/sim_field_source.h"

#include "sim/sim_ads1256.h"
#include "sim/sim_board.h"
#include "sim/sim_board_io.h"

#include "core/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace korvalin::sim {

namespace {

constexpr double kCodesPerHalfScale = 8388608.0; // 2^23
constexpr double kConverterFullScaleV = 5.0;    // the converters' ±2·Vref at gain 1

double PgaGain(int code)
{
    return code >= 0 && code < 7 ? double(1 << code) : 64.0; // code 7 repeats 64
}

// The receiver input: each leg to ground through the switched resistors,
// behind the series resistance (plus what feeds it: the electrodes' contacts).
double InputAttenuation(int switches, double sourceOhm)
{
    // Conductances in parallel add, so each leg's resistance is the inverse of a sum, and both
    // legs form a divider with the series part. With sw1 and sw3 closed and no source resistance,
    // ra is 47000, rb about 46535 and rs 200000, so about 0.319 of the voltage remains.
    const bool sw1 = switches & 1, sw2 = switches & 2, sw3 = switches & 4, sw4 = switches & 8;
    const double ga = (sw1 ? 1 / 47000.0 : 0) + (sw2 ? 1 / 4.7e6 : 0) + 1 / 12e12;
    const double gb = (sw1 ? 1 / 47000.0 : 0) + (sw4 ? 1 / 100.0 : 0) + 1 / 4.7e6 + 1 / 12e12;
    const double ra = 1 / ga, rb = 1 / gb;
    const double rs = (sw3 ? 200000.0 : 19000000.0) + sourceOhm;
    return (ra + rb) / (rs + ra + rb);
}

double TxVoltageAttenuation(int switches)
{
    // Bit 3 is tested first and wins when both bits are set: 12 gives 0.001, 4 gives 0.01, 0 gives
    // 0.1.
    return (switches & 8) ? 0.001 : (switches & 4) ? 0.01 : 0.1;
}

} // namespace

// Samples per second for a rate code; 0 for a code not in the table, on which AttachSimField
// leaves the rate as it is.
double SimDataRate(int code)
{
    static const std::pair<int, double> kRates[] = {
        {0xF0, 30000}, {0xE0, 15000}, {0xD0, 7500}, {0xC0, 3750}, {0xB0, 2000}, {0xA1, 1000},
        {0x92, 500},   {0x82, 100},   {0x72, 60},   {0x63, 50},   {0x53, 30},   {0x43, 25},
        {0x33, 15},    {0x23, 10},    {0x13, 5},    {0x03, 2.5},
    };
    for (const auto& [c, sps] : kRates)
        if (c == code)
            return sps;
    return 0;
}

// m_earth is built from m_layout, not from the moved-from parameter, so m_layout has to be
// declared before m_earth.
SimField::SimField(SimBoard& board, SimFieldLayout layout)
    : m_board(board), m_layout(std::move(layout)), m_earth(m_layout.earth.Build())
{
}

// An electrode missing from the layout is ignored, and a contactOhm of zero or less leaves the
// resistance as it was.
void SimField::SetContact(const SimElectrodeRef& ref, bool contact, double contactOhm)
{
    std::lock_guard<std::mutex> bl(m_board.StateMutex());
    std::lock_guard<std::mutex> l(m_mutex);
    earth::Electrode* e = m_layout.Find(ref);
    if (!e)
        return;
    e->contact = contact;
    if (contactOhm > 0) {
        e->contactOhm = contactOhm;
        m_greens.clear(); // self terms are contact resistances
    }
}

// Joins the electrodes in contact into one node with parallel contacts: two of 300 ohm make 150.
// With none in contact the resistance is infinite. The net points into m_layout.electrodes, so
// those entries must stay while a net or a stored path uses them.
SimField::Net SimField::MakeNet(const SimElectrodes& refs, std::uint16_t outside) const
{
    Net net;
    auto add = [&](const SimElectrodeRef& r) {
        const earth::Electrode* e = m_layout.Find(r);
        if (e && e->contact && e->contactOhm > 0)
            net.electrodes.emplace_back(r, e);
    };
    for (const auto& r : refs)
        if (r.kind != SimElectrodeRef::kTestLoad)
            add(r);
    std::uint16_t seen = 0;
    for (int line = 0; line < 10; ++line)
        if (outside & (1u << line)) {
            const int t = SimTerminalOnLine(line);
            if (t > 0 && !(seen & (1u << t))) {
                seen |= static_cast<std::uint16_t>(1u << t);
                add({kSimTerminalKind, t});
            }
        }
    double g = 0;
    for (const auto& [r, e] : net.electrodes)
        g += 1 / e->contactOhm;
    net.contactOhm = g > 0 ? 1 / g : std::numeric_limits<double>::infinity();
    return net;
}

double SimField::G(const SimElectrodeRef& a, const earth::Electrode& ea, const SimElectrodeRef& b,
                   const earth::Electrode& eb)
{
    // The potential of a current electrode itself is its contact (which holds
    // its spreading resistance); a remote electrode is at zero potential and
    // lends none to the others.
    if (a == b)
        return ea.contactOhm;
    if (!ea.position || !eb.position)
        return 0;
    // The potential is taken as reciprocal, so the pair is sorted and both directions share one
    // cached value.
    const auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    const auto it = m_greens.find(key);
    if (it != m_greens.end())
        return it->second;
    double v = m_earth->Potential(*ea.position, *eb.position);
    if (!std::isfinite(v))
        v = 0; // two electrodes on one spot: contacts decide, not the earth
    m_greens.emplace(key, v);
    return v;
}

// Potential of one net per ampere sent into the other. Current splits in inverse proportion to the
// contacts, and the receiving net takes the mean of its electrodes' potentials with weights of the
// same kind. Contacts of 100 and 300 ohm make a net of 75, hence weights 0.75 and 0.25.
double SimField::NetToNet(const Net& src, const Net& at)
{
    if (src.electrodes.empty() || at.electrodes.empty())
        return 0;
    double v = 0;
    for (const auto& [rs, es] : src.electrodes) {
        const double share = src.contactOhm / es->contactOhm;
        for (const auto& [ra, ea] : at.electrodes)
            v += share * (at.contactOhm / ea->contactOhm) * G(rs, *es, ra, *ea);
    }
    return v;
}

// Steps and transfers refer to a path by its index, so paths are appended and never reordered. The
// key keeps the order of electrodes: exchanging a and b makes another path, as the sign of its
// transfer differs.
int SimField::PathIndex(const Net& a, const Net& b)
{
    SimElectrodes key;
    for (const auto& e : a.electrodes)
        key.push_back(e.first);
    // Without it, electrodes 1 and 2 against 3 would give the same key as 1 against 2 and 3.
    key.push_back({0, 0}); // between the lines
    for (const auto& e : b.electrodes)
        key.push_back(e.first);
    for (size_t i = 0; i < m_paths.size(); ++i)
        if (m_paths[i].key == key)
            return int(i);
    m_paths.push_back({a, b, std::move(key)});
    return int(m_paths.size()) - 1;
}

// Volts between m and n per ampere that enters at a and leaves at b; the sink is superposed as a
// negative source.
double SimField::PathTransfer(int path, const Net& m, const Net& n)
{
    const CurrentPath& p = m_paths[size_t(path)];
    if (p.a.electrodes.empty() || p.b.electrodes.empty())
        return 0;
    return (NetToNet(p.a, m) - NetToNet(p.b, m)) - (NetToNet(p.a, n) - NetToNet(p.b, n));
}

// Channel waves hold volts, not amperes: 0.5 A through a transfer of 2 ohm is entered as 1 V. The
// step itself is kept with its path, so that RebuildChannelWave can replay it with other
// transfers.
void SimField::AddCurrentStep(std::int64_t sample, double amps)
{
    m_steps.push_back({sample, amps, m_path});
    for (int ch = 0; ch < kSampleDataChannels; ++ch) {
        const std::vector<double>& t = m_pathTransfer[ch];
        const double r = m_path >= 0 && size_t(m_path) < t.size() ? t[size_t(m_path)] : 0.0;
        m_channelWave[ch].Set(sample, amps * r);
    }
}

void SimField::RebuildChannelWave(int ch)
{
    m_channelWave[ch].Clear();
    const std::vector<double>& t = m_pathTransfer[ch];
    for (const CurrentStep& s : m_steps) {
        const double r = s.path >= 0 && size_t(s.path) < t.size() ? t[size_t(s.path)] : 0.0;
        m_channelWave[ch].Set(s.sample, s.amps * r);
    }
    // There is no signal object before the first Prepare or when the rate is not positive.
    if (m_signal[ch])
        m_signal[ch]->Forget();
}

// Expects the board's state mutex to be held, and takes only m_mutex. With single contacts of 300
// ohm on each side and 10 ohm between them through the earth, the load is 300 - 20 + 300 = 580.
double SimField::RoutedLoadLocked()
{
    std::lock_guard<std::mutex> l(m_mutex);
    const SimConnectionView view = m_board.Switches().Connections();
    const Net a = MakeNet(view.txA, view.txAOutside);
    const Net b = MakeNet(view.txB, view.txBOutside);
    if (a.electrodes.empty() || b.electrodes.empty())
        return std::numeric_limits<double>::infinity();
    // Both lines' contacts plus the earth between: V_A − V_B per ampere.
    const double r = NetToNet(a, a) - 2 * NetToNet(a, b) + NetToNet(b, b);
    return std::max(r, 0.0);
}

double SimField::ChannelTransferLocked(int ch)
{
    std::lock_guard<std::mutex> l(m_mutex);
    UpdateLocked();
    return ch >= 0 && ch < kSampleDataChannels ? m_now[ch].transferOhm : 0;
}

void SimField::UpdateLocked()
{
    const SimConnectionView view = m_board.Switches().Connections();
    const SimTxState& tx = m_board.Transmitter();
    const SimConverterState& conv = m_board.Converters();
    m_amps = tx.SignedCurrent();
    // An open circuit has an infinite load, and 0 A times infinity would give Fill a NaN.
    m_load = std::isfinite(tx.loadOhm) ? tx.loadOhm : 0;
    const Net a = MakeNet(view.txA, view.txAOutside);
    const Net b = MakeNet(view.txB, view.txBOutside);
    const bool current = !a.electrodes.empty() && !b.electrodes.empty();
    // Registered before the channels are visited, so that their transfers reach up to m_path when
    // transferOhm is read.
    m_path = current ? PathIndex(a, b) : -1;
    for (int ch = 0; ch < kSampleDataChannels; ++ch) {
        ChannelNow& now = m_now[ch];
        const SimElectrodes oldM = std::move(now.m), oldN = std::move(now.n);
        now = ChannelNow{};
        const SimConverter& c = conv.adc[ch];
        if (!c.present) {
            now.kind = -1;
            continue;
        }
        const double gain = PgaGain(c.PgaCode());
        if (ch == 12 || ch == 13) {
            now.kind = ch == 12 ? 1 : 2;
            // The voltage monitor's divider sits on AIN0-AIN1; the current
            // monitor reads 0.1 V/A there (and on AIN0-AIN2 of the first
            // connection board) and 10 V/A on its amplified pair AIN2-AIN3.
            const int pos = c.PositiveInput(), neg = c.NegativeInput();
            double att = 0;
            if (ch == 12 && pos == 0 && neg == 1)
                att = TxVoltageAttenuation(c.Switches());
            else if (ch == 13 && pos == 0 && (neg == 1 || neg == 2))
                att = 0.1;
            else if (ch == 13 && pos == 2 && neg == 3)
                att = 10.0;
            // On channel 13 att is in volts per ampere, since Fill passes the current itself. On
            // channel 12 at gain 1, 1 V with att 0.1 gives 0.1 / 5 * 8388608, about 167772 codes.
            now.codePerVolt = att * gain / kConverterFullScaleV * kCodesPerHalfScale;
            now.live = att > 0;
            continue;
        }
        if (ch >= SimConnectionView::kChannels || !view.wired[ch]) {
            now.kind = -1;
            continue;
        }
        const Net m = MakeNet(view.channel[ch][0], view.channelOutside[ch][0]);
        const Net n = MakeNet(view.channel[ch][1], view.channelOutside[ch][1]);
        // An empty leg has infinite resistance, which would bring the attenuation to 0 and silence
        // the other leg too, so it is left out of the sum.
        const double source = (m.electrodes.empty() ? 0 : m.contactOhm) + (n.electrodes.empty() ? 0 : n.contactOhm);
        now.codePerVolt = InputAttenuation(c.Switches(), source) * gain / kConverterFullScaleV * kCodesPerHalfScale;
        // The dipole comes in on AIN0-AIN1 and, behind the low-pass filter,
        // on AIN2-AIN3 (either way round); the reference inputs and a short
        // read nothing of the field.
        const int pos = c.PositiveInput(), neg = c.NegativeInput();
        const bool straight = (pos == 0 && neg == 1) || (pos == 2 && neg == 3);
        const bool reversed = (pos == 1 && neg == 0) || (pos == 3 && neg == 2);
        // Reversal only flips the sign of the scale; the dipole and its transfers stay the same,
        // so no history is rebuilt.
        now.live = straight || reversed;
        if (reversed)
            now.codePerVolt = -now.codePerVolt;
        for (const auto& e : m.electrodes)
            now.m.push_back(e.first);
        for (const auto& e : n.electrodes)
            now.n.push_back(e.first);
        if (!now.live) {
            // With the references cleared, a return to a live input counts as a new dipole, which
            // replaces the zero transfers stored meanwhile.
            now.m.clear();
            now.n.clear();
        }
        // Another dipole: every past current reaches it anew.
        std::vector<double>& transfers = m_pathTransfer[ch];
        const bool redo = now.m != oldM || now.n != oldN;
        if (redo)
            transfers.clear();
        // The index is the path number, so without a new dipole only paths added since the last
        // update are worked out.
        while (transfers.size() < m_paths.size())
            transfers.push_back(now.live ? PathTransfer(int(transfers.size()), m, n) : 0.0);
        if (redo)
            RebuildChannelWave(ch);
        if (now.live && current)
            now.transferOhm = transfers[size_t(m_path)];
        // A line with nothing in contact floats: no dipole, no effects either.
        if (m.electrodes.empty() && n.electrodes.empty())
            now.kind = -1;
    }
}

void SimField::Prepare(std::uint64_t firstIndex, std::size_t count, double rateHz, const SampleFrame&,
                       Clock::TimePoint lastAt)
{
    std::lock_guard<std::mutex> bl(m_board.StateMutex());
    std::lock_guard<std::mutex> l(m_mutex);
    UpdateLocked();
    const auto n = static_cast<std::int64_t>(firstIndex);
    const auto last = n + static_cast<std::int64_t>(count) - 1;
    // Fill raises m_lastIndex as it goes: after samples 100 to 109 a block that starts at 110
    // continues the stream, while one at 109 or below restarts it.
    if (n <= m_lastIndex || rateHz != m_rate) {
        // The stream started anew: a new sample counter, a fresh history.
        m_waveform.Clear();
        m_steps.clear();
        for (auto& w : m_channelWave)
            w.Clear();
        // From zero, a current that is already flowing is entered again as the first step of the
        // new history.
        m_lastAmps = 0;
        m_rate = rateHz;
        for (int ch = 0; ch < kSampleDataChannels; ++ch) {
            earth::ChannelEffects fx = m_layout.effects;
            if (ch >= 12)
                fx = earth::ChannelEffects{};
            // Each channel gets its own repeatable seed: layout seed 1 gives channel 3 the value
            // 134.
            fx.seed = m_layout.effects.seed * 131 + static_cast<std::uint64_t>(ch);
            m_signal[ch] = rateHz > 0 ? std::make_unique<earth::ChannelSignal>(fx, rateHz, ch) : nullptr;
        }
    }
    // Each sample takes the current of its own instant, counted back from the
    // block's last one (due at lastAt, which may be up to a sample before the
    // block is made).
    const SimTxState& tx = m_board.Transmitter();
    const Clock::TimePoint now = lastAt;
    auto sampleAt = [&](Clock::TimePoint t) {
        // A change between two samples belongs to the later one. At 1000 Hz with last = 109, a
        // change 2.5 ms before lastAt gives floor(2.5) = 2 and so sample 107, due 2 ms before.
        const double back = std::chrono::duration<double>(now - t).count() * rateHz;
        return last - static_cast<std::int64_t>(std::floor(back));
    };
    auto ampsAt = [&](Clock::TimePoint t) {
        if (tx.currentChanges.empty() || t >= tx.currentChanges.back().at)
            return tx.SignedCurrent(); // also what a test sets directly
        return tx.SignedCurrentAt(t);
    };
    const auto firstAt = now - std::chrono::duration_cast<Clock::Duration>(
                                   std::chrono::duration<double>(double(last - n) / rateHz));
    auto setAmps = [&](std::int64_t from, double amps) {
        if (amps != m_lastAmps) {
            m_waveform.Set(from, amps);
            AddCurrentStep(from, amps);
            m_lastAmps = amps;
        }
    };
    // The lines were switched to other electrodes under current: the same
    // current goes on through the new path.
    if (m_lastAmps != 0 && !m_steps.empty() && m_steps.back().path != m_path)
        AddCurrentStep(n, m_lastAmps);
    setAmps(n, ampsAt(firstAt));
    // Relies on currentChanges being in time order. Changes after lastAt are left to a later
    // block, and the clamp keeps a step from landing before this one.
    for (const auto& c : tx.currentChanges)
        if (c.at > firstAt && c.at <= now)
            setAmps(std::max(sampleAt(c.at), n), c.at >= tx.currentChanges.back().at ? tx.SignedCurrent() : c.amps);
    m_lastIndex = n;
}

// Reads only what Prepare left behind, so the board's mutex is not needed. Channels outside the
// frame's mask keep whatever values already holds.
void SimField::Fill(std::uint64_t sampleIndex, double, const SampleFrame& frame, std::int32_t* values)
{
    std::lock_guard<std::mutex> l(m_mutex);
    const auto n = static_cast<std::int64_t>(sampleIndex);
    if (n > m_lastIndex)
        m_lastIndex = n;
    const double amps = m_waveform.At(n);
    for (int ch = 0; ch < kSampleDataChannels; ++ch) {
        if (!(frame.channelMask & (1u << ch)))
            continue;
        // Kind 1 is the transmitter voltage, 2 its current and 0 a receiver, whose wave is already
        // in volts; kind -1 reads 0.
        const ChannelNow& now = m_now[ch];
        double volt = 0;
        if (now.kind == 1)
            volt = amps * m_load;
        else if (now.kind == 2)
            volt = amps;
        else if (now.kind == 0 && now.live && m_signal[ch])
            volt = m_signal[ch]->Value(n, 1.0, m_channelWave[ch]);
        // Clamped while still a double: an overload then saturates like a converter, and the cast
        // stays within the integer's range.
        const double code = std::round(volt * now.codePerVolt);
        values[ch] = static_cast<std::int32_t>(std::clamp(code, double(kSampleValueMin), double(kSampleValueMax)));
    }
}

// The load callback and the stream keep only a raw pointer to the field, so it must outlive both;
// the board is handed a share for that.
std::shared_ptr<SimField> AttachSimField(SimBoard& board, SimBoardIo& io, SimAds1256Bank& converters,
                                         SimFieldLayout layout)
{
    auto field = std::make_shared<SimField>(board, std::move(layout));
    board.Keep(field);
    SimField* f = field.get();
    {
        std::lock_guard<std::mutex> lk(board.StateMutex());
        board.Transmitter().routedLoad = [f] { return f->RoutedLoadLocked(); };
    }
    if (io.stream)
        io.stream->SetSource(f);
    // Weak references let the listeners do nothing once the stream or state is gone. Due samples
    // are produced before a transfer, so that they still see the settings from before it.
    std::weak_ptr<SimSpiSlave> stream = io.stream;
    converters.SetBeforeTransferListener([stream] {
        if (auto s = stream.lock())
            s->ProduceUntilNow();
    });
    std::weak_ptr<SimFpgaState> fpga = io.state;
    converters.SetDataRateListener([fpga](int code) {
        const double sps = SimDataRate(code);
        if (auto s = fpga.lock(); s && sps > 0)
            s->SetSampleRate(sps);
    });
    return field;
}

} // namespace korvalin::sim
