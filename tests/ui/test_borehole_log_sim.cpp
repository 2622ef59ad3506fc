// A borehole log started from the borehole logging page on the simulated
// instrument: the logging sonde on the selector line, hanging in a borehole
// of the simulated field, the real measure manager and drivers. What the
// results table shows is checked against the potentials of the buried
// electrodes computed here from their positions in the field file.

#include "e2e/sim_survey.h"
#include "tests/ui/frame_fixture.h"

#include "core/boreholelog.h"
#include "core/config.h"
#include "core/config_keys.h"
#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "devices/instrument.h"
#include "devices/phase_objects.h"
#include "hw/vm_ssp.h"
#include "results/dp.h"
#include "sim/sim_field.h"
#include "sim/sim_selector.h"
#include "storage/dpv.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/pause_dialog.h"
#include "ui/kit/settings_list.h"
#include "ui/kit/zel_ui_classes.h"
#include "ui/pages/measure/borehole_start_calls.h"
#include "ui/pages/measure/boreholelog_page.h"

#include <gtest/gtest.h>
#include <wx/grid.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace korvalin;
using namespace korvalin::test;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Place {
    double x, y, z;
};

double Distance(const Place& a, const Place& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Potential at q of one ampere entering a half-space of resistivity rho at
// p, both at or below the surface: the source and its mirror image above the
// surface, which together leave the surface free of normal current.
double HalfSpaceGreen(double rho, const Place& p, const Place& q)
{
    const Place image{p.x, p.y, -p.z};
    return rho / (4 * kPi) * (1 / Distance(p, q) + 1 / Distance(image, q));
}

// The main window's part for the worker notices the pages follow.
class Screen : public wxEvtHandler {
public:
    explicit Screen(PageMgr* mgr)
    {
        Bind(zelEVT_DATA_CHANGED, [](ZelEvent&) { DataMgr::Instance().Update(); });
        Bind(zelEVT_ANALYSIS_READY, [mgr](ZelEvent& e) { mgr->OnAnalysisReady(e.GetInt()); });
        Bind(zelEVT_MEASURING_STATUS, [this, mgr](ZelEvent& e) {
            statuses.push_back(e.GetInt());
            mgr->OnMeasuringStatusChanged(e.GetInt());
        });
    }
    std::vector<int> statuses;
};

bool PlentyOfSpace(const wxString&, std::int64_t* freeBytes)
{
    *freeBytes = std::int64_t(8) << 30;
    return true;
}

// A shown number with its SI prefix ("97.893 Ωm", "169 mΩ", "1.23 kΩ"), and
// half its last digit: what rounding to the shown digits may take away.
struct Shown {
    double value = std::nan("");
    double rounding = 0;
};
Shown ReadShown(const wxString& text)
{
    std::smatch m;
    const std::string s = text.utf8_string();
    if (!std::regex_match(s, m, std::regex(R"(\s*(-?[0-9]+)(\.([0-9]*))?\s*(k|m|M)?\S*\s*)")))
        return {};
    const double scale = m[4] == "k" ? 1e3 : m[4] == "M" ? 1e6 : m[4] == "m" ? 1e-3 : 1;
    return {std::stod(m[1].str() + m[2].str()) * scale, 0.5 * std::pow(10.0, -double(m[3].length())) * scale};
}

// The shown value agrees with the expected one to its digits and to 0.1 %:
// the converters resolve a few parts per million of these voltages and the
// field has no noise, so 0.1 % is well above what the measurement adds and
// well below what the surface changes (over 1 % for the long normal and the
// lateral).
void ExpectShown(const wxString& text, double expected)
{
    const Shown shown = ReadShown(text);
    EXPECT_NEAR(shown.value, expected, 1e-3 * std::abs(expected) + shown.rounding) << text.utf8_string();
}

class BoreholeSimTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        if (IsSkipped())
            return;
        wxLog::EnableLogging(false);
        const std::string field = std::string(KORVALIN_SOURCE_DIR) + "/config/field/borehole.ini";
        survey = std::make_unique<SimSurvey>(m_dir + "/survey", sim::LoadSimFieldLayout(field), 200.0);
        g_freeSpaceQuerySeam.Set(&PlentyOfSpace);
        // The protocol names its spread: both in the instrument's XML folder.
        const std::string xml = m_dir + "/xml";
        std::filesystem::create_directories(xml);
        WriteConfigText(keys::kInstrumentXmlDirectory.path, wxString::FromUTF8(xml));
        for (const char* f : {"borehole_sonde.xml", "borehole_normal_lateral.xml"})
            std::filesystem::copy_file(ShippedProtocol(f), xml + "/" + f,
                                       std::filesystem::copy_options::overwrite_existing);
        // The sonde on the selector line, where the selector units would be.
        sonde = sim::AddSelectorChain(survey->Board(), 1, std::string(ReadConfig(keys::kSwitchVMDevice).utf8_str()));
        sonde->SetSonde(true);
        PhaseObjects::Get().CreateBuses();
        ASSERT_EQ(survey->MakeTask(xml + "/borehole_sonde.xml", xml + "/borehole_normal_lateral.xml",
                                   [](AcqSettings& s) {
                                       QuickSurveySettings(s);
                                       s.BoreholeStepUp = 2;
                                   },
                                   [](Task& row) {
                                       row.SetArrayCode(Task::kArrayCodeMode3);
                                       row.SetSpacing(WorldPoint(1, 1, 0.5));
                                   }),
                  "");
        {
            // The probe level the crew left at the last session: A at 10 m.
            InstrumentLocker lock(__FILE__, __LINE__);
            Position& towed = Instrument::Get().GetTask()->GetPosition()->GetTowed();
            towed = Position(WorldPoint(0, 0, 10));
            towed.Id = -1;
            towed.PositionType = POSITION_TOWED;
        }
        screen = std::make_unique<Screen>(mgr);
        UIMessageServer::Connect(screen.get(), 0, 0);
        UIMessageServer::SetEvtHandler(screen.get());
        ASSERT_TRUE(survey->StartThreads());
    }
    void TearDown() override
    {
        survey.reset();
        StopAllZelThreads();
        UIMessageServer::SetEvtHandler(nullptr);
        DataMgr::Instance().UnLoad();
        g_freeSpaceQuerySeam.Set(nullptr);
        FrameTest::TearDown();
        wxLog::EnableLogging(true);
    }

    Place Sonde(int electrode) const
    {
        const sim::earth::Electrode* e =
            survey->Field().Layout().Find(sim::SimElectrodeRef{sim::SimElectrodeRef::kExternal, electrode});
        EXPECT_TRUE(e && e->position) << electrode;
        return e && e->position ? Place{e->position->x, e->position->y, e->position->z} : Place{0, 0, 0};
    }
    // Four-pole transfer resistance of the sonde's electrodes a, b, m, n.
    double Transfer(int a, int b, int m, int n) const
    {
        const double rho = survey->Field().Layout().earth.resistivity;
        const Place A = Sonde(a), B = Sonde(b), M = Sonde(m), N = Sonde(n);
        return HalfSpaceGreen(rho, A, M) - HalfSpaceGreen(rho, A, N) - HalfSpaceGreen(rho, B, M) +
               HalfSpaceGreen(rho, B, N);
    }

    // What the transmitter drives between the sonde's electrodes a and b: both
    // contact resistances (which hold each electrode's own spreading) and the
    // earth's mutual term between them.
    double Load(int a, int b) const
    {
        const auto& layout = survey->Field().Layout();
        const double rho = layout.earth.resistivity;
        const auto* ea = layout.Find(sim::SimElectrodeRef{sim::SimElectrodeRef::kExternal, a});
        const auto* eb = layout.Find(sim::SimElectrodeRef{sim::SimElectrodeRef::kExternal, b});
        EXPECT_TRUE(ea && eb);
        if (!ea || !eb)
            return 0;
        return ea->contactOhm + eb->contactOhm - 2 * HalfSpaceGreen(rho, Sonde(a), Sonde(b));
    }

    BoreholeLogPage* ShowPage()
    {
        CategoryWithTabs* c = MakeCategory(mgr, 7023, strid::MEASURE_LABEL, "MEASURE");
        auto* page = new BoreholeLogPage(c);
        c->AddPage(page);
        Add(c);
        Start();
        return page;
    }
    // Turns the Measure Mode row with the keys until it shows mode.
    void ChooseMode(BoreholeLogPage* page, int mode)
    {
        BoreholeLogFrame* frame = page->GetFrame();
        SettingsList* list = frame->GetList();
        for (int i = 0; i < list->GetCount() && list->GetFocusIndex() != 0; ++i)
            Press(frame, WXK_UP, BoreholeLogFrame::kListId);
        ASSERT_EQ(list->GetFocusIndex(), 0);
        ChoiceSetting* row = frame->GetModeRow();
        for (unsigned i = 0; i <= row->GetCount() && row->GetSelectedClientDataAsInt() != mode; ++i)
            Press(frame, WXK_RIGHT, BoreholeLogFrame::kListId);
        ASSERT_EQ(row->GetSelectedClientDataAsInt(), mode);
    }
    // Return on the Start row, the shock warning answered yes.
    void PressStart(BoreholeLogPage* page)
    {
        BoreholeLogFrame* frame = page->GetFrame();
        SettingsList* list = frame->GetList();
        for (int i = 0; i < list->GetCount() && list->GetFocusIndex() != 1; ++i)
            Press(frame, WXK_DOWN, BoreholeLogFrame::kListId);
        EXPECT_EQ(list->GetFocusIndex(), 1);
        ModalScript warning;
        warning.Then([](wxDialog& d) {
            EXPECT_NE(dynamic_cast<ElectricWarningDialog*>(&d), nullptr) << d.GetTitle().utf8_string();
            d.EndModal(wxID_OK);
        });
        warning.Start();
        Press(frame, WXK_RETURN, BoreholeLogFrame::kListId);
        Settle();
        EXPECT_TRUE(warning.Done());
    }
    // A start of a measurement; true once it has ended and the page has
    // seen it end.
    bool StartAndWait(BoreholeLogPage* page)
    {
        const int before = SurveyListener::s_stopped.load();
        const size_t ended = std::count(screen->statuses.begin(), screen->statuses.end(), 0);
        PressStart(page);
        return Until(
            [&] {
                return SurveyListener::s_stopped.load() > before && !MeasureMgr::IsRunning() &&
                       size_t(std::count(screen->statuses.begin(), screen->statuses.end(), 0)) > ended;
            },
            std::chrono::seconds(240));
    }
    // The sonde modes the program sent, in order.
    std::vector<int> SondeModes() const
    {
        std::vector<int> modes;
        for (const auto& rq : sonde->Requests())
            if (rq.command == PD_OP_Sond_SetMode && rq.payload.size() >= 2)
                modes.push_back((rq.payload[0] << 8) | rq.payload[1]);
        return modes;
    }

    std::unique_ptr<SimSurvey> survey;
    std::shared_ptr<sim::SimSelectorChain> sonde;
    std::unique_ptr<Screen> screen;
};

} // namespace

TEST_F(BoreholeSimTest, AnUpLogShowsTheNewestReadingsOfTheBuriedElectrodesAndStepsTheProbe)
{
    BoreholeLogPage* page = ShowPage();
    ASSERT_EQ(ShownId(), BoreholeLogPage::kPageId);
    BoreholeLogFrame* frame = page->GetFrame();
    EXPECT_EQ(frame->GetStartRow()->GetLabel(), wxT("< START MEASUREMENT >"));
    EXPECT_EQ(frame->GetProbeLevelRow()->GetStringValue(), wxT("10"));

    // The sonde's electrodes (field file): A 1, B 6 on the surface; the
    // short normal reads M16 2, the long normal M64 3, both against the
    // remote N 7; the lateral reads 4 against 5. The protocol's factors are the
    // usual ones of a sonde in a whole space: 4 pi AM for the normals,
    // 4 pi AM AN / MN for the lateral, from the distances along the probe.
    const Place A = Sonde(1);
    const double am16 = Distance(A, Sonde(2)), am64 = Distance(A, Sonde(3));
    const double amLat = Distance(A, Sonde(4)), anLat = Distance(A, Sonde(5));
    struct Curve {
        const char* label;
        double k, r;
    };
    const std::map<int, Curve> curves = {
        {eModeShortNormal, {"SN", 4 * kPi * am16, Transfer(1, 6, 2, 7)}},
        {eModeLongNormal, {"LN", 4 * kPi * am64, Transfer(1, 6, 3, 7)}},
        {eModeLateral18foot, {"LAT", 4 * kPi * amLat * anLat / (anLat - amLat), Transfer(1, 6, 4, 5)}},
    };
    // The surface 10 m above A is felt: the long normal and the lateral do
    // not read the 100 ohm-m of a whole space, so the image term is tested,
    // not only the factor.
    for (int mode : {eModeLongNormal, eModeLateral18foot})
        EXPECT_GT(std::abs(curves.at(mode).k * curves.at(mode).r / 100.0 - 1), 0.01) << mode;

    ChooseMode(page, eModeUp);
    ASSERT_TRUE(StartAndWait(page));
    Settle();
    // The sonde was put into each curve's mode for its reading, in the
    // protocol's order, and left switched off.
    const std::vector<int> modes = SondeModes();
    std::vector<int> curveModes;
    for (int m : modes)
        if (m != 0)
            curveModes.push_back(m);
    EXPECT_EQ(curveModes, (std::vector<int>{7, 8, 9}));
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back(), 0);
    EXPECT_EQ(sonde->SondeMode(), 0);

    // The table: newest first, the depth of the reading, the curve, the value.
    wxGrid* grid = frame->GetGrid();
    std::vector<RValue> values;
    DataMgr::Instance().GetValues(values);
    ASSERT_GE(values.size(), 3u);
    std::map<std::string, int> resistivities, resistances;
    int loads = 0;
    for (int row = 0; row < BoreholeLogFrame::kTableRows && size_t(row) < values.size(); ++row) {
        const RValue& v = values[values.size() - 1 - size_t(row)];
        const std::shared_ptr<RDatapoint> dp = DataMgr::Instance().FindDatapoint(v.dpid);
        ASSERT_TRUE(dp);
        const auto c = curves.find(dp->mode - kBoreholeDatapointModeBase);
        ASSERT_NE(c, curves.end()) << dp->mode;
        SCOPED_TRACE(std::string(c->second.label) + " row " + std::to_string(row));
        EXPECT_EQ(grid->GetCellValue(row, 0), wxT("10.0 m"));
        EXPECT_EQ(grid->GetCellValue(row, 1), wxString(c->second.label));
        const wxString shown = grid->GetCellValue(row, 2);
        // The dipole's channels count from 1; the transmitter's values are
        // stored on channel 0.
        const bool dipole = v.channel >= 1 && v.channel <= 12;
        if (v.datatype == DATATYPE_APP_RES && dipole) {
            ExpectShown(shown, c->second.k * c->second.r);
            ++resistivities[c->second.label];
        } else if (v.datatype == DATATYPE_RESISTANCE && dipole) {
            ExpectShown(shown, c->second.r);
            ++resistances[c->second.label];
        } else if (v.datatype == DATATYPE_RESISTANCE && v.channel == 0) {
            // The transmitter's load: both contacts and the earth between A and B.
            ExpectShown(shown, Load(1, 6));
            ++loads;
        }
    }
    // The lateral's readings, the newest, are all in the table.
    EXPECT_EQ(resistivities["LAT"], 1);
    EXPECT_EQ(resistances["LAT"], 1);
    EXPECT_EQ(loads, 1);
    // Every curve as stored, the two older ones no longer in the table.
    int stored = 0;
    survey->ForEachRow("SELECT v.DataValue, d.Mode FROM DPV v JOIN DP_ABMN d ON d.ID = v.DPID "
                       "WHERE v.DatatypeID = 2 AND v.Channel BETWEEN 1 AND 12",
                       [&](sqlite3_stmt* st) {
                           const Curve& c = curves.at(sqlite3_column_int(st, 1) - kBoreholeDatapointModeBase);
                           EXPECT_NEAR(sqlite3_column_double(st, 0), c.k * c.r, 1e-3 * c.k * c.r) << c.label;
                           ++stored;
                       });
    EXPECT_EQ(stored, 3);

    // The measurement's end stepped the probe up by BoreholeStepUp spacings:
    // 10 + 2 x 0.5 m.
    EXPECT_EQ(frame->GetProbeLevelRow()->GetStringValue(), wxT("11"));
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        EXPECT_DOUBLE_EQ(Instrument::Get().GetTask()->GetPosition()->GetTowed().point.z, 11.0);
    }

    // One curve at the new level: its readings come first in the table, at
    // the new depth, and a single curve does not step the probe.
    ChooseMode(page, eModeShortNormal);
    ASSERT_TRUE(StartAndWait(page));
    Settle();
    values.clear();
    DataMgr::Instance().GetValues(values);
    const std::shared_ptr<RDatapoint> newest = DataMgr::Instance().FindDatapoint(values.back().dpid);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->mode, kBoreholeDatapointModeBase + eModeShortNormal);
    EXPECT_EQ(grid->GetCellValue(0, 0), wxT("11.0 m"));
    EXPECT_EQ(grid->GetCellValue(0, 1), wxT("SN"));
    bool seen = false;
    for (int row = 0; row < BoreholeLogFrame::kTableRows && size_t(row) < values.size(); ++row) {
        const RValue& v = values[values.size() - 1 - size_t(row)];
        if (v.measureId != values.back().measureId)
            break;
        EXPECT_EQ(grid->GetCellValue(row, 0), wxT("11.0 m")) << row;
        if (v.datatype == DATATYPE_APP_RES && v.channel >= 1 && v.channel <= 12) {
            const Curve& c = curves.at(eModeShortNormal);
            ExpectShown(grid->GetCellValue(row, 2), c.k * c.r);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(frame->GetProbeLevelRow()->GetStringValue(), wxT("11"));
    SaveScreenshot(Frame(), wxT("/tmp/korvalin_borehole_log_sim.png"));
}

// The depolarize cycle on the sonde itself: its first phase holds the sonde
// in mode 5 (remote C joined with remote P), the second waits with the sonde
// switched off, and the log says it is done.
TEST_F(BoreholeSimTest, TheDepolarizeCycleHoldsTheSondeInMode5ThenSwitchesItOff)
{
    class SondeWatch : public DepolarizeProgress {
    public:
        explicit SondeWatch(const sim::SimSelectorChain& sonde) : m_sonde(sonde) {}
        void Open(wxWindow*, const wxString&, const wxString&, int) override { phases.emplace_back(); }
        bool Update(int) override
        {
            phases.back().insert(m_sonde.SondeMode());
            return true;
        }
        void Close() override {}
        std::vector<std::set<int>> phases; // the sonde modes seen in each phase
    private:
        const sim::SimSelectorChain& m_sonde;
    };
    SondeWatch watch(*sonde);
    ScopedDepolarizeProgress useWatch(watch);
    BoreholeLogPage* page = ShowPage();
    ChooseMode(page, eModeDepolarizing);
    sonde->ClearRequests();
    PressStart(page);
    ASSERT_EQ(watch.phases.size(), 2u);
    EXPECT_EQ(watch.phases[0], (std::set<int>{5}));
    EXPECT_EQ(watch.phases[1], (std::set<int>{0}));
    const std::vector<int> modes = SondeModes();
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(std::find(modes.begin(), modes.end(), 5) - modes.begin(), 1) << "after the discovery's 0";
    EXPECT_EQ(modes.back(), 0);
    const std::vector<std::string> log = survey->LogTexts();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Depolarize done");
}
