/*
 * Checks the simulated SPI slave devices, which turn FPGA state and elapsed time into a byte
 * stream. The tests open a device, open the gate through a register, move the manual clock and
 * then look at the counters or read the bytes. Bytes become readable in full blocks, and closing
 * the gate hands over what is left. The newer device streams as soon as it is open and gated; the
 * older one also needs a start request.
 */
#include "sim/sim_spi_slave.h"

#include "core/clock.h"
#include "hw/board_ioctl.h"
#include "hw/sysio.h"
#include "sim/sample_words.h"
#include "sim/sim_fpga_state.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace korvalin::sim {
namespace {

using std::chrono::milliseconds;

class SimStreamTest : public ::testing::Test {
protected:
    // Eight channel bits in one register and six in the other give 14 data words plus the closing
    // word, 15 words of 4 bytes. At 1000 samples per second that is 60 bytes per millisecond, the
    // figure behind the counts in the tests.
    SimStreamTest() {
        dev.Attach(backend);
        oldDev.Attach(backend);
        state.SetConfigured(true);
        state.SetSampleRate(1000);
        state.WriteRegister(0x16, 0xFF);
        state.WriteRegister(0x17, 0x3F); // 14 channels: 60-byte samples
    }
    void Gate(bool open) { state.WriteRegister(0x00, open ? 0x04 : 0x01); }
    // Reads until nothing is left. An error ends the loop just as an empty queue does, so callers
    // check the word count, and the handle must be non-blocking or the last read could wait.
    std::vector<std::uint32_t> ReadAll(int fd) {
        std::vector<std::uint8_t> bytes;
        std::uint8_t buf[4096];
        for (;;) {
            ssize_t n = sysio::Read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), buf, buf + n);
        }
        std::vector<std::uint32_t> w(bytes.size() / 4);
        std::memcpy(w.data(), bytes.data(), w.size() * 4);
        return w;
    }

    ManualClock clock;
    ScopedClock scopedClock{clock};
    sysio::SimBackend backend;
    sysio::ScopedBackend scopedBackend{backend};
    SimFpgaState state;
    SimSpiSlave dev{state, SimSpiSlave::Driver::New};
    SimSpiSlave oldDev{state, SimSpiSlave::Driver::Old};
};

TEST_F(SimStreamTest, WordsFlowOnlyWhileOpenAndGatedAndAWholeBlockAtATime) {
    clock.Advance(milliseconds(500));
    EXPECT_EQ(dev.BytesProduced(), 0u); // not open
    int fd = sysio::Open(hw::kSpiSlaveNewDevice, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    clock.Advance(milliseconds(500));
    EXPECT_EQ(dev.BytesProduced(), 0u); // gate closed
    std::uint8_t buf[16];
    EXPECT_EQ(sysio::Read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);

    Gate(true);
    clock.Advance(milliseconds(68));
    EXPECT_EQ(dev.BytesProduced(), 68u * 60);
    EXPECT_EQ(dev.QueuedBytes(), 0u); // 4080 bytes: the first block is not full yet
    // 69 samples make 4140 bytes, which fills the first 4096-byte block and leaves 44 for the
    // next.
    clock.Advance(milliseconds(1));
    EXPECT_EQ(dev.QueuedBytes(), 4096u);
    clock.Advance(milliseconds(931)); // one second of samples
    EXPECT_EQ(dev.BytesProduced(), 60000u);
    // 60000 bytes are 14 full blocks, 57344 bytes, and 2656 waiting in a part-filled one.
    EXPECT_EQ(dev.QueuedBytes(), 14u * 4096);
    Gate(false); // the part-filled block is handed over
    EXPECT_EQ(dev.QueuedBytes(), 60000u);
    clock.Advance(milliseconds(100));
    EXPECT_EQ(dev.BytesProduced(), 60000u);
    auto w = ReadAll(fd);
    ASSERT_EQ(w.size(), 15000u);
    EXPECT_EQ(SampleWordChannel(w[14]), 14u);
    EXPECT_EQ(SampleWordChannel(w.back()), 14u);
    sysio::Close(fd);
}

// A block made between two sample instants: its last sample was due at the
// instant before the look, and its source is told that instant, not the look's.
TEST_F(SimStreamTest, ABlockTellsItsSourceWhenItsLastSampleWasDue) {
    struct Recorder : SampleSource {
        void Fill(std::uint64_t, double, const SampleFrame&, std::int32_t*) override {}
        void Prepare(std::uint64_t first, std::size_t count, double, const SampleFrame&, Clock::TimePoint at) override {
            last = first + count - 1;
            lastAt = at;
        }
        std::uint64_t last = 0;
        Clock::TimePoint lastAt{};
    } recorder;
    dev.SetSource(&recorder);
    int fd = sysio::Open(hw::kSpiSlaveNewDevice, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    Gate(true);
    const Clock::TimePoint gate = clock.Now();
    clock.Advance(std::chrono::microseconds(12700)); // 12.7 ms: samples 1 to 12 are due
    dev.ProduceUntilNow();
    EXPECT_EQ(recorder.lastAt, gate + milliseconds(12));
    clock.Advance(std::chrono::microseconds(4550));  // 17.25 ms
    dev.ProduceUntilNow();
    EXPECT_EQ(recorder.lastAt, gate + milliseconds(17));
    sysio::Close(fd);
    // The source is a local and dies before the fixture's device, so it is detached first.
    dev.SetSource(nullptr);
}

TEST_F(SimStreamTest, MarksAndValuesFollowTheBoardAtTheTimeOfEachSample) {
    class Source : public SampleSource {
    public:
        void Fill(std::uint64_t i, double rate, const SampleFrame&, std::int32_t* v) override {
            EXPECT_EQ(rate, 1000.0);
            for (int ch = 0; ch < kSampleDataChannels; ++ch)
                v[ch] = (ch - 7) * 100000 + static_cast<std::int32_t>(i);
        }
    } source;
    dev.SetSource(&source);
    int fd = sysio::Open(hw::kSpiSlaveNewDevice, O_RDWR | O_NONBLOCK);
    state.WriteRegister(0x0C, 5);
    Gate(true);
    clock.Advance(milliseconds(30));
    // Nothing is read between these register writes, so the samples already due must still get the
    // mark that held at their own time: 5 for samples 0 to 29, 6 for 30 to 49, 9 from 50 on.
    state.WriteRegister(0x0C, 6); // the 31st sample on carries the new mark
    clock.Advance(milliseconds(20));
    state.WriteRegister(0x0A, 9);
    state.WriteRegister(0x00, 0x84); // synchronisation strobe: 0x0A takes effect; gate stays open
    clock.Advance(milliseconds(10));
    Gate(false);
    auto w = ReadAll(fd);
    ASSERT_EQ(w.size(), 60u * 15);
    for (size_t s = 0; s < 60; ++s) {
        unsigned expectMark = s < 30 ? 5 : s < 50 ? 6 : 9;
        EXPECT_EQ(SampleWordMark(w[s * 15 + 14]), expectMark) << s;
        EXPECT_EQ(SampleWordValue(w[s * 15]), -700000 + static_cast<std::int32_t>(s));
        EXPECT_EQ(SampleWordValue(w[s * 15 + 13]), 600000 + static_cast<std::int32_t>(s));
    }
    sysio::Close(fd);
    dev.SetSource(nullptr);
}

TEST_F(SimStreamTest, FallingBehindTheQueueIsAnOverrunUntilFlushed) {
    dev.SetQueue(4, 4096);
    int fd = sysio::Open(hw::kSpiSlaveNewDevice, O_RDWR | O_NONBLOCK);
    Gate(true);
    // 274 samples are 16440 bytes, four blocks of 4096 and 56 over. With 69 more, 20580 bytes
    // would need a fifth full block, which the queue has no room for.
    clock.Advance(milliseconds(274)); // 4 blocks and a bit: still held
    EXPECT_EQ(dev.QueuedBytes(), 4u * 4096);
    EXPECT_FALSE(dev.Overrun());
    clock.Advance(milliseconds(69));
    EXPECT_TRUE(dev.Overrun());
    std::uint8_t buf[4096];
    EXPECT_EQ(sysio::Read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sysio::Write(fd, buf, 0), 0); // discard request
    EXPECT_FALSE(dev.Overrun());
    clock.Advance(milliseconds(69));
    EXPECT_EQ(sysio::Read(fd, buf, sizeof buf), 4096);
    EXPECT_EQ(sysio::Write(fd, buf, 4), -1); // only the discard request is a write
    EXPECT_EQ(errno, EINVAL);
    sysio::Close(fd);
}

TEST_F(SimStreamTest, OlderDriverStreamsBetweenStartAndStopWithItsOwnBuffers) {
    int fd = sysio::Open(hw::kSpiSlaveOldDevice, O_RDWR);
    ASSERT_GE(fd, 0);
    int bad[2] = {64, 4095};
    EXPECT_EQ(sysio::Ioctl(fd, hw::kSpiSlaveSetBuffers, bad), -1);
    EXPECT_EQ(errno, EINVAL);
    int args[2] = {8, 1024};
    EXPECT_EQ(sysio::Ioctl(fd, hw::kSpiSlaveSetBuffers, args), 0);
    Gate(true);
    clock.Advance(milliseconds(100));
    EXPECT_EQ(oldDev.BytesProduced(), 0u); // not started
    EXPECT_EQ(sysio::Ioctl(fd, hw::kSpiSlaveStart, 0UL), 0);
    clock.Advance(milliseconds(100));
    // 6000 bytes at 1024 a buffer are five full ones, 5120 bytes, with 880 still in the sixth.
    EXPECT_EQ(oldDev.QueuedBytes(), 5u * 1024);
    std::uint8_t buf[1500];
    EXPECT_EQ(sysio::Read(fd, buf, sizeof buf), 1500);

    hw::SpiSlaveRxInfo info{};
    EXPECT_EQ(sysio::Ioctl(fd, hw::kSpiSlaveGetRxInfo, &info), 0);
    // The received count includes the part-filled buffer. The 1500 bytes read took all 1024 of
    // buffer 0 and 476 of buffer 1.
    EXPECT_EQ(info.spiRxCount, 6000u);
    EXPECT_EQ(info.userRdCount, 1500u);
    EXPECT_EQ(info.rdBuf, 1);
    EXPECT_EQ(info.rdOffs, 476);

    // The gate stays open here, so it is the stop request alone that holds the count at 6000.
    EXPECT_EQ(sysio::Ioctl(fd, hw::kSpiSlaveStop, nullptr), 0);
    clock.Advance(milliseconds(100));
    EXPECT_EQ(oldDev.BytesProduced(), 6000u);
    EXPECT_EQ(sysio::Ioctl(fd, hw::kSpiSlaveFlush, nullptr), 0);
    EXPECT_EQ(oldDev.QueuedBytes(), 0u);
    // The handle was opened without O_NONBLOCK, so a read that waited here would hang the test.
    EXPECT_EQ(sysio::Read(fd, buf, sizeof buf), 0); // stopped and empty: does not wait
    EXPECT_EQ(sysio::Ioctl(fd, 0x6B42UL, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    sysio::Close(fd);
}

TEST_F(SimStreamTest, RateChangeTakesEffectFromItsMoment) {
    int fd = sysio::Open(hw::kSpiSlaveNewDevice, O_RDWR | O_NONBLOCK);
    Gate(true);
    clock.Advance(milliseconds(100));
    state.SetSampleRate(500);
    clock.Advance(milliseconds(100));
    // 100 samples at the old rate and 50 at the new. Applying 500 to the whole 200 ms would give
    // only 100.
    EXPECT_EQ(dev.BytesProduced(), (100u + 50u) * 60);
    sysio::Close(fd);
    EXPECT_EQ(dev.OpenHandles(), 0);
}

} // namespace
} // namespace korvalin::sim
