#ifndef KORVALIN_CORE_STR_MGR_TABLE_H
#define KORVALIN_CORE_STR_MGR_TABLE_H

// The compiled-in string table. Its definition is generated at build time from
// the language files in core/strings/ (see gen_strings.py there); only the
// string manager and its tests read it directly.

#include "core/str_ids.h"

namespace korvalin {
namespace strtable {

struct Language {
    int code;                    // packed three-letter code, 0 ends the table
    const wchar_t* const* texts; // numberOfStringIDs texts in id order; may be empty
};

// Persistent names in id order.
extern const wchar_t* const g_persistentIds[numberOfStringIDs];
// English first, then the translations; ended by an entry whose code is 0.
extern const Language g_languages[];

} // namespace strtable
} // namespace korvalin

#endif
