#ifndef KORVALIN_DEVICES_ADC1256_RANGE_H
#define KORVALIN_DEVICES_ADC1256_RANGE_H

// An input range of one receiver converter, identified by its range flag word:
//   bit 0      input buffer on
//   bits 4-6   PGA code 0..6 (gain 1..64)
//   bits 8-11  input switches SW1..SW4 closed (driven by the converter's GPIO D0..D3)
//   bits 12-14 negative input, bits 15-17 positive input, used when bit 18 is set
// The word is what the stored values call "adrange" and part of the
// calibration keys, so its layout never changes.

#include "devices/range.h"

namespace korvalin {

// Converter numbers of the two transmitter monitors.
constexpr int kAdcTxU = 12;
constexpr int kAdcTxI = 13;

struct RangeDescriptor {
    bool sw1 = false, sw2 = false, sw3 = false, sw4 = false;
    int pgaCode = 0;
    std::uint8_t bufferOn = 0;
    std::uint8_t inputsGiven = 0;
    int posInput = 0;
    int negInput = 0;
    int FlagWord() const;
};

namespace rangeflags {
inline bool Buffer(int id) { return id & 1; }
inline int Pga(int id) { return (id >> 4) & 7; }
inline int Switches(int id) { return (id >> 8) & 0xF; }
inline bool Sw(int id, int n) { return (id >> (7 + n)) & 1; } // n = 1..4
inline bool InputsGiven(int id) { return (id >> 18) & 1; }
inline int PosInput(int id) { return (id >> 15) & 7; }
inline int NegInput(int id) { return (id >> 12) & 7; }
} // namespace rangeflags

class Adc1256Range : public Range {
public:
    static constexpr int kPgaMax = 7; // gain codes 0..6 exist
    Adc1256Range(int channel, const RangeDescriptor& d);
    Adc1256Range(int channel, int rangeId);
    // A copy that keeps its calibration: the given scale replaces the nominal one.
    Adc1256Range(int channel, int rangeId, const Scale& s);

    double GetFsr() const override;
    std::string Dump() const override;
    void ResetConfig() override;
    wxString GetConfigBasePath() const override { return "/Receiver"; }

    // PGA code 7 has no gain: such a word is no usable range (window empty,
    // full scale 0), never an index past the gain table.
    bool IsValid() const { return rangeId >= 0 && rangeflags::Pga(rangeId) < kPgaMax; }
    double GetAttenuation() const;
    double GetInputImpedance() const;
    static double GetPGAGain(int pgaCode); // 0 for codes outside 0..6
};

} // namespace korvalin

#endif
