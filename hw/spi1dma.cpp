/*
 * Puts two SPI-slave drivers behind one set of calls, so a caller need not know which is present;
 * the factory picks one by looking for the older driver's device node. The older reader turns
 * commands into ioctls on a descriptor opened at construction. The newer one works through open,
 * read and a zero-length write, and answers the start, stop and configuration calls with 0.
 * Callers pass received bytes through the carry helper at the end, which keeps words aligned when
 * a read stops inside one.
 */
#include "hw/spi1dma.h"
#include "core/log_setup.h"
#include "core/repeat_report.h"

#include "hw/board_ioctl.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#define wxLOG_COMPONENT "hw/spi1dma"

namespace korvalin {
namespace {

const char* const kTraceAcq = "Acq";

} // namespace

// --- older driver ------------------------------------------------------------

Spi1DMA::Spi1DMA(const char* path) : Spi1(path) { Open(); }

Spi1DMA::~Spi1DMA() { Close(); }

int Spi1DMA::Open() {
    m_fd = sysio::Open(m_path, O_RDWR);
    if (m_fd < 0)
        ZEL_LOG_REPEATABLE(wxLOG_Error, "spi1DMA:*** Error: Can not open device %s ErrNo=%d", m_path, errno);
    return m_fd;
}

// The release ioctl needs the descriptor, so it comes before the close. Setting m_fd to -1 makes a
// second call, such as the destructor's after an explicit Close, skip both steps.
int Spi1DMA::Close() {
    if (m_fd >= 0) {
        sysio::Ioctl(m_fd, hw::kSpiSlaveRelease, 0UL);
        sysio::Close(m_fd);
    }
    m_fd = -1;
    return -1;
}

int Spi1DMA::Start() { return sysio::Ioctl(m_fd, hw::kSpiSlaveStart, 0UL); }
int Spi1DMA::Stop() { return sysio::Ioctl(m_fd, hw::kSpiSlaveStop, nullptr); }
int Spi1DMA::Flush() { return sysio::Ioctl(m_fd, hw::kSpiSlaveFlush, nullptr); }

int Spi1DMA::Read(void* buffer, int count, int /*fillTimeMs*/) {
    // A negative count becomes 0, since the cast to size_t would otherwise turn it into a huge
    // length. The driver's result goes back as it is, with errno left for the caller.
    return static_cast<int>(sysio::Read(m_fd, buffer, count < 0 ? 0 : static_cast<size_t>(count)));
}

int Spi1DMA::PrintInfo() {
    hw::SpiSlaveRxInfo info{};
    int res = sysio::Ioctl(m_fd, hw::kSpiSlaveGetRxInfo, &info);
    if (res < 0) {
        wxLogDebug("Spi1DMA:ATMEL_SPI_SLAVE_GET_RXINFO Error %d", res);
        return res;
    }
    wxLogDebug("Spi1DMA:RX-INFO");
    wxLogDebug("SPI_RX_COUNT  = %5d", static_cast<int>(info.spiRxCount));
    wxLogDebug("USER_RD_COUNT = %5d", static_cast<int>(info.userRdCount));
    wxLogDebug("user rd_buf= %d, rd_offs = %d", info.rdBuf, info.rdOffs);
    wxLogDebug("ma_rpr = %d, dma_rnpr = %d", info.dmaRpr, info.dmaRnpr);
    wxLogDebug("SPI_SR = %08xh", info.spiSr);
    return res;
}

int Spi1DMA::Configure(int bufferCount, int bufferBytes) {
    int args[2] = {bufferCount, bufferBytes};
    return sysio::Ioctl(m_fd, hw::kSpiSlaveSetBuffers, args);
}

// Buffers already held are released before new ones are requested; the descriptor stays open
// throughout.
int Spi1DMA::Reconfigure(int bufferCount, int bufferBytes) {
    if (m_fd >= 0)
        sysio::Ioctl(m_fd, hw::kSpiSlaveRelease, 0UL);
    return Configure(bufferCount, bufferBytes);
}

bool Spi1DMA::IsDeviceValid() { return sysio::Exists(m_path); }

// --- newer driver ------------------------------------------------------------

Spi1DMA_LINUX35::Spi1DMA_LINUX35(const char* path) : Spi1(path) {
    // Only a probe that logs an unusable device early. The descriptor is closed again at once and
    // m_fd stays -1, so Open must still be called before Read.
    int fd = sysio::Open(m_path, O_RDWR);
    if (fd < 0)
        wxLogDebug("Error: Can't open device %s", m_path);
    else
        sysio::Close(fd);
}

Spi1DMA_LINUX35::~Spi1DMA_LINUX35() {
    if (m_fd >= 0)
        sysio::Close(m_fd);
}

int Spi1DMA_LINUX35::Open() {
    wxLogTrace(kTraceAcq, "---- OPEN DEVICE -----");
    // With O_NONBLOCK an empty queue fails with EAGAIN instead of stalling the caller, and Read
    // reports that as 0 bytes.
    m_fd = sysio::Open(m_path, O_RDWR | O_NONBLOCK);
    if (m_fd < 0) {
        wxLogError("Can not open %s", m_path);
        m_fd = -1;
        return -1;
    }
    return 0;
}

int Spi1DMA_LINUX35::Close() {
    wxLogTrace(kTraceAcq, "---- CLOSE DEVICE -----");
    if (m_fd >= 0)
        sysio::Close(m_fd);
    m_fd = -1;
    return 0;
}

int Spi1DMA_LINUX35::Start() {
    wxLogTrace(kTraceAcq, "---- START DATASTREAM -----");
    return 0;
}

int Spi1DMA_LINUX35::Stop() {
    wxLogTrace(kTraceAcq, "---- STOP DATASTREAM -----");
    return 0;
}

int Spi1DMA_LINUX35::Flush() {
    wxLogTrace(kTraceAcq, "---- FLUSH DATASTREAM -----");
    // The zero-length write is itself the flush command; no data is transferred.
    return static_cast<int>(sysio::Write(m_fd, "", 0));
}

int Spi1DMA_LINUX35::Read(void* buffer, int count, int /*fillTimeMs*/) {
    ssize_t res = sysio::Read(m_fd, buffer, count < 0 ? 0 : static_cast<size_t>(count));
    if (res > 0)
        return static_cast<int>(res);
    // Saved before any logging, because later library calls may overwrite errno.
    int err = errno;
    // End of stream is logged but returns 0, just like an empty queue, so the return value alone
    // does not tell the two apart.
    if (res == 0) {
        ZEL_LOG_REPEATABLE(wxLOG_Error, "***** EOF %d SSA_STOPPED (err=%d %s)", static_cast<int>(res), err,
                           ErrnoText(err).c_str());
        return 0;
    }
    // Nothing queued yet is normal when polling, so it is not logged.
    if (err == EAGAIN || err == EWOULDBLOCK)
        return 0;
    if (err == EIO)
        ZEL_LOG_REPEATABLE(wxLOG_Error, "**** EIO - overrun detected");
    else if (err == EFAULT)
        ZEL_LOG_REPEATABLE(wxLOG_Error, "**** EFAULT");
    else
        ZEL_LOG_REPEATABLE(wxLOG_Error, "*****read error res=%d err=%d %s", static_cast<int>(res), err,
                           ErrnoText(err).c_str());
    return static_cast<int>(res);
}

int Spi1DMA_LINUX35::PrintInfo() { return 0; }
int Spi1DMA_LINUX35::Configure(int, int) { return 0; }
int Spi1DMA_LINUX35::Reconfigure(int, int) { return 0; }

bool Spi1DMA_LINUX35::IsDeviceValid() {
    wxLogDebug("Spi1DMA_LINUX35::IsDeviceValid() %s", m_path);
    return sysio::Exists(m_path);
}

// The descriptor must be in blocking mode: EAGAIN is treated here like other failures and ends the
// loop. A failure never gives a negative result, only the count collected so far, so callers
// compare it with length.
ssize_t read_block(int fd, void* buffer, size_t length) {
    wxLogDebug("reading %zu bytes (blocking)", length);
    sysio::Write(fd, "", 0);
    auto* p = static_cast<std::uint8_t*>(buffer);
    size_t got = 0;
    while (got < length) {
        ssize_t n = sysio::Read(fd, p + got, length - got);
        if (n == 0) {
            wxLogDebug("EOF");
            break;
        }
        if (n < 0) {
            int err = errno;
            // A signal interrupted the read before any data came, so the same remainder is
            // requested again.
            if (err == EINTR)
                continue;
            wxLogDebug("read failed");
            if (err == EIO)
                wxLogDebug("overrun detected");
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Constructing the older reader already tries to open its node, so it needs no Open call here. If
// the node is absent, that reader is replaced. A failed Open on the newer one still returns an
// object, with Descriptor() at -1.
std::unique_ptr<Spi1> MakeSpi1Reader() {
    std::unique_ptr<Spi1> r = std::make_unique<Spi1DMA>(hw::kSpiSlaveOldDevice);
    if (!r->IsDeviceValid()) {
        r = std::make_unique<Spi1DMA_LINUX35>(hw::kSpiSlaveNewDevice);
        r->Open();
    }
    return r;
}

// --- carried bytes -------------------------------------------------------------

size_t SampleCarry::PutInFront(std::uint8_t* dst) const {
    std::memcpy(dst, m_bytes, m_count);
    return m_count;
}

// Replaces the previous carry, so the old bytes must already be at the front of buf. With total
// 4098, 4098 % 4 leaves 2 bytes to carry, 4096 is returned, and bytes 4096 and 4097 go to the
// front of the next read. The remainder is at most 3, which is the size of m_bytes.
size_t SampleCarry::Split(const std::uint8_t* buf, size_t total) {
    m_count = total % 4;
    size_t whole = total - m_count;
    std::memcpy(m_bytes, buf + whole, m_count);
    return whole;
}

} // namespace korvalin
