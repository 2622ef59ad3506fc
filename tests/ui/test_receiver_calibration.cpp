// Receiver recalibration from a calibration task's stored readings: the
// fitted factors and offsets against the ones the readings were made from,
// the report file, the configuration keys, putting everything back when the
// operator declines, and the page's questions on real dialogs.

#include "core/config.h"
#include "core/str_mgr.h"
#include "devices/adc1256_range.h"
#include "devices/channel.h"
#include "devices/instrument.h"
#include "devices/instrument_lock.h"
#include "devices/phase_objects.h"
#include "devices/receiver.h"
#include "storage/project.h"
#include "storage/task.h"
#include "support/log_capture.h"
#include "ui/dialog_fixture.h"
#include "ui/kit/dialogs.h"
#include "ui/pages/instrument/receiver_calibration.h"
#include "ui/pages/instrument/receiver_calibration_flow.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using namespace korvalin::test;

// Three converter channels with two input ranges each.
class BenchReceiver : public Receiver {
public:
    // GetChannel accepts 0 to 2. The database rows and the report texts count channels from 1,
    // while the configuration keys count from 0 as here.
    static constexpr int kChannels = 3;
    // Any range id handed to RangeOf has to be one of these two, since the tests use the pointer
    // it returns without a null check.
    static constexpr int kRangeIds[2] = {0xC00, 0x200};

    BenchReceiver() : Receiver(L"Receiver", nullptr)
    {
        for (int n = 0; n < kChannels; ++n) {
            channels.push_back(std::make_unique<InputChannel>(n, L"CH", 4));
            for (int id : kRangeIds)
                channels.back()->AddRange(new Adc1256Range(n, id), 4);
        }
        // The two calls leave channel 0 locked on its range and channel 1 open on another. The
        // decline test needs this mix: if both had the same mode, putting back a wrong one could
        // go unnoticed.
        channels[0]->SetRangeId(0x200, true, true); // fixed by the operator
        channels[1]->SetRangeId(0xC00, false, true);
    }
    // An index outside 0 to 2 gives null instead of reading past the vector.
    Channel* GetChannel(int n) override { return n >= 0 && n < kChannels ? channels[n].get() : nullptr; }
    int GetNumberOfChannels(bool) override { return kChannels; }
    void CalibrateRanges(CalibrationReport& report) override
    {
        for (auto& c : channels)
            c->CalibrateRanges(report);
    }
    std::vector<std::unique_ptr<Channel>> channels;
};

// What a range is made to have in a test. The relation is reference = (code - offset) * factor, so
// the offset is in codes and is taken off before scaling.
struct RangeTruth {
    int channel; // 0-based
    int rangeId;
    double factor; // physical units per code
    double offset; // codes
};

// The instrument with a project, its calibration task and the receiver.
class CalibrationBench {
public:
    // The configuration must be open before this runs, because the database path is written to it
    // before the instrument is created. With withTask false no task is inserted and taskId stays
    // -1, so AddPair and AddZero have no task to refer to.
    void Init(const std::string& dir, bool withTask)
    {
        WriteConfigText("/Instrument/SystemDBPath", wxString::FromUTF8(dir + "/system.db"));
        // The cached id is static state that outlives a bench. It is cleared here and again in the
        // destructor so that one test's task is not taken for the active one in the next.
        Project::SetCachedActiveTaskID(-1);
        wxLog::EnableLogging(false);
        {
            test::LogCapture quiet; // the control-line device is missing here
            PhaseObjects::CreateInstance();
            Instrument::CreateInstance();
            folder = dir + "/p";
            fs::create_directories(folder);
            project = new Project();
            project->SetFolder(wxString::FromUTF8(folder));
            EXPECT_TRUE(project->CreateNewDB());
            {
                // The lock has a block of its own, so it is released before the task is inserted
                // and the instrument is locked again below.
                InstrumentLocker lock(__FILE__, __LINE__);
                Instrument::Get().SetProject(project);
            }
            if (withTask) {
                // This local task only carries the name into the database. The instrument gets a
                // second Task object, built from the id that InsertTask returned.
                Task t;
                t.SetName("calibration");
                taskId = project->InsertTask(t, false);
                InstrumentLocker lock(__FILE__, __LINE__);
                Instrument::Get().SetTask(new Task(project, taskId));
            }
        }
        // The bench keeps plain pointers to the receiver and the project and never deletes them
        // itself. They are handed to PhaseObjects and Instrument, so neither pointer may be used
        // after the destructor has run.
        rx = new BenchReceiver;
        POLocker lock(__FILE__, __LINE__);
        PhaseObjects::Instance()->SetReceiver(rx);
    }
    ~CalibrationBench()
    {
        // Taken down in the reverse order of Init, the instrument before the phase objects.
        Instrument::DeleteInstance();
        PhaseObjects::DeleteInstance();
        Project::SetCachedActiveTaskID(-1);
        wxLog::EnableLogging(true);
    }

    // A reading of converter channel c (1-based) with the reference taken with it.
    void AddPair(int c, int rangeId, double code, double reference)
    {
        Database& db = project->GetDB();
        // The same new number goes into the DPV row and the ExternalData row, and it is what ties
        // a code to its reference. Reusing a number would mix up two pairs.
        const int measure = ++measures;
        wxSQLite3Statement st = db.PrepareStatement(
            "INSERT INTO DPV (TaskID, MeasureID, DPID, Channel, SeqNum, DatatypeID, ADValue, ADRange, Status) "
            "VALUES (?, ?, 0, ?, 0, 1, ?, ?, 0)");
        st.Bind(1, taskId);
        st.Bind(2, measure);
        st.Bind(3, c);
        st.Bind(4, code);
        st.Bind(5, rangeId);
        st.ExecuteUpdate();
        wxSQLite3Statement ext = db.PrepareStatement(
            "INSERT INTO ExternalData (TaskID, MeasureID, PhaseID, DatatypeID, DataValue) VALUES (?, ?, 0, 1, ?)");
        ext.Bind(1, taskId);
        ext.Bind(2, measure);
        ext.Bind(3, reference);
        ext.ExecuteUpdate();
    }
    // Stores a reading at zero input. It has no ExternalData row; instead its DPID points to a
    // DP_ABMN row with the note ZERO, whereas the pairs use DPID 0. The fixed MeasureID 9999 lies
    // far above the numbers AddPair reaches in these tests.
    void AddZero(int c, int rangeId, double code)
    {
        Database& db = project->GetDB();
        // The second statement finds the data point again through this key, so each zero reading
        // needs a key of its own.
        const wxString key = wxString::Format("zero%d", ++zeros);
        wxSQLite3Statement dp = db.PrepareStatement("INSERT INTO DP_ABMN (TaskID, DPKEY, Note) VALUES (?, ?, 'ZERO')");
        dp.Bind(1, taskId);
        dp.Bind(2, key);
        dp.ExecuteUpdate();
        wxSQLite3Statement st = db.PrepareStatement(
            "INSERT INTO DPV (TaskID, MeasureID, DPID, Channel, SeqNum, DatatypeID, ADValue, ADRange) "
            "VALUES (?, 9999, (SELECT ID FROM DP_ABMN WHERE DPKEY=?), ?, 0, 1, ?, ?)");
        st.Bind(1, taskId);
        st.Bind(2, key);
        st.Bind(3, c);
        st.Bind(4, code);
        st.Bind(5, rangeId);
        st.ExecuteUpdate();
    }

    // Readings of known references made through a range of the given factor
    // and offset, with seeded noise of sigma codes; returns the tolerances
    // of the fit from the spread of the codes.
    struct Tolerance {
        double factor;
        double offset;
    };
    // Runs the calibration backwards: it picks references, works out the codes that a range with
    // the given truth would deliver, and stores both. It can be called for several ranges in a
    // row, and the noise goes on from one call to the next.
    Tolerance AddReadings(const RangeTruth& t, double sigma, int zeroCount)
    {
        const double references[] = {-4.0, -2.5, -1.0, 0.5, 1.5, 3.0, 4.2};
        std::normal_distribution<double> noise(0.0, sigma);
        std::vector<double> codes;
        for (double ref : references) {
            // The references are written for a full scale of 5 and stretched to that of the range.
            // With a GetFsr() of 10, for example, 4.2 becomes 8.4, so the largest reading stays at
            // 84 % of full scale.
            const double scaled = ref * Adc1256Range(t.channel, t.rangeId).GetFsr() / 5.0;
            // The inverse of (code - offset) * factor. With factor 1.002 * 5 / 8388608 and offset
            // 150, a scaled reference of 0.5 gives about 837186 + 150 = 837336 codes before noise.
            const double code = scaled / t.factor + t.offset + noise(rng);
            codes.push_back(code);
            AddPair(t.channel + 1, t.rangeId, code, scaled);
        }
        // With zero input the code is the offset plus noise, so the mean of these readings
        // estimates the offset.
        for (int i = 0; i < zeroCount; ++i)
            AddZero(t.channel + 1, t.rangeId, t.offset + noise(rng));
        // The mean and the sum of squares are taken from the noisy codes, which are what the fit
        // sees. The wider the codes spread, the tighter the slope tolerance. For the offset, a
        // sigma of 20 and four zeros allow 5 * 20 / 2 = 50 codes; without zeros the tolerance is
        // 0, which avoids a division by zero.
        double mean = 0;
        for (double x : codes)
            mean += x / codes.size();
        double sxx = 0;
        for (double x : codes)
            sxx += (x - mean) * (x - mean);
        // Five standard errors of the slope (noise on the codes) and of a mean.
        return {5.0 * t.factor * sigma / std::sqrt(sxx), zeroCount ? 5.0 * sigma / std::sqrt(double(zeroCount)) : 0};
    }
    // Scattered references: no line fits them.
    void AddBadRange(int channel, int rangeId)
    {
        // The best straight line through these four points rises by only 0.18 per million codes
        // and explains about 3.5 % of the spread of the references, so a check of the fit's
        // quality has to reject it.
        const double codes[] = {1e6, 2e6, 3e6, 4e6};
        const double refs[] = {0.5, -1.0, 2.0, 0.1};
        for (int i = 0; i < 4; ++i)
            AddPair(channel + 1, rangeId, codes[i], refs[i]);
    }

    Range* RangeOf(int channel, int rangeId) { return rx->channels[channel]->FindRange(rangeId); }

    // A snapshot of what a calibration may change in the receiver: the scale of each range, and
    // each channel's current range, selected range and mode.
    struct State {
        std::vector<Scale> scales;
        std::vector<int> currentIds, selectedIds, modes;
        // Doubles are compared exactly on purpose. Putting back means the very same values, not
        // nearly the same ones, and a tolerance could hide a scale that was recomputed instead of
        // restored.
        bool operator==(const State& o) const
        {
            // Comparing the sizes first keeps the indexed loop inside both vectors.
            if (scales.size() != o.scales.size())
                return false;
            for (size_t i = 0; i < scales.size(); ++i)
                if (scales[i].factor != o.scales[i].factor || scales[i].offset != o.scales[i].offset)
                    return false;
            return currentIds == o.currentIds && selectedIds == o.selectedIds && modes == o.modes;
        }
    };
    State Capture()
    {
        State s;
        // Scales are stored by position, so two snapshots can be compared only while the channels
        // and their ranges keep their order. A channel without a current range is recorded as -1.
        for (auto& c : rx->channels) {
            for (Range* r : c->AllRanges())
                s.scales.push_back(r->GetScale());
            s.currentIds.push_back(c->GetCurrentRange() ? c->GetCurrentRange()->GetId() : -1);
            s.selectedIds.push_back(c->GetRangeId());
            s.modes.push_back(c->GetRangeMode());
        }
        return s;
    }
    // A calibration that was saved before, as the ranges read it at start-up.
    void StoreEarlierCalibration()
    {
        for (auto& c : rx->channels)
            for (Range* r : c->AllRanges()) {
                // Moves each range off its initial scale by 1 % and an offset of 42. A discard
                // that went back to built-in values instead of the saved ones would then show up
                // in the comparison.
                Scale s = r->GetScale();
                s.factor *= 1.01;
                s.offset = 42;
                r->SetScale(s);
                r->WriteCalibration();
            }
        // The tests compare the raw text of the configuration file, so the values have to be on
        // disk before that text is read.
        FlushConfig();
    }

    std::string folder;
    Project* project = nullptr;
    int taskId = -1;
    int measures = 0;
    int zeros = 0;
    BenchReceiver* rx = nullptr;
    // The fixed seed gives the same noise on each run, so a result near its tolerance does not
    // pass one time and fail the next. Adding or reordering AddReadings calls changes the noise of
    // the later ones.
    std::mt19937 rng{20240517};
};

// A file that can't be opened gives an empty string, just as an empty file does. Where that
// difference matters, a test has to check that the file exists as well.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}


// Answers a row of modal dialogs shown one after the other, one step per
// dialog: on each idle turn of a modal loop it looks for a dialog that no
// earlier step has answered (marked by name: a later dialog may take the
// address of an earlier one).
class DialogAnswers {
public:
    using Step = std::function<void(wxDialog&)>;
    // Steps run in the order they are added, one per dialog. Returning the object lets calls be
    // chained.
    DialogAnswers& Then(Step step)
    {
        m_steps.push_back(std::move(step));
        return *this;
    }
    // Has to be called before the code that opens the dialogs, since that code blocks in a modal
    // loop until a step answers.
    void Start()
    {
        wxTheApp->Bind(wxEVT_IDLE, &DialogAnswers::OnIdle, this);
        m_bound = true;
    }
    // Tests check this after the flow has returned. The expectations inside a step don't run if
    // its dialog never appears, and without this check such a test would pass unnoticed.
    bool Done() const { return m_next == m_steps.size(); }
    // Unbinding keeps the application from calling into a destroyed object, and lets a loop create
    // a new script on each pass.
    ~DialogAnswers()
    {
        if (m_bound)
            wxTheApp->Unbind(wxEVT_IDLE, &DialogAnswers::OnIdle, this);
    }

private:
    void OnIdle(wxIdleEvent& event)
    {
        // Skipping lets the other idle handlers do their work too, so the dialogs lay out and
        // repaint as usual.
        event.Skip();
        if (Done())
            return;
        wxDialog* d = ActiveModal();
        if (d && d->GetName() != wxT("answered")) {
            // The mark is set before the step runs, because the step usually closes the dialog,
            // and because further idle turns may come while the same dialog is still the active
            // one.
            d->SetName(wxT("answered"));
            // The index moves on before the step is called. If the step itself lets events run, a
            // nested idle turn already sees the next step and can't run this one twice.
            m_steps[m_next++](*d);
        }
        // Idle events stop when nothing else happens, so more are requested until the last step
        // has been taken. After that the early return above lets the loop come to rest.
        event.RequestMore();
    }
    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_bound = false;
};

// Passed to Save in place of the current time so that the report's name is known beforehand. The
// one-digit minute also shows the padding: 3 becomes 03 in the name.
const wxDateTime kSaveMoment(17, wxDateTime::May, 2024, 14, 3, 59);

class CalibrationTest : public ::testing::Test {
protected:
    // The order matters: the directory holds the configuration file, and the bench writes to the
    // configuration while it is being set up.
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/korvalin_calibration_XXXXXX";
        dir = ::mkdtemp(tmpl);
        OpenConfig(wxString::FromUTF8(dir + "/korvalin.ini"));
        prevAssert = wxSetAssertHandler(nullptr); // the task has no protocol file here
        bench = std::make_unique<CalibrationBench>();
        bench->Init(dir, true);
    }
    void TearDown() override
    {
        // The reverse of SetUp. The bench goes while the configuration is still open, and the
        // directory is removed last because the database and the configuration file lie in it.
        bench.reset();
        wxSetAssertHandler(prevAssert);
        CloseConfig();
        fs::remove_all(dir);
    }
    std::string dir;
    std::unique_ptr<CalibrationBench> bench;
    wxAssertHandler_t prevAssert = nullptr;
};

TEST_F(CalibrationTest, FitsTheFactorsAndOffsetsTheReadingsWereMadeWith)
{
    // The leading multiplier is the deviation the fit has to find: 1.002 means 0.2 % above the
    // rest of the product. The deviations and the signs of the offsets differ, so a result stored
    // in the wrong range would be noticed.
    const RangeTruth truths[] = {
        {0, 0xC00, 1.002 * 5.0 / 8388608.0, 150.0},
        {0, 0x200, 0.997 * 15.1064 / 8388608.0, -80.0},
        {1, 0x200, 1.004 * 15.1064 / 8388608.0, 12.5},
    };
    std::vector<CalibrationBench::Tolerance> tolerances;
    for (const RangeTruth& t : truths)
        tolerances.push_back(bench->AddReadings(t, 20.0, 4));
    bench->AddBadRange(1, 0xC00);
    // Read before the run, so that it can be shown below that a range with a rejected fit keeps
    // its factor exactly.
    const double badFactor = bench->RangeOf(1, 0xC00)->GetScale().factor;

    ReceiverCalibration cal;
    {
        test::LogCapture quiet; // the point trace
        ASSERT_EQ(cal.Run(), ReceiverCalibration::kCalibrated);
    }

    for (size_t i = 0; i < std::size(truths); ++i) {
        const RangeTruth& t = truths[i];
        SCOPED_TRACE(testing::Message() << "channel " << t.channel << " range 0x" << std::hex << t.rangeId);
        const Scale s = bench->RangeOf(t.channel, t.rangeId)->GetScale();
        EXPECT_NEAR(s.factor, t.factor, tolerances[i].factor);
        EXPECT_NEAR(s.offset, t.offset, tolerances[i].offset);
    }
    EXPECT_EQ(bench->RangeOf(1, 0xC00)->GetScale().factor, badFactor);
    const CalibrationReport& r = cal.Report();
    // Texts count channels from 1, so index 1 appears as CH02.
    EXPECT_EQ(r.failures, "CAL: CH02-0x0c00 BAD\n");
    EXPECT_EQ(cal.ShownText().utf8_string(), r.failures + r.summary);
    EXPECT_NE(r.summary.find("CAL: CH01-0x0c00  OK.n=7 "), std::string::npos) << r.summary;
    EXPECT_NE(r.summary.find("ZERO: CH01-0x0c00 offset="), std::string::npos) << r.summary;
    EXPECT_NE(r.summary.find("CAL: CH02-0x0c00  Bad.n=4 "), std::string::npos) << r.summary;
    // Seven pairs and four zeros for each good range, four pairs for the bad one.
    EXPECT_EQ(std::count(r.points.begin(), r.points.end(), '\n'), 3 * 11 + 4);

    const ReceiverCalibration::SaveResult saved = cal.Save(kSaveMoment);
    EXPECT_TRUE(saved.Ok());
    const std::string file = bench->folder + "/calibration_2024-05-17_14_03_59.txt";
    EXPECT_EQ(saved.reportPath.utf8_string(), file);
    // The file holds the summary and the points but not the failure lines, while the text shown to
    // the operator has the failures followed by the summary.
    EXPECT_EQ(FileText(file), r.summary + r.points);

    // Read back from the file, as the ranges do at start-up.
    CloseConfig();
    OpenConfig(wxString::FromUTF8(dir + "/korvalin.ini"));
    for (const RangeTruth& t : truths) {
        // Keys use the 0-based channel with four digits and the range in upper-case hex without a
        // prefix: channel 1 with range 0x200 gives /Receiver/Channel0001_Range200/.
        const wxString key = wxString::Format("/Receiver/Channel%04d_Range%X/", t.channel, unsigned(t.rangeId));
        const Scale s = bench->RangeOf(t.channel, t.rangeId)->GetScale();
        // The tolerance is relative because the factors are around 1e-6 or smaller, where a fixed
        // tolerance such as the offset's 1e-6 would let even a missing key, read as 0, pass.
        EXPECT_NEAR(ReadConfigDouble(key + "Factor", 0), s.factor, std::abs(s.factor) * 1e-9) << key;
        EXPECT_NEAR(ReadConfigDouble(key + "Offset", 0), s.offset, 1e-6) << key;
    }
    // The ranges without readings are written with what they hold.
    EXPECT_NEAR(ReadConfigDouble("/Receiver/Channel0002_RangeC00/Factor", 0),
                bench->RangeOf(2, 0xC00)->GetScale().factor, 1e-15);
}

TEST_F(CalibrationTest, DeclinedPutsBackEveryRangeAndChannelAndLeavesTheFileAlone)
{
    // Has to come before the snapshot and the file text are taken, so that both hold the earlier
    // saved calibration.
    bench->StoreEarlierCalibration();
    bench->AddReadings({0, 0x200, 1.003 * 15.1064 / 8388608.0, 33.0}, 20.0, 3);
    bench->AddReadings({2, 0xC00, 0.998 * 5.0 / 8388608.0, -7.0}, 20.0, 2);
    const CalibrationBench::State before = bench->Capture();
    const std::string fileBefore = FileText(dir + "/korvalin.ini");

    ReceiverCalibration cal;
    {
        test::LogCapture quiet;
        ASSERT_EQ(cal.Run(), ReceiverCalibration::kCalibrated);
    }
    // Without this check the comparison after Discard would also pass if the run had changed
    // nothing at all.
    ASSERT_FALSE(bench->Capture() == before); // the fit took effect at once
    cal.Discard();
    EXPECT_TRUE(bench->Capture() == before);
    EXPECT_EQ(bench->rx->channels[0]->GetRangeMode(), kRangeModeLocked);
    EXPECT_EQ(bench->rx->channels[1]->GetRangeMode(), kRangeModeOpen);
    EXPECT_EQ(FileText(dir + "/korvalin.ini"), fileBefore);
}

TEST_F(CalibrationTest, ATaskWithoutReadingsGivesEmptyTextsAndAnEmptyReport)
{
    const CalibrationBench::State before = bench->Capture();
    ReceiverCalibration cal;
    // A task without readings is not an error: the run still reports success and leaves the ranges
    // as they were.
    ASSERT_EQ(cal.Run(), ReceiverCalibration::kCalibrated);
    EXPECT_TRUE(cal.ShownText().empty());
    const ReceiverCalibration::SaveResult saved = cal.Save(kSaveMoment);
    EXPECT_TRUE(saved.Ok());
    // FileText gives an empty string for a missing file too, so this line is what proves that an
    // empty report was written.
    EXPECT_TRUE(fs::exists(saved.reportPath.utf8_string()));
    EXPECT_EQ(FileText(saved.reportPath.utf8_string()), "");
    EXPECT_TRUE(bench->Capture() == before);
    EXPECT_NEAR(ReadConfigDouble("/Receiver/Channel0001_Range200/Factor", 0),
                bench->RangeOf(1, 0x200)->GetScale().factor, 1e-15);
}

TEST(CalibrationReportName, DateAndTimeOfSavingWithoutColons)
{
    // The colon in the folder name stays; just the time is written with underscores.
    EXPECT_EQ(CalibrationReportPath(wxT("/data/projects/a:b/"), kSaveMoment),
              wxT("/data/projects/a:b/calibration_2024-05-17_14_03_59.txt"));
    EXPECT_EQ(CalibrationReportPath(wxT("/p/"), wxDateTime(1, wxDateTime::Jan, 2025, 0, 0, 5)),
              wxT("/p/calibration_2025-01-01_00_00_05.txt"));
}

// --- The page's questions -------------------------------------------------------

class CalibrationDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be asked for
        // here. The bench then stays null, which the reset in TearDown accepts.
        if (IsSkipped())
            return;
        bench = std::make_unique<CalibrationBench>();
        bench->Init(m_dir, withTask);
    }
    void TearDown() override
    {
        bench.reset();
        DialogTest::TearDown();
    }
    // Blocks until the last dialog is answered, so a DialogAnswers script has to be started first.
    // The lambda supplies the fixed saving time that Report() relies on.
    CalibrationFlowEnd Start()
    {
        test::LogCapture quiet;
        return RunReceiverCalibration(Frame(), [] { return kSaveMoment; });
    }
    std::string Report() const { return bench->folder + "/calibration_2024-05-17_14_03_59.txt"; }

    // Read during SetUp, so a derived fixture has to change it before calling the base SetUp.
    bool withTask = true;
    std::unique_ptr<CalibrationBench> bench;
};

// Walks the child windows depth first and joins the contents of text controls and static texts.
// Each static text adds a line break, so a message spread over several labels comes back with
// breaks in it.
wxString BodyText(wxDialog& d)
{
    wxString text;
    std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
        for (wxWindow* c : w->GetChildren()) {
            if (auto* t = wxDynamicCast(c, wxTextCtrl))
                text += t->GetValue();
            else if (auto* s = wxDynamicCast(c, wxStaticText))
                text += s->GetLabel() + wxT("\n");
            walk(c);
        }
    };
    walk(&d);
    return text;
}

// A box's words without the blanks and line breaks its wrapping puts in.
wxString Squeezed(wxString text)
{
    wxString out;
    for (wxUniChar c : text)
        if (!wxIsspace(c))
            out += c;
    return out;
}

TEST_F(CalibrationDialogTest, TwoYesAnswersSaveTheReportAndTheConfiguration)
{
    bench->AddReadings({0, 0xC00, 1.001 * 5.0 / 8388608.0, 10.0}, 20.0, 2);
    // Added after the good range and on a later channel, yet its line is expected first in the
    // dialog, because failures precede the summary.
    bench->AddBadRange(2, 0x200);
    DialogAnswers script;
    script.Then([](wxDialog& d) {
        EXPECT_NE(dynamic_cast<ZelTextMessageDialog*>(&d), nullptr);
        EXPECT_EQ(d.GetTitle(), wxT("Save calibration data?"));
        EXPECT_EQ(RowIds(&d), (std::vector<int>{5103, 5104}));
        EXPECT_TRUE(BodyText(d).StartsWith(wxT("CAL: CH03-0x0200 BAD\nCAL: CH01-0x0c00  OK."))) << BodyText(d);
        Choose(d, wxID_YES);
    });
    script.Then([](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), wxT("Calibration"));
        wxString body = BodyText(d);
        body.Replace(wxT("\n"), wxT(" ")); // the box wraps its message
        EXPECT_NE(body.Find(wxT("Do you want to save the calibration parameters?")), wxNOT_FOUND) << body;
        Choose(d, wxID_YES);
    });
    script.Start();
    EXPECT_EQ(Start(), CalibrationFlowEnd::kSaved);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(fs::exists(Report()));
    EXPECT_NE(FileText(Report()).find("CAL\t1\t0x0c00\t"), std::string::npos);
    EXPECT_NEAR(ReadConfigDouble("/Receiver/Channel0000_RangeC00/Factor", 0),
                bench->RangeOf(0, 0xC00)->GetScale().factor, 1e-15);
}

TEST_F(CalibrationDialogTest, EitherNoPutsEverythingBack)
{
    bench->StoreEarlierCalibration();
    bench->AddReadings({1, 0xC00, 1.001 * 5.0 / 8388608.0, 10.0}, 20.0, 2);
    // Taken once for both rounds, so the second round also shows that the first one left nothing
    // behind.
    const CalibrationBench::State before = bench->Capture();
    const std::string fileBefore = FileText(m_dir + "/korvalin.ini");
    for (int declineAt : {1, 2}) {
        SCOPED_TRACE(declineAt);
        DialogAnswers script;
        // Declining at the first question must end the flow with one dialog. Declining at the
        // second needs a Yes first, hence the extra step below.
        script.Then([&](wxDialog& d) { Choose(d, declineAt == 1 ? wxID_NO : wxID_YES); });
        if (declineAt == 2)
            script.Then([](wxDialog& d) { Choose(d, wxID_NO); });
        script.Start();
        EXPECT_EQ(Start(), CalibrationFlowEnd::kDiscarded);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(bench->Capture() == before);
        // In the second round the first question was answered with Yes, so this also shows that
        // the report isn't written until both answers are in.
        EXPECT_FALSE(fs::exists(Report()));
        EXPECT_EQ(FileText(m_dir + "/korvalin.ini"), fileBefore);
    }
}

TEST_F(CalibrationDialogTest, AReportThatCannotBeWrittenIsShownAndTheConfigurationStillWritten)
{
    bench->AddReadings({0, 0x200, 1.002 * 15.1064 / 8388608.0, 5.0}, 20.0, 2);
    // A file can't be opened for writing where a directory has the same name, so the failure
    // doesn't depend on the user's permissions.
    fs::create_directories(Report()); // a folder where the file should go
    DialogAnswers script;
    script.Then([](wxDialog& d) { Choose(d, wxID_YES); });
    script.Then([](wxDialog& d) { Choose(d, wxID_YES); });
    script.Then([&](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), wxT("Calibration"));
        wxString body = BodyText(d);
        // Breaks are removed here instead of being turned into blanks, because one may fall inside
        // the long path, where a blank would spoil the search.
        body.Replace(wxT("\n"), wxT(""));
        EXPECT_NE(body.Find(wxT("The calibration report could not be written:")), wxNOT_FOUND) << body;
        EXPECT_NE(body.Find(wxString::FromUTF8(Report())), wxNOT_FOUND) << body;
        EXPECT_NE(body.Find(wxT("The calibration was written to the configuration file.")), wxNOT_FOUND) << body;
        EXPECT_EQ(RowIds(&d), (std::vector<int>{5100}));
        Choose(d, wxID_OK);
    });
    script.Start();
    // The result reports the failed report file even though the configuration was written; the
    // reopened file below confirms the second part.
    EXPECT_EQ(Start(), CalibrationFlowEnd::kSaveFailed);
    EXPECT_TRUE(script.Done());
    CloseConfig();
    OpenConfig(wxString::FromUTF8(m_dir + "/korvalin.ini"));
    EXPECT_NEAR(ReadConfigDouble("/Receiver/Channel0000_Range200/Factor", 0),
                bench->RangeOf(0, 0x200)->GetScale().factor, 1e-15);
}

class NoTaskDialogTest : public CalibrationDialogTest {
protected:
    void SetUp() override
    {
        withTask = false;
        CalibrationDialogTest::SetUp();
    }
};

TEST_F(NoTaskDialogTest, StartWithoutATaskSaysSo)
{
    const CalibrationBench::State before = bench->Capture();
    DialogAnswers script;
    script.Then([](wxDialog& d) {
        EXPECT_NE(dynamic_cast<ZelDialog*>(&d), nullptr);
        EXPECT_EQ(d.GetTitle(), wxT("No Task"));
        wxString body = BodyText(d);
        body.Replace(wxT("\n"), wxT(" "));
        EXPECT_NE(body.Find(wxT("No task available. Creat and run a calibration task first!")), wxNOT_FOUND) << body;
        EXPECT_EQ(RowIds(&d), (std::vector<int>{5101}));
        Choose(d, wxID_CANCEL);
    });
    script.Start();
    EXPECT_EQ(Start(), CalibrationFlowEnd::kNoTask);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(bench->Capture() == before);

    // In every language: the language's words, fitting the screen.
    const wxString englishTitle = GetStr(strid::CALIBRATION_NO_TASK_TITLE);
    const wxString englishText = GetStr(strid::CALIBRATION_NO_TASK_TEXT);
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        const bool translated = std::string(lang) != "eng";
        DialogAnswers box;
        box.Then([&](wxDialog& d) {
            EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
            EXPECT_EQ(d.GetTitle(), GetStr(strid::CALIBRATION_NO_TASK_TITLE));
            // Wrapping puts breaks in different places for each language, so both sides are
            // compared without any white space.
            EXPECT_NE(Squeezed(BodyText(d)).Find(Squeezed(GetStr(strid::CALIBRATION_NO_TASK_TEXT))), wxNOT_FOUND);
            if (translated) {
                EXPECT_NE(d.GetTitle(), englishTitle);
                EXPECT_EQ(Squeezed(BodyText(d)).Find(Squeezed(englishText)), wxNOT_FOUND);
            }
            Choose(d, wxID_CANCEL);
        });
        box.Start();
        EXPECT_EQ(Start(), CalibrationFlowEnd::kNoTask);
        EXPECT_TRUE(box.Done());
    }
    // The language is shared by the whole process, so it is set back for the tests that follow.
    SetLanguage(StringToLanguageCode(wxT("eng")));
}

// The words each box of the calibration shows, in the language set: its title
// and the texts its message holds, each from the string table.
struct BoxWords {
    int title;
    // Left empty for a box whose body is the calibration text and not a message from the string
    // table.
    std::vector<int> texts;
};

// Every box of the calibration in every language fits the screen and speaks
// the language: titles and messages come from the string table, and a
// translated text is never shown in English.
TEST_F(CalibrationDialogTest, QuestionsFitTheScreenInEveryLanguage)
{
    bench->AddReadings({0, 0xC00, 1.001 * 5.0 / 8388608.0, 10.0}, 20.0, 2);
    // Makes the report fail to save, so that the third box, the failure message, appears as well.
    fs::create_directories(Report());
    // When the variable is set, a screenshot of each box goes to that folder; otherwise none is
    // taken.
    const char* shots = std::getenv("KORVALIN_PROBE_DIR");
    const std::vector<BoxWords> boxes = {
        {strid::CALIBRATION_SAVE_QUESTION_TITLE, {}},
        {strid::CALIBRATION_DIALOG_TITLE, {strid::CALIBRATION_SAVE_DIALOG_TEXT}},
        {strid::CALIBRATION_DIALOG_TITLE, {strid::CALIBRATION_REPORT_NOT_WRITTEN_XX, strid::CALIBRATION_CONFIG_WRITTEN}},
    };
    // Filled in the English round and compared with in the others, so kAllLanguages has to list
    // eng first.
    std::map<int, wxString> english;
    std::vector<wxString> englishTitles;
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        size_t n = 0;
        // One lambda serves all three steps. The script stores copies of it, but they share n by
        // reference, so n tells which box is being shown.
        auto check = [&](wxDialog& d) {
            EXPECT_EQ(Clipped(&d), std::vector<std::string>{}) << d.GetTitle();
            if (shots)
                SaveScreenshot(&d, wxString::Format(wxT("%s/calibration_%s_%zu.png"), shots, lang, n + 1));
            if (n < boxes.size()) {
                const BoxWords& box = boxes[n];
                EXPECT_EQ(d.GetTitle(), GetStr(box.title)) << n;
                for (int id : box.texts) {
                    // The text up to its placeholder: the report's path follows it.
                    wxString text = wxString(GetStr(id)).BeforeFirst('[');
                    EXPECT_NE(Squeezed(BodyText(d)).Find(Squeezed(text)), wxNOT_FOUND) << text.utf8_string();
                    if (std::string(lang) == "eng")
                        english[id] = text;
                    else
                        EXPECT_NE(text, english[id]) << "shown in English: " << text.utf8_string();
                }
                if (std::string(lang) == "eng")
                    englishTitles.push_back(d.GetTitle());
                else
                    EXPECT_NE(d.GetTitle(), englishTitles[n]) << "an English title";
            }
            ++n;
            // The first button is the one that carries on in each of the three boxes, so a round
            // passes through both questions to the failure message.
            Choose(d, RowIds(&d).front());
        };
        DialogAnswers script;
        script.Then(check).Then(check).Then(check);
        script.Start();
        EXPECT_EQ(Start(), CalibrationFlowEnd::kSaveFailed);
        EXPECT_TRUE(script.Done());
    }
    SetLanguage(StringToLanguageCode(wxT("eng")));
}

} // namespace
} // namespace korvalin
