#ifndef KORVALIN_UI_PAGES_MEASURE_EDITPSEUDOSECTIONLIMITSDLG_H
#define KORVALIN_UI_PAGES_MEASURE_EDITPSEUDOSECTIONLIMITSDLG_H

// The two colour-scale limits of the pseudosection, typed as numbers. The
// dialog only shows and returns them; the page checks and stores them.

#include "ui/kit/help_dialog.h"

#include <wx/dialog.h>

namespace korvalin {

class NumericSetting;
class SettingButton;
class SettingsList;

class EditPseudosectionLimitsDialog : public wxDialog {
public:
    enum { kMaxId = 1, kMinId = 2, kListId = 0 };

    EditPseudosectionLimitsDialog(wxWindow* parent, const wxString& title);

    void CreateControls();
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;
    static HelpItems GetHelpItems();

    double m_maxValue = 0;
    double m_minValue = 0;
    wxString m_title;

private:
    void OnKeyDown(wxKeyEvent& event);

    NumericSetting* ns_max_value = nullptr;
    NumericSetting* ns_min_value = nullptr;
    SettingButton* btn_Ok = nullptr;
    SettingButton* btn_Cancel = nullptr;
    SettingsList* settings = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
