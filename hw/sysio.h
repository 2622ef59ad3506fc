#ifndef KORVALIN_HW_SYSIO_H
#define KORVALIN_HW_SYSIO_H

// The system-call seam. Every access of the drivers to device files (spidev,
// the SPI-slave stream, the FPGA configuration device, i2c-dev, sysfs GPIO
// files, serial lines, uinput) goes through these calls, never straight to libc.
// The device backend passes them to libc; the simulated backend routes the
// paths of the instrument's devices to simulated device objects and lets every
// other path fall through to libc. Driver code is the same in both modes: the
// same ioctl numbers, the same transfer layouts, the same termios settings.
//
// Results follow the libc conventions: -1 with errno set on failure.

#include "core/clock.h"
#include "core/scoped_install.h"
#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvalin::sysio {

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Read(int fd, void* buf, size_t count) = 0;
    virtual ssize_t Write(int fd, const void* buf, size_t count) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int Poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) = 0;
    virtual off_t Seek(int fd, off_t offset, int whence) = 0;
    virtual bool Exists(const std::string& path) = 0;
};

// The calls the drivers use; they go to the backend in force.
int Open(const std::string& path, int flags, mode_t mode = 0);
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t count);
ssize_t Write(int fd, const void* buf, size_t count);
int Ioctl(int fd, unsigned long request, void* arg);
// For ioctls whose argument is a plain integer (TIOCMBIS-style calls pass a pointer).
int Ioctl(int fd, unsigned long request, unsigned long arg);
int Poll(struct pollfd* fds, nfds_t nfds, int timeoutMs);
// lseek(2): a sysfs value file is read again from its start after each of
// its change events.
off_t Seek(int fd, off_t offset, int whence);
bool Exists(const std::string& path);

// The backend in force (the libc backend until another is installed).
Backend& Get();
// The backend start-up or a test installed; none: the libc backend.
inline Seam<Backend> g_backendSeam;

// The libc backend.
Backend& Libc();

// ---------------------------------------------------------------------------
// Simulated backend.

// One simulated device file. Each Open of its path makes a handle; the backend
// gives the caller a real file descriptor number reserved for that handle, so
// numbers never collide with real files. All calls on such a descriptor come
// here. Implementations are thread-safe: drivers may read on one thread while
// another writes.
class SimDevice {
public:
    virtual ~SimDevice() = default;
    // Returns a handle id >= 0, or -errno to refuse the open.
    virtual int OnOpen(const std::string& path, int flags) { (void)path; (void)flags; return 0; }
    virtual void OnClose(int handle) { (void)handle; }
    // Results: >= 0 count, or -errno.
    virtual ssize_t OnRead(int handle, void* buf, size_t count) { (void)handle; (void)buf; (void)count; return -22; }
    virtual ssize_t OnWrite(int handle, const void* buf, size_t count) { (void)handle; (void)buf; (void)count; return -22; }
    virtual int OnIoctl(int handle, unsigned long request, void* arg) { (void)handle; (void)request; (void)arg; return -25; }
    // The poll events (POLLIN, POLLOUT, POLLPRI, POLLERR…) that are ready now.
    virtual short OnPoll(int handle, short events) { (void)handle; return events & (POLLIN | POLLOUT); }
    // A handle whose poll events change only by calls on the simulated board
    // or at instants on the program clock (a control line's edge) says so:
    // it returns the next instant at which its events change by themselves
    // (Clock::kNoDeadline: none), and a poll on such handles alone waits on
    // the program clock, to its time-out or that instant, whichever comes
    // first. Other handles (std::nullopt) are asked again in short slices.
    virtual std::optional<Clock::TimePoint> OnPollChangeAt(int handle)
    {
        (void)handle;
        return std::nullopt;
    }
    // Result: the new offset, or -errno.
    virtual off_t OnSeek(int handle, off_t offset, int whence)
    {
        (void)handle; (void)offset; (void)whence;
        return -ESPIPE;
    }
};

// A peer on the master side of a pseudo-terminal: the simulated selector chain,
// the extender units, the GPS receiver. The backend opens the pty when a driver
// opens the serial path and hands the driver the slave side, so termios, poll
// and time-outs are the kernel's own.
//
// The bytes on their way across the pty (written by one side, not yet taken by
// the other) hold a test's manual clock (HoldManualClocks): the kernel hands
// them over on its own time, and a clock moved meanwhile would make an answer
// look late. Peers read and write the master through ReadLine and WriteLine
// so the count stays right.
class SerialTraffic {
public:
    ~SerialTraffic();
    void ToPeer(long delta) { Add(m_toPeer, delta); }
    void ToDriver(long delta) { Add(m_toDriver, delta); }
    void ClearToPeer() { ToPeer(-(1L << 40)); }
    void ClearToDriver() { ToDriver(-(1L << 40)); }
    // A peer that sleeps on the clock before it answers (a slow unit) reads
    // nothing meanwhile: bytes sent to it then wait for the clock, not the
    // other way round.
    void SetPeerBusy(bool busy);
    // Bytes on their way to the peer: written by the driver, not yet taken
    // by the peer (none while it is busy: a slow unit has them already).
    long QueuedToPeer();

private:
    void Add(long& count, long delta);
    void Rehold();
    long QueuedToPeerLocked() const { return m_peerBusy ? 0 : m_toPeer; } // m_mutex held
    std::mutex m_mutex;
    long m_toPeer = 0;
    long m_toDriver = 0;
    long m_held = 0;
    bool m_peerBusy = false;
};

class SerialPeer {
public:
    virtual ~SerialPeer() = default;
    // Called with the master descriptor (owned by the backend) each time the
    // driver opens the path; the peer starts serving it.
    virtual void Attach(int masterFd) = 0;
    // Called before the backend closes the master (the driver closed the slave).
    virtual void Detach() = 0;
    // Set by the backend before Attach.
    void SetTraffic(std::shared_ptr<SerialTraffic> traffic) { m_traffic = std::move(traffic); }

protected:
    // read(2) and write(2) on the master, counted on the line's traffic. A
    // peer calls ReadLine when it is a clock party about to handle the bytes,
    // and WriteLine for every answer.
    ssize_t ReadLine(int masterFd, void* buf, size_t count);
    ssize_t WriteLine(int masterFd, const void* buf, size_t count);
    // Around a sleep on the clock during which the peer reads nothing.
    void SetBusy(bool busy)
    {
        if (m_traffic)
            m_traffic->SetPeerBusy(busy);
    }

private:
    std::shared_ptr<SerialTraffic> m_traffic;
};

class SimBackend : public Backend {
public:
    SimBackend();
    ~SimBackend() override;
    const char* Name() const override { return "sim"; }

    // Routes an exact path to a device (not owned; must outlive the backend's use).
    void AddDevice(const std::string& path, SimDevice* dev);
    // Routes every path that starts with prefix (sysfs trees).
    void AddDevicePrefix(const std::string& prefix, SimDevice* dev);
    void RemoveDevice(const std::string& path);
    // Routes a serial device path to a pseudo-terminal served by peer (not owned).
    void AddSerialPeer(const std::string& path, SerialPeer* peer);
    void RemoveSerialPeer(const std::string& path);
    // A line without RS-485 mode (a plain UART or USB adapter): the RS-485
    // ioctls fail there as the kernel's own do. Lines have the mode by default.
    void SetSerialRs485(const std::string& path, bool available);

    int Open(const std::string& path, int flags, mode_t mode) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buf, size_t count) override;
    ssize_t Write(int fd, const void* buf, size_t count) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    int Poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) override;
    off_t Seek(int fd, off_t offset, int whence) override;
    bool Exists(const std::string& path) override;

    // Wakes pollers so that they ask the simulated devices again (a device
    // calls it when it has become readable, or its events have changed).
    void NotifyReadable();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Installs a backend for a scope (tests).
using ScopedBackend = ScopedInstall<g_backendSeam>;

} // namespace korvalin::sysio

#endif
