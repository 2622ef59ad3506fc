#ifndef KORVALIN_UI_PAGES_SETTINGS_SETTINGS_HELP_H
#define KORVALIN_UI_PAGES_SETTINGS_SETTINGS_HELP_H

// The guidance of the settings pages' rows, by help topic. A topic without
// guidance gives no items.

#include "ui/kit/help_dialog.h"

namespace korvalin {

// Topics 0 to 10: the receiver page's rows in display order.
HelpItems ReceiverHelpItems(int topic);

// The transmitter page's rows, by window id (the power-loss row has none).
HelpItems TransmitterHelpItems(int rowId);

// 0 the minimum off time, 1 the IP delay, 2 to 22 the IP windows.
HelpItems IPWindowHelpItems(int topic);

// The borehole-log topics: 2, 3, 6 to 9 the modes, 13 step down, 14 step up.
HelpItems BoreholelogHelpItems(int topic);

HelpItems LoadSaveHelpItems();

} // namespace korvalin

#endif
