#ifndef KORVALIN_UI_PAGES_MEASURE_RESULT_PAGE_H
#define KORVALIN_UI_PAGES_MEASURE_RESULT_PAGE_H

// The resistivity results page: the values of the last analysed measure as
// the analysis published them (not read from the database): a heading with
// the transmitter's output and a grid of the twelve receiver channels and
// the transmitter. Refreshed on entry and on each analysis-ready notice.

#include "ui/kit/help_dialog.h"
#include "ui/zel_page.h"

#include <wx/panel.h>

class wxGrid;
class wxStaticText;

namespace korvalin {

class ResultFrame : public wxPanel {
public:
    static constexpr int kRows = 13;
    static constexpr int kCols = 8;
    static constexpr int kTxRow = 12;

    ResultFrame(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                const wxString& name);
    ~ResultFrame() override;

    virtual void ShowLastResult();

    wxStaticText* GetHeading() const { return m_heading; }
    wxGrid* GetGrid() const { return m_grid; }

private:
    void OnGridKeyDown(wxKeyEvent& event);

    wxStaticText* m_heading = nullptr;
    wxGrid* m_grid = nullptr;
};

class ResultPage : public ZelPage {
public:
    static constexpr int kWindowId = 7040;

    explicit ResultPage(wxWindow* category);

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;
    void OnAnalysisReady(int value) override;

    static HelpItems GetHelpItems();
    ResultFrame* GetFrame() const { return m_frame; }

private:
    void OnKeyDown(wxKeyEvent& event);

    ResultFrame* m_frame = nullptr;

    wxDECLARE_EVENT_TABLE();
};

} // namespace korvalin

#endif
