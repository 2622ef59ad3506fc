#include "hw/sysio.h"

#include "core/clock.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace korvalin::sysio {

// ---------------------------------------------------------------------------
// libc backend

namespace {

class LibcBackend : public Backend {
public:
    const char* Name() const override { return "device"; }
    int Open(const std::string& path, int flags, mode_t mode) override
    {
        return ::open(path.c_str(), flags, mode);
    }
    int Close(int fd) override { return ::close(fd); }
    ssize_t Read(int fd, void* buf, size_t count) override { return ::read(fd, buf, count); }
    ssize_t Write(int fd, const void* buf, size_t count) override { return ::write(fd, buf, count); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    int Poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) override { return ::poll(fds, nfds, timeoutMs); }
    off_t Seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
    bool Exists(const std::string& path) override
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
};

} // namespace

Backend& Libc()
{
    static LibcBackend libc;
    return libc;
}

Backend& Get()
{
    Backend* b = g_backendSeam.Get();
    return b ? *b : Libc();
}

int Open(const std::string& path, int flags, mode_t mode) { return Get().Open(path, flags, mode); }
int Close(int fd) { return Get().Close(fd); }
ssize_t Read(int fd, void* buf, size_t count) { return Get().Read(fd, buf, count); }
ssize_t Write(int fd, const void* buf, size_t count) { return Get().Write(fd, buf, count); }
int Ioctl(int fd, unsigned long request, void* arg) { return Get().Ioctl(fd, request, arg); }
int Ioctl(int fd, unsigned long request, unsigned long arg)
{
    return Get().Ioctl(fd, request, reinterpret_cast<void*>(arg));
}
int Poll(struct pollfd* fds, nfds_t nfds, int timeoutMs) { return Get().Poll(fds, nfds, timeoutMs); }
off_t Seek(int fd, off_t offset, int whence) { return Get().Seek(fd, offset, whence); }
bool Exists(const std::string& path) { return Get().Exists(path); }

// ---------------------------------------------------------------------------
// Simulated backend

namespace {

// One open handle of a simulated device. The descriptor number is an eventfd
// held open for the life of the handle, so the kernel never hands the same
// number to a real file while the handle is open.
struct SimHandle {
    SimDevice* device = nullptr;
    int handle = 0;
};

// A serial path served by a peer on a pseudo-terminal. All driver opens of the
// path share one pty, as they would share one real line; the peer is attached
// while at least one slave descriptor is open.
struct SerialRoute {
    SerialPeer* peer = nullptr;
    int masterFd = -1;
    std::string slavePath;
    int openCount = 0;
    // Line state that a pty does not keep but serial drivers set and read back.
    struct serial_rs485 rs485 {};
    bool hasRs485 = true;
    int modemLines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    std::shared_ptr<SerialTraffic> traffic = std::make_shared<SerialTraffic>();
};

// The eventfd a polling thread sleeps on; NotifyReadable writes to it.
struct PollWaker {
    int fd = -1;
    PollWaker() { fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~PollWaker()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void Drain() const
    {
        uint64_t v;
        while (::read(fd, &v, sizeof v) == sizeof v) {
        }
    }
};

ssize_t FromDeviceResult(ssize_t r)
{
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return r;
}

bool IsRealClock()
{
    return &GetClock() == &RealClock();
}

} // namespace

struct SimBackend::Impl {
    std::mutex mutex;
    // Serialises opens and closes of serial paths, held across Attach and
    // Detach (never while the table mutex is held, so peers may call back).
    std::mutex serialMutex;
    std::map<std::string, SimDevice*> exact;
    std::map<std::string, SimDevice*> prefixes;
    std::map<std::string, SerialRoute> serial;     // by path
    std::map<int, SimHandle> handles;              // by reserved descriptor
    std::map<int, std::string> slaves;             // pty slave descriptor -> serial path
    std::vector<int> wakers;                       // eventfds of threads inside Poll
    // Polls on the program clock (handles that know when their events
    // change) wait here; NotifyReadable counts up and wakes them.
    std::mutex clockWaitMutex;
    std::condition_variable clockWaitChanged;
    std::uint64_t notifications = 0;

    // Longest matching prefix, or nullptr. Caller holds the mutex.
    SimDevice* FindPrefix(const std::string& path) const
    {
        SimDevice* best = nullptr;
        size_t bestLen = 0;
        for (const auto& [prefix, dev] : prefixes) {
            if (prefix.size() >= bestLen && path.compare(0, prefix.size(), prefix) == 0) {
                best = dev;
                bestLen = prefix.size();
            }
        }
        return best;
    }

    bool LookupHandle(int fd, SimHandle& out)
    {
        std::lock_guard<std::mutex> lk(mutex);
        auto it = handles.find(fd);
        if (it == handles.end())
            return false;
        out = it->second;
        return true;
    }

    int OpenSerial(const std::string& path, int flags);
    int CloseSlave(int fd);
    // The traffic count of the line a slave descriptor is on, or none.
    std::shared_ptr<SerialTraffic> TrafficOf(int fd)
    {
        std::lock_guard<std::mutex> lk(mutex);
        auto s = slaves.find(fd);
        if (s == slaves.end())
            return nullptr;
        auto it = serial.find(s->second);
        return it != serial.end() ? it->second.traffic : nullptr;
    }
    bool SerialIoctl(int fd, unsigned long request, void* arg, int& result);
};

SerialTraffic::~SerialTraffic()
{
    ClearToPeer();
    ClearToDriver();
}

void SerialTraffic::Add(long& count, long delta)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    count = std::max(0L, count + delta); // a flush or a late answer may leave less than counted
    Rehold();
}

void SerialTraffic::SetPeerBusy(bool busy)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_peerBusy = busy;
    Rehold();
}

long SerialTraffic::QueuedToPeer()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return QueuedToPeerLocked();
}

void SerialTraffic::Rehold()
{
    const long want = QueuedToPeerLocked() + m_toDriver;
    HoldManualClocks(want - m_held);
    m_held = want;
}

ssize_t SerialPeer::ReadLine(int masterFd, void* buf, size_t count)
{
    ssize_t r = ::read(masterFd, buf, count);
    if (r > 0 && m_traffic)
        m_traffic->ToPeer(-r);
    return r;
}

ssize_t SerialPeer::WriteLine(int masterFd, const void* buf, size_t count)
{
    if (m_traffic)
        m_traffic->ToDriver(static_cast<long>(count));
    ssize_t r = ::write(masterFd, buf, count);
    if (m_traffic && r < static_cast<ssize_t>(count))
        m_traffic->ToDriver(-(static_cast<long>(count) - std::max<ssize_t>(r, 0)));
    return r;
}

SimBackend::SimBackend() : m_impl(std::make_unique<Impl>()) {}

SimBackend::~SimBackend()
{
    // Descriptors that drivers still hold stay open: their later Close falls
    // through to libc and releases them, where closing them here could close
    // a number the kernel has meanwhile given to another file. Peers are
    // detached, since they may not outlive the backend.
    std::vector<std::pair<SerialPeer*, int>> masters;
    {
        std::lock_guard<std::mutex> lk(m_impl->mutex);
        for (auto& [path, route] : m_impl->serial) {
            (void)path;
            if (route.masterFd >= 0)
                masters.emplace_back(route.peer, route.masterFd);
        }
    }
    for (auto& [peer, master] : masters) {
        peer->Detach();
        ::close(master);
        peer->SetTraffic(nullptr);
    }
    for (auto& [path, route] : m_impl->serial) {
        (void)path;
        route.traffic->ClearToPeer();
        route.traffic->ClearToDriver();
    }
}

void SimBackend::AddDevice(const std::string& path, SimDevice* dev)
{
    std::lock_guard<std::mutex> lk(m_impl->mutex);
    m_impl->exact[path] = dev;
}

void SimBackend::AddDevicePrefix(const std::string& prefix, SimDevice* dev)
{
    std::lock_guard<std::mutex> lk(m_impl->mutex);
    m_impl->prefixes[prefix] = dev;
}

void SimBackend::RemoveDevice(const std::string& path)
{
    std::lock_guard<std::mutex> lk(m_impl->mutex);
    m_impl->exact.erase(path);
    m_impl->prefixes.erase(path);
}

void SimBackend::AddSerialPeer(const std::string& path, SerialPeer* peer)
{
    std::lock_guard<std::mutex> serialLk(m_impl->serialMutex);
    std::lock_guard<std::mutex> lk(m_impl->mutex);
    SerialRoute& r = m_impl->serial[path];
    if (r.openCount == 0)
        r.peer = peer;
}

void SimBackend::SetSerialRs485(const std::string& path, bool available)
{
    std::lock_guard<std::mutex> lk(m_impl->mutex);
    auto it = m_impl->serial.find(path);
    if (it != m_impl->serial.end())
        it->second.hasRs485 = available;
}

void SimBackend::RemoveSerialPeer(const std::string& path)
{
    std::lock_guard<std::mutex> serialLk(m_impl->serialMutex);
    SerialPeer* peer = nullptr;
    int master = -1;
    std::shared_ptr<SerialTraffic> traffic;
    {
        std::lock_guard<std::mutex> lk(m_impl->mutex);
        auto it = m_impl->serial.find(path);
        if (it == m_impl->serial.end())
            return;
        peer = it->second.peer;
        master = it->second.masterFd;
        traffic = it->second.traffic;
        // Slave descriptors still open stay valid: they see a hang-up once
        // the master is gone, as a driver would on an unplugged line.
        for (auto s = m_impl->slaves.begin(); s != m_impl->slaves.end();) {
            if (s->second == path)
                s = m_impl->slaves.erase(s);
            else
                ++s;
        }
        m_impl->serial.erase(it);
    }
    if (master >= 0) {
        peer->Detach();
        ::close(master);
        peer->SetTraffic(nullptr);
    }
    traffic->ClearToPeer();
    traffic->ClearToDriver();
}

int SimBackend::Impl::OpenSerial(const std::string& path, int flags)
{
    // serialMutex is held by the caller: two drivers opening the same path
    // at once share one pty, and the peer is attached exactly once.
    SerialPeer* peer = nullptr;
    int master = -1;
    std::string slavePath;
    {
        std::lock_guard<std::mutex> lk(mutex);
        auto it = serial.find(path);
        if (it == serial.end()) {
            errno = ENOENT;
            return -1;
        }
        peer = it->second.peer;
        master = it->second.masterFd;
        slavePath = it->second.slavePath;
    }
    bool fresh = false;
    if (master < 0) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0)
            return -1;
        char name[128];
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
            int e = errno;
            ::close(master);
            errno = e;
            return -1;
        }
        slavePath = name;
        fresh = true;
    }
    int s = ::open(slavePath.c_str(), (flags & ~(O_CREAT | O_TRUNC)) | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        int e = errno;
        if (fresh)
            ::close(master);
        errno = e;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lk(mutex);
        SerialRoute& r = serial[path];
        if (fresh) {
            r.masterFd = master;
            r.slavePath = slavePath;
            r.rs485 = {};
            r.modemLines = SerialRoute().modemLines;
        }
        ++r.openCount;
        slaves[s] = path;
    }
    if (fresh) {
        std::shared_ptr<SerialTraffic> traffic;
        {
            std::lock_guard<std::mutex> lk(mutex);
            traffic = serial[path].traffic;
        }
        peer->SetTraffic(traffic);
        peer->Attach(master);
    }
    return s;
}

int SimBackend::Impl::CloseSlave(int fd)
{
    std::lock_guard<std::mutex> serialLk(serialMutex);
    SerialPeer* peer = nullptr;
    int master = -1;
    std::shared_ptr<SerialTraffic> traffic;
    {
        std::lock_guard<std::mutex> lk(mutex);
        auto s = slaves.find(fd);
        if (s == slaves.end())
            return Libc().Close(fd); // removed meanwhile: now a plain descriptor
        auto it = serial.find(s->second);
        slaves.erase(s);
        if (it != serial.end() && --it->second.openCount == 0) {
            peer = it->second.peer;
            traffic = it->second.traffic;
            master = it->second.masterFd;
            it->second.masterFd = -1;
            it->second.slavePath.clear();
        }
    }
    int r = ::close(fd);
    int e = errno;
    if (master >= 0) {
        peer->Detach();
        ::close(master);
        // Whatever was on the line went with it.
        peer->SetTraffic(nullptr);
        traffic->ClearToPeer();
        traffic->ClearToDriver();
    }
    errno = e;
    return r;
}

// A pty keeps no RS-485 settings, modem lines or interrupt counters; serial
// drivers set and read them, so the backend keeps them for the line.
bool SimBackend::Impl::SerialIoctl(int fd, unsigned long request, void* arg, int& result)
{
    if (request != TIOCSRS485 && request != TIOCGRS485 && request != TIOCGICOUNT && request != TIOCMGET &&
        request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC && request != TIOCOUTQ)
        return false;
    std::lock_guard<std::mutex> lk(mutex);
    auto s = slaves.find(fd);
    if (s == slaves.end())
        return false;
    SerialRoute& r = serial[s->second];
    if (!r.hasRs485 && (request == TIOCSRS485 || request == TIOCGRS485))
        return false; // the pty's own answer: not a terminal that has it
    if (!arg) {
        errno = EFAULT;
        result = -1;
        return true;
    }
    result = 0;
    switch (request) {
    case TIOCSRS485:
        std::memcpy(&r.rs485, arg, sizeof r.rs485);
        break;
    case TIOCGRS485:
        std::memcpy(arg, &r.rs485, sizeof r.rs485);
        break;
    case TIOCGICOUNT: {
        struct serial_icounter_struct c {};
        std::memcpy(arg, &c, sizeof c);
        break;
    }
    case TIOCMGET:
        *static_cast<int*>(arg) = r.modemLines;
        break;
    case TIOCMSET:
        r.modemLines = *static_cast<int*>(arg);
        break;
    case TIOCMBIS:
        r.modemLines |= *static_cast<int*>(arg);
        break;
    case TIOCMBIC:
        r.modemLines &= ~*static_cast<int*>(arg);
        break;
    case TIOCOUTQ:
        // A pseudo-terminal's own answer is always 0. The simulated line's
        // output queue empties as the unit takes the bytes off it, as a
        // UART's does as it sends them.
        *static_cast<int*>(arg) = r.traffic ? static_cast<int>(r.traffic->QueuedToPeer()) : 0;
        break;
    }
    return true;
}

int SimBackend::Open(const std::string& path, int flags, mode_t mode)
{
    SimDevice* dev = nullptr;
    bool isSerial = false;
    {
        std::lock_guard<std::mutex> lk(m_impl->mutex);
        isSerial = m_impl->serial.count(path) > 0;
        if (!isSerial) {
            auto e = m_impl->exact.find(path);
            dev = e != m_impl->exact.end() ? e->second : m_impl->FindPrefix(path);
        }
    }
    if (isSerial) {
        std::lock_guard<std::mutex> serialLk(m_impl->serialMutex);
        return m_impl->OpenSerial(path, flags);
    }
    if (!dev)
        return Libc().Open(path, flags, mode);

    int handle = dev->OnOpen(path, flags);
    if (handle < 0) {
        errno = -handle;
        return -1;
    }
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        dev->OnClose(handle);
        errno = e;
        return -1;
    }
    std::lock_guard<std::mutex> lk(m_impl->mutex);
    m_impl->handles[fd] = SimHandle{dev, handle};
    return fd;
}

int SimBackend::Close(int fd)
{
    SimHandle h;
    {
        std::lock_guard<std::mutex> lk(m_impl->mutex);
        auto it = m_impl->handles.find(fd);
        if (it != m_impl->handles.end()) {
            h = it->second;
            m_impl->handles.erase(it);
        } else if (m_impl->slaves.count(fd)) {
            h.device = nullptr;
        } else {
            return Libc().Close(fd);
        }
    }
    if (!h.device)
        return m_impl->CloseSlave(fd);
    h.device->OnClose(h.handle);
    ::close(fd);
    return 0;
}

ssize_t SimBackend::Read(int fd, void* buf, size_t count)
{
    SimHandle h;
    if (!m_impl->LookupHandle(fd, h)) {
        auto traffic = m_impl->TrafficOf(fd);
        if (!traffic)
            return Libc().Read(fd, buf, count);
        // What this thread read before is handled by now; what it reads now
        // holds test clocks until it comes back to wait (a reader thread
        // passes an answer on before a waiter's time may run out).
        ReleaseThisThreadsHolds();
        ssize_t r = Libc().Read(fd, buf, count);
        if (r > 0) {
            HoldUntilThisThreadWaits(r);
            traffic->ToDriver(-r);
        }
        return r;
    }
    return FromDeviceResult(h.device->OnRead(h.handle, buf, count));
}

ssize_t SimBackend::Write(int fd, const void* buf, size_t count)
{
    SimHandle h;
    if (!m_impl->LookupHandle(fd, h)) {
        // Counted before the write: the peer may take the bytes before it returns.
        auto traffic = m_impl->TrafficOf(fd);
        if (traffic)
            traffic->ToPeer(static_cast<long>(count));
        ssize_t r = Libc().Write(fd, buf, count);
        if (traffic && r < static_cast<ssize_t>(count))
            traffic->ToPeer(-(static_cast<long>(count) - std::max<ssize_t>(r, 0)));
        return r;
    }
    return FromDeviceResult(h.device->OnWrite(h.handle, buf, count));
}

int SimBackend::Ioctl(int fd, unsigned long request, void* arg)
{
    SimHandle h;
    if (!m_impl->LookupHandle(fd, h)) {
        int r;
        if (m_impl->SerialIoctl(fd, request, arg, r))
            return r;
        r = Libc().Ioctl(fd, request, arg);
        if (request == TCFLSH && r == 0)
            if (auto traffic = m_impl->TrafficOf(fd)) {
                const auto which = reinterpret_cast<unsigned long>(arg);
                if (which == TCIFLUSH || which == TCIOFLUSH)
                    traffic->ClearToDriver();
                if (which == TCOFLUSH || which == TCIOFLUSH)
                    traffic->ClearToPeer();
            }
        return r;
    }
    return static_cast<int>(FromDeviceResult(h.device->OnIoctl(h.handle, request, arg)));
}

int SimBackend::Poll(struct pollfd* fds, nfds_t nfds, int timeoutMs)
{
    if (nfds > 0 && !fds) {
        errno = EFAULT;
        return -1;
    }
    ReleaseThisThreadsHolds(); // back to waiting: what it read before is handled
    thread_local PollWaker waker;
    if (waker.fd < 0) {
        errno = ENOMEM;
        return -1;
    }

    // Sort the set into simulated handles (asked through OnPoll) and real
    // descriptors (left to the kernel). The kernel set also holds the waker.
    std::vector<SimHandle> sim(nfds);
    std::vector<bool> isSim(nfds, false);
    std::vector<struct pollfd> kset;
    std::vector<nfds_t> kindex;
    {
        std::lock_guard<std::mutex> lk(m_impl->mutex);
        for (nfds_t i = 0; i < nfds; ++i) {
            fds[i].revents = 0;
            auto it = m_impl->handles.find(fds[i].fd);
            if (fds[i].fd >= 0 && it != m_impl->handles.end()) {
                sim[i] = it->second;
                isSim[i] = true;
            } else {
                kset.push_back(fds[i]);
                kindex.push_back(i);
            }
        }
        m_impl->wakers.push_back(waker.fd);
    }
    kset.push_back({waker.fd, POLLIN, 0});

    struct Unregister {
        Impl& impl;
        int fd;
        ~Unregister()
        {
            std::lock_guard<std::mutex> lk(impl.mutex);
            auto& w = impl.wakers;
            w.erase(std::find(w.begin(), w.end(), fd));
        }
    } unregister{*m_impl, waker.fd};

    Clock& clock = GetClock();
    const bool timed = timeoutMs > 0;
    const Clock::TimePoint deadline = clock.Now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
    const bool realClock = IsRealClock();
    // A timed wait counts as waiting on a manual clock; one without a time-out
    // does not, since only an event can end it.
    std::optional<ClockWaitScope> waiting;
    if (timed && !realClock)
        waiting.emplace(clock, deadline);

    // Handles that know when their events change are waited for on the
    // program clock itself: the wait ends at the change, to the clock's
    // resolution, or at a NotifyReadable.
    bool onClock = nfds > 0;
    for (nfds_t i = 0; i < nfds && onClock; ++i)
        onClock = isSim[i] && sim[i].device->OnPollChangeAt(sim[i].handle).has_value();
    while (onClock) {
        std::uint64_t seen;
        {
            std::lock_guard<std::mutex> lk(m_impl->clockWaitMutex);
            seen = m_impl->notifications;
        }
        int ready = 0;
        Clock::TimePoint until = timed ? deadline : Clock::kNoDeadline;
        for (nfds_t i = 0; i < nfds; ++i) {
            short want = fds[i].events | POLLERR | POLLHUP | POLLNVAL;
            fds[i].revents = static_cast<short>(sim[i].device->OnPoll(sim[i].handle, fds[i].events) & want);
            if (fds[i].revents)
                ++ready;
            if (auto at = sim[i].device->OnPollChangeAt(sim[i].handle))
                until = std::min(until, *at);
        }
        if (ready > 0 || timeoutMs == 0)
            return ready;
        if (timed && clock.Now() >= deadline)
            return 0;
        std::unique_lock<std::mutex> lk(m_impl->clockWaitMutex);
        if (m_impl->notifications != seen)
            continue;
        if (until == Clock::kNoDeadline)
            m_impl->clockWaitChanged.wait(lk);
        else
            clock.WaitUntil(m_impl->clockWaitChanged, lk, until);
    }

    for (;;) {
        // Drain first, ask the devices second: a NotifyReadable after the
        // question leaves the waker readable and the kernel poll returns.
        waker.Drain();
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (!isSim[i])
                continue;
            short want = fds[i].events | POLLERR | POLLHUP | POLLNVAL;
            fds[i].revents = static_cast<short>(sim[i].device->OnPoll(sim[i].handle, fds[i].events) & want);
            if (fds[i].revents)
                ++ready;
        }

        // The time-out runs on the program's clock; the kernel waits in
        // slices so that a manual or scaled clock is looked at again.
        int slice = 0;
        if (ready == 0 && timeoutMs != 0) {
            if (!timed) {
                slice = realClock ? -1 : 10;
            } else {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Now()).count();
                if (left <= 0)
                    return 0;
                slice = realClock ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, 1));
                if (slice < 1)
                    slice = 1;
            }
        }
        int r = ::poll(kset.data(), kset.size(), slice);
        if (r < 0)
            return -1;
        for (size_t k = 0; k + 1 < kset.size(); ++k) {
            fds[kindex[k]].revents = kset[k].revents;
            if (kset[k].revents)
                ++ready;
        }
        if (ready > 0 || timeoutMs == 0)
            return ready;
        if (timed && clock.Now() >= deadline)
            return 0;
    }
}

off_t SimBackend::Seek(int fd, off_t offset, int whence)
{
    SimHandle h;
    if (!m_impl->LookupHandle(fd, h))
        return Libc().Seek(fd, offset, whence);
    return static_cast<off_t>(FromDeviceResult(h.device->OnSeek(h.handle, offset, whence)));
}

bool SimBackend::Exists(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lk(m_impl->mutex);
        if (m_impl->serial.count(path) || m_impl->exact.count(path) || m_impl->FindPrefix(path))
            return true;
    }
    return Libc().Exists(path);
}

void SimBackend::NotifyReadable()
{
    {
        std::lock_guard<std::mutex> lk(m_impl->mutex);
        const uint64_t one = 1;
        for (int fd : m_impl->wakers) {
            ssize_t r = ::write(fd, &one, sizeof one);
            (void)r; // a full counter already wakes the poller
        }
    }
    {
        std::lock_guard<std::mutex> lk(m_impl->clockWaitMutex);
        ++m_impl->notifications;
    }
    m_impl->clockWaitChanged.notify_all();
}

} // namespace korvalin::sysio
