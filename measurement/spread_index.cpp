// The index of spread and protocol files. A scan reads each *.xml file of the
// XML folder once and parses it with RapidXML, without building spreads or
// protocols.

#include "measurement/spread_index.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <rapidxml/rapidxml.hpp>

#include "measurement/xmltag.h"

#include <wx/log.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "measurement/spread_index"

namespace korvalin {

namespace {

struct SpreadEntry {
    int id = 0;
    std::string name;
    std::string file;
    std::string description;
    SpdbSpreadFlags flags;
};

struct ProtocolEntry {
    int id = 0;
    std::string name;
    std::string file;
    std::string description;
    int arrayCode = 0;
    std::vector<std::string> spreadFiles;  // document order
};

// Walk order: spreads newest-scanned first, protocols in scan order.
std::vector<SpreadEntry> g_spreads;
std::vector<ProtocolEntry> g_protocols;
// The latest modification and status-change times of the files of the last
// scan, and how many plain files the folder held. Access times are left
// out: reading the files (this scan included) must not ask for another one.
time_t g_latestModification = 0;
time_t g_latestStatusChange = 0;
// -1 equals no real count, so at the start and after spdb_init a folder that holds a plain file is
// due for a scan.
long g_fileCount = -1;
// Neither spdb_init nor a reload resets the counters, so an id from an earlier scan finds nothing
// instead of another file. They start at 1 because 0 is the "not found" answer of the find
// functions.
int g_nextSpreadId = 1;
int g_nextProtocolId = 1;

// Deeper element nesting than this is no spread or protocol file; refusing
// it keeps the recursive parser's stack bounded.
constexpr int kMaxDepth = 256;
// Neither is a file this large.
constexpr std::streamsize kMaxFileBytes = 16 * 1024 * 1024;

// Logs a start line and, when it goes out of scope, the elapsed milliseconds, on early returns as
// well. It keeps only the pointer to the name, which must outlive it.
class ScopedTimer {
public:
    explicit ScopedTimer(const char* name) : m_name(name), m_start(NowMs())
    {
        wxLogMessage("--> %s", m_name);
    }
    ~ScopedTimer() { wxLogMessage("<-- %s %s ms", m_name, std::to_string(NowMs() - m_start).c_str()); }

private:
    static long long NowMs()
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    }
    const char* m_name;
    long long m_start;
};

std::string Narrow(const wxString& s)
{
    const wxCharBuffer b = s.fn_str();
    return b.data() ? std::string(b.data()) : std::string();
}

wxString Wide(const std::string& s)
{
    return xml::ToWide(s);
}

std::string Trim(const char* p, size_t n)
{
    size_t b = 0, e = n;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (b < e && blank(p[b]))
        ++b;
    while (e > b && blank(p[e - 1]))
        --e;
    return std::string(p + b, e - b);
}

// Comparing the length first keeps "Name" from matching "NameX" and avoids relying on a zero byte
// after the node name. Case matters.
bool Named(const rapidxml::xml_node<>* node, const char* name)
{
    return node->name_size() == std::strlen(name) && std::memcmp(node->name(), name, node->name_size()) == 0;
}

// The greatest element nesting of the text, skipping comments, CDATA,
// declarations and quoted attribute values; -1 past kMaxDepth.
int NestingDepth(const std::vector<char>& text)
{
    // Counts tags without building a tree, so the limit can be applied before the recursive parser
    // sees the text. An element a holding b, which holds a self-closing c, gives 2, as c adds no
    // level.
    const char* p = text.data();
    const char* end = p + text.size();
    int depth = 0, deepest = 0;
    auto skipPast = [&](const char* what) {
        const size_t n = std::strlen(what);
        while (p < end && !(size_t(end - p) >= n && std::memcmp(p, what, n) == 0))
            ++p;
        p = p < end ? p + n : end;
    };
    while (p < end) {
        if (*p != '<') {
            ++p;
            continue;
        }
        ++p;
        if (p < end && *p == '!') {
            if (end - p >= 3 && p[1] == '-' && p[2] == '-')
                skipPast("-->");
            else if (end - p >= 8 && std::memcmp(p, "![CDATA[", 8) == 0)
                skipPast("]]>");
            else
                skipPast(">");
        } else if (p < end && *p == '?') {
            skipPast("?>");
        } else if (p < end && *p == '/') {
            skipPast(">");
            --depth;
        } else {
            char quote = 0;
            char last = 0;
            // A '>' inside quotes does not end the tag. With b="/" as the final attribute, the
            // last character seen is the closing quote and not the slash, so the tag still counts
            // as opening a level.
            while (p < end && (quote || *p != '>')) {
                if (quote) {
                    if (*p == quote)
                        quote = 0;
                } else if (*p == '"' || *p == '\'') {
                    quote = *p;
                }
                last = *p++;
            }
            if (p < end)
                ++p;
            if (last != '/' && ++depth > deepest) {
                deepest = depth;
                if (deepest > kMaxDepth)
                    return -1;
            }
        }
    }
    return deepest;
}

// With baseNameOnly only the indexed path loses its folder, so text must be a bare file name then.
// Case is ignored. Of several files with the same name the one scanned last wins, as spreads are
// inserted at the front. The pointer is good only until g_spreads changes.
const SpreadEntry* LookupSpreadFile(const std::string& text, bool baseNameOnly)
{
    for (const SpreadEntry& s : g_spreads) {
        const char* name = s.file.c_str();
        if (baseNameOnly) {
            const char* slash = std::strrchr(name, '/');
            if (slash)
                name = slash + 1;
        }
        if (strcasecmp(name, text.c_str()) == 0)
            return &s;
    }
    return nullptr;
}

const SpreadEntry* SpreadById(int id)
{
    for (const SpreadEntry& s : g_spreads)
        if (s.id == id)
            return &s;
    return nullptr;
}

const ProtocolEntry* ProtocolById(int id)
{
    for (const ProtocolEntry& p : g_protocols)
        if (p.id == id)
            return &p;
    return nullptr;
}

// Modification and status-change time; false when they cannot be read.
// Times before 1970 count as -1.
bool FileTimes(const std::string& path, time_t* modified, time_t* changed, bool* plain)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    *plain = S_ISREG(st.st_mode);
    *modified = st.st_mtime < 0 ? -1 : st.st_mtime;
    *changed = st.st_ctime < 0 ? -1 : st.st_ctime;
    return true;
}

std::string JoinPath(const std::string& dir, const char* name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

bool EndsWithXml(const char* name)
{
    const size_t n = std::strlen(name);
    return n >= 4 && std::strcmp(name + n - 4, ".xml") == 0;
}

std::string XmlDirectory()
{
    Instrument* instrument = Instrument::Find();
    return instrument ? Narrow(instrument->GetXmlDirectory()) : std::string();
}

// Plain files of the folder with their paths; false when it cannot be opened.
bool ListFolder(const std::string& dir, std::vector<std::string>& files)
{
    // Appends every entry except "." and "..", folders included; the callers sort out the plain
    // files with FileTimes.
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        files.push_back(JoinPath(dir, e->d_name));
    }
    closedir(d);
    return true;
}

void SortList(SpdbList& out)
{
    // Equal names are ordered by id, so rows of the same name keep a fixed order between calls.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : a.second < b.second;
    });
}

} // namespace

// Takes the text by value because RapidXML parses in place: it writes into the buffer, and the
// nodes point into it. A text that is accepted adds one entry to g_spreads or g_protocols; one
// that is refused leaves both lists and the id counters unchanged.
bool spdb_index_text(const char* path, std::vector<char> text)
{
    if (NestingDepth(text) < 0)
        return false;
    // The parser reads up to a zero byte, so the terminator is needed.
    text.push_back('\0');
    rapidxml::xml_document<> doc;
    try {
        doc.parse<0>(text.data());
    } catch (const rapidxml::parse_error&) {
        return false;
    }
    const rapidxml::xml_node<>* root = doc.first_node();
    if (!root)
        return false;
    const bool isProtocol = Named(root, "Protocol");
    if (!isProtocol && !Named(root, "Spread"))
        return false;

    std::string name, description;
    bool nameSeen = false, descriptionSeen = false, arraycodeSeen = false;
    int arrayCode = 0;
    SpdbSpreadFlags flags;
    std::vector<std::string> spreadFiles;
    for (const rapidxml::xml_node<>* c = root->first_node(); c; c = c->next_sibling()) {
        bool stop = false;
        const std::string value = Trim(c->value(), c->value_size());
        if (!value.empty()) {
            if (Named(c, "Name")) {
                // A second non-empty Name replaces the first value and then ends the walk, so
                // nothing after it is read. Description works the same way. Empty elements do not
                // count.
                stop = nameSeen;
                nameSeen = true;
                name = value;
                flags.isVES = value.find("VES") != std::string::npos;
            } else if (Named(c, "Description")) {
                stop = descriptionSeen;
                descriptionSeen = true;
                description = value;
            } else if (Named(c, "SpreadFile")) {
                spreadFiles.push_back(value);
            } else if (Named(c, "Arraycode")) {
                // Base 0 accepts several notations: "12" gives 12, "0x10" gives 16 and "010" gives
                // 8. Text without a number gives 0, and the array code still counts as seen.
                arrayCode = int(std::strtol(value.c_str(), nullptr, 0));
                arraycodeSeen = true;
            }
        }
        // Stands outside the value test because a Cable that holds only elements has an empty
        // value. One electrode with the element is enough to set a flag, even if the element is
        // empty.
        if (Named(c, "Cable")) {
            for (const rapidxml::xml_node<>* e = c->first_node("Electrode"); e; e = e->next_sibling("Electrode")) {
                flags.hasX |= e->first_node("X") != nullptr;
                flags.hasY |= e->first_node("Y") != nullptr;
                flags.hasZ |= e->first_node("Z") != nullptr;
            }
        }
        if (stop)
            break;
    }
    if (isProtocol) {
        if (!nameSeen || spreadFiles.empty() || !arraycodeSeen)
            return false;
        g_protocols.push_back(ProtocolEntry{g_nextProtocolId++, name, path, description, arrayCode,
                                            std::move(spreadFiles)});
        return true;
    }
    // A Spread root that holds a non-empty SpreadFile element is refused, as is one without a
    // name.
    if (!nameSeen || !spreadFiles.empty())
        return false;
    g_spreads.insert(g_spreads.begin(), SpreadEntry{g_nextSpreadId++, name, path, description, flags});
    return true;
}

void spdb_init()
{
    g_spreads.clear();
    g_protocols.clear();
    g_latestModification = 0;
    g_latestStatusChange = 0;
    g_fileCount = -1;
}

bool spdb_needs_reload()
{
    std::vector<std::string> files;
    // A folder that is empty or cannot be opened asks for no reload.
    if (!ListFolder(XmlDirectory(), files) || files.empty())
        return false;
    long plainFiles = 0;
    for (const std::string& f : files) {
        time_t modified, changed;
        bool plain = false;
        if (!FileTimes(f, &modified, &changed, &plain) || !plain)
            continue;
        // All plain files count here, not just XML files, exactly as in spdb_reload. If the two
        // counted differently, the totals would not match and each check would ask for another
        // scan.
        ++plainFiles;
        // Both times are needed, because a file copied in with an old modification time still gets
        // a new status-change time. With 1000 and 2000 remembered, a file with 500 and 2100 asks
        // for a scan.
        if (modified > g_latestModification || changed > g_latestStatusChange)
            return true;
    }
    // A removed file changes no time of the others.
    return plainFiles != g_fileCount;
}

void spdb_reload(SpdbProgress* progress)
{
    ScopedTimer timer("spdb_reload");
    g_spreads.clear();
    g_protocols.clear();
    std::vector<std::string> files;
    if (!ListFolder(XmlDirectory(), files))
        return;
    g_latestModification = 0;
    g_latestStatusChange = 0;
    long plainFiles = 0;
    for (const std::string& path : files) {
        time_t modified, changed;
        bool plain = false;
        if (!FileTimes(path, &modified, &changed, &plain) || !plain)
            continue;
        ++plainFiles;
        g_latestModification = std::max(g_latestModification, modified);
        g_latestStatusChange = std::max(g_latestStatusChange, changed);
        const char* base = std::strrchr(path.c_str(), '/');
        if (!EndsWithXml(base ? base + 1 : path.c_str()))
            continue;
        if (progress)
            progress->Pulse(wxString());
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        std::vector<char> text;
        char buffer[65536];
        // The last, partial block makes read fail, but gcount still holds its bytes. A file of
        // 70000 bytes arrives as 65536 and 4464, and a third read of 0 ends the loop.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            text.insert(text.end(), buffer, buffer + in.gcount());
            // Checking inside the loop keeps text from growing more than one buffer past the
            // limit.
            if (std::streamsize(text.size()) > kMaxFileBytes)
                break;
        }
        if (std::streamsize(text.size()) > kMaxFileBytes)
            continue;
        spdb_index_text(path.c_str(), std::move(text));
    }
    g_fileCount = plainFiles;
    if (!g_spreads.empty()) {
        // Runs after the whole folder is read, as a protocol may be listed before its spread.
        // Spread files that are not indexed are dropped, and so is a protocol left with none. When
        // no spread is indexed, the protocols are kept as they are.
        std::vector<ProtocolEntry> kept;
        for (ProtocolEntry& p : g_protocols) {
            std::vector<std::string> names;
            for (const std::string& s : p.spreadFiles)
                if (LookupSpreadFile(s, true))
                    names.push_back(s);
            if (names.empty())
                continue;
            p.spreadFiles = std::move(names);
            kept.push_back(std::move(p));
        }
        g_protocols = std::move(kept);
    }
}

// Compares the full path without regard to case; 0 means that the file is not indexed.
int spdb_find_spread(const wxString& path)
{
    const std::string p = Narrow(path);
    for (const SpreadEntry& s : g_spreads)
        if (strcasecmp(s.file.c_str(), p.c_str()) == 0)
            return s.id;
    return 0;
}

int spdb_find_protocol(const wxString& path)
{
    const std::string p = Narrow(path);
    for (const ProtocolEntry& e : g_protocols)
        if (strcasecmp(e.file.c_str(), p.c_str()) == 0)
            return e.id;
    return 0;
}

bool spdb_get_spread_file(int id, wxString& out)
{
    const SpreadEntry* s = SpreadById(id);
    if (!s)
        return false;
    out = wxString(s->file.c_str(), *wxConvFileName);
    return true;
}

bool spdb_get_protocol_file(int id, wxString& out)
{
    const ProtocolEntry* p = ProtocolById(id);
    if (!p)
        return false;
    out = wxString(p->file.c_str(), *wxConvFileName);
    return true;
}

void spdb_get_spread_flags(int id, SpdbSpreadFlags& out)
{
    // An unknown id leaves out as it was.
    if (const SpreadEntry* s = SpreadById(id))
        out = s->flags;
}

int spdb_get_protocol_arraycode(int id)
{
    const ProtocolEntry* p = ProtocolById(id);
    return p ? p->arrayCode : -1;
}

int spdb_list_spreads(SpdbList& out)
{
    out.clear();
    for (const SpreadEntry& s : g_spreads)
        out.emplace_back(Wide(s.name), s.id);
    SortList(out);
    return int(out.size());
}

// Adds one row for each matching spread file, not for each protocol: with spreadId -1, a protocol
// that names two indexed spreads appears twice and counts twice. When no spread is indexed, the
// list is empty.
int spdb_list_protocols(int spreadId, SpdbList& out)
{
    out.clear();
    for (const ProtocolEntry& p : g_protocols)
        for (const std::string& file : p.spreadFiles) {
            const SpreadEntry* s = LookupSpreadFile(file, true);
            if (s && (spreadId < 0 || s->id == spreadId))
                out.emplace_back(Wide(p.name), p.id);
        }
    SortList(out);
    return int(out.size());
}

} // namespace korvalin
