/*
 * Checks a field's text against a wxTextValidator filter and hands back just the verdict, leaving
 * any reaction to the caller; the two factory functions differ in the filter they set up.
 */
#include "ui/kit/text_filters.h"

#include <wx/textentry.h>
#include <wx/window.h>

namespace korvalin {

QuietTextValidator::QuietTextValidator(long style) : wxTextValidator(style) {}

QuietTextValidator::QuietTextValidator(const QuietTextValidator& other) : wxTextValidator(other) {}

bool QuietTextValidator::Validate(wxWindow*)
{
    // A disabled field is not checked, as the library does.
    if (!m_validatorWindow || !m_validatorWindow->IsEnabled())
        return true;
    wxTextEntry* entry = GetTextEntry();
    if (!entry)
        return false;
    // IsValid returns the error message for the text, so an empty message means that it passed.
    return IsValid(entry->GetValue()).empty();
}

QuietTextValidator TextRowValidator()
{
    QuietTextValidator v(wxFILTER_ALPHANUMERIC | wxFILTER_INCLUDE_CHAR_LIST);
    v.SetCharIncludes(wxT(" -.!"));
    return v;
}

QuietTextValidator NumericValidator()
{
    return QuietTextValidator(wxFILTER_NUMERIC);
}

} // namespace korvalin
