/*
 * Turns a line of SCPI text, one message per call, into an index in the pattern table, typed
 * parameters and numeric suffixes. scpi_parse_next cuts out a message, and ParseCommand completes
 * its header with the remembered path and tries the patterns in table order until header,
 * parameter count and parameter types all fit. When none fits, the lowest error code met is
 * returned. The path is shared state in g_path, so one line has to be parsed to its end before
 * another begins, starting with first set. Text and list parameters point into the caller's line,
 * which must outlive them, and the accessors at the end read list entries from that text again.
 */
#include "remote/scpi_parser.h"

#include <cstring>

namespace korvalin {

namespace {

bool IsWhite(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    // Control characters count as white space but the terminator does not, so loops that skip
    // white space stop at the end of a string. The unsigned cast keeps bytes above 127 from
    // turning negative.
    return u >= 1 && u <= 32;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsLetter(char c) { return IsLowerLetter(c) || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
uint8_t Min(uint8_t a, uint8_t b) { return a < b ? a : b; }

// The compound-header path: the last non-common command that matched, the
// pattern position of the last ':' of its header and its suffix values.
struct HeaderPath {
    const char* pattern = nullptr;  // null = root
    size_t position = 0;
    uint8_t suffixCount = 0;
    uint32_t suffixes[SCPI_MAX_SUFFIXES] = {};
};
// Written after a successful command that is not a common one, and cleared by scpi_reset_path. The
// pattern pointer refers to the command table, so its text is not copied.
HeaderPath g_path;

// ---- Numbers -----------------------------------------------------------

int SignedExponent(const ScpiNumber& n)
{
    return (n.flags & SCPI_NUM_EXP_NEGATIVE) ? -int(n.exponent) : int(n.exponent);
}

// Stores mantissa * 10^exponent with the sign, checking the exponent limits.
uint8_t SetNumber(ScpiNumber& out, uint32_t mantissa, int64_t exponent, bool negative)
{
    // Trailing zeros move into the exponent, so equal values get one form: 1500 becomes 15 with
    // exponent 2, and 2.0, read as 20 with exponent -1, becomes 2 with exponent 0. CheckListValue
    // depends on this when it takes a negative exponent as the sign of a fraction. The outer test
    // is needed because 0 % 10 is 0 and the loop would not end.
    if (mantissa != 0) {
        while (mantissa % 10 == 0) {
            mantissa /= 10;
            ++exponent;
        }
    }
    // Zero and values too small to hold both become a plain 0 without sign, so -0 passes checks
    // that refuse negative numbers. Too small is not an error, whereas too large is.
    if (mantissa == 0 || exponent < -SCPI_MAX_EXPONENT) {
        out = ScpiNumber{0, 0, 0};
        return SCPI_ERR_NONE;
    }
    if (exponent > SCPI_MAX_EXPONENT)
        return SCPI_ERR_PARAM_OVERFLOW;
    out.mantissa = mantissa;
    out.exponent = static_cast<uint8_t>(exponent < 0 ? -exponent : exponent);
    out.flags = static_cast<uint8_t>((negative ? SCPI_NUM_NEGATIVE : 0) |
                                     (exponent < 0 ? SCPI_NUM_EXP_NEGATIVE : 0));
    return SCPI_ERR_NONE;
}

bool AppendDigit(uint32_t& value, unsigned digit)
{
    // Tested before multiplying, so the product cannot wrap. From 429496729 a 5 still fits and
    // gives 4294967295, but a 6 is refused and leaves value as it was.
    if (value > (UINT32_MAX - digit) / 10)
        return false;
    value = value * 10 + digit;
    return true;
}

int DigitValue(char c, unsigned base)
{
    int d = -1;
    if (IsDigit(c))
        d = c - '0';
    else if (Lower(c) >= 'a' && Lower(c) <= 'f')
        d = Lower(c) - 'a' + 10;
    // A digit outside the base gives -1 just like any other character, so 8 ends an octal number.
    return (d >= 0 && unsigned(d) < base) ? d : -1;
}

// Reads one number at the start of s[0..len): leading white space, the
// number, trailing white space; `used` receives how much was read.
uint8_t ReadNumber(const char* s, size_t len, size_t& used, ScpiNumber& out)
{
    size_t i = 0;
    while (i < len && IsWhite(s[i]))
        ++i;
    bool negative = false, sign = false;
    if (i < len && (s[i] == '+' || s[i] == '-')) {
        sign = true;
        negative = s[i] == '-';
        ++i;
    }
    uint32_t mantissa = 0;
    int64_t exponent = 0;
    if (i < len && s[i] == '#') {
        // The prefixed forms are unsigned, so -#H10 is a type error.
        if (sign)
            return SCPI_ERR_PARAM_TYPE;
        ++i;
        const char form = i < len ? Lower(s[i]) : '\0';
        // #H1F reads as 31, #Q17 as 15 and #B101 as 5. These forms take no exponent; an E after #H
        // is simply a digit.
        const unsigned base = form == 'h' ? 16 : form == 'q' ? 8 : form == 'b' ? 2 : 0;
        if (base == 0)
            return SCPI_ERR_PARAM_TYPE;
        ++i;
        uint64_t value = 0;
        bool any = false, overflow = false;
        for (int d; i < len && (d = DigitValue(s[i], base)) >= 0; ++i) {
            any = true;
            value = value * base + unsigned(d);
            // Reset on overflow so the 64-bit value cannot wrap while the remaining digits are
            // consumed; the flag keeps the error.
            if (value > UINT32_MAX) {
                overflow = true;
                value = 0;
            }
        }
        if (!any)
            return SCPI_ERR_PARAM_TYPE;
        if (overflow)
            return SCPI_ERR_PARAM_OVERFLOW;
        mantissa = static_cast<uint32_t>(value);
    } else {
        bool any = false, dropped = false;
        for (; i < len && IsDigit(s[i]); ++i) {
            any = true;
            // Once a digit is dropped, every later one is too: keeping a
            // smaller later digit would change the value.
            if (dropped || !AppendDigit(mantissa, unsigned(s[i] - '0'))) {
                dropped = true;
                // A dropped integer digit still counts as a power of ten. 4294967296 keeps
                // 429496729 and gets exponent 1, which loses the last digit but keeps the size.
                ++exponent;
            }
        }
        if (i < len && s[i] == '.') {
            ++i;
            for (; i < len && IsDigit(s[i]); ++i) {
                any = true;
                // A kept decimal lowers the exponent, so 2.5 becomes 25 with exponent -1. A
                // dropped decimal changes nothing but precision.
                if (dropped || !AppendDigit(mantissa, unsigned(s[i] - '0')))
                    dropped = true;
                else
                    --exponent;
            }
        }
        if (!any)
            return SCPI_ERR_PARAM_TYPE;
        // Looks ahead with a second index, so i moves past the white space only when an exponent
        // follows. An e here is taken as the start of an exponent, and without digits after it the
        // number is refused, so a unit suffix cannot begin with that letter.
        size_t j = i;
        while (j < len && IsWhite(s[j]))
            ++j;
        if (j < len && Lower(s[j]) == 'e') {
            i = j + 1;
            while (i < len && IsWhite(s[i]))
                ++i;
            bool expNegative = false;
            if (i < len && (s[i] == '+' || s[i] == '-')) {
                expNegative = s[i] == '-';
                ++i;
            }
            int64_t e = 0;
            bool expAny = false, expOverflow = false;
            for (; i < len && IsDigit(s[i]); ++i) {
                expAny = true;
                // The sum stops growing once it is beyond the 32-bit range, while its digits are
                // still consumed. Such an exponent is an overflow error even when it is negative.
                if (!expOverflow) {
                    e = e * 10 + (s[i] - '0');
                    expOverflow = e > INT32_MAX;
                }
            }
            if (!expAny)
                return SCPI_ERR_PARAM_TYPE;
            if (expOverflow)
                return SCPI_ERR_PARAM_OVERFLOW;
            exponent += expNegative ? -e : e;
        }
    }
    while (i < len && IsWhite(s[i]))
        ++i;
    // Trailing white space is included, so a caller can compare used with its length to learn
    // whether anything else follows.
    used = i;
    return SetNumber(out, mantissa, exponent, negative);
}

bool UnitAccepted(const ScpiNumberSpec& spec, ScpiUnit unit)
{
    if (unit == spec.unit)
        return true;
    // The alternates may be null; otherwise the list has to be closed by SCPI_UNIT_END.
    for (const ScpiUnit* u = spec.alternateUnits; u && *u != SCPI_UNIT_END; ++u)
        if (*u == unit)
            return true;
    return false;
}

// The suffix row whose text equals s[0..len) ignoring case and white space.
const ScpiUnitSuffix* FindSuffix(const char* s, size_t len)
{
    // The table ends at a row with empty text. Case is ignored, so when two rows differ only in
    // case the earlier one is found.
    for (const ScpiUnitSuffix* row = scpi_unit_suffixes; row->text[0]; ++row) {
        const char* t = row->text;
        size_t i = 0;
        for (;; ++i) {
            while (i < len && IsWhite(s[i]))
                ++i;
            if (i == len || *t == '\0')
                break;
            if (Lower(s[i]) != Lower(*t))
                break;
            ++t;
        }
        // Both texts must be used up, or a suffix that is only the beginning of a longer one would
        // match.
        if (i == len && *t == '\0')
            return row;
    }
    return nullptr;
}

uint8_t ParseNumeric(const char* s, size_t len, const ScpiNumberSpec& spec, ScpiParam& out)
{
    size_t used = 0;
    ScpiNumber n{};
    if (const uint8_t code = ReadNumber(s, len, used, n))
        return code;
    ScpiUnit unit = spec.unit;
    // The default power applies only when no suffix is written; a suffix replaces it together with
    // the unit.
    int power = spec.defaultExponent;
    if (used < len) {
        const ScpiUnitSuffix* row = FindSuffix(s + used, len - used);
        if (!row || !UnitAccepted(spec, row->unit))
            return SCPI_ERR_PARAM_UNITS;
        unit = row->unit;
        power = row->power;
    }
    // Scaling goes through SetNumber again so that the exponent limits hold for the scaled value
    // too. With a power of -3, an input of 250 is first 25 with exponent 1, then 25 with exponent
    // -2, which is 0.25.
    if (power != 0) {
        if (const uint8_t code = SetNumber(n, n.mantissa, int64_t(SignedExponent(n)) + power,
                                           n.flags & SCPI_NUM_NEGATIVE))
            return code;
    }
    out.type = SCPI_PARAM_NUMERIC;
    out.number = n;
    out.unit = unit;
    return SCPI_ERR_NONE;
}

// Magnitude as an unsigned integer: positive exponents multiply, negative
// ones divide with truncation.
uint8_t NumberToUnsigned(const ScpiNumber& n, uint32_t& value)
{
    uint32_t v = n.mantissa;
    if (n.flags & SCPI_NUM_EXP_NEGATIVE) {
        // Dividing step by step cuts the fraction off: 29 with exponent -1 gives 2. The sign is
        // not looked at here; NumberToLong applies it.
        for (unsigned e = 0; e < n.exponent; ++e)
            v /= 10;
    } else {
        for (unsigned e = 0; e < n.exponent; ++e) {
            // The bound is the largest value whose tenfold still fits in 32 bits: 429496729 gives
            // 4294967290.
            if (v > 429496729u)
                return SCPI_ERR_PARAM_OVERFLOW;
            v *= 10;
        }
    }
    value = v;
    return SCPI_ERR_NONE;
}

uint8_t NumberToLong(const ScpiNumber& n, int32_t& value)
{
    uint32_t magnitude = 0;
    if (const uint8_t code = NumberToUnsigned(n, magnitude))
        return code;
    // The magnitude 2147483648 is refused with either sign, so the accepted range is symmetric and
    // the negation below cannot overflow.
    if (magnitude >= 0x80000000u)
        return SCPI_ERR_PARAM_OVERFLOW;
    value = (n.flags & SCPI_NUM_NEGATIVE) ? -int32_t(magnitude) : int32_t(magnitude);
    return SCPI_ERR_NONE;
}

// Rounded to the nearest integer (halves away from zero), is it non-zero?
bool RoundsNonZero(const ScpiNumber& n)
{
    if (n.mantissa == 0)
        return false;
    if (!(n.flags & SCPI_NUM_EXP_NEGATIVE))
        return true;
    if (n.exponent > 10)  // below 4.3e9 / 1e11, far under one half
        return false;
    uint64_t scale = 1;
    for (unsigned e = 0; e < n.exponent; ++e)
        scale *= 10;
    // Compares twice the mantissa with the power of ten to stay in integers: 0.5 is 5 with scale
    // 10, and 10 >= 10 is true, while 0.4 gives 8 >= 10, which is false. The largest scale here,
    // 10^10, fits easily in 64 bits.
    return uint64_t(n.mantissa) * 2 >= scale;
}

// ---- Parameter text ----------------------------------------------------

bool EqualsNoCase(const char* s, size_t len, const char* word)
{
    size_t i = 0;
    for (; i < len && word[i]; ++i)
        if (Lower(s[i]) != Lower(word[i]))
            return false;
    return i == len && word[i] == '\0';
}

// Parameters in the area: commas outside quoted runs and brackets, plus one.
unsigned CountParams(const char* s, size_t len)
{
    size_t i = 0;
    while (i < len && IsWhite(s[i]))
        ++i;
    // Tells no parameters from one empty parameter. Once there is any text, empty places count
    // too, so 1,,3 has three.
    if (i == len)
        return 0;
    unsigned count = 1, depth = 0;
    char quote = 0;
    for (; i < len; ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A stray closing bracket is passed over while counting; CutPiece is the one that
            // reports it.
            if (depth > 0)
                --depth;
        } else if (depth == 0 && (c == '"' || c == '\'')) {
            // Quotes matter only outside brackets, as in CutPiece. Both functions have to split at
            // the same commas, or the count checked beforehand would not fit the pieces cut later.
            quote = c;
        } else if (depth == 0 && c == ',') {
            ++count;
        }
    }
    return count;
}

// Cuts the next parameter from [p, end): up to a comma outside quotes and
// brackets, white space trimmed; p is left after that comma.
uint8_t CutPiece(const char*& p, const char* end, const char*& piece, size_t& length)
{
    // At the end of the area this yields an empty piece with length 0 and no error, which is how
    // ParseParams sees that a trailing parameter was left out.
    while (p < end && IsWhite(*p))
        ++p;
    piece = p;
    unsigned depth = 0;
    char quote = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (quote) {
            // A doubled quote closes the run and opens it again at once, so no comma between can
            // split the string.
            if (c == quote)
                quote = 0;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0)
                return SCPI_ERR_UNMATCHED_BRACKET;
            --depth;
        } else if (depth == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (depth == 0 && c == ',') {
            break;
        }
    }
    if (quote)
        return SCPI_ERR_UNMATCHED_QUOTE;
    if (depth)
        return SCPI_ERR_UNMATCHED_BRACKET;
    length = size_t(p - piece);
    while (length > 0 && IsWhite(piece[length - 1]))
        --length;
    // Stepping over the comma leaves p at the start of the next parameter.
    if (p < end)
        ++p;
    return SCPI_ERR_NONE;
}

void SetText(ScpiParam& out, ScpiParamType type, const char* text, size_t length, char quote)
{
    out.type = type;
    // Keeps a pointer into the message and copies nothing.
    out.text = text;
    out.length = static_cast<uint8_t>(length);
    out.quote = static_cast<uint8_t>(quote);
}

uint8_t ParseString(const char* s, size_t len, ScpiParam& out)
{
    if (len == 0 || (s[0] != '"' && s[0] != '\''))
        return SCPI_ERR_PARAM_TYPE;
    const char q = s[0];
    for (size_t i = 1; i < len; ++i) {
        if (s[i] != q)
            continue;
        if (i + 1 == len) {
            // The text excludes the outer quotes, but doubled quotes inside stay doubled: 'it''s'
            // is stored as it''s. The quote character is stored along with it so that a reader can
            // undo the doubling.
            SetText(out, SCPI_PARAM_STRING, s + 1, len - 2, q);
            return SCPI_ERR_NONE;
        }
        // A lone quote before the end closes the string too early, leaving text behind it, and is
        // refused.
        if (s[i + 1] != q)
            return SCPI_ERR_PARAM_TYPE;
        ++i;  // doubled quote
    }
    return SCPI_ERR_UNMATCHED_QUOTE;
}

uint8_t ParseExpression(const char* s, size_t len, ScpiParam& out)
{
    if (len == 0 || s[0] != '(')
        return SCPI_ERR_PARAM_TYPE;
    unsigned depth = 0;
    for (size_t i = 0; i < len; ++i) {
        if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')') {
            if (depth == 0)
                return SCPI_ERR_UNMATCHED_BRACKET;
            // The first bracket must close at the last character, so (1)(2) is not one expression.
            if (--depth == 0 && i + 1 != len)
                return SCPI_ERR_PARAM_TYPE;
        }
    }
    if (depth)
        return SCPI_ERR_UNMATCHED_BRACKET;
    // The outer brackets stay in the text, unlike in the two list types, which store only what is
    // inside.
    SetText(out, SCPI_PARAM_EXPRESSION, s, len, 0);
    return SCPI_ERR_NONE;
}

// ---- Lists -------------------------------------------------------------

// Entry n of a comma-separated list, commas inside brackets not counting.
bool FindEntry(const char* s, size_t len, unsigned n, const char*& entry, size_t& entryLength)
{
    // An empty text has no entries at all, whereas an empty place between commas is an entry of
    // length 0.
    if (len == 0)
        return false;
    size_t start = 0;
    unsigned index = 0, depth = 0;
    for (size_t i = 0; i <= len; ++i) {
        // The end of the text acts as one more comma, so the last entry needs no code of its own.
        // In 1,2:4 entry 1 starts at offset 2 and has length 3.
        const char c = i < len ? s[i] : ',';
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (c == ',' && (depth == 0 || i == len)) {
            if (index == n) {
                entry = s + start;
                entryLength = i - start;
                return true;
            }
            ++index;
            start = i + 1;
        }
    }
    return false;
}

uint8_t CheckListValue(const ScpiNumber& n, const ScpiListSpec& spec)
{
    // Numbers arrive with trailing zeros removed, so a negative exponent means a real fraction:
    // 2.0 passes and 2.5 does not unless the list allows it.
    if ((n.flags & SCPI_NUM_EXP_NEGATIVE) && !(spec.flags & SCPI_LIST_NON_INTEGER))
        return SCPI_ERR_INVALID_VALUE;
    if ((n.flags & SCPI_NUM_NEGATIVE) && !(spec.flags & SCPI_LIST_NEGATIVE))
        return SCPI_ERR_INVALID_VALUE;
    if (spec.flags & SCPI_LIST_BOUNDED) {
        int32_t v = 0;
        // The bounds are compared with the whole-number part, and a value outside the 32-bit range
        // fails as well.
        if (NumberToLong(n, v) != SCPI_ERR_NONE || v < spec.minValue || v > spec.maxValue)
            return SCPI_ERR_INVALID_VALUE;
    }
    return SCPI_ERR_NONE;
}

// How many values the range first..last stands for in one dimension;
// 0 when an end is not a 32-bit integer (such a range cannot be walked).
uint64_t RangeSpan(const ScpiNumber& first, const ScpiNumber& last)
{
    int32_t a = 0, b = 0;
    if (NumberToLong(first, a) != SCPI_ERR_NONE || NumberToLong(last, b) != SCPI_ERR_NONE)
        return 0;
    // Direction does not matter: 3:7 and 7:3 both stand for 5 values. The difference is taken in
    // 64 bits because two ends of opposite sign can be further apart than 32 bits hold. A valid
    // range has at least one value, which leaves 0 free to mean failure.
    return uint64_t(a < b ? int64_t(b) - a : int64_t(a) - b) + 1;
}

// Adds `count` to the running expansion total; false once it exceeds the limit.
bool AddExpansion(uint32_t& total, uint64_t count)
{
    // A few characters can stand for billions of values, so the total is limited before anything
    // is expanded. The subtraction cannot wrap, since total grows only by amounts that passed this
    // test; a count of 0 is the failure mark from RangeSpan.
    if (count == 0 || count > SCPI_MAX_LIST_EXPANSION - total)
        return false;
    total += static_cast<uint32_t>(count);
    return true;
}

void SetNumberParam(ScpiParam& out, const ScpiNumber& n)
{
    // Starts from an empty parameter so that no text, quote or index from an earlier use remains.
    out = ScpiParam{};
    out.type = SCPI_PARAM_NUMERIC;
    out.number = n;
    out.unit = SCPI_UNIT_NONE;
}

// One number-list entry: a number or two joined by ':'.
uint8_t ReadNumListEntry(const char* s, size_t len, ScpiNumber& first, ScpiNumber& last,
                         bool& isRange)
{
    size_t used = 0;
    if (const uint8_t code = ReadNumber(s, len, used, first))
        return code;
    isRange = false;
    // Works because ReadNumber also takes trailing white space. For a single number, last is left
    // as the caller passed it.
    if (used == len)
        return SCPI_ERR_NONE;
    if (s[used] != ':')
        return SCPI_ERR_PARAM_TYPE;
    isRange = true;
    const size_t start = used + 1;
    if (const uint8_t code = ReadNumber(s + start, len - start, used, last))
        return code;
    // Nothing may follow the second number, so 1:2:3 is a type error.
    return start + used == len ? SCPI_ERR_NONE : SCPI_ERR_PARAM_TYPE;
}

uint8_t ParseNumberList(const char* s, size_t len, const ScpiListSpec& spec, ScpiParam& out)
{
    // Two brackets and at least one character between them.
    if (len < 3 || s[0] != '(' || s[len - 1] != ')')
        return SCPI_ERR_PARAM_TYPE;
    const char* inner = s + 1;
    const size_t innerLength = len - 2;
    uint32_t total = 0;
    const char* entry = nullptr;
    size_t entryLength = 0;
    for (unsigned n = 0; FindEntry(inner, innerLength, n, entry, entryLength); ++n) {
        ScpiNumber first{}, last{};
        bool isRange = false;
        if (const uint8_t code = ReadNumListEntry(entry, entryLength, first, last, isRange))
            return code;
        if (const uint8_t code = CheckListValue(first, spec))
            return code;
        if (isRange) {
            if (const uint8_t code = CheckListValue(last, spec))
                return code;
        }
        // The limit holds for the whole list, not for an entry: single numbers add 1 and ranges
        // their span.
        if (!AddExpansion(total, isRange ? RangeSpan(first, last) : 1))
            return SCPI_ERR_INVALID_VALUE;
    }
    SetText(out, SCPI_PARAM_NUMBER_LIST, inner, innerLength, 0);
    return SCPI_ERR_NONE;
}

// A numeric channel-list entry: numbers joined by '!' (one per dimension),
// optionally ':' and a range-end group. With `spec` every value and the
// dimension counts are checked and the expansion counted into `total`;
// values go into first/last while `capacity` allows.
struct NumericEntry {
    uint8_t dimensions = 0;  // of the last group read
    bool isRange = false;
};

uint8_t ReadNumericEntry(const char* s, size_t len, const ScpiListSpec* spec, uint32_t* total,
                         uint8_t capacity, ScpiParam* first, ScpiParam* last, NumericEntry& result)
{
    // Kept beside the caller's arrays because the expansion count needs both ends even when first
    // and last are null.
    ScpiNumber firstValues[3] = {}, lastValues[3] = {};
    size_t pos = 0;
    unsigned group = 0, dims = 0, firstDims = 0;
    // Each turn reads one number and then decides by the separator. In 1!2:1!4 the ! moves to the
    // next dimension, the : closes the first group with two dimensions, and the second group
    // starts again at dimension 0. The entry then counts 1 times 3 values.
    for (;;) {
        size_t used = 0;
        ScpiNumber n{};
        if (const uint8_t code = ReadNumber(s + pos, len - pos, used, n))
            return code;
        pos += used;
        if (spec) {
            if (const uint8_t code = CheckListValue(n, *spec))
                return code;
        }
        // Tested before the store below, which is what keeps target[dims] inside the caller's
        // arrays. The value 0xFF switches the test off and is passed only together with null
        // arrays.
        if (dims >= capacity && capacity != 0xFF)
            return SCPI_ERR_TOO_MANY_DIMS;
        ScpiParam* target = group == 0 ? first : last;
        if (target)
            SetNumberParam(target[dims], n);
        if (dims < 3)
            (group == 0 ? firstValues : lastValues)[dims] = n;
        ++dims;
        // The count has to fit the 8-bit field of the result.
        if (dims > 255)
            return SCPI_ERR_INVALID_DIMS;
        result.dimensions = static_cast<uint8_t>(dims);
        // White space after the number is already consumed, so this is the separator itself, or 0
        // at the end of the entry.
        const char sep = pos < len ? s[pos] : '\0';
        if (sep == '!') {
            ++pos;
            continue;
        }
        if (sep != ':' && sep != '\0')
            return SCPI_ERR_PARAM_TYPE;
        if (spec && (dims < spec->minDims || dims > spec->maxDims))
            return SCPI_ERR_INVALID_DIMS;
        // Both ends of a range need the same number of dimensions; 1!2:4 is refused.
        if (group == 1 && dims != firstDims)
            return SCPI_ERR_INVALID_DIMS;
        if (sep == '\0')
            break;
        if (group == 1)
            return SCPI_ERR_PARAM_TYPE;  // a second ':'
        group = 1;
        firstDims = dims;
        dims = 0;
        ++pos;
    }
    result.isRange = group == 1;
    if (total) {
        uint64_t count = 1;
        if (result.isRange) {
            // Only lists without a dimension limit reach past three
            // dimensions; their entries count by the first three.
            for (unsigned d = 0; d < firstDims && d < 3; ++d) {
                count *= RangeSpan(firstValues[d], lastValues[d]);
                // Checked after each factor, so the product stays within 64 bits. A 0 from
                // RangeSpan makes the product 0 and is caught here too.
                if (count == 0 || count > SCPI_MAX_LIST_EXPANSION)
                    return SCPI_ERR_INVALID_VALUE;
            }
        }
        // The only place that changes the total, and the last step, so an entry that fails leaves
        // the total untouched.
        if (!AddExpansion(*total, count))
            return SCPI_ERR_INVALID_VALUE;
    }
    return SCPI_ERR_NONE;
}

bool ReadName(const char* s, size_t len, size_t& pos, const char*& name, size_t& nameLength)
{
    // A name has to begin with a letter, which keeps it apart from a number; pos stays put when
    // this fails.
    if (pos >= len || !IsLetter(s[pos]))
        return false;
    name = s + pos;
    while (pos < len && (IsLetter(s[pos]) || IsDigit(s[pos]) || s[pos] == '_'))
        ++pos;
    nameLength = size_t(s + pos - name);
    return true;
}

bool IsNameEntry(const char* s, size_t len, const char*& name, size_t& nameLength)
{
    size_t pos = 0;
    while (pos < len && IsWhite(s[pos]))
        ++pos;
    if (!ReadName(s, len, pos, name, nameLength))
        return false;
    while (pos < len && IsWhite(s[pos]))
        ++pos;
    return pos == len;
}

// A module entry: a number or name, then "(" numeric entries ")".
struct ModuleEntry {
    ScpiParam module{};
    const char* list = nullptr;
    size_t listLength = 0;
};

bool IsModuleEntry(const char* s, size_t len, const ScpiListSpec* spec, uint32_t* total,
                   ModuleEntry& result)
{
    size_t pos = 0;
    while (pos < len && IsWhite(s[pos]))
        ++pos;
    const char* name = nullptr;
    size_t nameLength = 0;
    if (ReadName(s, len, pos, name, nameLength)) {
        result.module = ScpiParam{};
        SetText(result.module, SCPI_PARAM_RAW_STRING, name, nameLength, 0);
        while (pos < len && IsWhite(s[pos]))
            ++pos;
    } else {
        // The number ends where "(" begins; read only up to it.
        size_t open = pos;
        while (open < len && s[open] != '(')
            ++open;
        size_t used = 0;
        ScpiNumber n{};
        // Everything before the bracket has to belong to the number, so 2x(1) is not a module
        // entry.
        if (ReadNumber(s + pos, open - pos, used, n) != SCPI_ERR_NONE || pos + used != open)
            return false;
        SetNumberParam(result.module, n);
        pos = open;
    }
    if (pos >= len || s[pos] != '(')
        return false;
    const size_t listStart = ++pos;
    // Stops at either bracket, and the test below then refuses an opening one: module lists do not
    // nest.
    while (pos < len && s[pos] != ')' && s[pos] != '(')
        ++pos;
    if (pos >= len || s[pos] != ')')
        return false;
    result.list = s + listStart;
    result.listLength = pos - listStart;
    for (++pos; pos < len; ++pos)
        if (!IsWhite(s[pos]))
            return false;
    const char* entry = nullptr;
    size_t entryLength = 0;
    unsigned n = 0;
    for (; FindEntry(result.list, result.listLength, n, entry, entryLength); ++n) {
        NumericEntry numeric;
        // Entries before a failing one may already have been added to total, so a caller that goes
        // on after a failure has to restore it.
        if (ReadNumericEntry(entry, entryLength, spec, total, 0xFF, nullptr, nullptr, numeric))
            return false;
    }
    // Empty brackets hold no entry and do not make a module.
    return n > 0;
}

uint8_t ParseChannelList(const char* s, size_t len, const ScpiListSpec& spec, ScpiParam& out)
{
    // The shortest list is (@, one character and the closing bracket.
    if (len < 4 || s[0] != '(' || s[1] != '@' || s[len - 1] != ')')
        return SCPI_ERR_PARAM_TYPE;
    const char* inner = s + 2;
    const size_t innerLength = len - 3;
    uint32_t total = 0;
    const char* entry = nullptr;
    size_t entryLength = 0;
    for (unsigned n = 0; FindEntry(inner, innerLength, n, entry, entryLength); ++n) {
        NumericEntry numeric;
        const uint8_t code =
            ReadNumericEntry(entry, entryLength, &spec, &total, 0xFF, nullptr, nullptr, numeric);
        // The three forms are tried in turn: numbers, module, name. When none fits, the code from
        // the numeric attempt is returned, since it says the most about what is wrong.
        if (code == SCPI_ERR_NONE)
            continue;
        ModuleEntry module;
        const uint32_t before = total;
        if (IsModuleEntry(entry, entryLength, &spec, &total, module))
            continue;
        // Takes back what a failed module attempt had counted, so it does not weigh on later
        // entries. Names add nothing to the total.
        total = before;
        const char* name = nullptr;
        size_t nameLength = 0;
        if (IsNameEntry(entry, entryLength, name, nameLength))
            continue;
        return code;
    }
    // The opening bracket, the @ and the closing bracket are left out of the text, which is the
    // form the entry accessors expect.
    SetText(out, SCPI_PARAM_CHANNEL_LIST, inner, innerLength, 0);
    return SCPI_ERR_NONE;
}

// ---- Typed parameters --------------------------------------------------

uint8_t ParseBoolean(const char* s, size_t len, const ScpiBoolSpec* spec, ScpiParam& out)
{
    uint8_t value = 0;
    if (EqualsNoCase(s, len, "ON")) {
        value = 1;
    } else if (EqualsNoCase(s, len, "OFF")) {
        value = 0;
    } else if (len == 0) {
        // An empty text is accepted only when the spec provides a default.
        if (!spec || !(spec->flags & SCPI_BOOL_HAS_DEFAULT))
            return SCPI_ERR_PARAM_TYPE;
        value = (spec->flags & SCPI_BOOL_DEFAULT_ON) ? 1 : 0;
    } else {
        static constexpr ScpiNumberSpec kPlain{SCPI_UNIT_NONE, nullptr, 0};
        ScpiParam number{};
        if (ParseNumeric(s, len, kPlain, number) != SCPI_ERR_NONE)
            return SCPI_ERR_PARAM_TYPE;
        // Numbers are rounded first: 0.4 is off, 0.5 is on, and so is -3.
        value = RoundsNonZero(number.number) ? 1 : 0;
    }
    out.type = SCPI_PARAM_BOOLEAN;
    out.value = value;
    return SCPI_ERR_NONE;
}

uint8_t ParseChoice(const char* s, size_t len, const ScpiChoiceSpec& spec, ScpiParam& out,
                    uint8_t& suffixCount, uint32_t* suffixes)
{
    if (len == 0 && spec.defaultIndex != SCPI_NO_DEFAULT) {
        out.type = SCPI_PARAM_CHOICE;
        out.index = spec.defaultIndex;
        return SCPI_ERR_NONE;
    }
    const char* alt = spec.alternatives;
    for (uint8_t index = 0; *alt; ++index) {
        const char* altEnd = alt;
        while (*altEnd && *altEnd != '|')
            ++altEnd;
        // A failed match leaves suffixCount and suffixes as they were, so the next alternative
        // starts clean. A suffix found in a choice is added after those of the header.
        if (scpi_match_keywords(alt, altEnd, s, len, false, suffixCount, suffixes, nullptr) ==
            SCPI_ERR_NONE) {
            out.type = SCPI_PARAM_CHOICE;
            out.index = index;
            return SCPI_ERR_NONE;
        }
        alt = *altEnd ? altEnd + 1 : altEnd;
    }
    // Any failed alternative counts as an unknown word, so a choice without
    // an alternative type reports a wrong parameter type.
    const uint8_t choiceCode = SCPI_ERR_INVALID_CMD;
    uint8_t altCode = SCPI_ERR_PARAM_TYPE;
    // A choice cannot have another choice as its alternative type, so this recursion goes one
    // level deep.
    if (spec.altType != SCPI_PARAM_NONE && spec.altType != SCPI_PARAM_CHOICE)
        altCode = scpi_parse_param(spec.altType, spec.altDetails, s, len, out, suffixCount, suffixes);
    if (altCode == SCPI_ERR_NONE)
        return SCPI_ERR_NONE;
    return Min(choiceCode, altCode);
}

}  // namespace

uint8_t scpi_parse_param(ScpiParamType type, const void* details, const char* s, size_t len,
                         ScpiParam& out, uint8_t& suffixCount, uint32_t suffixes[SCPI_MAX_SUFFIXES])
{
    static constexpr ScpiNumberSpec kPlain{SCPI_UNIT_NONE, nullptr, 0};
    static constexpr ScpiListSpec kAnyList{SCPI_LIST_NON_INTEGER | SCPI_LIST_NEGATIVE, 1, 255, 0, 0};
    // The type decides what details is cast to, so a table row has to pair each type with its own
    // spec structure. Null details mean plain defaults for numbers and lists and no default value
    // for booleans, but a choice cannot work without its words.
    switch (type) {
    case SCPI_PARAM_NUMERIC:
        return ParseNumeric(s, len, details ? *static_cast<const ScpiNumberSpec*>(details) : kPlain,
                            out);
    case SCPI_PARAM_BOOLEAN:
        return ParseBoolean(s, len, static_cast<const ScpiBoolSpec*>(details), out);
    case SCPI_PARAM_CHOICE:
        if (!details)
            return SCPI_ERR_PARAM_TYPE;
        return ParseChoice(s, len, *static_cast<const ScpiChoiceSpec*>(details), out, suffixCount,
                           suffixes);
    case SCPI_PARAM_STRING:
        return ParseString(s, len, out);
    case SCPI_PARAM_RAW_STRING:
        SetText(out, SCPI_PARAM_RAW_STRING, s, len, 0);
        return SCPI_ERR_NONE;
    case SCPI_PARAM_EXPRESSION:
        return ParseExpression(s, len, out);
    case SCPI_PARAM_NUMBER_LIST:
        return ParseNumberList(s, len,
                               details ? *static_cast<const ScpiListSpec*>(details) : kAnyList, out);
    case SCPI_PARAM_CHANNEL_LIST:
        return ParseChannelList(s, len,
                                details ? *static_cast<const ScpiListSpec*>(details) : kAnyList, out);
    default:
        return SCPI_ERR_PARAM_TYPE;
    }
}

namespace {

uint8_t ParseParams(const ScpiParamSpec* specs, const char* area, size_t areaLength,
                    ScpiParam* params, uint8_t& suffixCount, uint32_t* suffixes)
{
    const char* p = area;
    const char* end = area + areaLength;
    // Walks the descriptors rather than the text, so parameters left out at the end are still
    // visited, each with an empty piece.
    for (unsigned d = 0; d < SCPI_MAX_PARAMS && specs[d].type != SCPI_PARAM_NONE; ++d) {
        const char* piece = nullptr;
        size_t length = 0;
        if (const uint8_t code = CutPiece(p, end, piece, length))
            return code;
        ScpiParam& out = params[d];
        out = ScpiParam{};
        // Tried even for an empty piece, because booleans and choices may have a default that
        // accepts it. Only when that fails does the optional flag excuse the missing parameter.
        if (const uint8_t code =
                scpi_parse_param(specs[d].type, specs[d].details, piece, length, out, suffixCount, suffixes)) {
            // A failed attempt may have filled some fields; clearing them makes a skipped
            // parameter look absent to the command.
            out = ScpiParam{};
            if (length == 0 && (specs[d].optional & SCPI_OPTIONAL))
                continue;
            return code;
        }
    }
    for (; p < end; ++p)
        if (!IsWhite(*p))
            return SCPI_ERR_PARAM_COUNT;
    return SCPI_ERR_NONE;
}

// ---- Header path -------------------------------------------------------

size_t AppendDecimal(char* out, uint32_t value)
{
    char digits[10];
    size_t n = 0;
    // Runs at least once, so 0 is written as one digit. Ten places hold the largest 32-bit value,
    // 4294967295, and no terminator is written.
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

// The path prefix: the remembered pattern up to its path position without
// brackets, suffixes written out, then ':'. Every suffix is written in full,
// so a channel number of any size stays the same channel.
size_t RenderPath(char* out)
{
    // At the root there is no prefix, and the header is matched as it was sent.
    if (!g_path.pattern || g_path.position == 0)
        return 0;
    size_t n = 0;
    unsigned suffix = 0;
    for (size_t i = 0; i < g_path.position; ++i) {
        const char c = g_path.pattern[i];
        // Optional nodes before the path position are written out in full. For a pattern
        // ROUTe#:CLOSe with suffix 2 and path position 6 the result is ROUTe2: and the next header
        // is joined to it.
        if (c == '[' || c == ']')
            continue;
        if (c == '#') {
            const uint32_t v = suffix < g_path.suffixCount ? g_path.suffixes[suffix] : 1;
            ++suffix;
            n += AppendDecimal(out + n, v);
        } else {
            out[n++] = c;
        }
    }
    out[n++] = ':';
    return n;
}

unsigned RequiredParams(const ScpiParamSpec* specs, unsigned& descriptors)
{
    unsigned required = 0;
    descriptors = 0;
    for (unsigned d = 0; d < SCPI_MAX_PARAMS && specs[d].type != SCPI_PARAM_NONE; ++d) {
        descriptors = d + 1;
        // This is the place of the last mandatory parameter, not the number of mandatory ones: an
        // optional one followed by a mandatory one needs two, since the first place can only be
        // left empty, not removed.
        if (!(specs[d].optional & SCPI_OPTIONAL))
            required = d + 1;
    }
    return required;
}

uint8_t ParseCommand(const char* msg, size_t len, bool first, uint8_t& index, ScpiParam* params,
                     uint8_t& suffixCount, uint32_t* suffixes)
{
    if (len > 0 && msg[0] == ':') {
        // A leading colon returns to the root anywhere in a line and is then removed, because the
        // patterns do not begin with one.
        scpi_reset_path();
        ++msg;
        --len;
    } else if (first) {
        scpi_reset_path();
    }
    // A common command is matched without the path and does not change it, so a relative header
    // after it still continues from the command before it.
    const bool common = len > 0 && msg[0] == '*';
    size_t headerLength = 0;
    while (headerLength < len && !IsWhite(msg[headerLength]))
        ++headerLength;

    // Prefix: at most one pattern (under 64 characters) with ten 10-digit suffixes.
    char header[2 * SCPI_MAX_MESSAGE + 2];
    const size_t prefixLength = common ? 0 : RenderPath(header);
    // Checked before the copy, so the header fits the buffer. The limit covers prefix and typed
    // header together, and going over it is reported as an unknown command.
    if (prefixLength + headerLength > SCPI_MAX_MESSAGE)
        return SCPI_ERR_INVALID_CMD;
    std::memcpy(header + prefixLength, msg, headerLength);
    const size_t virtualLength = prefixLength + headerLength;

    const char* area = msg + headerLength;
    const size_t areaLength = len - headerLength;
    const unsigned count = CountParams(area, areaLength);

    // Collects the numerically lowest code over all patterns, so the reply does not depend on
    // which pattern happened to be tried last.
    uint8_t best = SCPI_ERR_INVALID_CMD;
    for (unsigned i = 0; i < SCPI_COMMAND_COUNT; ++i) {
        const char* pattern = scpi_command_patterns[i];
        uint8_t matchedCount = 0;
        uint32_t values[SCPI_MAX_SUFFIXES] = {};
        size_t pathPos = 0;
        uint8_t code = scpi_match_keywords(pattern, nullptr, header, virtualLength, true,
                                           matchedCount, values, &pathPos);
        if (code != SCPI_ERR_NONE) {
            best = Min(best, code);
            continue;
        }
        const ScpiParamSpec* specs = scpi_param_specs[i];
        unsigned descriptors = 0;
        const unsigned required = RequiredParams(specs, descriptors);
        // Refuses a wrong number of parameters before any of them is parsed.
        if (count > descriptors || count < required) {
            best = Min(best, SCPI_ERR_PARAM_COUNT);
            continue;
        }
        // Each attempt fills its own array, so a pattern that fails halfway leaves no trace in the
        // caller's parameters.
        ScpiParam parsed[SCPI_MAX_PARAMS] = {};
        // Taken before the parameters are parsed, because choices among them can add suffixes that
        // do not belong to the path.
        const uint8_t headerSuffixes = matchedCount;
        code = ParseParams(specs, area, areaLength, parsed, matchedCount, values);
        if (code != SCPI_ERR_NONE) {
            best = Min(best, code);
            continue;
        }
        index = static_cast<uint8_t>(i);
        for (unsigned d = 0; d < SCPI_MAX_PARAMS; ++d)
            params[d] = parsed[d];
        suffixCount = matchedCount;
        for (unsigned s = 0; s < SCPI_MAX_SUFFIXES; ++s)
            suffixes[s] = values[s];
        if (!common) {
            // A header without a colon has position 0 and puts the path back at the root.
            g_path.pattern = pathPos ? pattern : nullptr;
            g_path.position = pathPos;
            g_path.suffixCount = headerSuffixes;
            for (unsigned s = 0; s < SCPI_MAX_SUFFIXES; ++s)
                g_path.suffixes[s] = values[s];
        }
        return SCPI_ERR_NONE;
    }
    return best;
}

}  // namespace

// ---- Keyword matching --------------------------------------------------

uint8_t scpi_match_keywords(const char* pattern, const char* patternEnd, const char* input,
                            size_t inputLength, bool headerMode, uint8_t& suffixCount,
                            uint32_t suffixes[SCPI_MAX_SUFFIXES], size_t* pathPos)
{
    // Commands run to the terminator, while a choice passes the end of one alternative inside a
    // longer text.
    if (!patternEnd)
        patternEnd = pattern + std::strlen(pattern);
    const char* p = pattern;
    size_t in = 0;
    // Work goes on in copies; the caller's count and values change only on a full match.
    uint8_t count = suffixCount;
    uint32_t values[SCPI_MAX_SUFFIXES];
    for (unsigned s = 0; s < count && s < SCPI_MAX_SUFFIXES; ++s)
        values[s] = suffixes[s];
    // A bad suffix value is held back until the rest has matched. A header that does not fit
    // anyway is then reported as unknown rather than as having a bad suffix.
    uint8_t pending = SCPI_ERR_NONE;
    // Capitals are the short form and lower-case letters complete the long one, all or none of
    // them. With VOLTage, VOLT and voltage match, but volta fails: its a has started the long
    // form, and the missing g can no longer be skipped.
    bool longForm = false;

    // The optional node being matched: where it began in pattern and input.
    const char* nodeStart = nullptr;
    size_t nodeInput = 0;
    uint8_t nodeCount = 0;
    uint8_t nodePending = SCPI_ERR_NONE;

    size_t candidate = 0;
    bool colonSeen = false;
    size_t lastColonInput = 0;

    for (;;) {
        if (p == patternEnd) {
            // Input left over after the pattern has ended means a longer word or header, hence no
            // match.
            if (in != inputLength)
                return SCPI_ERR_INVALID_CMD;
            if (pending != SCPI_ERR_NONE)
                return pending;
            for (unsigned s = suffixCount; s < count; ++s)
                suffixes[s] = values[s];
            suffixCount = count;
            if (pathPos)
                *pathPos = candidate;
            return SCPI_ERR_NONE;
        }
        const char pc = *p;
        if (pc == '[') {
            // Remembers where the optional node began, together with the suffix state, so a failed
            // attempt can be taken back.
            nodeStart = p;
            nodeInput = in;
            nodeCount = count;
            nodePending = pending;
            ++p;
            continue;
        }
        if (pc == ']') {
            nodeStart = nullptr;
            ++p;
            continue;
        }
        if (pc == '#') {
            if (count >= SCPI_MAX_SUFFIXES)
                return SCPI_ERR_TOO_MANY_NUM_SUF;
            uint64_t value = 0;
            bool any = false, overflow = false;
            for (; in < inputLength && IsDigit(input[in]); ++in) {
                any = true;
                if (!overflow) {
                    value = value * 10 + unsigned(input[in] - '0');
                    overflow = value > UINT32_MAX;
                }
            }
            // A missing suffix means 1, but a written 0 is invalid. Digits are consumed even after
            // an overflow so that the text behind them can still be compared.
            if (overflow || (any && value == 0)) {
                if (pending == SCPI_ERR_NONE)
                    pending = SCPI_ERR_NUM_SUF_INVALID;
                value = 0;
            }
            values[count++] = any ? static_cast<uint32_t>(value) : 1;
            ++p;
            continue;
        }
        // A new keyword chooses its form afresh, so a long word may be followed by a short one.
        if (pc == ':')
            longForm = false;
        if (in < inputLength && Lower(pc) == Lower(input[in])) {
            if (IsLowerLetter(pc))
                longForm = true;
            // Remembers the pattern colon for the last colon of the input. With pattern A[:B]:C
            // and input A:C, the same input colon first meets the colon inside the node and, after
            // the node is skipped, the later one. Keeping the first gives the path A: and not
            // A:B:, which would contain a node the client did not send.
            if (headerMode && pc == ':' && (!colonSeen || in > lastColonInput)) {
                candidate = size_t(p - pattern);
                colonSeen = true;
                lastColonInput = in;
            }
            ++p;
            ++in;
            continue;
        }
        if (IsLowerLetter(pc) && !longForm) {
            // Short form: jumps over the rest of the long form and compares the same input
            // character with what follows.
            while (p < patternEnd && IsLowerLetter(*p))
                ++p;
            continue;
        }
        // A mismatch inside an optional node is not yet a failure. For ERRor[:NEXT]? and input
        // ERR? the colon does not fit the question mark, so matching goes on behind the closing
        // bracket with the input where the node began. The suffix 1 given to each # keeps later
        // suffixes at the same index whether the node was sent or not.
        if (nodeStart) {
            // The node is absent: skip it, each of its suffixes counting as 1.
            count = nodeCount;
            pending = nodePending;
            in = nodeInput;
            unsigned depth = 0;
            for (p = nodeStart; p < patternEnd; ++p) {
                if (*p == '[') {
                    ++depth;
                } else if (*p == ']') {
                    if (--depth == 0)
                        break;
                } else if (*p == '#') {
                    if (count >= SCPI_MAX_SUFFIXES)
                        return SCPI_ERR_TOO_MANY_NUM_SUF;
                    values[count++] = 1;
                }
            }
            if (p < patternEnd)
                ++p;
            nodeStart = nullptr;
            longForm = false;
            continue;
        }
        return SCPI_ERR_INVALID_CMD;
    }
}

// ---- Entry points ------------------------------------------------------

void scpi_reset_path() { g_path = HeaderPath{}; }

uint8_t scpi_parse_next(const char*& cursor, bool first, uint8_t& index,
                        ScpiParam params[SCPI_MAX_PARAMS], uint8_t& suffixCount,
                        uint32_t suffixes[SCPI_MAX_SUFFIXES])
{
    index = 0;
    suffixCount = 0;
    for (unsigned d = 0; d < SCPI_MAX_PARAMS; ++d)
        params[d] = ScpiParam{};
    for (unsigned s = 0; s < SCPI_MAX_SUFFIXES; ++s)
        suffixes[s] = 0;

    const char* s = cursor;
    // Empty messages between semicolons vanish here and give no error.
    while (*s == ';' || IsWhite(*s))
        ++s;
    const char* start = s;
    char quote = 0;
    // A semicolon inside quotes belongs to the text. An unclosed quote runs to the end of the
    // line, and CutPiece then has the chance to report it.
    for (; *s && (quote || *s != ';'); ++s) {
        if (quote) {
            if (*s == quote)
                quote = 0;
        } else if (*s == '"' || *s == '\'') {
            quote = *s;
        }
    }
    // Moved on before anything can fail, so after an error the caller can continue with the next
    // message.
    cursor = s;
    const size_t length = size_t(s - start);
    // Nothing but separators was left, which is how the caller learns that the line is finished.
    if (length == 0)
        return SCPI_ERR_NO_COMMAND;
    // Reported, not dropped: the client learns why nothing happened.
    if (length > SCPI_MAX_MESSAGE)
        return SCPI_ERR_MESSAGE_TOO_LONG;
    return ParseCommand(start, length, first, index, params, suffixCount, suffixes);
}

// ---- Typed accessors ---------------------------------------------------

namespace {

template <typename T>
uint8_t ReadField(const ScpiParam& p, ScpiParamType type, const T& field, T& out)
{
    // Fields belonging to another type hold nothing meaningful; on a mismatch out stays as it was.
    if (p.type != type)
        return SCPI_ERR_PARAM_TYPE;
    out = field;
    return SCPI_ERR_NONE;
}

// Entry n of a list parameter of the given type.
uint8_t ListEntry(const ScpiParam& p, ScpiParamType type, unsigned n, const char*& entry,
                  size_t& entryLength)
{
    if (p.type != type)
        return SCPI_ERR_PARAM_TYPE;
    // A wrong type and an index past the end give different codes, and callers use the second as
    // the end of their loop.
    return FindEntry(p.text, p.length, n, entry, entryLength) ? SCPI_ERR_NONE : SCPI_ERR_NO_ENTRY;
}

}  // namespace

uint8_t scpi_param_info(const ScpiParam& p, ScpiParamType& type, uint8_t& flags)
{
    type = p.type;
    // Bit 0 stands for a negative number and bit 1 for a negative exponent; other types give 0.
    // The call succeeds for every type, so it can be used to ask whether a parameter was given.
    flags = 0;
    if (p.type == SCPI_PARAM_NUMERIC) {
        if (p.number.flags & SCPI_NUM_NEGATIVE)
            flags |= 1;
        if (p.number.flags & SCPI_NUM_EXP_NEGATIVE)
            flags |= 2;
    }
    return SCPI_ERR_NONE;
}

uint8_t scpi_param_units(const ScpiParam& p, ScpiUnit& unit)
{
    return ReadField(p, SCPI_PARAM_NUMERIC, p.unit, unit);
}

uint8_t scpi_param_choice(const ScpiParam& p, uint8_t& index)
{
    return ReadField(p, SCPI_PARAM_CHOICE, p.index, index);
}

uint8_t scpi_param_bool(const ScpiParam& p, uint8_t& value)
{
    return ReadField(p, SCPI_PARAM_BOOLEAN, p.value, value);
}

uint8_t scpi_param_to_unsigned(const ScpiParam& p, uint32_t& value)
{
    if (p.type != SCPI_PARAM_NUMERIC)
        return SCPI_ERR_PARAM_TYPE;
    // Returns the magnitude only; whether the number was negative can be read from the flags of
    // scpi_param_info.
    return NumberToUnsigned(p.number, value);
}

uint8_t scpi_param_to_long(const ScpiParam& p, int32_t& value)
{
    if (p.type != SCPI_PARAM_NUMERIC)
        return SCPI_ERR_PARAM_TYPE;
    return NumberToLong(p.number, value);
}

uint8_t scpi_param_to_int(const ScpiParam& p, int& value)
{
    int32_t v = 0;
    const uint8_t code = scpi_param_to_long(p, v);
    if (code == SCPI_ERR_NONE)
        value = v;
    return code;
}

uint8_t scpi_param_to_double(const ScpiParam& p, double& value)
{
    if (p.type != SCPI_PARAM_NUMERIC)
        return SCPI_ERR_PARAM_TYPE;
    // Starts from the exact mantissa and moves the decimal point one place per step: 25 with
    // exponent -1 gives 2.5.
    double v = p.number.mantissa;
    for (unsigned e = 0; e < p.number.exponent; ++e)
        v = (p.number.flags & SCPI_NUM_EXP_NEGATIVE) ? v / 10.0 : v * 10.0;
    value = (p.number.flags & SCPI_NUM_NEGATIVE) ? -v : v;
    return SCPI_ERR_NONE;
}

uint8_t scpi_param_text(const ScpiParam& p, const char*& text, uint8_t& length, uint8_t& quote)
{
    // The range test depends on the text-bearing types standing next to each other in the
    // enumeration.
    if (p.type < SCPI_PARAM_STRING || p.type > SCPI_PARAM_CHANNEL_LIST)
        return SCPI_ERR_PARAM_TYPE;
    text = p.text;
    length = p.length;
    quote = p.quote;
    return SCPI_ERR_NONE;
}

uint8_t scpi_numlist_entry(const ScpiParam& p, unsigned n, uint8_t& isRange, ScpiParam& first,
                           ScpiParam& last)
{
    const char* entry = nullptr;
    size_t entryLength = 0;
    if (const uint8_t code = ListEntry(p, SCPI_PARAM_NUMBER_LIST, n, entry, entryLength))
        return code;
    ScpiNumber a{}, b{};
    bool range = false;
    if (const uint8_t code = ReadNumListEntry(entry, entryLength, a, b, range))
        return code;
    // last is written only for a range, so a caller has to look at isRange before using it.
    SetNumberParam(first, a);
    if (range)
        SetNumberParam(last, b);
    isRange = range ? 1 : 0;
    return SCPI_ERR_NONE;
}

uint8_t scpi_chanlist_entry_kind(const ScpiParam& p, unsigned n, uint8_t& kind)
{
    const char* entry = nullptr;
    size_t entryLength = 0;
    if (const uint8_t code = ListEntry(p, SCPI_PARAM_CHANNEL_LIST, n, entry, entryLength))
        return code;
    NumericEntry numeric;
    ModuleEntry module;
    const char* name = nullptr;
    size_t nameLength = 0;
    // Tried in the same order as in ParseChannelList, so an entry is classified as it was when
    // accepted. Without a spec or a total, the value limits are not applied a second time.
    if (ReadNumericEntry(entry, entryLength, nullptr, nullptr, 0xFF, nullptr, nullptr, numeric) ==
        SCPI_ERR_NONE)
        kind = SCPI_CHANLIST_NUMERIC;
    else if (IsModuleEntry(entry, entryLength, nullptr, nullptr, module))
        kind = SCPI_CHANLIST_MODULE;
    else if (IsNameEntry(entry, entryLength, name, nameLength))
        kind = SCPI_CHANLIST_NAME;
    else
        return SCPI_ERR_PARAM_TYPE;
    return SCPI_ERR_NONE;
}

uint8_t scpi_chanlist_numeric_entry(const ScpiParam& p, unsigned n, uint8_t& dimensions,
                                    uint8_t& isRange, ScpiParam* first, ScpiParam* last)
{
    const char* entry = nullptr;
    size_t entryLength = 0;
    if (const uint8_t code = ListEntry(p, SCPI_PARAM_CHANNEL_LIST, n, entry, entryLength))
        return code;
    // The capacity is the caller's; 0xFF would mean "unbounded" inside.
    const uint8_t capacity = dimensions == 0xFF ? 0xFE : dimensions;
    NumericEntry numeric;
    const uint8_t code =
        ReadNumericEntry(entry, entryLength, nullptr, nullptr, capacity, first, last, numeric);
    // Kept apart from the other errors because it means the caller's arrays are too small rather
    // than that the entry is of another kind. On any failure dimensions keeps its value, though
    // first and last may already be partly filled.
    if (code == SCPI_ERR_TOO_MANY_DIMS)
        return code;
    if (code != SCPI_ERR_NONE)
        return SCPI_ERR_PARAM_TYPE;
    dimensions = numeric.dimensions;
    isRange = numeric.isRange ? 1 : 0;
    return SCPI_ERR_NONE;
}

uint8_t scpi_chanlist_name_entry(const ScpiParam& p, unsigned n, const char*& text,
                                 uint8_t& length)
{
    const char* entry = nullptr;
    size_t entryLength = 0;
    if (const uint8_t code = ListEntry(p, SCPI_PARAM_CHANNEL_LIST, n, entry, entryLength))
        return code;
    const char* name = nullptr;
    size_t nameLength = 0;
    if (!IsNameEntry(entry, entryLength, name, nameLength))
        return SCPI_ERR_PARAM_TYPE;
    text = name;
    length = static_cast<uint8_t>(nameLength);
    return SCPI_ERR_NONE;
}

uint8_t scpi_chanlist_module_entry(const ScpiParam& p, unsigned n, ScpiParam& module,
                                   ScpiParam& list)
{
    const char* entry = nullptr;
    size_t entryLength = 0;
    if (const uint8_t code = ListEntry(p, SCPI_PARAM_CHANNEL_LIST, n, entry, entryLength))
        return code;
    ModuleEntry found;
    if (!IsModuleEntry(entry, entryLength, nullptr, nullptr, found))
        return SCPI_ERR_PARAM_TYPE;
    module = found.module;
    list = ScpiParam{};
    // The inner text is given the channel-list type, so the entry accessors work on it directly:
    // 2(1,3) gives module 2 and a list with the entries 1 and 3.
    SetText(list, SCPI_PARAM_CHANNEL_LIST, found.list, found.listLength, 0);
    return SCPI_ERR_NONE;
}

}  // namespace korvalin
