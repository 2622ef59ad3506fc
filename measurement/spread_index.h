#ifndef KORVALIN_MEASUREMENT_SPREAD_INDEX_H
#define KORVALIN_MEASUREMENT_SPREAD_INDEX_H

// A small in-memory index of the spread and protocol files of the
// instrument's XML folder, for the new-task dialog: per spread its name,
// description and flags, per protocol its name, description, array code and
// the spreads it names. Filled by a fast scan with RapidXML and rebuilt only
// when a file of the folder changed. Main thread only; no lock.
//
// Ids are unique for the program's run and valid until the next rebuild;
// 0 never names an entry.

#include <utility>
#include <vector>

#include <wx/string.h>

#include "devices/instrument.h"

namespace korvalin {

using SpdbProgress = InstrumentProgressCalls::Dialog;
using SpdbList = std::vector<std::pair<wxString, int>>;

struct SpdbSpreadFlags {
    unsigned char hasX = 0;
    unsigned char hasY = 0;
    unsigned char hasZ = 0;
    unsigned char isVES = 0;  // the name holds "VES"
};

// Empties the index (start-up).
void spdb_init();
// Whether a file of the folder was added, removed, rewritten or renamed
// since the last scan. Reading the files does not count.
bool spdb_needs_reload();
// Rebuilds the index; progress, when given, is pulsed once per file.
void spdb_reload(SpdbProgress* progress = nullptr);
int spdb_find_spread(const wxString& path);
int spdb_find_protocol(const wxString& path);
bool spdb_get_spread_file(int id, wxString& out);
bool spdb_get_protocol_file(int id, wxString& out);
void spdb_get_spread_flags(int id, SpdbSpreadFlags& out);
int spdb_get_protocol_arraycode(int id);
// {name, id} of every spread, sorted by name, then id.
int spdb_list_spreads(SpdbList& out);
// {name, id} of every protocol reference to the spread (all references for
// a negative id), sorted.
int spdb_list_protocols(int spreadId, SpdbList& out);

// Indexes one file's text as found at path (the scan reads the file; the
// fuzz target hands text directly). False when it is not indexed.
bool spdb_index_text(const char* path, std::vector<char> text);

} // namespace korvalin

#endif
