#ifndef KORVALIN_SIM_SIM_SMBUS_H
#define KORVALIN_SIM_SIM_SMBUS_H

// The simulated I2C adapter of the board: the battery selector (which also
// answers the charger registers), the smart battery address that reaches the
// pack the selector routes to, and the packs' gas-gauge EEPROMs. Each handle
// binds its own device address, as i2c-dev does; an address nobody answers
// gives ENXIO.

#include "hw/sysio.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace korvalin::sim {

struct SimBatteryPack {
    bool present = true;
    bool charging = false;  // connected to the charger
    int voltageMv = 12000;
    int currentMa = -500;   // negative while discharging
    int relativeCharge = 80; // %, reported as read (255 and other odd values pass through)
    int batteryMode = 0x6001;
    uint8_t eeprom[128] = {};
};

class SimSmbus : public sysio::SimDevice {
public:
    static constexpr int kSelectorAddress = 0x0A;
    // A board without the selector has the charger alone, here.
    static constexpr int kChargerAddress = 0x09;
    static constexpr int kBatteryAddress = 0x0B;
    static constexpr int kEepromAddress = 0x50;

    struct Transfer {
        int address;
        bool read;
        int command;
        int size;  // 2 byte data, 3 word data
        int value; // written, or answered
        bool ok;
    };

    SimSmbus();

    // Pack 0 is A, pack 1 is B.
    void SetPack(int index, const SimBatteryPack& pack);
    SimBatteryPack Pack(int index) const;
    void SetPresent(int index, bool present);
    void SetCharging(int index, bool charging);
    void SetReading(int index, int voltageMv, int currentMa, int relativeCharge);
    // The pack the battery address answers for (0 or 1).
    int SelectedPack() const;
    // Without a selector a single pack answers on the battery address directly.
    void SetSelectorPresent(bool present);
    // The charger status word (0x13) from now on, in place of the one made
    // from the packs' presence; a negative word goes back to that.
    void SetChargerStatus(int word);
    // Makes the next count transfers fail with EIO (after the address phase).
    void FailNextTransfers(int count);
    // Makes every transfer that reads this command fail.
    void FailCommand(int address, int command, bool fail);

    std::vector<Transfer> Transfers() const;
    void ClearTransfers();

    int OnOpen(const std::string& path, int flags) override;
    void OnClose(int handle) override;
    int OnIoctl(int handle, unsigned long request, void* arg) override;

private:
    int Answer(int address, bool read, int command, int size, int& value);

    mutable std::mutex m_mutex;
    SimBatteryPack m_packs[2];
    int m_selected = 0;
    bool m_selectorPresent = true;
    bool m_eepromOpen = false;
    int m_chargerStatus = -1;
    int m_failNext = 0;
    std::map<std::pair<int, int>, bool> m_failing;
    std::map<int, int> m_handleAddress;
    int m_nextHandle = 1;
    std::vector<Transfer> m_transfers;
};

} // namespace korvalin::sim

#endif
