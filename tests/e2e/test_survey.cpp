// Surveys measured end to end without a screen: the start request, the
// contact test, every channel assignment of a shipped protocol placed on the
// relay boards and measured on the simulated earth, the values in the
// project database and the datapoints marked ready.

#include "sim_survey.h"
#include "two_layer_earth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvalin {
namespace {

// Short phases and one stacking cycle: the physics of a measure is the
// same, the survey just takes less simulated time.
sim::earth::Layer earth_layer(double rho, double thickness)
{
    sim::earth::Layer l;
    l.resistivityOhmM = rho;
    l.thicknessM = thickness;
    return l;
}

void QuickSettings(AcqSettings& s)
{
    s.MeasureMode = 2; // RES
    // One stack is a positive and a negative half-cycle: the value is the
    // swing between them, and the current is checked in both polarities.
    s.StackLimits = {2, 2};
    s.Acq_DelaySec = 0.1;
    s.Acq_TimeSec = 0.2;
    // Against the other 63 electrodes in parallel a 1 kohm contact reads a
    // little above 1 kohm, the default limit of a good one: here they count
    // as good, so the survey is not stopped by the contact test.
    s.ElectrodeResistanceBadLimit = {2000, 300000};
}

using test::Folder;
using test::SurveyTest;

// The expected value of a stored row.
double TwoLayerApparent(const test::SurveyRow& r, double rho1, double rho2, double h)
{
    return test::TwoLayerApparent(r.a, r.b, r.m, r.n, rho1, rho2, h);
}

struct Profile {
    const char* protocol;
};

class HalfSpaceProfile : public SurveyTest, public ::testing::WithParamInterface<Profile> {};

// Over a homogeneous earth every array reads the earth's own resistivity.
TEST_P(HalfSpaceProfile, EveryStoredApparentResistivityIsTheHalfSpace)
{
    m_folder = Folder("halfspace");
    test::SimSurvey survey(m_folder, sim::DefaultSimFieldLayout(), 200.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), test::ShippedProtocol(GetParam().protocol),
                              QuickSettings),
              "");
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure());
    const auto rows = survey.Resistivities();
    ASSERT_FALSE(rows.empty());
    int off = 0;
    for (const auto& r : rows) {
        const double rho = r.value; // the stored apparent resistivity
        if (std::fabs(rho - 100.0) > 0.1 && ++off <= 5)
            ADD_FAILURE() << "datapoint " << r.dpid << ": " << rho;
    }
    EXPECT_EQ(off, 0) << "of " << rows.size();
    // Every datapoint was measured and marked.
    EXPECT_EQ(survey.Count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready = 0"), 0);
    const auto log = survey.LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Measuring done"), log.end());
}

INSTANTIATE_TEST_SUITE_P(Shipped, HalfSpaceProfile,
                         ::testing::Values(Profile{"line64_wenner.xml"}, Profile{"line64_dipole_dipole.xml"}));

TEST_F(SurveyTest, SchlumbergerSoundingOverTwoLayers)
{
    const double rho1 = 30, rho2 = 300, h = 4;
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.earth.model = sim::SimEarthSpec::Model::Layered;
    layout.earth.layers = {earth_layer(rho1, h), earth_layer(rho2, 0)};
    m_folder = Folder("layers");
    test::SimSurvey survey(m_folder, layout, 400.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"),
                              test::ShippedProtocol("line64_schlumberger.xml"), QuickSettings),
              "");
    ASSERT_TRUE(survey.StartThreads());
    ASSERT_TRUE(survey.Measure(std::chrono::seconds(900)));
    const auto rows = survey.Resistivities();
    ASSERT_FALSE(rows.empty());
    int off = 0;
    for (const auto& r : rows) {
        const double expected = TwoLayerApparent(r, rho1, rho2, h);
        const double rho = r.value; // the stored apparent resistivity
        if (std::fabs(rho - expected) > 0.005 * expected && ++off <= 5)
            ADD_FAILURE() << "datapoint " << r.dpid << ": " << rho << " expected " << expected;
    }
    EXPECT_EQ(off, 0) << "of " << rows.size();
}

// An electrode without contact fails the contact test; unattended, it is
// excluded, the datapoints that need it are left out and the rest measured.
TEST_F(SurveyTest, ANoContactElectrodeIsExcludedAndItsDatapointsSkipped)
{
    sim::SimFieldLayout layout = sim::DefaultSimFieldLayout();
    layout.Find(sim::SimElectrodeRef{sim::SimElectrodeRef::kBoard, 12})->contact = false;
    m_folder = Folder("nocontact");
    test::SimSurvey survey(m_folder, layout, 200.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), test::ShippedProtocol("line64_wenner.xml"),
                              QuickSettings),
              "");
    ASSERT_TRUE(survey.StartThreads());
    MeasureMgr::s_unattendedMode = true;
    const bool measured = survey.Measure();
    MeasureMgr::s_unattendedMode = false;
    ASSERT_TRUE(measured);
    // Electrode 12 stands at x = 11 m: no datapoint with it is marked, every other one is.
    const char* uses12 = "(APosX = 11 OR BPosX = 11 OR MPosX = 11 OR NPosX = 11)";
    const int with12 = survey.Count(std::string("SELECT COUNT(*) FROM DP_ABMN WHERE ") + uses12);
    EXPECT_GT(with12, 0);
    EXPECT_EQ(survey.Count(std::string("SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0 AND ") + uses12), 0);
    EXPECT_EQ(survey.Count(std::string("SELECT COUNT(*) FROM DP_ABMN WHERE Ready = 0 AND NOT ") + uses12), 0);
    EXPECT_EQ(survey.Count(std::string("SELECT COUNT(*) FROM DPV v JOIN DP_ABMN d ON d.ID = v.DPID WHERE ") + uses12),
              0);
    const auto log = survey.LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "Unattended mode: Use or Exclude 1 electrodes"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Removed " + std::to_string(with12) + " datapoints (" + std::to_string(475 - with12) +
                            " datapoints requested)"),
              log.end());
}

constexpr const char* kChildFolderVar = "KORVALIN_E2E_SURVEY_FOLDER";

// The measuring process of the power-cut test: measures the Wenner profile
// in the folder it is given until it is killed. Run only by that test.
TEST(SurveyChild, DISABLED_MeasuresUntilKilled)
{
    const char* folder = std::getenv(kChildFolderVar);
    ASSERT_NE(folder, nullptr);
    wxLog::EnableLogging(false);
    wxSetAssertHandler(nullptr);
    test::SimSurvey survey(folder, sim::DefaultSimFieldLayout(), 20.0);
    ASSERT_EQ(survey.MakeTask(test::ShippedProtocol("line64_internal.xml"), test::ShippedProtocol("line64_wenner.xml"),
                              QuickSettings),
              "");
    ASSERT_TRUE(survey.StartThreads());
    survey.Measure(std::chrono::seconds(600));
}

// A power cut in the middle of a survey: the measuring process is killed
// without warning. Every measure committed before stays, the database is
// sound, and the next start measures exactly the datapoints still left.
TEST_F(SurveyTest, APowerCutLosesNoCommittedMeasureAndTheSurveyResumes)
{
    m_folder = Folder("powercut");
    std::filesystem::create_directories(m_folder);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string var = std::string(kChildFolderVar) + "=" + m_folder;
    std::vector<std::string> args = {self, "--gtest_filter=SurveyChild.DISABLED_MeasuresUntilKilled",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    std::string varCopy = var;
    envp.push_back(varCopy.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Reading the child's database while it writes: the task is known once
    // the project exists; the cut comes once a few dozen datapoints are in.
    const std::string db = m_folder + "/p1/project.db";
    auto count = [&](const std::string& sql) {
        sqlite3* h = nullptr;
        int n = -1;
        if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(h, 2000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
        return n;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0") < 30 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const int readyBefore = count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready <> 0");
    ASSERT_GE(readyBefore, 30);
    const int rowsBefore = count("SELECT COUNT(*) FROM DPV");
    const int lastRowBefore = count("SELECT MAX(ID) FROM DPV");
    const int left = count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready = 0");
    ASSERT_GT(left, 0);
    // The datapoints done before the cut, as an SQL list.
    std::string done = "(-1";
    {
        sqlite3* h = nullptr;
        sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT ID FROM DP_ABMN WHERE Ready <> 0", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                done += "," + std::to_string(sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(h);
    }
    done += ")";

    {
        test::SimSurvey survey(m_folder, sim::DefaultSimFieldLayout(), 200.0);
        ASSERT_EQ(survey.OpenTask(count("SELECT MIN(ID) FROM Tasks")), "");
        ASSERT_TRUE(survey.StartThreads());
        ASSERT_TRUE(survey.Measure());
        const auto log = survey.LogTexts();
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "Measuring Started. (" + std::to_string(left) + " data points requested.)"),
                  log.end());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
    // Nothing stored before the cut is gone, and what was done stays done.
    EXPECT_EQ(count("SELECT COUNT(*) FROM DPV WHERE ID <= " + std::to_string(lastRowBefore)), rowsBefore);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready = 0 AND ID IN " + done), 0);
    // The resumed survey measured the rest, and only the rest.
    EXPECT_EQ(count("SELECT COUNT(*) FROM DP_ABMN WHERE Ready = 0"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DPV WHERE ID > " + std::to_string(lastRowBefore) + " AND DPID IN " + done), 0);
}
} // namespace
} // namespace korvalin
