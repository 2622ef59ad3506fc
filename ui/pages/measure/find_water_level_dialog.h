#ifndef KORVALIN_UI_PAGES_MEASURE_FIND_WATER_LEVEL_DIALOG_H
#define KORVALIN_UI_PAGES_MEASURE_FIND_WATER_LEVEL_DIALOG_H

// The level check: after the instructions and the shock warning the contact
// between the probe's electrodes is measured again and again, and the
// picture shows whether the probe hangs in the borehole fluid. The operator
// lowers or raises the probe, reads the picture and types the level found
// into the page's Fluid level row.

#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/timer.h>

#include <exception>

class wxStaticBitmap;

namespace korvalin {

class FindWaterLevelDialog : public wxDialog {
public:
    enum State { kInstructions = 0, kNoFluid = 1, kFluid = 2 };
    // The result of the keys that close the dialog.
    static constexpr int kKeyResult = 7002;
    // The contact is measured again this often while the test runs.
    static constexpr int kRetestMs = 250;

    explicit FindWaterLevelDialog(wxWindow* parent);
    ~FindWaterLevelDialog() override;

    void ChangeState(int state);
    void RunTest(bool run);
    int GetState() const { return m_state; }
    bool IsTestRunning() const { return m_testRunning; }
    int GetTests() const { return m_tests; }
    // A device failure that ended the dialog, rethrown by the caller once
    // the modal loop has ended (a failure must not unwind through it).
    std::exception_ptr TakeFailure();

private:
    void OnButtonPressed(wxCommandEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnTimer(wxTimerEvent& event);
    void StartContactTest();
    void TestContact();
    // Ends the dialog after a failure of the devices.
    void Fail();

    wxImageList m_images;
    int m_state = kInstructions;
    wxStaticBitmap* m_bitmap = nullptr;
    bool m_testRunning = false;
    int m_tests = 0;
    // The result code of the last retest; an unknown result is logged once.
    int m_lastCode = -1;
    wxTimer m_timer;
    std::exception_ptr m_failure;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
