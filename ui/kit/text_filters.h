#ifndef KORVALIN_UI_KIT_TEXT_FILTERS_H
#define KORVALIN_UI_KIT_TEXT_FILTERS_H

// The text filters of the kit's edit fields. The library's own text validator
// answers a rejected text with a native message box, which the keypad cannot
// operate (and which blocks an unattended run); these reject quietly, so the
// keyboard or dialog that asked simply stays open for correction.

#include <wx/valtext.h>

namespace korvalin {

class QuietTextValidator : public wxTextValidator {
public:
    explicit QuietTextValidator(long style);
    QuietTextValidator(const QuietTextValidator& other);

    wxObject* Clone() const override { return new QuietTextValidator(*this); }
    // True when the field's text passes the filter; never shows anything.
    bool Validate(wxWindow* parent) override;
};

// What a text row accepts: what the on-screen keyboard types (letters, digits,
// blank, "-", ".", "!").
QuietTextValidator TextRowValidator();
// What a number field accepts: the library's numeric filter.
QuietTextValidator NumericValidator();

} // namespace korvalin

#endif
