// Protocol files come from outside the instrument (written on a PC or by
// another instrument's user-selection page): the whole reader through Init,
// then what the walk and the pages read of the loaded measures.
#include "measurement/channel_assignment.h"
#include "measurement/xml_protocol.h"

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

// Words of the protocol format, so that mutations build real elements.
const char* const kDictionary[] = {
    "<Protocol>", "</Protocol>", "<Sequence>", "</Sequence>", "<Measure>", "</Measure>", "<Tx>", "</Tx>",
    "<Rx>", "</Rx>", "<Channel>", "</Channel>", "<Prio>", "</Prio>", "<RangeId>", "</RangeId>", "<Name>",
    "</Name>", "<Note>", "</Note>", "<Geometric>", "</Geometric>", "<Arraycode>", "</Arraycode>",
    "<ExtraSetup>", "</ExtraSetup>", "<SwitchDevice>", "</SwitchDevice>", "<ConnectionDevice>",
    "</ConnectionDevice>", "<ChannelDevice>", "</ChannelDevice>", "<Id>", "</Id>", "<Extern>", "</Extern>",
    "<ExpectedValue>", "</ExpectedValue>", "<UserSelect>", "</UserSelect>", "<Select>", "</Select>",
    "<Move>", "</Move>", "<X>", "</X>", "<Y>", "</Y>", "<Z>", "</Z>", "<SurveyType>", "</SurveyType>",
    "<TowedArray>", "</TowedArray>", "Remaining", "ALL", "4.096", "1.25", "ref", "0x7fffffff",
    "-2147483649", "1e400",
};

// The first seed has two receiver pairs in one measure; the second covers user selection, extra
// setup and survey type.
const char* const kSeeds[] = {
    "<Protocol><Arraycode>3</Arraycode><Sequence><Measure><Tx>1 2</Tx><Rx>3 4</Rx><Channel>3</Channel>"
    "<Rx>4 5</Rx><RangeId>2</RangeId><Geometric>1 2.5</Geometric></Measure></Sequence></Protocol>",
    "<Protocol><UserSelect><Select>a<Move>1<X>-3</X></Move></Select></UserSelect><Measure><Tx>1 2</Tx>"
    "<Rx>3 4</Rx><ExtraSetup><SwitchDevice>2 1 17 3</SwitchDevice><ConnectionDevice>ref 4.096"
    "</ConnectionDevice><ChannelDevice><Id>12</Id><RangeId>1</RangeId></ChannelDevice></ExtraSetup>"
    "<SurveyType>t<TowedArray>b</TowedArray><X>1</X></SurveyType></Measure></Protocol>",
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
    // Static, because libFuzzer goes on using the argument array after this function has returned.
    static std::vector<char*> args(*argv, *argv + *argc);
    static char closeFds[] = "-close_fd_mask=3";
    args.push_back(closeFds);
    // The process id keeps parallel fuzzing processes from writing over each other's files.
    const std::string stem = "/tmp/korvalin-fuzz-protocol-" + std::to_string(getpid());
    std::string dict;
    // One quoted entry per line, as libFuzzer's dictionary format wants. The words go in
    // unescaped, so a new one must not hold a quote or backslash.
    for (const char* word : kDictionary)
        dict += std::string("\"") + word + "\"\n";
    WriteText(stem + ".dict", dict);
    // args keeps a pointer into this string's buffer, so the string must outlive the call as well.
    static std::string dictArg = "-dict=" + stem + ".dict";
    args.push_back(dictArg.data());
    // Arguments without a leading dash are taken as corpus folders. For a folder named corpus this
    // writes corpus/seed-protocol-0 and corpus/seed-protocol-1.
    for (int i = 1; i < *argc; ++i) {
        if ((*argv)[i][0] == '-')
            continue;
        for (size_t k = 0; k < sizeof kSeeds / sizeof kSeeds[0]; ++k)
            WriteText(std::string((*argv)[i]) + "/seed-protocol-" + std::to_string(k), kSeeds[k]);
    }
    // argv must end in a null pointer that argc does not count: three arguments plus the two added
    // make six entries and an argc of 5.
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

    XMLProtocol protocol(wxString::FromUTF8(g_path));
    protocol.Init();
    const MeasureList& measures = protocol.GetMeasures();
    CountDipolesOfMeasures(measures, nullptr, false);
    ChannelAssignment ca;
    for (const auto& m : measures) {
        m->DumpText(nullptr);
        m->HasCurrentDipole();
        ca.SetMeasure(m.get());
        ExtraSetupData extra;
        ca.GetExtraSetup(extra);
        int ch = 0;
        for (ChannelSetup& s : m->setups)
            ca.SetChannel(ch++ % 20, &s, (ch & 1) != 0);
        // Starts at -1 to ask for a channel below the first; 0 to 19 are the numbers that
        // SetChannel can have been given.
        for (int i = -1; i < 20; ++i) {
            ca.GetRangeId(i);
            ca.GetModeValue(i);
        }
        // The assignment was given pointers to this measure's setups, so it is cleared before the
        // next measure is set.
        ca.ClearChannels();
    }
    // A null pointer means there is no user selection to walk. Otherwise GetCurrent is called
    // after the step regardless of how many entries there are.
    if (UserSelection* selection = protocol.GetUserSelection()) {
        selection->Rewind();
        selection->Move(1);
        selection->GetCurrent();
    }
    return 0;
}
