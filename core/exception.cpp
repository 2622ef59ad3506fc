/*
 * Builds the thrown failure records. Each derived constructor passes a source, numbers and a text
 * to the Exception base, which prints them at once through wxLogError. The row in the measuring
 * log is a separate step, made when AddToLog is called on the record.
 */
#include "core/exception.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <wx/log.h>

#undef wxLOG_COMPONENT
#define wxLOG_COMPONENT "core/exception"

namespace korvalin {

namespace {

const char* BaseName(const char* file)
{
    if (!file)
        return "";
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

} // namespace

Exception::Exception(int sourceType_, int value_, int code_, const wxString& text_)
    : sourceType(sourceType_), value(value_), code(code_), text(text_), logged(false)
{
    wxLogError("***Exception*** %s 0x%04x", text, static_cast<unsigned>(code));
}

void Exception::AddToLog()
{
    if (logged)
        return;
    // Set before the sink runs, so a sink that throws is not tried again for this record. A copy
    // made earlier keeps its own flag.
    logged = true;
    if (ExceptionLogSink sink = g_exceptionLogSinkSeam.Get())
        sink(sourceType, text);
}

// The base constructor runs first, so two lines are printed: the operator's text, then the one
// with the bare file name, such as exception.cpp for core/exception.cpp.
SoftwareException::SoftwareException(const char* file_, int line_, std::uint8_t flag_, const char* message)
    : Exception(kSourceInstrument, 0, 0, GetStr(strid::SOFTWARE_ERROR_TEXT)),
      line(line_),
      file(file_),
      flag(flag_)
{
    wxLogError("***Software Exception*** FILE:%s LINE:%d %s", BaseName(file), line, message ? message : "");
}

wxString CardFaultText(CardFault fault)
{
    switch (fault) {
    case CardFault::kNone: return wxString();
    case CardFault::kFull: return GetStr(strid::DATA_CARD_FULL_STOPPED);
    case CardFault::kReadOnly: return GetStr(strid::DATA_CARD_READ_ONLY_STOPPED);
    case CardFault::kMissing: return GetStr(strid::DATA_CARD_MISSING_STOPPED);
    case CardFault::kOther: break;
    }
    // Reached by kOther and by a value outside the enumeration.
    return GetStr(strid::DATA_CARD_WRITE_FAILED_STOPPED);
}

// The text is made from the parameter because the member fault is not yet set while the base is
// constructed.
DataCardFailure::DataCardFailure(CardFault fault_)
    : Exception(kSourceError, 0, 0, CardFaultText(fault_)), fault(fault_)
{
}

ExtenderMissingException::ExtenderMissingException(int count, int expected)
    : Exception(kSourceSwitch, 0, 0,
                FormatStr(strid::EXTENDER_MISSING, "count", wxString::Format("%d", count), "expected",
                          wxString::Format("%d", expected)))
{
}

ExtenderBatteryCriticalException::ExtenderBatteryCriticalException(int address, int percent)
    : Exception(kSourceSwitch, address, 0,
                wxString::Format("%s %d: %d%%", GetStr(strid::EXTENDER_BATTERY_CRITICAL), address, percent))
{
}

ExtenderBatteryLowException::ExtenderBatteryLowException(const wxString& text)
    : Exception(kSourceSwitch, 0, 0, text)
{
}

} // namespace korvalin
