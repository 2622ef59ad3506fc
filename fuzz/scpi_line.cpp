// SCPI command lines as any client on the network may send them: parsed to
// their end as the server does, every parameter read back through the
// accessors and every channel or number list walked.
#include "remote/scpi_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace korvalin;

namespace {

// Traps instead of returning an error, so a broken rule ends the run as a crash on the input that
// caused it, even in builds that compile assert out.
void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Asks for entries by index until the parser answers SCPI_ERR_NO_ENTRY. begin and end bound the
// whole line rather than this list, so nested lists are held to the same buffer.
void WalkChannelList(const ScpiParam& list, const char* begin, const char* end, int depth)
{
    for (unsigned n = 0;; ++n) {
        uint8_t kind = 0;
        const uint8_t code = scpi_chanlist_entry_kind(list, n, kind);
        if (code == SCPI_ERR_NO_ENTRY)
            return;
        // Text lengths are 8-bit, so a list has at most 255 characters and fewer entries than 256.
        // A parser that never reports the end traps here instead of looping forever.
        Check(n < 256);
        // A malformed entry is passed over and the walk goes on, so the entries after it are still
        // visited.
        if (code != SCPI_ERR_NONE)
            continue;
        if (kind == SCPI_CHANLIST_NUMERIC) {
            ScpiParam first[3], last[3];
            // dims goes in as the size of both arrays and must come back as 1 to 3, because the
            // loop below indexes them with it.
            uint8_t dims = 3, isRange = 0;
            if (scpi_chanlist_numeric_entry(list, n, dims, isRange, first, last) == SCPI_ERR_NONE) {
                Check(dims >= 1 && dims <= 3);
                int v = 0;
                for (unsigned d = 0; d < dims; ++d) {
                    scpi_param_to_int(first[d], v);
                    if (isRange)
                        scpi_param_to_int(last[d], v);
                }
            }
        } else if (kind == SCPI_CHANLIST_NAME) {
            const char* text = nullptr;
            uint8_t length = 0;
            Check(scpi_chanlist_name_entry(list, n, text, length) == SCPI_ERR_NONE);
            // The name points into the line and has no terminator of its own, so only the length
            // says where it stops.
            Check(text >= begin && text + length <= end && length > 0);
        } else {
            ScpiParam module{}, inner{};
            Check(scpi_chanlist_module_entry(list, n, module, inner) == SCPI_ERR_NONE);
            Check(inner.text >= begin && inner.text + inner.length <= end);
            // The outer list has depth 0, so lists at depths 0, 1 and 2 are walked. A module entry
            // at depth 2 has its bounds checked but is not entered, which limits the recursion.
            if (depth < 2)
                WalkChannelList(inner, begin, end, depth + 1);
        }
    }
}

void ReadBack(const ScpiParam& p, const char* begin, const char* end)
{
    ScpiParamType type{};
    uint8_t flags = 0;
    Check(scpi_param_info(p, type, flags) == SCPI_ERR_NONE && type == p.type);
    switch (p.type) {
    case SCPI_PARAM_NUMERIC: {
        Check(p.number.exponent <= SCPI_MAX_EXPONENT);
        // Each value has one form: 1200 must be held as mantissa 12 with its two zeros in the
        // exponent, and zero has neither exponent nor flags.
        Check(p.number.mantissa == 0 ? p.number.exponent == 0 && p.number.flags == 0
                                     : p.number.mantissa % 10 != 0);
        uint32_t u = 0;
        int32_t l = 0;
        double d = 0;
        // The integer conversions may refuse a number outside their range, so their results are
        // ignored; the conversion to double must accept every parsed number.
        scpi_param_to_unsigned(p, u);
        scpi_param_to_long(p, l);
        Check(scpi_param_to_double(p, d) == SCPI_ERR_NONE);
        break;
    }
    case SCPI_PARAM_BOOLEAN:
        Check(p.value <= 1);
        break;
    case SCPI_PARAM_CHOICE:
        Check(p.index < 8);
        break;
    // The caller passes its whole params array, so a slot without a parameter is normal.
    case SCPI_PARAM_NONE:
        break;
    default: {
        const char* text = nullptr;
        uint8_t length = 0, quote = 0;
        Check(scpi_param_text(p, text, length, quote) == SCPI_ERR_NONE);
        Check(text >= begin && text + length <= end);
        if (p.type == SCPI_PARAM_CHANNEL_LIST)
            WalkChannelList(p, begin, end, 0);
        if (p.type == SCPI_PARAM_NUMBER_LIST) {
            for (unsigned n = 0; n < 256; ++n) {
                uint8_t isRange = 0;
                ScpiParam a{}, b{};
                if (scpi_numlist_entry(p, n, isRange, a, b) == SCPI_ERR_NO_ENTRY)
                    break;
            }
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks how the rest is used: a whole line, or one
    // parameter of a type no pattern uses (number list, expression).
    if (size == 0)
        return 0;
    const uint8_t mode = data[0] % 4;
    std::vector<char> line(data + 1, data + size);
    // The parser reads up to a terminator, which fuzz input lacks. end points at it, so an empty
    // line has begin equal to end.
    line.push_back('\0');
    const char* begin = line.data();
    const char* end = begin + line.size() - 1;

    if (mode == 3) {
        static constexpr ScpiListSpec kList{SCPI_LIST_NEGATIVE | SCPI_LIST_NON_INTEGER, 1, 3, 0, 0};
        const ScpiParamType types[] = {SCPI_PARAM_NUMBER_LIST, SCPI_PARAM_EXPRESSION,
                                       SCPI_PARAM_CHANNEL_LIST, SCPI_PARAM_RAW_STRING};
        // Parameter lengths are 8-bit: a text of 300 characters is cut to 255 rather than wrapping
        // to 44.
        const size_t length = std::strlen(begin) > 255 ? 255 : std::strlen(begin);
        for (ScpiParamType type : types) {
            ScpiParam p{};
            uint8_t count = 0;
            uint32_t suffixes[SCPI_MAX_SUFFIXES];
            if (scpi_parse_param(type, &kList, begin, length, p, count, suffixes) == SCPI_ERR_NONE)
                ReadBack(p, begin, end);
        }
        return 0;
    }

    const char* cursor = begin;
    for (bool first = true;; first = false) {
        uint8_t index = 0, count = 0;
        ScpiParam params[SCPI_MAX_PARAMS];
        uint32_t suffixes[SCPI_MAX_SUFFIXES];
        const char* before = cursor;
        const uint8_t code = scpi_parse_next(cursor, first, index, params, count, suffixes);
        // The cursor may rest on the terminator but never pass it or move backwards.
        Check(cursor >= before && cursor <= end);
        Check(scpi_error_text(code) != nullptr);
        if (code == SCPI_ERR_NO_COMMAND)
            break;
        if (code == SCPI_ERR_NONE) {
            Check(index < SCPI_COMMAND_COUNT && count <= SCPI_MAX_SUFFIXES);
            for (const ScpiParam& p : params)
                ReadBack(p, begin, end);
        }
        // Mode 1 stops at the first error as the server does; the others go
        // on, so later messages see every path state an error leaves.
        if (code != SCPI_ERR_NONE && mode == 1)
            break;
        if (*cursor == '\0')
            break;
        // A message ends at the terminator or a semicolon; the cursor stays on the semicolon for
        // the next call, made with first false.
        Check(*cursor == ';');
    }
    return 0;
}
