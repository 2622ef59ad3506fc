// Files of the XML folder come from outside the instrument: the index scan
// parses every one of them with RapidXML, then the new-task dialog lists and
// looks up what it found.
#include "measurement/spread_index.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wxInitialize();
    wxLog::EnableLogging(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvalin;
    spdb_init();
    // Two copies: a protocol may name a spread of the same scan.
    const std::vector<char> text(data, data + size);
    spdb_index_text("/xml/a.xml", text);
    spdb_index_text("/xml/b.xml", text);
    SpdbList list;
    spdb_list_spreads(list);
    for (const auto& entry : list) {
        SpdbSpreadFlags flags;
        spdb_get_spread_flags(entry.second, flags);
        SpdbList protocols;
        spdb_list_protocols(entry.second, protocols);
    }
    spdb_list_protocols(-1, list);
    for (const auto& entry : list)
        spdb_get_protocol_arraycode(entry.second);
    spdb_find_spread(wxT("/XML/A.XML"));
    spdb_find_protocol(wxT("/xml/b.xml"));
    return 0;
}
