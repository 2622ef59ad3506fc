/*
 * Drives the sysio calls through an installed backend and checks where each one ends up: in a
 * simulated device, in libc, or on a pseudo-terminal answered by a peer thread. The fixture
 * installs a fresh simulated backend per test, and a test registers paths on it before opening
 * them, because the path decides the route. From then on the descriptor alone carries that route
 * through read, write, ioctl, poll and close. The device fake reports failure as a negative errno
 * value, and the tests expect the caller to see -1 with errno set. Tests with a second thread wait
 * until it is really blocked before they feed data or move the clock.
 */
#include "core/clock.h"
#include "hw/sysio.h"
#include "support/eventually.h"
#include "support/thread_state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;

namespace {

// A device that remembers what reached it and answers from a buffer.
class EchoDevice : public sysio::SimDevice {
public:
    // Returns handles counting up from 0, or a negative errno value that the caller of sysio::Open
    // sees as -1 with errno set. The refusal comes before the path is recorded, so a refused open
    // leaves no trace in opened.
    int OnOpen(const std::string& path, int) override
    {
        std::lock_guard<std::mutex> lk(m);
        if (refuseOpen)
            return -EBUSY;
        opened.push_back(path);
        return nextHandle++;
    }
    void OnClose(int handle) override
    {
        std::lock_guard<std::mutex> lk(m);
        closed.push_back(handle);
    }
    // Hands out at most count bytes and removes them from the front, so the rest waits for the
    // next read: after Feed("world") a read of 3 gives "wor" and leaves "ld". An empty buffer
    // gives 0, not an error.
    ssize_t OnRead(int, void* buf, size_t count) override
    {
        std::lock_guard<std::mutex> lk(m);
        if (failReads)
            return -EIO;
        size_t n = std::min(count, data.size());
        std::memcpy(buf, data.data(), n);
        data.erase(0, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t OnWrite(int handle, const void* buf, size_t count) override
    {
        std::lock_guard<std::mutex> lk(m);
        written.append(static_cast<const char*>(buf), count);
        lastWriteHandle = handle;
        return static_cast<ssize_t>(count);
    }
    // Takes no lock because it touches none of the recorded members. The argument is written as an
    // int, which is the type kRequest is declared with.
    int OnIoctl(int, unsigned long request, void* arg) override
    {
        if (request != kRequest)
            return -ENOTTY;
        *static_cast<int*>(arg) = 42;
        return 0;
    }
    // Always writable, and readable only while fed bytes remain. The mask keeps out states nobody
    // asked for: with POLLIN alone requested and no data, the answer is 0, not POLLOUT.
    short OnPoll(int, short events) override
    {
        std::lock_guard<std::mutex> lk(m);
        short ready = POLLOUT;
        if (!data.empty())
            ready |= POLLIN;
        return ready & events;
    }
    // Only fills the buffer. A poller that is already asleep learns of it through the backend's
    // NotifyReadable, which the test has to call afterwards.
    void Feed(const std::string& s)
    {
        std::lock_guard<std::mutex> lk(m);
        data += s;
    }

    static constexpr unsigned long kRequest = _IOR('k', 0x13, int);
    // Guards the buffer and the records, since a poller thread can be inside OnPoll while the test
    // thread calls Feed.
    std::mutex m;
    std::vector<std::string> opened;
    std::vector<int> closed;
    std::string data, written;
    int nextHandle = 0;
    int lastWriteHandle = -1;
    bool refuseOpen = false;
    bool failReads = false;
};

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the final name over the six X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/korvalin-sysio-XXXXXX";
        m_path = ::mkdtemp(tmpl);
    }
    // Removes the folder with whatever a test left in it, so the tests need not unlink their
    // files.
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Asks the kernel directly and not through sysio, so the answer shows whether the number is really
// taken, whatever the backend believes.
bool IsOpenDescriptor(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

class SysioTest : public ::testing::Test {
protected:
    // Declared before the scope that installs it. Members are destroyed in reverse order, so the
    // seam is restored while this backend still exists.
    sysio::SimBackend backend;
    sysio::ScopedBackend scoped{backend};
    EchoDevice dev;
    TempDir tmp;
};

} // namespace

TEST(SysioLibc, InstallAndRestore)
{
    EXPECT_STREQ(sysio::Get().Name(), "device");
    sysio::SimBackend sim;
    {
        // The inner block ends the installation before sim itself is destroyed; the last check
        // then finds the libc backend in place again.
        sysio::ScopedBackend s(sim);
        EXPECT_EQ(&sysio::Get(), &sim);
    }
    EXPECT_EQ(&sysio::Get(), &sysio::Libc());
}

TEST_F(SysioTest, UnroutedPathsFallThroughToLibc)
{
    // A device is registered although no call here should reach it, so that falling through is
    // tested with a route present and not just with an empty table.
    backend.AddDevice("/dev/spidev0.1", &dev);
    const std::string file = tmp.Path() + "/plain.txt";

    int fd = sysio::Open(file, O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sysio::Write(fd, "abc", 3), 3);
    // Plain lseek works on this descriptor because an unrouted open returns the kernel's own.
    // Without the rewind the read would start at the end of the file and return 0.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    // Zero-filled and larger than the three bytes read, so the text is terminated for the string
    // comparison.
    char buf[8] = {};
    EXPECT_EQ(sysio::Read(fd, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(sysio::Close(fd), 0);

    EXPECT_TRUE(sysio::Exists(file));
    EXPECT_FALSE(sysio::Exists(tmp.Path() + "/missing"));
    // Cleared first so that ENOENT can only come from the open below.
    errno = 0;
    EXPECT_EQ(sysio::Open(tmp.Path() + "/missing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(dev.opened.empty());
}

TEST_F(SysioTest, ExactAndPrefixRouting)
{
    // Paths that fall through are kept inside the temporary folder, so that
    // nothing here reaches a real device node.
    const std::string t = tmp.Path();
    EchoDevice gpio, pin;
    backend.AddDevice("/dev/spidev0.1", &dev);
    backend.AddDevice(t + "/spidev0.1", &dev);
    backend.AddDevicePrefix("/sys/devices/platform/korvalin-gpio/", &gpio);
    // This prefix lies inside the one above it, so a relay_en path matches both. The table expects
    // the longer one to win, whereas gprs_en matches only the shorter and goes to gpio.
    backend.AddDevicePrefix("/sys/devices/platform/korvalin-gpio/relay_en/", &pin);
    backend.AddDevicePrefix(t + "/gpio/", &gpio);

    struct Case {
        std::string path;
        EchoDevice* expected; // nullptr: falls through to libc
    } cases[] = {
        {"/dev/spidev0.1", &dev},
        {t + "/spidev0.1", &dev},
        {t + "/spidev0.10", nullptr},
        {"/sys/devices/platform/korvalin-gpio/gprs_en/value", &gpio},
        {"/sys/devices/platform/korvalin-gpio/relay_en/value", &pin},
        {t + "/gpio/x/value", &gpio},
        {t + "/gpiox/value", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Summed over all three devices, so a path that falls through is shown to have reached
        // none of them, not merely the wrong one.
        size_t before = dev.opened.size() + gpio.opened.size() + pin.opened.size();
        int fd = sysio::Open(c.path, O_RDWR);
        EXPECT_EQ(sysio::Exists(c.path), c.expected != nullptr);
        if (!c.expected) {
            EXPECT_EQ(fd, -1);
            // The open carries no O_CREAT and nothing was created under these names, so libc has
            // to answer ENOENT.
            EXPECT_EQ(errno, ENOENT);
            EXPECT_EQ(dev.opened.size() + gpio.opened.size() + pin.opened.size(), before);
            continue;
        }
        ASSERT_GE(fd, 0);
        ASSERT_FALSE(c.expected->opened.empty());
        // The device is given the whole path, including the part that matched the prefix.
        EXPECT_EQ(c.expected->opened.back(), c.path);
        EXPECT_EQ(sysio::Close(fd), 0);
    }

    // The same call removes an exact route and a prefix route; each is named by the string it was
    // added with. Afterwards both paths go to libc, where no such files exist.
    backend.RemoveDevice(t + "/spidev0.1");
    backend.RemoveDevice(t + "/gpio/");
    size_t before = dev.opened.size() + gpio.opened.size();
    EXPECT_EQ(sysio::Open(t + "/spidev0.1", O_RDWR), -1);
    EXPECT_EQ(sysio::Open(t + "/gpio/x/value", O_RDWR), -1);
    EXPECT_FALSE(sysio::Exists(t + "/spidev0.1"));
    EXPECT_EQ(dev.opened.size() + gpio.opened.size(), before);
}

// A simulated descriptor must be a number the kernel also counts as taken. Otherwise a real open
// could be given the same number, and later calls on it would go to the wrong place.
TEST_F(SysioTest, SimulatedDescriptorsAreReservedNumbers)
{
    backend.AddDevice("/dev/spidev0.2", &dev);
    const std::string file = tmp.Path() + "/f";
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i)
        fds.push_back(sysio::Open("/dev/spidev0.2", O_RDWR));
    fds.push_back(sysio::Open(file, O_RDWR | O_CREAT, 0600));
    fds.push_back(::open(file.c_str(), O_RDONLY)); // a real file opened behind the seam's back

    for (size_t i = 0; i < fds.size(); ++i) {
        ASSERT_GE(fds[i], 0);
        EXPECT_TRUE(IsOpenDescriptor(fds[i])) << "the kernel holds the number while the handle is open";
        // Compares each descriptor with all earlier ones, which covers every pair among the three
        // simulated and two real ones.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(fds[i], fds[j]);
    }
    // Each handle is its own: writes carry the handle the device gave out.
    ASSERT_EQ(sysio::Write(fds[1], "x", 1), 1);
    EXPECT_EQ(dev.lastWriteHandle, 1);

    for (int fd : fds)
        EXPECT_EQ(sysio::Close(fd), 0);
    // Only the device's own handles appear, in closing order; the two real files were closed
    // through the same call without the device hearing of it.
    EXPECT_EQ(dev.closed, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(IsOpenDescriptor(fds[0]));
    errno = 0;
    EXPECT_EQ(sysio::Write(fds[0], "x", 1), -1) << "a closed handle is gone";
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SysioTest, CallsReachTheDeviceAndErrorsBecomeErrno)
{
    backend.AddDevice("/dev/i2c-0", &dev);
    int fd = sysio::Open("/dev/i2c-0", O_RDWR);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(sysio::Write(fd, "hello", 5), 5);
    EXPECT_EQ(dev.written, "hello");

    dev.Feed("world");
    char buf[16] = {};
    EXPECT_EQ(sysio::Read(fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "wor");

    int value = 0;
    EXPECT_EQ(sysio::Ioctl(fd, EchoDevice::kRequest, &value), 0);
    EXPECT_EQ(value, 42);
    // Any request but kRequest is refused by the device with -ENOTTY, which arrives as -1 and
    // errno.
    EXPECT_EQ(sysio::Ioctl(fd, EchoDevice::kRequest + 1, &value), -1);
    EXPECT_EQ(errno, ENOTTY);

    // "ld" is still in the buffer, so without the switch this read would return 2. The -1
    // therefore comes from the device's error and not from a lack of data.
    dev.failReads = true;
    EXPECT_EQ(sysio::Read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sysio::Close(fd), 0);

    dev.refuseOpen = true;
    EXPECT_EQ(sysio::Open("/dev/i2c-0", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(SysioTest, PollOverSimulatedAndRealDescriptors)
{
    backend.AddDevice("/dev/spi_slave_atmel0", &dev);
    int sim = sysio::Open("/dev/spi_slave_atmel0", O_RDWR);
    ASSERT_GE(sim, 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);

    // One simulated descriptor, one real pipe and one negative entry. As with the system's poll, a
    // negative descriptor is ignored and its revents stays 0.
    struct pollfd fds[3] = {{sim, POLLIN, 0}, {p[0], POLLIN, 0}, {-1, POLLIN, 0}};
    EXPECT_EQ(sysio::Poll(fds, 3, 0), 0);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, 0);

    ASSERT_EQ(::write(p[1], "z", 1), 1);
    EXPECT_EQ(sysio::Poll(fds, 3, 1000), 1);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, POLLIN);
    EXPECT_EQ(fds[2].revents, 0);

    dev.Feed("s");
    // The "z" has not been read yet, so the pipe still counts and the result is 2.
    EXPECT_EQ(sysio::Poll(fds, 3, 1000), 2);
    EXPECT_EQ(fds[0].revents, POLLIN);

    char c;
    // Empties the pipe so that only the simulated descriptor is ready next. It then has two states
    // set but counts once, because the result is a number of entries, not of events.
    ASSERT_EQ(::read(p[0], &c, 1), 1);
    fds[0].events = POLLIN | POLLOUT;
    EXPECT_EQ(sysio::Poll(fds, 2, 0), 1);
    EXPECT_EQ(fds[0].revents, POLLIN | POLLOUT);

    sysio::Close(sim);
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(SysioTest, NotifyReadableWakesAPoller)
{
    backend.AddDevice("/dev/spi_slave_atmel0", &dev);
    int fd = sysio::Open("/dev/spi_slave_atmel0", O_RDWR);
    ASSERT_GE(fd, 0);

    // Poll returns -1, 0 or a count, so -2 can only mean that it has not returned yet.
    std::atomic<int> result{-2};
    std::atomic<pid_t> tid{0};
    // Needs no atomic: the poller writes it before it ends and the test reads it after join.
    short revents = 0;
    std::thread poller([&] {
        struct pollfd pfd = {fd, POLLIN, 0};
        tid = test::ThisThreadId();
        // Far longer than the test may take: only the notice can end it in time.
        result = sysio::Poll(&pfd, 1, 600000);
        revents = pfd.revents;
    });
    // Asleep in the kernel's poll: the device was asked and had nothing.
    ASSERT_TRUE(test::Eventually([&] { return tid != 0 && test::AsleepInPoll(tid); }));
    EXPECT_EQ(result.load(), -2) << "nothing was readable yet";
    // The data has to be in place before the notice. In the other order the poller could wake,
    // find nothing, and go back to sleep for the rest of its ten minutes.
    dev.Feed("data");
    backend.NotifyReadable();
    poller.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(revents, POLLIN);
    sysio::Close(fd);
}

// The time-out is measured on the installed clock, so thirty seconds pass without real waiting. A
// real pipe is polled alongside, which shows that this also holds for a mixed set.
TEST_F(SysioTest, PollTimeOutRunsOnTheProgramClock)
{
    ManualClock clock;
    ScopedClock scopedClock(clock);
    backend.AddDevice("/dev/spidev0.3", &dev);
    int fd = sysio::Open("/dev/spidev0.3", O_RDWR);
    ASSERT_GE(fd, 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);

    const auto start = clock.Now();
    std::atomic<int> result{-2};
    std::thread poller([&] {
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {p[0], POLLIN, 0}};
        result = sysio::Poll(fds, 2, 30000);
    });
    // The poller waits on the program clock, thirty seconds from its start.
    ASSERT_TRUE(test::Eventually([&] { return clock.NextDeadline() != Clock::kNoDeadline; }));
    EXPECT_EQ(clock.NextDeadline(), start + std::chrono::seconds(30));
    clock.Advance(std::chrono::seconds(29));
    EXPECT_EQ(result.load(), -2);
    EXPECT_EQ(clock.NextDeadline(), start + std::chrono::seconds(30)) << "one second of the time-out is left";
    clock.Advance(std::chrono::seconds(1));
    poller.join();
    EXPECT_EQ(result.load(), 0);

    sysio::Close(fd);
    ::close(p[0]);
    ::close(p[1]);
}

// ---------------------------------------------------------------------------
// Serial peers on pseudo-terminals

namespace {

// Answers every line "X\n" with "got X\n" from the master side.
class LinePeer : public sysio::SerialPeer {
public:
    // The thread works on this object's members, so it has to be joined before they go.
    ~LinePeer() override { Detach(); }
    // Master and stop are set before the thread starts, since Serve reads both at once. Resetting
    // stop is what lets a peer be attached again after an earlier Detach.
    void Attach(int masterFd) override
    {
        ++attaches;
        master = masterFd;
        stop = false;
        worker = std::thread([this] { Serve(); });
    }
    // Does nothing without a running thread, so a second call, such as the destructor's, is not
    // counted. The join means that Serve no longer uses the descriptor once this returns; the stop
    // flag is noticed after at most one poll of 5 ms or the line in hand.
    void Detach() override
    {
        if (!worker.joinable())
            return;
        ++detaches;
        stop = true;
        worker.join();
        master = -1;
    }
    // Collects a line byte by byte across rounds of the loop, so a line that arrives in pieces is
    // still answered once, when its newline comes.
    void Serve()
    {
        std::string line;
        while (!stop) {
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            if (p.revents & (POLLHUP | POLLERR))
                continue; // no slave open at this moment
            char c;
            if (::read(master, &c, 1) != 1)
                continue;
            if (c != '\n') {
                line += c;
                continue;
            }
            struct termios t;
            // Master and slave share one set of terminal settings, so the speed chosen by the
            // driver can be read here. It is stored before the reply is written, so a test that
            // has the reply also sees the speed.
            if (::tcgetattr(master, &t) == 0)
                seenSpeed = cfgetospeed(&t);
            std::string reply = "got " + line + "\n";
            line.clear();
            ssize_t w = ::write(master, reply.data(), reply.size());
            (void)w;
        }
    }

    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<int> master{-1};
    std::atomic<int> attaches{0}, detaches{0};
    std::atomic<speed_t> seenSpeed{0};
};

// Reads until a newline or the time-out, as a serial driver does.
std::string ReadLine(int fd, int timeoutMs)
{
    std::string s;
    // Runs on real time, as the peer thread does. If time runs out the text so far is returned,
    // perhaps empty; a complete line includes its newline.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        struct pollfd p = {fd, POLLIN, 0};
        if (sysio::Poll(&p, 1, 50) <= 0)
            continue;
        char c;
        // One byte at a time, so that nothing after the newline is taken from the line.
        if (sysio::Read(fd, &c, 1) == 1) {
            s += c;
            if (c == '\n')
                break;
        }
    }
    return s;
}

} // namespace

TEST_F(SysioTest, SerialPathOpensAPseudoTerminalServedByThePeer)
{
    LinePeer peer;
    backend.AddSerialPeer("/dev/ttyS2", &peer);
    EXPECT_TRUE(sysio::Exists("/dev/ttyS2"));

    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int fd = sysio::Open("/dev/ttyS2", O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::isatty(fd));
    EXPECT_EQ(peer.attaches.load(), 1);
    ASSERT_GE(peer.master.load(), 0);
    EXPECT_NE(peer.master.load(), fd);

    // The driver's settings are the kernel's own, on both sides of the line.
    struct termios t;
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::cfsetispeed(&t, B9600), 0);
    ASSERT_EQ(::cfsetospeed(&t, B9600), 0);
    t.c_cflag |= CSTOPB; // (a pty keeps no parity or word length)
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    struct termios back;
    ASSERT_EQ(::tcgetattr(fd, &back), 0);
    EXPECT_EQ(::cfgetospeed(&back), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&back), static_cast<speed_t>(B9600));
    EXPECT_TRUE(back.c_cflag & CSTOPB);
    // Raw mode matters to the exchange below: with echo on, the peer's replies would be sent back
    // to it and answered as new lines.
    EXPECT_FALSE(back.c_lflag & (ICANON | ECHO));

    // Data both ways.
    ASSERT_EQ(sysio::Write(fd, "PING\n", 5), 5);
    EXPECT_EQ(ReadLine(fd, 5000), "got PING\n");
    EXPECT_EQ(peer.seenSpeed.load(), static_cast<speed_t>(B9600));

    // Nothing waiting: with a minimum count of 0 the read returns at once,
    // as on a real line.
    char c;
    EXPECT_EQ(sysio::Read(fd, &c, 1), 0);

    // Settings a pty does not keep are kept for the line.
    struct serial_rs485 rs {};
    rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs.delay_rts_before_send = 3;
    ASSERT_EQ(sysio::Ioctl(fd, TIOCSRS485, &rs), 0);
    struct serial_rs485 rsBack {};
    ASSERT_EQ(sysio::Ioctl(fd, TIOCGRS485, &rsBack), 0);
    EXPECT_EQ(rsBack.flags, rs.flags);
    EXPECT_EQ(rsBack.delay_rts_before_send, 3u);
    int lines = TIOCM_RTS;
    ASSERT_EQ(sysio::Ioctl(fd, TIOCMBIC, &lines), 0);
    // lines still holds TIOCM_RTS from the call before, so the check passes only if this call
    // really overwrites it with the cleared state.
    ASSERT_EQ(sysio::Ioctl(fd, TIOCMGET, &lines), 0);
    EXPECT_FALSE(lines & TIOCM_RTS);
    struct serial_icounter_struct counters;
    // Filled with ones so that a frame count of 0 proves the ioctl wrote the structure.
    std::memset(&counters, 0xff, sizeof counters);
    ASSERT_EQ(sysio::Ioctl(fd, TIOCGICOUNT, &counters), 0);
    EXPECT_EQ(counters.frame, 0);

    // A second open shares the line; the peer stays attached until the last close.
    int fd2 = sysio::Open("/dev/ttyS2", O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd2, 0);
    EXPECT_EQ(peer.attaches.load(), 1);
    EXPECT_EQ(sysio::Close(fd2), 0);
    EXPECT_EQ(peer.detaches.load(), 0);
    // Saved before the close, because Detach sets peer.master to -1.
    int master = peer.master.load();
    EXPECT_EQ(sysio::Close(fd), 0);
    EXPECT_EQ(peer.detaches.load(), 1);
    EXPECT_FALSE(IsOpenDescriptor(master)) << "the master is closed with the last slave";

    // Reopening starts a fresh line.
    fd = sysio::Open("/dev/ttyS2", O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(peer.attaches.load(), 2);
    // The new pseudo-terminal does not inherit the settings of the old one, so it has to be made
    // raw again.
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    ::cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(sysio::Write(fd, "again\n", 6), 6);
    EXPECT_EQ(ReadLine(fd, 5000), "got again\n");
    EXPECT_EQ(sysio::Close(fd), 0);
    EXPECT_EQ(peer.detaches.load(), 2);
}

TEST_F(SysioTest, BackendGoneDetachesPeersStillAttached)
{
    LinePeer peer;
    int fd;
    {
        // Destroyed at the end of the block while the descriptor is open, after the scope has put
        // the fixture's backend back. The peer is declared outside because it has to outlive the
        // backend that detaches it.
        sysio::SimBackend local;
        sysio::ScopedBackend s(local);
        local.AddSerialPeer("/dev/ttyS3", &peer);
        fd = sysio::Open("/dev/ttyS3", O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(peer.attaches.load(), 1);
    }
    EXPECT_EQ(peer.detaches.load(), 1);
    // The driver's descriptor is still its own to close.
    EXPECT_TRUE(IsOpenDescriptor(fd));
    // Goes through the fixture's backend, which never opened this descriptor and so leaves the
    // close to libc.
    EXPECT_EQ(sysio::Close(fd), 0);
}
