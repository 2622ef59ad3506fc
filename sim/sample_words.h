#ifndef KORVALIN_SIM_SAMPLE_WORDS_H
#define KORVALIN_SIM_SAMPLE_WORDS_H

// The receiver's 32-bit sample words as the FPGA sends them:
//   bits 28-31  sequence number, per channel, stepping by 1 modulo 16
//   bits 24-27  channel: 0-11 receiver, 12 transmitter voltage monitor,
//               13 transmitter current monitor, 14 the word closing a sample
//   bits  0-23  signed 24-bit converter value
// The channel-14 word closes each sample and carries the phase mark in bits
// 16-23. Words travel little-endian.
//
// SampleWordGenerator builds samples block by block from a SampleSource; the
// simulated stream device feeds it from the simulated board, and the earth
// model can drive it through its own source.

#include "core/clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvalin::sim {

constexpr int kSampleDataChannels = 14; // 0-13
constexpr int kSampleCloseChannel = 14;
constexpr std::int32_t kSampleValueMax = 0x7FFFFF;
constexpr std::int32_t kSampleValueMin = -0x800000;

constexpr std::uint32_t MakeSampleWord(unsigned seq, unsigned channel, std::int32_t value) {
    return (static_cast<std::uint32_t>(seq & 0xF) << 28) | (static_cast<std::uint32_t>(channel & 0xF) << 24) |
           (static_cast<std::uint32_t>(value) & 0xFFFFFF);
}
constexpr std::uint32_t MakeCloseWord(unsigned seq, unsigned mark) {
    return MakeSampleWord(seq, kSampleCloseChannel, static_cast<std::int32_t>((mark & 0xFF) << 16));
}
constexpr unsigned SampleWordSeq(std::uint32_t w) { return w >> 28; }
constexpr unsigned SampleWordChannel(std::uint32_t w) { return (w >> 24) & 0xF; }
constexpr std::int32_t SampleWordValue(std::uint32_t w) {
    return static_cast<std::int32_t>((w & 0xFFFFFF) ^ 0x800000) - 0x800000;
}
constexpr unsigned SampleWordMark(std::uint32_t w) { return (w >> 16) & 0xFF; }

// What one sample instant looks like on the board.
struct SampleFrame {
    std::uint16_t channelMask = 0x3FFF; // data channels 0-13 that send a word
    std::uint8_t mark = 0;              // phase mark of the closing word
};

// Converter values of one sample instant.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // sampleIndex counts samples since the stream started; rateHz is the
    // sample rate, so the sample's time is sampleIndex / rateHz seconds.
    // values has kSampleDataChannels entries; only the masked ones are used.
    virtual void Fill(std::uint64_t sampleIndex, double rateHz, const SampleFrame& frame,
                      std::int32_t* values) = 0;
    // Called before the samples firstIndex … firstIndex + count − 1 are
    // filled in one go: a source that reads shared state takes it here once.
    // lastAt: the instant on the program clock at which the last of them was
    // due (the block is made later, when somebody looks).
    virtual void Prepare(std::uint64_t firstIndex, std::size_t count, double rateHz, const SampleFrame& frame,
                         Clock::TimePoint lastAt)
    {
        (void)firstIndex, (void)count, (void)rateHz, (void)frame, (void)lastAt;
    }
};

// Fixed value per channel (settable); the default source of the board.
class ConstantSampleSource : public SampleSource {
public:
    ConstantSampleSource();
    void SetValue(int channel, std::int32_t value);
    std::int32_t Value(int channel) const;
    void Fill(std::uint64_t sampleIndex, double rateHz, const SampleFrame& frame,
              std::int32_t* values) override;

private:
    std::int32_t m_values[kSampleDataChannels];
};

class SampleWordGenerator {
public:
    SampleWordGenerator() { Reset(); }
    // Restarts every channel's sequence number at 0.
    void Reset();
    // Appends one sample (masked data words, then the closing word); values
    // outside the 24-bit range are clipped as the converters saturate.
    void AppendSample(std::vector<std::uint8_t>& out, const SampleFrame& frame, const std::int32_t* values);
    // The same sample as words; returns how many were written to out (at
    // most kSampleDataChannels + 1).
    int MakeSample(std::uint32_t* out, const SampleFrame& frame, const std::int32_t* values);
    // Appends count samples taken from source, numbered from firstIndex, the
    // last of them due at lastAt (none: now).
    void AppendSamples(std::vector<std::uint8_t>& out, const SampleFrame& frame, std::size_t count,
                       SampleSource& source, std::uint64_t firstIndex, double rateHz,
                       std::optional<Clock::TimePoint> lastAt = std::nullopt);
    static std::size_t SampleBytes(const SampleFrame& frame);

private:
    std::uint8_t m_seq[kSampleCloseChannel + 1];
};

} // namespace korvalin::sim

#endif
