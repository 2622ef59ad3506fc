/*
 * Turns meter readings into levels, levels into picture indexes, and puts the indexed pictures on
 * static bitmaps. The constructor fills the image lists, makes the bitmaps, binds the handlers and
 * starts the timer; after that UpdateFields decides what is shown and OnSize where it stands. The
 * order of the pictures in a list is the index that the picture functions return, so the two must
 * be changed together. The field widths are one table for the whole process, not one per bar.
 */
#include "ui/status_bar.h"

#include "core/config.h"
#include "core/config_keys.h"
#include "devices/meters.h"
#include "hw/smbus.h"
#include "ui/kit/art_ids.h"

#include <wx/artprov.h>
#include <wx/log.h>

#define wxLOG_COMPONENT "ui/status_bar"

namespace korvalin {

namespace {

constexpr int kRefreshMs = 1000;
constexpr int kBarHeight = 32;
// The gap between a separator and its picture, and between symbol and level.
constexpr int kGap = 4;
// Full at this supply voltage, empty at kSupplyEmptyVolts.
constexpr double kSupplyFullVolts = 12.72;
constexpr double kSupplyEmptyVolts = 10.7;

// Field 3 (the second battery) gets its width from the first bar made.
int g_widths[StatusBar::kFieldCount] = {-1, 50, 50, 0, 0, 65, 34, 68};
// Keeps a later bar from setting field 3 again from its own reading of the setting.
bool g_widthsSet = false;

wxBitmap Art(const char* id)
{
    return wxArtProvider::GetBitmap(id, "wxART_OTHER_C");
}

// A refused picture is logged and the rest still go in. It leaves no gap, so the pictures after it
// take indexes one lower.
void AddAll(wxImageList& list, std::initializer_list<const char*> ids)
{
    for (const char* id : ids)
        if (list.Add(Art(id)) < 0)
            wxLogError("StatusBar: picture %s does not fit its list (%dx%d)", id,
                       list.GetSize().x, list.GetSize().y);
}

} // namespace

int ExternalSupplyLevel(double volts)
{
    // Written as a negation so that a value that is not a number also ends here; volts <= 0 would
    // let it through.
    if (!(volts > 0))
        return 0;
    // 101 lies one above the percent scale: SupplyPicture tests for more than 100 to show mains.
    if (volts > kSupplyFullVolts)
        return 101;
    double p = 0;
    if (volts >= 1) {
        // At 12.0 V this is 1.3 / 2.02 * 100 = 64.4, returned as level 64. At 9 V it is negative,
        // and the next test makes it 0.
        p = (volts - kSupplyEmptyVolts) / (kSupplyFullVolts - kSupplyEmptyVolts) * 100.0;
        if (p < 1)
            p = 0;
    }
    return static_cast<int>(p);
}

int SupplyPicture(int level)
{
    if (level <= 0)
        return 0;
    if (level > 100)
        return 6;
    // Each 20 levels are one picture: 19 gives 0 + 1 = 1, 20 gives 2, and 64 gives 320 / 100 + 1 =
    // 4.
    return std::min(level * 5 / 100 + 1, 6);
}

int BatteryPicture(int level, bool charging)
{
    // Tested before charging, so a battery without a level shows as not present even when its
    // charging bit is set.
    if (level <= 0)
        return 0;
    if (level > 100 || charging)
        return 6;
    // The cap keeps a full battery off the charging picture: level 100 gives 5 + 1 = 6, cut to 5.
    return std::min(level * 5 / 100 + 1, 5);
}

int MeterPicture(int level, int count)
{
    if (level < 0)
        return 0;
    // Levels from 100 up count as 99: with five pictures 100 would give index 5, one past the end,
    // while 99 gives 4. A count of 0 gives index 0, which Show does not draw.
    if (level > 99)
        return count * 99 / 100;
    return level * count / 100;
}

wxString FormatStatusClock(const wxDateTime& time)
{
    return time.Format("%H:%M");
}

int StatusBar::FieldWidth(int field)
{
    // Field 0 gives -1, the wxWidgets mark for a field that takes the remaining width; an index
    // outside the table gives 0.
    return field >= 0 && field < kFieldCount ? g_widths[field] : 0;
}

StatusBar::StatusBar(wxWindow* parent)
    : wxStatusBar(parent, wxID_ANY, wxBORDER_NONE)
    , m_timer(this)
    , m_extBatteryImages(44, 32, true, 0)
    , m_intBatteryImages(44, 32, true, 0)
    , m_meterImages(21, 32, true, 0)
{
    m_smartBatteries = ReadConfigInt(keys::kHWSmartBatteries.path, keys::kHWSmartBatteries.def);
    if (!g_widthsSet) {
        g_widths[3] = m_smartBatteries != 0 ? 50 : 0;
        g_widthsSet = true;
    }

    AddAll(m_extBatteryImages,
           {zelART_STATUSBAR_BATTERYE_NOT_PRESENT, zelART_STATUSBAR_BATTERYE_1, zelART_STATUSBAR_BATTERYE_2,
            zelART_STATUSBAR_BATTERYE_3, zelART_STATUSBAR_BATTERYE_4, zelART_STATUSBAR_BATTERYE_5,
            zelART_STATUSBAR_BATTERYE_AC});
    AddAll(m_intBatteryImages,
           {zelART_STATUSBAR_BATTERY_NOT_PRESENT, zelART_STATUSBAR_BATTERY_1, zelART_STATUSBAR_BATTERY_2,
            zelART_STATUSBAR_BATTERY_3, zelART_STATUSBAR_BATTERY_4, zelART_STATUSBAR_BATTERY_5,
            zelART_STATUSBAR_BATTERY_AC});
    AddAll(m_meterImages, {zelART_STATUSBAR_METER_1, zelART_STATUSBAR_METER_2, zelART_STATUSBAR_METER_3,
                           zelART_STATUSBAR_METER_4, zelART_STATUSBAR_METER_5});
    // Counted from the list and not from the names above, so a refused picture cannot lead
    // MeterPicture past the end.
    m_meterImageCount = m_meterImages.GetImageCount();

    const wxBitmap separator = Art(zelART_STATUSBAR_SEPARATOR_4x32);
    // The index is the field number, so slot 0 stays null. The bar is the parent of these controls
    // and deletes them with itself.
    for (int field = 1; field <= 6; ++field)
        m_fieldSeparators[field] = new wxStaticBitmap(this, wxID_ANY, separator);

    // An empty list gives an empty bitmap, so the controls can be made even when no picture was
    // accepted.
    const auto first = [](wxImageList& list) { return list.GetImageCount() > 0 ? list.GetBitmap(0) : wxBitmap(); };
    m_powerMeterExt = new wxStaticBitmap(this, wxID_ANY, first(m_extBatteryImages));
    m_powerMeterInt = new wxStaticBitmap(this, wxID_ANY, first(m_intBatteryImages));
    // With other settings the pointer stays null, which Show, OnSize and HasSecondBattery test
    // for.
    if (m_smartBatteries == 1)
        m_powerMeterInt2 = new wxStaticBitmap(this, wxID_ANY, first(m_intBatteryImages));
    m_wirelessNetworkIcon = new wxStaticBitmap(this, wxID_ANY, Art(zelART_STATUSBAR_NETWORK));
    m_wirelessNetworkMeter = new wxStaticBitmap(this, wxID_ANY, first(m_meterImages));
    m_gpsIcon = new wxStaticBitmap(this, wxID_ANY, Art(zelART_STATUSBAR_GLOBE));
    m_gpsMeter = new wxStaticBitmap(this, wxID_ANY, first(m_meterImages));
    m_clockIcon = new wxStaticBitmap(this, wxID_ANY, Art(zelART_STATUSBAR_CLOCK));
    // The network field has no width and nothing sets its level: drawn, its
    // pictures would cover the GPS pictures at the same place.
    m_wirelessNetworkIcon->Hide();
    m_wirelessNetworkMeter->Hide();

    SetBackgroundColour(wxColour(0, 85, 160));
    SetForegroundColour(wxColour(255, 255, 255));
    SetFont(wxFont(13, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "DejaVu"));

    int styles[kFieldCount];
    for (int& s : styles)
        s = wxSB_FLAT;
    SetFieldsCount(kFieldCount, g_widths);
    SetStatusStyles(kFieldCount, styles);

    Bind(wxEVT_SIZE, &StatusBar::OnSize, this);
    Bind(wxEVT_TIMER, &StatusBar::OnTimer, this);
    m_timer.Start(kRefreshMs, wxTIMER_CONTINUOUS);

    // The default coordinates with wxSIZE_USE_EXISTING keep position and width, so only the height
    // changes.
    SetSize(wxDefaultCoord, wxDefaultCoord, wxDefaultCoord, kBarHeight, wxSIZE_USE_EXISTING);
    SetMinHeight(kBarHeight);
    // Comes last because it needs the lists, the controls and m_meterImageCount. Without it the
    // clock would stay blank until the first tick.
    UpdateFields();
}

StatusBar::~StatusBar()
{
    if (m_timer.IsRunning())
        m_timer.Stop();
}

void StatusBar::Show(wxStaticBitmap* control, wxImageList& list, int index, int& shown)
{
    // The index is recorded even when there is no control or no such picture; the control then
    // keeps the picture it had.
    shown = index;
    if (control && index >= 0 && index < list.GetImageCount())
        control->SetBitmap(list.GetBitmap(index));
}

int StatusBar::ReadSelectorWord()
{
    // Opened anew on each call, so a bus that failed once can answer at the next refresh.
    SMBus bus(kSMBusDevice, kBatterySelectorAddress, false);
    const int word = bus.IsOpen() ? bus.ReadWord(smbus::kSelectorState) : -1;
    // Tried again every second; said once per failure, not once per second.
    if (word < 0 && !m_selectorFailed)
        wxLogWarning("StatusBar: the battery selector on %s does not answer: charging not shown",
                     kSMBusDevice);
    // Cleared by a good read, so the next failure is logged again.
    m_selectorFailed = word < 0;
    return word;
}

void StatusBar::UpdateFields()
{
    SetStatusText(FormatStatusClock(wxDateTime::Now()), kClockField);

    Meters& meters = Meters::Instance();
    if (m_smartBatteries == 1) {
        const int word = ReadSelectorWord();
        // The sign is tested before the bit: -1 has all bits set and would otherwise show both
        // batteries as charging.
        const bool chargingA = word >= 0 && (word & smbus::kChargingA) != 0;
        const bool chargingB = word >= 0 && (word & smbus::kChargingB) != 0;
        const Meter first = meters.GetMeter(kMeterBattery1Percent);
        const Meter second = meters.GetMeter(kMeterBattery2Percent);
        // The cast drops the fraction, so a reading of 0.9 becomes level 0 and shows as not
        // present.
        Show(m_powerMeterInt, m_intBatteryImages, BatteryPicture(static_cast<int>(first.value), chargingA),
             m_intIndex);
        Show(m_powerMeterInt2, m_intBatteryImages, BatteryPicture(static_cast<int>(second.value), chargingB),
             m_int2Index);
    } else {
        const Meter battery = meters.GetMeter(kMeterBattery1Percent);
        // Charging is known only from the selector, which is not read on this branch.
        Show(m_powerMeterInt, m_intBatteryImages, BatteryPicture(static_cast<int>(battery.value), false),
             m_intIndex);
    }

    const Meter supply = meters.GetMeter(kMeterExternalVoltage);
    Show(m_powerMeterExt, m_extBatteryImages, SupplyPicture(ExternalSupplyLevel(supply.value)), m_extIndex);
    // No input feeds the network level.
    Show(m_wirelessNetworkMeter, m_meterImages, MeterPicture(0, m_meterImageCount), m_networkIndex);
    const Meter gps = meters.GetMeter(kMeterGps);
    Show(m_gpsMeter, m_meterImages, MeterPicture(static_cast<int>(gps.value), m_meterImageCount), m_gpsIndex);
}

void StatusBar::OnTimer(wxTimerEvent&)
{
    UpdateFields();
}

void StatusBar::OnSize(wxSizeEvent& event)
{
    // Fields 0 and 7 hold only text and have nothing to move.
    for (int field = 1; field <= 6; ++field) {
        wxRect r;
        if (!GetFieldRect(field, r))
            continue;
        wxStaticBitmap* sep = m_fieldSeparators[field];
        sep->Move(r.x, 0);
        const int w = sep->GetSize().x;
        // With a separator 4 pixels wide, the picture starts 4 + 4 = 8 pixels into the field.
        const int x = r.x + w + kGap;
        switch (field) {
        case 1:
            m_powerMeterExt->Move(x, 0);
            break;
        case 2:
            m_powerMeterInt->Move(x, 0);
            break;
        case 3:
            if (m_powerMeterInt2)
                m_powerMeterInt2->Move(x, 0);
            break;
        case 4:
            m_wirelessNetworkIcon->Move(x, 0);
            m_wirelessNetworkMeter->Move(x + m_wirelessNetworkIcon->GetSize().x + kGap, 0);
            break;
        case 5:
            m_gpsIcon->Move(x, 0);
            m_gpsMeter->Move(x + m_gpsIcon->GetSize().x + kGap, 0);
            break;
        case 6:
            // No gap here: the clock picture stands directly against its separator.
            m_clockIcon->Move(r.x + w, 0);
            break;
        }
    }
    // Lets wxStatusBar do its own work for the new size.
    event.Skip();
}

} // namespace korvalin
