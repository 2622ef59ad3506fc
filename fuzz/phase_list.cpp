// Phase-list files and raw-file names come from a project folder, which may
// have been copied from anywhere: the reader and the name collector must take
// any bytes.

#include "acqbase/phase_info.h"
#include "acquisition/file_analyzer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f) {
        korvalin::PhaseInfoList list;
        korvalin::ReadPhaseInfoList(list, f);
        std::fclose(f);
    }
    const std::string name(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    korvalin::RawFileTraverser t;
    t.OnFile(wxString::FromUTF8(("/p/" + name + ".raw").c_str()));
    return 0;
}
