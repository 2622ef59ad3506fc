/*
 * Checks the table of borehole logging modes and the lookups built on it: names, labels, texts,
 * default assignments and the list of loggable modes. The lookups take a mode number that is also
 * the row index, so the order of the table matters. Numbers outside it must fall back to the
 * "Nothing" entry and, in debug builds, raise an assertion, which is counted here instead of being
 * shown.
 */
#include <gtest/gtest.h>

#include <wx/debug.h>

#include "core/boreholelog.h"
#include "core/str_mgr.h"

using namespace korvalin;

namespace {

int g_asserts = 0;

void CountAssert(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    ++g_asserts;
}

TEST(BoreholeLogModes, ModesOutsideTheTableAreNothing)
{
    // The old handler is put back below. Only EXPECT checks stand in between, because an ASSERT
    // would leave the function early and keep the counting handler installed for later tests.
    const wxAssertHandler_t old = wxSetAssertHandler(CountAssert);
    g_asserts = 0;
    for (int mode : {16, -1}) {
        EXPECT_EQ(GetBoreholeModeName(mode), wxT("Nothing"));
        EXPECT_EQ(GetBoreholeModeLabel(mode), wxT("--"));
        EXPECT_EQ(GetBoreholeModeText(mode), wxString(GetStr(strid::BOREHOLELOG_MODE_NOTHING)));
        EXPECT_EQ(GetBoreholeModeDefaultAssignment(mode), 0);
    }
    wxSetAssertHandler(old);
#if wxDEBUG_LEVEL
    // With wxDEBUG_LEVEL at 0 the wxWidgets assertions are compiled out, so there is nothing to
    // count.
    EXPECT_GT(g_asserts, 0);
#endif
}

TEST(BoreholeLogModes, RowsAreIndexedByTheirMode)
{
    for (int mode = 0; mode < eBoreholeModeCount; ++mode)
        EXPECT_EQ(FindBoreholeModeInfo(mode).mode, mode);
    EXPECT_EQ(GetBoreholeModeName(eModeLateral18foot), wxT("LogLateral18foot"));
    EXPECT_EQ(GetBoreholeModeName(eModeFluidResistivityNegativeRow), wxT("FluidResistivityNegative"));
    EXPECT_EQ(GetBoreholeModeLabel(eModeDepolarizing), wxT("Depol"));
    // The fluid negative mode has two numbers, the row in this table and the value used for
    // datapoints, which is the row plus a fixed base.
    EXPECT_EQ(kBoreholeDatapointModeBase + eModeFluidResistivityNegativeRow, eModeFluidResistivityNegative);
}

TEST(BoreholeLogModes, LoggableModesWithTheirDefaultDirections)
{
    std::vector<BoreholeModeAssignment> list(1);  // appended to, not emptied
    GetLoggableBoreholeModes(list);
    ASSERT_EQ(list.size(), 7u);
    // Pairs of mode and default assignment. The entry put in beforehand keeps index 0, so the six
    // new ones are found at i + 1 and the size is 7.
    const int expected[6][2] = {{3, 2}, {4, 2}, {7, 1}, {8, 1}, {9, 1}, {10, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(list[i + 1].used);
        EXPECT_EQ(list[i + 1].mode, expected[i][0]);
        EXPECT_EQ(list[i + 1].assignment, expected[i][1]);
    }
}

TEST(BoreholeLogModes, FluidModesShareLabelAndText)
{
    EXPECT_EQ(GetBoreholeModeLabel(10), GetBoreholeModeLabel(11));
    EXPECT_EQ(GetBoreholeModeLabel(10), wxT("Fluid"));
    EXPECT_EQ(wxString(GetEnglishStr(FindBoreholeModeInfo(10).textId)), wxT("Fluid Resistivity"));
    EXPECT_EQ(wxString(GetEnglishStr(FindBoreholeModeInfo(11).textId)), wxT("Fluid Resistivity"));
    EXPECT_TRUE(FindBoreholeModeInfo(10).loggable);
    EXPECT_FALSE(FindBoreholeModeInfo(11).loggable);
    EXPECT_EQ(wxString(GetEnglishStr(FindBoreholeModeInfo(9).textId)), wxT("Long Lateral"));
}

TEST(BoreholeLogModes, ChoiceTexts)
{
    EXPECT_EQ(GetBoreholeLogChoiceText(0), wxString(GetStr(strid::BOREHOLELOG_ACTIONNO)));
    // A choice outside the known ones reads as "no" instead of failing.
    EXPECT_EQ(GetBoreholeLogChoiceText(7), wxString(GetStr(strid::BOREHOLELOG_ACTIONNO)));
    EXPECT_EQ(GetBoreholeLogChoiceText(1), wxString(GetStr(strid::BOREHOLELOG_ACTIONUP)));
    EXPECT_EQ(GetBoreholeLogChoiceText(2), wxString(GetStr(strid::BOREHOLELOG_ACTIONDOWN)));
    EXPECT_EQ(wxString(GetEnglishStr(strid::BOREHOLELOG_ACTIONUPANDDOWN)), wxT("Up and down"));
    EXPECT_EQ(GetBoreholeLogChoiceText(3), wxString(GetStr(strid::BOREHOLELOG_ACTIONUPANDDOWN)));
}

} // namespace
