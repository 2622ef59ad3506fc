#ifndef KORVALIN_UI_PAGES_INSTRUMENT_NETWORK_PAGE_H
#define KORVALIN_UI_PAGES_INSTRUMENT_NETWORK_PAGE_H

// The Network page: the interfaces with their hardware and IPv4 addresses,
// and the network mode. A changed mode is stored and applied only when the
// operator leaves the page, so that a remote operator keeps the connection
// while choosing.

#include "ui/zel_page.h"

class wxTextCtrl;

namespace korvalin {

class ChoiceSetting;
class ChoiceTextPanel;
class InterfaceQueries;

class NetworkPage : public ZelPage {
public:
    static constexpr int kId = 7059;
    static constexpr int kModeId = 8692;

    // queries: not owned; null asks the kernel.
    explicit NetworkPage(wxWindow* category, InterfaceQueries* queries = nullptr);

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;
    void OnNetworkStatusChange() override;
    virtual void UpdateInfo();

    ChoiceSetting* GetModeChoice() const;
    wxTextCtrl* GetInfoText() const;

private:
    InterfaceQueries* m_queries;
    ChoiceTextPanel* m_panel = nullptr;
    // The mode the choice showed on entry: leaving changes nothing unless
    // the operator moved it.
    int m_shownMode = 0;
};

} // namespace korvalin

#endif
