/*
 * Builds the power page's text in one pass: meter lines first, then the battery and charger part,
 * then the bus status handed in by the caller. Meter values come from the registry, while the
 * battery part reads SMBus during the call, so each refresh causes bus traffic. With smart
 * batteries the selector tells which packs are present and their figures come from meters;
 * otherwise the charger's status word decides whether the battery is asked at all.
 * ReadExtenderStatus stands apart and renews the status text that a later build appends.
 */
#include "ui/pages/instrument/power_text.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"
#include "devices/instrument_lock.h"
#include "devices/meters.h"
#include "devices/phase_objects.h"
#include "hw/communication_bus.h"
#include "hw/smbus.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvalin {

namespace {

constexpr int kChargerAddress = 0x09;
// When this bit is set, SingleBatteryText prints the no-valid-status line in place of the whole
// flag list.
constexpr int kChargerStatusInvalid = 0x2000;

struct ChargerFlag {
    int bit;
    const wchar_t* text;
};

// In the order they are listed.
const ChargerFlag kChargerFlags[] = {
    {0x0001, L"CHARGE INHIBITED"},
    {0x0040, L"Req. Current over range"},
    {0x0080, L"Req. Voltage over range"},
    {0x0100, L"Thermistor over range"},
    {0x0200, L"Thermistor cold"},
    {0x0400, L"Thermistor hot"},
    {0x0800, L"Thermistor under range "},
    {0x1000, L"Battery alarm inhibited"},
    {0x2000, L"Too low input voltage"},
    {0x4000, L"Battery present"},
    {0x8000, L"External power present"},
};

// A smart pack's block from its meters: voltage, current and charge, each
// only once it has a reading.
wxString SmartPackBlock(int number, int voltageId, int currentId, int chargeId)
{
    wxString out = wxString::Format(wxT("\n%s:\n"), FormatStr(strid::BATTERY_X_STATUS, wxT("number"), number));
    Meters& meters = Meters::Instance();
    Meter m;
    // The one Meter is reused for the three readings. Testing Get first in each condition keeps a
    // reading left from the meter before from being printed under the next label.
    if (meters.Get(voltageId, m) && m.valueSet)
        out += wxString::Format(wxT("%s %4.1f V\n"), GetStr(strid::VOLTAGE), m.value);
    // The cast cuts the fraction off instead of rounding, here and for the charge: 87.9 is shown
    // as 87.
    if (meters.Get(currentId, m) && m.valueSet)
        out += wxString::Format(wxT("%s %d mA\n"), GetStr(strid::CURRENT), static_cast<int>(m.value));
    if (meters.Get(chargeId, m) && m.valueSet)
        out += wxString::Format(wxT("%s %d%%\n"), GetStr(strid::CHARGE), static_cast<int>(m.value));
    return out;
}

wxString SmartBatteriesText(SMBus& selector)
{
    SmartBatteryStatus status;
    selector.ReadSelectorState(status); // a failed read leaves both absent
    wxString out;
    const struct {
        bool present;
        int voltage, current, charge;
    } packs[] = {
        {status.A.present, kMeterBattery1Voltage, kMeterBattery1Current, kMeterBattery1Percent},
        {status.B.present, kMeterBattery2Voltage, kMeterBattery2Current, kMeterBattery2Percent},
    };
    // Packs are numbered from 1 in the text, so index 0 is battery 1. An absent pack still gets a
    // line of its own.
    for (int i = 0; i < 2; ++i) {
        if (packs[i].present)
            out += SmartPackBlock(i + 1, packs[i].voltage, packs[i].current, packs[i].charge);
        else
            out += wxString::Format(wxT("\n%s\n"), FormatStr(strid::INTERNAL_BATTERY_X_NOT_PRESENT, wxT("number"), i + 1));
    }
    return out;
}

// One battery word's line, or the no-valid-status line when its read failed:
// a failed read is never shown as a value.
wxString BatteryWordLine(int word, int shown, const wchar_t* format, int id)
{
    // Only word is tested, never shown, because a converted value may be negative and still be
    // valid.
    if (word < 0)
        return wxString::Format(wxT("%s\n"), GetStr(strid::NO_VALID_BATTERY_STATUS_RECEIVED));
    return wxString::Format(format, GetStr(id), shown);
}

wxString SingleBatteryText(SMBus& charger)
{
    SMBus battery(kSMBusDevice, kSmartBatteryAddress);
    wxString out = wxString::Format(wxT("\n%s:\n"), GetStr(strid::BATTERY_STATUS));
    const int word = charger.ReadChargerStatus();
    if (word < 0) {
        // Nothing is known of the pack when the charger does not answer.
        out += wxString::Format(wxT("%s\n"), GetStr(strid::NO_VALID_BATTERY_STATUS_RECEIVED));
    } else if (word & smbus::kChargerBatteryPresent) {
        // This first read tests whether the battery answers. If it fails, one no-status line
        // stands for the pack instead of one for each of the three words below.
        if (battery.ReadWord(smbus::kBatteryMode) < 0) {
            out += wxString::Format(wxT("%s\n"), GetStr(strid::NO_VALID_BATTERY_STATUS_RECEIVED));
        } else {
            // Each word is read whole (0 to 65535) or fails (-1), so a failure
            // never passes for a value; the current is signed on the bus.
            const int voltage = battery.ReadWord(smbus::kVoltage);
            const int current = battery.ReadWord(smbus::kCurrent);
            const int charge = battery.ReadWord(smbus::kRelativeStateOfCharge);
            out += BatteryWordLine(voltage, voltage, wxT("%s %d mV\n"), strid::VOLTAGE);
            // The 16-bit word is reinterpreted as signed: 65036 becomes 65036 - 65536 = -500 mA. A
            // failed read of -1 would also convert to -1 mA, which is why the unconverted word is
            // passed first for the failure test.
            out += BatteryWordLine(current, static_cast<std::int16_t>(static_cast<std::uint16_t>(current)),
                                   wxT("%s %d mA\n"), strid::CURRENT);
            out += BatteryWordLine(charge, charge, wxT("%s %d%% \n"), strid::RELATIVE_STATE_OF_CHARGE);
        }
    } else {
        out += wxString::Format(wxT("%s\n"), GetStr(strid::CHARGER_REPORTS_NO_INTERNAL_BATTERY_PRESENT));
    }
    out += wxString::Format(wxT("\n%s:\n"), GetStr(strid::CHARGER_STATUS));
    // The failure test has to come first: -1 has every bit set and would otherwise count as a word
    // with all flags raised.
    if (word < 0 || (word & kChargerStatusInvalid))
        out += wxString::Format(wxT("\n%s\n"), GetStr(strid::NO_VALID_CHARGER_STATUS_RECEIVED));
    else
        out += ChargerFlagsText(word);
    return out;
}

} // namespace

wxString PowerMeterLine(int meterId, int nameWidth)
{
    Meter m;
    // An unregistered id yields an empty string without a line end, so the caller can append the
    // result unconditionally and no blank line appears.
    if (!Meters::Instance().Get(meterId, m))
        return wxString();
    if (!m.valueSet)
        return wxString::Format(wxT("%s (%s)\n"), m.GetName(), GetStr(strid::NO_INFORMATION));
    const wxString unit = m.GetUnit();
    // The star takes nameWidth as the field width and the minus pads on the right: a 12-character
    // name in a width of 30 gets 18 blanks before the colon.
    return wxString::Format(wxT("%-*s: %4.1f%s [%4.1f%s - %4.1f%s]\n"), nameWidth, m.GetName(), m.value, unit,
                            m.minimum, unit, m.maximum, unit);
}

int PowerMeterNameWidth(const std::vector<int>& meterIds)
{
    // Names longer than the usual 30 (some languages' "external supply
    // voltage") widen the pad of every line, so the values stay in one
    // column.
    size_t width = 30;
    // An id that is not registered adds nothing to the width, just as it gets no line. Names of 22
    // and 34 characters give 34; names of 22 and 25 leave it at 30.
    for (int id : meterIds) {
        Meter m;
        if (Meters::Instance().Get(id, m))
            width = std::max(width, m.GetName().length());
    }
    return int(width);
}

wxString ChargerFlagsText(int word)
{
    wxString out;
    // For 0xC001 the result is "CHARGE INHIBITED Battery present External power present " with the
    // closing blank. A word without listed flags gives an empty string.
    for (const ChargerFlag& f : kChargerFlags)
        if (f.bit != kChargerStatusInvalid && (word & f.bit))
            out << f.text << wxT(' ');
    return out;
}

wxString BuildPowerText(bool smartBatteries, const wxString& extenderStatus)
{
    // This order is the order of the lines on the page. The width is computed over the same list
    // that is printed, so a long name of a meter not shown here cannot widen the column.
    std::vector<int> meters = {kMeterBattery1Voltage};
    if (smartBatteries)
        meters.push_back(kMeterBattery2Voltage);
    meters.push_back(kMeterExternalVoltage);
    meters.push_back(kMeterTemperature);
    const int width = PowerMeterNameWidth(meters);
    wxString out;
    for (int id : meters)
        out += PowerMeterLine(id, width);
    {
        // The same object plays two roles: it addresses the selector for two packs or the charger
        // for a single one. The address and the function called below must follow the same flag.
        SMBus first(kSMBusDevice, smartBatteries ? kBatterySelectorAddress : kChargerAddress);
        out += smartBatteries ? SmartBatteriesText(first) : SingleBatteryText(first);
    }
    out += wxT("\n\n");
    out += extenderStatus;
    return out;
}

bool ReadExtenderStatus(wxString& kept)
{
    // The lock is held until the return, because the bus pointer is obtained from the phase
    // objects and its text is read through it.
    POLocker lock(__FILE__, __LINE__);
    PhaseObjects* po = PhaseObjects::Find();
    ICommunicationBus* bus = po ? po->GetActiveBus() : nullptr;
    if (!bus)
        return false;
    kept = bus->GetStatusText();
    return true;
}

} // namespace korvalin
