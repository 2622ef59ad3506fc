#include "core/exception.h"

#include <cstdio>

namespace korvalin {

Exception::Exception(int sourceType_, int value_, int code_, const wxString& text_)
    : sourceType(sourceType_), value(value_), code(code_), text(text_), logged(false)
{
    std::fprintf(stderr, "***Exception*** %s 0x%04x\n", static_cast<const char*>(text.mb_str()),
                 static_cast<unsigned>(code));
}

} // namespace korvalin
