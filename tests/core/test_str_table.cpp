// The compiled-in string table and the build step that makes it.

#include "core/str_ids.h"
#include "core/str_mgr_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace korvalin;
namespace fs = std::filesystem;

namespace {

// The code packs three letters with the first in the lowest byte, so 0x6E6966 unpacks as 0x66 'f',
// 0x69 'i', 0x6E 'n', giving "fin".
std::string LanguageName(int code)
{
    return {char(code & 0xFF), char((code >> 8) & 0xFF), char((code >> 16) & 0xFF)};
}

// Collects the names between square brackets. A multiset ignores the order, so a translation may
// move its placeholders around, but it keeps the count: a name used twice does not equal the same
// name used once.
std::multiset<std::wstring> Placeholders(const std::wstring& text)
{
    // Only identifiers count as placeholders: "[12]" or "[a b]" is plain text to this pattern.
    // Group 1 is the name without its brackets.
    static const std::wregex re(L"\\[([A-Za-z_][A-Za-z0-9_]*)\\]");
    std::multiset<std::wstring> out;
    for (std::wsregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        out.insert((*it)[1].str());
    return out;
}

TEST(StrTable, SevenLanguagesInOrder)
{
    std::vector<std::string> codes;
    // The table has no stored length here; an entry with code 0 ends it, and the other loops over
    // languages rely on the same end mark.
    for (int i = 0; strtable::g_languages[i].code != 0; ++i)
        codes.push_back(LanguageName(strtable::g_languages[i].code));
    EXPECT_EQ(codes, (std::vector<std::string>{"eng", "fin", "fre", "ger", "por", "spa", "swe"}));
}

// Every language covers every id; a non-empty translation carries exactly the
// placeholders of the English text; empty ones are only the known ones.
TEST(StrTable, EveryLanguageCoversEveryIdWithMatchingPlaceholders)
{
    // The list is checked in both directions below: an empty text that is not listed fails, and so
    // does a listed one that has since been translated. Remove the pair when its text is filled
    // in.
    const std::set<std::pair<std::string, int>> allowedEmpty = {
        {"fre", 256}, {"fre", 257}, {"spa", 256}, {"spa", 257},
        {"swe", 256}, {"swe", 257}, {"por", 257},
    };
    // Entry 0 serves as the reference, which holds because the order test above expects "eng"
    // first. English has no pair in the list, so an empty English text fails too.
    const wchar_t* const* english = strtable::g_languages[0].texts;
    for (int l = 0; strtable::g_languages[l].code != 0; ++l) {
        const std::string lang = LanguageName(strtable::g_languages[l].code);
        const wchar_t* const* texts = strtable::g_languages[l].texts;
        // Fatal checks here and on each text, because the lines after them read through the
        // pointer.
        ASSERT_NE(texts, nullptr) << lang;
        for (int id = 0; id < numberOfStringIDs; ++id) {
            ASSERT_NE(texts[id], nullptr) << lang << " " << id;
            const std::wstring text = texts[id];
            if (text.empty()) {
                EXPECT_TRUE(allowedEmpty.count({lang, id})) << lang << " id " << id << " is empty";
                continue;
            }
            EXPECT_FALSE(allowedEmpty.count({lang, id})) << lang << " id " << id << " should be empty";
            EXPECT_EQ(Placeholders(text), Placeholders(english[id])) << lang << " id " << id;
        }
    }
}

TEST(StrTable, PersistentNamesAreUniqueAndMatchTheIds)
{
    std::set<std::wstring> seen;
    for (int id = 0; id < numberOfStringIDs; ++id) {
        const std::wstring name = strtable::g_persistentIds[id];
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name at id " << id;
        // The whole name has to match: a capital first, then capitals, digits, underscores and
        // dots. The dots stand where the C++ constant has underscores, as in
        // CALENDAR.DAY.SHORT.WED.
        EXPECT_TRUE(std::regex_match(std::string(name.begin(), name.end()), std::regex("[A-Z][A-Z0-9_.]*")))
            << id;
    }
    EXPECT_EQ(std::wstring(strtable::g_persistentIds[strid::COPYRIGHT]), L"COPYRIGHT");
    EXPECT_EQ(std::wstring(strtable::g_persistentIds[strid::CALENDAR_DAY_SHORT_WED]), L"CALENDAR.DAY.SHORT.WED");
    EXPECT_EQ(std::wstring(strtable::g_persistentIds[strid::NO_CHANGES]), L"NO_CHANGES");
    // Written as plain numbers so that an id inserted or removed earlier in the list shows up
    // here. The list of allowed empty texts also uses bare numbers and would have to move along
    // with them.
    EXPECT_EQ(strid::NO_CHANGES, 434);
    EXPECT_EQ(strid::TEST_DEVICE, 256);
    EXPECT_EQ(strid::NUMBER_OF_CHANNELS, 393);
}

// --- the generator -------------------------------------------------------

struct RunResult {
    // Stays -1 when the pipe or the fork fails or when the child dies from a signal; 127 means
    // that the program could not be started.
    int status = -1;
    std::string err;
};

// Runs argv[0] found on PATH with the given arguments (no shell), capturing
// standard error.
RunResult RunProgram(const std::vector<std::string>& args)
{
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        // Without /dev/null the child simply keeps the test's own standard output.
        if (devNull >= 0)
            dup2(devNull, STDOUT_FILENO);
        // Standard error is already a duplicate of the write end, so both original descriptors can
        // go.
        close(pipeFd[0]);
        close(pipeFd[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the stream.
    close(pipeFd[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    // Reads to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could hang both sides.
    while ((n = read(pipeFd[0], buf, sizeof buf)) > 0)
        r.err.append(buf, static_cast<size_t>(n));
    close(pipeFd[0]);
    int status = 0;
    // The test on pid matters after a failed fork, since waitpid(-1) would wait for any child of
    // the process.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    return r;
}

// Gives an empty string for a file that cannot be opened, which is what SetUp checks for.
std::string ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text)
{
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// Swaps the first line that begins with the prefix for a new one and keeps its newline. An unknown
// prefix returns the text unchanged.
std::string ReplaceLine(const std::string& file, const std::string& prefix, const std::string& line)
{
    // The leading newline ties the match to the start of a line, so "EXIT_LABEL =" cannot hit the
    // tail of a longer name. The first line of the file is therefore never matched, and the
    // replaced line needs a newline after it.
    const size_t at = file.find("\n" + prefix);
    if (at == std::string::npos)
        return file;
    const size_t end = file.find('\n', at + 1);
    return file.substr(0, at + 1) + line + file.substr(end);
}

// Runs the real generator script on the real ids and English texts, with a Finnish file that each
// test can spoil. Input and output live in a fresh folder per test, so the source tree is not
// written to.
class StrGenerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char tmpl[] = "/tmp/korvalin_strgen_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_src = KORVALIN_SOURCE_DIR;
        m_finnish = ReadFile(m_src / "core/strings/fin.txt");
        ASSERT_FALSE(m_finnish.empty());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    RunResult Generate(const std::string& finnish)
    {
        WriteFile(m_dir / "fin.txt", finnish);
        return RunProgram({"python3", (m_src / "core/strings/gen_strings.py").string(),
                    "--ids", (m_src / "core/str_ids.h").string(),
                    "--out", (m_dir / "out.cpp").string(),
                    (m_src / "core/strings/eng.txt").string(), (m_dir / "fin.txt").string()});
    }

    fs::path m_dir, m_src;
    std::string m_finnish;
};

TEST_F(StrGenerator, AcceptsTheRealFileWithAnExplicitlyEmptyText)
{
    // Cuts the line down to the bare name and equals sign, so the text is empty whatever the
    // source file holds.
    const RunResult r = Generate(ReplaceLine(m_finnish, "TEST_TT =", "TEST_TT ="));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string out = ReadFile(m_dir / "out.cpp");
    EXPECT_NE(out.find("{0x6E6966, s_fin}"), std::string::npos);
    // An empty text still takes its slot in the array; leaving it out would shift each later id by
    // one.
    EXPECT_NE(out.find("L\"\", // 257 TEST_TT"), std::string::npos);
    EXPECT_NE(out.find("L\"Lopeta\", // 1 EXIT_LABEL"), std::string::npos);
}

// The generator reports every fault of a file in one run (each with its file
// and line), so one file carrying several faults at different ids shows that
// each kind is caught on its own.
TEST_F(StrGenerator, FailsOnABadFileWithClearMessages)
{
    std::string bad = m_finnish;
    bad = ReplaceLine(bad, "STATUSBAR_DATAPOINTS_XX_OF_YY_READY =",
                      "STATUSBAR_DATAPOINTS_XX_OF_YY_READY = Mitataan: [ready]");
    // A renamed placeholder counts as two faults, [taskname] dropped and [tehtava] added.
    bad = ReplaceLine(bad, "OPEN_TASK_LABEL =", "OPEN_TASK_LABEL = Avaa [tehtava]");
    bad = ReplaceLine(bad, "EXIT_LABEL =", "EXIT_LABEL = Lopeta [now]");
    // The second [projectname] is reported as added, so the script compares counts and not just
    // the set of names.
    bad = ReplaceLine(bad, "OPEN_PROJECT_LABEL =", "OPEN_PROJECT_LABEL = Avaa [projectname] [projectname]");
    // Turned into a comment, the line leaves its id without any text.
    bad = ReplaceLine(bad, "NO_CHANGES =", "# NO_CHANGES removed");
    bad = ReplaceLine(bad, "ABORT_LABEL =", "ABORT_LABEL = Keskeyt\\q");
    // The appended lines give an id that does not exist, a second WORD_YES, and a line with no
    // equals sign.
    bad += "NO_SUCH_TEXT = Ei ole\n";
    bad += "WORD_YES = Joo\n";
    bad += "WORD_NO Ei\n";
    const RunResult r = Generate(bad);
    EXPECT_EQ(r.status, 1) << r.err;
    // A failed run must leave no output behind, or a later build could pick up a broken table.
    EXPECT_FALSE(fs::exists(m_dir / "out.cpp"));
    const char* expected[] = {
        "error: unknown id NO_SUCH_TEXT",
        "STATUSBAR_DATAPOINTS_XX_OF_YY_READY: placeholder dropped: [total]",
        "OPEN_TASK_LABEL: placeholder dropped: [taskname]",
        "OPEN_TASK_LABEL: placeholder added: [tehtava]",
        "EXIT_LABEL: placeholder added: [now]",
        "OPEN_PROJECT_LABEL: placeholder added: [projectname]",
        "duplicate id WORD_YES",
        "missing line for id NO_CHANGES",
        "unknown escape",
        "expected \"NAME = text\"",
        "string table not written",
    };
    for (const char* e : expected)
        EXPECT_NE(r.err.find(e), std::string::npos) << e << "\n" << r.err;
    EXPECT_NE(r.err.find("fin.txt:"), std::string::npos) << r.err;
}

TEST_F(StrGenerator, FailsWhenTheEnglishFileAndTheIdsDisagree)
{
    std::string english = ReadFile(m_src / "core/strings/eng.txt");
    // One misspelt name gives two faults: NO_CHANGE is not an id, and the id NO_CHANGES has no
    // text.
    english = ReplaceLine(english, "NO_CHANGES =", "NO_CHANGE = No changes");
    WriteFile(m_dir / "eng.txt", english);
    const RunResult r = RunProgram({"python3", (m_src / "core/strings/gen_strings.py").string(),
                                    "--ids", (m_src / "core/str_ids.h").string(),
                                    "--out", (m_dir / "out.cpp").string(),
                                    (m_dir / "eng.txt").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    // The space at the end keeps this from matching a message about NO_CHANGES.
    EXPECT_NE(r.err.find("unknown id NO_CHANGE "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing text for id NO_CHANGES"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(m_dir / "out.cpp"));
}

} // namespace
