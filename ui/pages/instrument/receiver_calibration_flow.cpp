#include "ui/pages/instrument/receiver_calibration_flow.h"

#include "ui/kit/dialogs.h"
#include "ui/measuring_calls.h"
#include "ui/pages/instrument/receiver_calibration.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"

#include <wx/defs.h>

namespace korvalin {

CalibrationFlowEnd RunReceiverCalibration(wxWindow* parent, const std::function<wxDateTime()>& now)
{
    if (MeasurementBlocks(parent))
        return CalibrationFlowEnd::kRefusedMeasuring;

    ReceiverCalibration calibration;
    if (calibration.Run() == ReceiverCalibration::kNoTask) {
        ZelDialog box(parent, wxT("No task available. Creat and run a calibration task first!"), wxT("No Task"),
                      wxCANCEL);
        box.ShowModal();
        return CalibrationFlowEnd::kNoTask;
    }

    bool save = false;
    {
        ZelTextMessageDialog question(parent, calibration.ShownText(), wxT("Save calibration data?"), wxYES_NO);
        save = question.ShowModal() == wxID_YES && ShowConfirmCalibrationSaveDialog(parent);
    }
    if (!save) {
        // Later surveys measure with the calibration that was in force before.
        calibration.Discard();
        return CalibrationFlowEnd::kDiscarded;
    }

    const ReceiverCalibration::SaveResult result = calibration.Save(now());
    if (result.Ok())
        return CalibrationFlowEnd::kSaved;
    wxString message;
    if (!result.reportWritten)
        message << wxT("The calibration report could not be written:\n") << result.reportPath << wxT("\n");
    if (!result.rangesWritten || !result.flushed)
        message << wxT("The calibration could not be written to the configuration file.\n");
    else
        message << wxT("The calibration was written to the configuration file.\n");
    ZelDialog box(parent, message, GetStr(strid::CALIBRATION_DIALOG_TITLE), wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
    return CalibrationFlowEnd::kSaveFailed;
}

} // namespace korvalin
