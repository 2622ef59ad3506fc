/*
 * Tests the two readers of the SPI sample stream against simulated slave drivers, an older and a
 * newer one. Attaching a slave makes its device node available, and opening the gate lets samples
 * build up as the test advances the program clock. Data then goes from the slave's queue through a
 * reader's Read or read_block into a buffer, where WordChecker can prove that no word was lost or
 * moved. Nothing arrives unless the clock advances, so tests of blocking reads move it from a
 * second thread.
 */
#include "hw/spi1dma.h"

#include "board_fixture.h"
#include "hw/fpga_reg.h"
#include "sim/sample_words.h"
#include "support/eventually.h"
#include "said.h"
#include "support/log_capture.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace korvalin {
namespace {

using sim::SimSpiSlave;

class Spi1Test : public test::BoardTest {
protected:
    // AdvanceBlocks and WordChecker rely on this setup: 1000 samples a second of 15 words each, or
    // 60 bytes per millisecond.
    Spi1Test() {
        AttachConfig();
        AttachReg();
        state.SetConfigured(true);
        state.SetSampleRate(1000);
        state.WriteRegister(FPGA_REG_ADC_ENL, 0xFF);
        state.WriteRegister(FPGA_REG_ADC_ENH, 0x3F);
    }
    // Time for n more whole 4096-byte blocks of 15-word (60-byte) samples at 1000 Hz.
    void AdvanceBlocks(int n) {
        m_blocks += n;
        // Rounds up to whole milliseconds: one block needs 69 ms, since 68 ms bring only 4080
        // bytes. The time is counted from the gate's opening for all blocks so far, so rounding
        // doesn't add up: three blocks are due after 205 ms, not 3 * 69 = 207.
        auto due = std::chrono::milliseconds((m_blocks * 4096 + 59) / 60);
        clock.Advance(due - (clock.Now() - m_gateTime));
    }
    // A read has come to wait on the program clock for the stream (asleep
    // on it, or in a timed poll).
    bool WaitsOnTheClock() const { return clock.Sleepers() > 0 || clock.NextDeadline() != Clock::kNoDeadline; }
    // Restarts the count that AdvanceBlocks works from, so it has to be called before the first
    // advance.
    void Gate(bool open) {
        state.WriteRegister(FPGA_REG_FPGA_CTRL, open ? 0x04 : 0x01);
        m_gateTime = clock.Now();
        m_blocks = 0;
    }
    long m_blocks = 0;
    Clock::TimePoint m_gateTime{};

    SimSpiSlave newDev{state, SimSpiSlave::Driver::New};
    SimSpiSlave oldDev{state, SimSpiSlave::Driver::Old};
};

// Checks the words of a stream of 15-word samples: per-channel sequence
// numbers step by one, channels come in order, each sample ends in channel 14.
struct WordChecker {
    // -1 marks a channel not seen yet, whose first word may carry any sequence number.
    int seq[15];
    int next = 0; // channel expected next
    size_t words = 0;
    WordChecker() { std::fill(std::begin(seq), std::end(seq), -1); }
    // The expected channel and sequence numbers carry over between calls, so a stream fed in
    // pieces is checked as one. Each piece must hold whole words.
    void Feed(const std::uint8_t* p, size_t bytes) {
        ASSERT_EQ(bytes % 4, 0u);
        for (size_t i = 0; i < bytes; i += 4, ++words) {
            std::uint32_t w;
            std::memcpy(&w, p + i, 4);
            int ch = static_cast<int>(sim::SampleWordChannel(w));
            ASSERT_EQ(ch, next) << "word " << words;
            int s = static_cast<int>(sim::SampleWordSeq(w));
            if (seq[ch] >= 0) {
                // Sequence numbers wrap after 15, so 15 is followed by 0.
                ASSERT_EQ(s, (seq[ch] + 1) % 16) << "word " << words;
            }
            seq[ch] = s;
            next = ch == 14 ? 0 : ch + 1;
        }
    }
};

TEST_F(Spi1Test, NewerDriverIsChosenOnlyWhenTheOlderNodeIsMissing) {
    AttachStream(newDev);
    test::LogCapture log;
    // The older node is tried first, which is why its open error is logged even though a usable
    // reader comes back.
    auto r = MakeSpi1Reader();
    ASSERT_NE(dynamic_cast<Spi1DMA_LINUX35*>(r.get()), nullptr);
    EXPECT_STREQ(r->Path(), "/dev/spi_slave_atmel0");
    EXPECT_TRUE(log.Contains("spi1DMA:*** Error: Can not open device /dev/atmel_spi_slave.0")) << log.Text();
    EXPECT_GE(r->Descriptor(), 0);
    EXPECT_EQ(newDev.OpenHandles(), 1);
    EXPECT_EQ(r->Configure(64, 4096), 0);
    EXPECT_EQ(r->Reconfigure(64, 4096), 0);
    EXPECT_EQ(r->PrintInfo(), 0);

    // Nothing buffered: 0, silently (the descriptor is non-blocking).
    std::uint8_t buf[4096];
    log.Clear();
    EXPECT_EQ(r->Read(buf, sizeof buf, 73), 0);
    EXPECT_EQ(test::Said(log), std::vector<std::string>{});
    r.reset();
    EXPECT_EQ(newDev.OpenHandles(), 0);

    // From here the older node exists as well, and it wins over the newer one.
    AttachStream(oldDev);
    r = MakeSpi1Reader();
    ASSERT_NE(dynamic_cast<Spi1DMA*>(r.get()), nullptr);
    EXPECT_EQ(oldDev.OpenHandles(), 1);
    EXPECT_EQ(newDev.OpenHandles(), 0);
    EXPECT_EQ(r->Configure(32, 8192), 0);
    EXPECT_EQ(oldDev.BlockCount(), 32);
    EXPECT_EQ(oldDev.BlockBytes(), 8192);
}

TEST_F(Spi1Test, NewerReaderOpenReportsAnUnopenableNode) {
    AttachStream(newDev);
    newDev.SetRefuseOpen(EBUSY);
    test::LogCapture log;
    // The constructor already tries to open the node. A failure leaves an object without a
    // descriptor, and Open can be called on it again later.
    Spi1DMA_LINUX35 r(hw::kSpiSlaveNewDevice);
    EXPECT_TRUE(log.Contains("Error: Can't open device /dev/spi_slave_atmel0"));
    log.Clear();
    EXPECT_LT(r.Open(), 0);
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"Can not open /dev/spi_slave_atmel0"});
    EXPECT_EQ(test::LevelOf(log, "Can not open"), wxLOG_Error);
    EXPECT_EQ(r.Descriptor(), -1);
    newDev.SetRefuseOpen(0);
    EXPECT_EQ(r.Open(), 0);
    EXPECT_TRUE(log.Contains("---- OPEN DEVICE -----"));
}

// The way the acquisition reads: into the free part of a 4096-byte buffer,
// the 0-3 bytes of an unfinished word carried in front of the next read.
TEST_F(Spi1Test, CarriedBytesJoinTheNextRead) {
    AttachStream(newDev);
    auto r = MakeSpi1Reader();
    r->Start();
    Gate(true);
    AdvanceBlocks(8);
    newDev.SetReadSizes({4095, 2, 4093, 1, 4094, 3, 4096, 5, 4091});

    WordChecker check;
    SampleCarry carry;
    std::uint8_t buf[kSpi1BlockBytes];
    size_t total = 0;
    std::vector<size_t> carried;
    for (int i = 0; i < 9; ++i) {
        size_t have = carry.PutInFront(buf);
        // The carried bytes take up the front of the buffer, so the read may ask only for the
        // rest. After the first read of 4095 bytes, 3 are carried; the next read adds 2, which
        // makes 5 bytes: one whole word and 1 byte to carry.
        int n = r->Read(buf + have, kSpi1BlockBytes - static_cast<int>(have), 73);
        ASSERT_GT(n, 0);
        size_t whole = carry.Split(buf, have + static_cast<size_t>(n));
        carried.push_back(carry.Count());
        check.Feed(buf, whole);
        total += whole;
    }
    EXPECT_EQ(carried, (std::vector<size_t>{3, 1, 2, 3, 0, 3, 0, 1, 0}));
    // Whole words plus the final carry must equal what the device handed out, so no byte was
    // dropped or counted twice.
    EXPECT_EQ(total + carry.Count(), newDev.BytesRead());
    EXPECT_GT(check.words, 3000u);
}

TEST_F(Spi1Test, OverrunThenRecoveryByStopCloseOpenReconfigure) {
    AttachStream(newDev);
    auto r = MakeSpi1Reader();
    r->Configure(64, 4096);
    r->Start();
    Gate(true);
    AdvanceBlocks(70); // more than the 64 blocks the driver queues
    std::uint8_t buf[4096];
    test::LogCapture log;
    EXPECT_EQ(r->Read(buf, sizeof buf, 73), -1);
    EXPECT_EQ(test::Said(log), std::vector<std::string>{"**** EIO - overrun detected"});
    EXPECT_EQ(r->Read(buf, sizeof buf, 73), -1); // stays failed until restarted
    EXPECT_EQ(test::Said(log).size(), 1u) << "the same failure again is counted, not said again";

    Gate(false);
    r->Stop();
    r->Close();
    EXPECT_EQ(r->Open(), 0);
    r->Reconfigure(64, 4096);
    r->Start();
    // The gate opens last, after the restarted reader is in place. The new WordChecker expects
    // channel 0 first, so the block read must begin at the start of a sample.
    Gate(true);
    AdvanceBlocks(1);
    EXPECT_EQ(r->Read(buf, sizeof buf, 73), 4096);
    WordChecker check;
    check.Feed(buf, 4096);
}

TEST_F(Spi1Test, NewerDriverReadFailuresAreReportedAndPassedOn) {
    AttachStream(newDev);
    auto r = MakeSpi1Reader();
    std::uint8_t buf[64];
    struct Case {
        int err;
        int result;
        const char* text;
    } cases[] = {
        {EIO, -1, "**** EIO - overrun detected"},
        {EFAULT, -1, "**** EFAULT"},
        {EINVAL, -1, "*****read error res=-1 err=22 "},
    };
    for (auto& c : cases) {
        newDev.FailReads(c.err, 1);
        test::LogCapture log;
        EXPECT_EQ(r->Read(buf, sizeof buf, 73), c.result);
        const std::vector<std::string> said = test::Said(log);
        ASSERT_EQ(said.size(), 1u) << c.text;
        // rfind with position 0 matches only at the start, so the line may go on after the
        // expected text.
        EXPECT_EQ(said[0].rfind(c.text, 0), 0u) << c.text;
        EXPECT_EQ(test::LevelOf(log, c.text), wxLOG_Error);
    }
    // The end of the stream returns 0 just as an empty queue does, but unlike the empty queue it
    // is logged.
    newDev.InjectEof(1);
    test::LogCapture log;
    EXPECT_EQ(r->Read(buf, sizeof buf, 73), 0);
    ASSERT_EQ(test::Said(log).size(), 1u);
    EXPECT_EQ(test::Said(log)[0].rfind("***** EOF 0 SSA_STOPPED (err=", 0), 0u);
}

TEST_F(Spi1Test, FlushDiscardsAndReadBlockGathersWholeLengths) {
    AttachStream(newDev);
    auto r = MakeSpi1Reader();
    Gate(true);
    AdvanceBlocks(3);
    // Three blocks are due after 205 ms, when 12300 bytes have been produced. While the gate is
    // open only whole blocks are queued, so the last 12 bytes don't show.
    EXPECT_EQ(newDev.QueuedBytes(), 3u * 4096);
    EXPECT_EQ(r->Flush(), 0);
    EXPECT_EQ(newDev.QueuedBytes(), 0u);

    AdvanceBlocks(1);
    EXPECT_EQ(read_block(r->Descriptor(), nullptr, 0), 0); // discards first
    EXPECT_EQ(newDev.QueuedBytes(), 0u);

    // On a blocking descriptor the whole length comes together from several blocks.
    int fd = sysio::Open(hw::kSpiSlaveNewDevice, O_RDWR);
    ASSERT_GE(fd, 0);
    std::atomic<bool> finished{false};
    // The producer advances the clock only once the read is waiting on it. The finished flag lets
    // it go on if the read returns without ever waiting.
    std::thread producer([&] {
        EXPECT_TRUE(test::Eventually([&] { return finished || WaitsOnTheClock(); }));
        clock.Advance(std::chrono::seconds(1)); // 60000 bytes
    });
    std::vector<std::uint8_t> big(10000);
    // 10000 bytes need three blocks of 4096. The check must not be a fatal one: leaving the test
    // here would destroy a thread that has not been joined, which ends the program.
    EXPECT_EQ(read_block(fd, big.data(), big.size()), 10000);
    finished = true;
    producer.join();
    sysio::Close(fd);
}

TEST_F(Spi1Test, OlderDriverCommandsAndBlockingReads) {
    AttachStream(oldDev);
    Spi1DMA r(hw::kSpiSlaveOldDevice);
    ASSERT_GE(r.Descriptor(), 0);
    EXPECT_TRUE(r.IsDeviceValid());
    EXPECT_EQ(r.Configure(64, 4096), 0);
    EXPECT_EQ(r.Start(), 0);
    Gate(true);
    EXPECT_TRUE(oldDev.Streaming());

    // Nothing yet: the read waits in the driver for the next block.
    std::atomic<bool> finished{false};
    std::thread advancer([&] {
        EXPECT_TRUE(test::Eventually([&] { return finished || WaitsOnTheClock(); }));
        AdvanceBlocks(1);
    });
    std::uint8_t buf[4096];
    EXPECT_EQ(r.Read(buf, sizeof buf, 73), 4096);
    finished = true;
    advancer.join();

    test::LogCapture log;
    EXPECT_EQ(r.PrintInfo(), 0);
    EXPECT_TRUE(log.Contains("Spi1DMA:RX-INFO"));
    EXPECT_TRUE(log.Contains("USER_RD_COUNT =  4096"));

    // Going idle: gate closed, the partial block is handed over, then flushed and stopped.
    AdvanceBlocks(2);
    // The clock now stands 225 ms after the gate opened, which makes 13500 bytes, 1212 more than
    // three whole blocks. Closing the gate hands over that rest, so the queue is no multiple of
    // 4096.
    clock.Advance(std::chrono::milliseconds(20));
    Gate(false);
    EXPECT_EQ(oldDev.QueuedBytes() % 4096 != 0, true);
    EXPECT_EQ(r.Flush(), 0);
    EXPECT_EQ(oldDev.QueuedBytes(), 0u);
    EXPECT_EQ(r.Stop(), 0);
    EXPECT_FALSE(oldDev.Streaming());
    EXPECT_EQ(r.Read(buf, sizeof buf, 73), 0); // no stream coming: empty, not hung

    // Close gives -1 here and on the repeated call, so the released handle is what shows that it
    // worked.
    EXPECT_EQ(r.Close(), -1);
    EXPECT_EQ(oldDev.OpenHandles(), 0);
    EXPECT_EQ(r.Close(), -1); // closed: nothing sent
    EXPECT_LT(r.Start(), 0);  // the invalid descriptor reaches the system
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Spi1Test, OlderDriverOpenFailureIsPrinted) {
    test::LogCapture log;
    Spi1DMA r(hw::kSpiSlaveOldDevice);
    // No slave is attached, so the node does not exist and the error number is 2, ENOENT. The
    // constructor logs this once and leaves an object that reports itself invalid.
    EXPECT_EQ(test::Said(log),
              std::vector<std::string>{"spi1DMA:*** Error: Can not open device /dev/atmel_spi_slave.0 ErrNo=2"});
    EXPECT_EQ(test::LevelOf(log, "spi1DMA:"), wxLOG_Error);
    EXPECT_LT(r.Descriptor(), 0);
    EXPECT_FALSE(r.IsDeviceValid());
}

} // namespace
} // namespace korvalin
