/*
 * Turns a range flag word into the figures needed to use a converter range: attenuation, full
 * scale, valid code window and scale. Constructors store the word first, then ResetConfig derives
 * window and nominal scale from it through GetFsr, GetAttenuation and the gain table. Words with
 * gain code 7 or a negative value get an empty window and scale 0.
 */
#include "devices/adc1256_range.h"

#include <wx/log.h>

#include <cmath>
#include <cstdio>

#define wxLOG_COMPONENT "devices/adc1256_range"

namespace korvalin {

int RangeDescriptor::FlagWord() const
{
    int w = (sw1 ? 1 << 8 : 0) | (sw2 ? 1 << 9 : 0) | (sw3 ? 1 << 10 : 0) | (sw4 ? 1 << 11 : 0) | (pgaCode & 7) << 4 |
            bufferOn;
    if (inputsGiven)
        w += 0x40000 | ((posInput << 15) & 0x3FFFF) | ((negInput << 12) & 0x7FFF);
    return w;
}

Adc1256Range::Adc1256Range(int channel, const RangeDescriptor& d) : Range(channel, 0)
{
    rangeId = d.FlagWord();
    // Needs rangeId, and overwrites window and scale, so it stands between the assignment and
    // ReadCalibration.
    ResetConfig();
    ReadCalibration();
}

Adc1256Range::Adc1256Range(int channel, int id) : Range(channel, 0)
{
    rangeId = id;
    ResetConfig();
    ReadCalibration();
}

Adc1256Range::Adc1256Range(int channel, int id, const Scale& s) : Range(channel, 0)
{
    rangeId = id;
    if (id != -1)
        ResetConfig();
    // Set last, because ResetConfig would replace it with the nominal scale.
    scale = s;
}

double Adc1256Range::GetPGAGain(int pgaCode)
{
    static const double kGain[kPgaMax] = {1, 2, 4, 8, 16, 32, 64};
    return pgaCode >= 0 && pgaCode < kPgaMax ? kGain[pgaCode] : 0.0;
}

namespace {

struct Divider {
    double ra, rb, rs;
};

// The measuring inputs: two legs to ground through the switched resistors and
// a series resistance, with the converter's own 12 TΩ input in parallel.
Divider InputDivider(int id, double extraGa)
{
    using namespace rangeflags;
    // The 12 TΩ term keeps the sum above zero when both switches are open, so 1 / ga stays finite.
    const double ga = (Sw(id, 1) ? 1 / 47000.0 : 0) + (Sw(id, 2) ? 1 / 4.7e6 : 0) + 1 / 12e12 + extraGa;
    const double gb = (Sw(id, 1) ? 1 / 47000.0 : 0) + (Sw(id, 4) ? 1 / 100.0 : 0) + 1 / 4.7e6 + 1 / 12e12;
    return {1 / ga, 1 / gb, Sw(id, 3) ? 200000.0 : 19000000.0};
}

} // namespace

double Adc1256Range::GetAttenuation() const
{
    using namespace rangeflags;
    if (channelId == kAdcTxU)
        return Sw(rangeId, 4) ? 0.001 : Sw(rangeId, 3) ? 0.01 : 0.1;
    // A value above 1 is an amplification: 10 gives a full scale of 0.5 at gain 1.
    if (channelId == kAdcTxI)
        return InputsGiven(rangeId) ? 10.0 : 0.1;
    const Divider d = InputDivider(rangeId, 0);
    const double total = d.rs + d.ra + d.rb;
    // With only SW1 closed the legs are about 47.0 and 46.5 kΩ against 19 MΩ, giving about 0.0049.
    return d.ra / total + d.rb / total;
}

double Adc1256Range::GetInputImpedance() const
{
    const Divider d = InputDivider(rangeId, 1e-100);
    return d.rs + d.ra + d.rb;
}

double Adc1256Range::GetFsr() const
{
    // Must come first, as the gain of an invalid word is 0 and would be a divisor.
    if (!IsValid())
        return 0.0;
    return 5.0 / GetAttenuation() / GetPGAGain(rangeflags::Pga(rangeId));
}

void Adc1256Range::ResetConfig()
{
    if (!IsValid()) {
        // No gain for this word: nothing is ever inside it.
        codeLo = 1;
        codeHi = 0;
        scale = Scale(0.0, 0.0);
        return;
    }
    // SW4 loads only one leg, so closing it makes the input asymmetric. That halves the margin;
    // the buffer cuts it to a fifth.
    const bool symmetric = channelId < kAdcTxU && !rangeflags::Sw(rangeId, 4);
    const bool buffer = rangeflags::Buffer(rangeId);
    std::int32_t margin;
    if (symmetric && buffer) {
        margin = 1593835;
        wxLogMessage("*** Buffer ON Margin calc SYMETRIC CHANNEL***");
        wxLogDebug("WARNING. BUFFER ON used on symetic ad channel. Out of range hard to handle");
    } else if (symmetric) {
        margin = 7969177;
    } else if (buffer) {
        margin = 796917;
        wxLogMessage("*** Buffer ON Margin calc ***");
    } else {
        margin = 3984588;
    }
    codeLo = -margin;
    codeHi = margin;
    // The factor is 1 / 2^23. For TxU range 0x800 full scale is 5 / 0.001 = 5000, so code 2097152
    // means 1250.
    scale = Scale(GetFsr() * 1.1920928955078125e-7, 0.0);
}

std::string Adc1256Range::Dump() const
{
    using namespace rangeflags;
    std::string out = Range::Dump();
    char buf[256];
    if (channelId == kAdcTxU) {
        std::snprintf(buf, sizeof buf, " Monitor U %s pga=%d b=%d",
                      Sw(rangeId, 3) ? "1/100" : Sw(rangeId, 4) ? "1/1000" : "1/10", Pga(rangeId), Buffer(rangeId));
    } else if (channelId == kAdcTxI) {
        std::snprintf(buf, sizeof buf, " Monitor I %s pga=%d b=%d", "*0.1 single range", Pga(rangeId),
                      Buffer(rangeId));
    } else {
        std::snprintf(buf, sizeof buf, "%s %s %s %s pga=%d b=%d Z=%gohm", Sw(rangeId, 1) ? "S1 9.4K" : "  ",
                      Sw(rangeId, 2) ? "S2 4.7M" : "  ", Sw(rangeId, 3) ? "S3 Low " : "  ",
                      Sw(rangeId, 4) ? "S4 100 Ohm" : "  ", Pga(rangeId), Buffer(rangeId), GetInputImpedance());
    }
    return out + buf;
}

} // namespace korvalin
