/*
 * Leads the operator through one calibration, from the measuring guard through the fit to a save
 * or a rollback. One ReceiverCalibration object carries the state across the dialogs, and after a
 * successful Run every path calls exactly one of Save and Discard.
 */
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
        ZelDialog box(parent, GetStr(strid::CALIBRATION_NO_TASK_TEXT), GetStr(strid::CALIBRATION_NO_TASK_TITLE),
                      wxCANCEL);
        box.ShowModal();
        return CalibrationFlowEnd::kNoTask;
    }

    bool save = false;
    {
        ZelTextMessageDialog question(parent, calibration.ShownText(), GetStr(strid::CALIBRATION_SAVE_QUESTION_TITLE),
                                      wxYES_NO);
        // The second dialog appears only after a Yes to the first. Any other answer, including
        // closing the box, leaves save false and leads to Discard.
        save = question.ShowModal() == wxID_YES && ShowConfirmCalibrationSaveDialog(parent);
    }
    if (!save) {
        // Later surveys measure with the calibration that was in force before.
        calibration.Discard();
        return CalibrationFlowEnd::kDiscarded;
    }

    // The clock is read after both confirmations, so the file name carries the time of saving, not
    // of the fit.
    const ReceiverCalibration::SaveResult result = calibration.Save(now());
    if (result.Ok())
        return CalibrationFlowEnd::kSaved;
    wxString message;
    if (!result.reportWritten)
        message << FormatStr(strid::CALIBRATION_REPORT_NOT_WRITTEN_XX, wxT("filename"), result.reportPath) << wxT("\n");
    // The configuration outcome is always stated: if only the report failed, the message has two
    // lines, one for the failure and one saying the configuration was written.
    if (!result.rangesWritten || !result.flushed)
        message << GetStr(strid::CALIBRATION_CONFIG_NOT_WRITTEN) << wxT("\n");
    else
        message << GetStr(strid::CALIBRATION_CONFIG_WRITTEN) << wxT("\n");
    ZelDialog box(parent, message, GetStr(strid::CALIBRATION_DIALOG_TITLE), wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
    return CalibrationFlowEnd::kSaveFailed;
}

} // namespace korvalin
