#ifndef KORVALIN_UI_PAGES_MEASURE_START_MEASURE_DLG_H
#define KORVALIN_UI_PAGES_MEASURE_START_MEASURE_DLG_H

// A summary of a measurement before it starts: the minimum electrode spacing,
// the geographical reference point, the electrode test and the minimum
// current, with a start and a cancel button. Shown modally, it ends with OK
// (start) or Cancel; it takes nothing into any setting.

#include <wx/dialog.h>

namespace korvalin {

class StartMesaureDialog : public wxDialog {
public:
    static constexpr int kLabelId = 5105;
    static constexpr int kSpacingId = 0;
    static constexpr int kMidpointId = 1;
    static constexpr int kElectrodeTestId = 2;
    static constexpr int kMinCurrentId = 3;

    explicit StartMesaureDialog(wxWindow* parent);

    void CreateControls();
    bool TransferDataToWindow() override;
    bool TransferDataFromWindow() override;
};

} // namespace korvalin

#endif
