#ifndef KORVALIN_UI_PAGES_INSTRUMENT_RELAY_BOARD_PAGE_H
#define KORVALIN_UI_PAGES_INSTRUMENT_RELAY_BOARD_PAGE_H

// The Electrode Switch page: every relay of the internal switch's boards as
// the boards last reported them, refreshed while it is shown.

#include "ui/text_page.h"

namespace korvalin {

class RelayBoardPage : public TextPage {
public:
    static constexpr int kId = 7065;

    explicit RelayBoardPage(wxWindow* category);

    void UpdateInfo() override;
};

} // namespace korvalin

#endif
