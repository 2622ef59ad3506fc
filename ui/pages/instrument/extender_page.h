#ifndef KORVALIN_UI_PAGES_INSTRUMENT_EXTENDER_PAGE_H
#define KORVALIN_UI_PAGES_INSTRUMENT_EXTENDER_PAGE_H

// The External Devices page: which electrode device hangs on the extender
// port (the electrode selector, the borehole sonde or the RS-485
// extenders), and the status of the bus in use. A new choice is stored at
// once and switches the port and the bus the measurement uses.

#include "ui/ui_event_binding.h"
#include "ui/zel_page.h"

class wxTextCtrl;

namespace korvalin {

class ChoiceSetting;
class ChoiceTextPanel;

class ExtenderPage : public ZelPage {
public:
    static constexpr int kId = 7071;
    static constexpr int kChoiceId = 1;
    static constexpr int kInfoTextId = 3;

    explicit ExtenderPage(wxWindow* category);

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;
    virtual void UpdateInfo();

    ChoiceSetting* GetChoiceById() const;
    wxTextCtrl* GetInfoTextById() const;
    int GetExtenderType() const { return m_type; }

private:
    void LoadExtenderType();
    void SaveExtenderType(int value);
    void OnExtenderSelected(wxCommandEvent& event);
    // Shows value in the choice without taking it as the operator's choice.
    void ShowType(int value);

    ChoiceTextPanel* m_panel = nullptr;
    int m_type = 0; // last read from or written to the configuration
    bool m_showing = false;
    UIEventBinding m_statusNotices;
};

} // namespace korvalin

#endif
