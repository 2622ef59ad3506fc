// The on-screen keyboard, run modally as the rows run it; the keys are pressed
// by steps queued before the modal loop starts.

#include "support/gui_harness.h"
#include "ui/kit/virtual_keyboard.h"

#include <wx/intl.h>
#include <wx/textctrl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Drives the modal VirtualKeyboard through its own buttons and checks its text field, the target
// field it mirrors into, its key layouts and its decimal separator. A test queues steps in a
// ModalScript, and Run starts the script and then constructs the keyboard, which comes back only
// once a step has closed it, so a script has to end by pressing VKB_DONE on a text the keyboard
// accepts. Expected texts and key positions sit in tables that the tests walk, with a new keyboard
// per row. The variable declared here is the process environment, handed on to the localedef child
// process.
extern char** environ;

using namespace korvalin;
using namespace korvalin::test;

namespace {

// An int, so that kDigit0 + 7 is the id of the 7 key and fits the int lists below; this relies on
// the digit ids being consecutive.
constexpr int kDigit0 = VKB_DIGIT_0;
// Takes capitals A to Z only and relies on consecutive letter ids: Letter('C') is VKB_LETTER_A +
// 2.
int Letter(char c) { return VKB_LETTER_A + (c - 'A'); }

// Looks the field up by id in the running dialog; the result is null if that id is absent or not a
// text control.
wxTextCtrl* OwnField(wxDialog& d)
{
    return wxDynamicCast(d.FindWindow(VKB_TEXT), wxTextCtrl);
}

class KeyboardTest : public GuiTest {
protected:
    // Runs the keyboard on the target (null: none) with the script's steps;
    // the keyboard must have closed by the end.
    void Run(ModalScript& script, wxTextCtrl* target, bool numeric)
    {
        // Must come before the constructor, because the constructor runs the modal loop and the
        // steps have to be waiting by then.
        script.Start();
        auto* keyboard = new VirtualKeyboard(Frame(), target, numeric);
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(keyboard->IsModal());
        // Closing only ends the modal state, the object still exists. Destroy on a dialog queues
        // the deletion, and Settle follows so that it does not linger into the next run.
        keyboard->Destroy();
        Settle();
    }
    // The frame is the parent and owns the control; tests that loop over cases destroy it
    // themselves so that targets do not pile up.
    wxTextCtrl* Target(const wxString& text) { return new wxTextCtrl(Frame(), wxID_ANY, text); }
};

// One row of the key table: the keys are pressed in order on a new keyboard, then its field is
// compared with own.
struct KeysCase {
    const char* name;
    bool numeric;
    const wchar_t* start; // target's text; null: no target
    std::vector<int> keys;
    const wchar_t* own;   // the keyboard's field afterwards
};

// In the numeric layout the old text starts selected, so 3 replaces 12.5, while the sign key works
// on the whole number and rewrites it: +2.50 becomes -2.5. The text layout appends instead: seven
// keys after AB add only six characters, because the second decimal point is dropped.
const KeysCase kKeysCases[] = {
    {"a digit replaces the old number", true, L"12.5", {kDigit0 + 3}, L"3"},
    {"sign on", true, L"12.5", {kDigit0 + 3, VKB_SIGN}, L"-3"},
    {"sign off again", true, L"12.5", {kDigit0 + 3, VKB_SIGN, VKB_SIGN}, L"3"},
    {"sign of a small number", true, L"0.0001", {VKB_SIGN}, L"-0.0001"},
    {"sign keeps every digit", true, L"1234567", {VKB_SIGN}, L"-1234567"},
    {"sign writes the number short", true, L"1.", {VKB_SIGN}, L"-1"},
    {"sign drops a plus and trailing zeros", true, L"+2.50", {VKB_SIGN}, L"-2.5"},
    {"sign back from minus", true, L"-0.25", {VKB_SIGN}, L"0.25"},
    {"sign of zero", true, L"0", {VKB_SIGN}, L"0"},
    {"sign of no number", true, L"-", {VKB_SIGN}, L"-"},
    {"one decimal point", true, L"", {kDigit0 + 1, VKB_DECIMAL, VKB_DECIMAL}, L"1."},
    {"digits after the point", true, L"", {kDigit0 + 1, VKB_DECIMAL, kDigit0 + 5, VKB_DECIMAL}, L"1.5"},
    {"clear", true, L"42", {VKB_CLEAR}, L"0"},
    {"clear, then a digit replaces the zero", true, L"42", {VKB_CLEAR, kDigit0 + 7}, L"7"},
    {"no target", true, nullptr, {kDigit0 + 5, kDigit0 + 2}, L"52"},
    {"letters and signs at the end of the name", false, L"AB",
     {Letter('C'), VKB_SPACE, VKB_MINUS, VKB_DECIMAL, VKB_DECIMAL, VKB_EXCLAMATION, kDigit0 + 9}, L"ABC -.!9"},
    {"backspace", false, L"AB", {VKB_BACKSPACE}, L"A"},
    {"backspace on nothing", false, L"", {VKB_BACKSPACE}, L""},
};

TEST_F(KeyboardTest, KeysEditTheTextAndTheTargetFollows)
{
    for (const KeysCase& c : kKeysCases) {
        SCOPED_TRACE(c.name);
        wxTextCtrl* target = c.start ? Target(c.start) : nullptr;
        ModalScript script;
        for (int id : c.keys) {
            // The step runs after this loop has ended, so id and target are captured by value; c
            // may be a reference because the table is static.
            script.Then([&c, id, target](wxDialog& d) {
                Click(&d, id);
                // Mirrored after every key, not only at closing.
                if (target) {
                    EXPECT_EQ(target->GetValue(), OwnField(d)->GetValue());
                }
            });
        }
        script.Then([&c](wxDialog& d) {
            EXPECT_EQ(OwnField(d)->GetValue(), wxString(c.own)); });
        script.Then([](wxDialog& d) { Click(&d, VKB_DONE); });
        Run(script, target, c.numeric);
        if (target) {
            // The keyboard is gone by now, so this shows that closing it left the edited text in
            // the target.
            EXPECT_EQ(target->GetValue(), wxString(c.own));
            target->Destroy();
        }
    }
}

TEST_F(KeyboardTest, NumericOpensOnTheTargetsValueSelectedAndWithoutTargetOnZero)
{
    wxTextCtrl* target = Target(wxT("12.5"));
    ModalScript script;
    script.Then([](wxDialog& d) {
        long from = 0, to = 0;
        // The selection 0 to 4 covers all of "12.5", which is what lets the first digit replace
        // the old number.
        OwnField(d)->GetSelection(&from, &to);
        EXPECT_EQ(OwnField(d)->GetValue(), wxT("12.5"));
        EXPECT_EQ(from, 0);
        EXPECT_EQ(to, 4);
        EXPECT_EQ(d.GetAffirmativeId(), VKB_DONE);
        EXPECT_TRUE(d.HasFlag(wxSTAY_ON_TOP));
    });
    // In the screen's top-left corner once shown (the library first centres it).
    script.Then([](wxDialog& d) {
        EXPECT_EQ(d.GetPosition(), wxPoint(0, 0));
        Click(&d, VKB_DONE);
    });
    Run(script, target, true);

    // Without a target there is no text to take over, so the field starts at 0 instead of empty.
    ModalScript bare;
    bare.Then([](wxDialog& d) {
        EXPECT_EQ(OwnField(d)->GetValue(), wxT("0"));
        Click(&d, VKB_DONE);
    });
    Run(bare, nullptr, true);
}

TEST_F(KeyboardTest, ClearEmptiesTheTargetAndStartsAgainFromASelectedZero)
{
    wxTextCtrl* target = Target(wxT("42"));
    std::vector<wxString> targetTexts;
    // Records the text at each change, so that the short-lived empty state is seen as well as the
    // final one. Skip lets the event go on to other handlers.
    target->Bind(wxEVT_TEXT, [&](wxCommandEvent& e) { targetTexts.push_back(target->GetValue()); e.Skip(); });
    ModalScript script;
    script.Then([](wxDialog& d) { Click(&d, VKB_CLEAR); });
    script.Then([](wxDialog& d) {
        long from = 0, to = 0;
        OwnField(d)->GetSelection(&from, &to);
        EXPECT_EQ(OwnField(d)->GetValue(), wxT("0"));
        // The single character 0 is selected, so the next digit replaces it instead of making
        // "07".
        EXPECT_EQ(to - from, 1);
        Click(&d, VKB_DONE);
    });
    Run(script, target, true);
    // Cleared first, then given the keyboard's zero.
    EXPECT_EQ(targetTexts, (std::vector<wxString>{wxT(""), wxT("0")}));
}

TEST_F(KeyboardTest, ARejectedNumberKeepsTheKeyboardOpenWithoutAMessageBox)
{
    wxTextCtrl* target = Target(wxT("inf"));
    ModalScript script;
    // Done is refused for "inf", so the modal loop goes on and the next step meets the same
    // dialog.
    script.Then([](wxDialog& d) { Click(&d, VKB_DONE); });
    script.Then([](wxDialog& d) {
        // Still the keyboard, still open: nothing else came up over it.
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(OwnField(d)->GetValue(), wxT("inf"));
        // Clear puts in 0, which Done accepts; without it the keyboard would stay open and Run
        // would not return.
        Click(&d, VKB_CLEAR);
        Click(&d, VKB_DONE);
    });
    Run(script, target, true);
    EXPECT_EQ(target->GetValue(), wxT("0"));
}

// Position and size in grid cells, counted from zero; the test turns them into pixels with the key
// size of the layout.
struct Place {
    int id;
    const wchar_t* label;
    int row, col, rowSpan, colSpan;
};

// Lists all 14 keys. OK covers rows 2 and 3 of the last column, and 0 covers the first two columns
// of the bottom row.
const Place kNumericPlaces[] = {
    {kDigit0 + 7, L"7", 0, 0, 1, 1}, {kDigit0 + 8, L"8", 0, 1, 1, 1}, {kDigit0 + 9, L"9", 0, 2, 1, 1},
    {VKB_CLEAR, L"C", 0, 3, 1, 1},   {kDigit0 + 4, L"4", 1, 0, 1, 1}, {kDigit0 + 5, L"5", 1, 1, 1, 1},
    {kDigit0 + 6, L"6", 1, 2, 1, 1}, {VKB_SIGN, L"+/-", 1, 3, 1, 1},  {kDigit0 + 1, L"1", 2, 0, 1, 1},
    {kDigit0 + 2, L"2", 2, 1, 1, 1}, {kDigit0 + 3, L"3", 2, 2, 1, 1}, {VKB_DONE, L"OK", 2, 3, 2, 1},
    {kDigit0, L"0", 3, 0, 1, 2},     {VKB_DECIMAL, L".", 3, 2, 1, 1},
};

// A sample of 14 out of 42 keys, chosen at the row ends: with eleven columns the letters wrap
// after K and V.
const Place kTextPlaces[] = {
    {kDigit0, L"0", 0, 0, 1, 1},          {kDigit0 + 9, L"9", 0, 9, 1, 1},   {VKB_BACKSPACE, L"<-", 0, 10, 1, 1},
    {Letter('A'), L"A", 1, 0, 1, 1},      {Letter('K'), L"K", 1, 10, 1, 1},  {Letter('L'), L"L", 2, 0, 1, 1},
    {Letter('V'), L"V", 2, 10, 1, 1},     {Letter('W'), L"W", 3, 0, 1, 1},   {Letter('Z'), L"Z", 3, 3, 1, 1},
    {VKB_MINUS, L"-", 3, 4, 1, 1},        {VKB_DECIMAL, L".", 3, 5, 1, 1},   {VKB_EXCLAMATION, L"!", 3, 6, 1, 1},
    {VKB_DONE, L"Done!", 3, 7, 2, 4},     {VKB_SPACE, L"space", 4, 0, 1, 7},
};

// key is the side of one cell in pixels and points the font size. count is the length of places,
// which for the text layout is smaller than keys.
struct Layout {
    bool numeric;
    int key;
    int points;
    const Place* places;
    size_t count;
    int keys; // how many keys the layout has
};

TEST_F(KeyboardTest, BothLayoutsPlaceTheirKeysOnTheGrid)
{
    const Layout layouts[] = {
        {true, 55, 14, kNumericPlaces, std::size(kNumericPlaces), 14},
        {false, 30, 10, kTextPlaces, std::size(kTextPlaces), 42},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.numeric ? "numeric" : "text");
        wxTextCtrl* target = Target(wxT(""));
        ModalScript script;
        script.Then([&l](wxDialog& d) {
            const wxWindow* field = d.FindWindow(VKB_TEXT);
            // GetBottom is the last pixel row inside the field, so one more gives the first row of
            // the grid.
            const int top = field->GetRect().GetBottom() + 1;
            int keys = 0;
            // Counts over the whole id range, so that a surplus or lacking key shows even if the
            // table does not list it.
            for (int id = VKB_DIGIT_0; id <= VKB_DONE; ++id)
                keys += dynamic_cast<KeyButton*>(d.FindWindow(id)) ? 1 : 0;
            EXPECT_EQ(keys, l.keys);
            for (size_t i = 0; i < l.count; ++i) {
                const Place& p = l.places[i];
                SCOPED_TRACE(p.id);
                auto* key = dynamic_cast<KeyButton*>(d.FindWindow(p.id));
                ASSERT_TRUE(key);
                EXPECT_EQ(key->GetLabel(), wxString(p.label));
                // For the numeric OK key, at row 2 and column 3 with cells of 55: x is 165, y is
                // top + 110, and the size is 55 by 110.
                EXPECT_EQ(key->GetRect(), wxRect(p.col * l.key, top + p.row * l.key, p.colSpan * l.key,
                                                 p.rowSpan * l.key));
                EXPECT_EQ(key->GetFont().GetPointSize(), l.points);
                EXPECT_EQ(key->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
            }
            // The letter C of the text layout is a letter, not the clear key.
            EXPECT_EQ(d.FindWindow(VKB_CLEAR) != nullptr, l.numeric);
            EXPECT_EQ(d.FindWindow(VKB_SIGN) != nullptr, l.numeric);
            EXPECT_EQ(d.FindWindow(VKB_BACKSPACE) != nullptr, !l.numeric);
            Click(&d, VKB_DONE);
        });
        Run(script, target, l.numeric);
        target->Destroy();
    }
}

TEST_F(KeyboardTest, TheFocusedKeyIsYellowAndGetsItsColourBack)
{
    ModalScript script;
    script.Then([](wxDialog& d) {
        auto* key = dynamic_cast<KeyButton*>(d.FindWindow(kDigit0 + 5));
        ASSERT_TRUE(key);
        // Read before the focus arrives, so the last check does not depend on the colour the
        // platform gives a button.
        const wxColour before = key->GetBackgroundColour();
        SendFocus(key, true);
        EXPECT_EQ(key->GetBackgroundColour(), wxColour(252, 232, 82));
        SendFocus(key, false);
        EXPECT_EQ(key->GetBackgroundColour(), before);
        Click(&d, VKB_DONE);
    });
    Run(script, nullptr, true);
}

// A locale with a decimal comma, built for the test from the system's
// locale sources (none is installed on a plain machine).
class DecimalCommaLocale {
public:
    // Builds the locale in a directory of its own, named after the process id so that parallel
    // runs do not share it, then switches only the number format to it.
    DecimalCommaLocale()
    {
        m_dir = std::filesystem::temp_directory_path() / ("korvalin-locale-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        const std::string out = (m_dir / "de_DE.UTF-8").string();
        // The list must end with a null pointer, and out has to live until the spawn because the
        // list only points into it.
        std::vector<const char*> argv = {"localedef", "-i", "de_DE", "-f", "UTF-8", out.c_str(), nullptr};
        pid_t pid = 0;
        int status = -1;
        // A non-zero result means that no child was started, so there is nothing to wait for.
        // Whether the locale is usable is decided by setlocale below.
        if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv.data()), environ) == 0)
            waitpid(pid, &status, 0);
        // The C library looks in LOCPATH when setlocale loads a locale, so this has to be set
        // first.
        setenv("LOCPATH", m_dir.c_str(), 1);
        m_ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    ~DecimalCommaLocale()
    {
        // Number format and environment belong to the whole process, so both are put back for
        // later tests. The error_code form keeps a failed removal from throwing out of the
        // destructor.
        std::setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    bool Ok() const { return m_ok; }

private:
    std::filesystem::path m_dir;
    bool m_ok = false;
};

TEST_F(KeyboardTest, TheDecimalKeyWritesTheLocalesSeparatorOnce)
{
    // Lives to the end of the test, so the comma holds for both keyboards and is undone on the
    // skip path too.
    DecimalCommaLocale comma;
    if (!comma.Ok())
        GTEST_SKIP() << "no de_DE locale could be built";
    // Makes sure that wxWidgets itself reports the comma before any key result is judged by it.
    ASSERT_EQ(wxLocale::GetInfo(wxLOCALE_DECIMAL_POINT, wxLOCALE_CAT_NUMBER), wxT(","));
    for (bool numeric : {true, false}) {
        SCOPED_TRACE(numeric ? "numeric" : "text");
        wxTextCtrl* target = Target(wxT(""));
        ModalScript script;
        script.Then([](wxDialog& d) {
            // The casts give the list one element type, int. The second decimal key adds nothing,
            // so the text stays 1,5.
            for (int id : {kDigit0 + 1, int(VKB_DECIMAL), kDigit0 + 5, int(VKB_DECIMAL)})
                Click(&d, id);
            EXPECT_EQ(OwnField(d)->GetValue(), wxT("1,5"));
        });
        // The sign still turns on the text as written in the locale.
        if (numeric) {
            script.Then([](wxDialog& d) {
                Click(&d, VKB_SIGN);
                EXPECT_EQ(OwnField(d)->GetValue(), wxT("-1,5"));
            });
        }
        script.Then([](wxDialog& d) { Click(&d, VKB_DONE); });
        Run(script, target, numeric);
        EXPECT_EQ(target->GetValue(), numeric ? wxT("-1,5") : wxT("1,5"));
        target->Destroy();
    }
}

} // namespace
