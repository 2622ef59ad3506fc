// Spread files come from outside the instrument (prepared on a PC, copied to
// the card): the whole loader, then every query the measuring code and the
// pages make of a loaded spread, including the file's own exclude filters.
#include "measurement/spread.h"
#include "measurement/userselect.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

namespace {

std::string g_path;

// Words of the spread format, so that mutations build real elements.
const char* const kDictionary[] = {
    "<Spread>", "</Spread>", "<Cable>", "</Cable>", "<Electrode>", "</Electrode>", "<Name>", "</Name>",
    "<Id>", "</Id>", "<X>", "</X>", "<Y>", "</Y>", "<Z>", "</Z>", "<Usage>", "</Usage>", "<SwitchId>",
    "</SwitchId>", "<SwitchAddress>", "</SwitchAddress>", "<PoleMode>", "</PoleMode>", "<Rollalong>",
    "</Rollalong>", "<CreateStation>", "</CreateStation>", "<Exclude>", "</Exclude>", "<NextRollalong>",
    "</NextRollalong>", "P1P2Half", "NoPol", "tx", "rx", "^E", "(a|aa)*", "-1", "65535", "1e308",
};

// Small spreads to start from: an empty run would spend its time guessing
// the root element.
const char* const kSeeds[] = {
    "<Spread><Cable><Name>C1</Name><Electrode><Id>1</Id><X>0</X><SwitchAddress>1</SwitchAddress></Electrode>"
    "<Electrode><Id>2</Id><X>1</X><Usage>rx</Usage></Electrode></Cable></Spread>",
    "<Spread><PoleMode>P1P2</PoleMode><Rollalong><X>12</X><Exclude>^C1$</Exclude></Rollalong>"
    "<CreateStation><Name>S</Name><Y>3</Y><NextRollalong>-1</NextRollalong></CreateStation>"
    "<Cable><Name>C1</Name><Electrode><Id>3</Id><SwitchId>0</SwitchId><SwitchAddress>4</SwitchAddress>"
    "</Electrode></Cable></Spread>",
};

void WriteText(const std::string& path, const std::string& text)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    wxInitialize();
    wxLog::EnableLogging(false);
    // The loader reports every odd element on standard output and error;
    // libFuzzer keeps its own output when the target's is closed.
    static std::vector<char*> args(*argv, *argv + *argc);
    static char closeFds[] = "-close_fd_mask=3";
    args.push_back(closeFds);
    const std::string stem = "/tmp/korvalin-fuzz-spread-" + std::to_string(getpid());
    std::string dict;
    for (const char* word : kDictionary)
        dict += std::string("\"") + word + "\"\n";
    WriteText(stem + ".dict", dict);
    static std::string dictArg = "-dict=" + stem + ".dict";
    args.push_back(dictArg.data());
    // Seeds go into a corpus folder named on the command line.
    for (int i = 1; i < *argc; ++i) {
        if ((*argv)[i][0] == '-')
            continue;
        for (size_t k = 0; k < sizeof kSeeds / sizeof kSeeds[0]; ++k)
            WriteText(std::string((*argv)[i]) + "/seed-spread-" + std::to_string(k), kSeeds[k]);
    }
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    g_path = stem + ".xml";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvalin;
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    Spread spread;
    spread.LoadSpread(wxString::FromUTF8(g_path));
    const int count = int(spread.GetIndexSize());
    for (int id = -1; id <= count; ++id) {
        for (int usage = 0; usage <= 4; ++usage) {
            if (Electrode* e = spread.FindElectrode(ElectrodeRef{id, usage})) {
                for (int col = 0; col <= 6; ++col)
                    e->GetColumnData(col, nullptr);
                e->NeedsTest();
                e->IsUsableAs(usage);
            }
        }
    }
    spread.GetInstrumentPoles();
    GridPoint min, max;
    spread.GetExtent(min, max);
    spread.FindLastAddressOnSwitch(2);
    spread.GetLabel();
    for (int n = 0; n <= spread.GetPositionCount() + 1; ++n) {
        spread.GetPosition(n);
        spread.GetPositionName(n);
        spread.GetNextRollalong(n);
        spread.SetSpreadPosition(n);
        spread.ResetStatus(true);
    }
    UserSelectEntry entry;
    for (int id = 0; id <= count; id += 7)
        entry.actions.push_back(std::make_unique<MoveElectrodeAction>(id, WorldPoint(id, 1, 2)));
    spread.ApplyAction(entry);
    ElectrodeTestSummary summary;
    spread.CountTestResults(summary);
    spread.ApplyUnattendedExclusion();
    return 0;
}
