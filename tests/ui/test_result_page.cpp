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
#include <vector>

using namespace korvalin;
using namespace korvalin::test;

namespace {

using Cells = std::vector<std::vector<wxString>>;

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
    ASSERT_TRUE(r.SetChannelDPID(i, 100 + i));
    if (first > 0) {
        ChannelDipole d;
        d.set = true;
        d.dipole.firstElectrodeId = first;
        d.dipole.secondElectrodeId = second;
        InstrumentLocker lock(__FILE__, __LINE__);
        r.SetChannelDipole(i, &d);
    }
    for (const DPV& v : values)
        r.AddChannelValue(i, v);
}

class ResultPageTest : public MeasurePageTest {
protected:
    void SetUp() override
    {
        MeasurePageTest::SetUp();
        if (IsSkipped())
            return;
        Result().Publish(); // nothing measured since start-up
        ASSERT_EQ(MakeTask("ves_terminals.xml", "ves_schlumberger.xml"), "");
        page = Show(new ResultPage(NewCategory()));
    }
    void TearDown() override
    {
        Result().Publish();
        MeasurePageTest::TearDown();
    }
    wxString Heading() const { return page->GetFrame()->GetHeading()->GetLabel(); }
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
    const Case cases[] = {
        {"power and spread", 120, 480, L"M42 Tx: 250mA 120V 30.0W 480\u03a9 var=1.4% 31.4\u00b0C"},
        {"no positive power", -120, 480, L"M42 Tx: 250mA -120V 480\u03a9 var=1.4% 31.4\u00b0C"},
        {"no resistance yet", 120, 0, L"M42 Tx: 250mA 120V 30.0W 0\u03bc\u03a9(Max=13.7m\u03a9) 31.4\u00b0C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r(42);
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
        r.Publish();
        page->OnAnalysisReady(42);

        EXPECT_EQ(Heading(), c.heading);
        Cells wanted(13, Empty());
        wanted[0] = {wxT("1"), wxT("M"), wxT("N"), wxT("123mV"), L"0.5\u2030 n=4", L"15.9\u03a9", L"100.00\u03a9m",
                     wxT("5.12ms")};
        wanted[1] = {wxT("2"), wxT("N"), wxT("M"), wxT("-45.2mV"), wxT("(5.0%) n=1"), wxT(""), wxT(""),
                     wxT("2.3%")};
        wanted[3] = {wxT("4"), wxT("A"), wxT("N"), wxT(""), wxT(""), wxT(""), wxT(""), wxT("")};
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
    help.Start();
    SendKey(page->GetFrame()->GetGrid()->GetGridWindow(), WXK_F9);
    Settle();
    EXPECT_TRUE(help.Done());
}

