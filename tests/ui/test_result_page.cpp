// The resistivity results page: the heading and the grid from results built
// here, cell by cell as the operator reads them, and a measure of the
// simulated instrument over a 100 ohm-m half-space.

#include "tests/ui/measure_pages_fixture.h"

#include "storage/result.h"
#include "ui/pages/measure/result_page.h"

#include <wx/grid.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace korvalin;
using namespace korvalin::test;

namespace {

using Cells = std::vector<std::vector<wxString>>;

// Builds one measured value. The deviation is absolute, in the value's own unit, and the grid
// turns it into a ratio: 0.0000617 on 0.1234 reads as 0.5 per mille. The cycles appear there as
// "n=".
DPV Value(int type, int seq, double value, double sdev = 0, int cycles = 0)
{
    DPV v;
    v.DatatypeID = type;
    v.SeqNum = seq;
    v.DataValue = value;
    v.DataSDev = sdev;
    v.MCycles = cycles;
    return v;
}

// A channel entry with the dipole of electrodes first and second (0: none).
void Entry(Result& r, int i, int first, int second, const std::vector<DPV>& values)
{
    // Each entry gets its own ID, 100 + i. A failed ASSERT returns from this helper only, so the
    // calling test runs on with the entry incomplete.
    ASSERT_TRUE(r.SetChannelDPID(i, 100 + i));
    if (first > 0) {
        ChannelDipole d;
        d.set = true;
        d.dipole.firstElectrodeId = first;
        d.dipole.secondElectrodeId = second;
        // The lock covers setting the dipole and is released at the end of this block, before the
        // values are added.
        InstrumentLocker lock(__FILE__, __LINE__);
        r.SetChannelDipole(i, &d);
    }
    for (const DPV& v : values)
        r.AddChannelValue(i, v);
}

// The simulator's layout and the last test's expected values both come from this file, so they
// change together.
const std::string kField = std::string(KORVALIN_SOURCE_DIR) + "/config/field/ves.ini";

// The lines of a text file that match pattern, their first group by the second.
std::map<std::string, double> Matches(const std::string& path, const std::string& pattern)
{
    std::map<std::string, double> out;
    std::ifstream in(path);
    std::string line;
    std::smatch m;
    const std::regex re(pattern);
    while (std::getline(in, line))
        if (std::regex_search(line, m, re))
            out[m[1]] = std::stod(m[2]);
    return out;
}

// A cell's number in base units and its unit without the prefix ("15.9m\u03a9": 0.0159, "\u03a9").
struct Reading {
    // Not-a-number until a cell is parsed, so any EXPECT_NEAR on a cell without a number fails.
    double value = std::nan("");
    wxString unit;
};
// Splits a cell where wcstod stops reading, then moves a prefix from the unit into the number:
// "123mV" gives 123 and "mV", and then 0.123 and "V".
Reading Read(const wxString& cell)
{
    Reading r;
    const std::wstring text = cell.ToStdWstring();
    wchar_t* end = nullptr;
    const double number = std::wcstod(text.c_str(), &end);
    if (end == text.c_str())
        return r;
    wxString unit(end);
    double factor = 1;
    // The micro prefix is the Greek letter U+03BC. The separate micro sign U+00B5 is not in the
    // map and would stay part of the unit.
    const std::map<wxUniChar, double> prefixes = {{'k', 1e3}, {'m', 1e-3}, {L'\u03bc', 1e-6}};
    // A prefix needs a unit after it, so a lone "m" stays a unit. In an ohm-metre cell the "m" is
    // not the first character and stays too.
    if (unit.length() > 1 && prefixes.count(unit[0]) && unit != wxT("m")) {
        factor = prefixes.at(unit[0]);
        unit = unit.Mid(1);
    }
    r.value = number * factor;
    r.unit = unit;
    return r;
}

class ResultPageTest : public MeasurePageTest {
protected:
    sim::SimFieldLayout Layout() override { return sim::LoadSimFieldLayout(kField); }
    void SetUp() override
    {
        MeasurePageTest::SetUp();
        if (IsSkipped())
            return;
        // The published result outlives a single test, so an empty one replaces whatever is there
        // before the page is built; TearDown does the same for the test that follows.
        Result().Publish(); // nothing measured since start-up
        ASSERT_EQ(MakeTask("ves_terminals.xml", "ves_schlumberger.xml", QuickSurveySettings), "");
        page = Show(new ResultPage(NewCategory()));
    }
    void TearDown() override
    {
        Result().Publish();
        MeasurePageTest::TearDown();
    }
    wxString Heading() const { return page->GetFrame()->GetHeading()->GetLabel(); }
    // Reads every cell, so comparing with a full expected grid also catches text in cells that
    // should be empty.
    Cells Grid() const
    {
        Cells cells;
        wxGrid* g = page->GetFrame()->GetGrid();
        for (int r = 0; r < g->GetNumberRows(); ++r) {
            cells.emplace_back();
            for (int c = 0; c < g->GetNumberCols(); ++c)
                cells.back().push_back(g->GetCellValue(r, c));
        }
        return cells;
    }
    static std::vector<wxString> Empty() { return std::vector<wxString>(8); }

    ResultPage* page = nullptr;
};

} // namespace

TEST_F(ResultPageTest, BeforeTheFirstMeasureTheGridIsEmptyUnderNoInformationYet)
{
    EXPECT_EQ(page->GetId(), 7040);
    EXPECT_EQ(Heading(), wxT("(No information yet)"));
    // Twelve receiver channels and the transmitter row make 13. Before any measure even the "Tx"
    // name is missing from the last one.
    EXPECT_EQ(Grid(), Cells(13, Empty()));
    wxGrid* g = page->GetFrame()->GetGrid();
    const std::vector<wxString> headers = {wxT("Ch"), wxT("E1"), wxT("E2"), wxT("U & I"), wxT("SDev"),
                                           wxT("Resistance"), wxT("App. \u03c1"), wxT("Chargeabil.")};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(g->GetColLabelValue(c), headers[size_t(c)]);
    EXPECT_EQ(g->GetRowLabelSize(), 0);
}

TEST_F(ResultPageTest, HeadingAndCellsOfBuiltResults)
{
    struct Case {
        const char* what;
        double txVoltage;
        double txResistance;
        wxString heading;
    };
    // The power is current times voltage: 0.25 A at 120 V is 30.0 W, and it is left out when -120
    // V makes the product negative. At zero resistance the spread gives way to a maximum, the
    // 0.0137 of entry 14.
    const Case cases[] = {
        {"power and spread", 120, 480, L"M42 Tx: 250mA 120V 30.0W 480\u03a9 var=1.4% 31.4\u00b0C"},
        {"no positive power", -120, 480, L"M42 Tx: 250mA -120V 480\u03a9 var=1.4% 31.4\u00b0C"},
        {"no resistance yet", 120, 0, L"M42 Tx: 250mA 120V 30.0W 0\u03bc\u03a9(Max=13.7m\u03a9) 31.4\u00b0C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r(42);
        // Entry 0 feeds the heading, and entry i from 1 to 12 feeds row i - 1. Electrodes 1, 2, 3
        // and 4 appear as A, B, M and N.
        Entry(r, 0, 1, 2,
              {Value(6, 0, 0.25), Value(1, 0, c.txVoltage), Value(5, 0, c.txResistance), Value(13, 0, 31.4)});
        // Voltage, resistance, apparent resistivity, chargeability of window 1 (not 0).
        Entry(r, 1, 3, 4,
              {Value(7, 0, 0.1234, 0.0000617, 4), Value(5, 0, 15.9155), Value(2, 0, 100.0), Value(8, 0, 0.009),
               Value(8, 1, 0.00512)});
        // Only SP, and IP instead of chargeability.
        Entry(r, 2, 4, 3, {Value(1, 0, -0.0452, 0.00226, 1), Value(3, 0, 0.5), Value(3, 1, 0.0231)});
        // An entry without a dipole, one with a dipole and no values.
        Entry(r, 3, 0, 0, {Value(5, 0, 7)});
        Entry(r, 4, 1, 4, {});
        for (int i = 5; i <= 12; ++i)
            Entry(r, i, 0, 0, {});
        // The monitor channels: only in the Tx row.
        Entry(r, 13, 3, 4, {Value(7, 0, 0.5, 0.001, 4), Value(2, 0, 55)});
        Entry(r, 14, 1, 2, {Value(6, 0, 0.25, 0.0005, 4), Value(16, 0, 0.0137)});
        // The result has to be published before the page is told that measure 42 is ready.
        r.Publish();
        page->OnAnalysisReady(42);

        EXPECT_EQ(Heading(), c.heading);
        Cells wanted(13, Empty());
        // 15.9155 is cut to three digits, and the chargeability is the 0.00512 of window 1, not
        // the 0.009 of window 0.
        wanted[0] = {wxT("1"), wxT("M"), wxT("N"), wxT("123mV"), L"0.5\u2030 n=4", L"15.9\u03a9", L"100.00\u03a9m",
                     wxT("5.12ms")};
        // The SP value takes the voltage's cell. Its deviation is 0.00226 / 0.0452, or 5.0%, in
        // brackets here with a single cycle, and the 0.0231 of IP window 1 becomes 2.3%.
        wanted[1] = {wxT("2"), wxT("N"), wxT("M"), wxT("-45.2mV"), wxT("(5.0%) n=1"), wxT(""), wxT(""),
                     wxT("2.3%")};
        // Row 2 stays empty although entry 3 holds a value, because that entry has no dipole;
        // entry 4 has a dipole and no values, so just its names show.
        wanted[3] = {wxT("4"), wxT("A"), wxT("N"), wxT(""), wxT(""), wxT(""), wxT(""), wxT("")};
        // Current comes from entry 14 and voltage from entry 13: 0.0005 / 0.25 and 0.001 / 0.5 are
        // both 2 per mille. The 55 of entry 13 shows nowhere.
        wanted[12] = {wxT("Tx"), wxT("A"), wxT("B"), wxT("250mA"), L"2\u2030 n=4", wxT("500mV"), L"2\u2030 n=4",
                      wxT("")};
        EXPECT_EQ(Grid(), wanted);
    }
}

TEST_F(ResultPageTest, AMissingTransmitterEntryLeavesTheHeadingAtTheMeasureAndTheTxRowAtItsName)
{
    Result r(7);
    Entry(r, 0, 0, 0, {});
    r.Publish();
    // Entering shows what is there, and keys in the grid act as the page's.
    page->OnExit();
    page->OnEnter();
    EXPECT_EQ(Heading(), wxT("M7 Tx:"));
    Cells wanted(13, Empty());
    // Once a result exists the row has its name, even with no monitor entries to fill the rest.
    wanted[12][0] = wxT("Tx");
    EXPECT_EQ(Grid(), wanted);

    ModalScript help;
    help.Then([](wxDialog& d) {
        EXPECT_NE(ReadHelp(d).text.Find(wxT("Resistivity Results")), wxNOT_FOUND);
        const std::vector<wxString> pictures = ReadHelp(d).pictures;
        EXPECT_NE(std::find(pictures.begin(), pictures.end(), wxT("zelART_HELP_RESISTIVITY_RESULTS_TABLE")),
                  pictures.end());
        d.EndModal(wxID_OK);
    });
    // The script is armed before the key is sent, because the help dialog is modal and would
    // otherwise wait with nobody to close it.
    help.Start();
    // The key goes to the grid's inner window, the one that holds the cells and gets their keys,
    // to show that it still reaches the page.
    SendKey(page->GetFrame()->GetGrid()->GetGridWindow(), WXK_F9);
    Settle();
    // The checks on the help text run inside the script, so without this one a dialog that never
    // opened would pass unnoticed.
    EXPECT_TRUE(help.Done());
}


// The sounding's first entry measured over the field file's half-space: the
// grid shows the receiver channel on M N with the resistance the half-space
// gives for where the field puts the electrodes, and the apparent
// resistivity the spread's positions make of it.
TEST_F(ResultPageTest, AMeasureOfTheFirstSoundingEntryShowsTheHalfSpacesResistivity)
{
    const std::map<std::string, double> earth = Matches(kField, R"(^\s*(Resistivity)\s*=\s*([0-9.eE+-]+))");
    const std::map<std::string, double> terminal = Matches(kField, R"(^\s*Terminal (C1|C2|P1|P2)\s*=\s*([0-9.eE+-]+))");
    const std::map<std::string, double> spread =
        Matches(ShippedProtocol("ves_terminals.xml"), R"(<Name>([ABMN])</Name><X>([0-9.eE+-]+)</X>)");
    // A missing file or a changed key gives fewer entries; stopping here keeps the at() calls
    // below from throwing.
    ASSERT_EQ(earth.size(), 1u);
    ASSERT_EQ(terminal.size(), 4u);
    ASSERT_EQ(spread.size(), 4u);
    // The geometry term for four electrodes on one line, 1/AM - 1/AN - 1/BM + 1/BN. With A, M, N,
    // B at -3, -1, 1, 3 it is 1/2 - 1/4 - 1/4 + 1/2 = 0.5. No current electrode may share a place
    // with a potential one, or a distance is zero.
    auto g = [](double a, double b, double m, double n) {
        return 1 / std::abs(a - m) - 1 / std::abs(a - n) - 1 / std::abs(b - m) + 1 / std::abs(b - n);
    };
    const double rho = earth.at("Resistivity");
    const double resistance =
        rho / (2 * M_PI) * g(terminal.at("C1"), terminal.at("C2"), terminal.at("P1"), terminal.at("P2"));
    // The resistance uses the field file's electrode positions, while this factor uses the
    // protocol's. Their product gives back the resistivity when both describe the same geometry.
    const double k = 2 * M_PI / g(spread.at("A"), spread.at("B"), spread.at("M"), spread.at("N"));
    const double apparent = k * resistance;

    ASSERT_TRUE(survey->StartThreads());
    ASSERT_TRUE(survey->Measure());
    // The highest ID is that of the measure just taken, and the heading must name it.
    const int measure = survey->Count("SELECT MAX(MeasureID) FROM DPV");
    ASSERT_GT(measure, 0);
    page->OnExit();
    page->OnEnter();

    EXPECT_TRUE(Heading().StartsWith(wxString::Format(wxT("M%d Tx: "), measure))) << Heading();
    const Cells cells = Grid();
    EXPECT_EQ(cells[12][0], wxT("Tx"));
    EXPECT_EQ(cells[12][1], wxT("A"));
    EXPECT_EQ(cells[12][2], wxT("B"));
    std::vector<int> rows;
    // The channel is found by looking for the one row with content, so the test doesn't depend on
    // which channel the task was given.
    for (int r = 0; r < 12; ++r)
        if (cells[size_t(r)] != Empty())
            rows.push_back(r);
    ASSERT_EQ(rows.size(), 1u) << "one receiver channel";
    const std::vector<wxString>& row = cells[size_t(rows[0])];
    EXPECT_EQ(row[0], wxString::Format(wxT("%d"), rows[0] + 1));
    EXPECT_EQ(row[1], wxT("M"));
    EXPECT_EQ(row[2], wxT("N"));

    // Three digits as the operator reads them, on the field's values.
    const Reading r = Read(row[5]);
    EXPECT_EQ(r.unit, L"\u03a9") << row[5];
    // Rounding to three digits can shift a value by up to 0.5%, half a unit in 100, which is the
    // tolerance here.
    EXPECT_NEAR(r.value, resistance, 0.005 * resistance) << row[5];
    const Reading rhoa = Read(row[6]);
    EXPECT_EQ(rhoa.unit, L"\u03a9m") << row[6];
    EXPECT_NEAR(rhoa.value, apparent, 0.005 * apparent) << row[6];
    // This checks the inputs, not the page: the file's resistivity and the two sets of positions
    // must together give 100 ohm-m.
    EXPECT_NEAR(apparent, 100.0, 1e-9);
    // The voltage over the transmitter's monitored current is the resistance.
    const Reading u = Read(row[3]);
    const Reading i = Read(cells[12][3]);
    EXPECT_EQ(u.unit, wxT("V")) << row[3];
    EXPECT_EQ(i.unit, wxT("A")) << cells[12][3];
    // Both readings are rounded to three digits, so their errors can add up and the tolerance is
    // twice that of a single cell.
    EXPECT_NEAR(u.value / i.value, resistance, 0.01 * resistance) << row[3] << " / " << cells[12][3];
    EXPECT_NE(row[4], wxT("")) << "the voltage's deviation";
    EXPECT_EQ(row[7], wxT("")) << "no IP windows in a resistivity measure";
    SaveScreenshot(page, wxT("/tmp/korvalin_result_page_ves.png"));
}
