#ifndef KORVALIN_UI_PAGES_INSTRUMENT_INSTRUMENT_HELP_H
#define KORVALIN_UI_PAGES_INSTRUMENT_INSTRUMENT_HELP_H

// The guidance (F9) of the instrument service pages, built on demand.

#include "ui/kit/help_dialog.h"

namespace korvalin {

HelpItems PowerHelpItems();
HelpItems StorageHelpItems();
HelpItems CalibrationHelpItems();
HelpItems RelayBoardHelpItems();

} // namespace korvalin

#endif
