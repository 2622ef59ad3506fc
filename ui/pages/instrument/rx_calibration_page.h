#ifndef KORVALIN_UI_PAGES_INSTRUMENT_RX_CALIBRATION_PAGE_H
#define KORVALIN_UI_PAGES_INSTRUMENT_RX_CALIBRATION_PAGE_H

// The receiver's Calibration page, for service engineers: Start fits every
// input range to the readings of a calibration task measured beforehand and
// saves the result only after two confirmations.

#include "ui/zel_page.h"

#include <wx/datetime.h>

#include <functional>

namespace korvalin {

class SettingsList;

class RxCalibrationPage : public ZelPage {
public:
    static constexpr int kId = 7064;
    static constexpr int kListId = 8491;
    static constexpr int kStartId = 8493;
    static constexpr int kUnlockId = 8497;

    explicit RxCalibrationPage(wxWindow* category);

    void CreateAndSetPageSizer(bool withLine) override;
    void OnEnter() override;
    void OnExit() override;
    void OnMeasuringStatusChanged(int status) override;
    void OnAnalysisReady(int measureId) override;

    SettingsList* GetSettingsList() const { return m_list; }
    // The moment of saving (the report file's name); tests fix it.
    void SetClock(std::function<wxDateTime()> now) { m_now = std::move(now); }

private:
    SettingsList* CreateSettingsList();
    void OnStart(wxCommandEvent& event);

    SettingsList* m_list = nullptr;
    int m_analysisCount = 0; // only printed
    std::function<wxDateTime()> m_now = [] { return wxDateTime::Now(); };
};

} // namespace korvalin

#endif
