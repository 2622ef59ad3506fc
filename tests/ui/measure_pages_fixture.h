#ifndef KORVALIN_TESTS_UI_MEASURE_PAGES_FIXTURE_H
#define KORVALIN_TESTS_UI_MEASURE_PAGES_FIXTURE_H

// A Measure category in the probe frame holding one real page, over the
// simulated instrument with a project and a task on shipped spread and
// protocol files (copied into the instrument's XML folder of the test).

#include "e2e/sim_survey.h"
#include "tests/ui/frame_fixture.h"

#include "core/config_keys.h"
#include "sim/sim_field.h"
#include "ui/category.h"
#include "ui/measuring_calls.h"

#include <wx/listctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace korvalin::test {

// Whether a measurement runs, as the test says.
class SwitchedMeasuring : public MeasuringCalls {
public:
    bool IsRunning() override { return running; }
    void StopMeasuring() override { ++stops; }
    bool running = false;
    int stops = 0;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MeasurePageTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (IsSkipped())
            return;
        wxLog::EnableLogging(false);
        xmlDir = m_dir + "/xml";
        std::filesystem::create_directories(xmlDir);
        survey = std::make_unique<SimSurvey>(m_dir + "/survey", Layout(), 200.0);
        WriteConfigText(keys::kInstrumentXmlDirectory.path, wxString::FromUTF8(xmlDir));
    }
    void TearDown() override
    {
        survey.reset();
        wxLog::EnableLogging(true);
        FrameTest::TearDown();
    }
    virtual sim::SimFieldLayout Layout() { return sim::DefaultSimFieldLayout(); }

    // The task on these shipped files; "" when it is ready.
    std::string MakeTask(const std::string& spread, const std::string& protocol,
                         const std::function<void(AcqSettings&)>& settings = {})
    {
        for (const std::string& f : {spread, protocol})
            std::filesystem::copy_file(ShippedProtocol(f), xmlDir + "/" + f,
                                       std::filesystem::copy_options::overwrite_existing);
        return survey->MakeTask(xmlDir + "/" + spread, xmlDir + "/" + protocol, settings);
    }

    // Puts page into a Measure category of its own and shows it.
    // The page is made on the category (NewCategory) first.
    template <class Page>
    Page* Show(Page* page)
    {
        if (!category)
            NewCategory();
        category->AddPage(page);
        Add(category);
        Start();
        return page;
    }
    CategoryWithTabs* NewCategory()
    {
        category = MakeCategory(mgr, 7023, strid::MEASURE_LABEL, "MEASURE");
        return category;
    }

    std::string xmlDir;
    std::unique_ptr<SimSurvey> survey;
    CategoryWithTabs* category = nullptr;
    SwitchedMeasuring measuring;
    ScopedMeasuringCalls measuringScope{measuring};
};

// Answers dialogs that open one after the other, each step in the next
// modal dialog that opens (a step that ends its dialog makes room for the
// next). Queued before the code that shows them; a dialog that does not
// come within the time limit fails the test.
class DialogSteps {
public:
    using Step = std::function<void(wxDialog&)>;

    DialogSteps& Then(Step step)
    {
        m_state->steps.push_back(std::move(step));
        return *this;
    }
    void Start()
    {
        m_state->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::weak_ptr<State> weak = m_state;
        m_state->retry.Bind(wxEVT_TIMER, [weak](wxTimerEvent&) {
            if (auto s = weak.lock())
                Run(s);
        });
        Queue(m_state);
    }
    bool Done() const { return m_state->next == m_state->steps.size() && !m_state->failed; }
    ~DialogSteps() { m_state->cancelled = true; }

private:
    struct State {
        std::vector<Step> steps;
        size_t next = 0;
        bool cancelled = false;
        bool failed = false;
        std::chrono::steady_clock::time_point deadline;
        // Between two dialogs: looked for again once the main loop has turned.
        wxTimer retry;
    };
    static void Queue(std::shared_ptr<State> state)
    {
        wxTheApp->CallAfter([state] { Run(state); });
    }
    static void Run(const std::shared_ptr<State>& state)
    {
        if (state->cancelled || state->failed || state->next == state->steps.size())
            return;
        if (wxDialog* dialog = ActiveModal()) {
            state->steps[state->next++](*dialog);
            Queue(state);
        } else if (std::chrono::steady_clock::now() > state->deadline) {
            state->failed = true;
            ADD_FAILURE() << "no dialog for step " << state->next + 1 << " of " << state->steps.size();
        } else {
            state->retry.StartOnce(5);
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The image of a list row.
inline int RowImage(wxListCtrl* list, long row)
{
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE);
    list->GetItem(item);
    return item.GetImage();
}

} // namespace korvalin::test

#endif
