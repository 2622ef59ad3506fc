/*
 * Writes phases as tab-separated text, one line per phase followed by one braced line per range,
 * and parses the same layout back into records. Reading is line by line: the first character picks
 * the parser, and a range line is attached to the phase parsed last, so the order of lines carries
 * the structure. The rest keeps one process-wide status object, whose delay only grows between
 * resets.
 */
#include "acqbase/phase_info.h"

#include "acqbase/phase.h"

#include <cstdlib>
#include <string>

namespace korvalin {

void PhaseInfo::Dump(std::FILE* f) const
{
    std::fprintf(f, "%d\t%d\t%s\t%d\t%f\t%d\t%d\n", id, phaseType, GetPhaseTypeName(static_cast<unsigned>(phaseType)),
                 polarity, durationSec, sampleCount, seriesType);
    for (const PhaseRangeRecord& r : ranges)
        std::fprintf(f, "{\t%d\t%d\t%d\t%e\t%e\t%d\t}\n", r.channel + 1, r.output ? 1 : 0, r.rangeId, r.scale.offset,
                     r.scale.factor, r.datapointId);
}

void DumpPhaseInfoList(const PhaseInfoList& list, std::FILE* f)
{
    for (const PhaseInfo& p : list)
        p.Dump(f);
}

namespace {

bool ReadLine(std::FILE* f, std::string& line)
{
    line.clear();
    // An int, so that a 0xFF byte stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline still counts; an empty line inside the file returns true above
    // with nothing in it.
    return !line.empty();
}

void ParseRangeLine(const std::string& line, PhaseInfoList& list)
{
    int channel = 0, output = 0, rangeId = 0, dpid = 0;
    double offset = 0.0, factor = 0.0;
    if (std::sscanf(line.c_str(), "{%d%d%d%le%le%d}", &channel, &output, &rangeId, &offset, &factor, &dpid) != 6)
        return;
    if (list.empty())
        return;
    PhaseRangeRecord r;
    // Dump writes channels counted from one, so 1 in the file is channel 0 here.
    r.channel = channel - 1;
    r.output = output != 0;
    r.rangeId = rangeId;
    // The file has offset before factor, the constructor takes factor first.
    r.scale = Scale(factor, offset);
    r.datapointId = dpid;
    list.back().ranges.push_back(r);
}

void ParsePhaseLine(const std::string& line, PhaseInfoList& list)
{
    int id = 0, type = 0;
    // The type is needed first, because it decides how many name words the full format has to
    // skip.
    if (std::sscanf(line.c_str(), "%d%d", &id, &type) != 2)
        return;
    int polarity = 0, samples = 0, series = 0;
    double duration = 0.0;
    // The display name of the auto-range phase is two words.
    const char* format = type == PT_AGC ? "%d%d%*s%*s%d%lf%d%d" : "%d%d%*s%d%lf%d%d";
    const int n = std::sscanf(line.c_str(), format, &id, &type, &polarity, &duration, &samples, &series);
    // Skipped name words are not counted: six means a full line, five one without the series type,
    // which then becomes 0.
    if (n != 5 && n != 6)
        return;
    PhaseInfo p(type);
    p.id = id;
    p.polarity = polarity;
    p.durationSec = duration;
    p.sampleCount = samples;
    p.seriesType = n == 6 ? series : 0;
    list.push_back(std::move(p));
}

} // namespace

void ReadPhaseInfoList(PhaseInfoList& list, std::FILE* f)
{
    if (!f)
        return;
    std::string line;
    while (ReadLine(f, line)) {
        if (line.empty())
            continue;
        if (line[0] == '{')
            ParseRangeLine(line, list);
        else
            ParsePhaseLine(line, list);
    }
}

PhaseActionStatus& PhaseActionStatus::Instance()
{
    static PhaseActionStatus status;
    return status;
}

void PhaseActionStatus::Reset()
{
    delayMs = 0.0;
    flag = false;
    waitForAnalyzer = false;
    markId = -1;
}

void PhaseActionStatus::RequestAnalyzerWait(int mark)
{
    waitForAnalyzer = true;
    // The mask keeps a requested mark within 0 to 255, so it cannot equal the -1 of Reset; 300
    // becomes 44.
    markId = mark & 0xFF;
}

void PhaseActionStatus::SetDelay(double seconds, bool f)
{
    SetDelayMs(seconds * 1000.0, f);
}

bool PhaseActionStatus::SetDelayMs(double ms, bool f)
{
    // The longest delay wins: 50 followed by 20 keeps 50 and returns false, yet the flag is taken
    // from the later call.
    const bool grew = ms > delayMs;
    if (grew)
        delayMs = ms;
    flag = f;
    return grew;
}

} // namespace korvalin
