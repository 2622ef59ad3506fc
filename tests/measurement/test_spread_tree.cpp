// The spread tree: electrodes and cables filled from XML elements, the
// per-electrode rules the test, the protocol walk and the tables rely on.

#include <memory>

#include "core/autodisp.h"
#include "core/str_mgr.h"
#include "measurement/electrode.h"
#include "spread_test_util.h"
#include "support/log_capture.h"

namespace korvalin::test {
namespace {

// Loads the given child elements into a default electrode, so whatever the XML leaves out shows
// the constructor's value.
std::unique_ptr<Electrode> ElectrodeFrom(const std::string& inner)
{
    auto e = std::make_unique<Electrode>();
    LoadElement(*e, "<Electrode>" + inner + "</Electrode>");
    return e;
}

// An electrode as the loader would make it, on switch kind and address.
std::unique_ptr<Electrode> Wired(int kind, int address, int id = 7)
{
    // The id defaults to 7 because an electrode with id -1 is refused for each dipole role, which
    // would hide the rule under test. The position is an ordinary one, not remote.
    auto e = std::make_unique<Electrode>(id, GridPoint(1, 0, 0));
    e->SetSwitchAddress(SwitchAddress(kind, address, -1));
    return e;
}

TEST(SpreadElectrode, CoordinatesDecideWhetherItIsRemote)
{
    // One coordinate element is enough to make the electrode positioned, with the missing ones at
    // 0. Without any, it stays remote.
    struct Case {
        const char* xml;
        double x, y, z;
        bool remote;
    } cases[] = {
        {"<Id>1</Id>", 0, 0, 0, true},
        {"<Id>1</Id><X>4</X>", 4, 0, 0, false},
        {"<Y>2.5</Y>", 0, 2.5, 0, false},
        {"<Z>-3</Z>", 0, 0, -3, false},
        {"<X>1</X><Y>2</Y><Z>3</Z>", 1, 2, 3, false},
        {"<X>abc</X>", 0, 0, 0, false},   // a number element without a number still positions it
        {"<X>12m</X>", 12, 0, 0, false},  // its leading number
        {"<X>1e999</X>", 0, 0, 0, false},  // no infinite positions
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto e = ElectrodeFrom(c.xml);
        ExpectGrid(e->GetGridPoint(true), c.x, c.y, c.z, c.remote);
        // Loading sets the current position and the one kept for undo alike, so both are compared
        // with the same values.
        ExpectGrid(e->GetLoadedPosition(), c.x, c.y, c.z, c.remote);
    }
}

TEST(SpreadElectrode, UsageTable)
{
    // Transmit follows from the letters tx anywhere in the text and in any case, so ATXB counts.
    // Receive stays true in each row, even for TX or none.
    struct Case {
        const char* usage;
        bool transmit, receive;
    } cases[] = {
        {"TX", true, true}, {"rx", false, true}, {"", false, true},   {"Tx Rx", true, true},
        {"RX", false, true}, {"none", false, true}, {"ATXB", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        auto e = ElectrodeFrom(std::string("<Usage>") + c.usage + "</Usage>");
        EXPECT_EQ(e->CanTransmit(), c.transmit);
        EXPECT_EQ(e->CanReceive(), c.receive);
    }
    // Usage never takes the potential role away once the electrode has it.
    auto e = std::make_unique<Electrode>();
    // Receive is switched off before loading, to show that loading a usage does not switch it back
    // on either.
    e->SetReceive(false);
    LoadElement(*e, "<Electrode><Usage>tx</Usage></Electrode>");
    EXPECT_FALSE(e->CanReceive());
}

TEST(SpreadElectrode, SwitchAndIdFieldsAndDefaults)
{
    // An empty element shows the defaults: id -1 and switch kind 1 without an address, but both
    // roles allowed.
    auto plain = ElectrodeFrom("");
    EXPECT_EQ(plain->GetItemId(), -1);
    EXPECT_EQ(plain->GetSwitchAddress(), SwitchAddress(1, -1, -1, 0, 0, true));
    EXPECT_TRUE(plain->CanTransmit());
    EXPECT_TRUE(plain->CanReceive());

    // The numbers are deliberately untidy: 12.9 loses its fraction, and 77x keeps its leading
    // digits.
    auto e = ElectrodeFrom("<Id>12.9</Id><Name>E12</Name><SwitchId>2</SwitchId><SwitchAddress>77x</SwitchAddress>");
    EXPECT_EQ(e->GetItemId(), 12);  // truncated toward zero
    EXPECT_EQ(e->GetName(), wxT("E12"));
    EXPECT_EQ(e->GetSwitchAddress().m_kind, 2);
    EXPECT_EQ(e->GetSwitchAddress().m_address, 77);
    EXPECT_EQ(ElectrodeFrom("<Id>-4.7</Id>")->GetItemId(), -4);
    EXPECT_EQ(ElectrodeFrom("<Id>1e20</Id>")->GetItemId(), INT_MAX);  // saturates, never wraps
}

TEST(SpreadElectrode, UnknownElementIsReportedAndTheRestLoads)
{
    auto e = std::make_unique<Electrode>();
    {
        // The capture lasts only for this block, so the text has to be read before the block
        // closes.
        korvalin::test::LogCapture err;
        // The unknown element stands between two known ones, so the checks on the id and on X show
        // that loading goes on after it.
        LoadElement(*e, "<Electrode><Id>3</Id><Colour>red</Colour><X>5</X></Electrode>");
        EXPECT_NE(err.Text().find("Invalid element: Colour\n"), std::string::npos);
    }
    EXPECT_EQ(e->GetItemId(), 3);
    ExpectGrid(e->GetGridPoint(true), 5, 0, 0);
}

TEST(SpreadElectrode, OkAsUsableAsAndNeedsTestTruthTables)
{
    // kind, address, transmit, exclude, result, uses -> IsOkAs(1..4), IsUsableAs(1..4), NeedsTest
    struct Case {
        const char* what;
        // Kinds 1 and 2 are switched electrodes that can take any of the four roles. With kind 0
        // the address itself is the role, so address 2 fits role 2 only.
        int kind, address;
        bool transmit;
        // Exclude is 0 for no choice, 1 for use, 2 for excluded by the user and 3 for excluded by
        // the test. Result is 0 for untested and then rises from fatal, 1, to OK, 4.
        int exclude, result;
        // How often the electrode is used as a current (AB) and as a potential (MN) electrode.
        unsigned ab, mn;
        // Takes test result and exclusion into account. Results 1 and 2 rule the electrode out
        // unless exclude is 1, while a bad contact, 3, still passes.
        bool okAs[4];
        // Looks at the wiring and the transmit role, not at test results or exclusion: the fatal
        // and the excluded rows keep all four roles. Without transmit even the potential roles are
        // refused, unlike in okAs.
        bool usableAs[4];
        // The rows that need a test are all used for current and not settled yet. A bad contact is
        // tested again, whereas with exclude 1 a single result, even a failed one, is enough.
        bool needsTest;
    } cases[] = {
        {"board electrode, used, untested", 1, 5, true, 0, 0, 1, 0, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
        {"board electrode, unused", 1, 5, true, 0, 0, 0, 0, {1, 1, 1, 1}, {1, 1, 1, 1}, false},
        {"potential only", 1, 5, false, 0, 0, 0, 2, {0, 0, 1, 1}, {0, 0, 0, 0}, false},
        {"tested OK", 2, 9, true, 0, 4, 1, 1, {1, 1, 1, 1}, {1, 1, 1, 1}, false},
        {"bad contact", 1, 5, true, 0, 3, 1, 0, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
        {"no contact", 1, 5, true, 0, 2, 1, 0, {0, 0, 0, 0}, {1, 1, 1, 1}, true},
        {"fatal", 1, 5, true, 0, 1, 1, 0, {0, 0, 0, 0}, {1, 1, 1, 1}, true},
        {"excluded by user", 1, 5, true, 2, 0, 1, 0, {0, 0, 0, 0}, {1, 1, 1, 1}, false},
        {"excluded by test", 1, 5, true, 3, 2, 1, 0, {0, 0, 0, 0}, {1, 1, 1, 1}, false},
        {"use despite test, untested", 1, 5, true, 1, 0, 1, 0, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
        // "Use" is kept whatever the test said: the electrode stays in its dipoles.
        {"use despite failed test", 1, 5, true, 1, 2, 1, 0, {1, 1, 1, 1}, {1, 1, 1, 1}, false},
        {"use despite fatal test", 1, 5, true, 1, 1, 1, 0, {1, 1, 1, 1}, {1, 1, 1, 1}, false},
        {"use despite failed test, potential only", 1, 5, false, 1, 2, 0, 1, {0, 0, 1, 1}, {0, 0, 0, 0}, false},
        {"no address", 1, -1, true, 0, 0, 1, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, false},
        {"terminal C1", 0, 1, true, 0, 0, 1, 0, {1, 0, 0, 0}, {1, 0, 0, 0}, true},
        {"terminal C2", 0, 2, true, 0, 0, 1, 0, {0, 1, 0, 0}, {0, 1, 0, 0}, true},
        {"terminal P1", 0, 3, true, 0, 0, 0, 1, {0, 0, 1, 0}, {0, 0, 1, 0}, false},
        {"terminal P2", 0, 4, true, 0, 0, 0, 1, {0, 0, 0, 1}, {0, 0, 0, 1}, false},
        {"logging probe", 3, 1, true, 0, 0, 1, 1, {1, 1, 1, 1}, {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = Wired(c.kind, c.address);
        e->SetTransmit(c.transmit);
        e->SetExclude(c.exclude);
        e->SetTestResult(c.result);
        e->SetUsage(c.ab, c.mn);
        // Roles count from 1 and the arrays from 0. The terminal rows give the order: C1, C2, P1,
        // P2.
        for (int role = 1; role <= 4; ++role) {
            EXPECT_EQ(e->IsOkAs(role), c.okAs[role - 1]) << "IsOkAs(" << role << ")";
            EXPECT_EQ(e->IsUsableAs(role), c.usableAs[role - 1]) << "IsUsableAs(" << role << ")";
        }
        EXPECT_EQ(e->NeedsTest(), c.needsTest);
    }
    // An electrode without an id is never placed in a dipole.
    EXPECT_FALSE(Wired(1, 5, -1)->IsOkAs(3));
}

TEST(SpreadElectrode, ExcludedAndResolved)
{
    // Exclude 0 with result 2 is excluded only while the test counts. Exclude 1 overrides the same
    // result, and exclude 2 or 3 holds even when the test is ignored. Resolved means no further
    // test is wanted: with exclude 0 that takes result 4, with exclude 1 any result but 0.
    struct Case {
        int exclude, result;
        bool excluded, excludedIgnoringTest, resolved;
    } cases[] = {
        {0, 0, false, false, false}, {0, 4, false, false, true}, {0, 3, false, false, false},
        {0, 2, true, false, false},  {0, 1, true, false, false}, {1, 0, false, false, false},
        {1, 3, false, false, true},  {1, 2, false, false, true}, {1, 1, false, false, true},
        {2, 0, true, true, true},
        {3, 2, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "exclude " << c.exclude << " result " << c.result);
        auto e = Wired(1, 5);
        e->SetExclude(c.exclude);
        e->SetTestResult(c.result);
        // The argument says whether to ignore the test result.
        EXPECT_EQ(e->IsExcluded(false), c.excluded);
        EXPECT_EQ(e->IsExcluded(true), c.excludedIgnoringTest);
        EXPECT_EQ(e->IsTestResolved(), c.resolved);
    }
}

TEST(SpreadElectrode, ResultAndExcludeTexts)
{
    EXPECT_EQ(ElectrodeTestResultText(0), wxT("?"));
    EXPECT_EQ(ElectrodeTestResultText(1), wxT("Fatal"));
    EXPECT_EQ(ElectrodeTestResultText(2), wxT("Fail"));
    EXPECT_EQ(ElectrodeTestResultText(3), wxT("Bad"));
    EXPECT_EQ(ElectrodeTestResultText(4), wxT("OK"));
    // Values outside the known range still give a text: too high reads as an error, negative as a
    // question mark. The exclude texts follow the same pattern.
    EXPECT_EQ(ElectrodeTestResultText(7), wxT("Test error"));
    EXPECT_EQ(ElectrodeTestResultText(-1), wxT("?"));
    EXPECT_EQ(ElectrodeExcludeText(0), wxT(""));
    EXPECT_EQ(ElectrodeExcludeText(1), wxT("Use"));
    EXPECT_EQ(ElectrodeExcludeText(2), wxT("Exclude"));
    EXPECT_EQ(ElectrodeExcludeText(3), wxT("Exclude bad"));
    EXPECT_EQ(ElectrodeExcludeText(4), wxT("? error"));
    EXPECT_EQ(ElectrodeExcludeText(-2), wxT("?"));
}

// A good contact is shown with a word for a state in every language, never
// with the answer word of the dialogs (Spanish answers "Aceptar").
TEST(SpreadElectrode, AGoodContactIsAStateWordInEveryLanguage)
{
    const std::pair<const char*, const wchar_t*> words[] = {
        {"eng", L"OK"}, {"fin", L"OK"}, {"fre", L"Bon"}, {"ger", L"OK"},
        {"por", L"OK"}, {"spa", L"Correcto"}, {"swe", L"OK"}};
    auto e = Wired(1, 5);
    e->SetResistance(304.0);
    e->SetTestResult(4);
    for (auto [lang, word] : words) {
        SCOPED_TRACE(lang);
        ASSERT_TRUE(SetLanguage(StringToLanguageCode(wxString(lang))));
        // Only the end of the text is compared, with its leading blank, so the number and unit
        // before the word do not matter here.
        EXPECT_TRUE(e->GetColumnData(3, nullptr).EndsWith(wxString(L" ") + word)) << e->GetColumnData(3, nullptr);
    }
    // The language is shared by the whole program, and other tests compare English words, so it is
    // set back.
    SetLanguage(StringToLanguageCode(wxT("eng")));
}

TEST(SpreadElectrode, TableColumns)
{
    auto e = Wired(1, 5);
    e->SetName(wxT("E5"));
    e->SetResistance(1234.0);
    wxString unit;
    // The expected text is built with the program's own formatter, so this test fixes how the
    // parts are joined and not how a number looks. The last argument differs: 2 for the bracketed
    // forms, 3 once there is a good or bad contact.
    const wxString two = FormatValue(1234.0, 5, unit, 2);
    // Untested: the resistance in brackets, no status word and no unit.
    EXPECT_EQ(e->GetColumnData(3, nullptr), wxT("(") + two + wxT(")"));
    e->SetTestResult(2);
    EXPECT_EQ(e->GetColumnData(3, nullptr), wxT(" *No contact*(") + two + wxT(")"));
    e->SetTestResult(4);
    const wxString three = FormatValue(1234.0, 5, unit, 3);
    // `unit` was filled in by the FormatValue call just above, so that call has to come first.
    EXPECT_EQ(e->GetColumnData(3, nullptr), three + unit + wxT(" OK"));
    e->SetTestResult(3);
    EXPECT_EQ(e->GetColumnData(3, nullptr), three + unit + wxT(" Bad"));

    EXPECT_EQ(e->GetColumnData(1, nullptr), wxT("E5"));
    // The position that Wired gives its electrodes.
    EXPECT_EQ(e->GetColumnData(2, nullptr), wxT("<1;0;0>"));
    EXPECT_EQ(e->GetColumnData(6, nullptr), wxT(""));
    // Column 0 holds a one-letter mark and column 5 the word for the user's choice. State 3 comes
    // from the test, so it has the small x but no word, and the unknown state 4 leaves both empty.
    struct State {
        int state;
        const wchar_t* col0;
        const wchar_t* col5;
    } states[] = {{0, L"", L"Normal"}, {1, L"U", L"Use"}, {2, L"X", L"Exclude"}, {3, L"x", L""}, {4, L"", L""}};
    for (const State& s : states) {
        e->SetExclude(s.state);
        EXPECT_EQ(e->GetColumnData(0, nullptr), wxString(s.col0)) << s.state;
        EXPECT_EQ(e->GetColumnData(5, nullptr), wxString(s.col5)) << s.state;
    }

    // A count is shown only if it is above 0 and the electrode has that role: transmit only with
    // AB 2 and MN 5 gives (AB:2). With neither role the counts are ignored and the text says not
    // active.
    struct Usage {
        bool tx, rx;
        unsigned ab, mn;
        const wchar_t* text;
    } usages[] = {
        {false, false, 3, 3, L"(Not active)"}, {true, true, 2, 1, L"(AB:2 MN:1)"}, {true, true, 2, 0, L"(AB:2)"},
        {true, false, 2, 5, L"(AB:2)"},        {true, true, 0, 4, L"(MN:4)"},      {false, true, 3, 0, L""},
        {true, true, 0, 0, L""},
    };
    for (const Usage& u : usages) {
        e->SetTransmit(u.tx);
        e->SetReceive(u.rx);
        e->SetUsage(u.ab, u.mn);
        EXPECT_EQ(e->GetColumnData(4, nullptr), wxString(u.text)) << u.text;
    }
    // Without a task the usage text is only the roles.
    e->SetTransmit(true);
    e->SetReceive(true);
    EXPECT_EQ(e->GetUsageText(nullptr), wxT("PC"));
}

TEST(SpreadElectrode, ResetsClearWhatTheyShould)
{
    auto e = Wired(1, 5);
    // Sets the fields again before a reset, so that each check starts from the same values and not
    // from what the previous reset left.
    auto fill = [&] {
        e->SetTestResult(3);
        e->SetExclude(2);
        e->SetResistance(500);
        e->SetCurrent(0.1);
        e->SetPositionId(9);
        e->SetUsage(2, 3);
    };
    fill();
    // Clears the two usage counts and keeps the test result.
    e->ResetCounters();
    EXPECT_EQ(e->GetUsageAB() + e->GetUsageMN(), 0u);
    EXPECT_EQ(e->GetTestResult(), 3);
    fill();
    // Clears the test result but keeps the user's exclusion and the usage counts. With true, as in
    // the next call, the exclusion goes too.
    e->ResetStatus(false);
    EXPECT_EQ(e->GetTestResult(), 0);
    EXPECT_EQ(e->GetExclude(), 2);
    EXPECT_EQ(e->GetUsageAB(), 2u);
    e->ResetStatus(true);
    EXPECT_EQ(e->GetExclude(), 0);
    fill();
    // The widest reset: result, measured values, position id and counts go. The exclusion survives
    // unless true is passed.
    e->ResetUsage(false);
    EXPECT_EQ(e->GetTestResult(), 0);
    EXPECT_EQ(e->GetResistance(), 0);
    EXPECT_EQ(e->GetCurrent(), 0);
    EXPECT_EQ(e->GetPositionId(), -1);
    EXPECT_EQ(e->GetUsageAB() + e->GetUsageMN(), 0u);
    EXPECT_EQ(e->GetExclude(), 2);
    e->ResetUsage(true);
    EXPECT_EQ(e->GetExclude(), 0);
}

TEST(SpreadTree, GridPointAddsBasesAndTheStationOffset)
{
    Station station;
    station.Set(1, GridPoint(100, 0, 0), 2);
    station.SetSpreadOffset(GridPoint(0, 10, 0));
    // The cable and electrodes are made with new and handed to their parents by AddSpreadItem. The
    // test does not delete them itself.
    auto* cable = new Cable;
    cable->SetPosition(GridPoint(5, 0, 0));
    auto* e = new Electrode(4, GridPoint(1, 2, 3));
    cable->AddSpreadItem(e);
    station.AddSpreadItem(cable);
    // True asks for the electrode's own position, false for the sum along its parents.
    ExpectGrid(e->GetGridPoint(true), 1, 2, 3);
    // X is 100 from the station, 5 from the cable and 1 of its own, which makes 106. Y is 10 from
    // the station's offset plus 2, and Z is the electrode's 3 alone.
    ExpectGrid(e->GetGridPoint(false), 106, 12, 3);
    EXPECT_EQ(station.FindItem(e), e);
    EXPECT_EQ(cable->GetFirstElectrode(), e);

    // Any remote link makes the whole position remote.
    station.SetSpreadOffset(GridPoint(7, 7, 7, true));
    EXPECT_TRUE(e->GetGridPoint(false).remote);
    // Each remote link is put back to a plain position before the next is tried, so each check
    // depends on one link only.
    station.SetSpreadOffset(GridPoint(0, 0, 0));
    cable->SetPosition(GridPoint(0, 0, 0, true));
    EXPECT_TRUE(e->GetGridPoint(false).remote);
    cable->SetPosition(GridPoint(0, 0, 0));
    // A default electrode has no coordinates and is remote by itself, while the cable and station
    // above it are plain by now.
    auto* remote = new Electrode;
    cable->AddSpreadItem(remote);
    EXPECT_TRUE(remote->GetGridPoint(false).remote);

    // Moves keep the loaded position for undo.
    e->SetPosition(GridPoint(9, 9, 9));
    ExpectGrid(e->GetLoadedPosition(), 1, 2, 3);
    e->RestorePosition();
    ExpectGrid(e->GetGridPoint(true), 1, 2, 3);
}

TEST(SpreadTree, CableLabelAndUsedElectrodes)
{
    Cable cable;
    LoadElement(cable, "<Cable><Name>Cable 2</Name><Usage>tx</Usage></Cable>");
    EXPECT_EQ(cable.GetName(), wxT("Cable 2"));
    auto* a = new Electrode(1, GridPoint(0, 0, 0));
    auto* b = new Electrode(2, GridPoint(1, 0, 0));
    cable.AddSpreadItem(a);
    cable.AddSpreadItem(b);
    // The cable has a name, but its label stays empty until one of its electrodes is used. A
    // single potential use is enough.
    EXPECT_EQ(cable.GetLabel(), wxT(""));
    b->SetUsage(0, 1);
    EXPECT_EQ(cable.CountUsedElectrodes(), 1);
    EXPECT_EQ(cable.GetLabel(), wxT("Cable 2"));
    // The exclusion is passed on to the electrodes of the cable, used or not.
    cable.SetElectrodesExclude(2);
    EXPECT_EQ(a->GetExclude(), 2);
    EXPECT_EQ(b->GetExclude(), 2);
    EXPECT_EQ(cable.GetColumnData(1, nullptr), wxT("Cable 2"));
    EXPECT_EQ(cable.GetColumnData(2, nullptr), wxT(""));
}

TEST(SpreadTree, ItemsAreCreatedByClassName)
{
    // The factory returns a plain pointer that the caller has to free, hence the unique_ptr.
    std::unique_ptr<SpreadItem> e(CreateSpreadItem("Electrode"));
    ASSERT_TRUE(dynamic_cast<Electrode*>(e.get()));
    EXPECT_EQ(e->GetItemId(), -1);
    EXPECT_TRUE(e->GetGridPoint(true).remote);
    std::unique_ptr<SpreadItem> c(CreateSpreadItem("Cable"));
    ASSERT_TRUE(dynamic_cast<Cable*>(c.get()));
    // A new cable must not be remote, unlike a new electrode, because a remote parent would make
    // every electrode on it remote.
    EXPECT_FALSE(c->GetGridPoint(true).remote);
    std::unique_ptr<SpreadItem> s(CreateSpreadItem("Station"));
    ASSERT_TRUE(dynamic_cast<Station*>(s.get()));
    EXPECT_EQ(CreateSpreadItem("ProtocolItem"), nullptr);
    EXPECT_EQ(CreateSpreadItem("Action"), nullptr);  // registered, but not a spread item
}

TEST(SpreadTree, ElectrodeEquality)
{
    // The ids differ on purpose: equality ignores the id, while a different name or switch kind
    // breaks it.
    auto a = Wired(2, 17, 1);
    auto b = Wired(2, 17, 99);
    EXPECT_TRUE(*a == *b);
    b->SetName(wxT("other"));
    EXPECT_FALSE(*a == *b);
    EXPECT_FALSE(*a == *Wired(1, 17, 1));
}

} // namespace
} // namespace korvalin::test
