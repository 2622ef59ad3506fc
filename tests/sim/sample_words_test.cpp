/*
 * Checks how samples are packed into 32-bit stream words and how the generator writes whole
 * samples. Hand-written words pin the bit layout in both directions, then a ramp source with two
 * channels out of range is run through the generator. Its bytes are turned back into words and
 * compared with ones built by the packing helpers, so the second test relies on the layout the
 * first one fixes.
 */
#include "sim/sample_words.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvalin::sim {
namespace {

std::vector<std::uint32_t> Words(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

// The top four bits hold the sequence, the next four the channel and the low 24 the value in two's
// complement: 15, 13 and -1 give F, D and FFFFFF.
TEST(SampleWord, LayoutRoundTrips) {
    struct Case {
        unsigned seq, channel;
        std::int32_t value;
        std::uint32_t word;
    } cases[] = {
        {0, 0, 0, 0x00000000},
        {15, 13, -1, 0xFDFFFFFF},
        {3, 5, 0x7FFFFF, 0x357FFFFF},
        {9, 11, -0x800000, 0x9B800000},
        {1, 2, 1234567, 0x1212D687},
    };
    for (auto& c : cases) {
        std::uint32_t w = MakeSampleWord(c.seq, c.channel, c.value);
        EXPECT_EQ(w, c.word) << c.value;
        EXPECT_EQ(SampleWordSeq(w), c.seq);
        EXPECT_EQ(SampleWordChannel(w), c.channel);
        EXPECT_EQ(SampleWordValue(w), c.value);
    }
    std::uint32_t close = MakeCloseWord(7, 0x1A5); // only the low 8 bits of the mark
    EXPECT_EQ(SampleWordChannel(close), 14u);
    EXPECT_EQ(SampleWordMark(close), 0xA5u);
    EXPECT_EQ(SampleWordSeq(close), 7u);
}

TEST(SampleWordGenerator, SamplesOfTheEnabledChannelsEachClosedByChannel14) {
    class Ramp : public SampleSource {
    public:
        void Fill(std::uint64_t i, double, const SampleFrame&, std::int32_t* v) override {
            for (int ch = 0; ch < kSampleDataChannels; ++ch)
                v[ch] = ch * 1000 - static_cast<std::int32_t>(i);
            v[3] = 9000000;  // beyond full scale
            v[4] = -9000000;
        }
    } ramp;
    SampleWordGenerator gen;
    SampleFrame frame;
    frame.channelMask = 0x0019; // channels 0, 3, 4
    frame.mark = 42;
    std::vector<std::uint8_t> bytes;
    gen.AppendSamples(bytes, frame, 20, ramp, 100, 1000.0);
    // Three enabled channels and the closing word make four words, or 16 bytes, per sample.
    ASSERT_EQ(bytes.size(), 20 * SampleWordGenerator::SampleBytes(frame));
    auto w = Words(bytes);
    for (size_t s = 0; s < 20; ++s) {
        const std::uint32_t* p = &w[s * 4];
        unsigned seq = s % 16; // every channel steps by one per sample, modulo 16
        EXPECT_EQ(p[0], MakeSampleWord(seq, 0, -static_cast<std::int32_t>(100 + s)));
        EXPECT_EQ(p[1], MakeSampleWord(seq, 3, kSampleValueMax));
        EXPECT_EQ(p[2], MakeSampleWord(seq, 4, kSampleValueMin));
        EXPECT_EQ(p[3], MakeCloseWord(seq, 42));
    }
    // After 20 samples the next sequence number would be 4, so the 0 expected below shows that
    // Reset restarts it. With an empty mask the closing word is still written.
    gen.Reset();
    bytes.clear();
    std::int32_t zeros[kSampleDataChannels] = {};
    frame.channelMask = 0;
    gen.AppendSample(bytes, frame, zeros);
    EXPECT_EQ(Words(bytes), (std::vector<std::uint32_t>{MakeCloseWord(0, 42)}));
}

} // namespace
} // namespace korvalin::sim
