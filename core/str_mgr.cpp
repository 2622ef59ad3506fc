/*
 * Looks up user-interface texts by id in the compiled-in table, for the language that SetLanguage
 * has made current, and fills placeholders in them. GetStr is the centre: TranslateStr turns a
 * persistent name into an id and ends there, and the FormatStr overloads start from its text.
 * Where the current language has no text, GetStr gives either a visible mark or the English text.
 * The shared state is two table indices, one flag and a name map that is built once and then only
 * read.
 */
#include "core/str_mgr.h"

#include "core/str_mgr_table.h"

#include <wx/debug.h>

#include <atomic>
#include <string>
#include <unordered_map>

namespace korvalin {

const wchar_t* const kInvalidStringText = L"???";

namespace {

const wchar_t* const kMissingMark = L"XXXXXXXXXX";
constexpr int kEnglishCode = 0x676E65; // "eng"

// Index into strtable::g_languages. Written at start-up only; atomics keep a
// late writer from tearing a reader's view all the same.
std::atomic<int> s_current{0};
// Both indices start at 0, the first table entry, so look-ups work before SetLanguage has run.
std::atomic<int> s_english{0};
std::atomic<bool> s_markMissing{false};

bool ValidId(int id)
{
    return id >= 0 && static_cast<size_t>(id) < static_cast<size_t>(numberOfStringIDs);
}

// Code 0 ends the table, so a 0 in the first entry means that it holds no language at all; the
// look-ups then give kInvalidStringText.
bool TableEmpty()
{
    return strtable::g_languages[0].code == 0;
}

const wchar_t* TextOf(int language, int id)
{
    // A language without a text array and one with a null entry look the same to the callers: both
    // give null.
    const wchar_t* const* texts = strtable::g_languages[language].texts;
    return texts ? texts[id] : nullptr;
}

using NameMap = std::unordered_map<std::wstring, int>;

// Built on first use; the language runtime makes concurrent first callers wait
// for the one build.
const NameMap& PersistentNames()
{
    static const NameMap map = [] {
        NameMap m(101);
        for (int id = 0; id < numberOfStringIDs; ++id)
            m[strtable::g_persistentIds[id]] = id; // a later duplicate would win
        return m;
    }();
    return map;
}

// Works on its own copy of text and replaces every occurrence of the bracketed name: name "n" with
// value "5" turns "[n] of [n]" into "5 of 5". A name that the text does not hold changes nothing.
wxString Fill(wxString text, const wxString& name, const wxString& value)
{
    text.Replace(wxString::Format(L"[%s]", name), value, true);
    return text;
}

wxString Start(int id)
{
    const wchar_t* s = GetStr(id);
    return s ? wxString(s) : wxString();
}

} // namespace

int StringToLanguageCode(const wxString& str)
{
    wxASSERT_MSG(str.Len() == 3, "Language code string must be exactly 3 characters long");
    if (str.Len() != 3)
        return 0;
    // Every letter is cut to its low byte, so no character can spill into its
    // neighbour's byte and forge another language's code.
    const int c0 = static_cast<int>(static_cast<wxUniChar::value_type>(str[0]) & 0xFF);
    const int c1 = static_cast<int>(static_cast<wxUniChar::value_type>(str[1]) & 0xFF);
    const int c2 = static_cast<int>(static_cast<wxUniChar::value_type>(str[2]) & 0xFF);
    // Low byte first: "deu" is 0x64, 0x65, 0x75 and packs to 0x756564.
    return c0 | (c1 << 8) | (c2 << 16);
}

wxString LanguageCodeToString(int code)
{
    wxString s;
    const unsigned int u = static_cast<unsigned int>(code);
    for (int i = 0; i < 3; ++i)
        s += wxUniChar(static_cast<unsigned int>((u >> (8 * i)) & 0xFF));
    return s;
}

// English is located before the code is checked, so even a call that returns false has set the
// index GetEnglishStr uses. With English first in the table that index is 0; otherwise the scan
// runs up to the end entry, and s_english keeps its value when no entry matches.
bool SetLanguage(int code)
{
    if (TableEmpty())
        return false;
    if (strtable::g_languages[0].code == kEnglishCode) {
        s_english = 0;
    } else {
        for (int i = 1; strtable::g_languages[i].code != 0; ++i) {
            if (strtable::g_languages[i].code == kEnglishCode) {
                s_english = i;
                break;
            }
        }
    }
    if (code == 0)
        return false;
    for (int i = 0; strtable::g_languages[i].code != 0; ++i) {
        if (strtable::g_languages[i].code == code) {
            s_current = i;
            return true;
        }
    }
    return false;
}

void SetMarkMissingStrings(bool mark)
{
    s_markMissing = mark;
}

const wchar_t* GetPersistentID(int id)
{
    wxASSERT(id >= 0 && (size_t)id < (size_t)numberOfStringIDs);
    if (!ValidId(id))
        return kInvalidStringText;
    return strtable::g_persistentIds[id];
}

// Leaves *id untouched when the name is unknown, so a caller may rely on it only after true.
bool FindPersistentID(const wxString& name, int* id)
{
    const NameMap& map = PersistentNames();
    const auto it = map.find(name.ToStdWstring());
    if (it == map.end())
        return false;
    wxASSERT(id != nullptr);
    if (id)
        *id = it->second;
    return true;
}

const wchar_t* GetEnglishStr(int id)
{
    wxASSERT(id >= 0 && (size_t)id < (size_t)numberOfStringIDs);
    if (!ValidId(id) || TableEmpty())
        return kInvalidStringText;
    const wchar_t* s = TextOf(s_english.load(), id);
    // An id with no English text gives an empty string, so the result needs no null check.
    return s ? s : L"";
}

const wchar_t* GetStr(int id)
{
    wxASSERT(id >= 0 && (size_t)id < (size_t)numberOfStringIDs);
    if (!ValidId(id) || TableEmpty())
        return kInvalidStringText;
    // An empty translation counts as missing, just like a null one. The mark is tested before the
    // English fallback, which would otherwise hide the gap.
    const wchar_t* s = TextOf(s_current.load(), id);
    if (s && *s)
        return s;
    if (s_markMissing.load())
        return kMissingMark;
    return GetEnglishStr(id);
}

const wchar_t* TranslateStr(const wchar_t* text)
{
    int id = 0;
    // Null is passed back as null. For a text that is no persistent name the result is the
    // caller's own pointer, so it lives only as long as the caller's buffer.
    if (text && FindPersistentID(text, &id))
        return GetStr(id);
    return text;
}

wxString TranslateStr(const wxString& text)
{
    int id = 0;
    if (FindPersistentID(text, &id))
        return GetStr(id);
    return text;
}

void TranslateStrArray(const wxArrayString& in, wxArrayString& out)
{
    // in and out must be different arrays: clearing out first would otherwise empty the input.
    out.Clear();
    for (const wxString& item : in)
        out.Add(TranslateStr(item));
}

wxString FormatStr(int id, const wxString& name, const wxString& text)
{
    // An id out of range starts from kInvalidStringText, which holds no placeholder and so comes
    // back unchanged.
    return Fill(Start(id), name, text);
}

wxString FormatStr(int id, const wxString& name, int value)
{
    return FormatStr(id, name, wxString::Format("%d", value));
}

wxString FormatStr(int id, const wxString& name1, const wxString& text1,
                   const wxString& name2, const wxString& text2)
{
    return Fill(Fill(Start(id), name1, text1), name2, text2);
}

// From here on each overload hands its first pairs to the next shorter one and fills only the last
// pair itself, which keeps the argument order.
wxString FormatStr(int id, const wxString& name1, const wxString& text1,
                   const wxString& name2, const wxString& text2,
                   const wxString& name3, const wxString& text3)
{
    return Fill(FormatStr(id, name1, text1, name2, text2), name3, text3);
}

wxString FormatStr(int id, const wxString& name1, const wxString& text1,
                   const wxString& name2, const wxString& text2,
                   const wxString& name3, const wxString& text3,
                   const wxString& name4, const wxString& text4)
{
    return Fill(FormatStr(id, name1, text1, name2, text2, name3, text3), name4, text4);
}

wxString FormatStr(int id, const wxString& name1, const wxString& text1,
                   const wxString& name2, const wxString& text2,
                   const wxString& name3, const wxString& text3,
                   const wxString& name4, const wxString& text4,
                   const wxString& name5, const wxString& text5)
{
    return Fill(FormatStr(id, name1, text1, name2, text2, name3, text3, name4, text4),
                name5, text5);
}

} // namespace korvalin
