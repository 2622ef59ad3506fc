#ifndef KORVALIN_UI_SURVEY_KEYS_H
#define KORVALIN_UI_SURVEY_KEYS_H

// The key conventions that the survey pages and their dialogs share, so that
// every window routes the same keys to the same actions:
// - the help key: F9 shows the window's help pages and is consumed; every
//   other key goes on to the next handler (in the end the page's navigation
//   keys);
// - the dialog keys: Escape or the keypad's Cancel end the dialog with Cancel;
//   F9 shows the help of the focused row; F10 validates and takes the values
//   out of the controls and, when both succeed, ends the dialog with OK;
//   other keys go on;
// - go to page n: a request that rises to the main window, which shows page n.

#include "ui/kit/help_dialog.h"

#include <functional>

class wxDialog;
class wxKeyEvent;
class wxWindow;

namespace korvalin {

using HelpSource = std::function<HelpItems()>;

// True when the key was consumed (F9); else the event is skipped.
bool OnHelpKey(wxWindow* window, wxKeyEvent& event, const HelpSource& help);

// focusedHelp: the help pages of the row that has the focus. acceptLog, when
// given, is written to the debug log before the dialog ends with OK. accept,
// when given, replaces the F10 road: the dialog checks and ends itself.
// True when the key was consumed; else the event is skipped.
bool OnDialogKeys(wxDialog* dialog, wxKeyEvent& event, const HelpSource& focusedHelp,
                  const char* acceptLog = nullptr, const std::function<void()>& accept = {});

// Posts the go-to-page request for pageId on window's own handler.
void GoToPage(wxWindow* window, int pageId);

} // namespace korvalin

#endif
