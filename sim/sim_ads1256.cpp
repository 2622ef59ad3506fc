#include "sim/sim_ads1256.h"

#include "sim/sim_board.h"

#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>

namespace korvalin::sim {

namespace {

struct RateRow {
    int code;
    int calUs;
};

// Self-calibration times of the converter's data sheet, by DRATE code.
constexpr RateRow kRates[] = {
    {0xF0, 387},    {0xE0, 453},    {0xD0, 587},    {0xC0, 853},    {0xB0, 1300},   {0xA1, 2300},
    {0x92, 4300},   {0x82, 20300},  {0x72, 33700},  {0x63, 40300},  {0x53, 67000},  {0x43, 80300},
    {0x33, 133700}, {0x23, 200300}, {0x13, 400300}, {0x03, 800300},
};

} // namespace

void SimConverter::PowerUp()
{
    // Chip id 3 in the top nibble; multiplexer AIN0/AIN1; clock out on;
    // 30 kSPS; GPIO pins inputs. Calibration registers as a typical chip
    // leaves them after its own calibration.
    reg = {0x30, 0x01, 0x20, 0xF0, 0xE0, 0x00, 0x00, 0x00, 0x1B, 0xAC, 0x44};
}

SimConverterState::SimConverterState()
{
    for (auto& c : adc)
        c.PowerUp();
    // The three boards carry an EEPROM each: CPU, 8-channel and connection board.
    for (int i = 0; i < 3; ++i) {
        eeprom[i].present = true;
        eeprom[i].data.fill(0xFF);
    }
}

SimAds1256Bank::SimAds1256Bank(SimConverterState& state, std::mutex& mutex) : m_state(state), m_mutex(mutex) {}

int SimAds1256Bank::SelfCalibrationUs(int drateCode)
{
    for (const auto& r : kRates)
        if (r.code == drateCode)
            return r.calUs;
    return 0;
}

SimSpiSettings SimAds1256Bank::Settings() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_spi;
}

void SimAds1256Bank::SetFailing(bool failing)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_failing = failing;
}

int SimAds1256Bank::Transfers() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_transfers;
}

void SimAds1256Bank::SetDataRateListener(std::function<void(int)> listener)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_rateListener = std::move(listener);
}

void SimAds1256Bank::SetBeforeTransferListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_beforeTransfer = std::move(listener);
}

int SimAds1256Bank::OnIoctl(int, unsigned long request, void* arg)
{
    std::function<void()> before;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        before = m_beforeTransfer;
    }
    if (before)
        before();
    std::unique_lock<std::mutex> lk(m_mutex);
    const int r = ServeSpiIoctl(m_spi, m_failing, request, arg, 4096, 0xFF,
                                [this](std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx) {
                                    Exchange(tx, rx);
                                    ++m_transfers;
                                });
    const int rate = m_pendingRate;
    m_pendingRate = -1;
    auto listener = m_rateListener;
    lk.unlock();
    // The stream catches up under its own lock and reads the board state: never with ours held.
    if (rate >= 0 && listener)
        listener(rate);
    return r;
}

void SimAds1256Bank::Exchange(std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx)
{
    if (tx.size() < 3)
        return;
    const unsigned select = (unsigned(tx[0]) << 8) | tx[1];
    const bool converter = select & 0x4000;
    const bool eeprom = select & 0x8000;
    if (converter == eeprom)
        return; // nothing or two kinds selected: nobody drives the line
    for (int i = 0; i < SimConverterState::kConverters; ++i) {
        if (!(select & (1u << i)))
            continue;
        if (converter && m_state.adc[i].present)
            ConverterExchange(m_state.adc[i], tx, rx);
        if (eeprom && m_state.eeprom[i].present)
            EepromExchange(m_state.eeprom[i], tx, rx);
        break; // one chip drives the data line
    }
}

void SimAds1256Bank::ConverterExchange(SimConverter& c, const std::vector<std::uint8_t>& tx,
                                       std::vector<std::uint8_t>& rx)
{
    const std::uint8_t cmd = tx[2];
    const auto now = GetClock().Now();
    if (cmd == 0xFE) { // RESET, then the chip calibrates itself
        c.PowerUp();
        ++c.resets;
        c.busyUntil = now + std::chrono::microseconds(SelfCalibrationUs(c.reg[SimConverter::DRATE]));
        return;
    }
    if (cmd == 0xF0) { // SELFCAL: offset and gain for the present gain and rate
        ++c.selfCalibrations;
        c.busyUntil = now + std::chrono::microseconds(SelfCalibrationUs(c.reg[SimConverter::DRATE]));
        c.reg[SimConverter::OFC0] = 0x00;
        c.reg[SimConverter::OFC0 + 1] = 0x00;
        c.reg[SimConverter::OFC0 + 2] = 0x00;
        return;
    }
    if (cmd == 0x01) { // RDATA: the stream carries the samples; a direct read gives zero
        for (size_t k = 3; k < rx.size() && k < 6; ++k)
            rx[k] = 0;
        return;
    }
    const int first = cmd & 0x0F;
    if ((cmd & 0xF0) == 0x10 && tx.size() >= 4) { // RREG
        const int count = tx[3] + 1;
        for (int k = 0; k < count && 4 + size_t(k) < rx.size(); ++k) {
            const int r = first + k;
            std::uint8_t v = r < SimConverter::kCount ? c.reg[r] : 0;
            if (r == SimConverter::STATUS)
                v = (v & 0xFE) | (now < c.busyUntil ? 1 : 0);
            rx[4 + k] = v;
        }
        return;
    }
    if ((cmd & 0xF0) == 0x50 && tx.size() >= 4) { // WREG
        const int count = tx[3] + 1;
        for (int k = 0; k < count && 4 + size_t(k) < tx.size(); ++k) {
            const int r = first + k;
            if (r >= SimConverter::kCount)
                break;
            std::uint8_t v = tx[4 + k];
            if (r == SimConverter::STATUS) // chip id and data-ready are read-only
                v = (c.reg[r] & 0xF1) | (v & 0x0E);
            c.reg[r] = v;
            ++c.registerWrites;
            if (r == SimConverter::DRATE)
                m_pendingRate = v;
        }
        return;
    }
    // SYNC, WAKEUP, STANDBY and the other commands change nothing this model keeps.
}

void SimAds1256Bank::EepromExchange(SimEeprom& e, const std::vector<std::uint8_t>& tx, std::vector<std::uint8_t>& rx)
{
    const std::uint8_t instr = tx[2];
    const auto now = GetClock().Now();
    const bool busy = e.stuckBusy || now < e.busyUntil;
    auto startWriteCycle = [&] {
        e.writeEnabled = false;
        e.busyUntil = e.stuckBusy ? Clock::TimePoint::max() : now + std::chrono::microseconds(kWriteCycleUs);
    };
    if (instr == 0x05) { // RDSR: the top four bits read as ones on this chip
        if (rx.size() > 3)
            rx[3] = static_cast<std::uint8_t>(0xF0 | e.blockProtect | (e.writeEnabled ? 2 : 0) | (busy ? 1 : 0));
        return;
    }
    if (busy)
        return; // a write cycle in progress: everything but RDSR is ignored
    if (instr == 0x06) {
        if (!e.ignoresWriteEnable)
            e.writeEnabled = true;
        return;
    }
    if (instr == 0x04) {
        e.writeEnabled = false;
        return;
    }
    if (instr == 0x01) { // WRSR
        if (e.writeEnabled && tx.size() > 3) {
            e.blockProtect = tx[3] & 0x0C;
            startWriteCycle();
        }
        return;
    }
    if ((instr & 0xF7) == 0x03 && tx.size() > 3) { // READ, address bit 8 in bit 3
        int address = ((instr >> 3) & 1) << 8 | tx[3];
        for (size_t k = 4; k < rx.size(); ++k)
            rx[k] = e.data[(address++) % SimEeprom::kSize];
        return;
    }
    if ((instr & 0xF7) == 0x02 && tx.size() > 3) { // WRITE within one page
        if (!e.writeEnabled)
            return;
        const int address = ((instr >> 3) & 1) << 8 | tx[3];
        const int protectedFrom = e.blockProtect == 0x04 ? 0x180 : e.blockProtect == 0x08 ? 0x100
                                : e.blockProtect == 0x0C ? 0 : SimEeprom::kSize;
        const int page = address - address % SimEeprom::kPage;
        int offset = address % SimEeprom::kPage;
        for (size_t k = 4; k < tx.size(); ++k) {
            const int a = page + offset;
            if (a < protectedFrom)
                e.data[a] = tx[k];
            offset = (offset + 1) % SimEeprom::kPage;
        }
        ++e.pageWrites;
        startWriteCycle();
    }
}

std::shared_ptr<SimAds1256Bank> AddSimConverters(SimBoard& board)
{
    auto bank = std::make_shared<SimAds1256Bank>(board.Converters(), board.StateMutex());
    board.AddDevice(bank, {SimAds1256Bank::kPath});
    return bank;
}

} // namespace korvalin::sim
