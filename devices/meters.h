#ifndef KORVALIN_DEVICES_METERS_H
#define KORVALIN_DEVICES_METERS_H

// Live readings of the instrument's sensors under small integer ids: board
// temperature, light, supply and battery voltages, battery charge and
// current, GPS signal. Producer threads register a reading once and update
// it; consumers (pages, status bar, the measuring log) read copies. One mutex
// serialises every access, so a copy is always a whole meter.

#include <wx/string.h>

#include <map>

namespace korvalin {

enum MeterId {
    kMeterGps = 1,
    kMeterTemperature = 2,
    kMeterLight = 3,
    kMeterExternalVoltage = 4,
    kMeterBattery1Voltage = 5,
    kMeterBattery2Voltage = 6,
    kMeterBattery1Percent = 7,
    kMeterBattery2Percent = 8,
    kMeterBattery1Current = 9,
    kMeterBattery2Current = 10,
};

// Charge reading of a battery that is being charged.
constexpr double kBatteryCharging = 101.0;

class Meter {
public:
    Meter() = default;
    Meter(const wxString& name, const wxString& label, const wxString& unit, int number = -1)
        : name(name), label(label), number(number), unit(unit) {}

    // Short form: the label; else the name, with ":%02d" and the number when it has one.
    wxString GetName(bool shortForm = false) const;
    wxString GetUnit() const { return unit; }

    double minimum = 0, maximum = 0, value = 0;
    bool minimumSet = false, maximumSet = false, valueSet = false;
    wxString name;
    wxString label;
    int number = -1;
    wxString unit;
};

class Meters {
public:
    static Meters& Instance();

    // Registers (or replaces, with fresh extremes) the meter under id.
    void Add(int id, const Meter& meter);
    // False for an id that is not registered.
    bool Update(int id, double value);
    // False, out untouched, for an id that is not registered.
    bool Get(int id, Meter& out) const;
    // An empty meter (number -1, no value) for an id that is not registered.
    Meter GetMeter(int id) const;
    // Forgets every meter (tests, and a producer that starts again).
    void Clear();

private:
    Meters() = default;
    std::map<int, Meter> m_meters;
};

} // namespace korvalin

#endif
