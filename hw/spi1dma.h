#ifndef KORVALIN_HW_SPI1DMA_H
#define KORVALIN_HW_SPI1DMA_H

// Readers of the receiver's sample stream from the SPI-slave DMA device. The
// stream is a plain sequence of 32-bit little-endian sample words; a read may
// end inside a word, and the caller carries the 0 to 3 bytes of an unfinished
// word into the next read (SampleCarry). Whether words flow at all is decided
// by the FPGA's stream gate (FPGAReg::Spi1).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace korvalin {

class Spi1 {
public:
    explicit Spi1(const char* path) : m_path(path) {}
    virtual ~Spi1() = default;
    Spi1(const Spi1&) = delete;
    Spi1& operator=(const Spi1&) = delete;

    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    // Bytes placed in buffer (0 when nothing was there), negative on failure.
    // fillTimeMs, the time a buffer is expected to take, is not used by the drivers.
    virtual int Read(void* buffer, int count, int fillTimeMs) = 0;
    virtual int Flush() = 0;
    virtual int PrintInfo() = 0;
    virtual int Configure(int bufferCount, int bufferBytes) = 0;
    virtual int Reconfigure(int bufferCount, int bufferBytes) = 0;
    virtual bool IsDeviceValid() = 0;

    const char* Path() const { return m_path; }
    int Descriptor() const { return m_fd; }

protected:
    const char* m_path; // lives as long as the program; not owned
    int m_fd = -1;
};

// Older driver: commands by ioctl, blocking reads. Opened by its constructor.
class Spi1DMA : public Spi1 {
public:
    explicit Spi1DMA(const char* path);
    ~Spi1DMA() override;
    int Open() override;
    int Close() override;
    int Start() override;
    int Stop() override;
    int Read(void* buffer, int count, int fillTimeMs) override;
    int Flush() override;
    int PrintInfo() override;
    int Configure(int bufferCount, int bufferBytes) override;
    int Reconfigure(int bufferCount, int bufferBytes) override;
    bool IsDeviceValid() override;
};

// Newer driver: non-blocking reads, a zero-byte write discards the queue,
// overruns come back as EIO. Closed after construction until Open.
class Spi1DMA_LINUX35 : public Spi1 {
public:
    explicit Spi1DMA_LINUX35(const char* path);
    ~Spi1DMA_LINUX35() override;
    // Negative when the device cannot be opened.
    int Open() override;
    int Close() override;
    int Start() override;
    int Stop() override;
    int Read(void* buffer, int count, int fillTimeMs) override;
    int Flush() override;
    int PrintInfo() override;
    int Configure(int bufferCount, int bufferBytes) override;
    int Reconfigure(int bufferCount, int bufferBytes) override;
    bool IsDeviceValid() override;
};

// Blocking whole-length read on the newer driver after discarding its queue;
// fewer bytes when the stream ends or fails.
ssize_t read_block(int fd, void* buffer, size_t length);

// The reader for this board: the older driver when its node exists, else the
// newer one, opened. The caller configures it (Configure(64, 4096)).
std::unique_ptr<Spi1> MakeSpi1Reader();

// Bytes per device block and per sample buffer.
constexpr int kSpi1BlockBytes = 4096;
constexpr int kSpi1BlockCount = 64;

// The 0 to 3 bytes of a sample word left unfinished at the end of a read.
class SampleCarry {
public:
    // Copies the carried bytes to the start of dst; returns their count.
    size_t PutInFront(std::uint8_t* dst) const;
    // After a read: total valid bytes in buf (carried ones included). Keeps the
    // bytes of the unfinished word and returns the count of whole-word bytes.
    size_t Split(const std::uint8_t* buf, size_t total);
    void Clear() { m_count = 0; }
    size_t Count() const { return m_count; }

private:
    std::uint8_t m_bytes[3] = {};
    size_t m_count = 0;
};

} // namespace korvalin

#endif
