// The program's installers table: every seam it names is empty before
// start-up, filled by its installer, and empty again after shut-down.

#include "app/program_seams.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvalin {
namespace {

// Both tests walk the same installers table and probe each seam through isSet(), so they share the
// program's real seam state and each must leave it empty for the other. This helper collects the
// seams whose state equals the argument, labelled "row: seam", so comparing the result with an
// empty vector makes a failure print the offenders.
std::vector<std::string> SeamsWhere(bool set)
{
    std::vector<std::string> names;
    for (const SeamInstaller& row : ProgramSeamInstallers())
        for (const SeamCheck& seam : row.seams)
            if (seam.isSet() == set)
                names.push_back(std::string(row.name) + ": " + seam.name);
    return names;
}

TEST(ProgramSeams, StartUpFillsEverySeamItNamesAndShutDownEmptiesThemAll)
{
    std::set<std::string> names;
    size_t count = 0;
    for (const SeamInstaller& row : ProgramSeamInstallers()) {
        EXPECT_FALSE(row.seams.empty()) << row.name;
        for (const SeamCheck& seam : row.seams) {
            names.insert(seam.name);
            ++count;
        }
    }
    // The set drops repeats while count does not: one name listed in two rows gives 1 against 2.
    EXPECT_EQ(names.size(), count) << "a seam is named twice";

    EXPECT_EQ(SeamsWhere(true), std::vector<std::string>()) << "set before start-up";
    InstallProgramSeams();
    EXPECT_EQ(SeamsWhere(false), std::vector<std::string>()) << "left empty by start-up";
    RemoveProgramSeams();
    EXPECT_EQ(SeamsWhere(true), std::vector<std::string>()) << "left set after shut-down";
}

TEST(ProgramSeams, EachInstallerFillsOnlyItsOwnSeams)
{
    for (const SeamInstaller& row : ProgramSeamInstallers()) {
        row.install();
        // Rows are matched by address, which relies on both calls returning the same table, not
        // copies.
        for (const SeamInstaller& other : ProgramSeamInstallers())
            for (const SeamCheck& seam : other.seams)
                EXPECT_EQ(seam.isSet(), &other == &row) << row.name << " and " << seam.name;
        // Must precede the next row's install, or these seams would still read as set in its pass.
        row.remove();
    }
}

} // namespace
} // namespace korvalin
