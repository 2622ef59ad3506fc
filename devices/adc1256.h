#ifndef KORVALIN_DEVICES_ADC1256_H
#define KORVALIN_DEVICES_ADC1256_H

// One receiver converter channel (24-bit delta-sigma converter) and the SPI
// EEPROM of the board behind it. Every converter and the board EEPROMs share
// one spidev node; a 16-bit select word at the start of every transfer says
// which chip is meant. The object keeps a shadow of the converter registers,
// translates the selected range into gain, buffer, multiplexer and the four
// input switches, and offers the EEPROM operations the board information
// builds on. The samples themselves come through the FPGA's sample stream.

#include "core/clock.h"
#include "devices/channel.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace korvalin {

class Adc1256 : public InputChannel {
public:
    static constexpr const char* kDevicePath = "/dev/spidev0.3";
    static constexpr std::uint32_t kSpeedHz = 800000;
    enum Reg { STATUS = 0, MUX = 1, ADCON = 2, DRATE = 3, IO = 4, OFC0 = 5, FSC0 = 8, kRegCount = 11 };

    Adc1256(const std::string& devicePath, int number);
    ~Adc1256() override;

    // Every transfer on the shared node runs under this lock; sequences that
    // must not be interleaved (an EEPROM page write, a converter set-up) hold
    // it across their transfers.
    static std::recursive_mutex& BusMutex();

    void CheckStatus() override;
    std::wstring GetDescription() override;
    int GetDefaultRangeId() const override;
    int GetStartRangeId() const override;
    int GetIdleRangeId() const override;
    virtual int GetKindCode() const { return 10; }

    int GetAdcNumber() const { return adcNumber; }
    std::uint16_t GetAdcSelect() const { return adcSelect; }
    std::uint16_t GetEepromSelect() const { return eepromSelect; }

    // Converter commands; the transfer result is kept in lastResult.
    void SendCommand(std::uint8_t cmd, int delayUs);
    void Reset();
    void SelfCalibrate();
    // Waits until the converter may take its next command: a command with a
    // delay after it (a reset) leaves the chip alone for that long, and the
    // next transfer to it waits out what is left of that time, so that the
    // resets of many converters in a row share one wait.
    void WaitQuiet();
    int ReadRegisters(int first, int n, std::uint8_t* out);
    int WriteRegisters(int first, int n, const std::uint8_t* data);
    int ReadData(std::int32_t& value);
    void WriteAdcMux(int pos, int neg);
    void WriteAdcControlRegister(int pga, int sdcs, int clk);
    void WriteAdcGPIO(int data);
    void OpenInputSwitches();

    // Register shadow.
    void ReadConfig();
    void ReadCalibrationRegisters();
    void PrepareRegisters();
    bool WriteAdcConfig(bool verify);
    int TestRegisters(int n);

    // Data rates.
    static double GetSampleRate(int code);
    static int GetSampleCode(double sps);
    double GetSelfCalibrationTime() const; // ms, for the shadow's DRATE code
    void SetSampleRate(double sps) { sampleRate = sps; }
    double GetRequestedSampleRate() const { return sampleRate; }

    // Inputs.
    void GetDefaultInputs(int& pos, int& neg) const;
    // The input pair used when a range names none: a given pair, or the channel's own.
    void SetDefaultInputs(int pos, int neg)
    {
        defaultPos = pos;
        defaultNeg = neg;
    }
    void UseDefaultInputs() { GetDefaultInputs(defaultPos, defaultNeg); }
    void GetSelectedInputs(int& pos, int& neg) const
    {
        pos = defaultPos;
        neg = defaultNeg;
    }
    int GetForcedValues() const { return gpioForcedValues; }
    std::string GetInputText(int pos, int neg) const;
    static int GetConnectionBoardVersion();
    void SetForcedSwitches(int values, int mask);
    int GetForcedMask() const { return gpioForcedMask; }
    static int ForcedMaskFor(int adcNumber);

    // Board EEPROM (M95040 instruction set).
    int E2ReadStatus();
    int E2WriteEnable();
    int E2WriteDisable();
    int E2WriteStatus();
    int SetEepromProtection(int level);
    int E2Read(std::uint8_t* buffer, int address, int n);
    int E2Write(const std::uint8_t* data, int address, int n);
    static int GetEepromKind(std::uint8_t status);
    int GetEepromSize() const;
    int GetEepromPageSize() const;
    std::uint8_t GetEepromStatus() const { return eepromStatus; }
    bool IsEepromWriteEnabled() const { return eepromWriteEnabled; }
    bool IsEepromBusy() const { return eepromBusy; }

    // Shadow fields, read by the receiver's dumps and tests.
    int id = 0, order = 0, autoCal = 0, bufferOn = 0, dataNotReady = 0;
    int negInput = 0, posInput = 0;
    int adconReserved = 0, clockOut = 0, sensorDetect = 0, pgaCode = 0;
    int dataRateCode = 0;
    int gpioDir = 0, gpioData = 0;
    std::int32_t offsetCal = 0, gainCal = 0;
    int lastResult = 0;

protected:
    // One chip-select period: header bytes (after the select word), an
    // optional delay, then either n bytes read into rx or n bytes of data sent.
    int Transfer(std::uint16_t select, const std::uint8_t* header, int headerLen, int delayUs,
                 std::uint8_t* rx, const std::uint8_t* data, int n);
    void StoreRegisters(int first, int n, const std::uint8_t* regs);

    int adcNumber;
    std::uint16_t adcSelect = 0;
    std::uint16_t eepromSelect = 0;
    double sampleRate = 2000.0;
    int defaultPos = 0, defaultNeg = 0;
    int gpioForcedValues = 0;
    int gpioForcedMask = 0;
    std::uint8_t eepromStatus = 0;
    Clock::TimePoint quietUntil{};
    std::uint8_t eepromProtect = 0;
    std::uint8_t eepromWriteEnabled = 0;
    std::uint8_t eepromBusy = 0;
};

} // namespace korvalin

#endif
