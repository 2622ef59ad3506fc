// The pseudosection page over a project database filled here: the points
// and scale ends it loads, the limit keys and what they store, the limits
// dialog, F12, and the colours drawn.

#include "tests/ui/measure_pages_fixture.h"
#include "tests/ui/lock_watch.h"

#include "core/system_actions.h"
#include "results/cpseudodiagram.h"
#include "results/pseudo_canvas.h"
#include "storage/project.h"
#include "ui/pages/measure/editpseudosectionlimitsdlg.h"
#include "ui/pages/measure/result_pseudo.h"

#include <GL/gl.h>
#include <sqlite3.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <sstream>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Records the calls in order instead of ending the program or switching the power off, so a test
// can check both that they came and which came first.
class RecordedSystem : public SystemActions {
public:
    void EndProgram() override { calls.push_back("end"); }
    void PowerOff() override { calls.push_back("power-off"); }
    std::vector<std::string> calls;
};

// Puts the pseudosection page beside a probe page in one category and writes readings straight
// into the project database. Tests store values, enter the page so that it loads them, and then
// compare the diagram and the configuration file. Leave goes to the probe page, which makes a
// second entry possible.
class PseudoPageTest : public MeasurePageTest {
protected:
    void SetUp() override
    {
        MeasurePageTest::SetUp();
        if (IsSkipped())
            return;
        // MakeTask returns an error text, which is empty on success, so a failure shows its reason
        // here.
        ASSERT_EQ(MakeTask("ves_terminals.xml", "ves_schlumberger.xml"), "");
        NewCategory();
        category->AddPage(new ProbePage(&journal, category, 7028, strid::PROGRESS_LABEL));
        page = Show(new RESPseudoPage(category));
    }
    // One ready datapoint of apparent resistivity value at (x, z).
    void Store(double x, double z, double value)
    {
        Database& db = Instrument::Get().GetProject()->GetDB();
        const int task = survey->TaskId();
        // The counter starts at 1 and keeps keys and measure ids apart: the first reading gets
        // measure 9001, the seventh 9007. Tests rely on this when they change a single measure.
        const int n = ++stored;
        db.ExecuteUpdate(wxString::Format(
            "INSERT INTO DP_ABMN (TaskID, DPKEY, FocusX, FocusY, FocusZ, Ready) VALUES (%d, 'test%d', %.17g, 0, "
            "%.17g, 1);",
            task, n, x, z));
        // This has to be read before the next insert, which would replace the last row id. Both
        // following rows refer to the datapoint by it.
        const int dp = int(db.GetLastRowId().GetValue());
        db.ExecuteUpdate(wxString::Format("INSERT INTO DP_MEASURE (DPID, MeasureID, Ready) VALUES (%d, %d, 1);", dp,
                                          9000 + n));
        db.ExecuteUpdate(wxString::Format("INSERT INTO DPV (TaskID, MeasureID, DPID, Channel, SeqNum, DatatypeID, "
                                          "DataValue, DataSDev) VALUES (%d, %d, %d, 1, 0, 2, %.17g, 0);",
                                          task, 9000 + n, dp, value));
    }
    void Enter()
    {
        ASSERT_TRUE(mgr->GotoPage(7042));
        Settle();
        ASSERT_TRUE(page->WasEntered());
    }
    void Leave()
    {
        ASSERT_TRUE(mgr->GotoPage(7028));
        Settle();
    }
    // The diagram's points with their values in ohm-m (it holds their logarithms).
    std::vector<CPseudoDiagram::Point> Points() const
    {
        // Works on a copy, so the diagram keeps its logarithms. Sorting by x, then z, then value
        // makes the comparison independent of the order in which rows were loaded.
        std::vector<CPseudoDiagram::Point> p = page->GetDiagram()->GetPoints();
        for (CPseudoDiagram::Point& q : p)
            q[2] = std::exp(q[2]);
        std::sort(p.begin(), p.end());
        return p;
    }
    static void ExpectPoints(const std::vector<CPseudoDiagram::Point>& got,
                             const std::vector<CPseudoDiagram::Point>& wanted)
    {
        // The sizes are asserted first, so the loop cannot run past the shorter list. The
        // tolerance grows with the value, about 5e-7 at 500, to absorb the rounding of taking a
        // logarithm and undoing it.
        ASSERT_EQ(got.size(), wanted.size());
        for (size_t i = 0; i < got.size(); ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[i][size_t(c)], wanted[i][size_t(c)], 1e-9 * (1 + std::fabs(wanted[i][size_t(c)])))
                    << "point " << i << " coordinate " << c;
    }
    // The stored limit key as the configuration file holds it; NaN when absent.
    double StoredKey(const std::string& key)
    {
        // Reads the file itself, so a limit held in memory alone does not count as stored. A key
        // matches only inside its section and with the equals sign directly after it, so a longer
        // key with the same beginning is passed over. NaN equals nothing and thus fails any
        // comparison.
        std::istringstream in(ReadWholeFile(m_dir + "/korvalin.ini"));
        std::string line;
        bool section = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[')
                section = line == "[UI/Pseudo]";
            else if (section && line.rfind(key + "=", 0) == 0)
                return std::stod(line.substr(key.size() + 1));
        }
        return std::nan("");
    }
    // Keys go to the canvas, not to the page.
    void Key(int code, int modifiers = wxMOD_NONE)
    {
        SendKey(page->GetCanvas(), code, modifiers);
        Settle();
    }

    RESPseudoPage* page = nullptr;
    int stored = 0;
};

} // namespace

TEST_F(PseudoPageTest, EnteringLoadsTheTasksValuesWithNegativesAsTheLowestValue)
{
    Store(0, 1, 5);
    Store(10, 1, 50);
    Store(20, 1, 500);
    Store(10, 3, -20);
    // Two readings of one datapoint position are one point, their mean.
    Store(20, 3, 100);
    Store(20.005, 3.004, 300);
    // Other data types and datapoints not yet ready stay out.
    Instrument::Get().GetProject()->GetDB().ExecuteUpdate(
        "UPDATE DPV SET DatatypeID=5 WHERE DataValue=50; ");
    Store(30, 1, 70);
    // Measure 9007 is the seventh reading, the 70 at x = 30. With the 50 moved to another data
    // type, two of the seven readings drop out and two merge, which leaves the four points below.
    Instrument::Get().GetProject()->GetDB().ExecuteUpdate("UPDATE DP_MEASURE SET Ready=0 WHERE MeasureID=9007;");
    Enter();
    ASSERT_NE(page->GetDiagram(), nullptr);
    const std::vector<CPseudoDiagram::Point> wanted = {
        {0, 1, 5}, {10, 3, 0.01}, {20, 1, 500}, {20, 3, 200}};
    ExpectPoints(Points(), wanted);
    // The lower end comes from the reading of -20, which was raised to 0.01 because a negative
    // value has no logarithm.
    EXPECT_DOUBLE_EQ(page->GetDiagram()->GetMinLimit(), 0.01);
    EXPECT_DOUBLE_EQ(page->GetDiagram()->GetMaxLimit(), 500);
    EXPECT_EQ(page->GetContext()->GetDiagram(), page->GetDiagram());

    // The colours of the section are drawn where the data lie.
    const wxSize size = page->GetCanvas()->GetClientSize();
    ASSERT_GT(size.x, 100);
    // The context has to be current before drawing and before the pixels are read.
    page->GetContext()->SetCurrent(*page->GetCanvas());
    page->GetContext()->DrawDiagram(size.x, size.y);
    glFinish();
    std::vector<unsigned char> px(size_t(size.x) * size_t(size.y) * 3);
    // Rows of three-byte pixels need not be a multiple of four. With the default alignment, a
    // width of 101 would take 304 bytes a row instead of 303 and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, size.x, size.y, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    std::set<int> hues;
    // Pixels with three equal parts are grey, black or white and are left out, so text, lines and
    // a plain background do not count as colours.
    for (size_t i = 0; i < px.size(); i += 3)
        if (!(px[i] == px[i + 1] && px[i + 1] == px[i + 2]))
            hues.insert(px[i] << 16 | px[i + 1] << 8 | px[i + 2]);
    EXPECT_GT(hues.size(), 10u) << "a shaded section, not one flat colour";
}

TEST_F(PseudoPageTest, LimitKeysStepStoreAndReloadAndNeverCrossTheLimits)
{
    // Before the first load there is nothing to step.
    const std::string before = ReadWholeFile(m_dir + "/korvalin.ini");
    Key(WXK_LEFT);
    EXPECT_EQ(page->GetDiagram(), nullptr);
    EXPECT_EQ(ReadWholeFile(m_dir + "/korvalin.ini"), before);

    // These readings give a starting scale of 5 to 500, from which the first step below departs.
    Store(0, 1, 5);
    Store(10, 1, 50);
    Store(20, 1, 500);
    Enter();
    struct Step {
        const char* key;
        int code;
        int modifiers;
        double min, max;
    };
    // Each step starts from the limits the one before it left. Left and Right move the lower limit
    // by 10, Home and End by 100; Down and Up, Page Down and Page Up do the same for the upper
    // one. 5 - 10 falls below the lowest value and becomes 0.01, after which Right gives 10.01.
    // Shift makes no difference to Left.
    const Step steps[] = {
        {"Left from 5", WXK_LEFT, 0, 0.01, 500},   {"Right", WXK_RIGHT, 0, 10.01, 500},
        {"Home", WXK_HOME, 0, 0.01, 500},          {"End", WXK_END, 0, 100.01, 500},
        {"Up", WXK_UP, 0, 100.01, 510},            {"Down", WXK_DOWN, 0, 100.01, 500},
        {"Page Up", WXK_PAGEUP, 0, 100.01, 600},   {"Page Down", WXK_PAGEDOWN, 0, 100.01, 500},
        {"Shift+Left", WXK_LEFT, wxMOD_SHIFT, 90.01, 500},
        {"End", WXK_END, 0, 190.01, 500},          {"End", WXK_END, 0, 290.01, 500},
        {"End", WXK_END, 0, 390.01, 500},          {"End", WXK_END, 0, 490.01, 500},
        // 590.01 would lie above the upper limit, 400 below the lower one.
        {"End past the upper limit", WXK_END, 0, 490.01, 500},
        {"Page Down below the lower limit", WXK_PAGEDOWN, 0, 490.01, 500},
    };
    // The file is read after each key, so a limit has to be stored at once and not merely on
    // leaving the page. A refused step leaves the stored pair as it was.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        Key(s.code, s.modifiers);
        EXPECT_DOUBLE_EQ(page->GetDiagram()->GetMinLimit(), s.min);
        EXPECT_DOUBLE_EQ(page->GetDiagram()->GetMaxLimit(), s.max);
        EXPECT_DOUBLE_EQ(StoredKey("rhoamin"), s.min);
        EXPECT_DOUBLE_EQ(StoredKey("rhoamax"), s.max);
    }
    EXPECT_TRUE(codes.empty()) << "no page or view change";
    // The values are bounded by the limits.
    const std::vector<CPseudoDiagram::Point> bounded = {{0, 1, 490.01}, {10, 1, 490.01}, {20, 1, 500}};
    ExpectPoints(Points(), bounded);

    // Entering again: the stored limits bound the values, the scale follows them.
    Store(30, 1, 495);
    Leave();
    Enter();
    EXPECT_DOUBLE_EQ(page->GetDiagram()->GetMinLimit(), 490.01);
    EXPECT_DOUBLE_EQ(page->GetDiagram()->GetMaxLimit(), 500);
    // The last point is the one with the largest x, the new reading. 495 lies between 490.01 and
    // 500, so it comes through unchanged.
    ExpectPoints({Points().back()}, {{30, 1, 495}});
}

// Entering again reads the values only when a row changed since they were
// read (stored by this connection, as the measuring thread stores, or by
// another program), and never under the instrument lock, which the
// measuring thread takes for every measure. A point added here to the
// diagram survives only an entry that read nothing.
TEST_F(PseudoPageTest, EnteringAgainReadsOnlyAfterAChangeAndNeverUnderTheInstrumentLock)
{
    Store(0, 1, 5);
    Store(10, 1, 50);
    Enter();
    LockWatch watch(Instrument::Get().GetProject()->GetDB());
    // Its x lies beyond the stored readings, so after sorting it is the last point.
    const CPseudoDiagram::Point mark{99, 9, 7};
    // The mark is added after leaving and the counters are cleared just before entering, so what
    // they show belongs to this entry alone.
    const auto enterAgain = [&] {
        Leave();
        page->GetDiagram()->addPoint(mark[0], mark[1], mark[2]);
        watch.Clear();
        Enter();
        EXPECT_EQ(watch.underLock, 0);
    };

    enterAgain();
    ExpectPoints(Points(), {{0, 1, 5}, {10, 1, 50}, mark});

    // This write goes through the page's own database connection. The new reading must appear and
    // the mark must be gone.
    Store(20, 1, 500);
    enterAgain();
    EXPECT_GT(watch.steps, 100) << "read again";
    ExpectPoints(Points(), {{0, 1, 5}, {10, 1, 50}, {20, 1, 500}});
    // Nothing has changed since the last read, so the mark survives again. It appears once,
    // because that read dropped the earlier one.
    enterAgain();
    ExpectPoints(Points(), {{0, 1, 5}, {10, 1, 50}, {20, 1, 500}, mark});

    // A second connection plays the other program. Its update does not raise the first
    // connection's own count of changed rows, so the page has to notice it in some other way. It
    // is closed before the page is entered again.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(survey->DbPath().c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "UPDATE DPV SET DataValue = 60 WHERE DataValue = 50;", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    enterAgain();
    ExpectPoints(Points(), {{0, 1, 5}, {10, 1, 60}, {20, 1, 500}});
}

TEST_F(PseudoPageTest, TheLimitsDialogShowsTheLimitsAndAppliesWhatIsTyped)
{
    Store(0, 1, 5);
    Store(10, 1, 50);
    Enter();
    struct Typed {
        const char* what;
        const char* max;
        const char* min;
        int end;
        double wantMin, wantMax;
    };
    // Rows build on each other. An empty lower limit becomes 0.01, and cancelling keeps the
    // limits. 5 and 50 typed the wrong way round are exchanged, equal limits are refused and leave
    // 5 and 50, and -3 is raised to 0.01, which then becomes the lower end below 2.
    const Typed rows[] = {
        {"a million and nothing", "1e6", "", wxID_OK, 0.01, 1e6},
        {"cancelled", "7", "3", wxID_CANCEL, 0.01, 1e6},
        {"the wrong way round", "5", "50", wxID_OK, 5, 50},
        {"equal", "8", "8", wxID_OK, 5, 50},
        {"negative", "-3", "2", wxID_OK, 0.01, 2},
    };
    wxString shownMax, shownMin, firstMax, firstMin;
    for (const Typed& r : rows) {
        SCOPED_TRACE(r.what);
        ModalScript script;
        script.Then([&](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), wxT("Pseudosection limits"));
            auto* max = dynamic_cast<NumericSetting*>(d.FindWindow(EditPseudosectionLimitsDialog::kMaxId));
            auto* min = dynamic_cast<NumericSetting*>(d.FindWindow(EditPseudosectionLimitsDialog::kMinId));
            shownMax = max->GetStringValue();
            shownMin = min->GetStringValue();
            // Comparing addresses picks out the first row, which works because the loop variable
            // is a reference into the array.
            if (&r == rows) {
                firstMax = shownMax;
                firstMin = shownMin;
            }
            max->GetTextCtrl()->SetValue(r.max);
            min->GetTextCtrl()->SetValue(r.min);
            Choose(d, r.end);
        });
        script.Start();
        Key(WXK_F11);
        EXPECT_TRUE(script.Done());
        EXPECT_DOUBLE_EQ(page->GetDiagram()->GetMinLimit(), r.wantMin);
        EXPECT_DOUBLE_EQ(page->GetDiagram()->GetMaxLimit(), r.wantMax);
        // The dialog is filled before anything is typed, so the cancelled row sees what the first
        // row applied: 0.01 and a million, written as 1e+06.
        if (std::string(r.what) == "cancelled") {
            EXPECT_EQ(shownMin, wxT("0.01"));
            EXPECT_EQ(shownMax, wxT("1e+06"));
        }
    }
    EXPECT_DOUBLE_EQ(StoredKey("rhoamin"), 0.01);
    EXPECT_DOUBLE_EQ(StoredKey("rhoamax"), 2);
    // Opened straight after entry, before any limit key: the scale the
    // section shows, the data's own ends.
    EXPECT_EQ(firstMin, wxT("5"));
    EXPECT_EQ(firstMax, wxT("50"));

    // Not while measuring: the message only.
    measuring.running = true;
    // The one step expects the message's title, so the limits dialog opening instead would fail
    // here.
    ModalScript refused;
    refused.Then([](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE));
        d.EndModal(wxID_OK);
    });
    refused.Start();
    Key(WXK_F11);
    EXPECT_TRUE(refused.Done());
}

TEST_F(PseudoPageTest, F12AsksAndPowersOffOnYesOnly)
{
    Enter();
    RecordedSystem system;
    // Installed before the first key, so a Yes reaches the recorder and not the real system.
    ScopedSystemActions systemScope{system};
    // No comes first, while the record is still empty, so a call made in spite of it would show.
    // Yes must then add exactly two calls, the program's end before the power-off.
    for (int answer : {wxID_NO, wxID_YES}) {
        ModalScript script;
        script.Then([answer](wxDialog& d) { d.EndModal(answer); });
        script.Start();
        Key(WXK_F12);
        EXPECT_TRUE(script.Done());
        const std::vector<std::string> wanted =
            answer == wxID_YES ? std::vector<std::string>{"end", "power-off"} : std::vector<std::string>{};
        EXPECT_EQ(system.calls, wanted);
    }
}
