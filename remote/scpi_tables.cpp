// The instrument's SCPI command set: the pattern table (the position is the
// command index the parser returns and the key command classes register
// under), the parameter descriptors of each pattern, the unit suffixes and
// the error texts. Patterns that no command class implements stay in the
// table: their headers still parse, and the server queues an error entry for
// them instead of an unknown-keyword error.
#include "remote/scpi_parser.h"

namespace korvalin {

namespace {

// The specs below are linked by address: a parameter spec points to a choice, list, number or bool
// spec, and a choice may point to a number spec in turn. An object therefore has to be defined
// above the one that points to it. This one, with no unit, serves plain numbers such as counts,
// codes and the transmitter limits.
constexpr ScpiNumberSpec kNumNone{SCPI_UNIT_NONE, nullptr, 0};
// No parameter spec points here directly; volts are reached through kChoice2, where a number may
// stand in place of MINimum or MAXimum.
constexpr ScpiNumberSpec kNumVolt{SCPI_UNIT_VOLT, nullptr, 0};
// Used by kChoice10 alone, for the level of SOURce:CURRent.
constexpr ScpiNumberSpec kNumAmpere{SCPI_UNIT_AMPERE, nullptr, 0};
// Used by kNumberHz alone, for the sweep rate. In the suffix table further down KHZ has exponent
// 3, so 2 KHZ means 2000 Hz.
constexpr ScpiNumberSpec kNumHertz{SCPI_UNIT_HERTZ, nullptr, 0};
// Shared by kChoice4, for the sweep time, and kNumberS, for the optional second parameter of
// [ROUTe:]CLOSe and [ROUTe:]OPEN. The suffix MS has exponent -3, so 5 MS is 0.005 s.
constexpr ScpiNumberSpec kNumSecond{SCPI_UNIT_SECOND, nullptr, 0};
// Every boolean in the table goes through kBool to this one object, so a change here reaches all
// of them, from the sweep rate's optional flag to OUTPut.
constexpr ScpiBoolSpec kBoolNoDefault{0};

// Alternatives are separated by a bar, and a command gets back the position of the one that
// matched, counted from 0: AC is 0, DC 1 and GND 2. New words therefore belong at the end, or the
// commands that use the number must change with them. SCPI_PARAM_NONE in the third field means
// that nothing but the listed words fits.
constexpr ScpiChoiceSpec kChoice1{"AC|DC|GND", SCPI_NO_DEFAULT, SCPI_PARAM_NONE, nullptr};
// The last two fields name a second form the parameter may take, here a number in volts, so both
// MAX and 2.5 V fit. A command that uses this spec has to look at the type it was given before it
// reads a word or a number. The voltage ranges, the trigger level and SOURce:VOLTage share it.
constexpr ScpiChoiceSpec kChoice2{"MINimum|MAXimum", SCPI_NO_DEFAULT, SCPI_PARAM_NUMERIC, &kNumVolt};
// The same words, or a number without unit, for [SENSe:]SWEep:POINts; a count has no suffix.
constexpr ScpiChoiceSpec kChoice3{"MINimum|MAXimum", SCPI_NO_DEFAULT, SCPI_PARAM_NUMERIC, &kNumNone};
// The same words, or a number in seconds, for [SENSe:]SWEep:TIME, which is why it cannot share
// kChoice2.
constexpr ScpiChoiceSpec kChoice4{"MINimum|MAXimum", SCPI_NO_DEFAULT, SCPI_PARAM_NUMERIC, &kNumSecond};
// The client writes the quotes; they are part of the alternative.
constexpr ScpiChoiceSpec kChoice5{"\"XTIMe:VOLTage#[:DC]\"", SCPI_NO_DEFAULT, SCPI_PARAM_NONE, nullptr};
// For FORMat[:DATA], where an optional plain number may follow the word. In SCPI spelling the
// capitals are the short form, so ASC and ASCII both stand for position 0 and BIN for position 1.
constexpr ScpiChoiceSpec kChoice6{"ASCii|BINary", SCPI_NO_DEFAULT, SCPI_PARAM_NONE, nullptr};
// Separate from kChoice1 because the trigger coupling has no GND; AC and DC keep the same
// positions, 0 and 1, in both lists.
constexpr ScpiChoiceSpec kChoice7{"AC|DC", SCPI_NO_DEFAULT, SCPI_PARAM_NONE, nullptr};
// Trigger slopes: POSitive is 0, NEGative 1 and EITHer 2.
constexpr ScpiChoiceSpec kChoice8{"POSitive|NEGative|EITHer", SCPI_NO_DEFAULT, SCPI_PARAM_NONE, nullptr};
// A single alternative whose # stands for a number, so what tells one trigger source from another
// is that suffix, not the position, which is 0 for them all.
constexpr ScpiChoiceSpec kChoice9{"INTernal#", SCPI_NO_DEFAULT, SCPI_PARAM_NONE, nullptr};
// Like kChoice2 but in amperes; with the volt spec in its place, a current given as 10 MA would
// carry the wrong unit.
constexpr ScpiChoiceSpec kChoice10{"MINimum|MAXimum", SCPI_NO_DEFAULT, SCPI_PARAM_NUMERIC, &kNumAmpere};
// SOURCE_MODE in scpi_source.cpp switches on these positions: 0 calls Standby, 1 Init, 2
// txrxRestart and 3 EnterBootLoadMode. The words are written in capitals throughout, so they have
// no shorter form. Inserting one anywhere but at the end would move the later words onto other
// calls.
constexpr ScpiChoiceSpec kChoice11{"STANDBY|INIT|RESET|USBOOTMODE", SCPI_NO_DEFAULT, SCPI_PARAM_NONE, nullptr};

// Receiver channels: one dimension, negative numbers pass (the commands ignore
// channels they do not have). Relays: board!row!column.
constexpr ScpiListSpec kList1{SCPI_LIST_NEGATIVE, 1, 1, 0, 0};
// Three dimensions are both the least and the most allowed, so a relay entry has to name all three
// parts, as in (@1!2!3) for board 1, row 2, column 3. The flag that lets negative numbers pass in
// kList1 is not set.
constexpr ScpiListSpec kList3{0, 3, 3, 0, 0};

// The base specs from here to kC11 all have flags 0, which means required. The rows of
// scpi_param_specs wrap them in R or O, so no spec is needed in two versions.
constexpr ScpiParamSpec kNumber{0, SCPI_PARAM_NUMERIC, &kNumNone};
constexpr ScpiParamSpec kNumberHz{0, SCPI_PARAM_NUMERIC, &kNumHertz};
constexpr ScpiParamSpec kNumberS{0, SCPI_PARAM_NUMERIC, &kNumSecond};
constexpr ScpiParamSpec kBool{0, SCPI_PARAM_BOOLEAN, &kBoolNoDefault};
// A string needs no details, hence the null pointer. In scpi_system.cpp the text is read by
// ReadText, which also turns doubled quotes into one.
constexpr ScpiParamSpec kString{0, SCPI_PARAM_STRING, nullptr};
// Appears in the table only inside O: the SENSe commands that take a channel list may be sent
// without it. In SENSe:RANGEID? it is the sole parameter, while in SENSe:INPUT it follows two
// numbers, so its slot differs from command to command.
constexpr ScpiParamSpec kL1{0, SCPI_PARAM_CHANNEL_LIST, &kList1};
// Appears only inside R, in [ROUTe:]CLOSe, [ROUTe:]STATe? and [ROUTe:]OPEN; acting on all relays
// has commands of its own, such as [ROUTe:]OPEN:ALL.
constexpr ScpiParamSpec kL3{0, SCPI_PARAM_CHANNEL_LIST, &kList3};
constexpr ScpiParamSpec kC1{0, SCPI_PARAM_CHOICE, &kChoice1};
constexpr ScpiParamSpec kC2{0, SCPI_PARAM_CHOICE, &kChoice2};
constexpr ScpiParamSpec kC3{0, SCPI_PARAM_CHOICE, &kChoice3};
constexpr ScpiParamSpec kC4{0, SCPI_PARAM_CHOICE, &kChoice4};
// The # takes a channel number and [:DC] may be left out, so "XTIM:VOLT3" and "XTIME:VOLTAGE3:DC"
// name the same thing. It is required in the FUNCtion commands and optional only in [SENSe:]DATA?.
constexpr ScpiParamSpec kC5{0, SCPI_PARAM_CHOICE, &kChoice5};
constexpr ScpiParamSpec kC6{0, SCPI_PARAM_CHOICE, &kChoice6};
constexpr ScpiParamSpec kC7{0, SCPI_PARAM_CHOICE, &kChoice7};
constexpr ScpiParamSpec kC8{0, SCPI_PARAM_CHOICE, &kChoice8};
constexpr ScpiParamSpec kC9{0, SCPI_PARAM_CHOICE, &kChoice9};
constexpr ScpiParamSpec kC10{0, SCPI_PARAM_CHOICE, &kChoice10};
constexpr ScpiParamSpec kC11{0, SCPI_PARAM_CHOICE, &kChoice11};

// Returns the spec unchanged and so only marks the slot as required for the reader, next to O for
// optional. Since it clears no flag, the spec passed in must itself have none.
constexpr ScpiParamSpec R(const ScpiParamSpec& s) { return s; }
// Copies type and details and sets the flags to SCPI_OPTIONAL alone, dropping whatever flags s
// had; in the base specs these are 0, so nothing is lost. O(kBool) thus still points to
// kBoolNoDefault.
constexpr ScpiParamSpec O(const ScpiParamSpec& s) { return {SCPI_OPTIONAL, s.type, s.details}; }
// Fills a slot that takes no parameter. SCPI_PARAM_NONE is also the type SOURCE_FLAGS_Q tests for
// when its optional number was left out, so a command can tell an omitted parameter from a 0 that
// was sent.
constexpr ScpiParamSpec N{0, SCPI_PARAM_NONE, nullptr};

}  // namespace

// In SCPI notation, capitals are the short form, brackets enclose keywords that may be left out
// and # stands for a number: entry 43 fits SWE:RATE? as well as SENSE:SWEEP:RATE?. A query is an
// entry of its own. A new pattern needs a row at the same position in scpi_param_specs and a
// matching SCPI_COMMAND_COUNT. The factories in scpi_source.cpp and scpi_system.cpp use these
// exact strings as keys, so changing even the case of one here cuts its command class off. The
// empty string at position 120 closes the list.
const char* const scpi_command_patterns[SCPI_COMMAND_COUNT + 1] = {
    "*CLS",                                            // 0
    "*ESE",                                            // 1
    "*ESE?",                                           // 2
    "*ESR?",                                           // 3
    "*IDN?",                                           // 4
    "*OPC",                                            // 5
    "*OPC?",                                           // 6
    "*RST",                                            // 7
    "*SRE",                                            // 8
    "*SRE?",                                           // 9
    "*STB?",                                           // 10
    "*TST?",                                           // 11
    "*WAI",                                            // 12
    "SYSTem:ERRor[:NEXT]?",                            // 13
    "SYSTem:VERSion?",                                 // 14
    "SYSTem:INFO?",                                    // 15
    "SYSTem:INFO",                                     // 16
    "SYSTem:IO?",                                      // 17
    "SYSTem:IO",                                       // 18
    "STATus:OPERation[:EVENt]?",                       // 19
    "STATus:OPERation:CONDition?",                     // 20
    "STATus:OPERation:ENABle",                         // 21
    "STATus:OPERation:ENABle?",                        // 22
    "STATus:QUEStionable[:EVENt]?",                    // 23
    "STATus:QUEStionable:CONDition?",                  // 24
    "STATus:QUEStionable:ENABle",                      // 25
    "STATus:QUEStionable:ENABle?",                     // 26
    "STATus:PRESet",                                   // 27
    "INPut#:COUPling",                                 // 28
    "INPut#:COUPling?",                                // 29
    "[SENSe:]VOLTage#[:DC]:RANGe:LOWer",               // 30
    "[SENSe:]VOLTage#[:DC]:RANGe:LOWer?",              // 31
    "[SENSe:]VOLTage#[:DC]:RANGe:OFFSet",              // 32
    "[SENSe:]VOLTage#[:DC]:RANGe:OFFSet?",             // 33
    "[SENSe:]VOLTage#[:DC]:RANGe:PTPeak",              // 34
    "[SENSe:]VOLTage#[:DC]:RANGe:PTPeak?",             // 35
    "[SENSe:]VOLTage#[:DC]:RANGe[:UPPer]",             // 36
    "[SENSe:]VOLTage#[:DC]:RANGe[:UPPer]?",            // 37
    "[SENSe:]SWEep:POINts",                            // 38
    "[SENSe:]SWEep:POINts?",                           // 39
    "[SENSe:]SWEep:TIME",                              // 40
    "[SENSe:]SWEep:TIME?",                             // 41
    "[SENSe:]SWEep:RATE",                              // 42
    "[SENSe:]SWEep:RATE?",                             // 43
    "[SENSe:]DATA?",                                   // 44
    "[SENSe:]FUNCtion:CONCurrent",                     // 45
    "[SENSe:]FUNCtion:CONCurrent?",                    // 46
    "[SENSe:]FUNCtion:OFF",                            // 47
    "[SENSe:]FUNCtion:OFF?",                           // 48
    "[SENSe:]FUNCtion[:ON]",                           // 49
    "[SENSe:]FUNCtion[:ON]?",                          // 50
    "[SENSe:]FUNCtion:STATe",                          // 51
    "[SENSe:]FUNCtion:STATe?",                         // 52
    "FORMat[:DATA]",                                   // 53
    "FORMat[:DATA]?",                                  // 54
    "INITiate[:IMMediate][:ALL]",                      // 55
    "ABORt",                                           // 56
    "TRIGger[:SEQuence]:COUPling",                     // 57
    "TRIGger[:SEQuence]:COUPling?",                    // 58
    "TRIGger[:SEQuence]:LEVel",                        // 59
    "TRIGger[:SEQuence]:LEVel?",                       // 60
    "TRIGger[:SEQuence]:SLOPe",                        // 61
    "TRIGger[:SEQuence]:SLOPe?",                       // 62
    "TRIGger[:SEQuence]:SOURce",                       // 63
    "TRIGger[:SEQuence]:SOURce?",                      // 64
    "SYSTem:CAPability?",                              // 65
    "*TRG",                                            // 66
    "STOP",                                            // 67
    "SYSTem:DATE",                                     // 68
    "SYSTem:DATE?",                                    // 69
    "SYSTem:TIME",                                     // 70
    "SYSTem:TIME?",                                    // 71
    "SYSTem:SYNCronize",                               // 72
    "SYSTem:SYNCronize?",                              // 73
    "SYSTem:WRITEINFO",                                // 74
    "SYSTem:READINFO?",                                // 75
    "SENSe:ENUMerate?",                                // 76
    "SENSe:INIT",                                      // 77
    "SENSe:INPUT",                                     // 78
    "SENSe:RANGEID",                                   // 79
    "SENSe:RANGEID?",                                  // 80
    "SENSe:SCALe",                                     // 81
    "SENSe:SCALe?",                                    // 82
    "SENSe:OFFSET",                                    // 83
    "SENSe:OFFSET?",                                   // 84
    "SENSe:STATE",                                     // 85
    "SENSe:STATE?",                                    // 86
    "SENSe:SYNC",                                      // 87
    "[ROUTe:]INIT",                                    // 88
    "[ROUTe:]INIT:STATe?",                             // 89
    "[ROUTe:]CLOSe",                                   // 90
    "[ROUTe:]CLOSE:ALL",                               // 91
    "[ROUTe:]STATe?",                                  // 92
    "[ROUTe:]STATe:ALL?",                              // 93
    "[ROUTe:]OPEN",                                    // 94
    "[ROUTe:]OPEN:ALL",                                // 95
    "[ROUTe:]BOOST",                                   // 96
    "OUTPut[:STATe]",                                  // 97
    "SOURce:CURRent[:LEVel][:IMMediate][:AMPLitude]",  // 98
    "SOURce:VOLTage[:LEVel][:IMMediate][:AMPLitude]",  // 99
    "SOURce:CURRENTMAX",                               // 100
    "SOURce:CURRENTMIN",                               // 101
    "SOURce:VOLTAGEMAX",                               // 102
    "SOURce:VOLTAGEMIN",                               // 103
    "SOURce:POWERMAX",                                 // 104
    "SOURce:POWERLOSSMAX",                             // 105
    "SOURce:MARGINMIN",                                // 106
    "SOURce:MARGIN",                                   // 107
    "SOURce:DOAUTOSETUP",                              // 108
    "SOURce:MOde",                                     // 109
    "SOURce:OUTPUT",                                   // 110
    "SOURce:POLARITY",                                 // 111
    "SOURce:READY?",                                   // 112
    "SOURce:FLAGS?",                                   // 113
    "SOURce:IO",                                       // 114
    "SOURce:IO?",                                      // 115
    "SOURce:RAWIO?",                                   // 116
    "SOURce:OFF",                                      // 117
    "SOURce:ON",                                       // 118
    "SOURce:WAITFORAUTOSETUP",                         // 119
    "",
};

// Row n describes pattern n, and only the order ties them together: a row added or dropped in one
// table alone shifts the parameters of every later command. Each row has three slots, filled from
// the left, with required ones before optional ones and N for the rest. Row 42 reads as a rate in
// hertz that must be given, then a boolean that may be, so 1000 HZ and 1000 HZ,ON both fit. The
// row after 119 goes with the empty pattern.
const ScpiParamSpec scpi_param_specs[SCPI_COMMAND_COUNT + 1][SCPI_MAX_PARAMS] = {
    {N, N, N},                       // 0 *CLS
    {R(kNumber), N, N},              // 1 *ESE
    {N, N, N},                       // 2 *ESE?
    {N, N, N},                       // 3 *ESR?
    {N, N, N},                       // 4 *IDN?
    {N, N, N},                       // 5 *OPC
    {N, N, N},                       // 6 *OPC?
    {N, N, N},                       // 7 *RST
    {R(kNumber), N, N},              // 8 *SRE
    {N, N, N},                       // 9 *SRE?
    {N, N, N},                       // 10 *STB?
    {N, N, N},                       // 11 *TST?
    {N, N, N},                       // 12 *WAI
    {N, N, N},                       // 13 SYSTem:ERRor[:NEXT]?
    {N, N, N},                       // 14 SYSTem:VERSion?
    {R(kString), N, N},              // 15 SYSTem:INFO?
    {R(kString), R(kString), N},     // 16 SYSTem:INFO
    {R(kString), N, N},              // 17 SYSTem:IO?
    {R(kString), R(kNumber), N},     // 18 SYSTem:IO
    {N, N, N},                       // 19 STATus:OPERation[:EVENt]?
    {N, N, N},                       // 20 STATus:OPERation:CONDition?
    {R(kNumber), N, N},              // 21 STATus:OPERation:ENABle
    {N, N, N},                       // 22 STATus:OPERation:ENABle?
    {N, N, N},                       // 23 STATus:QUEStionable[:EVENt]?
    {N, N, N},                       // 24 STATus:QUEStionable:CONDition?
    {R(kNumber), N, N},              // 25 STATus:QUEStionable:ENABle
    {N, N, N},                       // 26 STATus:QUEStionable:ENABle?
    {N, N, N},                       // 27 STATus:PRESet
    {R(kC1), N, N},                  // 28 INPut#:COUPling
    {N, N, N},                       // 29 INPut#:COUPling?
    {R(kC2), N, N},                  // 30 [SENSe:]VOLTage#[:DC]:RANGe:LOWer
    {N, N, N},                       // 31 [SENSe:]VOLTage#[:DC]:RANGe:LOWer?
    {R(kC2), N, N},                  // 32 [SENSe:]VOLTage#[:DC]:RANGe:OFFSet
    {N, N, N},                       // 33 [SENSe:]VOLTage#[:DC]:RANGe:OFFSet?
    {R(kC2), N, N},                  // 34 [SENSe:]VOLTage#[:DC]:RANGe:PTPeak
    {N, N, N},                       // 35 [SENSe:]VOLTage#[:DC]:RANGe:PTPeak?
    {R(kC2), N, N},                  // 36 [SENSe:]VOLTage#[:DC]:RANGe[:UPPer]
    {N, N, N},                       // 37 [SENSe:]VOLTage#[:DC]:RANGe[:UPPer]?
    {R(kC3), N, N},                  // 38 [SENSe:]SWEep:POINts
    {N, N, N},                       // 39 [SENSe:]SWEep:POINts?
    {R(kC4), N, N},                  // 40 [SENSe:]SWEep:TIME
    {N, N, N},                       // 41 [SENSe:]SWEep:TIME?
    {R(kNumberHz), O(kBool), N},     // 42 [SENSe:]SWEep:RATE
    {N, N, N},                       // 43 [SENSe:]SWEep:RATE?
    {O(kC5), N, N},                  // 44 [SENSe:]DATA?
    {R(kBool), N, N},                // 45 [SENSe:]FUNCtion:CONCurrent
    {N, N, N},                       // 46 [SENSe:]FUNCtion:CONCurrent?
    {R(kC5), N, N},                  // 47 [SENSe:]FUNCtion:OFF
    {N, N, N},                       // 48 [SENSe:]FUNCtion:OFF?
    {R(kC5), N, N},                  // 49 [SENSe:]FUNCtion[:ON]
    {N, N, N},                       // 50 [SENSe:]FUNCtion[:ON]?
    {R(kC5), N, N},                  // 51 [SENSe:]FUNCtion:STATe
    {N, N, N},                       // 52 [SENSe:]FUNCtion:STATe?
    {R(kC6), O(kNumber), N},         // 53 FORMat[:DATA]
    {N, N, N},                       // 54 FORMat[:DATA]?
    {N, N, N},                       // 55 INITiate[:IMMediate][:ALL]
    {N, N, N},                       // 56 ABORt
    {R(kC7), N, N},                  // 57 TRIGger[:SEQuence]:COUPling
    {N, N, N},                       // 58 TRIGger[:SEQuence]:COUPling?
    {R(kC2), N, N},                  // 59 TRIGger[:SEQuence]:LEVel
    {N, N, N},                       // 60 TRIGger[:SEQuence]:LEVel?
    {R(kC8), N, N},                  // 61 TRIGger[:SEQuence]:SLOPe
    {N, N, N},                       // 62 TRIGger[:SEQuence]:SLOPe?
    {R(kC9), N, N},                  // 63 TRIGger[:SEQuence]:SOURce
    {N, N, N},                       // 64 TRIGger[:SEQuence]:SOURce?
    {N, N, N},                       // 65 SYSTem:CAPability?
    {N, N, N},                       // 66 *TRG
    {N, N, N},                       // 67 STOP
    {R(kNumber), R(kNumber), R(kNumber)}, // 68 SYSTem:DATE
    {N, N, N},                       // 69 SYSTem:DATE?
    {R(kNumber), R(kNumber), R(kNumber)}, // 70 SYSTem:TIME
    {N, N, N},                       // 71 SYSTem:TIME?
    {N, N, N},                       // 72 SYSTem:SYNCronize
    {N, N, N},                       // 73 SYSTem:SYNCronize?
    {R(kString), R(kString), N},     // 74 SYSTem:WRITEINFO
    {R(kString), N, N},              // 75 SYSTem:READINFO?
    {N, N, N},                       // 76 SENSe:ENUMerate?
    {N, N, N},                       // 77 SENSe:INIT
    {R(kNumber), R(kNumber), O(kL1)}, // 78 SENSe:INPUT
    {R(kNumber), O(kL1), N},         // 79 SENSe:RANGEID
    {O(kL1), N, N},                  // 80 SENSe:RANGEID?
    {R(kNumber), R(kNumber), O(kL1)}, // 81 SENSe:SCALe
    {R(kNumber), O(kL1), N},         // 82 SENSe:SCALe?
    {R(kNumber), R(kNumber), O(kL1)}, // 83 SENSe:OFFSET
    {R(kNumber), O(kL1), N},         // 84 SENSe:OFFSET?
    {R(kBool), O(kL1), N},           // 85 SENSe:STATE
    {O(kL1), N, N},                  // 86 SENSe:STATE?
    {N, N, N},                       // 87 SENSe:SYNC
    {N, N, N},                       // 88 [ROUTe:]INIT
    {N, N, N},                       // 89 [ROUTe:]INIT:STATe?
    {R(kL3), O(kNumberS), N},        // 90 [ROUTe:]CLOSe
    {N, N, N},                       // 91 [ROUTe:]CLOSE:ALL
    {R(kL3), N, N},                  // 92 [ROUTe:]STATe?
    {N, N, N},                       // 93 [ROUTe:]STATe:ALL?
    {R(kL3), O(kNumberS), N},        // 94 [ROUTe:]OPEN
    {N, N, N},                       // 95 [ROUTe:]OPEN:ALL
    {R(kBool), N, N},                // 96 [ROUTe:]BOOST
    {R(kBool), N, N},                // 97 OUTPut[:STATe]
    {R(kC10), N, N},                 // 98 SOURce:CURRent[:LEVel][:IMMediate][:AMPLitude]
    {R(kC2), N, N},                  // 99 SOURce:VOLTage[:LEVel][:IMMediate][:AMPLitude]
    {R(kNumber), N, N},              // 100 SOURce:CURRENTMAX
    {R(kNumber), N, N},              // 101 SOURce:CURRENTMIN
    {R(kNumber), N, N},              // 102 SOURce:VOLTAGEMAX
    {R(kNumber), N, N},              // 103 SOURce:VOLTAGEMIN
    {R(kNumber), N, N},              // 104 SOURce:POWERMAX
    {R(kNumber), N, N},              // 105 SOURce:POWERLOSSMAX
    {R(kNumber), N, N},              // 106 SOURce:MARGINMIN
    {R(kNumber), N, N},              // 107 SOURce:MARGIN
    {N, N, N},                       // 108 SOURce:DOAUTOSETUP
    {R(kC11), N, N},                 // 109 SOURce:MOde
    {R(kBool), N, N},                // 110 SOURce:OUTPUT
    {R(kNumber), N, N},              // 111 SOURce:POLARITY
    {N, N, N},                       // 112 SOURce:READY?
    {O(kNumber), N, N},              // 113 SOURce:FLAGS?
    {R(kNumber), N, N},              // 114 SOURce:IO
    {R(kNumber), N, N},              // 115 SOURce:IO?
    {R(kNumber), N, N},              // 116 SOURce:RAWIO?
    {N, N, N},                       // 117 SOURce:OFF
    {N, N, N},                       // 118 SOURce:ON
    {N, N, N},                       // 119 SOURce:WAITFORAUTOSETUP
    {N, N, N},
};

// Searched in order. "M" is milli and "MA" mega, except MHZ (megahertz) and
// MOHM/MR (megohm); MA alone is milliampere.
const ScpiUnitSuffix scpi_unit_suffixes[] = {
    {"NV", SCPI_UNIT_VOLT, -9}, {"UV", SCPI_UNIT_VOLT, -6}, {"MV", SCPI_UNIT_VOLT, -3},
    {"V", SCPI_UNIT_VOLT, 0}, {"KV", SCPI_UNIT_VOLT, 3}, {"MAV", SCPI_UNIT_VOLT, 6},
    {"NA", SCPI_UNIT_AMPERE, -9}, {"UA", SCPI_UNIT_AMPERE, -6}, {"MA", SCPI_UNIT_AMPERE, -3},
    {"A", SCPI_UNIT_AMPERE, 0},
    {"UR", SCPI_UNIT_OHM, -6}, {"UOHM", SCPI_UNIT_OHM, -6}, {"R", SCPI_UNIT_OHM, 0},
    {"OHM", SCPI_UNIT_OHM, 0}, {"KR", SCPI_UNIT_OHM, 3}, {"KOHM", SCPI_UNIT_OHM, 3},
    {"MR", SCPI_UNIT_OHM, 6}, {"MAR", SCPI_UNIT_OHM, 6}, {"MOHM", SCPI_UNIT_OHM, 6},
    {"MAOHM", SCPI_UNIT_OHM, 6}, {"GR", SCPI_UNIT_OHM, 9}, {"GOHM", SCPI_UNIT_OHM, 9},
    {"NW", SCPI_UNIT_WATT, -9}, {"UW", SCPI_UNIT_WATT, -6}, {"MW", SCPI_UNIT_WATT, -3},
    {"W", SCPI_UNIT_WATT, 0}, {"KW", SCPI_UNIT_WATT, 3}, {"MAW", SCPI_UNIT_WATT, 6},
    {"GW", SCPI_UNIT_WATT, 9},
    {"DBNW", SCPI_UNIT_DECIBEL_WATT, -9}, {"DBUW", SCPI_UNIT_DECIBEL_WATT, -6},
    {"DBM", SCPI_UNIT_DECIBEL_WATT, -3}, {"DBMW", SCPI_UNIT_DECIBEL_WATT, -3},
    {"DBW", SCPI_UNIT_DECIBEL_WATT, 0},
    {"UJ", SCPI_UNIT_JOULE, -6}, {"MJ", SCPI_UNIT_JOULE, -3}, {"J", SCPI_UNIT_JOULE, 0},
    {"KJ", SCPI_UNIT_JOULE, 3},
    {"PF", SCPI_UNIT_FARAD, -12}, {"NF", SCPI_UNIT_FARAD, -9}, {"UF", SCPI_UNIT_FARAD, -6},
    {"MF", SCPI_UNIT_FARAD, -3}, {"F", SCPI_UNIT_FARAD, 0},
    {"UH", SCPI_UNIT_HENRY, -6}, {"MH", SCPI_UNIT_HENRY, -3}, {"H", SCPI_UNIT_HENRY, 0},
    {"HZ", SCPI_UNIT_HERTZ, 0}, {"KHZ", SCPI_UNIT_HERTZ, 3}, {"MHZ", SCPI_UNIT_HERTZ, 6},
    {"MAHZ", SCPI_UNIT_HERTZ, 6}, {"GHZ", SCPI_UNIT_HERTZ, 9},
    {"PS", SCPI_UNIT_SECOND, -12}, {"NS", SCPI_UNIT_SECOND, -9}, {"US", SCPI_UNIT_SECOND, -6},
    {"MS", SCPI_UNIT_SECOND, -3}, {"S", SCPI_UNIT_SECOND, 0},
    {"K", SCPI_UNIT_KELVIN, 0},
    {"CEL", SCPI_UNIT_CELSIUS, 0},
    {"FAR", SCPI_UNIT_FAHRENHEIT, 0},
    {"", SCPI_UNIT_NONE, 0},
};

namespace {

// Ties a code to its text by value and not by position, so rows may stand in any order except for
// the last one.
struct ScpiErrorRow {
    uint8_t code;
    // Points to a string literal, so scpi_error_text can hand it out without a copy or an owner.
    const char* text;
};

// Searched by code; the last row answers for every code not listed.
constexpr ScpiErrorRow kErrors[] = {
    {SCPI_ERR_NONE, " No error"},
    {SCPI_ERR_TOO_MANY_NUM_SUF, "DESIGN ERROR: Too many numeric suffices in Command Spec"},
    {SCPI_ERR_NO_COMMAND, "No Input Command to parse"},
    {SCPI_ERR_NUM_SUF_INVALID, "Numeric suffix is invalid value"},
    {SCPI_ERR_INVALID_VALUE, "Invalid value in numeric or channel list, e.g. out of range"},
    {SCPI_ERR_INVALID_DIMS, "Invalid number of dimensions in a channel list"},
    {SCPI_ERR_PARAM_OVERFLOW, "Parameter of type Numeric Value overflowed its storage"},
    {SCPI_ERR_PARAM_UNITS, "Wrong units for parameter"},
    {SCPI_ERR_PARAM_TYPE, "Wrong type of parameter(s)"},
    {SCPI_ERR_PARAM_COUNT, "Wrong number of parameters"},
    {SCPI_ERR_UNMATCHED_QUOTE, "Unmatched quotation mark (single/double) in parameters"},
    {SCPI_ERR_UNMATCHED_BRACKET, "Unmatched bracket"},
    {SCPI_ERR_INVALID_CMD, "Command keywords were not recognized"},
    {SCPI_ERR_MESSAGE_TOO_LONG, "Program message too long (more than 255 characters)"},
    {SCPI_ERR_LINE_TOO_LONG, "Input line too long"},
    {SCPI_ERR_NOT_IMPLEMENTED, "Command not implemented"},
    {SCPI_ERR_COMMAND_FAILED, "Command failed"},
    {SCPI_ERR_NO_REPLY, "Query produced no reply"},
    {SCPI_ERR_REPLY_TOO_LONG, "Reply too long"},
    {SCPI_ERR_QUEUE_OVERFLOW, "Error queue overflow"},
    {SCPI_ERR_FILE_WRITE, "Board information file not written"},
    {SCPI_ERR_EEPROM_WRITE, "Board EEPROM not written"},
    {SCPI_ERR_MEASURING, "Refused while a measurement runs"},
    {SCPI_ERR_LIMITS, "Transmitter limits not valid"},
    {SCPI_ERR_NOT_SUPPORTED, "Not supported"},
    {SCPI_ERR_UNKNOWN_LINE, "Unknown I/O line"},
    {SCPI_ERR_HOLD_TIME, "Value out of range"},
    {SCPI_ERR_NO_ENTRY, "No entry in list to retrieve (number list or channel list)"},
    {SCPI_ERR_TOO_MANY_DIMS, "Too many dimensions in entry to be returned in parameters"},
    {SCPI_ERR_NUM_PARAM_INVALID, "Numeric parameter not in valid range"},
    {SCPI_ERR_UNDEFINED, "Undefined error"},
};

}  // namespace

// Never returns null, and the caller must not free the result. The text has static lifetime, so
// the pointer may be stored.
const char* scpi_error_text(uint8_t code)
{
    // A linear search in which the first match wins; a second row with the same code would never
    // be reached.
    for (const ScpiErrorRow& row : kErrors)
        if (row.code == code)
            return row.text;
    // The index comes from the array size: 31 rows give 30, the SCPI_ERR_UNDEFINED row. A new row
    // has to go above it, or its text would be given for unknown codes.
    return kErrors[sizeof kErrors / sizeof kErrors[0] - 1].text;
}

}  // namespace korvalin
