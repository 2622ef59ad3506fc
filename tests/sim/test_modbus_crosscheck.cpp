// Framing and CRC checked against independent Modbus implementations: our
// client talks to a libmodbus server and to a pymodbus RTU server, and a
// libmodbus client talks to the simulated extender units, each over a real
// pseudo-terminal.

#include "core/process.h"
#include "hw/modbus_client.h"
#include "sim/sim_extender.h"
#include "support/eventually.h"
#include "support/selector_line.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvalin {
namespace {

using testing::PtyPair;

// Our client's transport on a descriptor, in real time.
int32_t FdRead(uint8_t* buf, uint16_t count, int32_t timeoutMs, void* arg) {
    if (timeoutMs <= 0)
        return 0;
    int fd = *static_cast<int*>(arg);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint16_t got = 0;
    while (got < count && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(fd, buf + got, count - got);
            if (n > 0)
                got = static_cast<uint16_t>(got + n);
        }
    }
    return got;
}

int32_t FdWrite(const uint8_t* buf, uint16_t count, int32_t, void* arg) {
    return static_cast<int32_t>(::write(*static_cast<int*>(arg), buf, count));
}

// Our RTU client on *fd (which must outlive it), addressing unit 1.
int MakeFdClient(MbcContext& ctx, int* fd, int readTimeoutMs) {
    MbcPlatformConf conf;
    mbc_platform_conf_init(&conf);
    conf.transport = MBC_TRANSPORT_RTU;
    conf.read = FdRead;
    conf.write = FdWrite;
    conf.arg = fd;
    const int r = mbc_client_create(&ctx, &conf);
    mbc_set_read_timeout(&ctx, readTimeoutMs);
    mbc_set_byte_timeout(&ctx, 200);
    mbc_set_destination(&ctx, 1);
    return r;
}

class LibmodbusServer {
public:
    explicit LibmodbusServer(int fd) {
        m_ctx = modbus_new_rtu("/dev/null", 38400, 'N', 8, 2); // never connected: it serves fd
        modbus_set_socket(m_ctx, fd);
        modbus_set_slave(m_ctx, 1);
        mapping = modbus_mapping_new(0, 0, 100, 0);
        m_thread = std::thread([this, fd] {
            uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
            while (!m_stop) {
                struct pollfd p = {fd, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                int rc = modbus_receive(m_ctx, query);
                if (rc > 0) {
                    ++requests;
                    modbus_reply(m_ctx, query, rc, mapping);
                } else if (rc < 0) {
                    ++errors;
                }
            }
        });
    }
    ~LibmodbusServer() {
        m_stop = true;
        m_thread.join();
        modbus_mapping_free(mapping);
        modbus_free(m_ctx);
    }
    modbus_mapping_t* mapping;
    std::atomic<int> requests{0};
    std::atomic<int> errors{0};

private:
    modbus_t* m_ctx;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(ModbusCrossCheck, OurClientAgainstLibmodbus) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    int slave = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios t;
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    LibmodbusServer server(pty.Master());
    server.mapping->tab_registers[23] = 6000;
    server.mapping->tab_registers[26] = 6300;

    MbcContext ctx;
    ASSERT_EQ(MakeFdClient(ctx, &slave, 1000), 0);

    uint16_t regs[9] = {};
    ASSERT_EQ(mbc_read_holding_registers(&ctx, 20, 9, regs), 0);
    EXPECT_EQ(regs[3], 6000);
    EXPECT_EQ(regs[6], 6300);

    const uint16_t block[5] = {14, 3, 0x40, 0, 0};
    ASSERT_EQ(mbc_write_multiple_registers(&ctx, 45, 5, block), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(server.mapping->tab_registers[45 + i], block[i]);

    EXPECT_EQ(mbc_read_holding_registers(&ctx, 98, 4, regs), MBC_EXCEPTION_ILLEGAL_DATA_ADDRESS);

    // A broadcast is taken and not answered.
    mbc_set_destination(&ctx, 0);
    const uint16_t on = 1;
    EXPECT_EQ(mbc_write_multiple_registers(&ctx, 19, 1, &on), 0);
    // Nothing comes back: the server thread has taken it once the register is set.
    EXPECT_TRUE(test::Eventually([&] { return server.mapping->tab_registers[19] == 1; }));
    EXPECT_EQ(server.errors.load(), 0) << "libmodbus refused a frame of ours";
    ::close(slave);
}

// The RTU server of Debian's pymodbus on the pseudo-terminal's slave side,
// holding registers 0..99 of unit 1 (23 = 6000, 26 = 6300), broadcasts taken.
const char kPymodbusServer[] = R"(
import sys
from pymodbus.server import StartSerialServer
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, ModbusServerContext
from pymodbus.transaction import ModbusRtuFramer
regs = [0] * 100
regs[23] = 6000
regs[26] = 6300
store = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, regs), zero_mode=True)
context = ModbusServerContext(slaves={1: store}, single=False)
StartSerialServer(context=context, framer=ModbusRtuFramer, port=sys.argv[1], baudrate=38400,
                  bytesize=8, parity="N", stopbits=2, broadcast_enable=True)
)";

// Debian's interpreter: pymodbus comes as a Debian package.
std::string DebianPython() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

TEST(ModbusCrossCheck, OurClientAgainstPymodbus) {
    RealProcessRunner runner;
    const std::string python = DebianPython();
    if (!runner.Run({python, "-c", "import pymodbus.server, serial_asyncio"}).Ok())
        GTEST_SKIP() << "python3-pymodbus (with python3-serial-asyncio) is not installed: scripts/install-deps adds it";
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ProcessResult server = runner.Start({python, "-c", kPymodbusServer, pty.SlavePath()});
    ASSERT_TRUE(server.started);
    struct Stop {
        pid_t pid;
        ~Stop() { ::kill(pid, SIGTERM); }
    } stop{server.pid};

    int master = pty.Master();
    MbcContext ctx;
    ASSERT_EQ(MakeFdClient(ctx, &master, 500), 0);

    // The interpreter takes a moment to start and open its port: the first
    // read is repeated until it answers (bounded).
    uint16_t regs[9] = {};
    int r = -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r != 0 && std::chrono::steady_clock::now() < giveUp) {
        r = mbc_read_holding_registers(&ctx, 20, 9, regs);
        if (r != 0) {
            tcflush(master, TCIOFLUSH);
        }
    }
    ASSERT_EQ(r, 0) << "no answer from the pymodbus server";
    EXPECT_EQ(regs[3], 6000);
    EXPECT_EQ(regs[6], 6300);

    const uint16_t block[5] = {14, 3, 0x40, 0, 0};
    ASSERT_EQ(mbc_write_multiple_registers(&ctx, 45, 5, block), 0);
    uint16_t back[5] = {};
    ASSERT_EQ(mbc_read_holding_registers(&ctx, 45, 5, back), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(back[i], block[i]) << i;

    // Outside the map: the server's exception code comes through as ours.
    EXPECT_EQ(mbc_read_holding_registers(&ctx, 98, 4, regs), MBC_EXCEPTION_ILLEGAL_DATA_ADDRESS);

    // A broadcast is taken and not answered.
    mbc_set_destination(&ctx, 0);
    const uint16_t on = 1;
    EXPECT_EQ(mbc_write_multiple_registers(&ctx, 19, 1, &on), 0);
    mbc_set_destination(&ctx, 1);
    uint16_t mode = 0;
    ASSERT_EQ(mbc_read_holding_registers(&ctx, 19, 1, &mode), 0);
    EXPECT_EQ(mode, 1);
}

TEST(ModbusCrossCheck, LibmodbusAgainstTheSimulatedUnits) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    sim::SimExtenderUnits units({1, 2});
    units.SetBattery(2, 12345, 67);
    units.Attach(pty.Master());
    modbus_t* ctx = modbus_new_rtu(pty.SlavePath().c_str(), 38400, 'N', 8, 2);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0);
    modbus_set_response_timeout(ctx, 1, 0);

    modbus_set_slave(ctx, 2);
    uint16_t regs[9] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 20, 9, regs), 9) << modbus_strerror(errno);
    EXPECT_EQ(regs[3] + regs[6], 12345);
    EXPECT_EQ(regs[5] + regs[8], 67);

    // Close k(row 2, column 3) on board 1, test it, read the result back.
    uint16_t block[5] = {14, 0, 0x10, 0, 0}; // index 32: mux 4, row_sel 0
    ASSERT_EQ(modbus_write_registers(ctx, 45, 5, block), 5) << modbus_strerror(errno);
    block[0] = 40;
    ASSERT_EQ(modbus_write_registers(ctx, 45, 5, block), 5);
    uint16_t test[4] = {};
    ASSERT_EQ(modbus_read_registers(ctx, 60, 4, test), 4);
    EXPECT_EQ(test[1], 0x80);
    EXPECT_TRUE(units.RelayClosed(2, 1, 2, 3));

    // Out of the map: an exception answer libmodbus understands.
    EXPECT_EQ(modbus_read_registers(ctx, 95, 10, regs), -1);
    EXPECT_EQ(errno, EMBXILADD);

    modbus_close(ctx);
    modbus_free(ctx);
    units.Detach();
}

}  // namespace
}  // namespace korvalin
