// The new-station dialog on a real spread file: the proposed roll-along
// position after the task's last station, typed positions, the information
// lines in grid units and metres, and how the dialog ends.

#include "core/str_mgr.h"
#include "measurement/electrode.h"
#include "measurement/spread.h"
#include "storage/task.h"
#include "ui/pages/projects/new_station_dlg.h"
#include "ui/dialog_fixture.h"

#include <wx/stattext.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace korvalin::test {
namespace {

// Three electrodes, so that the extent has all three axes: (0,0,0), (15,0,0)
// and (0,2,-1), and a remote one that the extent leaves out.
const char kElectrodes[] =
    "<Cable><Name>C1</Name>"
    "<Electrode><Id>1</Id><Name>E1</Name><X>0</X></Electrode>"
    "<Electrode><Id>2</Id><Name>E2</Name><X>15</X></Electrode>"
    "<Electrode><Id>3</Id><Name>E3</Name><Y>2</Y><Z>-1</Z></Electrode>"
    "</Cable>";
// The entries are numbered from 1 in file order, and NextRollalong names the entry proposed after
// a station that used this one. Entry 1 leads to 2, while 2 and 3 lead to themselves, so a line
// once moving forward or backward keeps its direction.
const char kPositions[] =
    "<Rollalong><Name>No Move</Name><X>0</X><NextRollalong>2</NextRollalong></Rollalong>"
    "<Rollalong><Name>1 Cable Forward</Name><X>16</X><NextRollalong>2</NextRollalong></Rollalong>"
    "<Rollalong><Name>1 Cable Backward</Name><X>-16</X><NextRollalong>3</NextRollalong></Rollalong>";
// Worked out by hand from the electrodes above: x runs from 0 to 15, y from 0 to 2 and z from -1
// to 0. When kElectrodes changes, both corners have to change with it.
const double kMinCorner[3] = {0, 0, -1};
const double kMaxCorner[3] = {15, 2, 0};
// The x spacing differs from 1 and the base from 0, so that a metre value that left out the
// spacing or the base would show.
const double kSpacing[3] = {5, 1, 1};
const double kBase[3] = {100, 50, 0};

// The %g format writes whole numbers without a decimal point, so 32 becomes 32 and -2.5 stays
// -2.5, as the dialog's lines show them. It keeps six significant digits, enough for the values
// used here.
std::string G(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// The point text x;y;z of grid point p, and of p in metres: base + p × spacing.
std::string GridText(const double p[3])
{
    return G(p[0]) + ";" + G(p[1]) + ";" + G(p[2]);
}
std::string MetreText(const double p[3])
{
    double w[3];
    for (int i = 0; i < 3; ++i)
        w[i] = kBase[i] + p[i] * kSpacing[i];
    // GridText does the joining for metres too. The grid point 32;0;0 becomes 100 + 32 × 5 = 260
    // in x and keeps the base in the others: 260;50;0.
    return GridText(w);
}

// Owns the task and the stations that the dialog works on. A test calls MakeTask, then AddStation
// for the stations already measured, then Run, which leaves the outcome in shownIndex and
// shownPosition.
class NewStationDlgTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before going on.
        if (IsSkipped())
            return;
        wxLog::EnableLogging(false);
    }
    void TearDown() override
    {
        // The vector holds plain pointers that the fixture owns, so they are deleted by hand.
        // Stations and task go before the base class takes down its part.
        for (IStation* s : stations)
            delete s;
        stations.clear();
        task.reset();
        wxLog::EnableLogging(true);
        DialogTest::TearDown();
    }
    // The task over a spread file of body (none: the task has no spread file).
    void MakeTask(const std::string& body)
    {
        // Replaces an earlier task but leaves the stations alone. A test that calls this twice
        // keeps its stations unless it clears them itself.
        task = std::make_unique<Task>();
        task->SetSpacing(WorldPoint(kSpacing[0], kSpacing[1], kSpacing[2]));
        task->SetBaseReference(WorldPoint(kBase[0], kBase[1], kBase[2]));
        if (body.empty())
            return;
        const std::string file = m_dir + "/spread.xml";
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before SetSpreadFile is given its name.
        std::ofstream(file) << "<?xml version=\"1.0\"?>\n<Spread>" << body << "</Spread>\n";
        task->SetSpreadFile(wxString::FromUTF8(file));
    }
    void AddStation(const GridPoint& p, int spreadPositionId)
    {
        auto* s = new Station;
        // Stations are numbered from 1 in the order they are added, so the last one added is the
        // one the dialog builds its proposal on.
        s->Set(int(stations.size()) + 1, p, spreadPositionId);
        stations.push_back(s);
    }
    // Runs the dialog: check sees it at rest, then key (on the focused row) ends it.
    int Run(const std::function<void(NewStationDlg&)>& check, int key)
    {
        // The third argument says whether this is the first station of the task. Here it follows
        // from the list being empty.
        NewStationDlg dialog(Frame(), task.get(), stations.empty(), stations);
        ModalScript script;
        script.Then([&](wxDialog& d) {
            auto& dlg = static_cast<NewStationDlg&>(d);
            // The lines and fields are brought up to date by update events, so they are sent
            // before check reads the texts. They are sent again after check, so that what it typed
            // or chose has been taken over when the key ends the dialog.
            dlg.UpdateWindowUI(wxUPDATE_UI_RECURSE);
            check(dlg);
            dlg.UpdateWindowUI(wxUPDATE_UI_RECURSE);
            Press(&d, key);
        });
        script.Start();
        const int result = dialog.ShowModal();
        EXPECT_TRUE(script.Done());
        // Copied out because the dialog is destroyed when this function returns.
        shownIndex = dialog.m_positionIndex;
        shownPosition = dialog.m_position;
        return result;
    }
    static std::string Fields(NewStationDlg& d)
    {
        return d.GetField(0)->GetStringValue().utf8_string() + "," + d.GetField(1)->GetStringValue().utf8_string() +
               "," + d.GetField(2)->GetStringValue().utf8_string();
    }
    static void Type(NewStationDlg& d, int axis, const wxString& text)
    {
        // ChangeValue sends no text event, so the dialog learns of the new text only from the next
        // UpdateWindowUI. A test that reads the lines after typing has to send that itself.
        d.GetField(axis)->GetTextCtrl()->ChangeValue(text);
    }

    ScopedTaskObjectFactory factoryScope{factory};
    MeasurementTaskObjects factory;
    std::unique_ptr<Task> task;
    std::vector<IStation*> stations;
    // No case expects this index, so a result that was not copied from the dialog stands out.
    int shownIndex = -99;
    GridPoint shownPosition;
};

TEST_F(NewStationDlgTest, ProposedPositionTypedValuesAndTheChosenEntry)
{
    // The positions and lastStation flags choose which file and stations are built. The fields up
    // to fieldsShown are checked before edit runs; index and position are checked after F10.
    struct Case {
        const char* what;
        bool positions;           // the spread file has roll-along positions
        bool lastStation;         // else the task has none yet
        GridPoint last;           // the last station's position
        int lastSpreadPosition;   // and its spread position id
        int preselected;          // the entry chosen when the dialog opens (0: none)
        std::string fieldsShown;  // X,Y,Z as the dialog opens
        std::function<void(NewStationDlg&)> edit;
        int index;                // results
        double position[3];
    };
    // The proposal is the last station's position plus the move of the chosen entry. A station at
    // 16 that used entry 2 leads to entry 2 again, so x opens at 16 + 16 = 32. Changing the entry
    // starts again from the station and not from the fields: at 8;1;0, entry 1 shows 8 and entry 2
    // shows 24.
    const Case cases[] = {
        {"the first station", true, false, {}, 0, 1, "0,0,0", {}, 1, {0, 0, 0}},
        {"after position 2 comes position 2", true, true, GridPoint(16, 0, 0), 2, 2, "32,0,0", {}, 2, {32, 0, 0}},
        {"a typed X stays", true, true, GridPoint(16, 0, 0), 2, 2, "32,0,0",
         [](NewStationDlg& d) { Type(d, 0, wxT("40")); }, 2, {40, 0, 0}},
        {"another entry overwrites what was typed", true, true, GridPoint(16, 0, 0), 2, 2, "32,0,0",
         [](NewStationDlg& d) {
             // Both typed values are first taken over by an update. Only then does the key select
             // entry 3, which gives 16 - 16 = 0 in x and also sets the typed 7 in z back to 0.
             Type(d, 0, wxT("40"));
             Type(d, 2, wxT("7"));
             d.UpdateWindowUI(wxUPDATE_UI_RECURSE);
             SendKey(d.GetTypeChoice(), WXK_RIGHT); // 1 Cable Backward
         },
         3, {0, 0, 0}},
        {"a position past the list: the last entry", true, true, GridPoint(-16, 0, 0), 3, 3, "-32,0,0", {}, 3,
         {-32, 0, 0}},
        {"a station without a known position: entry 1, and the choice moves the fields", true, true,
         GridPoint(8, 1, 0), -1, 1, "8,1,0", [](NewStationDlg& d) { SendKey(d.GetTypeChoice(), WXK_RIGHT); }, 2,
         {24, 1, 0}},
        {"a station with position 0: entry 1", true, true, GridPoint(8, 1, 0), 0, 1, "8,1,0", {}, 1, {8, 1, 0}},
        {"no positions: the base, id 0", false, true, GridPoint(16, 0, 0), 2, 0, "16,0,0", {}, 0, {16, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTask(std::string(kElectrodes) + (c.positions ? kPositions : ""));
        // The stations of the case before would otherwise count as already measured, and the
        // first-station case would not see an empty list.
        for (IStation* s : stations)
            delete s;
        stations.clear();
        if (c.lastStation) {
            // An extra station at the origin comes first, so a dialog that built on the first
            // station instead of the last would propose a wrong position.
            AddStation(GridPoint(0, 0, 0), 1);
            AddStation(c.last, c.lastSpreadPosition);
        }
        const int result = Run(
            [&](NewStationDlg& d) {
                // Without positions the choice is empty, and its selected number reads as 0. That
                // 0 is also the index the dialog returns.
                EXPECT_EQ(d.GetTypeChoice()->GetCount(), c.positions ? 3u : 0u);
                EXPECT_EQ(d.GetTypeChoice()->GetSelectedClientDataAsInt(), c.preselected);
                EXPECT_EQ(Fields(d), c.fieldsShown);
                if (c.edit)
                    c.edit(d);
            },
            WXK_F10);
        EXPECT_EQ(result, wxID_OK);
        EXPECT_EQ(shownIndex, c.index);
        EXPECT_DOUBLE_EQ(shownPosition.x, c.position[0]);
        EXPECT_DOUBLE_EQ(shownPosition.y, c.position[1]);
        EXPECT_DOUBLE_EQ(shownPosition.z, c.position[2]);
        EXPECT_FALSE(shownPosition.remote);
    }
}

// The shipped lines: the first station lies where the file lays the spread
// (electrode 1 at x = 0), the next one a roll-along further.
TEST_F(NewStationDlgTest, TheShippedLinesProposeTheFirstStationWhereTheSpreadLies)
{
    for (auto [file, roll] : {std::pair{"line64_internal.xml", 16.0}, std::pair{"line128_selectors.xml", 32.0}}) {
        SCOPED_TRACE(file);
        // Sets only spacing and base. The spread comes from the file in the source tree, so this
        // test also notices a change in the shipped files.
        MakeTask("");
        task->SetSpreadFile(wxString::FromUTF8(std::string(KORVALIN_SOURCE_DIR) + "/config/protocols/" + file));
        for (IStation* s : stations)
            delete s;
        stations.clear();
        Run([](NewStationDlg& d) { EXPECT_EQ(Fields(d), "0,0,0"); }, WXK_F10);
        EXPECT_DOUBLE_EQ(shownPosition.x, 0);
        // The result of one run becomes the station that the next run starts from, as in a survey
        // along a line. For a roll of 16 the three proposals are 0, 16 and 32, for 32 they are 0,
        // 32 and 64.
        AddStation(shownPosition, shownIndex);
        // The init capture copies roll, since a structured binding cannot be captured directly by
        // a lambda before C++20.
        Run([roll = roll](NewStationDlg& d) { EXPECT_EQ(Fields(d), G(roll) + ",0,0"); }, WXK_F10);
        EXPECT_DOUBLE_EQ(shownPosition.x, roll);
        AddStation(shownPosition, shownIndex);
        Run([roll = roll](NewStationDlg& d) { EXPECT_EQ(Fields(d), G(2 * roll) + ",0,0"); }, WXK_F10);
    }
}

TEST_F(NewStationDlgTest, TheLinesShowStationAndSpreadExtentInGridUnitsAndMetres)
{
    MakeTask(std::string(kElectrodes) + kPositions);
    // Entry 2 is followed by itself, so the dialog opens at 16 + 16 = 32, the point p that the
    // check starts from.
    AddStation(GridPoint(16, 0, 0), 2);
    Run(
        [&](NewStationDlg& d) {
            const double p[3] = {32, 0, 0};
            double lo[3], hi[3];
            for (int i = 0; i < 3; ++i) {
                // The extent is the electrodes' box moved to the station. With x at 32 the corners
                // are 32;0;-1 and 47;2;0, in metres 260;50;-1 and 335;52;0.
                lo[i] = kMinCorner[i] + p[i];
                hi[i] = kMaxCorner[i] + p[i];
            }
            EXPECT_EQ(d.GetStationText()->GetLabel().utf8_string(),
                      "Station at: " + GridText(p) + " (Meters: " + MetreText(p) + ")");
            EXPECT_EQ(d.GetExtentText()->GetLabel().utf8_string(), "Spread extent: " + GridText(lo) + " to " +
                                                                        GridText(hi) + " (Meters: " + MetreText(lo) +
                                                                        " to " + MetreText(hi) + ")");
            // Written out once: 32 grid units at 5 m from 100 m.
            EXPECT_EQ(d.GetStationText()->GetLabel(), wxT("Station at: 32;0;0 (Meters: 260;50;0)"));
            // The lines follow what is typed.
            Type(d, 1, wxT("3"));
            // The new text does not reach the lines without this update. With y at 3 both corners
            // move by 3 as well.
            d.UpdateWindowUI(wxUPDATE_UI_RECURSE);
            EXPECT_EQ(d.GetStationText()->GetLabel(), wxT("Station at: 32;3;0 (Meters: 260;53;0)"));
            EXPECT_EQ(d.GetExtentText()->GetLabel(),
                      wxT("Spread extent: 32;3;-1 to 47;5;0 (Meters: 260;53;-1 to 335;55;0)"));
            // And from idle time, where the program sends update events only
            // to the windows that ask for them.
            wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
            // These modes are global to the program. They are set back right after the idle pass,
            // before the check, so that the rest of the run sends update events to all windows
            // again.
            wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
            Type(d, 1, wxT("4"));
            // Stands in for the explicit UpdateWindowUI used above. If the dialog did not ask for
            // update events, the lines would still show y as 3.
            wxTheApp->ProcessIdle();
            wxIdleEvent::SetMode(wxIDLE_PROCESS_ALL);
            wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_ALL);
            EXPECT_EQ(d.GetStationText()->GetLabel(), wxT("Station at: 32;4;0 (Meters: 260;54;0)"));
        },
        WXK_ESCAPE);

    // Without a spread both corners are the station itself.
    MakeTask("");
    // The station at 16 from the first half is still in the list. With no move to add, the dialog
    // shows that position itself, 100 + 16 × 5 = 180 metres, and returns index 0.
    Run(
        [&](NewStationDlg& d) {
            EXPECT_EQ(d.GetTypeChoice()->GetCount(), 0u);
            EXPECT_EQ(d.GetStationText()->GetLabel(), wxT("Station at: 16;0;0 (Meters: 180;50;0)"));
            EXPECT_EQ(d.GetExtentText()->GetLabel(),
                      wxT("Spread extent: 16;0;0 to 16;0;0 (Meters: 180;50;0 to 180;50;0)"));
        },
        WXK_F10);
    EXPECT_EQ(shownIndex, 0);
    EXPECT_DOUBLE_EQ(shownPosition.x, 16);
}

TEST_F(NewStationDlgTest, ARemoteBaseStaysRemoteWhateverIsChosen)
{
    MakeTask(std::string(kElectrodes) + kPositions);
    // The last argument marks the position as remote. The coordinate 4 then has no meaning and
    // must not appear in the lines.
    AddStation(GridPoint(4, 0, 0, true), 1);
    const int result = Run(
        [](NewStationDlg& d) {
            // For an ordinary station another entry moves the fields. Here the update after the
            // key must leave R in both lines, and the result must still be marked remote.
            SendKey(d.GetTypeChoice(), WXK_RIGHT);
            d.UpdateWindowUI(wxUPDATE_UI_RECURSE);
            EXPECT_EQ(d.GetStationText()->GetLabel(), wxT("Station at: R (Meters: R)"));
            EXPECT_EQ(d.GetExtentText()->GetLabel(), wxT("Spread extent: R to R (Meters: R to R)"));
        },
        WXK_F10);
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(shownPosition.remote);
}

TEST_F(NewStationDlgTest, EndKeysAndRows)
{
    MakeTask(std::string(kElectrodes) + kPositions);
    // The keys are sent to different windows on purpose: F10 to the X row, the C key to the type
    // row and Escape to the dialog itself. They have to work wherever the focus is.
    const struct {
        const char* what;
        std::function<void(NewStationDlg&)> end;
        int result;
    } cases[] = {
        {"F10", [](NewStationDlg& d) { SendKey(d.GetList()->GetItem(NewStationDlg::kRowX), WXK_F10); }, wxID_OK},
        {"Escape", [](NewStationDlg& d) { SendKey(&d, WXK_ESCAPE); }, wxID_CANCEL},
        {"the C key", [](NewStationDlg& d) { SendKey(d.GetList()->GetItem(NewStationDlg::kRowType), WXK_CANCEL); },
         wxID_CANCEL},
        {"OK row", [](NewStationDlg& d) { Choose(d, wxID_OK); }, wxID_OK},
        {"Cancel row", [](NewStationDlg& d) { Choose(d, wxID_CANCEL); }, wxID_CANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built directly instead of through Run, because the steps end the dialog in different
        // ways and the index is read from the dialog afterwards. The list is empty, which matches
        // the true for the first station.
        NewStationDlg dialog(Frame(), task.get(), true, stations);
        ModalScript script;
        script
            .Then([&](wxDialog& d) {
                auto& dlg = static_cast<NewStationDlg&>(d);
                EXPECT_EQ(d.GetTitle(), wxT("Create New Station (Roll Along)"));
                EXPECT_EQ(RowIds(&d), (std::vector<int>{2, 3, 4, 1, wxID_OK, wxID_CANCEL, 7}));
                // The focus starts on OK, so Enter alone accepts the proposed position.
                EXPECT_EQ(dlg.GetList()->GetFocusIndex(), NewStationDlg::kRowOk);
                c.end(dlg);
            })
            .Start();
        EXPECT_EQ(dialog.ShowModal(), c.result);
        EXPECT_TRUE(script.Done());
        // What was last applied stays either way.
        EXPECT_EQ(dialog.m_positionIndex, 1);
    }

    // A field without a number keeps the dialog open.
    NewStationDlg dialog(Frame(), task.get(), true, stations);
    ModalScript script;
    script
        .Then([](wxDialog& d) {
            // A lone minus sign is what a half-typed negative number looks like. The first F10
            // must not end the dialog, otherwise the second step would never run and Done would
            // fail.
            Type(static_cast<NewStationDlg&>(d), 1, wxT("-"));
            SendKey(&d, WXK_F10);
        })
        .Then([](wxDialog& d) {
            EXPECT_TRUE(d.IsModal());
            Type(static_cast<NewStationDlg&>(d), 1, wxT("-2.5"));
            SendKey(&d, WXK_F10);
        })
        .Start();
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(script.Done());
    // The corrected value arrives with its sign and fraction, so nothing of the refused attempt is
    // left.
    EXPECT_DOUBLE_EQ(dialog.m_position.y, -2.5);
}

TEST_F(NewStationDlgTest, GuidanceForTheRows)
{
    // The X and Z rows share one guidance, and the help row leads to the text on the cable set.
    // The OK and Cancel rows have none, which is an empty list and not an error.
    const struct {
        int row;
        size_t items;
        const char* first;
    } cases[] = {{NewStationDlg::kRowX, 7, "Station Position"},     {NewStationDlg::kRowZ, 7, "Station Position"},
                 {NewStationDlg::kRowType, 11, "Type of Station"}, {NewStationDlg::kRowHelp, 6, "4x21 Cable Set"},
                 {NewStationDlg::kRowOk, 0, ""},                   {NewStationDlg::kRowCancel, 0, ""}};
    for (const auto& c : cases) {
        const HelpItems items = NewStationDlg::GetHelpItems(c.row);
        // Stops the test on a wrong count, so that front below is not called on an empty list.
        ASSERT_EQ(items.size(), c.items) << c.row;
        if (c.items)
            EXPECT_EQ(items.front().title, c.first);
    }
    // The 4x21 row opens its guidance; F9 that of the focused row.
    MakeTask(std::string(kElectrodes) + kPositions);
    NewStationDlg dialog(Frame(), task.get(), true, stations);
    ModalScript script;
    script
        .Then([](wxDialog& d) {
            // The check of the help window is set up before the row is chosen, because the help is
            // a dialog of its own that opens on top of this one. Escape closes only the help.
            InTheHelp([](wxDialog& help) { EXPECT_NE(ReadHelp(help).text.Find(wxT("4x21 Cable Set")), wxNOT_FOUND); },
                      WXK_ESCAPE);
            Choose(d, NewStationDlg::kHelpButtonId);
        })
        .Then([](wxDialog& d) {
            auto& dlg = static_cast<NewStationDlg&>(d);
            // F9 goes by the focused row, so the focus is moved from OK, which has no guidance, to
            // the type row first.
            dlg.GetList()->SetFocusTo(NewStationDlg::kRowType);
            InTheHelp([](wxDialog& help) { EXPECT_NE(ReadHelp(help).text.Find(wxT("Type of Station")), wxNOT_FOUND); },
                      WXK_ESCAPE);
            Press(&d, WXK_F9);
        })
        .Then([](wxDialog& d) { SendKey(&d, WXK_ESCAPE); })
        .Start();
    // Opening the help twice must leave the dialog running, so only the last step's Escape gives
    // this result.
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(script.Done());
}

} // namespace
} // namespace korvalin::test

namespace korvalin::test {
namespace {

// Every text of the dialog fits at 640 x 480 in every language; pictures of it
// go to KORVALIN_PROBE_DIR when that names a folder.
TEST_F(NewStationDlgTest, FitsTheScreenInEveryLanguage)
{
    // The full spread file is used, so that the type row has real entries to show when its width
    // is checked.
    MakeTask(std::string(kElectrodes) + kPositions);
    // Entry 3 leads to itself, so the dialog opens at -32;2;-40, in metres -60;52;-40. The minus
    // signs and two-digit numbers make the information lines long, which is the harder case for
    // the width.
    AddStation(GridPoint(-16, 2, -40), 3);
    const char* probe = std::getenv("KORVALIN_PROBE_DIR");
    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        // Set before Run builds the dialog, so that its texts and its fitted size belong to this
        // language.
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        Run(
            [&](NewStationDlg& d) {
                // The size and place of the window are final only once pending events have run,
                // and the checks below read both.
                Settle();
                EXPECT_EQ(Clipped(&d), std::vector<std::string>{});
                // Centred on the window as wide as it really is: on the
                // screen with its border on every side.
                const wxRect r = d.GetScreenRect();
                const wxRect over = Frame()->GetScreenRect();
                EXPECT_LE(r.width, 640);
                // The centres may differ by one pixel, because halving an odd width or height
                // drops the remainder.
                EXPECT_NEAR(r.x + r.width / 2, over.x + over.width / 2, 1) << r.x << " " << r.width;
                EXPECT_NEAR(r.y + r.height / 2, over.y + over.height / 2, 1) << r.y << " " << r.height;
                // The variable is read once before the loop and is null when unset, and then no
                // picture is written.
                if (probe)
                    SaveScreenshot(&d, wxString::Format("%s/new_station_%s.png", probe, lang));
            },
            WXK_ESCAPE);
    }
}

} // namespace
} // namespace korvalin::test
