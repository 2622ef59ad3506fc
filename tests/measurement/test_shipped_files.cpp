// The spread and protocol files shipped in config/protocols: they load, and
// every electrode stands where the survey layout puts it. Expected positions
// are the surveyor's numbers, written here; protocol geometry is checked
// from the loaded positions with each array's own rule.

#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "measurement/spread.h"
#include "measurement/userselect.h"
#include "spread_test_util.h"

namespace korvalin::test {
namespace {

// File names are appended straight to this path, so the closing slash has to stay.
// KORVALIN_SOURCE_DIR must expand to a string literal, and the tests then read the files in that
// tree.
const std::string kDir = std::string(KORVALIN_SOURCE_DIR) + "/config/protocols/";

// A failed load is a non-fatal expectation, so the caller gets a Spread object even then and never
// a null pointer. The test's own checks go on from there.
std::unique_ptr<Spread> LoadShipped(const std::string& name)
{
    auto s = std::make_unique<Spread>();
    s->LoadSpread(wxString::FromUTF8(kDir + name));
    EXPECT_TRUE(s->IsLoaded()) << name;
    return s;
}

// The ASSERT leaves only this helper, not the calling test. In a loop over ids a missing electrode
// therefore costs one failure and the remaining ids are still checked.
void ExpectElectrode(Spread& s, int id, int kind, int address, double x, double y, double z)
{
    SCOPED_TRACE(testing::Message() << "electrode " << id);
    Electrode* e = s.GetElectrode(id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetSwitchAddress().m_kind, kind);
    EXPECT_EQ(e->GetSwitchAddress().m_address, address);
    ExpectGrid(e->GetGridPoint(false), x, y, z);
}

// One Measure element of the Sequence: a and b are the two numbers of its Tx text, and each pair
// in rx holds the two numbers of one Rx, M first and N second.
struct Measure {
    int a, b;
    std::vector<std::pair<int, int>> rx;
};

// Measures keep their file order, and the borehole log test relies on that when it pairs entry i
// with the i-th Measure element. Each Measure needs a Tx child with text.
std::vector<Measure> ReadMeasures(const tinyxml2::XMLDocument& doc)
{
    std::vector<Measure> out;
    const tinyxml2::XMLElement* seq = doc.RootElement()->FirstChildElement("Sequence");
    // Without a Sequence, m starts as null and the result is empty, which OpenProtocol then
    // rejects.
    for (const tinyxml2::XMLElement* m = seq ? seq->FirstChildElement("Measure") : nullptr; m;
         m = m->NextSiblingElement("Measure")) {
        // The braces zero a and b, so a Tx text that does not parse leaves defined numbers behind
        // next to the failed expectation.
        Measure meas{};
        EXPECT_EQ(std::sscanf(m->FirstChildElement("Tx")->GetText(), "%d %d", &meas.a, &meas.b), 2);
        for (const tinyxml2::XMLElement* r = m->FirstChildElement("Rx"); r; r = r->NextSiblingElement("Rx")) {
            int mm = 0, nn = 0;
            EXPECT_EQ(std::sscanf(r->GetText(), "%d %d", &mm, &nn), 2);
            meas.rx.emplace_back(mm, nn);
        }
        out.push_back(meas);
    }
    return out;
}

// The document is kept beside the parsed data because some tests go back to it for elements that
// ReadMeasures skips, such as UserSelect, Geometric and ExtraSetup. An arrayCode of -1 means that
// no code has been read yet.
struct ProtocolFile {
    tinyxml2::XMLDocument doc;
    std::unique_ptr<Spread> spread;
    std::vector<Measure> measures;
    int arrayCode = -1;
};

// Reads the protocol, loads the spread it names and checks that every
// electrode it uses exists in that spread and may serve in its role.
void OpenProtocol(const std::string& name, ProtocolFile& p)
{
    SCOPED_TRACE(name);
    // Fatal assertions may only stand in a function returning void, which is why the results go
    // out through p and not as a return value.
    ASSERT_EQ(p.doc.LoadFile((kDir + name).c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = p.doc.RootElement();
    ASSERT_STREQ(root->Name(), "Protocol");
    ASSERT_NE(root->FirstChildElement("Name"), nullptr);
    ASSERT_NE(root->FirstChildElement("Arraycode"), nullptr);
    p.arrayCode = std::atoi(root->FirstChildElement("Arraycode")->GetText());
    const tinyxml2::XMLElement* sf = root->FirstChildElement("SpreadFile");
    ASSERT_NE(sf, nullptr);
    // SpreadFile holds a bare file name: LoadShipped looks for it in the same directory as the
    // protocol.
    p.spread = LoadShipped(sf->GetText());
    p.measures = ReadMeasures(p.doc);
    ASSERT_FALSE(p.measures.empty());
    for (const Measure& m : p.measures) {
        SCOPED_TRACE(testing::Message() << "Tx " << m.a << " " << m.b);
        // The lookup takes the role along with the id because id 0 means the remote electrode of
        // that role. The Tx of a pole-dipole measure has 0 as its second number and can only be
        // resolved this way.
        ASSERT_NE(p.spread->FindElectrode(ElectrodeRef{m.a, USAGE_A}), nullptr);
        ASSERT_NE(p.spread->FindElectrode(ElectrodeRef{m.b, USAGE_B}), nullptr);
        // For an id other than 0 the lookup returns the electrode whatever role is asked for, so
        // finding it does not show that it may serve as A or B. That takes this separate check.
        EXPECT_TRUE(p.spread->FindElectrode(ElectrodeRef{m.a, USAGE_A})->IsOkAs(USAGE_A));
        EXPECT_TRUE(p.spread->FindElectrode(ElectrodeRef{m.b, USAGE_B})->IsOkAs(USAGE_B));
        // With no receivers the loop below would not run and the measure would pass unchecked.
        ASSERT_FALSE(m.rx.empty());
        for (auto [mm, nn] : m.rx) {
            ASSERT_NE(p.spread->FindElectrode(ElectrodeRef{mm, USAGE_M}), nullptr) << mm;
            ASSERT_NE(p.spread->FindElectrode(ElectrodeRef{nn, USAGE_N}), nullptr) << nn;
            // A current electrode is never also a potential electrode of its own measure.
            EXPECT_TRUE(mm != m.a && mm != m.b && nn != m.a && nn != m.b);
            EXPECT_NE(mm, nn);
        }
    }
}

// The result of the lookup is used without a null check, so call this only for electrodes that
// OpenProtocol has already found. Only x is compared, which is enough for the line spreads, where
// y and z are 0. Callers pass usage 1 to 4 for the a, b, mm and nn of a measure.
double X(Spread& s, int id, int usage)
{
    return s.FindElectrode(ElectrodeRef{id, usage})->GetGridPoint(false).x;
}

TEST(ShippedSpreads, Line64OnTheInternalRelayBoards)
{
    auto s = LoadShipped("line64_internal.xml");
    EXPECT_EQ(s->CountCables(), 5);
    // The index is addressed by id, so its size is the highest id plus one. The remote electrode
    // has id 65, which gives 66, with slot 0 counted.
    EXPECT_EQ(s->GetIndexSize(), 66u);
    EXPECT_EQ(s->GetInstrumentPoles(), POLE_NOPOL);
    // Written-out numbers at the ends and cable borders come first. The loop after them covers all
    // 64 by the rule x = id - 1, so a slip in that rule would clash with these values.
    ExpectElectrode(*s, 1, 1, 1, 0, 0, 0);
    ExpectElectrode(*s, 16, 1, 16, 15, 0, 0);
    ExpectElectrode(*s, 17, 1, 17, 16, 0, 0);
    ExpectElectrode(*s, 33, 1, 33, 32, 0, 0);
    ExpectElectrode(*s, 64, 1, 64, 63, 0, 0);
    for (int id = 1; id <= 64; ++id) {
        ExpectElectrode(*s, id, 1, id, id - 1, 0, 0);
        // Integer division puts 16 ids on each cable: id 16 gives 15 / 16 + 1 = 1, id 17 gives 16
        // / 16 + 1 = 2 and id 64 gives 63 / 16 + 1 = 4.
        EXPECT_EQ(s->GetElectrode(id)->GetBase()->GetName(), wxString::Format(wxT("Cable %d"), (id - 1) / 16 + 1));
    }
    // The remote current electrode for pole-dipole, on the C2 terminal.
    Electrode* remote = s->FindElectrode(ElectrodeRef{0, USAGE_B});
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->GetItemId(), 65);
    EXPECT_TRUE(remote->GetGridPoint(false).remote);
    EXPECT_TRUE(remote->IsOnInstrumentC2());
    // Id 0 resolves only for a role that a remote electrode of the spread can fill. Here that is B
    // alone, so A and M find nothing.
    EXPECT_EQ(s->FindElectrode(ElectrodeRef{0, USAGE_A}), nullptr);
    EXPECT_EQ(s->FindElectrode(ElectrodeRef{0, USAGE_M}), nullptr);
    // The first station where the spread lies, then roll-along by one cable.
    ASSERT_EQ(s->GetPositionCount(), 2);
    EXPECT_EQ(s->GetPositionName(1), wxT("No Move"));
    ExpectGrid(s->GetPosition(1), 0, 0, 0);
    EXPECT_EQ(s->GetNextRollalong(1), 2);
    EXPECT_EQ(s->GetPositionName(2), wxT("Roll 16 electrodes"));
    ExpectGrid(s->GetPosition(2), 16, 0, 0);
    // The last position names itself as its successor, so rolling on from it stays there.
    EXPECT_EQ(s->GetNextRollalong(2), 2);
    GridPoint min, max;
    s->GetExtent(min, max);
    ExpectGrid(min, 0, 0, 0);
    ExpectGrid(max, 63, 0, 0);
}

TEST(ShippedSpreads, Line128OnTwoSelectorUnits)
{
    auto s = LoadShipped("line128_selectors.xml");
    EXPECT_EQ(s->CountCables(), 8);
    // The highest id is 128, so the index has 129 slots; there is no electrode with a higher id as
    // on the 64 line.
    EXPECT_EQ(s->GetIndexSize(), 129u);
    ExpectElectrode(*s, 1, 2, 1, 0, 0, 0);
    ExpectElectrode(*s, 64, 2, 64, 63, 0, 0);
    ExpectElectrode(*s, 65, 2, 65, 64, 0, 0);  // first electrode of the second unit
    ExpectElectrode(*s, 128, 2, 128, 127, 0, 0);
    for (int id = 1; id <= 128; ++id)
        ExpectElectrode(*s, id, 2, id, id - 1, 0, 0);
    EXPECT_EQ(s->FindLastAddressOnSwitch(2).m_address, 128);
    // No electrode sits on switch 1 here. That shows as a kind of -1 in the returned address, not
    // as an error.
    EXPECT_EQ(s->FindLastAddressOnSwitch(1).m_kind, -1);
    ASSERT_EQ(s->GetPositionCount(), 2);
    ExpectGrid(s->GetPosition(1), 0, 0, 0);
    // After a shift of 32 the line covers x = 32 to 159 and shares the 96 places from 32 to 127
    // with the first station.
    ExpectGrid(s->GetPosition(2), 32, 0, 0);
    EXPECT_EQ(s->GetNextRollalong(1), 2);
}

TEST(ShippedSpreads, Grid3dSnakesTwoLinesPerCable)
{
    auto s = LoadShipped("grid3d_8x8.xml");
    EXPECT_EQ(s->CountCables(), 4);
    // The picked ids are where the snake starts, turns or ends. Ids 1 to 8 run from x = 0 to 7 on
    // y = 0, ids 9 to 16 come back from 7 to 0 on y = 1, and id 17 starts the next cable at x = 0
    // on y = 2.
    struct Place {
        int id;
        double x, y;
    } places[] = {{1, 0, 0}, {8, 7, 0}, {9, 7, 1}, {16, 0, 1}, {17, 0, 2}, {25, 7, 3},
                  {33, 0, 4}, {48, 0, 5}, {49, 0, 6}, {57, 7, 7}, {64, 0, 7}};
    for (const Place& p : places)
        ExpectElectrode(*s, p.id, 1, p.id, p.x, p.y, 0);
    std::set<std::pair<int, int>> cells;
    for (int id = 1; id <= 64; ++id) {
        const GridPoint p = s->GetElectrode(id)->GetGridPoint(false);
        cells.insert({int(p.x), int(p.y)});
        // Ids 16, 32, 48 and 64 end a cable, and the step to the next cable is left out. This also
        // keeps id + 1 from going past 64.
        if (id % 16 != 0) {  // a cable's neighbouring take-outs are one spacing apart
            const GridPoint q = s->GetElectrode(id + 1)->GetGridPoint(false);
            EXPECT_DOUBLE_EQ(std::hypot(q.x - p.x, q.y - p.y), 1.0) << id;
        }
    }
    // 64 different cells for 64 electrodes mean that no two of them share a place.
    EXPECT_EQ(cells.size(), 64u);
    // The set sorts its pairs by x first, so the first and last cell give the smallest and largest
    // x, not the range of y.
    EXPECT_EQ(cells.begin()->first, 0);
    EXPECT_EQ(cells.rbegin()->first, 7);
    ASSERT_EQ(s->GetPositionCount(), 2);
    EXPECT_EQ(s->GetPositionName(1), wxT("Block A"));
    // The first block fills y = 0 to 7, so a shift of 8 sets the next one beside it without
    // overlap.
    ExpectGrid(s->GetPosition(2), 0, 8, 0);
    EXPECT_EQ(s->GetNextRollalong(1), 2);
    EXPECT_EQ(s->GetNextRollalong(2), 2);
}

TEST(ShippedSpreads, VesOnTheTerminalsWithRemoteElectrodes)
{
    auto s = LoadShipped("ves_terminals.xml");
    // The loaded places are those of the first sounding step, AB/2 = 1.5 and MN/2 = 0.5, which the
    // sounding test further down then changes by moves.
    ExpectElectrode(*s, 1, 0, 1, -1.5, 0, 0);
    ExpectElectrode(*s, 2, 0, 2, 1.5, 0, 0);
    ExpectElectrode(*s, 3, 0, 3, -0.5, 0, 0);
    ExpectElectrode(*s, 4, 0, 4, 0.5, 0, 0);
    EXPECT_EQ(s->GetInstrumentPoles(), POLE_P1P2);
    // Two remote electrodes share id 0 here, and only the role tells them apart: B leads to item 5
    // and N to item 6.
    EXPECT_EQ(s->FindElectrode(ElectrodeRef{0, USAGE_B})->GetItemId(), 5);
    EXPECT_EQ(s->FindElectrode(ElectrodeRef{0, USAGE_N})->GetItemId(), 6);
    EXPECT_TRUE(s->GetElectrode(5)->GetGridPoint(false).remote);
    EXPECT_TRUE(s->GetElectrode(6)->GetGridPoint(false).remote);
    EXPECT_FALSE(s->GetElectrode(6)->CanTransmit());
    EXPECT_EQ(s->FindElectrode(ElectrodeRef{0, USAGE_A}), nullptr);
    // Each terminal serves only its own role.
    EXPECT_FALSE(s->GetElectrode(1)->IsOkAs(USAGE_B));
    EXPECT_FALSE(s->GetElectrode(3)->IsOkAs(USAGE_N));
}

TEST(ShippedSpreads, CrossholeBoreholesAndSurfaceLine)
{
    auto s = LoadShipped("crosshole_2x16.xml");
    EXPECT_EQ(s->CountCables(), 4);
    // Ids 1 to 16 stand in the borehole at x = 8 and 17 to 32 in the one at x = 23, both with z
    // from 1 to 16. Ids 33 to 64 form the line at z = 0 from x = 0 to 31.
    ExpectElectrode(*s, 1, 1, 1, 8, 0, 1);
    ExpectElectrode(*s, 16, 1, 16, 8, 0, 16);
    ExpectElectrode(*s, 17, 1, 17, 23, 0, 1);
    ExpectElectrode(*s, 32, 1, 32, 23, 0, 16);
    ExpectElectrode(*s, 33, 1, 33, 0, 0, 0);
    ExpectElectrode(*s, 48, 1, 48, 15, 0, 0);
    ExpectElectrode(*s, 64, 1, 64, 31, 0, 0);
    for (int k = 1; k <= 16; ++k) {
        ExpectElectrode(*s, k, 1, k, 8, 0, k);
        ExpectElectrode(*s, 16 + k, 1, 16 + k, 23, 0, k);
    }
    GridPoint min, max;
    s->GetExtent(min, max);
    ExpectGrid(min, 0, 0, 0);
    // The extent is a bounding box, so its corner need not be an electrode: x = 31 comes from the
    // surface line and z = 16 from the boreholes.
    ExpectGrid(max, 31, 0, 16);
}

TEST(ShippedProtocols, WennerSpacingsAreEqual)
{
    ProtocolFile p;
    OpenProtocol("line64_wenner.xml", p);
    EXPECT_EQ(p.arrayCode, 1);
    // An array with spacing a is 3a long, which leaves 64 - 3a starting places on the line. Summed
    // over a = 1 to 10 that is 640 - 3 * 55 = 475.
    EXPECT_EQ(p.measures.size(), 475u);  // a = 1..10: sum of 64 - 3a
    std::set<int> spacings;
    for (const Measure& m : p.measures) {
        ASSERT_EQ(m.rx.size(), 1u);
        const double a = X(*p.spread, m.a, 1), b = X(*p.spread, m.b, 2);
        const double mm = X(*p.spread, m.rx[0].first, 3), nn = X(*p.spread, m.rx[0].second, 4);
        // The equalities below would also hold for spacings that are all zero or all negative, so
        // the order of the electrodes is checked first.
        EXPECT_GT(mm - a, 0);
        EXPECT_DOUBLE_EQ(mm - a, nn - mm);
        EXPECT_DOUBLE_EQ(nn - mm, b - nn);
        spacings.insert(int(mm - a));
    }
    // The spacings are whole and above zero, so ten different ones with 10 as the largest can only
    // be 1 to 10.
    EXPECT_EQ(spacings.size(), 10u);
    EXPECT_EQ(*spacings.rbegin(), 10);
}

TEST(ShippedProtocols, SchlumbergerIsSymmetric)
{
    ProtocolFile p;
    OpenProtocol("line64_schlumberger.xml", p);
    EXPECT_EQ(p.arrayCode, 7);
    for (const Measure& m : p.measures) {
        ASSERT_EQ(m.rx.size(), 1u);
        const double a = X(*p.spread, m.a, 1), b = X(*p.spread, m.b, 2);
        const double mm = X(*p.spread, m.rx[0].first, 3), nn = X(*p.spread, m.rx[0].second, 4);
        EXPECT_DOUBLE_EQ(mm - a, b - nn);
        // The outer distance may equal the inner one, which is the Wenner case, but may not fall
        // below it.
        EXPECT_GE(mm - a, nn - mm);
        EXPECT_GT(nn - mm, 0);
    }
}

TEST(ShippedProtocols, DipoleDipoleLines)
{
    for (const char* name : {"line64_dipole_dipole.xml", "line128_dipole_dipole.xml"}) {
        SCOPED_TRACE(name);
        ProtocolFile p;
        OpenProtocol(name, p);
        EXPECT_EQ(p.arrayCode, 3);
        for (const Measure& m : p.measures) {
            const double a = X(*p.spread, m.a, 1), b = X(*p.spread, m.b, 2);
            EXPECT_LE(m.rx.size(), 8u);
            for (size_t n = 0; n < m.rx.size(); ++n) {
                const double mm = X(*p.spread, m.rx[n].first, 3), nn = X(*p.spread, m.rx[n].second, 4);
                EXPECT_DOUBLE_EQ(nn - mm, b - a);                // equal dipoles
                // The place of an Rx in its measure is its level, so the order in the file counts.
                // With A at 0 and B at 2 the first pair has to be 4 and 6, the second 6 and 8.
                EXPECT_DOUBLE_EQ(mm - b, double(n + 1) * (b - a));  // n-th level
            }
        }
    }
}

TEST(ShippedProtocols, PoleDipoleUsesTheRemoteCurrentElectrode)
{
    ProtocolFile p;
    OpenProtocol("line64_pole_dipole.xml", p);
    EXPECT_EQ(p.arrayCode, 6);
    for (const Measure& m : p.measures) {
        // The second Tx number is 0 throughout, so x is taken for A, M and N but not for the
        // remote B.
        EXPECT_EQ(m.b, 0);
        EXPECT_TRUE(p.spread->FindElectrode(ElectrodeRef{m.b, USAGE_B})->GetGridPoint(false).remote);
        const double a = X(*p.spread, m.a, 1);
        for (auto [mm, nn] : m.rx) {
            // The distances from A are signed because the receivers may lie on either side. With A
            // at 10, the pairs 12, 13 and 8, 7 both pass, the second with distances of -2 and -3.
            const double dm = X(*p.spread, mm, 3) - a, dn = X(*p.spread, nn, 4) - a;
            EXPECT_TRUE(std::fabs(dn - dm) == 1 || std::fabs(dn - dm) == 2);
            EXPECT_GT(std::fabs(dn), std::fabs(dm));  // N is the far potential electrode
        }
    }
}

TEST(ShippedProtocols, OtherLayoutsResolve)
{
    // These electrodes do not lie on one line along x, so the distance rules above do not apply.
    // What is checked is what OpenProtocol covers, plus the array code.
    for (const char* name : {"grid3d_dipole_dipole.xml", "crosshole_bipole.xml"}) {
        ProtocolFile p;
        OpenProtocol(name, p);
        EXPECT_EQ(p.arrayCode, 11);
    }
}

TEST(ShippedProtocols, VesSchlumbergerSoundingMovesTheElectrodes)
{
    ProtocolFile p;
    OpenProtocol("ves_schlumberger.xml", p);
    EXPECT_EQ(p.arrayCode, 7);
    // A single measure serves the whole sounding: its electrode ids stay the same while the
    // entries of UserSelect change where those electrodes stand.
    ASSERT_EQ(p.measures.size(), 1u);
    EXPECT_EQ(p.measures[0].a, 1);
    EXPECT_EQ(p.measures[0].b, 2);

    // The moves as the protocol file states them.
    UserSelection selection;
    const tinyxml2::XMLElement* us = p.doc.RootElement()->FirstChildElement("UserSelect");
    ASSERT_NE(us, nullptr);
    for (const tinyxml2::XMLElement* sel = us->FirstChildElement("Select"); sel;
         sel = sel->NextSiblingElement("Select")) {
        auto entry = std::make_unique<UserSelectEntry>();
        // GetText returns the text that comes ahead of the child elements, so the entry's name has
        // to precede its Move elements. In the same way the electrode id precedes X inside a Move.
        entry->name = wxString::FromUTF8(sel->GetText());
        for (const tinyxml2::XMLElement* mv = sel->FirstChildElement("Move"); mv; mv = mv->NextSiblingElement("Move"))
            entry->actions.push_back(std::make_unique<MoveElectrodeAction>(
                std::atoi(mv->GetText()), WorldPoint(std::atof(mv->FirstChildElement("X")->GetText()), 0, 0)));
        selection.AddEntry(std::move(entry));
    }
    // The two arrays are read in pairs, 18 steps in all. AB/2 of 10 and of 60 occur twice, since
    // MN/2 changes there from 0.5 to 2.5 and from 2.5 to 10, and that AB is measured with both.
    const double ab2[] = {1.5, 2, 3, 4, 6, 8, 10, 10, 15, 20, 30, 40, 60, 60, 80, 100, 150, 200};
    const double mn2[] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2.5, 2.5, 2.5, 2.5,
                          2.5, 2.5, 10,  10,  10,  10,  10};
    ASSERT_EQ(selection.GetCount(), std::size(ab2));
    selection.Rewind();
    for (size_t i = 0; i < std::size(ab2); ++i) {
        SCOPED_TRACE(testing::Message() << "AB/2 " << ab2[i] << " MN/2 " << mn2[i]);
        UserSelectEntry* entry = selection.GetCurrent();
        // The %g format drops needless zeros, so the names in the file must read 2 and 1.5, not
        // 2.0 or 1.50.
        EXPECT_EQ(entry->name, wxString::Format(wxT("AB/2=%g MN/2=%g"), ab2[i], mn2[i]));
        // Moves start from the loaded positions and not from the step before, so an entry has to
        // state the place of each electrode it wants moved.
        p.spread->ApplyAction(*entry);
        ExpectGrid(p.spread->GetElectrode(1)->GetGridPoint(false), -ab2[i], 0, 0);
        ExpectGrid(p.spread->GetElectrode(2)->GetGridPoint(false), ab2[i], 0, 0);
        ExpectGrid(p.spread->GetElectrode(3)->GetGridPoint(false), -mn2[i], 0, 0);
        ExpectGrid(p.spread->GetElectrode(4)->GetGridPoint(false), mn2[i], 0, 0);
        EXPECT_TRUE(p.spread->GetElectrode(5)->GetGridPoint(false).remote);
        selection.Move(1);
    }
    EXPECT_EQ(selection.GetCurrentIndex(), 0);  // wrapped round
}

// The log's readings: each carries its curve's mode for the datapoint and
// for the sonde, and a factor that follows from the probe's electrode
// distances (4 pi AM for a normal against the remote N, 4 pi AM AN / MN
// for the lateral).
TEST(ShippedProtocols, BoreholeLogFactorsFollowTheProbe)
{
    ProtocolFile p;
    OpenProtocol("borehole_normal_lateral.xml", p);
    EXPECT_EQ(p.arrayCode, 1001);
    EXPECT_EQ(p.spread->GetInstrumentPoles(), POLE_P1P2);
    for (int id = 1; id <= 7; ++id)
        EXPECT_EQ(p.spread->GetElectrode(id)->GetSwitchAddress().m_kind, 3) << id;
    EXPECT_TRUE(p.spread->GetElectrode(6)->GetGridPoint(false).remote);
    EXPECT_TRUE(p.spread->GetElectrode(7)->GetGridPoint(false).remote);
    const auto z = [&](int id) { return p.spread->GetElectrode(id)->GetGridPoint(false).z; };
    // The arc cosine of -1 is pi, which avoids the non-standard M_PI.
    const double pi = std::acos(-1.0);
    // The rows must stand in the order of the measures in the file. The first two use electrode 7,
    // the remote N, so a single distance sets their factor; an AM of 0.5 would give about 6.28.
    // The third has both M and N on the probe and needs three distances.
    const struct {
        int m, n, mode;
        double factor;
    } curves[] = {
        {2, 7, 7, 4 * pi * (z(1) - z(2))},
        {3, 7, 8, 4 * pi * (z(1) - z(3))},
        {4, 5, 9, 4 * pi * (z(1) - z(4)) * (z(1) - z(5)) / (z(4) - z(5))},
    };
    ASSERT_EQ(p.measures.size(), std::size(curves));
    // This pointer walks the elements in step with p.measures, so it has to be advanced once per
    // curve at the end of the loop.
    const tinyxml2::XMLElement* m = p.doc.RootElement()->FirstChildElement("Sequence")->FirstChildElement("Measure");
    for (const auto& c : curves) {
        SCOPED_TRACE(c.mode);
        ASSERT_NE(m, nullptr);
        // The row number comes from the address of c, which works only because the loop variable
        // is a reference into curves; a copy would give a meaningless difference.
        const size_t i = size_t(&c - curves);
        EXPECT_EQ(p.measures[i].a, 1);
        EXPECT_EQ(p.measures[i].b, 6);
        EXPECT_EQ(p.measures[i].rx, (std::vector<std::pair<int, int>>{{c.m, c.n}}));
        int mode = 0;
        double factor = 0;
        ASSERT_EQ(std::sscanf(m->FirstChildElement("Geometric")->GetText(), "%d %lf", &mode, &factor), 2);
        // Geometric stores the mode with 1000 added, such as 1007 for the first curve, while
        // SwitchDevice below holds the plain 7.
        EXPECT_EQ(mode, 1000 + c.mode);
        // The tolerance is relative, one millionth of the expected factor. It also requires that
        // factor to be positive, as no difference can meet a negative bound.
        EXPECT_NEAR(factor, c.factor, 1e-6 * c.factor);
        int kind = 0, board = 0;
        ASSERT_EQ(std::sscanf(m->FirstChildElement("ExtraSetup")->FirstChildElement("SwitchDevice")->GetText(),
                              "%d %d", &kind, &board),
                  2);
        EXPECT_EQ(kind, 3);
        EXPECT_EQ(board, c.mode);
        m = m->NextSiblingElement("Measure");
    }
}

TEST(ShippedFiles, IndexableAsSpreadsAndProtocols)
{
    // A directory is read in no fixed order, so the root names are stored by file name and judged
    // only after the loop.
    std::map<std::string, std::string> roots;
    for (const auto& f : std::filesystem::directory_iterator(kDir)) {
        if (f.path().extension() != ".xml")
            continue;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.LoadFile(f.path().c_str()), tinyxml2::XML_SUCCESS) << f.path();
        const tinyxml2::XMLElement* root = doc.RootElement();
        roots[f.path().filename().string()] = root->Name();
        ASSERT_NE(root->FirstChildElement("Name"), nullptr) << f.path();
        ASSERT_NE(root->FirstChildElement("Description"), nullptr) << f.path();
        if (std::string(root->Name()) == "Spread") {
            // A SpreadFile element belongs to protocols, which need it to find their electrodes; a
            // spread must not carry one.
            EXPECT_EQ(root->FirstChildElement("SpreadFile"), nullptr) << f.path();
        } else {
            ASSERT_STREQ(root->Name(), "Protocol");
            ASSERT_NE(root->FirstChildElement("SpreadFile"), nullptr) << f.path();
        }
    }
    // Fifteen files with six spreads leave nine protocols. Adding or removing a shipped file means
    // changing these counts.
    EXPECT_EQ(roots.size(), 15u);
    EXPECT_EQ(std::count_if(roots.begin(), roots.end(), [](auto& r) { return r.second == "Spread"; }), 6);
}

} // namespace
} // namespace korvalin::test
