#ifndef KORVALIN_UI_PAGES_INSTRUMENT_POWER_PAGE_H
#define KORVALIN_UI_PAGES_INSTRUMENT_POWER_PAGE_H

// The Power Source page: supply voltages and temperature with their
// extremes, the batteries and the charger, and the last status of the
// external electrode bus, refreshed while it is shown.

#include "ui/ui_event_binding.h"
#include "ui/text_page.h"

namespace korvalin {

class PowerPage : public TextPage {
public:
    static constexpr int kId = 7066;

    explicit PowerPage(wxWindow* category);

    void OnEnter() override;
    void OnExit() override;
    void UpdateInfo() override;

    bool SmartBatteries() const { return m_smartBatteries; }
    const wxString& ExtenderStatus() const { return m_extenderStatus; }

private:
    // Read once: a change takes effect at the next start.
    bool m_smartBatteries = false;
    // Kept while the page is hidden; shown at the next refresh.
    wxString m_extenderStatus;
    UIEventBinding m_statusNotices;
};

} // namespace korvalin

#endif
