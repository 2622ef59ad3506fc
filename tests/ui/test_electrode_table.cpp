// The electrode table page on the simulated instrument with a task on the
// shipped 64-electrode spread: rows and colours, the electrode-test notice
// rewriting one row, the option menu by item kind, the seven actions and the
// reload that comes back through the message server, and no task at all.

#include "e2e/sim_survey.h"
#include "tests/ui/frame_fixture.h"
#include "tests/ui/page_helpers.h"

#include "core/ui_msg_server.h"
#include "core/zel_event.h"
#include "measurement/electrode.h"
#include "measurement/spread.h"
#include "ui/kit/art_ids.h"
#include "ui/pages/measure/electrode_list.h"
#include "ui/pages/measure/electrode_table_page.h"

#include <fstream>
#include <iterator>
#include <map>
#include <regex>

using namespace korvalin;
using namespace korvalin::test;

namespace {

using Kind = ElectrodeList::Kind;

// How many times tag opens in the file.
int CountTags(const std::string& file, const std::string& tag)
{
    // A file that can't be opened reads as empty text and counts 0, so a wrong path shows up as a
    // mismatch with the rows. The match is literal: "<Cable>" does not count an element written
    // with attributes.
    std::ifstream in(file);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    int n = 0;
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1))
        ++n;
    return n;
}

// The commands offered whatever row is selected, in menu order. The tests compare whole vectors,
// so a changed order fails as well as a missing entry.
const std::vector<int> kBulk = {ElectrodeList::kUseBadExcludeFailCommand, ElectrodeList::kExcludeAllBadAndFailCommand,
                                ElectrodeList::kEnableAllCommand, ElectrodeList::kClearAllCommand};

// Takes the item's own commands by value and puts the bulk ones after them, which is where the
// menu is expected to show them.
std::vector<int> WithBulk(std::vector<int> ids)
{
    ids.insert(ids.end(), kBulk.begin(), kBulk.end());
    return ids;
}

// Each test calls MakeInstrument() first and Show() second. The page and list pointers are null
// until Show(), and RowOf() and Menu() use the list without a check.
class ElectrodeTableTest : public FrameTest {
protected:
    void TearDown() override
    {
        // The survey goes while the message handler is still set; then the handler is cleared, so
        // the server holds no pointer to the frame when the base fixture tears down.
        survey.reset();
        UIMessageServer::SetEvtHandler(nullptr);
        FrameTest::TearDown();
    }
    // The instrument with a task on the spread (withTask), the message
    // server delivering to the frame.
    void MakeInstrument(bool withTask)
    {
        // MakeTask returns an error text, empty on success. A failed ASSERT leaves just this
        // helper, before the server is connected, so callers that want a task must check
        // HasFatalFailure() themselves.
        survey = std::make_unique<SimSurvey>(m_dir + "/survey", sim::DefaultSimFieldLayout(), 200.0);
        if (withTask)
            ASSERT_EQ(survey->MakeTask(ShippedProtocol("line64_internal.xml"), ShippedProtocol("line64_wenner.xml"),
                                       nullptr),
                      "");
        UIMessageServer::Connect(Frame(), 0, 0);
    }
    void Show()
    {
        // Electrode states set before this call are part of the first load; later changes need a
        // notice, a menu action or LoadList().
        page = ShowPage<ElectrodeTablePage>(7023, strid::MEASURE_LABEL, "MEASURE");
        list = page->GetList();
    }
    // Gives null when the instrument has no spread of this type, so Items() is meant for tests
    // that made a task.
    Spread* TheSpread() { return dynamic_cast<Spread*>(Instrument::Get().GetSpread()); }
    std::vector<SpreadItem*> Items()
    {
        // The order is that of GetSpreadItems, and the table is expected to use the same one: row
        // r shows items[r], and a row key's place is an index into this vector.
        std::vector<SpreadItem*> items;
        GetSpreadItems(TheSpread(), items);
        return items;
    }
    std::vector<Electrode*> Electrodes()
    {
        // Keeps the order of Items() and leaves out the spread and the cables. The pointers are
        // borrowed from the spread and stay usable while the task does.
        std::vector<Electrode*> out;
        for (SpreadItem* item : Items())
            if (auto* e = dynamic_cast<Electrode*>(item))
                out.push_back(e);
        return out;
    }
    long RowOf(Kind kind, int id)
    {
        // Kind and id must both match, so a cable sharing an electrode's id is not mistaken for
        // it. The result is -1 when no row matches.
        for (long r = 0; r < list->GetItemCount(); ++r) {
            const auto key = list->GetRowKey(r);
            if (key.kind == kind && key.id == id)
                return r;
        }
        return -1;
    }
    // The option menu on row: its title and rows; then command (or Escape).
    std::pair<wxString, std::vector<int>> Menu(long row, int command = -1)
    {
        // The menu is built for the selected row, so the selection has to settle before the key is
        // sent.
        list->SelectRow(row);
        Settle();
        std::pair<wxString, std::vector<int>> seen;
        ModalScript script;
        // Runs while the menu is open and records what it shows before closing it. With the
        // default command of -1 it cancels, so reading a menu changes no electrode.
        script.Then([&](wxDialog& d) {
            seen = {d.GetTitle(), MenuRows(d)};
            if (command < 0)
                d.EndModal(wxID_CANCEL);
            else
                ChooseInMenu(d, command);
        });
        // The menu is modal and holds up the code that opened it, so the script must be waiting
        // before F11 goes out.
        script.Start();
        SendKey(list, WXK_F11);
        Settle();
        // If no menu opened, the title and rows returned are empty and this line names the real
        // cause.
        EXPECT_TRUE(script.Done());
        return seen;
    }
    // Waits for the reload the actions ask for through the message server.
    bool Reloaded(const std::function<bool()>& shows) { return Until(shows, std::chrono::seconds(10)); }

    std::unique_ptr<SimSurvey> survey;
    // Set by Show() and not owned by the fixture; likewise the list, which is taken from the page.
    ElectrodeTablePage* page = nullptr;
    ElectrodeList* list = nullptr;
};

TEST_F(ElectrodeTableTest, RowsFollowTheSpreadWithTheTestColours)
{
    MakeInstrument(true);
    if (HasFatalFailure())
        return;
    std::vector<Electrode*> electrodes = Electrodes();
    ASSERT_GE(electrodes.size(), 3u);
    // Results are set before the page exists, so the colours below come from the first load and
    // not from a notice.
    electrodes[0]->SetTestResult(TEST_FAILED);
    electrodes[1]->SetTestResult(TEST_BAD);
    electrodes[2]->SetTestResult(TEST_FATAL);
    Show();

    const std::vector<SpreadItem*> items = Items();
    ASSERT_EQ(list->GetItemCount(), long(items.size()));
    const std::string file = ShippedProtocol("line64_internal.xml");
    std::map<Kind, int> kinds;
    for (long r = 0; r < list->GetItemCount(); ++r)
        ++kinds[list->GetRowKey(r).kind];
    // A kind that never occurred reads as 0 from the map, so a missing kind fails as a plain count
    // mismatch against the protocol file.
    EXPECT_EQ(kinds[Kind::Electrode], CountTags(file, "<Electrode>"));
    EXPECT_EQ(kinds[Kind::Cable], CountTags(file, "<Cable>"));
    EXPECT_EQ(list->GetRowKey(0).kind, Kind::Spread);

    Task* task = Instrument::Get().GetTask();
    // Comparing every cell with the item at the same index proves both the texts and the row
    // order.
    for (long r = 0; r < list->GetItemCount(); ++r)
        for (int c = 0; c < 5; ++c)
            ASSERT_EQ(list->GetItemText(r, c), items[size_t(r)]->GetColumnData(c, task)) << r << " " << c;
    auto colourOf = [&](Electrode* e) { return list->GetItemTextColour(RowOf(Kind::Electrode, e->GetItemId())); };
    // Failed is red and bad is orange. A fatal result has no colour of its own: it shows the same
    // dark blue as electrodes[3], whose result this test leaves alone.
    EXPECT_EQ(colourOf(electrodes[0]), wxColour(245, 59, 59));
    EXPECT_EQ(colourOf(electrodes[1]), wxColour(245, 166, 59));
    EXPECT_EQ(colourOf(electrodes[2]), wxColour(0, 32, 96));
    EXPECT_EQ(colourOf(electrodes[3]), wxColour(0, 32, 96));
    // The load itself selects the first row; nothing here has selected one.
    EXPECT_EQ(list->GetFirstSelected(), 0);
    EXPECT_EQ(list->GetItemText(0, 2).empty(), items[0]->GetColumnData(2, task).empty());
    SaveScreenshot(Frame(), wxT("/tmp/korvalin_electrode_table.png"));
}

TEST_F(ElectrodeTableTest, TestNoticeRewritesItsRowAndAnalysisReloadsAll)
{
    MakeInstrument(true);
    if (HasFatalFailure())
        return;
    Show();
    // The spread's row and ten electrodes come before this one, so its row is 11 or later and
    // cannot be row 3, which is selected below to show that updates leave the selection alone.
    Electrode* e = Electrodes()[10];
    const long row = RowOf(Kind::Electrode, e->GetItemId());
    ASSERT_GE(row, 0);
    list->SelectRow(3);
    Settle();
    const wxString ohmBefore = list->GetItemText(row, 3);
    {
        // The block ends the lock before the notice is posted, so the notice is not handled while
        // this test still holds the instrument.
        InstrumentLocker lock(__FILE__, __LINE__);
        // Resistance, result and exclude state all change, so the checks can tell what a notice
        // rewrites from what needs a full load.
        e->SetResistance(12345.0);
        e->SetTestResult(TEST_BAD);
        e->SetExclude(EXCLUDE_BY_USER);
    }
    Task* task = Instrument::Get().GetTask();
    const wxString ohm = e->GetColumnData(3, task);
    // Without a visible difference the wait below would succeed before the notice had been
    // handled.
    ASSERT_NE(ohm, ohmBefore);
    // As the sequencer sends it after testing the electrode.
    UIMessageServer::PostMessage(new Message(MSG_ELECTRODE_TEST_RESULT, e->GetItemId(), 0.0));
    ASSERT_TRUE(Until([&] { return list->GetItemText(row, 3) == ohm; }));
    EXPECT_EQ(list->GetItemText(row, 0), wxT("")); // the flag waits for the next load
    // The electrode is already bad, but the notice has brought just the new resistance text; the
    // row keeps its old colour until the table is loaded.
    EXPECT_EQ(list->GetItemTextColour(row), wxColour(0, 32, 96));
    EXPECT_EQ(list->GetFirstSelected(), 3);

    // An analysis notice carries a measure id, even one equal to the
    // electrode's: the whole table loads.
    page->OnAnalysisReady(e->GetItemId());
    // The full load brings the flag and the colour that the notice left out, and still keeps row 3
    // selected.
    EXPECT_EQ(list->GetItemText(row, 0), wxT("X"));
    EXPECT_EQ(list->GetItemTextColour(row), wxColour(245, 166, 59));
    EXPECT_EQ(list->GetFirstSelected(), 3);

    // Left: notices are not applied.
    page->OnExit();
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        // A new value the table has not seen; if either message below were applied, the resistance
        // text could change.
        e->SetResistance(99.0);
    }
    const wxString shown = list->GetItemText(row, 3);
    UIMessageServer::PostMessage(new Message(MSG_ELECTRODE_TEST_RESULT, e->GetItemId(), 0.0));
    UIMessageServer::PostMessage(new Message(ElectrodeList::kReloadMessageType, 0, 0.0));
    // Gives both messages time to arrive, since the check that follows expects nothing to happen
    // and so has no condition to wait for.
    Settle();
    EXPECT_EQ(list->GetItemText(row, 3), shown);
    // Pairs the OnExit() above, so the page is in its entered state again when the fixture tears
    // down.
    page->OnEnter();
}

TEST_F(ElectrodeTableTest, MenuOffersWhatTheItemAllows)
{
    MakeInstrument(true);
    if (HasFatalFailure())
        return;
    Show();
    Electrode* e = Electrodes()[5];
    const long row = RowOf(Kind::Electrode, e->GetItemId());
    const int use = ElectrodeList::kUseCommand, exclude = ElectrodeList::kExcludeCommand,
              clear = ElectrodeList::kClearCommand;
    // An exclude state and the complete menu expected for an electrode in it.
    struct Case {
        int state;
        std::vector<int> rows;
    };
    // The command that would repeat the present state is left out: no use once used despite the
    // test, no exclude once excluded, whether by the user or by a failed test. The normal state
    // offers all three.
    const Case cases[] = {
        {EXCLUDE_NORMAL, WithBulk({use, exclude, clear})},
        {EXCLUDE_USE_DESPITE_TEST, WithBulk({exclude, clear})},
        {EXCLUDE_BY_USER, WithBulk({use, clear})},
        {EXCLUDE_TEST_FAILED, WithBulk({use, clear})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // The table is not loaded between cases, so the menu has to follow the electrode's present
        // state and not what the row showed at load time.
        e->SetExclude(c.state);
        const auto [title, rows] = Menu(row);
        EXPECT_EQ(title, wxT("Electrode options"));
        EXPECT_EQ(rows, c.rows);
    }
    long cableRow = -1;
    for (long r = 0; r < list->GetItemCount() && cableRow < 0; ++r)
        if (list->GetRowKey(r).kind == Kind::Cable)
            cableRow = r;
    ASSERT_GE(cableRow, 0);
    const auto [cableTitle, cableRows] = Menu(cableRow);
    EXPECT_EQ(cableTitle, wxT("Cable options"));
    // A cable is offered use and exclude whatever its electrodes' states, but no clear of its own.
    EXPECT_EQ(cableRows, WithBulk({use, exclude}));
    EXPECT_EQ(Menu(0).second, kBulk); // the spread's row
}

TEST_F(ElectrodeTableTest, ActionsSetTheStatesAndTheTableFollows)
{
    MakeInstrument(true);
    if (HasFatalFailure())
        return;
    Show();
    std::vector<Electrode*> all = Electrodes();
    // Every test result against every exclude state, over the first 25.
    auto preset = [&] {
        // The result is i % 5 and the state i / 5 % 4. For i = 13 that is result 3 with state 2.
        // The first 20 cover every pair; 20 to 24 come round to state 0 again. Later electrodes
        // are OK and normal.
        for (size_t i = 0; i < all.size(); ++i) {
            all[i]->SetTestResult(i < 25 ? int(i % 5) : TEST_OK);
            all[i]->SetExclude(i < 25 ? int(i / 5 % 4) : EXCLUDE_NORMAL);
        }
    };
    // What each bulk rule leaves, from the result and the state before.
    struct Bulk {
        // The state function takes an electrode's result and state from before the command and
        // gives the state expected after it; resultsCleared says whether the result must drop to 0
        // too.
        int command;
        std::function<int(int result, int state)> state;
        bool resultsCleared;
    };
    // For result 3 with state 2 the first rule leaves state 1 and the second state 3, while result
    // 4 with state 2 keeps its 2 under both. The last two rules ignore what was there and differ
    // in whether results survive.
    const Bulk bulks[] = {
        {ElectrodeList::kUseBadExcludeFailCommand,
         [](int r, int s) { return r == 1 || r == 2 ? 3 : r == 3 ? 1 : s; }, false},
        {ElectrodeList::kExcludeAllBadAndFailCommand, [](int r, int s) { return r >= 1 && r <= 3 ? 3 : s; }, false},
        {ElectrodeList::kEnableAllCommand, [](int, int) { return 0; }, false},
        {ElectrodeList::kClearAllCommand, [](int, int) { return 0; }, true},
    };
    for (const Bulk& b : bulks) {
        SCOPED_TRACE(b.command);
        // Each command overwrites the states, so every round starts from the same preset, loaded
        // into the table before the menu opens.
        preset();
        list->LoadList();
        std::vector<std::pair<int, int>> before;
        for (Electrode* e : all)
            before.push_back({e->GetTestResult(), e->GetExclude()});
        // Row 5 is just a place to open the menu; the loop below checks every electrode in the
        // spread.
        Menu(5, b.command);
        for (size_t i = 0; i < all.size(); ++i) {
            // The electrodes have changed by the time Menu() returns. Only the table may lag, so
            // this needs no wait and the row texts further down do.
            EXPECT_EQ(all[i]->GetExclude(), b.state(before[i].first, before[i].second)) << i;
            EXPECT_EQ(all[i]->GetTestResult(), b.resultsCleared ? 0 : before[i].first) << i;
        }
        // The table loads again once the message has come back.
        Task* task = Instrument::Get().GetTask();
        const long row = RowOf(Kind::Electrode, all[0]->GetItemId());
        // Rows are looked up again on each try, because the reload may land between two tries.
        EXPECT_TRUE(Reloaded([&] {
            for (size_t i = 0; i < 25; ++i)
                if (list->GetItemText(RowOf(Kind::Electrode, all[i]->GetItemId()), 0) != all[i]->GetColumnData(0, task))
                    return false;
            return true;
        }));
        EXPECT_EQ(list->GetItemText(row, 3), all[0]->GetColumnData(3, task));
    }

    // One electrode: use, exclude and clear show at once.
    preset();
    // The preset changes the electrodes alone; this load brings the rows into step before single
    // commands are tried.
    list->LoadList();
    Electrode* e = all[2]; // no contact, normal
    const long row = RowOf(Kind::Electrode, e->GetItemId());
    Menu(row, ElectrodeList::kUseCommand);
    EXPECT_EQ(e->GetExclude(), EXCLUDE_USE_DESPITE_TEST);
    // Checked without Reloaded(): a command on one electrode has to show in its row as soon as the
    // menu has closed.
    EXPECT_EQ(list->GetItemText(row, 0), wxT("U"));
    Menu(row, ElectrodeList::kExcludeCommand);
    EXPECT_EQ(e->GetExclude(), EXCLUDE_BY_USER);
    EXPECT_EQ(list->GetItemText(row, 0), wxT("X"));
    Task* task = Instrument::Get().GetTask();
    // Kept from before the clear, so the last check of this block can prove that clearing changed
    // the resistance shown.
    const wxString ohmTested = list->GetItemText(row, 3);
    Menu(row, ElectrodeList::kClearCommand);
    EXPECT_EQ(e->GetExclude(), EXCLUDE_NORMAL);
    EXPECT_EQ(e->GetTestResult(), TEST_NOT_TESTED);
    EXPECT_EQ(list->GetItemText(row, 0), wxT(""));
    EXPECT_EQ(list->GetItemText(row, 3), e->GetColumnData(3, task));
    EXPECT_NE(list->GetItemText(row, 3), ohmTested);

    // A cable: every electrode directly under it, then a reload.
    long cableRow = -1;
    for (long r = 0; r < list->GetItemCount() && cableRow < 0; ++r)
        if (list->GetRowKey(r).kind == Kind::Cable)
            cableRow = r;
    ASSERT_GE(cableRow, 0);
    SpreadItem* cable = nullptr;
    const std::vector<SpreadItem*> items = Items();
    // The key's place leads from the row back to the item, as an index into Items().
    cable = items[size_t(list->GetRowKey(cableRow).place)];
    ASSERT_NE(dynamic_cast<Cable*>(cable), nullptr);
    ASSERT_NE(cable, nullptr);
    Menu(cableRow, ElectrodeList::kExcludeCommand);
    int underCable = 0;
    for (SpreadItem* child : cable->GetChildren())
        if (auto* ce = dynamic_cast<Electrode*>(child)) {
            ++underCable;
            EXPECT_EQ(ce->GetExclude(), EXCLUDE_BY_USER);
        }
    // Keeps the loop above from passing on a cable with no electrodes directly under it.
    EXPECT_GT(underCable, 0);
    Electrode* first = cable->GetFirstElectrode();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Reloaded([&] { return list->GetItemText(RowOf(Kind::Electrode, first->GetItemId()), 0) == wxT("X"); }));
}

TEST_F(ElectrodeTableTest, WithoutATaskTheTableStaysEmptyAndBulkChangesNothing)
{
    MakeInstrument(false);
    Show();
    EXPECT_EQ(list->GetItemCount(), 0);
    // The columns are there even with no rows to fill them.
    EXPECT_EQ(list->GetColumnCount(), 5);
    std::vector<int> rows;
    // Menu() would select a row first and there is none here, so the key goes straight to the
    // list.
    ModalScript script;
    script.Then([&](wxDialog& d) {
        rows = MenuRows(d);
        ChooseInMenu(d, ElectrodeList::kClearAllCommand);
    });
    script.Start();
    SendKey(list, WXK_F11);
    Settle();
    EXPECT_EQ(rows, kBulk);
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(ElectrodeTableTest, HelpAndTextsFitInEveryLanguage)
{
    MakeInstrument(false);
    Show();
    HelpShown shown;
    ModalScript script;
    script.Then([&](wxDialog& d) {
        shown = ReadHelp(d);
        d.EndModal(wxID_OK);
    });
    script.Start();
    SendKey(page, WXK_F9);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(shown.text.StartsWith(wxT("Electrodes|This tab provides")));
    EXPECT_NE(shown.text.Find(wxT("|TIP|The best results")), wxNOT_FOUND);
    EXPECT_NE(shown.text.Find(wxT("only possible to test contact resistance on C1 and C2.")), wxNOT_FOUND);
    ASSERT_GE(shown.pictures.size(), 2u);
    // The size check above keeps end() - 2 inside the vector. Only the last two pictures and their
    // order are fixed; others may come before them.
    EXPECT_EQ(std::vector<wxString>(shown.pictures.end() - 2, shown.pictures.end()),
              (std::vector<wxString>{zelART_HELP_ELECTRODES, zelART_HELP_CONTACT_RESISTANCE_QR}));
    EXPECT_EQ(list->GetOptionHelp().size(), 10u);

    for (const char* lang : kAllLanguages) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        // Created after the language is set, so its headings are in that language; the shown
        // page's list was built earlier.
        ElectrodeList fresh(Frame());
        wxClientDC dc(&fresh);
        dc.SetFont(fresh.GetFont());
        for (int col = 0; col < fresh.GetColumnCount(); ++col) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT);
            fresh.GetColumn(col, item);
            // The heading needs 8 pixels beyond its text: one 92 pixels wide fits a column of 100
            // or more.
            EXPECT_LE(dc.GetTextExtent(item.GetText()).x + 8, fresh.GetColumnWidth(col)) << item.GetText();
        }
        // The menu of an electrode row, every entry shown whole.
        OptMenu menu(&fresh, GetStr(strid::ELECTRODE_OPTIONS));
        // The three electrode commands and the four bulk ones together, the longest menu a row can
        // have.
        for (int id : {strid::USE, strid::EXCLUDE, strid::CLEAR, strid::USE_ALL_BAD_EXCLUDE_ALL_FAIL,
                       strid::EXCLUDE_ALL_BAD_AND_FAIL, strid::ENABLE_ALL, strid::CLEAR_ALL})
            menu.Append(id, GetStr(id));
        std::vector<std::string> clipped;
        ModalScript m;
        m.Then([&](wxDialog& d) {
            // Measured while the menu is open, since its entries must be laid out first.
            clipped = Clipped(&d);
            d.EndModal(wxID_CANCEL);
        });
        m.Start();
        menu.Popup();
        // The message after << is evaluated only on failure, when there is at least one entry, so
        // front() is never called on an empty vector.
        EXPECT_TRUE(clipped.empty()) << clipped.front();
        EXPECT_LE(menu.GetSize().x, 640);
        EXPECT_LE(menu.GetSize().y, 480);
    }
}

} // namespace
