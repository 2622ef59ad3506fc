#ifndef KORVALIN_TESTS_UI_MEASURE_PAGES_FIXTURE_H
#define KORVALIN_TESTS_UI_MEASURE_PAGES_FIXTURE_H

// A Measure category in the probe frame holding one real page, over the
// simulated instrument with a project and a task on shipped spread and
// protocol files (copied into the instrument's XML folder of the test).

#include "e2e/sim_survey.h"
#include "tests/ui/dialog_steps.h"
#include "tests/ui/measure_category_fixture.h"

#include "core/config_keys.h"
#include "sim/sim_field.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace korvalin::test {

class MeasurePageTest : public MeasureCategoryTest {
protected:
    void SetUp() override
    {
        MeasureCategoryTest::SetUp();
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
        MeasureCategoryTest::TearDown();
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

    std::string xmlDir;
    std::unique_ptr<SimSurvey> survey;
};

} // namespace korvalin::test

#endif
