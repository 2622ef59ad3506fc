/*
 * Drives converters and board EEPROMs over one shared SPI node, naming the chip by a select word.
 * The constructor adds the ranges of its channel and opens the node if it is not open yet; the
 * last object destroyed closes it. A converter is set up in two steps: PrepareRegisters turns
 * current range, sample rate and forced switches into shadow fields, then WriteAdcConfig packs and
 * sends them. Traffic to both chip kinds passes through Transfer, which locks the bus. EEPROM
 * calls take chip size and address format from the status byte E2ReadStatus last fetched.
 */
#include "devices/adc1256.h"
#include "core/repeat_report.h"

#include "core/clock.h"
#include "core/config.h"
#include "hw/fpga_reg.h"
#include "hw/sysio.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <wx/log.h>

#include <atomic>
#include <wx/debug.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#define wxLOG_COMPONENT "devices/adc1256"

namespace korvalin {

namespace {

// The node is shared by every converter object and the board EEPROM objects.
struct SharedNode {
    int fd = -1;
    // Counts objects whose open failed too, so that constructor and destructor stay balanced.
    int instances = 0;
};
// The constructor, the destructor and Transfer hold BusMutex while they use the node; a new user
// has to do the same.
SharedNode& Node()
{
    static SharedNode node;
    return node;
}

struct RateRow {
    int code;
    double sps;
    double calMs;
};
// Sorted from fast to slow, which GetSampleCode relies on: the first row that fits wins.
constexpr RateRow kRates[] = {
    {0xF0, 30000, 0.387}, {0xE0, 15000, 0.453}, {0xD0, 7500, 0.587}, {0xC0, 3750, 0.853},
    {0xB0, 2000, 1.3},    {0xA1, 1000, 2.3},    {0x92, 500, 4.3},    {0x82, 100, 20.3},
    {0x72, 60, 33.7},     {0x63, 50, 40.3},     {0x53, 30, 67.0},    {0x43, 25, 80.3},
    {0x33, 15, 133.7},    {0x23, 10, 200.3},    {0x13, 5, 400.3},    {0x03, 2.5, 800.3},
};

// Numbers count from 0 and names from 1, so converter 0 is Rx01. The monitors are tested first, or
// 13 would come out as Rx14.
std::wstring ChannelName(int number)
{
    if (number == kAdcTxI)
        return L"TxI";
    if (number == kAdcTxU)
        return L"TxU";
    wchar_t buf[16];
    std::swprintf(buf, 16, L"Rx%02d", number + 1);
    return buf;
}

void SleepUs(int us)
{
    if (us > 0)
        GetClock().SleepFor(std::chrono::microseconds(us));
}

// Negative until GetConnectionBoardVersion has read the setting.
std::atomic<int> g_connectionBoardVersion{-1};

// Rows are picked by GetInputText: receivers, TxU, TxI on board version 1, TxI on other versions.
// The column is the AN number.
const char* const kPinNames[4][9] = {
    {"+IN", "-IN", "+IN LP", "-IN LP", "n.c.", "n.c.", "+5V-N", "GND-N", "2.5V"},
    {"V_MEAS_1_10", "V_MEAS_NEG", "VREF4096", "VREF125", "n.c.", "n.c.", "+5V-N", "GND-N", "n.c"},
    {"I_MEAS_1", "I_MEAS_VREF", "I_MEAS_0", "I_MEAS_VREF", "n.c.", "n.c.", "+5V-N", "GND-N", "n.c"},
    {"I_MEAS_1", "I_MEAS_0", "I_MEAS_1x100", "I_MEAS_0x100", "VREF 4.096", "VREG 1.025", "+5V-N", "GND-N", "n.c"},
};

} // namespace

// Recursive because locked sequences such as E2Write call Transfer, which locks again on the same
// thread.
std::recursive_mutex& Adc1256::BusMutex()
{
    static std::recursive_mutex m;
    return m;
}

int Adc1256::GetConnectionBoardVersion()
{
    int v = g_connectionBoardVersion.load();
    if (v < 0) {
        v = ReadConfigInt("/HW/ConnectionBoardVersion", 2);
        int expected = -1;
        // Two threads may both read the setting, but one stores and logs it. For the other, the
        // failed exchange loads the stored value into expected, so both return the same version.
        if (g_connectionBoardVersion.compare_exchange_strong(expected, v))
            wxLogMessage("Connection board version=%d", v);
        else
            v = expected;
    }
    return v;
}

// Bit 0 stands for SW1. Board version 1 gives TxU 0x3 (SW1 and SW2) and TxI 0xC (SW3 and SW4);
// other versions give TxI all four switches and TxU none.
int Adc1256::ForcedMaskFor(int number)
{
    const int version = GetConnectionBoardVersion();
    if (version == 1)
        return number == kAdcTxU ? 0x3 : number == kAdcTxI ? 0xC : 0;
    return number == kAdcTxI ? 0xF : 0;
}

Adc1256::Adc1256(const std::string& devicePath, int number)
    : InputChannel(number, ChannelName(number).c_str(), 20), adcNumber(number)
{
    wxASSERT_MSG((number >= 0 && number < 14) || number == 16 || number == 17 || number == 18,
                 "(GetAdcNumber() >= 0 && GetAdcNumber() < 14) || GetAdcNumber() == 16 || GetAdcNumber() == 17 || "
                 "GetAdcNumber() == 18");
    if (number < 14) {
        // Bit 14 marks a converter, bit 15 an EEPROM, and a low bit picks the chip: number 3 gets
        // 0x4008 and 0x8008.
        adcSelect = static_cast<std::uint16_t>((1u << number) | 0x4000);
        eepromSelect = static_cast<std::uint16_t>((1u << number) | 0x8000);
    } else {
        // Numbers 16 to 18 have an EEPROM but no converter, and get no ranges below. They use low
        // bits 0 to 2, so 17 gets 0x8002.
        adcSelect = 0;
        eepromSelect = static_cast<std::uint16_t>((1u << (number - 16)) | 0x8000);
    }
    if (number < 14)
        GetDefaultInputs(defaultPos, defaultNeg);

    auto add = [&](int id, int flags) { AddRange(new Adc1256Range(number, id), flags); };
    if (number < kAdcTxU) {
        add(0xC00, 0);
        add(0x600, 0);
        add(0x200, 0);
        add(0x100, 0);
        // Closes the same switches as 0xC00 (SW3 and SW4), but bit 18 is set and the word names
        // its own inputs, AN2 and AN3. 0xC00 leaves the inputs to defaultPos and defaultNeg.
        add(0x53C00, 4);
        add(0x53600, 0);
        add(0x53200, 4);
        add(0x53100, 6);
        add(0x0, 1);
    } else if (number == kAdcTxU) {
        add(0x0, 4);
        add(0x400, 4);
        add(0x800, 6);
    } else if (number == kAdcTxI) {
        add(0x0, 6);
    }

    std::lock_guard<std::recursive_mutex> lk(BusMutex());
    SharedNode& node = Node();
    ++node.instances;
    // After a failed open fd is still -1, so the next object constructed tries again. Until one
    // succeeds, Transfer returns -EBADF.
    if (node.fd < 0) {
        node.fd = sysio::Open(devicePath, O_RDWR);
        if (node.fd < 0) {
            ZEL_LOG_REPEATABLE(wxLOG_Error, "adc1246:*** Error: Can not open device %s ErrNo=%d", devicePath.c_str(), errno);
            return;
        }
        std::uint8_t mode = SPI_MODE_1;
        std::uint8_t bits = 0;
        std::uint32_t speed = kSpeedHz;
        if (sysio::Ioctl(node.fd, SPI_IOC_WR_MODE, &mode) < 0 || sysio::Ioctl(node.fd, SPI_IOC_RD_MODE, &mode) < 0)
            wxLogError("adc1256: can't set spi mode");
        // The word size is only read here, because Transfer asks for 8 bits in its own segments.
        if (sysio::Ioctl(node.fd, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0)
            wxLogError("adc1256: can't get bits per word");
        if (sysio::Ioctl(node.fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0 ||
            sysio::Ioctl(node.fd, SPI_IOC_RD_MAX_SPEED_HZ, &speed) < 0)
            wxLogError("adc1256: can't set max speed hz");
    }
}

Adc1256::~Adc1256()
{
    std::lock_guard<std::recursive_mutex> lk(BusMutex());
    SharedNode& node = Node();
    if (--node.instances == 0 && node.fd >= 0) {
        sysio::Close(node.fd);
        // Back to -1 so that an object created later opens the node again.
        node.fd = -1;
    }
}

std::wstring Adc1256::GetDescription()
{
    wchar_t buf[64];
    std::swprintf(buf, 64, L"Device:%ls ADC%d", name.c_str(), adcNumber);
    return buf;
}

// Sends the select word and header as one segment and the n data bytes, if there are any, as a
// second one in the same message. Returns the ioctl result, or the negated errno on failure.
int Adc1256::Transfer(std::uint16_t select, const std::uint8_t* header, int headerLen, int delayUs,
                      std::uint8_t* rx, const std::uint8_t* data, int n)
{
    std::lock_guard<std::recursive_mutex> lk(BusMutex());
    // The quiet time belongs to the converter, so EEPROM transfers do not wait for it.
    if (select == adcSelect)
        WaitQuiet();
    std::vector<std::uint8_t> head(2 + headerLen);
    // High byte first: 0x4008 goes out as 0x40, 0x08.
    head[0] = static_cast<std::uint8_t>(select >> 8);
    head[1] = static_cast<std::uint8_t>(select & 0xFF);
    if (headerLen > 0)
        std::memcpy(head.data() + 2, header, headerLen);
    spi_ioc_transfer tr[2];
    // The zeros matter: speed_hz 0 selects the maximum speed set in the constructor, and cs_change
    // 0 keeps the chip selected between the two segments.
    std::memset(tr, 0, sizeof tr);
    tr[0].tx_buf = reinterpret_cast<uintptr_t>(head.data());
    tr[0].len = static_cast<std::uint32_t>(head.size());
    tr[0].delay_usecs = static_cast<std::uint16_t>(delayUs);
    tr[0].bits_per_word = 8;
    int count = 1;
    if (n > 0) {
        // Callers pass either data or rx. With a null tx_buf spidev clocks out zeros while
        // reading; with a null rx_buf it drops what comes in.
        tr[1].tx_buf = reinterpret_cast<uintptr_t>(data);
        tr[1].rx_buf = reinterpret_cast<uintptr_t>(rx);
        tr[1].len = static_cast<std::uint32_t>(n);
        tr[1].bits_per_word = 8;
        count = 2;
    }
    const int fd = Node().fd;
    if (fd < 0) {
        errno = EBADF;
        return -EBADF;
    }
    int result = sysio::Ioctl(fd, count == 1 ? SPI_IOC_MESSAGE(1) : SPI_IOC_MESSAGE(2), tr);
    if (result < 0)
        return -errno;
    // A converter command without data returns at once and only notes when the chip is ready
    // again, so other converters can be served meanwhile. The EEPROM has no such note and sleeps
    // here instead.
    if (count == 1 && delayUs > 0 && select == adcSelect)
        quietUntil = Clock::Later(GetClock().Now(), std::chrono::microseconds(delayUs));
    else if (count == 1)
        SleepUs(delayUs);
    return result;
}

void Adc1256::WaitQuiet()
{
    std::lock_guard<std::recursive_mutex> lk(BusMutex());
    Clock& clock = GetClock();
    // A default TimePoint means that no wait is pending. The sleep keeps the bus locked, so
    // transfers to other chips wait as well.
    if (quietUntil != Clock::TimePoint{} && clock.Now() < quietUntil)
        clock.SleepUntil(quietUntil);
    quietUntil = {};
}

void Adc1256::SendCommand(std::uint8_t cmd, int delayUs) { lastResult = Transfer(adcSelect, &cmd, 1, delayUs, nullptr, nullptr, 0); }
void Adc1256::Reset() { SendCommand(0xFE, 3); }
// Delay 0 leaves no quiet time behind, so nothing here waits for the calibration to end.
// GetSelfCalibrationTime tells how long that takes.
void Adc1256::SelfCalibrate() { SendCommand(0xF0, 0); }

int Adc1256::ReadRegisters(int first, int n, std::uint8_t* out)
{
    // The command byte carries the first register, the next byte the count less one: all 11
    // registers from STATUS are 0x10, 0x0A. So n must be at least 1.
    const std::uint8_t head[2] = {static_cast<std::uint8_t>(0x10 + first), static_cast<std::uint8_t>(n - 1)};
    // A transfer that fails before any data arrives leaves zeros, not stale bytes.
    std::memset(out, 0, n);
    lastResult = Transfer(adcSelect, head, 2, 7, out, nullptr, n);
    return lastResult;
}

// Leaves the shadow alone; callers that want it to follow call StoreRegisters themselves, as
// WriteAdcMux does.
int Adc1256::WriteRegisters(int first, int n, const std::uint8_t* data)
{
    const std::uint8_t head[2] = {static_cast<std::uint8_t>(0x50 + first), static_cast<std::uint8_t>(n - 1)};
    lastResult = Transfer(adcSelect, head, 2, 1, nullptr, data, n);
    return lastResult;
}

int Adc1256::ReadData(std::int32_t& value)
{
    const std::uint8_t cmd = 0x01;
    // Starts at zero, so a failed transfer yields value 0 together with a negative result.
    std::uint8_t rx[3] = {0, 0, 0};
    lastResult = Transfer(adcSelect, &cmd, 1, 7, rx, nullptr, 3);
    std::int32_t v = (std::int32_t(rx[0]) << 16) | (std::int32_t(rx[1]) << 8) | rx[2];
    // Sign extension from 24 bits: FF FF FE reads as 0xFFFFFE, and less 0x1000000 that is -2.
    if (v & 0x800000)
        v -= 0x1000000;
    value = v;
    return lastResult;
}

void Adc1256::WriteAdcMux(int pos, int neg)
{
    // Fails for an EEPROM-only object, whose adcSelect is 0.
    wxASSERT_MSG(adcSelect == ((1u << adcNumber) | 0x4000), "command_word == spi_command_word");
    // Inputs 2 and 3 give 0x23. Only neg is masked, so pos has to be 0 to 15 already.
    const std::uint8_t v = static_cast<std::uint8_t>((pos << 4) + (neg & 0xF));
    WriteRegisters(MUX, 1, &v);
    // The shadow takes the requested value whatever the transfer returned; lastResult tells
    // whether it went through.
    StoreRegisters(MUX, 1, &v);
}

void Adc1256::WriteAdcControlRegister(int pga, int sdcs, int clk)
{
    wxASSERT_MSG(adcSelect == ((1u << adcNumber) | 0x4000), "command_word == spi_command_word");
    // Clock in bits 5-6, sensor detect in bits 3-4, gain code in bits 0-2: pga 6, sdcs 0, clk 1
    // gives 0x26.
    const std::uint8_t v = static_cast<std::uint8_t>(((clk & 3) << 5) + ((sdcs & 3) << 3) + (pga & 7));
    WriteRegisters(ADCON, 1, &v);
    StoreRegisters(ADCON, 1, &v);
}

void Adc1256::WriteAdcGPIO(int data)
{
    wxASSERT_MSG(adcSelect == ((1u << adcNumber) | 0x4000), "command_word == spi_command_word");
    const std::uint8_t v = static_cast<std::uint8_t>(data & 0xF);
    WriteRegisters(IO, 1, &v);
    StoreRegisters(IO, 1, &v);
}

void Adc1256::OpenInputSwitches()
{
    // The two monitors are left as they are; only receiver channels have their switches opened.
    if (adcNumber < kAdcTxU)
        WriteAdcGPIO(0);
}

// Unpacks a run of registers starting at first into the shadow fields, so a caller can pass one
// register or the whole set. regs[0] belongs to register first, not to STATUS.
void Adc1256::StoreRegisters(int first, int n, const std::uint8_t* regs)
{
    for (int k = 0; k < n; ++k) {
        const int r = first + k;
        const std::uint8_t v = regs[k];
        switch (r) {
        case STATUS:
            id = v >> 4;
            order = (v >> 3) & 1;
            autoCal = (v >> 2) & 1;
            bufferOn = (v >> 1) & 1;
            dataNotReady = v & 1;
            break;
        case MUX:
            posInput = v >> 4;
            negInput = v & 0xF;
            break;
        case ADCON:
            adconReserved = v >> 7;
            clockOut = (v >> 5) & 3;
            sensorDetect = (v >> 3) & 3;
            pgaCode = v & 7;
            break;
        case DRATE: dataRateCode = v; break;
        case IO:
            gpioDir = v >> 4;
            gpioData = v & 0xF;
            break;
        case OFC0: case OFC0 + 1: case OFC0 + 2: {
            const int shift = 8 * (r - OFC0);
            // Replaces one byte of the 24-bit value and keeps the other two; the lowest register
            // holds the lowest byte. The result is not sign-extended.
            offsetCal = (offsetCal & ~(0xFF << shift)) | (std::int32_t(v) << shift);
            break;
        }
        case FSC0: case FSC0 + 1: case FSC0 + 2: {
            const int shift = 8 * (r - FSC0);
            gainCal = (gainCal & ~(0xFF << shift)) | (std::int32_t(v) << shift);
            break;
        }
        default: break;
        }
    }
}

void Adc1256::ReadConfig()
{
    std::uint8_t regs[kRegCount];
    // After a failed read the old shadow stays, rather than the zeros ReadRegisters leaves in
    // regs.
    if (ReadRegisters(STATUS, kRegCount, regs) >= 0)
        StoreRegisters(STATUS, kRegCount, regs);
}

void Adc1256::ReadCalibrationRegisters()
{
    std::uint8_t regs[6];
    if (ReadRegisters(OFC0, 6, regs) >= 0)
        StoreRegisters(OFC0, 6, regs);
}

double Adc1256::GetSampleRate(int code)
{
    for (const auto& r : kRates)
        if (r.code == code)
            return r.sps;
    wxFAIL_MSG("unknown data rate code");
    return 1.0;
}

int Adc1256::GetSampleCode(double sps)
{
    wxASSERT_MSG(sps > 2.4, "sps > 2.4");
    wxASSERT_MSG(sps < 30001.0, "sps < 30001.0");
    if (sps < 1)
        sps = 1;
    FPGAReg* fpga = GetFPGAReg();
    // With the 60 Hz clock the request is scaled down before the lookup: 60 becomes 50 and finds
    // code 0x63.
    if (fpga && fpga->Is60HzClock())
        sps /= 6.0 / 5.0;
    for (const auto& r : kRates) {
        const double q = sps / r.sps;
        // Neighbouring rows can both fit, and then the faster one is taken: 55 is within 10 % of
        // 60 (0.917), so it gets 0x72. Without a match the result is -1, which PrepareRegisters
        // handles.
        if (q > 0.9 && q < 1.1)
            return r.code;
    }
    wxLogDebug("*** Ad1256::SetSampleRate Invalid samplerate %f", sps);
    return -1;
}

double Adc1256::GetSelfCalibrationTime() const
{
    for (const auto& r : kRates)
        if (r.code == dataRateCode)
            return r.calMs;
    // A code outside the table, such as the initial 0, gets the longest time in it, so a wait
    // based on it is not too short for any listed rate.
    return 800.3;
}

void Adc1256::GetDefaultInputs(int& pos, int& neg) const
{
    if (adcNumber < kAdcTxU) {
        pos = 2;
        neg = 3;
    } else if (adcNumber == kAdcTxI && GetConnectionBoardVersion() == 1) {
        pos = 0;
        neg = 2;
    } else {
        pos = 0;
        neg = 1;
    }
}

std::string Adc1256::GetInputText(int pos, int neg) const
{
    int table = 0;
    if (adcNumber == kAdcTxU)
        table = 1;
    else if (adcNumber == kAdcTxI)
        table = GetConnectionBoardVersion() == 1 ? 2 : 3;
    // Numbers outside the nine columns print as "?". A receiver with inputs 2 and 3 gives "AN2-AN3
    // P:<+IN LP>-N:<-IN LP>".
    auto pin = [&](int i) { return i >= 0 && i < 9 ? kPinNames[table][i] : "?"; };
    char buf[128];
    std::snprintf(buf, sizeof buf, "AN%d-AN%d P:<%s>-N:<%s>", pos, neg, pin(pos), pin(neg));
    return buf;
}

// Only stores the pair; it reaches the shadow with the next PrepareRegisters and the chip with the
// WriteAdcConfig after it.
void Adc1256::SetForcedSwitches(int values, int mask)
{
    gpioForcedValues = values;
    gpioForcedMask = mask;
}

int Adc1256::GetDefaultRangeId() const
{
    if (adcNumber < kAdcTxU)
        return 0x53100;
    if (adcNumber == kAdcTxU)
        return 0x800;
    if (adcNumber == kAdcTxI)
        return 0x0;
    return -1;
}

int Adc1256::GetStartRangeId() const
{
    Range* last = activeRanges.back();
    return last ? last->GetId() : GetDefaultRangeId();
}

int Adc1256::GetIdleRangeId() const { return GetStartRangeId(); }

// Fills the shadow only and sends nothing; WriteAdcConfig has to follow. It overwrites the shadow
// fields that ReadConfig took from the chip, apart from the ID, ready and reserved bits and the
// calibration values.
void Adc1256::PrepareRegisters()
{
    order = autoCal = clockOut = sensorDetect = gpioDir = 0;
    dataRateCode = GetSampleCode(sampleRate);
    if (dataRateCode == -1)
        dataRateCode = 0x92;
    const Range* range = GetCurrentRange();
    // Stands in when there is no current range. It is declared at function level because range may
    // point to it until the end.
    Adc1256Range fallback(adcNumber, GetRangeId(), Scale());
    if (!range) {
        wxLogWarning("Warning adc%02d: (Null Range)", adcNumber);
        range = &fallback;
    }
    int flags = range->GetId();
    if (flags < 0 || rangeflags::Pga(flags) >= Adc1256Range::kPgaMax) {
        // A word without a gain is never sent to the converter.
        wxLogWarning("Warning adc%02d: range 0x%x has no gain, default range used", adcNumber, unsigned(flags));
        flags = GetDefaultRangeId();
    }
    bufferOn = rangeflags::Buffer(flags);
    pgaCode = rangeflags::Pga(flags);
    // Forced bits win over the range: switches 0x5 with mask 0x3 and values 0x2 give 0x4 | 0x2 =
    // 0x6.
    gpioData = (rangeflags::Switches(flags) & ~gpioForcedMask) | (gpioForcedValues & gpioForcedMask);
    if (rangeflags::InputsGiven(flags)) {
        posInput = rangeflags::PosInput(flags);
        negInput = rangeflags::NegInput(flags);
    } else {
        posInput = defaultPos;
        negInput = defaultNeg;
    }
}

// Sends STATUS to IO in one transfer. Without verify it returns true whatever the transfer did, so
// the caller has to look at lastResult.
bool Adc1256::WriteAdcConfig(bool verify)
{
    const std::uint8_t w[5] = {
        static_cast<std::uint8_t>(order << 3 | autoCal << 2 | bufferOn << 1),
        static_cast<std::uint8_t>((posInput << 4) + (negInput & 0xF)),
        static_cast<std::uint8_t>((clockOut & 3) << 5 | (sensorDetect & 3) << 3 | (pgaCode & 7)),
        static_cast<std::uint8_t>(dataRateCode),
        static_cast<std::uint8_t>(gpioDir << 4 | (gpioData & 0xF)),
    };
    WriteRegisters(STATUS, 5, w);
    if (!verify)
        return true;
    std::uint8_t r[kRegCount];
    ReadRegisters(STATUS, kRegCount, r);
    // Leaves out bits that are not ours to set: the chip ID and the not-ready bit in STATUS, and
    // the reserved top bit of ADCON.
    static const std::uint8_t kMask[5] = {0x0E, 0xFF, 0x7F, 0xFF, 0xFF};
    for (int i = 0; i < 5; ++i) {
        if ((w[i] & kMask[i]) == (r[i] & kMask[i]))
            continue;
        std::string written = "W:", read = "R:", readAll = "R (all bits):";
        for (int k = 0; k < 5; ++k) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%02X ", w[k] & kMask[i]);
            written += hex;
            std::snprintf(hex, sizeof hex, "%02X ", r[k] & kMask[i]);
            read += hex;
            std::snprintf(hex, sizeof hex, "%02X ", r[k]);
            readAll += hex;
        }
        wxLogError("*** Adc1256 CH%02d Verify write data error: ", adcNumber);
        wxLogError("%s", written.c_str());
        wxLogError("%s", read.c_str());
        wxLogError("%s", readAll.c_str());
        return false;
    }
    return true;
}

// Returns the number of wrong bytes, at most 6 per round; a failed read-back counts as 6 because
// it yields zeros. The chip is left with the pattern in its offset and gain registers, the
// receiver switches open and ADCON at 0, so it needs a new set-up and calibration before
// measuring.
int Adc1256::TestRegisters(int n)
{
    OpenInputSwitches();
    WriteAdcControlRegister(0, 0, 0);
    static const std::uint8_t kPattern[6] = {0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    int errors = 0;
    for (int i = 0; i < n; ++i) {
        WriteRegisters(OFC0, 6, kPattern);
        std::uint8_t back[6];
        ReadRegisters(OFC0, 6, back);
        for (int k = 0; k < 6; ++k)
            errors += back[k] != kPattern[k];
    }
    return errors;
}

void Adc1256::CheckStatus()
{
    // A single wrong byte in the five rounds is enough for kNotWorking.
    const int errors = TestRegisters(5);
    if (errors) {
        state = kNotWorking;
        wxLogTrace("Rx", "Ad1256:%02d %s (errors %3f/%d)", adcNumber, "*** Not Working", errors / 25.0, 5);
    } else {
        state = kWorking;
        wxLogTrace("Rx", "Ad1256:%02d %s", adcNumber, "Working");
    }
}

// --- Board EEPROM -----------------------------------------------------------

int Adc1256::GetEepromKind(std::uint8_t status)
{
    // The upper status bits tell the chips apart: 0xF0 and above is the 512-byte chip, bits 4-6
    // clear the 2048-byte one. Another pattern is unknown and has size 0.
    if (status >= 0xF0)
        return 1;
    if ((status & 0x70) == 0)
        return 2;
    return 0;
}

int Adc1256::GetEepromSize() const
{
    switch (GetEepromKind(eepromStatus)) {
    case 1: return 512;
    case 2: return 2048;
    default: return 0;
    }
}

int Adc1256::GetEepromPageSize() const { return eepromStatus >= 0xF0 ? 16 : 32; }

// Refreshes the status fields that the size, page and address code depends on. On failure they
// keep their last values.
int Adc1256::E2ReadStatus()
{
    const std::uint8_t cmd = 0x05;
    std::uint8_t st = 0;
    const int r = Transfer(eepromSelect, &cmd, 1, 0, &st, nullptr, 1);
    if (r < 0) {
        wxLogError("Exception: m95040:%d Adc1256::E2ReadStatus failed", __LINE__);
        return r;
    }
    eepromStatus = st;
    eepromProtect = st & 0x0C;
    eepromWriteEnabled = (st >> 1) & 1;
    eepromBusy = st & 1;
    return r;
}

// Does not update eepromWriteEnabled; only a following E2ReadStatus shows whether the latch was
// set.
int Adc1256::E2WriteEnable()
{
    const std::uint8_t cmd = 0x06;
    const int r = Transfer(eepromSelect, &cmd, 1, 0, nullptr, nullptr, 0);
    if (r < 0)
        wxLogError("Exception: m95040:%d Adc1256::E2WriteEnable failed", __LINE__);
    return r;
}

int Adc1256::E2WriteDisable()
{
    const std::uint8_t cmd = 0x04;
    const int r = Transfer(eepromSelect, &cmd, 1, 0, nullptr, nullptr, 0);
    if (r < 0)
        wxLogError("Exception: m95040:%d Adc1256::E2WriteDisable failed", __LINE__);
    return r;
}

int Adc1256::E2WriteStatus()
{
    // Keeps other threads' transfers from coming between the enable command and the write.
    std::lock_guard<std::recursive_mutex> lk(BusMutex());
    E2WriteEnable();
    // Protection bits are kept in their register position, so 0x0C with write enable set and not
    // busy gives 0x0E.
    const std::uint8_t head[2] = {0x01, static_cast<std::uint8_t>(eepromProtect + (eepromWriteEnabled << 1) + eepromBusy)};
    const int r = Transfer(eepromSelect, head, 2, 0, nullptr, nullptr, 0);
    if (r < 0)
        wxLogError("Exception: m95040:%d Adc1256::E2WriteStatus failed", __LINE__);
    return r;
}

int Adc1256::SetEepromProtection(int level)
{
    static const std::uint8_t kBits[4] = {0x00, 0x04, 0x08, 0x0C};
    eepromProtect = kBits[level & 3];
    return E2WriteStatus();
}

namespace {
// Instruction and address bytes of a READ (0x03) or WRITE (0x02).
int AddressHeader(std::uint8_t status, std::uint8_t instr, int address, std::uint8_t* head)
{
    if (status >= 0xF0) { // 512-byte chip: address bit 8 travels in the instruction
        // Address 0x1A5 with READ: 0x1A5 >> 5 is 0x0D, masked 0x08, so the bytes are 0x0B, 0xA5.
        head[0] = static_cast<std::uint8_t>(instr | ((address >> 5) & 0xF8));
        head[1] = static_cast<std::uint8_t>(address & 0xFF);
        return 2;
    }
    head[0] = instr;
    head[1] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
    head[2] = static_cast<std::uint8_t>(address & 0xFF);
    return 3;
}
} // namespace

// Needs an earlier E2ReadStatus, since the status decides between one and two address bytes.
// Returns n, or a negative error with the buffer zeroed.
int Adc1256::E2Read(std::uint8_t* buffer, int address, int n)
{
    std::uint8_t head[3];
    const int len = AddressHeader(eepromStatus, 0x03, address, head);
    std::memset(buffer, 0, n);
    const int r = Transfer(eepromSelect, head, len, 0, buffer, nullptr, n);
    if (r < 0) {
        wxLogError("Exception: m95040:%d Adc1256::E2Read failed", __LINE__);
        std::memset(buffer, 0, n);
        return r;
    }
    return n;
}

// Writes at most up to the end of the page and returns the bytes sent, so a caller with more data
// goes on at address plus that count. It does not wait for the chip to finish; the next call does
// that in its busy poll.
int Adc1256::E2Write(const std::uint8_t* data, int address, int n)
{
    std::lock_guard<std::recursive_mutex> lk(BusMutex());
    int attempt = 0;
    // 250 polls with 100 us between them allow a previous write at least 25 ms to finish.
    for (; attempt < 250; ++attempt) {
        if (E2ReadStatus() < 0)
            return -EIO;
        SleepUs(100);
        if (!eepromBusy)
            break;
    }
    if (attempt == 250) {
        wxLogError("Exception: m95040:%d Adc1256::E2Write timeout", __LINE__);
        return -ETIMEDOUT;
    }
    // The enable command is repeated until a status read confirms the latch, up to four times.
    for (int i = 0; i < 4; ++i) {
        E2WriteEnable();
        E2ReadStatus();
        SleepUs(100);
        if (!eepromBusy && eepromWriteEnabled)
            break;
    }
    if (!eepromWriteEnabled) {
        // Without the latch the chip ignores the data: that is a failed write.
        wxLogError("Exception: m95040:%d Adc1256::E2Write: not write enabled.", __LINE__);
        return -EACCES;
    }
    const int page = GetEepromPageSize();
    // Stops at the page boundary: with 16-byte pages, address 20 and n 30, 16 - 4 leaves 12 bytes.
    const int length = std::min(page - address % page, n);
    std::uint8_t head[3];
    const int hlen = AddressHeader(eepromStatus, 0x02, address, head);
    const int r = Transfer(eepromSelect, head, hlen, 0, nullptr, data, length);
    if (r < 0) {
        wxLogError("Exception: m95040:%d Adc1256::E2Write failed", __LINE__);
        return r;
    }
    return length;
}

} // namespace korvalin
