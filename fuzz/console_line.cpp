// Bytes as anyone at the service console's terminal may type them: fed to
// the line buffer in reads of varying size, each line split and read as the
// task, station and settings commands read their arguments, and every file
// name checked against its folder. The buffer must never grow past its
// bound, and a resolved name must stay below its folder.
#include "remote/console_line.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace korvalin;

namespace {

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void CheckName(const std::string& name)
{
    static const std::string kFolder = "/data/xml";
    std::string out;
    if (ResolveInFolder(kFolder, name, out)) {
        Check(out.compare(0, kFolder.size() + 1, kFolder + "/") == 0);
        Check(out.find("/../") == std::string::npos);
        Check(out.size() < 3 || out.compare(out.size() - 3, 3, "/..") != 0);
    }
}

void ReadArguments(const std::string& line)
{
    if (line.empty())
        return;
    const std::string arg = line.substr(1);
    ConsoleTaskArgs task;
    int bad = -1;
    std::string badWord;
    if (ParseTaskArgs(arg, task, bad, badWord) == ConsoleTaskParse::Ok) {
        CheckName(task.spreadFile);
        CheckName(task.protocolFile);
    } else if (bad >= 0) {
        Check(bad < 6);
    }
    int index = kStationIndexNotGiven;
    if (ParseStationIndex(arg, index)) {
        Check(index == kStationIndexNotGiven || index >= 0);
        const std::vector<GridPoint> positions = {GridPoint(1, 0, 0), GridPoint(2, 0, 0)};
        const GridPoint last(5, 5, 0);
        const ConsoleStationPlan plan = PlanStation(index, true, positions, line.size() % 2 ? &last : nullptr);
        Check(plan.index >= 0 && plan.index <= 2);
    }
    const std::string name = ConsoleNameArgument(arg);
    Check(name.empty() || (name.front() != ' ' && name.back() != ' '));
    const ConsoleSettingsArgs settings = ParseSettingsArgs(arg);
    if (!settings.fileName.empty())
        CheckName(settings.fileName);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ConsoleLineBuffer buffer;
    size_t pos = 0;
    // The first byte picks the read size, as a terminal delivers in pieces.
    const size_t step = size ? 1 + data[0] % 64 : 1;
    std::string line;
    while (pos < size) {
        const size_t room = buffer.Dropping() ? step : std::min(step, buffer.Free());
        Check(room > 0);
        const size_t n = std::min(room, size - pos);
        pos += buffer.Append(reinterpret_cast<const char*>(data) + pos, n);
        Check(buffer.Size() <= ConsoleLineBuffer::kCapacity);
        for (;;) {
            const ConsoleLineBuffer::Result r = buffer.Take(line);
            if (r == ConsoleLineBuffer::Result::None)
                break;
            if (r == ConsoleLineBuffer::Result::Line) {
                Check(line.size() < ConsoleLineBuffer::kCapacity);
                Check(line.find('\n') == std::string::npos);
                ReadArguments(line);
            }
        }
    }
    return 0;
}
