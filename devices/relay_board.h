#ifndef KORVALIN_DEVICES_RELAY_BOARD_H
#define KORVALIN_DEVICES_RELAY_BOARD_H

// One internal electrode-switch board: a matrix of 175 latching relays behind
// an SPI node. The board keeps, for every relay, the state the switch wants
// and the state last read back; it pulses the coils of the relays that must
// move, reads the matrix back and reports relay faults to the error stream
// and the measuring log. No lock of its own: the switch calls it under the
// phase-objects lock, and during the coil test one worker thread owns it.

#include "core/clock.h"
#include "hw/device.h"

#include <cstdint>
#include <string>

namespace korvalin {

class RelayBoard : public Device {
public:
    static constexpr int kPositions = 175;
    static constexpr int kRows = 10;
    static constexpr int kColumns = 18;
    static constexpr int kDriverRows = 8;
    static constexpr int kDriverColumns = 22;
    static constexpr unsigned kSpeedHz = 1000000;
    static constexpr int kCoilPulseUs = 12000;
    static constexpr int kLogRowsPerRelay = 4;

    // Status flag bits of one position.
    enum Flag : std::uint8_t {
        kCoilCurrent = 0x01,
        kError = 0x02,
        kReadOff = 0x04,
        kReadOn = 0x08,
        kWantedOn = 0x10,
        kMounted = 0x20,
    };

    // Register-0 bits.
    enum Control : std::uint8_t {
        kResetDirection = 0x01,
        kEnable = 0x02,
        kSetDirection = 0x04,
        kFire = 0x08,
        kBoost = 0x40,
    };

    RelayBoard(const wchar_t* name, Device* parent, const std::string& devicePath, int boardIndex);
    ~RelayBoard() override;

    std::wstring GetDescription() override;

    // Position of switch address (row 1..10, column 0..17): row + 10*column;
    // 0 for a pair outside the matrix or a position above 175 (reported).
    static int Position(int row, int column);
    static int DriverRow(int position) { return (position - 1) % kDriverRows; }
    static int DriverColumn(int position) { return (position - 1) / kDriverRows; }
    static int RowOf(int position) { return (position - 1) % kRows + 1; }
    static int ColumnOf(int position) { return (position - 1) / kRows; }

    void ResetFlags();
    void DetectBoard();
    bool IsPresent() const { return installed == 1; }
    void ReadInfo();
    void PrintInfo();
    int TestCoils();
    int Apply();
    int ReadStatusMatrix();
    bool ReadRelayStatusAt(int row, int column, std::uint8_t& flags);
    bool ReadRelayStatus(int position, std::uint8_t& flags);

    void SetRelay(int row, int column, bool on);
    void SetAllWanted(bool on);
    void SetBoost(bool on) { boost = on ? kBoost : 0; }
    bool GetBoost() const { return boost != 0; }

    void SetWanted(int position, bool clearStatus);
    void ClearWanted(int position, bool clearStatus);
    void ClearStatus(int position);
    void SetMounted(int position);
    void SetDisabled(int position);

    // Low level.
    int ReadReg(int reg, std::uint8_t* data, int nBytes);
    int WriteReg(int reg, const std::uint8_t* data, int nBytes);
    int SetRowColEn(int driverRow, std::uint32_t columnMask);
    int SetRelayDrivers(bool on, bool setDirection);
    // One coil pulse of the relays at driverRow in the columns of mask; the
    // coil-current bit of the sense register (0 without current).
    int Pulse(int driverRow, std::uint32_t columnMask, bool setDirection);
    void ReportRelayError(int position, const char* text);
    void ReportRelayErrorExtended(int position, const char* text, unsigned value);

    // Service operations (bench and repair tools; the measuring path does not use them).
    int SpiTest();
    void PrintVersion();
    bool ReadInfoByte(int address, std::uint8_t& value);
    bool WriteInfo();
    // Writes 0x08 then 0x0C to the information-memory control, each followed
    // by a wait of up to 20 x 100 ms while the memory is busy; false when it stays busy.
    bool InfoCommand();
    // Register 6: the 32-bit value, its low 10 bits and the 16 bits above.
    // Writing one field writes the whole register from both shadows.
    bool ReadGeneral(std::uint32_t& value);
    int WriteGeneral10(unsigned value);
    int WriteGeneral16(unsigned value);
    // Register 0 = 0x0A onCount times (stops at the first failed write),
    // then 0 offCount times.
    int PulseTrain(int onCount, int offCount);
    static void SleepMicroseconds(unsigned us);
    // Drives one cell for ten seconds, printing the third sense byte each second.
    void DiagnosticPulse(int driverRow, std::uint32_t columnMask, bool setDirection);
    // Sets or clears the wanted bit of position (and, with four, of the next
    // three positions 8 apart, one driver column each) and pulses at once.
    int SwitchNow(int position, bool on, bool four);
    static void PositionToAddress(int position, int& row, int& column);
    // The wanted, read-back and error matrices with their legend, on the
    // error stream, by switch address or (driverMatrix) by driver cell.
    void PrintMatrix(bool driverMatrix);

    int GetIndex() const { return boardIndex; }
    int GetLastResult() const { return lastResult; }
    std::uint8_t GetVariant() const { return variant; }
    std::uint8_t GetRevision() const { return revision; }
    std::uint16_t GetSerialNumber() const { return serialNumber; }
    void SetInfo(std::uint8_t v, std::uint8_t rev, std::uint16_t serial) { variant = v; revision = rev; serialNumber = serial; }
    // Article number of the info line: the board prefix and the variant.
    std::string ArticleNumber() const;

    // Read and written directly by the switch.
    std::uint8_t flags[kPositions];
    unsigned extraPulseUs = 0;

    std::int16_t ReportCount(int position) const { return errorCounts[position - 1]; }

private:
    bool ValidPosition(int position) const;
    // One register access: the command byte, then nBytes of data, chip select held.
    int Message(std::uint8_t cmd, const std::uint8_t* tx, std::uint8_t* rx, int nBytes);
    int ReadSense(std::uint8_t expected, std::uint8_t& sense);
    // Waits until us have passed since the drivers register was last
    // written: a wait that runs from the change it lets settle, not from
    // whatever the driver did after it.
    void HoldDrivers(unsigned us);
    std::uint8_t Evaluate(int position, std::uint8_t b, std::uint8_t c, const char* const texts[3], int* reports);

    int fd = -1;
    std::string devicePath;
    int lastResult = 0;
    int boardIndex = 0;
    std::uint8_t variant = 0;
    std::uint8_t revision = 0;
    std::uint16_t serialNumber = 0;
    std::int16_t errorCounts[kPositions];
    std::uint8_t boost = 0;
    std::uint16_t gp16 = 0;
    std::uint16_t gp10 = 0;
    // When the drivers register was last written; until when the board must
    // be left alone (the drivers settling after the last matrix read).
    Clock::TimePoint driversWritten{};
    Clock::TimePoint quietUntil{};
};

} // namespace korvalin

#endif
