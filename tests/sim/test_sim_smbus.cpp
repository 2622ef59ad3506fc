/*
 * Exercises the simulated SMBus device through the open and ioctl calls a Linux program makes on
 * an i2c node. The fixture puts one device on a simulated board and routes sysio to that board.
 * Tests set pack state on the device object directly, then read it back as word transfers on
 * descriptors bound to the selector, battery or EEPROM address. Failures come back as negative
 * errno values, so one integer carries either data or cause.
 */
#include "sim/sim_board.h"
#include "sim/sim_smbus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstring>

using namespace korvalin;
using sim::SimSmbus;

namespace {

class SimSmbusTest : public ::testing::Test {
protected:
    void SetUp() override { m_board.AddDevice(m_bus, {"/dev/i2c-0"}); }

    int OpenAt(int address)
    {
        // Each call opens its own descriptor, so a test can keep several addresses bound side by
        // side.
        int fd = sysio::Open("/dev/i2c-0", O_RDWR);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(sysio::Ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)), 0);
        m_fds.push_back(fd);
        return fd;
    }
    // The word read, or -errno.
    static int Word(int fd, int command, bool read = true, int value = 0)
    {
        i2c_smbus_data data{};
        data.word = static_cast<uint16_t>(value);
        i2c_smbus_ioctl_data args{};
        args.read_write = read ? I2C_SMBUS_READ : I2C_SMBUS_WRITE;
        args.command = static_cast<uint8_t>(command);
        args.size = I2C_SMBUS_WORD_DATA;
        args.data = &data;
        if (sysio::Ioctl(fd, I2C_SMBUS, &args) < 0)
            return -errno;
        // A word lies in 0..65535, so a negative result can only be an errno; signed readings need
        // a cast to int16_t by the caller.
        return read ? data.word : 0;
    }
    void TearDown() override
    {
        for (int fd : m_fds)
            sysio::Close(fd);
    }

    sim::SimBoard m_board;
    // Built from m_board and so declared after it: destruction runs in reverse and removes the
    // backend first.
    sysio::ScopedBackend m_backend{m_board.Backend()};
    std::shared_ptr<SimSmbus> m_bus = std::make_shared<SimSmbus>();
    std::vector<int> m_fds;
};

TEST_F(SimSmbusTest, SelectorReportsPacksAndRoutesTheBatteryAddress)
{
    m_bus->SetPresent(1, true);
    m_bus->SetCharging(0, true);
    m_bus->SetReading(0, 12100, 900, 40);
    m_bus->SetReading(1, 11800, -2500, 90);
    int selector = OpenAt(SimSmbus::kSelectorAddress);
    int battery = OpenAt(SimSmbus::kBatteryAddress);

    EXPECT_EQ(Word(selector, 0x01) & 0x33, 0x13); // both present, A charging
    EXPECT_EQ(Word(battery, 0x09), 12100);
    EXPECT_EQ(Word(battery, 0x0A), 900);

    // Bit 13 is the second bit of the top nibble, hence pack index 1.
    EXPECT_EQ(Word(selector, 0x01, false, 0x2000), 0);
    EXPECT_EQ(m_bus->SelectedPack(), 1);
    EXPECT_EQ(Word(battery, 0x09), 11800);
    // -2500 travels as 65536 - 2500 = 63036 until the cast restores the sign.
    EXPECT_EQ(static_cast<int16_t>(Word(battery, 0x0A)), -2500); // two's complement on the bus
    EXPECT_EQ(Word(battery, 0x0D), 90);

    // The selected pack taken out: the battery address no longer answers.
    m_bus->SetPresent(1, false);
    EXPECT_EQ(Word(battery, 0x09), -ENXIO);
    EXPECT_EQ(Word(selector, 0x13) & 0x4000, 0x4000); // A still on the charger
}

TEST_F(SimSmbusTest, AddressesAndFaults)
{
    // Opened without OpenAt, which would bind an address.
    int fd = sysio::Open("/dev/i2c-0", O_RDWR);
    m_fds.push_back(fd);
    EXPECT_EQ(Word(fd, 0x09), -EINVAL); // no address bound yet
    // One past 0x7F, the highest 7-bit address.
    EXPECT_LT(sysio::Ioctl(fd, I2C_SLAVE, 0x80UL), 0);
    // Binding an unused address succeeds; only the transfer shows that nobody answers.
    int nobody = OpenAt(0x33);
    EXPECT_EQ(Word(nobody, 0x01), -ENXIO);

    int battery = OpenAt(SimSmbus::kBatteryAddress);
    // The count of one is used up by the next read, so the read after it succeeds.
    m_bus->FailNextTransfers(1);
    EXPECT_EQ(Word(battery, 0x09), -EIO);
    EXPECT_GT(Word(battery, 0x09), 0);
    m_bus->SetSelectorPresent(false);
    int selector = OpenAt(SimSmbus::kSelectorAddress);
    EXPECT_EQ(Word(selector, 0x01), -ENXIO);
    EXPECT_GT(Word(battery, 0x09), 0); // a single pack answers directly

    auto t = m_bus->Transfers();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().address, SimSmbus::kBatteryAddress);
    EXPECT_TRUE(t.back().ok);
}

TEST_F(SimSmbusTest, EepromAnswersOnlyOnceOpened)
{
    int battery = OpenAt(SimSmbus::kBatteryAddress);
    int eeprom = OpenAt(SimSmbus::kEepromAddress);
    i2c_smbus_data data{};
    i2c_smbus_ioctl_data args{I2C_SMBUS_READ, 5, I2C_SMBUS_BYTE_DATA, &data};
    EXPECT_LT(sysio::Ioctl(eeprom, I2C_SMBUS, &args), 0);
    // This write to the battery address is what opens the EEPROM; the same read failed just
    // before.
    EXPECT_EQ(Word(battery, 0x00, false, 0x0606), 0);
    // A local copy: the changed byte reaches the device only through SetPack.
    auto pack = m_bus->Pack(0);
    pack.eeprom[5] = 0x5A;
    m_bus->SetPack(0, pack);
    EXPECT_EQ(sysio::Ioctl(eeprom, I2C_SMBUS, &args), 0);
    EXPECT_EQ(data.byte, 0x5A);
}

} // namespace
