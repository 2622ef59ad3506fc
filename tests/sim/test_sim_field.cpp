// The field layout file: the shipped default matches the spreads' electrode
// positions, every key reads as documented, and bad input fails with the line.
#include "sim/sim_field.h"


#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>

namespace korvalin::sim {
namespace {

TEST(SimFieldLayoutTest, TheShippedFileIsTheDefaultField)
{
    // The file is loaded through the real parser from the source tree, while the other side is
    // built in code, so a change to either one alone makes this test fail.
    const SimFieldLayout f = LoadSimFieldLayout(std::string(KORVALIN_SOURCE_DIR) + "/config/field/default.ini");
    const SimFieldLayout d = DefaultSimFieldLayout();
    // Equal sizes, together with a hit for each default key in the loop below, mean both layouts
    // hold the same electrodes; the loop alone would not notice an extra one in the file.
    ASSERT_EQ(f.electrodes.size(), d.electrodes.size());
    for (const auto& [ref, e] : d.electrodes) {
        SCOPED_TRACE(testing::Message() << ref.kind << " " << ref.address);
        const earth::Electrode* g = f.Find(ref);
        ASSERT_NE(g, nullptr);
        // The position is optional, and an electrode without one is remote. Both sides must have
        // one before the lines below dereference them.
        ASSERT_TRUE(g->position && e.position);
        EXPECT_DOUBLE_EQ(g->position->x, e.position->x);
        EXPECT_DOUBLE_EQ(g->contactOhm, e.contactOhm);
        EXPECT_TRUE(g->contact);
    }
    EXPECT_EQ(f.earth.model, SimEarthSpec::Model::HalfSpace);
    EXPECT_DOUBLE_EQ(f.earth.resistivity, 100.0);
}

// Each shipped layout puts every electrode of its spread where the spread
// file says it stands (read here with a plain pattern, not the program's
// spread loader).
TEST(SimFieldLayoutTest, ShippedLayoutsMatchTheirSpreads)
{
    const std::string top = KORVALIN_SOURCE_DIR;
    const std::pair<const char*, const char*> pairs[] = {
        {"default.ini", "line64_internal.xml"}, {"default.ini", "line128_selectors.xml"},
        {"pole_dipole.ini", "line64_internal.xml"}, {"ves.ini", "ves_terminals.xml"},
        {"grid3d.ini", "grid3d_8x8.xml"},          {"crosshole.ini", "crosshole_2x16.xml"},
    };
    // The lazy group stops at the first closing tag, so each match is one electrode and not the
    // whole list. The dot does not match a line break, so an electrode element has to stand on a
    // single line to be seen.
    const std::regex electrode("<Electrode>(.*?)</Electrode>");
    // Returns the number inside the first such tag, or def when the tag is absent. A tag that is
    // there but holds no number makes std::stod throw, which fails the test instead of passing as
    // the default.
    auto field = [](const std::string& e, const char* tag, double def) {
        std::smatch m;
        const std::regex r(std::string("<") + tag + ">([^<]*)</" + tag + ">");
        return std::regex_search(e, m, r) ? std::stod(m[1]) : def;
    };
    for (const auto& [layoutFile, spreadFile] : pairs) {
        SCOPED_TRACE(std::string(layoutFile) + " / " + spreadFile);
        const SimFieldLayout f = LoadSimFieldLayout(top + "/config/field/" + layoutFile);
        std::ifstream in(top + "/config/protocols/" + spreadFile);
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        int checked = 0;
        // The iterator refers to xml and electrode without copying them, so both must stay alive
        // and unchanged for the whole loop.
        for (auto it = std::sregex_iterator(xml.begin(), xml.end(), electrode); it != std::sregex_iterator(); ++it) {
            const std::string e = (*it)[1];
            const int kind = int(field(e, "SwitchId", 1));
            const int address = int(field(e, "SwitchAddress", -1));
            // The spread files mark a terminal with switch id 0, which the layout keeps under its
            // own kind; other ids carry over unchanged. An element without SwitchId counts as kind
            // 1.
            const SimElectrodeRef ref{kind == 0 ? kSimTerminalKind : kind, address};
            // A missing X tag is what marks a remote electrode here; an X of 0 is still a real
            // position.
            const bool remote = e.find("<X>") == std::string::npos;
            if (remote && std::string(layoutFile) != "pole_dipole.ini")
                continue; // a remote electrode the sounding plugs in instead of its neighbour
            SCOPED_TRACE(e);
            const earth::Electrode* el = f.Find(ref);
            ASSERT_NE(el, nullptr);
            // A remote electrode must be listed in the layout yet have no position, which differs
            // from not being listed at all, where Find gives null.
            if (remote) {
                EXPECT_FALSE(el->position.has_value());
            } else {
                ASSERT_TRUE(el->position.has_value());
                EXPECT_DOUBLE_EQ(el->position->x, field(e, "X", 0));
                EXPECT_DOUBLE_EQ(el->position->y, field(e, "Y", 0));
                EXPECT_DOUBLE_EQ(el->position->z, field(e, "Z", 0));
            }
            ++checked;
        }
        // Guards against an empty pass: if the pattern matched nothing, or a spread file could not
        // be read, the loop would compare nothing and still succeed.
        EXPECT_GE(checked, 4);
    }
}

// The sonde of borehole.ini hangs in one hole with its electrodes as far
// apart as the probe spread says, A lowest; B and N stand on the surface.
TEST(SimFieldLayoutTest, TheBoreholeSondeIsTheProbeOfItsSpread)
{
    const std::string top = KORVALIN_SOURCE_DIR;
    const SimFieldLayout f = LoadSimFieldLayout(top + "/config/field/borehole.ini");
    std::ifstream in(top + "/config/protocols/borehole_sonde.xml");
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<int, double> spreadZ;
    // Id, Name and Z must follow each other with nothing between the tags. Group 1 is the
    // electrode number and group 2 its depth; the name is skipped.
    const std::regex probe(R"(<Id>(\d+)</Id><Name>[^<]*</Name><Z>([^<]*)</Z>)");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), probe); it != std::sregex_iterator(); ++it)
        spreadZ[std::stoi((*it)[1])] = std::stod((*it)[2]);
    ASSERT_EQ(spreadZ.size(), 5u);
    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a lambda
    // that returns one. After a failure it hands back a default point, so the test goes on without
    // dereferencing null.
    const auto at = [&](int e) {
        const earth::Electrode* el = f.Find({SimElectrodeRef::kExternal, e});
        EXPECT_TRUE(el && el->position) << e;
        return el && el->position ? *el->position : earth::EarthPoint{};
    };
    const earth::EarthPoint a = at(1);
    for (const auto& [id, z] : spreadZ) {
        SCOPED_TRACE(id);
        EXPECT_DOUBLE_EQ(at(id).x, a.x);
        EXPECT_DOUBLE_EQ(at(id).y, a.y);
        // Differences are compared because the layout adds the depth at which the sonde hangs:
        // lowering it by 5 m changes a.z and at(id).z alike and leaves the result as it was. The
        // tolerance absorbs the rounding of the subtractions.
        EXPECT_NEAR(a.z - at(id).z, spreadZ[1] - z, 1e-9);
    }
    EXPECT_DOUBLE_EQ(at(6).z, 0);
    EXPECT_DOUBLE_EQ(at(7).z, 0);
}

TEST(SimFieldLayoutTest, KeysReadAsWritten)
{
    // The range gives a start and a step for boards 1 to 4, then the single line for board 3
    // replaces its entry, and NoContact switches off electrodes already placed above it.
    const SimFieldLayout f = ParseSimFieldLayout("[Earth]\n"
                                                 "model = Layered ; case does not matter\n"
                                                 "Layers = 30/2.5, 300/10, 100\n"
                                                 "[Signal]\n"
                                                 "SP = 0.005\nChargeability = 0.05\nIpTau = 2\nNoise = 1e-6\n"
                                                 "[Electrodes]\n"
                                                 "Contact = 2000\n"
                                                 "Board 1-4 = 10 0 0 / 2 0 0.5\n"
                                                 "Board 3 = 7 1 0 500\n"
                                                 "External 2 = remote\n"
                                                 "NoContact = Board 4, External 2\n");
    // Each layer is resistivity/thickness from the top down, so 300/10 is 300 ohm-metres over 10
    // m. The last one has no thickness.
    ASSERT_EQ(f.earth.layers.size(), 3u);
    EXPECT_DOUBLE_EQ(f.earth.layers[1].resistivityOhmM, 300);
    EXPECT_DOUBLE_EQ(f.earth.layers[1].thicknessM, 10);
    EXPECT_TRUE(f.effects.spOn && f.effects.ipOn && f.effects.noiseOn);
    EXPECT_DOUBLE_EQ(f.effects.ip.tauSec, 2);
    const auto* e2 = f.Find({SimElectrodeRef::kBoard, 2});
    // Board 2 is one step past the start: 10 + 1 * 2 = 12 in x, and 0 + 1 * 0.5 = 0.5 in z.
    EXPECT_DOUBLE_EQ(e2->position->x, 12);
    EXPECT_DOUBLE_EQ(e2->position->z, 0.5);
    EXPECT_DOUBLE_EQ(e2->contactOhm, 2000);
    // The fourth number on the board's own line overrides the common Contact value of 2000.
    EXPECT_DOUBLE_EQ(f.Find({SimElectrodeRef::kBoard, 3})->contactOhm, 500);
    EXPECT_FALSE(f.Find({SimElectrodeRef::kBoard, 4})->contact);
    EXPECT_FALSE(f.Find({SimElectrodeRef::kExternal, 2})->position.has_value());
    EXPECT_FALSE(f.Find({SimElectrodeRef::kExternal, 2})->contact);
    EXPECT_EQ(f.Find({SimElectrodeRef::kBoard, 5}), nullptr);
    EXPECT_NO_THROW(f.earth.Build());
}

TEST(SimFieldLayoutTest, BadInputNamesItsLine)
{
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"[Earth]\nResistivity = -5\n", 2},
        {"[Earth]\nResistivity = nan\n", 2},
        {"[Earth]\nResistivity = 1e999\n", 2},
        {"[Earth]\nModel = cube\n", 2},
        {"[Earth]\nLayers = 10, 20\n", 2},       // upper layer without thickness
        {"[Earth]\nModel = layered\n", 0},       // no layers at all
        {"[Earth]\nModel = sphere\nSphereCentre = 0 0 1\nSphereRadius = 2\n", 0},
        {"[Electrodes]\nBoard 65 = 0 0 0\n", 2},
        {"[Electrodes]\nBoard 0 = 0 0 0\n", 2},
        {"[Electrodes]\nBoard 5-3 = 0 0 0 / 1 0 0\n", 2},
        {"[Electrodes]\nBoard 1-4 = 0 0 0\n", 2}, // a range without its step
        {"[Electrodes]\nBoard 1 = 0 0 -1\n", 2},  // above the surface
        {"[Electrodes]\nBoard 1 = 0 0\n", 2},
        {"[Electrodes]\nBoard 1 = 0 0 0 0\n", 2}, // zero contact
        {"[Electrodes]\nTerminal C3 = 0 0 0\n", 2},
        {"[Electrodes]\nNoContact = Board 9\n", 2}, // nothing stands there
        {"[Signal]\nChargeability = 1\n", 2},
        {"[Signal]\nMainsHz = 55\n", 2},
        {"\n\n[Bogus]\n", 3},
        {"Resistivity = 100\n", 1},
        {"[Earth]\nResistivity\n", 2},
        {"[Earth]\nResistivity = 1\x01\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Caught by hand, since EXPECT_THROW would not give access to the line number. An
        // exception of another type is not caught here and fails the test.
        try {
            ParseSimFieldLayout(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const SimFieldError& e) {
            EXPECT_EQ(e.Line(), c.line) << e.what();
        }
    }
    // This text and the next hold only comment characters or a valid section, so it is their
    // length that must be refused: 2 << 20 is 2,097,152 semicolons, and the other has a comment
    // line of over 5000 characters.
    EXPECT_THROW(ParseSimFieldLayout(std::string(2 << 20, ';')), SimFieldError);
    EXPECT_THROW(ParseSimFieldLayout("[Earth]\n;" + std::string(5000, 'x') + "\n"), SimFieldError);
    EXPECT_THROW(LoadSimFieldLayout("/nonexistent/field.ini"), SimFieldError);
}

} // namespace
} // namespace korvalin::sim
