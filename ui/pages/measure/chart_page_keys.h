#ifndef KORVALIN_UI_PAGES_MEASURE_CHART_PAGE_KEYS_H
#define KORVALIN_UI_PAGES_MEASURE_CHART_PAGE_KEYS_H

// What the two curve pages share: their keys (F9 opens the page's help, the
// rest go to the category first, then to the page base) and the request to
// the data manager to rebuild the chart datasets.

#include "ui/kit/help_dialog.h"

class wxKeyEvent;
class wxWindow;

namespace korvalin {

void HandleChartPageKey(wxWindow* page, wxKeyEvent& event, const HelpItems& help);
// Message 36 through the message server; the main window has the data
// manager rebuild its datasets when it comes back.
void RequestChartDataRebuild();

} // namespace korvalin

#endif
