#ifndef KORVALIN_UI_STATUS_BAR_H
#define KORVALIN_UI_STATUS_BAR_H

// The strip at the bottom of the screen: a free text field that the main
// window writes, then pictures of the external supply, the internal battery
// (two with the smart-battery selector), the GPS fix, a network field of no
// width and the clock. Refreshed once a second on the main thread from the
// meters registry and, with smart batteries, the selector on the I2C bus.

#include <wx/datetime.h>
#include <wx/imaglist.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

namespace korvalin {

// The level (0 not present ... 101 mains) of the external supply at volts.
int ExternalSupplyLevel(double volts);
// Index into the 7 supply pictures: 0 not present, 1-5 by level, 6 mains.
int SupplyPicture(int level);
// Index into the 7 battery pictures: 0 not present, 1-5 by level, 6 charging.
int BatteryPicture(int level, bool charging);
// Index into count level pictures (network, GPS).
int MeterPicture(int level, int count);
// Hours and minutes, 24-hour form with leading zeros.
wxString FormatStatusClock(const wxDateTime& time);

class StatusBar : public wxStatusBar {
public:
    static constexpr int kFieldCount = 8;
    static constexpr int kClockField = 7;

    explicit StatusBar(wxWindow* parent);
    ~StatusBar() override;

    // Reads every meter (and the selector) and sets the pictures and clock.
    void UpdateFields();

    // What the last refresh chose, for whoever checks the bar.
    int ExternalPictureIndex() const { return m_extIndex; }
    int InternalPictureIndex() const { return m_intIndex; }
    int SecondInternalPictureIndex() const { return m_int2Index; }
    int GpsPictureIndex() const { return m_gpsIndex; }
    int NetworkPictureIndex() const { return m_networkIndex; }
    bool HasSecondBattery() const { return m_powerMeterInt2 != nullptr; }
    // Pictures held by the three lists: a file of the wrong size is refused.
    int ExternalImageCount() const { return m_extBatteryImages.GetImageCount(); }
    int InternalImageCount() const { return m_intBatteryImages.GetImageCount(); }
    int MeterImageCount() const { return m_meterImages.GetImageCount(); }
    // The width table of this process (field 3 fixed by the first bar).
    static int FieldWidth(int field);

private:
    void OnSize(wxSizeEvent& event);
    void OnTimer(wxTimerEvent& event);
    // The selector's state word, or -1 when the bus or selector fails.
    int ReadSelectorWord();
    void Show(wxStaticBitmap* control, wxImageList& list, int index, int& shown);

    wxTimer m_timer;
    wxImageList m_extBatteryImages;
    wxImageList m_intBatteryImages;
    wxImageList m_meterImages;
    int m_meterImageCount = 0;
    int m_smartBatteries = 0;
    wxStaticBitmap* m_fieldSeparators[7] = {};
    wxStaticBitmap* m_powerMeterExt = nullptr;
    wxStaticBitmap* m_powerMeterInt = nullptr;
    wxStaticBitmap* m_powerMeterInt2 = nullptr;
    wxStaticBitmap* m_wirelessNetworkIcon = nullptr;
    wxStaticBitmap* m_wirelessNetworkMeter = nullptr;
    wxStaticBitmap* m_gpsIcon = nullptr;
    wxStaticBitmap* m_gpsMeter = nullptr;
    wxStaticBitmap* m_clockIcon = nullptr;
    int m_extIndex = -1, m_intIndex = -1, m_int2Index = -1, m_gpsIndex = -1, m_networkIndex = -1;
    // The selector failed at the last read: said once until it answers again.
    bool m_selectorFailed = false;
};

} // namespace korvalin

#endif
