#ifndef KORVALIN_SIM_SIM_FIELD_SOURCE_H
#define KORVALIN_SIM_SIM_FIELD_SOURCE_H

// The simulated instrument standing on its field. What each receiver channel
// sees and what the transmitter drives come only from the state the drivers
// wrote into the simulated devices: the relays, selector and extender units
// route electrodes onto the lines (SimSwitchState::Connections), the
// converters' registers give gain, input switches and multiplexer, the
// transmitter state gives current and polarity, and the field layout says
// where the routed electrodes stand, their contacts and the earth below.
//
// Electrodes shorted onto one line: the current shares out by their contact
// conductances, and a channel input sees their conductance-weighted mean
// potential. An input with nothing in contact on its line floats to 0 V.
// The monitors: TxU is the current times the load, TxI the current, both
// signed by the polarity.

#include "sim/earth/channel_signal.h"
#include "sim/earth/earth_model.h"
#include "sim/sample_words.h"
#include "sim/sim_field.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace korvalin::sim {

class SimBoard;
class SimAds1256Bank;
struct SimBoardIo;

class SimField : public SampleSource {
public:
    // Throws std::invalid_argument when the layout's earth cannot be built.
    SimField(SimBoard& board, SimFieldLayout layout);

    void Prepare(std::uint64_t firstIndex, std::size_t count, double rateHz, const SampleFrame& frame,
                 Clock::TimePoint lastAt) override;
    void Fill(std::uint64_t sampleIndex, double rateHz, const SampleFrame& frame, std::int32_t* values) override;

    // The load between the electrodes the switches route to the transmitter's
    // A and B lines: their contacts (in parallel per line) and the earth
    // between; +infinity when a line has no electrode in contact. Called with
    // the board's state mutex held.
    double RoutedLoadLocked();

    // Transfer resistance (volts per ampere) channel ch sees now, and whether
    // its inputs carry anything in contact (tests and diagnostics). Take the
    // board's state mutex first.
    double ChannelTransferLocked(int ch);

    const SimFieldLayout& Layout() const { return m_layout; }
    // Changes contact and fault state of the field while it runs.
    void SetContact(const SimElectrodeRef& ref, bool contact, double contactOhm = 0);

private:
    struct Net {
        std::vector<std::pair<SimElectrodeRef, const earth::Electrode*>> electrodes; // in contact
        double contactOhm = 0; // the parallel contacts
    };
    struct ChannelNow {
        bool live = false;
        double transferOhm = 0;
        SimElectrodes m, n; // what the inputs are routed to (in contact)
        double codePerVolt = 0; // converter codes per volt at the terminals
        int kind = 0;           // 0 dipole, 1 TxU, 2 TxI, -1 silent (no converter / not wired)
    };

    // The electrodes a current flowed through: the A and B lines' nets.
    struct CurrentPath {
        Net a, b;
        SimElectrodes key; // A's electrodes, a separator, B's
    };
    // A change of the current from a sample on, through one path.
    struct CurrentStep {
        std::int64_t sample;
        double amps;
        int path;
    };

    Net MakeNet(const SimElectrodes& refs, std::uint16_t outside) const;
    int PathIndex(const Net& a, const Net& b);
    double PathTransfer(int path, const Net& m, const Net& n);
    void AddCurrentStep(std::int64_t sample, double amps);
    void RebuildChannelWave(int ch);
    double G(const SimElectrodeRef& a, const earth::Electrode& ea, const SimElectrodeRef& b,
             const earth::Electrode& eb);
    double NetToNet(const Net& src, const Net& at); // potential on at per ampere into src
    void UpdateLocked();

    SimBoard& m_board;
    SimFieldLayout m_layout;
    std::unique_ptr<earth::EarthModel> m_earth;

    std::mutex m_mutex; // guards what follows (the stream calls from its own thread)
    std::map<std::pair<SimElectrodeRef, SimElectrodeRef>, double> m_greens;
    std::array<ChannelNow, kSampleDataChannels> m_now{};
    double m_amps = 0;
    double m_load = 0;
    earth::CurrentWaveform m_waveform; // the current itself (the monitors)
    // Each receiver channel sees a past current through the electrodes that
    // carried it: its own waveform in volts, each step the current times the
    // transfer resistance of that step's path to the channel's present
    // dipole (the earth's IP answers to the current where it flowed).
    std::vector<CurrentPath> m_paths;
    int m_path = -1; // the path the transmitter lines route now
    std::vector<CurrentStep> m_steps;
    std::array<earth::CurrentWaveform, kSampleDataChannels> m_channelWave;
    std::array<std::vector<double>, kSampleDataChannels> m_pathTransfer; // per path, to the present dipole
    double m_lastAmps = 0;
    std::int64_t m_lastIndex = -1;
    double m_rate = 0;
    std::array<std::unique_ptr<earth::ChannelSignal>, kSampleDataChannels> m_signal;
};

// Stands the board on the field: the stream device's samples come from it,
// the transmitter's load from the routed electrodes, and the converters'
// data rate sets the stream's sample rate. The board keeps the field.
std::shared_ptr<SimField> AttachSimField(SimBoard& board, SimBoardIo& io, SimAds1256Bank& converters,
                                         SimFieldLayout layout);

// Data rate of a converter DRATE code, samples per second (0 when unknown).
double SimDataRate(int drateCode);

} // namespace korvalin::sim

#endif
