// Look-up, fallback and formatting of the user-interface texts.

#include "core/str_mgr.h"
#include "core/str_mgr_table.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;

namespace {

// Both overloads give std::wstring, so the checks compare the characters and not the addresses of
// wide strings. A null pointer becomes the text (null), since building a std::wstring from null is
// undefined.
std::wstring W(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(L"(null)"); }
std::wstring W(const wxString& s) { return s.ToStdWstring(); }

int Code(const char* s) { return StringToLanguageCode(wxString(s)); }

// Each test starts and ends in English without marking, as the program starts.
class StrMgr : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program runs with assertions switched off; so do these tests, since
        // some of them feed the calls what a careless caller might.
        wxSetAssertHandler(nullptr);
        Reset();
    }
    void TearDown() override { Reset(); }
    // ASSERT_TRUE returns from the function it stands in, which is why Reset returns void. If
    // English can not be selected, marking is left as it was.
    static void Reset()
    {
        ASSERT_TRUE(SetLanguage(Code("eng")));
        SetMarkMissingStrings(false);
    }
};

TEST_F(StrMgr, LanguageCodesPackFirstLetterLow)
{
    // The first letter takes the lowest byte: e is 0x65, n is 0x6E and g is 0x67, so eng is 0x65 +
    // 0x6E00 + 0x670000 = 0x676E65, or 6778469.
    EXPECT_EQ(Code("eng"), 6778469);
    EXPECT_EQ(Code("eng"), 0x676E65);
    EXPECT_EQ(Code("swe"), 0x657773);
    for (const char* bad : {"", "en", "engl", "e"})
        EXPECT_EQ(Code(bad), 0) << bad;
    EXPECT_EQ(W(LanguageCodeToString(6778469)), L"eng");
    EXPECT_EQ(LanguageCodeToString(0).Len(), 3u);
    for (const char* c : {"eng", "fin", "fre", "ger", "por", "spa", "swe"})
        EXPECT_EQ(LanguageCodeToString(Code(c)), wxString(c));
    // A letter outside ISO-8859-1 cannot spill into its neighbour's byte.
    EXPECT_EQ(StringToLanguageCode(wxString(L"\u0165ng")) & ~0xFF, Code("eng") & ~0xFF);
}

TEST_F(StrMgr, SetLanguageSelectsOrKeepsTheCurrentOne)
{
    // Finnish goes first so that a refused call that fell back to English would show: the label
    // would read Exit and not Lopeta.
    EXPECT_TRUE(SetLanguage(Code("fin")));
    EXPECT_EQ(W(GetStr(strid::EXIT_LABEL)), L"Lopeta");
    EXPECT_FALSE(SetLanguage(0));
    EXPECT_EQ(W(GetStr(strid::EXIT_LABEL)), L"Lopeta");
    EXPECT_FALSE(SetLanguage(Code("xyz")));
    EXPECT_EQ(W(GetStr(strid::EXIT_LABEL)), L"Lopeta");
    EXPECT_EQ(W(GetEnglishStr(strid::EXIT_LABEL)), L"Exit");

    const struct { const char* code; const wchar_t* exit; } langs[] = {
        {"eng", L"Exit"}, {"fre", L"Quitter"}, {"ger", L"Beenden"},
        {"por", L"Sair"}, {"spa", L"Salir"}, {"swe", L"Avsluta"},
    };
    for (const auto& l : langs) {
        EXPECT_TRUE(SetLanguage(Code(l.code))) << l.code;
        EXPECT_EQ(W(GetStr(strid::EXIT_LABEL)), l.exit) << l.code;
    }
}

TEST_F(StrMgr, EmptyTranslationFallsBackToEnglishOrIsMarked)
{
    ASSERT_TRUE(SetLanguage(Code("fre")));
    EXPECT_EQ(W(GetStr(256)), L"Test %device ?");
    EXPECT_EQ(W(GetStr(strid::TEST_TT)), L"Test line of text 45");
    SetMarkMissingStrings(true);
    // Marking is read at each look-up: the same id now gives the marker though the language was
    // not selected again.
    EXPECT_EQ(W(GetStr(256)), L"XXXXXXXXXX");
    // Present translations and the English texts themselves are never marked.
    EXPECT_EQ(W(GetStr(strid::EXIT_LABEL)), L"Quitter");
    EXPECT_EQ(W(GetEnglishStr(256)), L"Test %device ?");
    ASSERT_TRUE(SetLanguage(Code("eng")));
    EXPECT_EQ(W(GetStr(256)), L"Test %device ?");
    // Portuguese has a text for 256 but not for 257.
    ASSERT_TRUE(SetLanguage(Code("por")));
    EXPECT_NE(W(GetStr(256)), L"XXXXXXXXXX");
    EXPECT_EQ(W(GetStr(257)), L"XXXXXXXXXX");
}

TEST_F(StrMgr, FormatStrFillsPlaceholdersInArgumentOrder)
{
    // Arguments after the id come in pairs, a placeholder's name without its brackets and then its
    // value. The pairs work one after the other: [ready]/[total] becomes 3/[total], then 3/10.
    EXPECT_EQ(W(FormatStr(182, "ready", "3", "total", "10")), L"Measuring: 3/10");
    EXPECT_EQ(W(FormatStr(165, "num_datapoints", 12)),
              L"Measuring Started. (12 data points requested.)");
    EXPECT_EQ(W(FormatStr(165, "num_datapoints", -7)),
              L"Measuring Started. (-7 data points requested.)");
    // A value holding a later placeholder is filled by the later pair.
    EXPECT_EQ(W(FormatStr(182, "ready", "[total]", "total", "10")), L"Measuring: 10/10");
    // ... but not by an earlier one.
    EXPECT_EQ(W(FormatStr(182, "total", "10", "ready", "[total]")), L"Measuring: [total]/10");
    // Unknown names change nothing; placeholders without a pair stay.
    EXPECT_EQ(W(FormatStr(182, "nothing", "x")), L"Measuring: [ready]/[total]");
    // The brackets are part of the match, so the value for wp goes into [wp] and leaves [wpmin]
    // and [wpmax] alone.
    EXPECT_EQ(W(FormatStr(317, "pos", "3", "wp", "30.0", "wpmin", "0.0")),
              L"Station at: 3 (Meters: 30.0 Spread extent: 0.0 to [wpmax])");
    EXPECT_EQ(W(FormatStr(317, "pos", "3", "wp", "30.0", "wpmin", "0.0", "wpmax", "80.0")),
              L"Station at: 3 (Meters: 30.0 Spread extent: 0.0 to 80.0)");
    EXPECT_EQ(W(FormatStr(strid::ELECTRODE_TEST_RESULT, "status", "done", "oknum", "60",
                          "badnum", "2", "failnum", "1", "forcednum", "0")),
              L"Electrode test done (OK:60 Bad:2 Fail:1 Forced Use:0)");
    // Every occurrence is replaced; the placeholder name is case-sensitive.
    EXPECT_EQ(W(FormatStr(strid::BATTERY_X_PERCENT, "Number", "1")), L"Battery [number] %");
    // Formatting follows the current language.
    ASSERT_TRUE(SetLanguage(Code("fre")));
    EXPECT_EQ(W(FormatStr(182, "ready", "3", "total", "10")), L"Mesure : 3/10");
}

TEST_F(StrMgr, TranslateStrAndPersistentNames)
{
    EXPECT_EQ(TranslateStr(L"EXIT_LABEL"), GetStr(1));
    const wchar_t* own = L"Exit label";
    EXPECT_EQ(TranslateStr(own), own);
    EXPECT_EQ(W(TranslateStr(wxString("exit_label"))), L"exit_label");
    ASSERT_TRUE(SetLanguage(Code("ger")));
    EXPECT_EQ(W(TranslateStr(wxString("EXIT_LABEL"))), L"Beenden");

    wxArrayString in, out;
    in.Add("WORD_YES");
    in.Add("not a name");
    in.Add("CALENDAR.DAY.LONG.MON");
    // An entry already in out must go: three entries come in and three are expected, not four.
    out.Add("left over");
    TranslateStrArray(in, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(W(out[0]), L"Ja");
    EXPECT_EQ(W(out[1]), L"not a name");
    EXPECT_EQ(W(out[2]), L"Montag");

    // 0 is a valid id, so a caller has to go by the returned bool and not by the id.
    const struct { const char* name; int id; } found[] = {
        {"NO_CHANGES", 434}, {"COPYRIGHT", 0}, {"EXIT_LABEL", 1},
        {"CALENDAR.DAY.LONG.MON", 112}, {"RESERVED_31", 31},
    };
    for (const auto& f : found) {
        int id = -1;
        EXPECT_TRUE(FindPersistentID(f.name, &id)) << f.name;
        EXPECT_EQ(id, f.id) << f.name;
        EXPECT_EQ(W(GetPersistentID(f.id)), W(wxString(f.name)));
    }
    // Names match exactly, with case, dots and trailing spaces, and a failed search leaves the
    // caller's id untouched at -1.
    for (const char* missing : {"no_changes", "No_Changes", "", "CALENDAR_DAY_LONG_MON", "EXIT_LABEL "}) {
        int id = -1;
        EXPECT_FALSE(FindPersistentID(missing, &id)) << missing;
        EXPECT_EQ(id, -1);
    }
    EXPECT_TRUE(FindPersistentID("NO_CHANGES", nullptr));
}

TEST_F(StrMgr, EnglishTextsWithLineBreaksAndQuotes)
{
    EXPECT_EQ(W(GetEnglishStr(409)),
              L"DU Ruvozeve missing. [count] of [expected] unit(s) found\n\n"
              L"Make sure that all units are properly connected and powered.");
    EXPECT_EQ(W(GetEnglishStr(283)),
              L"Press the \"Guide\" button for assistance on any tab, menu item, or command");
    EXPECT_EQ(W(GetEnglishStr(328)), L"App. \u03C1");
    EXPECT_EQ(W(GetEnglishStr(141)), L"# of Current Pulses");
    EXPECT_NE(W(GetEnglishStr(0)).find(L"Korvalin"), std::wstring::npos);
}

TEST_F(StrMgr, IdOutsideTheTableGivesAFixedText)
{
    // Valid ids run from 0 to numberOfStringIDs - 1, so the count itself is the first one too
    // high.
    for (int id : {-1, numberOfStringIDs, numberOfStringIDs + 1, INT_MAX, INT_MIN}) {
        EXPECT_EQ(GetStr(id), kInvalidStringText) << id;
        EXPECT_EQ(GetEnglishStr(id), kInvalidStringText) << id;
        EXPECT_EQ(GetPersistentID(id), kInvalidStringText) << id;
        EXPECT_EQ(W(FormatStr(id, "ready", "3")), W(kInvalidStringText)) << id;
    }
    // The fixed text is not a persistent name itself, so it can be passed on to the look-ups
    // without turning into another text.
    int id = -1;
    EXPECT_FALSE(FindPersistentID(kInvalidStringText, &id));
    EXPECT_EQ(W(TranslateStr(kInvalidStringText)), W(kInvalidStringText));
    // The last valid id. A text added at the end of the table changes what this line must expect.
    EXPECT_EQ(W(GetStr(numberOfStringIDs - 1)), L"The measuring log could not be read");
}

// The name map is built on first use; many threads asking at once must all get
// answers from one complete map. (ctest runs each test in its own process, so
// this is the first use there.)
TEST_F(StrMgr, FindPersistentIDConcurrentFirstUse)
{
    constexpr int kThreads = 16;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the rest is shared by reference and
        // outlives the threads, as they are joined below.
        threads.emplace_back([&, t] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int k = 0; k < numberOfStringIDs; ++k) {
                // Thread t starts at t * 31 and steps by 7, wrapping at the table's size: thread 0
                // asks for 0, 7, 14 and thread 1 for 31, 38, 45.
                const int want = (k * 7 + t * 31) % numberOfStringIDs;
                int got = -1;
                // Each name must lead back to its own id, so one of two ids sharing a name would
                // be counted as wrong too.
                if (!FindPersistentID(GetPersistentID(want), &got) || got != want)
                    ++wrong;
            }
        });
    }
    // The threads are held until all 16 have started, so that their first searches fall close
    // together and can meet the map while it is being built.
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go = true;
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
