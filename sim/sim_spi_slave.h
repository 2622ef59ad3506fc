#ifndef KORVALIN_SIM_SIM_SPI_SLAVE_H
#define KORVALIN_SIM_SIM_SPI_SLAVE_H

// The simulated SPI-slave DMA stream device, in either driver generation:
// the older one ("/dev/atmel_spi_slave.0": start, stop, flush, buffer set-up
// and receive information by ioctl, blocking reads) or the newer one
// ("/dev/spi_slave_atmel0": streams while open, non-blocking reads with EAGAIN,
// a zero-byte write discards the queue, an overrun reads as EIO).
//
// While the driver streams and the FPGA's stream gate is open, samples are
// produced at the board's sample rate on the program clock, built by a
// SampleWordGenerator from the enabled converter channels, the current phase
// mark and a SampleSource. They become readable a whole DMA block at a time
// (the rest of a block when the gate closes). More than the driver's queue
// holds is an overrun: the queue is dropped and reads fail with EIO until the
// queue is flushed, the driver reset or the device opened anew.
//
// Injectable: read errors of any errno, end-of-stream reads, overruns, read
// sizes that split words, refused opens.

#include "core/clock.h"
#include "hw/sysio.h"
#include "sim/sample_words.h"
#include "sim/sim_fpga_state.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace korvalin::sim {

class SimSpiSlave : public sysio::SimDevice {
public:
    enum class Driver { Old, New };

    SimSpiSlave(SimFpgaState& state, Driver driver);
    ~SimSpiSlave() override;

    // Routes this driver's node of backend to the device.
    void Attach(sysio::SimBackend& backend);
    void Detach(sysio::SimBackend& backend);
    const char* Path() const;

    // Values of the samples (not owned; null: DefaultSource()).
    void SetSource(SampleSource* source);
    ConstantSampleSource& DefaultSource() { return m_defaultSource; }

    // Queue of the newer driver (the older one takes it from its ioctl).
    void SetQueue(int blocks, int blockBytes);

    // A scripted stream: the bytes become readable at once, after what is
    // queued, as if the DMA had delivered them; sample production is not
    // involved. Only while the device is open (opening it anew empties it).
    void Feed(const void* bytes, size_t count);

    // Faults.
    void FailReads(int err, int count);
    void InjectEof(int count);
    void ForceOverrun();
    // Each read hands over at most the next size of the pattern (cycled); empty: no limit.
    void SetReadSizes(std::vector<size_t> pattern);
    void SetRefuseOpen(int err);

    // What the device holds and did (each brings production up to now first).
    size_t QueuedBytes();
    // Produces the samples due by now, with the state as it is.
    void ProduceUntilNow();
    std::uint64_t BytesProduced();
    std::uint64_t BytesRead();
    bool Overrun();
    bool Streaming();
    int BlockCount();
    int BlockBytes();
    int OpenHandles();

    int OnOpen(const std::string& path, int flags) override;
    void OnClose(int handle) override;
    ssize_t OnRead(int handle, void* buf, size_t count) override;
    ssize_t OnWrite(int handle, const void* buf, size_t count) override;
    int OnIoctl(int handle, unsigned long request, void* arg) override;
    short OnPoll(int handle, short events) override;

private:
    using Lock = std::unique_lock<std::mutex>;
    void OnStateChange(bool after);
    void CatchUp(Clock::TimePoint now);
    void Refresh(Clock::TimePoint now);
    void Discard();
    size_t Available() const { return m_queue.size() - m_head; }
    void Compact();
    Clock::TimePoint NextBlockTime() const;

    SimFpgaState& m_state;
    const Driver m_driver;
    int m_listener = 0;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    SampleWordGenerator m_gen;
    ConstantSampleSource m_defaultSource;
    SampleSource* m_source = nullptr;

    // Driver.
    std::map<int, bool> m_handles; // handle -> non-blocking
    int m_nextHandle = 0;
    bool m_started = false; // older driver: Start given
    int m_blocks = 64;
    int m_blockBytes = 4096;

    // Production, as of the last refresh.
    bool m_running = false;
    SampleFrame m_frame;
    double m_rate = 0;
    Clock::TimePoint m_anchor{};
    std::uint64_t m_emitted = 0;     // samples since m_anchor
    std::uint64_t m_sampleIndex = 0; // samples since the driver started
    std::vector<std::uint8_t> m_partial; // the DMA block being filled
    std::vector<std::uint8_t> m_queue;   // whole blocks, readable from m_head
    size_t m_head = 0;
    bool m_overrun = false;
    std::uint64_t m_produced = 0;
    std::uint64_t m_read = 0;

    // Faults.
    int m_failErr = 0;
    int m_failCount = 0;
    int m_eofCount = 0;
    std::vector<size_t> m_readSizes;
    size_t m_readSizeIndex = 0;
    int m_refuseOpen = 0;
};

} // namespace korvalin::sim

#endif
