// The electrode positions page on the simulated instrument: the VES task's
// user-selection entries, making one current (where the spread's electrodes
// then stand), creating, deleting and clearing entries, and the guard of a
// running measurement.

#include "tests/ui/measure_pages_fixture.h"

#include "measurement/spread_index.h"
#include "measurement/userselect.h"
#include "measurement/xml_protocol.h"
#include "ui/pages/measure/user_protocol_file.h"
#include "ui/pages/measure/userselect_dialogs.h"
#include "ui/pages/measure/userselect_table.h"

#include <tinyxml2.h>
#include <wx/stattext.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <limits>
#include <map>
#include <vector>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// One Select of a protocol file: its name and electrode -> X.
struct FileEntry {
    // The text that stands directly inside Select, ahead of its Move elements.
    wxString name;
    // These are grid values as the file has them; tests multiply them by the spacing to get
    // metres.
    std::map<int, double> x;
};

// The entries of the shipped protocol, read here with the XML library alone.
std::vector<FileEntry> ReadEntries(const std::string& path)
{
    std::vector<FileEntry> out;
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    // Each link of this chain is used without a null check, so the helper suits only files that
    // have a UserSelect part.
    const auto* select = doc.RootElement()->FirstChildElement("UserSelect")->FirstChildElement("Select");
    for (; select; select = select->NextSiblingElement("Select")) {
        FileEntry e;
        e.name = wxString::FromUTF8(select->GetText());
        // The electrode number is the Move's own text and the position its X child:
        // <Move>1<X>-10</X></Move> becomes x[1] = -10.
        for (const auto* m = select->FirstChildElement("Move"); m; m = m->NextSiblingElement("Move"))
            e.x[std::atoi(m->GetText())] = std::atof(m->FirstChildElement("X")->GetText());
        out.push_back(e);
    }
    return out;
}

// Each test starts with a VES task at a spacing of 2, the file's entries read apart from the
// program's own reader, and the page on the screen. Tests send keys to the list, answer the
// dialogs through scripts prepared beforehand, and then compare three views of the result: the
// list's rows, the task's selection and where the electrodes stand.
class ElectrodePositionsTest : public MeasurePageTest {
protected:
    void SetUp() override
    {
        MeasurePageTest::SetUp();
        // A skip in the base SetUp leaves only that function, so it has to be asked for again here
        // before a task is made.
        if (IsSkipped())
            return;
        ASSERT_EQ(MakeTask("ves_terminals.xml", "ves_schlumberger.xml"), "");
        {
            // The lock covers just the change of the spacing and is given back before the page is
            // built.
            InstrumentLocker lock(__FILE__, __LINE__);
            Instrument::Get().GetTask()->SetSpacing(WorldPoint(kSpacing, 1, 1));
        }
        entries = ReadEntries(xmlDir + "/ves_schlumberger.xml");
        // The deletion test needs four entries: it makes the third one current, then deletes one
        // before it, the current one and the last, and one must still remain.
        ASSERT_GT(entries.size(), 3u);
        page = Show(new UserSelectTablePage(NewCategory()));
        list = page->GetList();
    }

    // A factor other than 1 shows whether grid values and metres are mixed up: a grid X of 10 has
    // to come out as 20 m.
    static constexpr double kSpacing = 2.0;

    // Where electrode id stands now, in metres (infinity: remote).
    static double WorldX(int id)
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        Instrument& ins = Instrument::Get();
        IElectrode* e = ins.GetSpread()->FindElectrode(id);
        // A missing electrode gives NaN, which is equal to nothing, itself included, so a
        // comparison with it fails and cannot match by chance.
        if (!e)
            return std::nan("");
        const GridPoint g = e->GetGridPoint(false);
        // Infinity equals itself, so positions with remote electrodes can still be compared with
        // ==, whatever number the remote electrode carries.
        return g.remote ? std::numeric_limits<double>::infinity() : ins.GetTask()->GridToWorld(g).x;
    }
    // Electrodes 1 to 4 are the A, B, M and N of the create dialog, in that order. Tests take this
    // as a snapshot before a command and compare it exactly afterwards.
    static std::vector<double> Positions()
    {
        return {WorldX(1), WorldX(2), WorldX(3), WorldX(4)};
    }
    // This takes no lock itself, so the caller holds one for as long as it uses the reference. The
    // task must have a user selection, as the pointer is dereferenced unchecked.
    static UserSelection& Selection()
    {
        return *Instrument::Get().GetTask()->GetUserSelection();
    }
    // The name is handed out as a string of its own, so nothing refers to the entry once the lock
    // is gone. No current entry gives an empty name.
    wxString CurrentName()
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        UserSelectEntry* e = Selection().GetCurrent();
        return e ? e->name : wxString();
    }
    // Row 0 is the create row, so the entry with index k stands in row k + 1; the tests convert
    // between the two throughout.
    std::vector<wxString> RowTexts()
    {
        std::vector<wxString> texts;
        for (long r = 0; r < list->GetItemCount(); ++r)
            texts.push_back(list->GetItemText(r, 0));
        return texts;
    }
    // The rows drawn as the current one.
    std::vector<long> CurrentRows()
    {
        std::vector<long> rows;
        // The count starts at 1 to leave out the create row. All marked rows are collected, so
        // that two marks, or none, fail a test just as a wrong one does.
        for (long r = 1; r < list->GetItemCount(); ++r)
            if (RowImage(list, r) == list->GetCurrentImage())
                rows.push_back(r);
        return rows;
    }
    // A failed assertion in here leaves only this helper; the calling test goes on and reports its
    // own failures too.
    void Pick(long row)
    {
        list->SelectRow(row);
        Settle();
        ASSERT_EQ(list->GetFirstSelected(), row);
    }
    // Deletes through the confirmation dialog, with wxID_OK or wxID_CANCEL as the answer. The
    // script must be waiting before the key is sent, because a modal dialog holds up its caller
    // until it is answered.
    void Remove(long row, int answer)
    {
        Pick(row);
        // The name is read before the key, since afterwards the row may be gone or hold another
        // entry.
        const wxString name = list->GetItemText(row, 0);
        ModalScript script;
        script.Then([&](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), GetStr(strid::REMOVE_ELECTRODE_POSITION));
            EXPECT_EQ(static_cast<wxStaticText*>(d.FindWindow(RemoveElectrodeDialog::kTextId))->GetLabel(),
                      wxT("Remove: ") + name);
            Choose(d, answer);
        });
        script.Start();
        SendKey(list, WXK_ESCAPE);
        Settle();
        EXPECT_TRUE(script.Done());
    }

    // These stay as the file has them while tests change the list, so they serve as the expected
    // names and positions.
    std::vector<FileEntry> entries;
    UserSelectTablePage* page = nullptr;
    UserSelectList* list = nullptr;
};

} // namespace

TEST_F(ElectrodePositionsTest, ListsTheEntriesAndEnterPlacesTheElectrodesWhereTheEntrySays)
{
    EXPECT_EQ(page->GetId(), 7036);
    std::vector<wxString> wanted = {wxT("< Create Electrode Position >")};
    for (const FileEntry& e : entries)
        wanted.push_back(e.name);
    EXPECT_EQ(RowTexts(), wanted);
    // Making the task active applied the first entry.
    EXPECT_EQ(CurrentRows(), std::vector<long>{1});
    EXPECT_EQ(list->GetFirstSelected(), 1);
    EXPECT_TRUE(list->HasFocus() || wxWindow::FindFocus() == list);

    for (size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(entries[k].name.utf8_string());
        // Entry k is in row k + 1, behind the create row.
        Pick(long(k + 1));
        SendKey(list, WXK_RETURN);
        Settle();
        EXPECT_EQ(CurrentName(), entries[k].name);
        EXPECT_EQ(CurrentRows(), std::vector<long>{long(k + 1)});
        // An electrode missing from the entry makes at() throw, where [] would quietly add it with
        // an X of 0.
        for (int id = 1; id <= 4; ++id)
            EXPECT_DOUBLE_EQ(WorldX(id), entries[k].x.at(id) * kSpacing) << "electrode " << id;
    }
    // Enter on the row of the entry already current changes nothing.
    const std::vector<double> before = Positions();
    // The loop ended on the last entry, which is therefore both the selected row and the current
    // one.
    SendKey(list, WXK_RETURN);
    Settle();
    EXPECT_EQ(Positions(), before);
}

TEST_F(ElectrodePositionsTest, CreatesAnEntryFromTypedMetresInTheGridOfTheCurrentStation)
{
    // A station away from 0 makes the offset visible: grid 16 at spacing 2 is 32 m.
    const double station = 16;
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        const int id = Instrument::Get().GetProject()->InsertStation(survey->TaskId(), 0, GridPoint(station, 0, 0));
        ASSERT_GT(id, 0);
        // The station becomes active before the selection is applied, so that the electrodes stand
        // relative to it and the dialog opens with the shifted position expected below.
        MeasureMgr::MakeStationActive(id);
        MeasureMgr::MakeUserSelection();
    }
    const size_t count = entries.size();
    // The dialog opens with where A, B, M and N stand now.
    const double aNow = (entries[0].x.at(1) + station) * kSpacing;
    // Enter on row 0 opens the create dialog, where on an entry's row it would make that entry
    // current.
    Pick(0);
    ModalScript script;
    script.Then([&](wxDialog& d) {
        auto number = [&](int id) { return dynamic_cast<NumericSetting*>(d.FindWindow(id)); };
        auto choice = [&](int id) { return dynamic_cast<ChoiceSetting*>(d.FindWindow(id)); };
        EXPECT_EQ(d.GetTitle(), wxT("< Create Electrode Position >"));
        EXPECT_DOUBLE_EQ(number(MoveElectrodeDialog::kA)->GetValue(), aNow);
        EXPECT_EQ(choice(MoveElectrodeDialog::kBRemote)->GetSelectedClientDataAsInt(), 0);
        number(MoveElectrodeDialog::kA)->GetTextCtrl()->SetValue(wxT("0"));
        // The second choice makes B remote. A number is typed for it all the same, to see that it
        // is stored unconverted.
        choice(MoveElectrodeDialog::kBRemote)->SetSelection(1);
        number(MoveElectrodeDialog::kB)->GetTextCtrl()->SetValue(wxT("7"));
        number(MoveElectrodeDialog::kM)->GetTextCtrl()->SetValue(wxT("1"));
        choice(MoveElectrodeDialog::kNRemote)->SetSelection(1);
        number(MoveElectrodeDialog::kN)->GetTextCtrl()->SetValue(wxT("2"));
        Press(&d, WXK_F10, MoveElectrodeDialog::kListId);
    });
    script.Start();
    SendKey(list, WXK_RETURN);
    Settle();
    ASSERT_TRUE(script.Done());

    // The rows are the create row, the old entries and the new one, so the new one is in row count
    // + 1 and has the index count in the selection.
    ASSERT_EQ(list->GetItemCount(), long(count + 2));
    // A remote electrode appears in the name as R, without the number typed for it.
    EXPECT_EQ(list->GetItemText(long(count + 1), 0), wxT("A: 0.00 B: R M: 1.00 N: R"));
    EXPECT_EQ(CurrentRows(), std::vector<long>{long(count + 1)});
    EXPECT_EQ(CurrentName(), wxT("A: 0.00 B: R M: 1.00 N: R"));
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        const UserSelectEntry* e = Selection().GetEntry(count);
        ASSERT_EQ(e->actions.size(), 4u);
        // Metres / spacing, less the station's offset; remote ones keep what was typed.
        const double gridX[] = {0 / kSpacing - station, 7, 1 / kSpacing - station, 2};
        const bool remote[] = {false, true, false, true};
        for (int i = 0; i < 4; ++i) {
            const auto* move = dynamic_cast<const MoveElectrodeAction*>(e->actions[size_t(i)].get());
            ASSERT_NE(move, nullptr);
            EXPECT_EQ(move->electrode, i + 1);
            EXPECT_DOUBLE_EQ(move->position.x, gridX[i]) << i;
            EXPECT_EQ(move->position.remote, remote[i]) << i;
        }
    }
    // The spread stands there: the typed metres, remote electrodes far away.
    const std::vector<double> wantedX = {0.0, std::numeric_limits<double>::infinity(), 1.0,
                                          std::numeric_limits<double>::infinity()};
    // Exact comparison works since the values have no rounding: (-15.5 + 16) * 2 gives exactly 1
    // for M.
    EXPECT_EQ(Positions(), wantedX);

    // Escape cancels, and nothing is added.
    Pick(0);
    ModalScript cancel;
    cancel.Then([](wxDialog& d) { Press(&d, WXK_ESCAPE, MoveElectrodeDialog::kListId); });
    cancel.Start();
    SendKey(list, WXK_RETURN);
    Settle();
    EXPECT_TRUE(cancel.Done());
    // Still the count from the first creation, so the cancelled dialog left no row.
    EXPECT_EQ(list->GetItemCount(), long(count + 2));
}

TEST_F(ElectrodePositionsTest, DeletingKeepsTheCurrentEntryOrRewindsAndNeverMovesTheElectrodes)
{
    const size_t n = entries.size();
    // Row 3 is the third entry, which has entries on both sides, so the deletions below can hit
    // one before it, itself and one after it.
    Pick(3);
    SendKey(list, WXK_RETURN);
    Settle();
    ASSERT_EQ(CurrentName(), entries[2].name);
    // Every later step is compared with this one snapshot, even once another entry has become
    // current.
    const std::vector<double> placed = Positions();

    // Escape on the create row asks nothing.
    Pick(0);
    // The script has no steps because no dialog is expected to open.
    ModalScript none;
    none.Start();
    SendKey(list, WXK_ESCAPE);
    Settle();
    EXPECT_EQ(list->GetItemCount(), long(n + 1));

    // The cases run in order on one list, so each row number means the list as the cases before
    // have left it.
    struct Row {
        const char* what;
        long row;
        int answer;
        wxString currentAfter;
        // Entries without the create row, so the list shows one row more.
        size_t countAfter;
    };
    // With four entries: deleting row 1 moves the current third entry from row 3 to row 2.
    // Deleting row 2 then makes the second entry current, now in row 1. Two entries remain, so the
    // last row is n - 2 = 2, and deleting it leaves one.
    const Row rows[] = {
        {"cancelled", 1, wxID_CANCEL, entries[2].name, n},
        {"an earlier entry", 1, wxID_OK, entries[2].name, n - 1},
        {"the current entry", 2, wxID_OK, entries[1].name, n - 2},
        {"the last entry", long(n - 2), wxID_OK, entries[1].name, n - 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Remove(r.row, r.answer);
        EXPECT_EQ(size_t(list->GetItemCount()), r.countAfter + 1);
        EXPECT_EQ(CurrentName(), r.currentAfter);
        // Exactly one current row must exist before the first element is used below.
        ASSERT_EQ(CurrentRows().size(), 1u);
        EXPECT_EQ(list->GetItemText(CurrentRows()[0], 0), r.currentAfter);
        // The current entry's row is the selected one after a deletion.
        if (r.answer == wxID_OK)
            EXPECT_EQ(list->GetFirstSelected(), CurrentRows()[0]);
        // After the current entry is deleted another one is marked as current, yet the electrodes
        // keep the place of the deleted one until an entry is chosen with Enter.
        EXPECT_EQ(Positions(), placed);
    }
    // Clearing removes every entry and moves nothing either.
    ModalScript clear;
    // Clearing has no key of its own here: F11 opens the save dialog, and the clear command is
    // chosen in it.
    clear.Then([](wxDialog& d) {
        EXPECT_EQ(d.GetTitle(), GetStr(strid::SAVE_ELECTRODE_POSITIONS));
        Choose(d, SaveDialog::kClearListId);
    });
    clear.Start();
    SendKey(list, WXK_F11);
    Settle();
    EXPECT_TRUE(clear.Done());
    EXPECT_EQ(RowTexts(), std::vector<wxString>{wxT("< Create Electrode Position >")});
    EXPECT_EQ(Positions(), placed);
}

TEST_F(ElectrodePositionsTest, WhileMeasuringTheFourCommandsShowTheMessageAndChangeNothing)
{
    // The flag is set after SetUp, so the task and the page were made while nothing was measuring.
    measuring.running = true;
    const std::vector<wxString> rowsBefore = RowTexts();
    const std::vector<double> placed = Positions();
    struct Command {
        const char* what;
        long row;
        int key;
        // Clearing passes through the save dialog first, so its script has one step more before
        // the message appears.
        bool throughSaveDialog;
    };
    // The row for select must not be the current row 1, where Enter would change nothing even
    // without a measurement. Delete uses WXK_CANCEL here, while the other tests send WXK_ESCAPE.
    const Command commands[] = {
        {"select", 2, WXK_RETURN, false},
        {"create", 0, WXK_RETURN, false},
        {"delete", 2, WXK_CANCEL, false},
        {"clear", 1, WXK_F11, true},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.what);
        Pick(c.row);
        DialogSteps script;
        if (c.throughSaveDialog)
            script.Then([](wxDialog& d) { Choose(d, SaveDialog::kClearListId); });
        script.Then([](wxDialog& d) {
            EXPECT_EQ(d.GetTitle(), GetStr(strid::ERROR_MEASUREMENT_RUNNING_DIALOG_TITLE));
            d.EndModal(wxID_OK);
        });
        script.Start();
        SendKey(list, c.key);
        Settle();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(RowTexts(), rowsBefore);
        // SetUp left the first entry current, and a refused command must not change that.
        EXPECT_EQ(CurrentName(), entries[0].name);
        EXPECT_EQ(Positions(), placed);
    }
}

TEST_F(ElectrodePositionsTest, RefreshesOnAnalysisReadyAndTheHintsStandAboveTheList)
{
    std::vector<wxString> hints;
    for (wxWindow* w : page->GetChildren())
        if (auto* t = wxDynamicCast(w, wxStaticText))
            if (t->GetScreenPosition().y < list->GetScreenPosition().y)
                hints.push_back(t->GetLabel());
    EXPECT_NE(std::find(hints.begin(), hints.end(), GetStr(strid::OPT_SAVE_OR_CLEAR)), hints.end());
    EXPECT_NE(std::find(hints.begin(), hints.end(), GetStr(strid::C_DELETE_AN_ENTRY)), hints.end());
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        // The entry is removed behind the page's back, so the list still shows it until the page
        // is told to refresh.
        Selection().RemoveAt(1);
    }
    page->OnAnalysisReady(0);
    // One entry less and the create row more make the row count equal to the number of entries in
    // the file.
    EXPECT_EQ(size_t(list->GetItemCount()), entries.size());
}

// It builds on the plain page fixture, because the SetUp of ElectrodePositionsTest insists on a
// protocol with entries.
class NoUserSelectionTest : public MeasurePageTest {};

TEST_F(NoUserSelectionTest, ATaskWithoutAUserSelectionPartHasNoRowsAndGetsNoFile)
{
    ASSERT_EQ(MakeTask("line64_internal.xml", "line64_wenner.xml"), "");
    auto* page = Show(new UserSelectTablePage(NewCategory()));
    UserSelectList* list = page->GetList();
    // Not even the create row is there, so neither Enter nor Escape has a row to act on.
    EXPECT_EQ(list->GetItemCount(), 0);
    ModalScript none;
    none.Start();
    SendKey(list, WXK_RETURN);
    SendKey(list, WXK_ESCAPE);
    Settle();
    EXPECT_EQ(list->GetItemCount(), 0);
    // Saving asks for the name, then writes nothing.
    ModalScript save;
    save.Then([](wxDialog& d) {
        // The name typed here decides the file looked for at the end, wenner.xml in the same
        // folder.
        dynamic_cast<TextSetting*>(d.FindWindow(SaveDialog::kNameId))->SetValue(wxT("wenner"));
        Choose(d, wxID_OK);
    });
    save.Start();
    SendKey(list, WXK_F11);
    Settle();
    EXPECT_TRUE(save.Done());
    EXPECT_FALSE(std::filesystem::exists(xmlDir + "/wenner.xml"));
}

// ---- The user protocol file -------------------------------------------------------

namespace {

// Adds the create, clear and save steps as helpers that go through the real dialogs, and collects
// the questions asked on the way, so that tests can compare the written file with what was typed.
class UserProtocolFileTest : public ElectrodePositionsTest {
protected:
    void SetUp() override
    {
        ElectrodePositionsTest::SetUp();
        // A failed assertion in the base SetUp returns only from there, so the failure is asked
        // for as well as the skip before the task is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        InstrumentLocker lock(__FILE__, __LINE__);
        // At spacing 1 with no station offset, typed metres and the grid values in the file are
        // the same numbers: -10 typed is -10 written.
        Instrument::Get().GetTask()->SetSpacing(WorldPoint(1, 1, 1));
    }
    // An entry through the create dialog.
    void Create(double a, double b, double m, double n)
    {
        Pick(0);
        ModalScript script;
        script.Then([=](wxDialog& d) {
            const std::pair<int, double> rows[] = {{MoveElectrodeDialog::kA, a},
                                                   {MoveElectrodeDialog::kB, b},
                                                   {MoveElectrodeDialog::kM, m},
                                                   {MoveElectrodeDialog::kN, n}};
            // FromCDouble writes a decimal point whatever the locale. The remote choices are left
            // as the dialog opens them.
            for (const auto& [id, v] : rows)
                dynamic_cast<NumericSetting*>(d.FindWindow(id))->GetTextCtrl()->SetValue(wxString::FromCDouble(v));
            Press(&d, WXK_F10, MoveElectrodeDialog::kListId);
        });
        script.Start();
        SendKey(list, WXK_RETURN);
        Settle();
        EXPECT_TRUE(script.Done());
    }
    // Takes out the shipped protocol's entries too, so that a file saved afterwards holds just
    // what the test creates.
    void ClearList()
    {
        ModalScript script;
        script.Then([](wxDialog& d) { Choose(d, SaveDialog::kClearListId); });
        script.Start();
        SendKey(list, WXK_F11);
        Settle();
        EXPECT_TRUE(script.Done());
    }
    // F11, the name, Save; then the answers to the questions that follow.
    void Save(const wxString& name, std::vector<int> answers = {})
    {
        DialogSteps script;
        script.Then([name](wxDialog& d) {
            // The name field opens with the task's name at every save, also after an earlier save
            // under another name.
            EXPECT_EQ(dynamic_cast<TextSetting*>(d.FindWindow(SaveDialog::kNameId))->GetStringValue(),
                      TaskName()); // the task's name
            dynamic_cast<TextSetting*>(d.FindWindow(SaveDialog::kNameId))->SetValue(name);
            Choose(d, wxID_OK);
        });
        // Each answer belongs to one further dialog, in the order they open. An empty list means
        // that no question is expected after the name.
        for (int answer : answers)
            script.Then([this, answer](wxDialog& d) {
                asked.push_back(d.GetTitle() + wxT("|") + LabelsOf(&d));
                d.EndModal(answer);
            });
        script.Start();
        SendKey(list, WXK_F11);
        Settle();
        EXPECT_TRUE(script.Done());
    }
    static wxString TaskName()
    {
        InstrumentLocker lock(__FILE__, __LINE__);
        return Instrument::Get().GetTask()->GetName();
    }
    // Goes down the window tree and joins the static texts, each closed by a semicolon, with a
    // window's own text ahead of those of its children.
    static wxString LabelsOf(wxWindow* w)
    {
        wxString all;
        for (wxWindow* c : w->GetChildren()) {
            if (auto* t = wxDynamicCast(c, wxStaticText))
                all += t->GetLabel() + wxT(";");
            all += LabelsOf(c);
        }
        return all;
    }
    // One string per question, as title|text;text; and so on. It grows over all saves of a test,
    // so an index counts from the test's start.
    std::vector<wxString> asked;
};

// Compared byte for byte, so spacing and the missing line end after Protocol count. Names have two
// decimals, as in -10.00, while the X values are written short, as -10.
const char kVes1[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<Protocol><Name>ves1</Name><Arraycode>7</Arraycode><SpreadFile>ves_terminals.xml</SpreadFile><UserSelect>"
    "<Select>A: -10.00 B: 10.00 M: -1.00 N: 1.00<Move>1<X>-10</X></Move><Move>2<X>10</X></Move>"
    "<Move>3<X>-1</X></Move><Move>4<X>1</X></Move></Select>"
    "<Select>A: -20.00 B: 20.00 M: -2.00 N: 2.00<Move>1<X>-20</X></Move><Move>2<X>20</X></Move>"
    "<Move>3<X>-2</X></Move><Move>4<X>2</X></Move></Select>"
    "</UserSelect><Sequence><Measure><Tx>1 2</Tx><Rx>3 4</Rx></Measure></Sequence></Protocol>";

} // namespace

TEST_F(UserProtocolFileTest, TwoEntriesSavedAsVes1GiveTheFileByteForByteAndTheNewTaskListOffersIt)
{
    ClearList();
    Create(-10, 10, -1, 1);
    Create(-20, 20, -2, 2);
    Save(wxT("ves1"));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(ReadWholeFile(xmlDir + "/ves1.xml"), kVes1);

    // The program's own reader.
    XMLProtocol back(wxString::FromUTF8(xmlDir + "/ves1.xml"));
    ASSERT_TRUE(back.Init());
    EXPECT_EQ(back.GetArrayCode(), 7);
    ASSERT_NE(back.GetUserSelection(), nullptr);
    // The count is asserted before entry 1 is fetched, since the checks below use it without a
    // null check.
    ASSERT_EQ(back.GetUserSelection()->GetCount(), 2u);
    EXPECT_EQ(back.GetUserSelection()->GetEntry(1)->name, wxT("A: -20.00 B: 20.00 M: -2.00 N: 2.00"));
    const double x[] = {-20, 20, -2, 2};
    for (int i = 0; i < 4; ++i) {
        const auto* move =
            dynamic_cast<const MoveElectrodeAction*>(back.GetUserSelection()->GetEntry(1)->actions[size_t(i)].get());
        EXPECT_EQ(move->electrode, i + 1);
        EXPECT_DOUBLE_EQ(move->position.x, x[i]);
        EXPECT_FALSE(move->position.remote);
    }
    // What the new-task dialog lists for the spread.
    spdb_reload();
    SpdbList protocols;
    // The list is asked for by spread, and ves1.xml belongs to it through its SpreadFile element,
    // which names ves_terminals.xml.
    spdb_list_protocols(spdb_find_spread(wxString::FromUTF8(xmlDir + "/ves_terminals.xml")), protocols);
    bool listed = false;
    for (const auto& [name, id] : protocols) {
        wxString file;
        // The slash in the ending keeps a longer name such as myves1.xml from matching, and the
        // file is looked at only if the lookup succeeded.
        listed |= spdb_get_protocol_file(id, file) && file.EndsWith(wxT("/ves1.xml"));
    }
    EXPECT_TRUE(listed);
}

TEST_F(UserProtocolFileTest, OverwritingAsksFirstAndNoKeepsTheOldBytes)
{
    ClearList();
    Create(-10, 10, -1, 1);
    Create(-20, 20, -2, 2);
    Save(wxT("ves1"));
    // A third entry makes the list differ from the file; otherwise the old bytes would prove
    // nothing about the answer No.
    Create(-30, 30, -3, 3);
    Save(wxT("ves1"), {wxID_NO});
    ASSERT_EQ(asked.size(), 1u);
    wxString question = asked[0];
    // The message may be broken into lines to fit the dialog, so line breaks become blanks before
    // the comparison.
    question.Replace(wxT("\n"), wxT(" "));
    EXPECT_TRUE(question.StartsWith(wxT("File exists|File ves1 already exists, overwrite?;"))) << question;
    EXPECT_EQ(ReadWholeFile(xmlDir + "/ves1.xml"), kVes1);
    Save(wxT("ves1"), {wxID_YES});
    EXPECT_NE(ReadWholeFile(xmlDir + "/ves1.xml").find("<Move>1<X>-30</X></Move>"), std::string::npos);
    // No temporary file stays behind.
    EXPECT_FALSE(std::filesystem::exists(xmlDir + "/ves1.xml.new"));

    // A name with an ampersand (which the keypad's keyboard does not type):
    // escaped in the file, kept in the file name.
    EXPECT_TRUE(list->WriteUserProtocol(wxT("R&D")));
    // The ampersand has to be escaped in XML text, but the file name takes it as it is.
    EXPECT_NE(ReadWholeFile(xmlDir + "/R&D.xml").find("<Name>R&amp;D</Name>"), std::string::npos);
}

TEST_F(UserProtocolFileTest, NamesThatAreNoPlainFileNameOrASpreadAreRefusedWithAMessage)
{
    const std::string spreadBytes = ReadWholeFile(xmlDir + "/ves_terminals.xml");
    // A default iterator marks the end, so this counts the folder's entries; the same count at the
    // end shows that no refused name left a file.
    const auto before = std::distance(std::filesystem::directory_iterator(xmlDir), {});
    // The cases are an empty name, the two dot names, names with a slash, one with a control
    // character, and the name of the spread file, which a protocol saved as ves_terminals would
    // replace.
    for (const wxString& name : {wxString(), wxString(wxT(".")), wxString(wxT("..")), wxString(wxT("../up")),
                                wxString(wxT("a/b")), wxString(wxT("tab\there")), wxString(wxT("ves_terminals"))}) {
        SCOPED_TRACE(name.utf8_string());
        ModalScript script;
        script.Then([&](wxDialog& d) {
            wxString shown = LabelsOf(&d);
            shown.Replace(wxT("\n"), wxT(" "));
            EXPECT_TRUE(shown.StartsWith(FormatStr(strid::PROTOCOL_NAME_REFUSED_XX, wxT("name"), name) + wxT(";")))
                << shown;
            d.EndModal(wxID_OK);
        });
        // The message opens inside the call below, so the script that closes it must already be
        // running.
        script.Start();
        EXPECT_FALSE(list->WriteUserProtocol(name));
        Settle();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(ReadWholeFile(xmlDir + "/ves_terminals.xml"), spreadBytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(xmlDir), {}), before);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/up.xml"));
}

TEST_F(UserProtocolFileTest, AFullMediumKeepsTheOldFileAndShowsWhyWithThePath)
{
    // The first save runs without a limit and asks nothing, so that there is an old file to keep.
    Save(wxT("full"));
    const std::string old = ReadWholeFile(xmlDir + "/full.xml");
    // The old file is over twice the limit of 100 bytes set below, and the new text has one entry
    // more, so writing it is bound to fail.
    ASSERT_GT(old.size(), 200u);
    Create(-10, 10, -1, 1);
    // The medium takes 100 bytes more of any file.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default the signal for a file over the limit ends the process. With it ignored, the write
    // returns an error the program can report.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // The copy keeps the hard limit; lowering only the soft one lets it be raised again later
    // without special rights.
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Yes answers the question about overwriting, and OK closes the message about the failed
    // write.
    Save(wxT("full"), {wxID_YES, wxID_OK});
    // The limit holds for the whole process, so it is lifted before any check runs, as a failed
    // assertion would leave the function.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[1].Contains(wxString::FromUTF8(xmlDir + "/full.xml"))) << asked[1];
    EXPECT_TRUE(asked[1].StartsWith(wxString(GetStr(strid::SAVE_ELECTRODE_POSITIONS)) + wxT("|The protocol file could not")));
    EXPECT_EQ(ReadWholeFile(xmlDir + "/full.xml"), old);
    EXPECT_FALSE(std::filesystem::exists(xmlDir + "/full.xml.new"));
}

// Works on a selection built by hand, without task, page or screen, so it can hold names and
// heights that the create dialog does not offer.
TEST(UserProtocolText, RemoteFlagsHeightsAndBlankNamesReadBackThroughTheProtocolReader)
{
    UserSelection selection;
    auto pole = std::make_unique<UserSelectEntry>();
    pole->name = wxT("pole <dipole> \"1\" 'x'");
    pole->actions.push_back(std::make_unique<MoveElectrodeAction>(1, WorldPoint(-2.5, 0, 0)));
    // The last argument marks the electrode as remote; its 40 must survive next to the flag.
    pole->actions.push_back(std::make_unique<MoveElectrodeAction>(2, WorldPoint(40, 0, 0, true)));
    pole->actions.push_back(std::make_unique<MoveElectrodeAction>(3, WorldPoint(0.1, 3, -1.25)));
    selection.AddEntry(std::move(pole));
    auto blank = std::make_unique<UserSelectEntry>();
    blank->name = wxT("  ");
    // A third has no exact decimal form, so it tests whether enough digits are written to read the
    // same value back.
    blank->actions.push_back(std::make_unique<MoveElectrodeAction>(4, WorldPoint(1.0 / 3, 0, 0)));
    selection.AddEntry(std::move(blank));

    std::string text;
    ASSERT_TRUE(BuildUserProtocolText(wxT("p"), 3, wxT("s.xml"), selection, &text));
    // Y, Z and Remote appear only where they differ from zero or false, so the first Move has X
    // alone. The blank name starts with a character reference, since an XML reader may drop text
    // made of plain blanks.
    EXPECT_NE(text.find("<Select>pole &lt;dipole&gt; &quot;1&quot; &apos;x&apos;<Move>1<X>-2.5</X></Move>"
                        "<Move>2<X>40</X><Remote>1</Remote></Move><Move>3<X>0.1</X><Y>3</Y><Z>-1.25</Z></Move>"
                        "</Select><Select>&#32; <Move>4<X>0.3333333333333333</X></Move></Select>"),
              std::string::npos)
        << text;
    // A text the file cannot hold writes nothing.
    std::string untouched = "old";
    // 0xD800 is half of a surrogate pair and no character by itself, and 0x1B is a control
    // character that XML 1.0 does not allow.
    for (wxUint32 bad : {0xD800u, 0x1Bu}) {
        wxString broken(wxT("x"));
        broken += wxUniChar(bad);
        EXPECT_FALSE(BuildUserProtocolText(broken, 3, wxT("s.xml"), selection, &untouched)) << bad;
        // The output is left alone on failure, so a caller never gets half a text.
        EXPECT_EQ(untouched, "old");
    }

    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/korvalin_userprotocol_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::string error;
    ASSERT_TRUE(ReplaceFileContents(dir + "/p.xml", text, &error)) << error;

    // Parsed here with the XML library alone...
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile((dir + "/p.xml").c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* second =
        doc.RootElement()->FirstChildElement("UserSelect")->FirstChildElement("Select")->NextSiblingElement("Select");
    // Both blanks are back: the first from the reference, the second as plain text behind it.
    EXPECT_STREQ(second->GetText(), "  ");
    // ... and by the program's protocol reader.
    XMLProtocol back(wxString::FromUTF8(dir + "/p.xml"));
    ASSERT_TRUE(back.Init());
    EXPECT_EQ(back.GetArrayCode(), 3);
    UserSelection* read = back.GetUserSelection();
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetCount(), 2u);
    EXPECT_EQ(read->GetEntry(0)->name, wxT("pole <dipole> \"1\" 'x'"));
    EXPECT_EQ(read->GetEntry(1)->name, wxT("  "));
    // One expected move, found by the index of its entry and of the action inside it.
    struct Want {
        size_t entry, action;
        int electrode;
        double x, y, z;
        bool remote;
    };
    // Heights left out of the file must read back as 0 and a missing flag as not remote, so these
    // rows repeat the moves built at the top.
    for (const Want& w : {Want{0, 0, 1, -2.5, 0, 0, false}, Want{0, 1, 2, 40, 0, 0, true},
                          Want{0, 2, 3, 0.1, 3, -1.25, false}, Want{1, 0, 4, 1.0 / 3, 0, 0, false}}) {
        const auto* m = dynamic_cast<const MoveElectrodeAction*>(read->GetEntry(w.entry)->actions[w.action].get());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->electrode, w.electrode);
        EXPECT_DOUBLE_EQ(m->position.x, w.x);
        EXPECT_DOUBLE_EQ(m->position.y, w.y);
        EXPECT_DOUBLE_EQ(m->position.z, w.z);
        EXPECT_EQ(m->position.remote, w.remote);
    }
    std::filesystem::remove_all(dir);
}
