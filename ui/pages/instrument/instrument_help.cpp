/*
 * Builds the guidance lists of four instrument pages, each call returning a new list by value with
 * no shared state. An item holds a title, a text and a picture name in that order, with an empty
 * wxString where there is no picture. The texts are literals and do not pass through the string
 * table, so they stay in English.
 */
#include "ui/pages/instrument/instrument_help.h"

#include "ui/kit/art_ids.h"

namespace korvalin {

// The 12.0 V limit is wording for the operator; nothing here compares a voltage with it.
HelpItems PowerHelpItems()
{
    return {
        {"Power Source",
         "Shows data relating to the health of the internal and external power sources plus the internal "
         "temperature of the instrument. The bracketed values show maxima and minima since the last power on.",
         wxString(zelART_HELP_BATTERY_STATUS_ICONS)},
        {"TIP",
         "Do not go on using a lead-acid battery once its voltage at rest, as shown here, has fallen below 12.0 V: "
         "discharging it further shortens its life and can give bad data.",
         wxString()},
    };
}

// The line breaks belong to one text, so both kinds of storage stay in a single item under one
// title.
HelpItems StorageHelpItems()
{
    return {
        {"Storage",
         "Displays the status of the internal memory cards.\n- Internal Data Storage: refers to the SD card which is "
         "accessible from the end panel of the instrument.\n- Internal System Storage: refers to a small internal "
         "memory card which contains the operating system and instrument software.",
         wxString()},
        {"TIP",
         "If both lines show the same values, the SD card is not installed or has become unseated. Check the SD Card "
         "port on the end panel of the instrument.",
         wxString()},
    };
}

HelpItems CalibrationHelpItems()
{
    return {
        {"Calibration",
         "This screen is used only by engineers at one of the authorised service centres of the instrument's "
         "maker.",
         wxString()},
    };
}

// The text says what the page shows and which keys scroll it, so it has to change along with the
// page.
HelpItems RelayBoardHelpItems()
{
    return {
        {"Electrode Switch",
         "Shows the status of all relays on each board within the switch matrix: \"0\" marks a relay in the open "
         "state, \"1\" a relay in the closed state.",
         wxString()},
        {"TIP", "Hold Shift + Up  Arrow or Shift + Down Arrow to scroll the screen up and down.", wxString()},
    };
}

} // namespace korvalin
