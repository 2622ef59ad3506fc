/*
 * Turns converter values into the little-endian byte stream of sample words. For a block,
 * AppendSamples lets the source prepare, then fetches each sample's values and hands them to
 * AppendSample, which packs them through MakeSample and PutWord. The counters in m_seq carry over
 * between calls, so splitting a stream into blocks leaves no break in the numbering.
 */
#include "sim/sample_words.h"

#include <algorithm>

namespace korvalin::sim {
namespace {

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t w) {
    // Shifting puts the low byte first whatever the host's byte order: 0x1E050000 goes out as 00
    // 00 05 1E.
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w >> 16));
    out.push_back(static_cast<std::uint8_t>(w >> 24));
}

int MaskCount(std::uint16_t mask) {
    int n = 0;
    for (int ch = 0; ch < kSampleDataChannels; ++ch)
        n += (mask >> ch) & 1;
    return n;
}

} // namespace

ConstantSampleSource::ConstantSampleSource() { std::fill(std::begin(m_values), std::end(m_values), 0); }

void ConstantSampleSource::SetValue(int channel, std::int32_t value) {
    if (channel >= 0 && channel < kSampleDataChannels)
        m_values[channel] = value;
}

std::int32_t ConstantSampleSource::Value(int channel) const {
    return channel >= 0 && channel < kSampleDataChannels ? m_values[channel] : 0;
}

void ConstantSampleSource::Fill(std::uint64_t, double, const SampleFrame&, std::int32_t* values) {
    std::copy(std::begin(m_values), std::end(m_values), values);
}

void SampleWordGenerator::Reset() { std::fill(std::begin(m_seq), std::end(m_seq), 0); }

std::size_t SampleWordGenerator::SampleBytes(const SampleFrame& frame) {
    // The extra word closes the sample: mask 0x3FFF gives 4 · (14 + 1) = 60 bytes.
    return 4 * static_cast<std::size_t>(MaskCount(frame.channelMask) + 1);
}

int SampleWordGenerator::MakeSample(std::uint32_t* out, const SampleFrame& frame, const std::int32_t* values) {
    int n = 0;
    for (int ch = 0; ch < kSampleDataChannels; ++ch) {
        // A channel left out keeps its sequence number and resumes from there.
        if (!(frame.channelMask & (1u << ch)))
            continue;
        // Packing keeps only the low 24 bits, so an unclipped 0x800000 would read back as
        // −0x800000.
        std::int32_t v = std::clamp(values[ch], kSampleValueMin, kSampleValueMax);
        out[n++] = MakeSampleWord(m_seq[ch], static_cast<unsigned>(ch), v);
        m_seq[ch] = (m_seq[ch] + 1) & 0xF;
    }
    // Written even when the mask is empty, with a sequence number of its own.
    out[n++] = MakeCloseWord(m_seq[kSampleCloseChannel], frame.mark);
    m_seq[kSampleCloseChannel] = (m_seq[kSampleCloseChannel] + 1) & 0xF;
    return n;
}

void SampleWordGenerator::AppendSample(std::vector<std::uint8_t>& out, const SampleFrame& frame,
                                       const std::int32_t* values) {
    std::uint32_t words[kSampleDataChannels + 1];
    const int n = MakeSample(words, frame, values);
    for (int i = 0; i < n; ++i)
        PutWord(out, words[i]);
}

void SampleWordGenerator::AppendSamples(std::vector<std::uint8_t>& out, const SampleFrame& frame,
                                        std::size_t count, SampleSource& source, std::uint64_t firstIndex,
                                        double rateHz, std::optional<Clock::TimePoint> lastAt) {
    out.reserve(out.size() + count * SampleBytes(frame));
    std::int32_t values[kSampleDataChannels];
    if (count > 0)
        source.Prepare(firstIndex, count, rateHz, frame, lastAt ? *lastAt : GetClock().Now());
    for (std::size_t i = 0; i < count; ++i) {
        // A channel the source leaves unset sends 0, not the previous sample's value.
        std::fill(std::begin(values), std::end(values), 0);
        source.Fill(firstIndex + i, rateHz, frame, values);
        AppendSample(out, frame, values);
    }
}

} // namespace korvalin::sim
