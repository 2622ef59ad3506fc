// SCPI line parser: splits a received line into program messages, matches
// each header against the fixed command pattern table and parses up to three
// typed parameters. It executes nothing and never allocates: every record is
// fixed-size, every length 8-bit, and results go into caller-provided arrays.
//
// The module keeps one piece of state, the compound-header path, shared by
// the whole program; parse on one thread only (the SCPI server thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin {

// Error codes. When several patterns fail for one message the smallest code
// wins, so the order of the values matters.
enum : uint8_t {
    SCPI_ERR_NONE = 0,
    SCPI_ERR_TOO_MANY_NUM_SUF = 5,
    SCPI_ERR_NO_COMMAND = 10,
    SCPI_ERR_NUM_SUF_INVALID = 14,
    SCPI_ERR_INVALID_VALUE = 16,
    SCPI_ERR_INVALID_DIMS = 17,
    SCPI_ERR_PARAM_OVERFLOW = 20,
    SCPI_ERR_PARAM_UNITS = 30,
    SCPI_ERR_PARAM_TYPE = 40,
    SCPI_ERR_PARAM_COUNT = 50,
    SCPI_ERR_UNMATCHED_QUOTE = 60,
    SCPI_ERR_UNMATCHED_BRACKET = 65,
    SCPI_ERR_INVALID_CMD = 70,
    // A program message above SCPI_MAX_MESSAGE characters.
    SCPI_ERR_MESSAGE_TOO_LONG = 80,
    // The server's own codes: the parser never returns them.
    SCPI_ERR_LINE_TOO_LONG = 81,
    SCPI_ERR_NOT_IMPLEMENTED = 90,
    SCPI_ERR_COMMAND_FAILED = 91,
    SCPI_ERR_NO_REPLY = 92,
    SCPI_ERR_REPLY_TOO_LONG = 93,
    SCPI_ERR_QUEUE_OVERFLOW = 94,
    SCPI_ERR_FILE_WRITE = 95,
    SCPI_ERR_EEPROM_WRITE = 96,
    SCPI_ERR_MEASURING = 97,
    SCPI_ERR_LIMITS = 98,
    SCPI_ERR_NOT_SUPPORTED = 99,
    SCPI_ERR_UNKNOWN_LINE = 100,
    SCPI_ERR_HOLD_TIME = 101,
    SCPI_ERR_NO_ENTRY = 200,
    SCPI_ERR_TOO_MANY_DIMS = 210,
    SCPI_ERR_NUM_PARAM_INVALID = 230,
    SCPI_ERR_UNDEFINED = 255,
};

// Text of an error code; a code without a row gives "Undefined error".
const char* scpi_error_text(uint8_t code);

enum ScpiParamType : uint32_t {
    SCPI_PARAM_NONE = 0,
    SCPI_PARAM_NUMERIC = 1,
    SCPI_PARAM_BOOLEAN = 2,
    SCPI_PARAM_CHOICE = 3,
    SCPI_PARAM_STRING = 4,
    SCPI_PARAM_RAW_STRING = 5,
    SCPI_PARAM_EXPRESSION = 6,
    SCPI_PARAM_NUMBER_LIST = 7,
    SCPI_PARAM_CHANNEL_LIST = 8,
};

enum ScpiUnit : uint32_t {
    SCPI_UNIT_NONE = 0,
    SCPI_UNIT_VOLT = 1,
    SCPI_UNIT_AMPERE = 2,
    SCPI_UNIT_OHM = 3,
    SCPI_UNIT_WATT = 4,
    SCPI_UNIT_DECIBEL_WATT = 5,
    SCPI_UNIT_JOULE = 6,
    SCPI_UNIT_FARAD = 7,
    SCPI_UNIT_HENRY = 8,
    SCPI_UNIT_HERTZ = 9,
    SCPI_UNIT_SECOND = 10,
    SCPI_UNIT_KELVIN = 11,
    SCPI_UNIT_CELSIUS = 12,
    SCPI_UNIT_FAHRENHEIT = 13,
    SCPI_UNIT_END = 14,  // ends an alternate-units list only
};

constexpr unsigned SCPI_COMMAND_COUNT = 120;
constexpr unsigned SCPI_MAX_PARAMS = 3;
constexpr unsigned SCPI_MAX_SUFFIXES = 10;
constexpr unsigned SCPI_MAX_MESSAGE = 255;
constexpr int SCPI_MAX_EXPONENT = 43;
// Most values a number or channel list may stand for once its ranges are
// expanded; (@0!0!0:1e6!1e6!1e6) would otherwise ask for 10^18 relays.
constexpr uint32_t SCPI_MAX_LIST_EXPANSION = 4096;

// ---- Descriptor records -------------------------------------------------

struct ScpiNumberSpec {
    ScpiUnit unit;                  // unit without suffix, accepted with one
    const ScpiUnit* alternateUnits; // further accepted kinds, SCPI_UNIT_END ends; or null
    int8_t defaultExponent;         // power of ten applied without suffix
};

constexpr uint8_t SCPI_BOOL_HAS_DEFAULT = 1;
constexpr uint8_t SCPI_BOOL_DEFAULT_ON = 2;
struct ScpiBoolSpec {
    uint8_t flags;
};

constexpr uint8_t SCPI_NO_DEFAULT = 255;
struct ScpiChoiceSpec {
    const char* alternatives;  // "A|B|C", each in pattern grammar
    uint8_t defaultIndex;      // SCPI_NO_DEFAULT = none
    ScpiParamType altType;     // tried when no alternative matches; 0 = none
    const void* altDetails;
};

constexpr uint8_t SCPI_LIST_NON_INTEGER = 1;
constexpr uint8_t SCPI_LIST_NEGATIVE = 2;
constexpr uint8_t SCPI_LIST_BOUNDED = 4;
struct ScpiListSpec {
    uint8_t flags;
    uint8_t minDims;
    uint8_t maxDims;
    int32_t minValue;
    int32_t maxValue;
};

constexpr uint32_t SCPI_OPTIONAL = 1;
struct ScpiParamSpec {
    uint32_t optional;     // bit 0: may be left out
    ScpiParamType type;    // 0: no parameter here nor after
    const void* details;   // ScpiNumberSpec, ScpiBoolSpec, ScpiChoiceSpec or ScpiListSpec
};

struct ScpiUnitSuffix {
    const char* text;  // upper case; "" ends the table
    ScpiUnit unit;
    int8_t power;
};

// Pattern index = position; an empty string follows the last one.
extern const char* const scpi_command_patterns[SCPI_COMMAND_COUNT + 1];
extern const ScpiParamSpec scpi_param_specs[SCPI_COMMAND_COUNT + 1][SCPI_MAX_PARAMS];
extern const ScpiUnitSuffix scpi_unit_suffixes[];

// ---- Parsed values --------------------------------------------------------

constexpr uint8_t SCPI_NUM_NEGATIVE = 1;
constexpr uint8_t SCPI_NUM_EXP_NEGATIVE = 2;
// (-1)^negative * mantissa * 10^(+-exponent); the mantissa has no trailing
// decimal zero, and zero is stored as mantissa 0, exponent 0, no flags.
struct ScpiNumber {
    uint32_t mantissa;
    uint8_t exponent;  // 0..SCPI_MAX_EXPONENT
    uint8_t flags;
};

// One parsed parameter. Text fields point into the caller's line buffer (not
// terminated) and are valid as long as that buffer. Read it through the
// accessors below.
struct ScpiParam {
    ScpiParamType type;  // SCPI_PARAM_NONE = not given
    ScpiNumber number;   // numeric
    ScpiUnit unit;       // numeric
    uint8_t value;       // Boolean
    uint8_t index;       // choice
    const char* text;    // strings, expression, lists
    uint8_t length;
    uint8_t quote;       // quote character of a quoted string, else 0
};

// ---- Parsing --------------------------------------------------------------

// Parses the next program message of a NUL-terminated line. `cursor` points
// into the line and is left at the ';' or NUL that ended the message; `first`
// is true on the first call for a line. Fills the pattern index, three
// parameters (type 0 where none was given) and the numeric suffixes (of the
// header, then of character-data parameters; a missing suffix counts as 1).
// Returns SCPI_ERR_NONE, SCPI_ERR_NO_COMMAND when the line holds no further
// message, or the error of this message.
uint8_t scpi_parse_next(const char*& cursor, bool first, uint8_t& index,
                        ScpiParam params[SCPI_MAX_PARAMS], uint8_t& suffixCount,
                        uint32_t suffixes[SCPI_MAX_SUFFIXES]);

// Sets the compound-header path back to the root.
void scpi_reset_path();

// Matches `input` (length `inputLength`) against one pattern, ending at NUL
// or at `patternEnd` when given. Suffix values are appended from
// `suffixCount` on. In header mode `pathPos` receives the pattern position of
// the last ':' of the input (0 when none). Exposed for the choice parser and
// for tests.
uint8_t scpi_match_keywords(const char* pattern, const char* patternEnd, const char* input,
                            size_t inputLength, bool headerMode, uint8_t& suffixCount,
                            uint32_t suffixes[SCPI_MAX_SUFFIXES], size_t* pathPos);

// Parses one parameter text (white space already trimmed) by a descriptor's
// type and details, as the message parser does for each parameter. Used by
// the choice parser for its alternative type, and by tests and the fuzz
// target for the types no pattern uses.
uint8_t scpi_parse_param(ScpiParamType type, const void* details, const char* text,
                         size_t length, ScpiParam& out, uint8_t& suffixCount,
                         uint32_t suffixes[SCPI_MAX_SUFFIXES]);

// ---- Typed accessors (0 on success; another type: SCPI_ERR_PARAM_TYPE) ----

// Always succeeds: flags bit 0 = negative, bit 1 = not an integer.
uint8_t scpi_param_info(const ScpiParam& p, ScpiParamType& type, uint8_t& flags);
uint8_t scpi_param_units(const ScpiParam& p, ScpiUnit& unit);
uint8_t scpi_param_choice(const ScpiParam& p, uint8_t& index);
uint8_t scpi_param_bool(const ScpiParam& p, uint8_t& value);
uint8_t scpi_param_to_unsigned(const ScpiParam& p, uint32_t& value);
uint8_t scpi_param_to_long(const ScpiParam& p, int32_t& value);
uint8_t scpi_param_to_int(const ScpiParam& p, int& value);
uint8_t scpi_param_to_double(const ScpiParam& p, double& value);
uint8_t scpi_param_text(const ScpiParam& p, const char*& text, uint8_t& length, uint8_t& quote);

uint8_t scpi_numlist_entry(const ScpiParam& p, unsigned n, uint8_t& isRange, ScpiParam& first,
                           ScpiParam& last);

enum : uint8_t { SCPI_CHANLIST_NUMERIC = 0, SCPI_CHANLIST_MODULE = 1, SCPI_CHANLIST_NAME = 2 };
uint8_t scpi_chanlist_entry_kind(const ScpiParam& p, unsigned n, uint8_t& kind);
// `dimensions`: in = capacity of `first` and `last`, out = dimensions read.
uint8_t scpi_chanlist_numeric_entry(const ScpiParam& p, unsigned n, uint8_t& dimensions,
                                    uint8_t& isRange, ScpiParam* first, ScpiParam* last);
uint8_t scpi_chanlist_name_entry(const ScpiParam& p, unsigned n, const char*& text,
                                 uint8_t& length);
// `module` is numeric or a raw string; `list` is a channel list over the text
// between the module's brackets, for the other channel-list accessors.
uint8_t scpi_chanlist_module_entry(const ScpiParam& p, unsigned n, ScpiParam& module,
                                   ScpiParam& list);

}  // namespace korvalin
