#include "core/exception.h"

#include "core/str_ids.h"
#include "core/str_mgr.h"

#include <atomic>
#include <cstdio>

namespace korvalin {

namespace {

wxString SoftwareExceptionText(const char* file, int line, const char* message)
{
    wxString text = wxT("Software exception: ");
    text << wxString(file ? file : "", wxConvLibc) << wxT(":") << line << wxT(":")
         << wxString(message ? message : "", wxConvLibc);
    return text;
}

} // namespace

Exception::Exception(int sourceType_, int value_, int code_, const wxString& text_)
    : sourceType(sourceType_), value(value_), code(code_), text(text_), logged(false)
{
    std::fprintf(stderr, "***Exception*** %s 0x%04x\n", static_cast<const char*>(text.mb_str()),
                 static_cast<unsigned>(code));
}

void Exception::AddToLog()
{
    if (logged)
        return;
    logged = true;
    if (ExceptionLogSink sink = g_exceptionLogSinkSeam.Get())
        sink(sourceType, text);
}

SoftwareException::SoftwareException(const char* file_, int line_, std::uint8_t flag_, const char* message)
    : Exception(kSourceInstrument, 0, 0, SoftwareExceptionText(file_, line_, message)),
      line(line_),
      file(file_),
      flag(flag_)
{
    std::fprintf(stderr, "***Software Exception*** FILE:%s LINE:%d\n", file ? file : "", line);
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
