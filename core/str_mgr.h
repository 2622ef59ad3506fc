#ifndef KORVALIN_CORE_STR_MGR_H
#define KORVALIN_CORE_STR_MGR_H

// The user's language and the look-up of user-interface texts by id.
//
// The language is chosen once at start-up, before any worker runs; after that
// every thread may look texts up and format them without locks. Texts may hold
// placeholders "[name]" that FormatStr fills in.

#include "core/str_ids.h"

#include <wx/arrstr.h>
#include <wx/string.h>

namespace korvalin {

// What an id outside 0...numberOfStringIDs-1 gives (a caller's mistake): a
// short, visible text rather than a read outside the table.
extern const wchar_t* const kInvalidStringText;

// "eng" -> 'e' + 'n'*256 + 'g'*65536. Anything but exactly three characters gives 0.
int StringToLanguageCode(const wxString& str);
// The three low bytes of a code, low byte first, as ISO-8859-1 characters.
wxString LanguageCodeToString(int code);

// Makes the language with this code current. False (and the current language
// kept) for 0 or a code that names no language in the table.
bool SetLanguage(int code);
// When set, a missing or empty translation shows "XXXXXXXXXX" instead of English.
void SetMarkMissingStrings(bool mark);

const wchar_t* GetPersistentID(int id);
// The id whose persistent name equals name exactly (case-sensitive).
bool FindPersistentID(const wxString& name, int* id);

const wchar_t* GetEnglishStr(int id);
// The current language's text, or the fallback for a missing translation.
// The pointer stays valid for the life of the program.
const wchar_t* GetStr(int id);

// GetStr of the id when text is a persistent name, else text itself.
const wchar_t* TranslateStr(const wchar_t* text);
wxString TranslateStr(const wxString& text);
// Clears out, then appends TranslateStr of each item of in, in order.
void TranslateStrArray(const wxArrayString& in, wxArrayString& out);

// GetStr(id) with each placeholder "[name]" replaced by its value, pair by pair
// in argument order (so a value holding a later placeholder is filled too).
wxString FormatStr(int id, const wxString& name, const wxString& text);
wxString FormatStr(int id, const wxString& name, int value);
wxString FormatStr(int id, const wxString& name1, const wxString& text1,
                   const wxString& name2, const wxString& text2);
wxString FormatStr(int id, const wxString& name1, const wxString& text1,
                   const wxString& name2, const wxString& text2,
                   const wxString& name3, const wxString& text3);
wxString FormatStr(int id, const wxString& name1, const wxString& text1,
                   const wxString& name2, const wxString& text2,
                   const wxString& name3, const wxString& text3,
                   const wxString& name4, const wxString& text4);
wxString FormatStr(int id, const wxString& name1, const wxString& text1,
                   const wxString& name2, const wxString& text2,
                   const wxString& name3, const wxString& text3,
                   const wxString& name4, const wxString& text4,
                   const wxString& name5, const wxString& text5);

} // namespace korvalin

#endif
