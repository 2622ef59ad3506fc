/*
 * Serves the SYSTem commands: reading and writing named I/O lines, keeping text entries under
 * keys, and telling the clock. AccessIoLine looks a name up first in a table of GPIO and FPGA
 * lines, then among sensors and special names, and reports through ok whether the name exists; the
 * two IO commands turn a false ok into a queued error. The information commands share the server's
 * m_boardInfo tree, with one branch for entries kept in memory and another for entries that are
 * saved and loaded. Commands that cannot be carried out are registered too, so that they queue a
 * refusal.
 */
#include "remote/scpi_instrument_cmds.h"

#include "hw/board_ioctl.h"
#include "hw/fpga_reg.h"
#include "hw/gpio.h"
#include "hw/mcp3204.h"
#include "remote/scpi_server.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>

namespace korvalin {

namespace {

// The text of a string parameter, with a doubled quote character read as one.
uint8_t ReadText(const ScpiParam& p, std::string& out)
{
    const char* text = nullptr;
    uint8_t length = 0;
    uint8_t quote = 0;
    if (const uint8_t code = scpi_param_text(p, text, length, quote))
        return code;
    out.clear();
    for (uint8_t i = 0; i < length; ++i) {
        out += text[i];
        // The first quote of a pair is already added, so its twin is skipped: a""b gives a"b. With
        // quote 0 the text was not quoted and is copied unchanged.
        if (quote && text[i] == char(quote) && i + 1 < length && text[i + 1] == char(quote))
            ++i;
    }
    return SCPI_ERR_NONE;
}

// Slashes become dots, because InfoCmd splits its tree paths at dots: /board/name turns into
// .board.name.
uint8_t ReadKey(const ScpiParam& p, std::string& key)
{
    const uint8_t code = ReadText(p, key);
    std::replace(key.begin(), key.end(), '/', '.');
    return code;
}

enum class Sensor { Temperature, IntBattery, ExtBattery, Light };

int ReadSensor(Sensor which)
{
    MCP3204 adc;
    adc.ConvertAll();
    double v = 0;
    switch (which) {
    case Sensor::Temperature: v = adc.GetTemperature(); break;
    case Sensor::IntBattery: v = adc.GetIntBatteryVoltage(); break;
    case Sensor::ExtBattery: v = adc.GetExtBatteryVoltage(); break;
    case Sensor::Light: v = adc.GetLight(); break;
    }
    return int(v); // towards zero
}

using GpioGet = int (GPIO::*)();
using GpioSet = int (GPIO::*)(bool);
using FpgaSet = int (FPGAReg::*)(bool);

// One row of the line table. A null get makes a read answer 0, and a line may have a GPIO setter,
// an FPGA setter or both, as extio does.
struct IoLine {
    const char* name;
    GpioGet get;
    GpioSet set;
    FpgaSet fpgaSet;
};

const IoLine kGpioLines[] = {
    {"relayboardpower", &GPIO::GetRelayEn, &GPIO::SetRelayEn, nullptr},
    {"rs232", &GPIO::GetRs485Sel, &GPIO::SetRs485Sel, nullptr},
    {"extio", &GPIO::GetExtIoEn, &GPIO::SetExtIoEn, &FPGAReg::SetExtIo},
    {"wlanreset", &GPIO::GetWlanReset, &GPIO::SetWlanReset, nullptr},
    {"wlandtr", nullptr, &GPIO::SetWlanDtr, nullptr},
    {"wlanrts", &GPIO::GetWlanRts, &GPIO::SetWlanRts, nullptr},
    {"gprs", &GPIO::GetGprsEn, &GPIO::SetGprsEn, nullptr},
    {"lcdlamp", &GPIO::GetLcdLamp, &GPIO::SetLcdLamp, nullptr},
    {"lcdinverter", &GPIO::GetLcdInverter, &GPIO::SetLcdInverter, nullptr},
    {"lcdpower", &GPIO::GetLcdPower, &GPIO::SetLcdPower, nullptr},
    {"relay", nullptr, nullptr, &FPGAReg::SetRelay},
    {"gpsreset", nullptr, nullptr, &FPGAReg::SetGpsReset},
    {"gprsigt", nullptr, nullptr, &FPGAReg::SetGprsIgt},
    {"gprsemerg", nullptr, nullptr, &FPGAReg::SetGprsEmerg},
};

} // namespace

// One entry point for reads and writes. The result matters for reads; a write to a name that can
// only be read is accepted, does nothing and returns 0 with ok true. Only an unknown name makes ok
// false.
int AccessIoLine(ScpiServerState& server, const std::string& name, bool write, int value, bool& ok)
{
    ok = true;
    for (const IoLine& line : kGpioLines) {
        if (name != line.name)
            continue;
        int result = 0;
        if (line.get || line.set) {
            GPIO gpio(hw::kFpgaConfigDevice);
            if (write && line.set)
                (gpio.*line.set)(value != 0);
            else if (!write && line.get)
                result = (gpio.*line.get)();
        }
        if (write && line.fpgaSet)
            if (FPGAReg* fpga = GetFPGAReg())
                (fpga->*line.fpgaSet)(value != 0);
        return result;
    }
    if (name == "spiready") {
        if (write)
            return 0;
        GPIO gpio(hw::kFpgaConfigDevice);
        return gpio.IsSpiReady() ? 1 : 0;
    }
    const struct {
        const char* name;
        Sensor sensor;
    } sensors[] = {{"temperature", Sensor::Temperature},
                   {"intbat", Sensor::IntBattery},
                   {"extbat", Sensor::ExtBattery},
                   {"light", Sensor::Light}};
    for (const auto& s : sensors)
        if (name == s.name)
            return write ? 0 : ReadSensor(s.sensor);
    if (name == "refvoltage") {
        if (write)
            server.m_setup.refVoltage = value;
        return server.m_setup.refVoltage;
    }
    if (name == "extin") {
        if (write)
            return 0;
        bool in[4] = {false, false, false, false};
        if (FPGAReg* fpga = GetFPGAReg())
            fpga->GetExtIn(in[0], in[1], in[2], in[3]);
        // Input n has weight 2^n: inputs 0 and 2 high give 1 + 4 = 5.
        return int(in[0]) + 2 * int(in[1]) + 4 * int(in[2]) + 8 * int(in[3]);
    }
    // A write sets all four groups at once: 5 switches groups 0 and 2 on and groups 1 and 3 off.
    if (name == "dcdc") {
        // One bit per converter group, bits 0 to 3 for groups 0 to 3.
        if (write)
            if (FPGAReg* fpga = GetFPGAReg())
                fpga->SetDcdcCtrl(value & 1, (value >> 1) & 1, (value >> 2) & 1, (value >> 3) & 1);
        return 0;
    }
    if (name == "getkeybin")
        return 0;
    if (name == "keybdecode") {
        if (write)
            return 0;
        FPGAReg* fpga = GetFPGAReg();
        if (!fpga)
            return 0;
        const auto keys = fpga->ScanKeypad();
        // Only the first key reported counts, and its pair is packed into one number: 3 and 2 give
        // 3 + 512 = 515, no key gives 0.
        return keys.empty() ? 0 : int(keys[0].first) + 256 * int(keys[0].second);
    }
    ok = false;
    return 0;
}

namespace {

// Lines that power or switch what a running survey measures through.
bool ChangesTheMeasurement(const std::string& line)
{
    return line == "relayboardpower" || line == "dcdc" || line == "relay" || line == "extio";
}

// Writes one line. The refusal during a measurement covers just the names ChangesTheMeasurement
// lists; the others may be switched at any time.
class SYSTEM_IO : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = ReadText(params[0], name))
            return code;
        return scpi_param_to_int(params[1], value);
    }
    void ExecuteCommand(std::ostream&) override
    {
        if (ChangesTheMeasurement(name) && RefusedWhileMeasuring(("SYSTem:IO " + name).c_str()))
            return;
        bool ok = false;
        AccessIoLine(GetServer(), name, true, value, ok);
        if (!ok)
            QueueFailure(SCPI_ERR_UNKNOWN_LINE, name);
    }
    std::string name;
    std::int32_t value = 0;
};

class SYSTEM_IO_Q : public ScpiCmd {
public:
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        return ReadText(params[0], name);
    }
    void ExecuteCommand(std::ostream& out) override
    {
        bool ok = false;
        const int v = AccessIoLine(GetServer(), name, false, 0, ok);
        if (!ok) {
            // No reading stands for a line that does not exist.
            QueueFailure(SCPI_ERR_UNKNOWN_LINE, name);
            return;
        }
        out << v << "\n";
    }
    std::string name;
};

// Base of the four information commands. The key is joined to the root without a separator, so it
// has to bring its own: /board/name under information becomes information.board.name. Only
// commands built with withText read a second parameter.
class InfoCmd : public ScpiCmd {
public:
    explicit InfoCmd(bool withText) : m_withText(withText) {}
    uint8_t Parse(uint8_t, const ScpiParam params[SCPI_MAX_PARAMS], uint8_t, const uint32_t*) override
    {
        if (const uint8_t code = ReadKey(params[0], key))
            return code;
        return m_withText ? ReadText(params[1], text) : uint8_t(SCPI_ERR_NONE);
    }
    std::string key;
    std::string text;

protected:
    std::string Get(const std::string& root) const
    {
        // A missing entry reads as empty text, so the client cannot tell it from an entry stored
        // empty.
        return GetServer().m_boardInfo.get<std::string>(boost::property_tree::ptree::path_type(root + key, '.'), "");
    }
    void Put(const std::string& root) const
    {
        GetServer().m_boardInfo.put(boost::property_tree::ptree::path_type(root + key, '.'), text);
    }
    static void Show(const std::string& key, const std::string& text)
    {
        std::printf("INFO[%s]=\"%s\"\n", key.c_str(), text.c_str());
    }

private:
    bool m_withText;
};

// Changes the tree in memory only; SYSTEM_WRITEINFO is the one that also calls SaveBoardInfo.
class SYSTEM_INFO : public InfoCmd {
public:
    SYSTEM_INFO() : InfoCmd(true) {}
    void ExecuteCommand(std::ostream&) override
    {
        Put("information");
        Show(key, text);
    }
};

class SYSTEM_INFO_Q : public InfoCmd {
public:
    SYSTEM_INFO_Q() : InfoCmd(false) {}
    void ExecuteCommand(std::ostream& out) override
    {
        const std::string t = Get("information");
        Show(key, t);
        out << t << "\r\n";
    }
};

class SYSTEM_WRITEINFO : public InfoCmd {
public:
    SYSTEM_WRITEINFO() : InfoCmd(true) {}
    void ExecuteCommand(std::ostream&) override
    {
        Put("reference");
        GetServer().SaveBoardInfo();
    }
};

class SYSTEM_READINFO_Q : public InfoCmd {
public:
    SYSTEM_READINFO_Q() : InfoCmd(false) {}
    void ExecuteCommand(std::ostream& out) override
    {
        // Loaded first, so that Get looks at the tree as LoadBoardInfo leaves it, not as earlier
        // commands did.
        GetServer().LoadBoardInfo();
        const std::string t = Get("reference");
        Show("reference" + key, t);
        out << t << "\r\n";
    }
};

// The instrument's clock is kept by its time source, not set over SCPI, and
// there is no synchronisation pattern to run: a client is told so instead of
// taking silence for success or waiting for a reply that never comes.
class NotSupported : public ScpiCmd {
public:
    explicit NotSupported(const char* what) : m_what(what) {}
    void ExecuteCommand(std::ostream&) override { QueueFailure(SCPI_ERR_NOT_SUPPORTED, m_what); }

private:
    // Only the pointer is kept, so the text must outlive the command; the string literals from
    // RegisterSystemCommands do.
    const char* m_what;
};

// The system's clock in UTC, as SCPI writes dates and times.
class ClockQuery : public ScpiCmd {
public:
    explicit ClockQuery(bool date) : m_date(date) {}
    void ExecuteCommand(std::ostream& out) override
    {
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm t{};
        // gmtime_r fills the local t, where gmtime would share one static buffer between threads.
        gmtime_r(&now, &t);
        char buf[32];
        // tm counts years from 1900 and months from 0, hence the + 1900 and + 1: tm_mon 0 is
        // written 01.
        if (m_date)
            std::snprintf(buf, sizeof buf, "%04d,%02d,%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        else
            std::snprintf(buf, sizeof buf, "%02d,%02d,%02d", t.tm_hour, t.tm_min, t.tm_sec);
        out << buf << "\r\n";
    }

private:
    bool m_date;
};

template <class T>
ScpiCmd* Make()
{
    return new T();
}

} // namespace

// The keys must equal the patterns in scpi_command_patterns exactly. SYSTem:SYNCronize is
// registered with and without its question mark because those are two patterns.
void RegisterSystemCommands(ScpiFactoryMap& f)
{
    f["SYSTem:INFO?"] = Make<SYSTEM_INFO_Q>;
    f["SYSTem:INFO"] = Make<SYSTEM_INFO>;
    f["SYSTem:IO?"] = Make<SYSTEM_IO_Q>;
    f["SYSTem:IO"] = Make<SYSTEM_IO>;
    for (const char* p : {"SYSTem:DATE", "SYSTem:TIME", "SYSTem:SYNCronize", "SYSTem:SYNCronize?"})
        f[p] = [p] { return static_cast<ScpiCmd*>(new NotSupported(p)); };
    // A lambda instead of Make, because ClockQuery has no default constructor and the flag chooses
    // date or time.
    f["SYSTem:DATE?"] = [] { return static_cast<ScpiCmd*>(new ClockQuery(true)); };
    f["SYSTem:TIME?"] = [] { return static_cast<ScpiCmd*>(new ClockQuery(false)); };
    f["SYSTem:WRITEINFO"] = Make<SYSTEM_WRITEINFO>;
    f["SYSTem:READINFO?"] = Make<SYSTEM_READINFO_Q>;
}

} // namespace korvalin
