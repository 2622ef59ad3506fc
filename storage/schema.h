#ifndef KORVALIN_STORAGE_SCHEMA_H
#define KORVALIN_STORAGE_SCHEMA_H

// The built-in SQL statement lists of the project database: creation of a
// new file at schema version 4, the steps from version 2 to 3 and from 3 to 4,
// and the re-analysis value table. Each list is null-terminated; its capacity
// is the number of statements plus one.

#include <cstddef>

namespace korvalin {

struct StatementList {
    const wchar_t* const* statements;
    size_t capacity;
    const char* name;  // used in diagnostics
};

// Highest project schema version this program writes.
constexpr int kProjectSchemaVersion = 4;

extern const StatementList kProjectCreateList;  // "project_db.sql", 57 statements
extern const StatementList kProjectStep3List;   // "project_db3.sql", 18 statements
extern const StatementList kProjectStep4List;   // "project_db4.sql", 9 statements
extern const StatementList kRecalcList;         // "recalc_db.h", 4 statements

// The common part that ends both the project creation list and the system
// database's schema: CommonSchemaVersion, its row (3, 'Utveckling'), the
// Electrodes table and an empty statement.
constexpr size_t kCommonSchemaCount = 4;
extern const wchar_t* const kCommonSchemaStatements[kCommonSchemaCount];

} // namespace korvalin

#endif
