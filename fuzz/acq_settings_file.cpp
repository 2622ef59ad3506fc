// Named settings files come from the operator's folder, USB memory and the
// console; settings tables from project databases that may be old or
// damaged. Any content must be either taken whole, with values that can be
// measured with, or refused with the record left as it was.
//
// The first byte chooses the form: XML, JSON or INFO through a file, or rows
// "key<TAB>value" of a settings table.

#include "acqbase/acqsettings.h"
#include "storage/database.h"
#include "storage/settings.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using korvalin::AcqSettings;

bool Same(const AcqSettings& a, const AcqSettings& b)
{
    wxString diff;
    return a.CompareTo(b, diff) == 0 && a.GetIpWindowText() == b.GetIpWindowText() &&
           a.StackLimits.High == b.StackLimits.High && a.BoreholeStepUp == b.BoreholeStepUp;
}

std::string TempPath(const char* ext)
{
    return "/tmp/korvalin_fuzz_settings_" + std::to_string(::getpid()) + ext;
}

// A database file of the run's own (the connection keeps a rollback journal,
// which an in-memory database does not offer).
korvalin::Database& TableDb()
{
    static korvalin::Database* db = [] {
        const std::string path = TempPath(".db");
        std::remove(path.c_str());
        auto* d = new korvalin::Database();
        d->OpenFile(wxString::FromUTF8(path.c_str()));
        // A scratch file: no need to wait for the disk at every commit.
        d->ExecuteUpdate("PRAGMA synchronous=OFF;");
        return d;
    }();
    return *db;
}

void Check(const AcqSettings& before, const AcqSettings& after, bool ok)
{
    if (ok && !after.Validate().empty())
        std::abort(); // taken values the record refuses
    if (!ok && !Same(before, after))
        std::abort(); // refused, yet changed
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int form = data[0] % 4;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    AcqSettings s(false);
    const AcqSettings before(s);

    if (form < 3) {
        static const int formats[] = {1, 2, 3};
        const std::string path = TempPath(".settings");
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << text;
        }
        const bool ok = s.ReadFromFile(path, formats[form]);
        Check(before, s, ok);
        if (ok) {
            // What was taken writes out and reads back in every form.
            for (int format : formats) {
                std::string out;
                AcqSettings again(false);
                if (!s.WriteToText(out, format) || !again.ReadFromText(out, format))
                    std::abort();
            }
        }
        return 0;
    }

    korvalin::Database& db = TableDb();
    try {
        db.ExecuteUpdate("DELETE FROM AcqSettings;");
    } catch (...) {
    }
    {
        korvalin::Settings table(db, "AcqSettings", 1, 1);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            const size_t tab = line.find('\t');
            if (tab != std::string::npos)
                table.WriteString(wxString::FromUTF8(line.substr(0, tab).c_str()),
                                  wxString::FromUTF8(line.substr(tab + 1).c_str()));
            start = end + 1;
        }
    }
    korvalin::Settings table(db, "AcqSettings", 1, 1);
    const bool ok = s.Load(table);
    Check(before, s, ok);
    return 0;
}
