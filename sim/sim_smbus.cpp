/*
 * Answers SMBus byte and word transfers from memory, standing in for a battery selector or lone
 * charger, the battery behind it and the pack EEPROMs. A handle first binds an address with
 * I2C_SLAVE; each I2C_SMBUS request then passes through OnIoctl, which applies injected failures,
 * lets Answer decode address and command, and logs the outcome. The setters and the device calls
 * share the packs and the selection under one mutex, so a change shows from the next transfer on.
 * A write to the selector decides which pack the battery and EEPROM addresses reach, and the
 * EEPROM answers only after an unlocking write to the battery address.
 */
#include "sim/sim_smbus.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvalin::sim {

SimSmbus::SimSmbus()
{
    m_packs[1].present = false;
}

void SimSmbus::SetPack(int index, const SimBatteryPack& pack)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // The mask keeps every index inside the two packs: 2 lands on pack 0 and 3 on pack 1. The
    // whole pack is replaced, EEPROM bytes and charging flag included.
    m_packs[index & 1] = pack;
}

SimBatteryPack SimSmbus::Pack(int index) const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_packs[index & 1];
}

void SimSmbus::SetPresent(int index, bool present)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_packs[index & 1].present = present;
}

void SimSmbus::SetCharging(int index, bool charging)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_packs[index & 1].charging = charging;
}

void SimSmbus::SetReading(int index, int voltageMv, int currentMa, int relativeCharge)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    SimBatteryPack& p = m_packs[index & 1];
    p.voltageMv = voltageMv;
    p.currentMa = currentMa;
    p.relativeCharge = relativeCharge;
}

int SimSmbus::SelectedPack() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_selected;
}

void SimSmbus::SetSelectorPresent(bool present)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_selectorPresent = present;
}

void SimSmbus::FailNextTransfers(int count)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_failNext = count;
}

void SimSmbus::SetChargerStatus(int word)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_chargerStatus = word;
}

void SimSmbus::FailCommand(int address, int command, bool fail)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // The key carries no direction, so writes of this command fail as well as reads. False leaves
    // an entry that OnIoctl passes over.
    m_failing[{address, command}] = fail;
}

std::vector<SimSmbus::Transfer> SimSmbus::Transfers() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_transfers;
}

void SimSmbus::ClearTransfers()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_transfers.clear();
}

int SimSmbus::OnOpen(const std::string&, int)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    int h = m_nextHandle++;
    // -1 means no address is bound yet; transfers get EINVAL until I2C_SLAVE sets one.
    m_handleAddress[h] = -1;
    return h;
}

void SimSmbus::OnClose(int handle)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_handleAddress.erase(handle);
}

// Caller holds the mutex. Returns 0 or -errno.
int SimSmbus::Answer(int address, bool read, int command, int size, int& value)
{
    // With a selector fitted this address falls through to the final ENXIO. Without one, writes
    // are accepted and change nothing.
    if (address == kChargerAddress && !m_selectorPresent) {
        if (size != I2C_SMBUS_WORD_DATA || !read)
            return read ? -EIO : 0;
        if (command == 0x11) {
            value = 0x0011;
            return 0;
        }
        if (command == 0x13) {
            // A status set by the test wins; otherwise pack 0 alone decides, being the only pack
            // reachable without a selector.
            value = m_chargerStatus >= 0 ? m_chargerStatus : m_packs[0].present ? 0x4000 : 0;
            return 0;
        }
        return -EIO;
    }
    if (address == kSelectorAddress) {
        if (!m_selectorPresent)
            return -ENXIO;
        if (size != I2C_SMBUS_WORD_DATA)
            return -EIO;
        const SimBatteryPack& a = m_packs[0];
        const SimBatteryPack& b = m_packs[1];
        switch (command) {
        case 0x01:
            if (read) {
                // Pack A present and charging, B absent and A selected gives 0x01 + 0x10 + 0x1000
                // = 0x1011.
                value = (a.present ? 0x01 : 0) | (b.present ? 0x02 : 0) | (a.charging ? 0x10 : 0) |
                        (b.charging ? 0x20 : 0) | (m_selected == 0 ? 0x1000 : 0x2000);
            } else if ((value & 0xF000) == 0x1000) {
                // Only the top four bits of the written word count. Other patterns, such as
                // 0x3000, succeed but leave the selection alone.
                m_selected = 0;
            } else if ((value & 0xF000) == 0x2000) {
                m_selected = 1;
            }
            return 0;
        case 0x11: // charger spec info: version 1.1
            if (read)
                value = 0x0011;
            return 0;
        case 0x13:
            if (read)
                value = m_chargerStatus >= 0 ? m_chargerStatus : (a.present || b.present) ? 0x4000 : 0;
            return 0;
        case 0x12:
        case 0x14:
        case 0x15:
        case 0x16:
            return read ? -EIO : 0;
        case 0x3C:
            if (read)
                value = 0;
            return 0;
        default:
            return -EIO;
        }
    }
    // m_selected survives the selector's removal and applies again once it is back.
    int packIndex = m_selectorPresent ? m_selected : 0;
    SimBatteryPack& p = m_packs[packIndex];
    if (address == kBatteryAddress) {
        if (!p.present || size != I2C_SMBUS_WORD_DATA)
            return -ENXIO;
        if (!read) {
            if (command == 0x00) {
                // Any other word written here closes the EEPROM again. The flag belongs to the
                // bus, not to a pack, so it outlasts a change of selection.
                m_eepromOpen = value == 0x0606;
                return 0;
            }
            return -EIO;
        }
        switch (command) {
        case 0x03: value = p.batteryMode; return 0;
        case 0x09: value = p.voltageMv & 0xFFFF; return 0;
        // The current travels as a 16-bit two's complement word: -500 mA is answered as 0xFE0C.
        case 0x0A: value = static_cast<uint16_t>(static_cast<int16_t>(p.currentMa)); return 0;
        case 0x0D: value = p.relativeCharge & 0xFFFF; return 0;
        default: return -EIO;
        }
    }
    if (address == kEepromAddress && m_eepromOpen && p.present) {
        if (size != I2C_SMBUS_BYTE_DATA || command < 0 || command > 127)
            return -EIO;
        if (read)
            value = p.eeprom[command];
        else
            p.eeprom[command] = static_cast<uint8_t>(value);
        return 0;
    }
    return -ENXIO;
}

int SimSmbus::OnIoctl(int handle, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    auto h = m_handleAddress.find(handle);
    if (h == m_handleAddress.end())
        return -EBADF;
    if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE) {
        // The argument is the address itself, not a pointer to it. Nothing is probed here, so an
        // absent device shows only at the first transfer.
        unsigned long a = reinterpret_cast<unsigned long>(arg);
        if (a > 0x7F)
            return -EINVAL;
        h->second = static_cast<int>(a);
        return 0;
    }
    if (request != I2C_SMBUS)
        return -ENOTTY;
    auto* args = static_cast<i2c_smbus_ioctl_data*>(arg);
    if (!args || !args->data)
        return -EFAULT;
    if (h->second < 0)
        return -EINVAL;
    bool read = args->read_write == I2C_SMBUS_READ;
    int size = static_cast<int>(args->size);
    if (size != I2C_SMBUS_BYTE_DATA && size != I2C_SMBUS_WORD_DATA)
        return -EINVAL;
    int value = 0;
    if (!read)
        value = size == I2C_SMBUS_WORD_DATA ? args->data->word : args->data->byte;
    int r;
    auto f = m_failing.find({h->second, args->command});
    // A transfer failed by injection never reaches Answer, so it changes neither selection nor
    // EEPROM. Requests refused above do not use up the count.
    if (m_failNext > 0) {
        --m_failNext;
        r = -EIO;
    } else if (f != m_failing.end() && f->second) {
        r = -EIO;
    } else {
        r = Answer(h->second, read, args->command, size, value);
    }
    // Failed transfers are logged too; a failed read carries the value 0.
    m_transfers.push_back({h->second, read, args->command, size, value, r == 0});
    if (r < 0)
        return r;
    if (read) {
        if (size == I2C_SMBUS_WORD_DATA)
            args->data->word = static_cast<uint16_t>(value);
        else
            args->data->byte = static_cast<uint8_t>(value);
    }
    return 0;
}

} // namespace korvalin::sim
