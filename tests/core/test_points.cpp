/*
 * Checks the text form and the arithmetic of WorldPoint and GridPoint, which each hold three
 * coordinates and a remote flag. The text tests format points as numbers split by semicolons and
 * parse such text back into points that already hold values, so a parse that stops half way shows
 * in what was left. The arithmetic tests follow how a remote operand takes the place of the
 * computed result.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "core/points.h"

using korvalin::GridPoint;
using korvalin::WorldPoint;

namespace {

void ExpectPoint(const WorldPoint& p, double x, double y, double z, bool remote)
{
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
    EXPECT_EQ(p.remote, remote);
}

} // namespace

TEST(PointText, FormatsLikePercentGAndRemoteAsR)
{
    EXPECT_EQ(WorldPoint(1, 2.5, 0).ToString(), "1;2.5;0");
    // Six significant digits are kept, so 1234567 is written as 1.23457e+06 and would read back as
    // 1234570.
    EXPECT_EQ(WorldPoint(1234567, 0.1, -2).ToString(), "1.23457e+06;0.1;-2");
    EXPECT_EQ(WorldPoint(7, 8, 9, true).ToString(), "R");
    EXPECT_EQ(GridPoint(3, -1, 0, true).ToString(), "R");
    EXPECT_EQ(GridPoint(11, 0, 0).ToString(), "11;0;0");
    EXPECT_EQ(WorldPoint().ToString(), "0;0;0");
}

TEST(PointText, NeverFollowsTheProcessLocale)
{
    // A locale with a decimal comma, if the machine has one; the text and
    // the parsing must not change either way.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A copy is needed, as later setlocale calls may overwrite the string the pointer leads to.
    const std::string saved = previous ? previous : "C";
    const char* candidates[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "fi_FI.UTF-8", "sv_SE.UTF-8"};
    for (const char* c : candidates) {
        if (std::setlocale(LC_NUMERIC, c))
            break;
    }
    WorldPoint p(1.5, -0.25, 2);
    const std::string text = p.ToString();
    WorldPoint q;
    const bool parsed = q.FromString("3.5;1.25;-7");
    // Put back before the checks, so that later tests in this process do not inherit the comma
    // locale.
    std::setlocale(LC_NUMERIC, saved.c_str());

    EXPECT_EQ(text, "1.5;-0.25;2");
    EXPECT_TRUE(parsed);
    ExpectPoint(q, 3.5, 1.25, -7, false);
}

TEST(PointText, WorldFromStringAssignsUntilTheFirstBadPiece)
{
    struct Case {
        const char* text;
        bool ok;
        double x, y, z;  // expected after parsing into (9, 9, 9)
    };
    // A 9 in the expected values is a coordinate the parser never assigned: "1;x;3" stores 1,
    // stops at x and leaves (1, 9, 9). A fourth piece is ignored.
    const Case cases[] = {
        {"1;2;3", true, 1, 2, 3},
        {"1;2", false, 1, 2, 9},
        {"1;2;", false, 1, 2, 9},
        {"1;;3", false, 1, 9, 9},
        {"1;2;3;4", true, 1, 2, 3},
        {"R", false, 9, 9, 9},
        {"", false, 9, 9, 9},
        {"1.5e2;-0.5; 4 ", true, 150, -0.5, 4},
        {"1;x;3", false, 1, 9, 9},
        {"1;2abc;3", false, 1, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WorldPoint p(9, 9, 9);
        EXPECT_EQ(p.FromString(c.text), c.ok);
        ExpectPoint(p, c.x, c.y, c.z, false);
    }
}

TEST(PointText, FromStringKeepsTheRemoteFlag)
{
    WorldPoint p(0, 0, 0, true);
    EXPECT_TRUE(p.FromString("1;2;3"));
    EXPECT_TRUE(p.remote);
}

TEST(PointText, GridFromStringTakesIntegersOnly)
{
    GridPoint g(9, 9, 9);
    EXPECT_FALSE(g.FromString("1.5;2;3"));
    EXPECT_DOUBLE_EQ(g.x, 9);
    EXPECT_DOUBLE_EQ(g.y, 9);
    EXPECT_TRUE(g.FromString("-4;0;12"));
    EXPECT_DOUBLE_EQ(g.x, -4);
    EXPECT_DOUBLE_EQ(g.y, 0);
    EXPECT_DOUBLE_EQ(g.z, 12);
    // 2e3 is no integer here, so y keeps the 0 of the parse before while x is already 1.
    EXPECT_FALSE(g.FromString("1;2e3;3"));
    EXPECT_DOUBLE_EQ(g.x, 1);
    EXPECT_DOUBLE_EQ(g.y, 0);
}

TEST(PointArithmetic, RemoteRuleKeepsTheFirstRemoteOperand)
{
    const WorldPoint p(1, 2, 3, true);
    const WorldPoint q(10, 20, 30);
    const WorldPoint r(7, 8, 9, true);
    ExpectPoint(p + q, 1, 2, 3, true);
    ExpectPoint(q + p, 1, 2, 3, true);
    ExpectPoint(p + r, 1, 2, 3, true);
    // The remote operand comes back as it is: r is not negated, though it stands on the right of
    // the minus.
    ExpectPoint(q - r, 7, 8, 9, true);
    ExpectPoint(q * r, 7, 8, 9, true);
    ExpectPoint(r / q, 7, 8, 9, true);
    ExpectPoint(q + WorldPoint(1, 1, 1), 11, 21, 31, false);
    ExpectPoint(q - WorldPoint(1, 1, 1), 9, 19, 29, false);
    ExpectPoint(q * WorldPoint(2, 3, 0.5), 20, 60, 15, false);
    ExpectPoint(q / WorldPoint(2, 4, 5), 5, 5, 6, false);

    const GridPoint g = GridPoint(1, 0, 0) + GridPoint(10, 0, 0, true);
    EXPECT_TRUE(g.remote);
    EXPECT_DOUBLE_EQ(g.x, 10);
}

TEST(PointArithmetic, DivisionByAZeroComponentGivesTheRemoteOrigin)
{
    // One zero divisor is enough: 4 / 2 would give x = 2, but the whole result becomes remote.
    ExpectPoint(WorldPoint(4, 6, 8) / WorldPoint(2, 0, 1), 0, 0, 0, true);
}

TEST(PointArithmetic, LengthOfRemotePointsIsTheRemoteValue)
{
    EXPECT_EQ(WorldPoint(1, 1, 1, true).Length(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(GridPoint(1, 1, 1, true).Length(), 0.0);
    EXPECT_DOUBLE_EQ(WorldPoint(3, 4, 12).Length(), 13.0);
    EXPECT_EQ((WorldPoint(0, 0, 0) - WorldPoint(5, 0, 0, true)).Length(), std::numeric_limits<double>::infinity());
}

TEST(PointArithmetic, GridPointFromWorldPointAndOrigin)
{
    const GridPoint a(WorldPoint(1, 2, 3), GridPoint(10, 0, 0));
    EXPECT_DOUBLE_EQ(a.x, 11);
    EXPECT_FALSE(a.remote);
    // A remote operand stops the sum: x stays 1 here and 10 for the remote origin below, not 11.
    const GridPoint b(WorldPoint(1, 2, 3, true), GridPoint(10, 0, 0));
    EXPECT_TRUE(b.remote);
    EXPECT_DOUBLE_EQ(b.x, 1);
    const GridPoint c(WorldPoint(1, 2, 3), GridPoint(10, 0, 0, true));
    EXPECT_TRUE(c.remote);
    EXPECT_DOUBLE_EQ(c.x, 10);
}
