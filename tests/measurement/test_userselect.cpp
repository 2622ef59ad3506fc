// The operator's choice among a protocol's spread layouts.

#include <gtest/gtest.h>

#include <memory>

#include "measurement/userselect.h"

namespace korvalin::test {
namespace {

// Checks a selection list that steps in a circle, can be set directly, and keeps its current entry
// through removals where it can. The tests build a list with Make and compare names through
// CurrentName, which also copes with a list that has no current entry. A new list starts at index
// -1, and the first step or rewind leaves that state.
UserSelection Make(std::initializer_list<const wchar_t*> names)
{
    UserSelection s;
    for (const wchar_t* n : names) {
        auto e = std::make_unique<UserSelectEntry>();
        e->name = n;
        // The selection becomes the owner; the local pointer is empty afterwards.
        s.AddEntry(std::move(e));
    }
    return s;
}

wxString CurrentName(UserSelection& s)
{
    UserSelectEntry* e = s.GetCurrent();
    return e ? e->name : wxString(wxT("(none)"));
}

TEST(UserSelection, StepsWrapAtBothEnds)
{
    UserSelection s = Make({L"A", L"B", L"C"});
    EXPECT_EQ(s.GetCurrentIndex(), -1);
    s.Move(1);  // from none: the first becomes current, the step passes it
    EXPECT_EQ(CurrentName(s), wxT("B"));
    s.Rewind();
    EXPECT_EQ(CurrentName(s), wxT("A"));
    s.Move(-1);
    EXPECT_EQ(CurrentName(s), wxT("C"));
    // From C, index 2, one step forward wraps to A. Adding the full 5 would give 7, which modulo 3
    // is index 1, B.
    s.Move(5);  // the size of the step does not matter
    EXPECT_EQ(CurrentName(s), wxT("A"));
    // Zero counts as a step backward, so A goes to C instead of staying.
    s.Move(0);
    EXPECT_EQ(CurrentName(s), wxT("C"));
    s.Move(-7);
    EXPECT_EQ(CurrentName(s), wxT("B"));

    UserSelection fresh = Make({L"A", L"B", L"C"});
    fresh.Move(-1);  // from none backward: the last
    EXPECT_EQ(CurrentName(fresh), wxT("C"));
}

TEST(UserSelection, OneEntryAndNone)
{
    UserSelection one = Make({L"only"});
    one.Move(1);
    EXPECT_EQ(CurrentName(one), wxT("only"));
    one.Move(-1);
    EXPECT_EQ(CurrentName(one), wxT("only"));

    UserSelection none;
    EXPECT_TRUE(none.IsEmpty());
    // An empty list accepts steps and rewinds, and its index stays at -1.
    none.Move(1);
    none.Rewind();
    EXPECT_EQ(none.GetCurrent(), nullptr);
    EXPECT_EQ(none.GetCurrentIndex(), -1);
    none.PostCurrent();  // no UI server: the message is dropped
}

TEST(UserSelection, SetCurrentOnlyWithItsOwnEntries)
{
    UserSelection s = Make({L"A", L"B"});
    UserSelection other = Make({L"A", L"B"});
    EXPECT_TRUE(s.SetCurrent(s.GetEntry(1)));
    EXPECT_EQ(CurrentName(s), wxT("B"));
    // Entries are told apart by identity, not by name: the other list also has an "A", but its
    // entry is refused and B stays current.
    EXPECT_FALSE(s.SetCurrent(other.GetEntry(0)));
    EXPECT_FALSE(s.SetCurrent(nullptr));
    EXPECT_EQ(CurrentName(s), wxT("B"));
}

TEST(UserSelection, RemovingKeepsTheCurrentEntryOrRewinds)
{
    // The two numbers count differently: current from 0, position from 1. In the first row
    // position 1 removes A, so C slides from index 2 to 1 and must still be current. When the
    // current entry itself goes, the first one takes over, even if the removed one was last.
    struct Row {
        const char* what;
        int current;     // index made current first
        size_t position; // removed, counting from 1
        bool removed;
        const wchar_t* currentAfter;
    };
    const Row rows[] = {
        {"an earlier one", 2, 1, true, L"C"},
        {"a later one", 0, 3, true, L"A"},
        {"the current one", 1, 2, true, L"A"},
        {"the current last one", 3, 4, true, L"A"},
        {"position 0", 1, 0, false, L"B"},
        {"past the end", 1, 5, false, L"B"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        UserSelection s = Make({L"A", L"B", L"C", L"D"});
        ASSERT_TRUE(s.SetCurrent(s.GetEntry(size_t(r.current))));
        EXPECT_EQ(s.RemoveAt(r.position), r.removed);
        EXPECT_EQ(s.GetCount(), r.removed ? 3u : 4u);
        EXPECT_EQ(CurrentName(s), wxString(r.currentAfter));
    }
    UserSelection s = Make({L"A", L"B"});
    // Makes an entry current first, so that the index of -1 below comes from RemoveAll and not
    // from the fresh list.
    s.Move(1);
    s.RemoveAll();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetCurrentIndex(), -1);
    EXPECT_EQ(s.GetCurrent(), nullptr);
}

TEST(UserSelection, ActionsAreRegisteredClasses)
{
    // wxWidgets creates the object from its class name, which works only for classes with dynamic
    // class information. The caller owns the result.
    std::unique_ptr<wxObject> o(wxCreateDynamicObject(wxT("MoveElectrodeAction")));
    auto* move = dynamic_cast<MoveElectrodeAction*>(o.get());
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->electrode, -1);
    EXPECT_EQ(move->position.x, 0);
    EXPECT_FALSE(move->position.remote);
    EXPECT_TRUE(o->IsKindOf(wxCLASSINFO(Action)));
    std::unique_ptr<wxObject> plain(wxCreateDynamicObject(wxT("Action")));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dynamic_cast<MoveElectrodeAction*>(plain.get()), nullptr);
}

} // namespace
} // namespace korvalin::test
