// Datapoints: positions in the task grid, modes, measurability, ready flags
// with electrode use counts, focus point, key and description texts.

#include "values_test_env.h"

namespace korvalin::test {
namespace {

using DatapointTest = ValuesTest;

Dipole Potential(int m, int n, int mode, double value)
{
    Dipole d = MakeDipole(m, USAGE_M, n, USAGE_N);
    d.mode = mode;
    d.modeValue = value;
    return d;
}

// The first potential dipole with a mode other than 0 gives mode and value: modes 0 and 3 give 3
// with 7.0, modes 4 and 3 give 4 with 1.5. If none has a mode, the mode is 0 and the value comes
// from the last potential dipole, so 1.0 and 9.0 give 9.0.
TEST(DatapointModes, FirstPotentialDipoleWithAModeDecides)
{
    struct Case {
        std::vector<Dipole> dipoles;
        int mode;
        double value;
    } cases[] = {
        {{MakeDipole(0, USAGE_A, 1, USAGE_B), Potential(2, 3, 0, 2.5)}, 0, 2.5},
        {{Potential(2, 3, 0, 1.0), Potential(4, 5, 3, 7.0)}, 3, 7.0},
        {{Potential(2, 3, 4, 1.5), Potential(4, 5, 3, 7.0)}, 4, 1.5},
        {{Potential(2, 3, 0, 1.0), Potential(4, 5, 0, 9.0)}, 0, 9.0},
        // A current dipole's mode does not count.
        {{[] { Dipole d = MakeDipole(0, USAGE_A, 1, USAGE_B); d.mode = 5; d.modeValue = 4; return d; }()}, 0, 0.0},
        {{}, 0, 0.0},
    };
    for (const Case& c : cases) {
        Datapoint dp(c.dipoles);
        EXPECT_EQ(dp.GetMode(), c.mode);
        EXPECT_DOUBLE_EQ(dp.GetModeValue(), c.value);
    }
}

TEST_F(DatapointTest, ProtocolModesDecideWhetherADatapointMayBeMeasured)
{
    std::vector<Dipole> dipoles = Quad(0, 1, 2, 3);
    // Index 1 of a Quad is the potential dipole, the one whose mode counts.
    dipoles[1].mode = 2;
    Datapoint* dp = m_protocol->Add(*m_task, dipoles);
    EXPECT_TRUE(m_protocol->HasMode(17));  // no list: every mode
    EXPECT_TRUE(dp->IsMeasurable(m_task.get()));
    // A list that is not empty restricts the modes, and 2 is not in it.
    m_protocol->modes = {1, 3};
    EXPECT_FALSE(dp->IsModeInProtocol(m_task.get()));
    EXPECT_FALSE(dp->IsMeasurable(m_task.get()));
    m_protocol->modes = {2};
    EXPECT_TRUE(dp->IsMeasurable(m_task.get()));
}

TEST_F(DatapointTest, MeasurableOnlyWhenEnabledOpenAndEveryElectrodeCanServe)
{
    Datapoint dp(Quad(0, 1, 2, 3));
    EXPECT_TRUE(dp.IsMeasurable(m_task.get()));
    EXPECT_FALSE(dp.IsMeasurable(nullptr));

    dp.SetEnabled(false);
    EXPECT_FALSE(dp.IsMeasurable(m_task.get()));
    dp.SetEnabled(true);
    // A datapoint that is already ready is not measured again until the flag goes back to 0.
    dp.SetReady(1);
    EXPECT_FALSE(dp.IsMeasurable(m_task.get()));
    dp.SetReady(0);

    // The spread has no electrode 99, and one missing electrode is enough to rule the datapoint
    // out.
    Datapoint outside(Quad(0, 1, 2, 99));
    EXPECT_FALSE(outside.IsMeasurable(m_task.get()));

    // The refusal is tied to a role: electrode 2 is M in dp but A in the datapoint below.
    static_cast<FakeRoleElectrode*>(m_spread->FindElectrode(2))->refused.insert(USAGE_M);
    EXPECT_FALSE(dp.IsMeasurable(m_task.get()));
    // The same electrode may still be a current electrode.
    Datapoint asCurrent(Quad(2, 1, 4, 3));
    EXPECT_TRUE(asCurrent.IsMeasurable(m_task.get()));
}

TEST_F(DatapointTest, PositionsAreTaskGridPointsOfTheCurrentStation)
{
    // Moving the station shifts the grid: electrodes 0 to 3 now stand at x = 10 to 13.
    MoveToStation(10);
    Datapoint dp(Quad(0, 1, 2, 3));
    GridPoint a, b, m, n;
    dp.GetABMN(m_task.get(), a, b, m, n);
    EXPECT_EQ(a.x, 10);
    EXPECT_EQ(b.x, 11);
    EXPECT_EQ(m.x, 12);
    EXPECT_EQ(n.x, 13);

    // A remote B stays remote wherever the station stands.
    m_spread->Add(7, GridPoint(3, 4, 5, true));
    Datapoint pole(Quad(0, 7, 2, 3));
    pole.GetABMN(m_task.get(), a, b, m, n);
    EXPECT_TRUE(b.remote);
    EXPECT_FALSE(a.remote);

    // A current dipole only leaves M and N as passed; so does a missing electrode.
    Datapoint currentOnly({MakeDipole(0, USAGE_A, 99, USAGE_B)});
    // The preset values show what is written: A is found and becomes x = 10, B refers to the
    // missing electrode 99 and keeps 5, and M keeps its y of 2.
    GridPoint a2, b2(5, 5, 5), m2(1, 2, 3), n2;
    currentOnly.GetABMN(m_task.get(), a2, b2, m2, n2);
    EXPECT_EQ(a2.x, 10);
    EXPECT_EQ(b2.x, 5);
    EXPECT_EQ(m2.y, 2);
    // Without a potential dipole there is no position to return, so the result is the origin.
    EXPECT_EQ(currentOnly.GetFocusPoint(m_task.get()).ToString(), "0;0;0");

    // Without a task the outputs stay untouched.
    GridPoint untouched(7, 7, 7);
    dp.GetABMN(nullptr, untouched, b, m, n);
    EXPECT_EQ(untouched.x, 7);
}

TEST_F(DatapointTest, ReadyFlagsMoveTheElectrodeUseCounts)
{
    Datapoint dp(Quad(0, 1, 2, 3));
    // The last field marks a link as skipped. The measured link holds the potential dipole and the
    // skipped one the current dipole, so the counts tell which link a call has touched.
    ChannelSetup measured{Quad(0, 1, 2, 3)[1], 0, &dp, false};
    ChannelSetup skipped{Quad(0, 1, 2, 3)[0], 0, &dp, true};
    dp.GetLinks() = {&measured, &skipped};
    auto uses = [this](int id) {
        auto* e = static_cast<FakeRoleElectrode*>(m_spread->FindElectrode(id));
        return std::make_pair(e->currentUses, e->potentialUses);
    };

    dp.MarkElectrodesUsed(m_task.get());  // the skipped current dipole counts up
    EXPECT_EQ(dp.GetReady(), 0);
    EXPECT_EQ(uses(0), std::make_pair(1, 0));
    EXPECT_EQ(uses(1), std::make_pair(1, 0));
    EXPECT_EQ(uses(2), std::make_pair(0, 0));

    // Releasing works on the links that are not skipped. M and N were not counted up before, so
    // they go from 0 to -1, while electrodes 0 and 1 keep their 1.
    dp.SetReadyAndRelease(m_task.get(), 1);  // the measured potential dipole counts down
    EXPECT_EQ(dp.GetReady(), 1);
    EXPECT_TRUE(Task::IsDatapointDone(dp));
    EXPECT_EQ(uses(2), std::make_pair(0, -1));
    EXPECT_EQ(uses(3), std::make_pair(0, -1));
    EXPECT_EQ(uses(0), std::make_pair(1, 0));
}

TEST_F(DatapointTest, FocusPointGoesToTheLinksAndTheFirstPotentialDipole)
{
    Datapoint dp({Potential(2, 3, 0, 0), Potential(4, 5, 0, 0)});
    ChannelSetup link{dp.GetDipoles()[0], 0, &dp, true};
    dp.GetLinks() = {&link};
    dp.SetFocusPoint(m_task.get(), WorldPoint(1.5, 0, -2));
    EXPECT_EQ(dp.GetFocusPoint(m_task.get()).ToString(), "1.5;0;-2");
    EXPECT_EQ(link.dipole.position.ToString(), "1.5;0;-2");
    // The second potential dipole keeps its position, since the focus point is read from the
    // first.
    EXPECT_EQ(dp.GetDipoles()[1].position.ToString(), "0;0;0");
}

TEST_F(DatapointTest, KeyAndDescriptionTexts)
{
    MoveToStation(2);
    std::vector<Dipole> dipoles = Quad(0, 1, 2, 3, 4);
    dipoles[0].name = wxT("C1");
    dipoles[1].name = wxT("P1");
    // The range appears in the key as "@6" behind the 4 that was passed to Quad.
    dipoles[1].rangeId = 6;
    dipoles[1].rangeIdSet = true;
    Datapoint dp(dipoles);
    // With the station at 2, electrodes 0 to 3 stand at x = 2, 3, 4 and 5, and the key lists x;y;z
    // of A, B, M and N in that order.
    EXPECT_EQ(dp.GetKey(m_task.get()), "2;0;0;3;0;0;4;0;0;5;0;0;4@6");
    EXPECT_EQ(dp.GetNote(), wxT("C1P1"));
    // Grid positions need a task, so without one the key is empty.
    EXPECT_EQ(dipoles[0].GetKey(nullptr), wxString());

    dp.SetID(42);
    dp.SetFocusPoint(m_task.get(), WorldPoint(3.5, 0, 1));
    EXPECT_EQ(dp.GetDescriptionText(m_task.get()).ToStdString(),
              std::string(" (DP  A0 B1(#1) Name:C1 M2 N3(#4) Name:P1 (0 links)DP:(ID42) #2;0;0;3;0;0;4;0;0;5;0;0;4@6# "
                  "Status:0Focus:3.5;0;1Enabled)\n"));

    // The last argument selects the mark in the text: -4 prints "(*)", -3 prints "+" and -1 prints
    // nothing. USAGE_NONE appears as G, and the usage 9 gets no letter, which leaves the bare
    // electrode number.
    Dipole star = MakeDipole(0, USAGE_NONE, 1, 9, -4);
    Dipole plus = MakeDipole(0, USAGE_M, 1, USAGE_N, -3);
    Dipole other = MakeDipole(0, USAGE_M, 1, USAGE_N, -1);
    Datapoint marks({star, plus, other});
    marks.SetEnabled(false);
    const wxString text = marks.GetDescriptionText(m_task.get());
    EXPECT_TRUE(text.StartsWith(wxT(" (DP  G0 1(*) Name: M0 N1+ Name: M0 N1 Name: (0 links)")));
    EXPECT_TRUE(text.EndsWith(wxT("Disabled)\n")));
}

} // namespace
} // namespace korvalin::test
