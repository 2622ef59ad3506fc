#ifndef KORVALIN_UI_PAGES_MEASURE_RESULT_PSEUDO_H
#define KORVALIN_UI_PAGES_MEASURE_RESULT_PSEUDO_H

// The pseudosection page: the active task's apparent resistivity drawn by
// colour against profile distance and pseudo-depth, reloaded each time the
// page is entered (it does not follow a running measurement). The arrow,
// Home/End and Page keys and the limits dialog (OPT) set the colour scale;
// the limits are kept in the configuration and bound every value loaded
// afterwards.

#include "results/cbase.h"
#include "storage/change_stamp.h"
#include "ui/kit/help_dialog.h"
#include "ui/zel_page.h"

namespace korvalin {

class CPseudoDiagram;
class PseudoCanvas;
class PseudoGLContext;

class RESPseudoPage : public ZelPage {
public:
    static constexpr int kWindowId = 7042;
    // Apparent resistivity.
    static constexpr int kDataType = 2;
    // The smallest limit a key or the dialog leaves.
    static constexpr double kLowestLimit = 0.01;

    explicit RESPseudoPage(wxWindow* category);
    ~RESPseudoPage() override;

    wxWindow* CreatePageWindow() override;
    void OnEnter() override;
    void OnExit() override;
    void OnSpecialKey(wxKeyEvent& event) override;

    // Reads the task's values again unless what the diagram holds was read
    // with the same task, type, limits and clamps from the database as it
    // still is.
    void Load(int dataType, double lower, double upper);
    void LoadAutoScale(int dataType);
    void ApplyLimits(double lower, double upper);
    static HelpItems GetHelpItems();

    PseudoCanvas* GetCanvas() const { return m_canvas; }
    PseudoGLContext* GetContext() const { return m_context; }
    CPseudoDiagram* GetDiagram() const { return m_diagram; }
    double GetMinLimit() const { return m_minLimit; }
    double GetMaxLimit() const { return m_maxLimit; }

private:
    void OnKeyDown(wxKeyEvent& event);
    // A limit key: step the limit, keep it above 0.01 after a subtraction and
    // below (lower) or above (upper) the other one.
    void StepLimit(bool upper, double step);
    // m_minLimit and m_maxLimit := the colour scale the diagram shows.
    void TakeLimitsInForce();

    PseudoCanvas* m_canvas = nullptr;
    PseudoGLContext* m_context = nullptr;
    CPseudoDiagram* m_diagram = nullptr;
    CPointer<CPseudoDiagram> m_keepDiagram;
    double m_minLimit = 0;
    double m_maxLimit = 0;
    // What the diagram's values were read with.
    struct LoadKey {
        int task;
        int dataType;
        double lower, upper, clampLower, clampUpper;
        bool operator==(const LoadKey& o) const
        {
            return task == o.task && dataType == o.dataType && lower == o.lower && upper == o.upper &&
                   clampLower == o.clampLower && clampUpper == o.clampUpper;
        }
    };
    bool m_loaded = false;
    LoadKey m_loadedKey{};
    ChangeStamp m_loadedStamp;
};

} // namespace korvalin

#endif
