/*
 * Builds the help for the settings rows as lists of items, each with a title, a text and at most
 * one picture. Apart from the load/save text, the list is picked by a number: a row position, a
 * topic or a window id, depending on the page. The lists are built anew and returned by value, so
 * calls share no state. A number without guidance gives an empty list. The order of the items is
 * the reading order, the setting first and its tip after it. Nothing ties the numbers to the rows
 * at compile time, so they have to be changed together.
 */
#include "ui/pages/settings/settings_help.h"

#include "ui/kit/art_ids.h"

namespace korvalin {

namespace {

// Fills a HelpItem in field order: title, text, picture. The picture is an art id given as a
// string, and leaving it out means no picture. The text is stored without any formatting, so a per
// cent sign, as in "1 %", is written once and not doubled.
HelpItem Item(const char* title, const char* text, const char* picture = nullptr)
{
    // The null test comes before the conversion, so an item without a picture holds an empty
    // wxString and a null pointer is not handed to the string constructor.
    return {title, text, picture ? wxString(picture) : wxString()};
}

// Shared by the tips for the maximum current and the maximum power, so a change here alters both.
// Adjacent literals are joined without a separator, which is why the first piece ends in a space;
// without it the text would read "willcause".
const char kBatteryTip[] = "Running measurements with all values set to their maximum is often unnecessary and will "
                           "cause the external battery to drain down very quickly.";

} // namespace

// Topics are row positions counted from 0, so a row inserted or moved on the page shifts the case
// numbers of the rows after it. A negative topic or one above 10 ends in the default case.
HelpItems ReceiverHelpItems(int topic)
{
    switch (topic) {
    case 0:
        // SP is explained in the first item, while the three injecting modes each get an item and
        // a picture of their own. A stack differs between them: four pulses for RES, but two
        // pulses and two off periods for RES, IP.
        return {
            Item("Measure Mode", "Selects which type of measurement is to be taken. SP only records voltage, with no "
                                 "current injection. The other modes are described below."),
            Item("RES",
                 "Current is injected into the ground and the voltage is measured to calculate the apparent "
                 "resistivity. One stack is two positive and two negative current pulses.",
                 zelART_HELP_RES_STACK),
            Item("RES, IP",
                 "Current is injected and the voltage is measured for the apparent resistivity; then the current is "
                 "switched off and the voltage decay is measured for the apparent chargeability. One stack is one "
                 "positive and one negative current pulse plus two off periods.",
                 zelART_HELP_RES_IP50_STACK),
            Item("RES, IP100%",
                 "The chargeability is calculated from the changeover between the current pulses. The number of "
                 "alternating pulses is set by the operator.",
                 zelART_HELP_RES_IP100_PULSES),
        };
    case 1:
        // The minimum works together with cases 2 and 4. With a minimum of 2 and a maximum of 5,
        // two stacks are measured in any case, and up to three more follow while the error limit
        // is not met.
        return {
            Item("Minimum # of Stacks",
                 "Applies to the SP, RES and RES, IP modes and forces a minimum number of repeated measuring cycles. "
                 "Use it together with the maximum number of stacks and the error limit."),
            Item("TIP", "A value of 1 is recommended: the instrument assesses the deviation within one stack."),
        };
    case 2:
        return {
            Item("Maximum # of Stacks",
                 "The cut-off at which the instrument stops adding stacks while trying to reach the error limit."),
            Item("TIP", "The instrument automatically stops adding stacks when data quality drops below the Error "
                        "Limit so having an upper limit of 3-5 for example will not impact measurement time in good "
                        "conditions."),
        };
    case 3:
        // This count applies to RES, IP100% in place of the stack counts of cases 1 and 2. It is
        // fixed, so the error limit of case 4 does not shorten the run.
        return {
            Item("# of Current Pulses",
                 "Applies to the RES, IP100% mode and sets the number of alternating current pulses. Resistivity is "
                 "taken during the acquisition time and IP during the delay time."),
            Item("TIP", "The number of pulses can be set between 3 and 6, and it will always use that number of "
                        "pulses regardless of error."),
        };
    case 4:
        // The data quality is a deviation here, so a lower figure is better and falling below the
        // limit ends the stacking. With a mean of 200 mV and a standard deviation of 2 mV the
        // coefficient is 2 / 200 = 1 %, the recommended limit.
        return {
            Item("Error Limit", "Stacking stops when the data quality falls below this limit; otherwise it continues "
                                "up to the maximum number of stacks."),
            Item("TIP", "The limit uses the variation coefficient: the standard deviation of the measured voltage "
                        "divided by its mean. 1 % is recommended."),
        };
    case 5:
        // The delay and the acquisition time of case 6 follow each other within the current-on
        // time, so the two texts have to agree. With a delay of 0.3 s and an acquisition time of
        // 0.5 s, the voltage is averaged from 0.3 s to 0.8 s after the current is switched on.
        return {
            Item("Delay Time",
                 "The delay is the first part of the current-on time, followed by the acquisition time. A longer "
                 "delay keeps IP effects out of the voltage used for the resistivity.",
                 zelART_HELP_RECEIVER_DELAY_TIME),
            Item("TIP", "0.3s is a typical minimum value and should be lengthened when undertaking IP surveys where the "
                        "ground voltage is expected to be slow to reach a stable maximum."),
        };
    case 6:
        return {
            Item("Acq. Time", "The part of the current-on time over which the voltage is averaged.",
                 zelART_HELP_RECEIVER_ACQ_TIME),
            Item("TIP", "A longer acquisition time helps in noisy places, but more stacks are often better, since "
                        "stacks are added only when needed."),
        };
    case 7:
        // Only the number of windows is explained here. Their lengths, the delay before them and
        // the minimum off time have their texts in IPWindowHelpItems.
        return {
            Item("Number of IP Windows", "Voltage decays are recorded across ever-lengthening time windows and this "
                                         "defines how many will be used by the instrument.",
                 zelART_HELP_IP_WINDOW),
            Item("TIP", "The pre-loaded values from the Load/Save settings tab can be very useful here."),
        };
    case 8:
        return {
            Item("Record Full Waveform",
                 "Besides the averaged values, the output voltage and current and the input voltages are recorded "
                 "over the whole measuring cycle.",
                 zelART_HELP_FULL_WAVEFORM),
            Item("TIP", "This option does not increase measurement time but it does create bigger project files"),
        };
    case 9:
        // Both recommended rates give 20 samples per powerline period: 1000 / 50 and 1200 / 60.
        // Which of the two applies depends on the frequency chosen in case 10.
        return {
            Item("Sample Rate", "How often the output current and voltage and the input voltages are sampled, for "
                                "the averaged values and for the full waveform."),
            Item("TIP", "For most users 1000/1200Hz is sufficient; the first number is the rate used in 50Hz regions "
                        "and the second is used for 60Hz regions."),
        };
    case 10:
        // The picture is given to the tip and not to the setting, so that it stands with the
        // sentence about the web pages.
        return {
            Item("Powerline Frequency", "Select the powerline frequency to match the region in which the survey is "
                                        "being undertaken (either 50Hz or 60Hz)."),
            Item("TIP", "The maker's resource web pages list the powerline frequency of every country.",
                 zelART_HELP_POWERLINE_FREQ_QR),
        };
    default:
        return {};
    }
}

// Keyed by window id and not by position, because the transmitter page adds some rows only for
// certain transmitters and positions can then shift. The literals have to match the ids of the
// page's rows; an id changed there but not here leaves that row without help and raises no error.
// The order of the cases has no effect.
HelpItems TransmitterHelpItems(int rowId)
{
    switch (rowId) {
    case 8693:
        // The minimum is a warning level and the maximum in the next case a real limit. With a
        // minimum of 50 mA, a current of 30 mA is not raised but brings up the warning.
        return {
            Item("Minimum Current",
                 "This does not force the current, which follows from the ground and the maximum settings, but sets "
                 "the level below which a low-current warning is shown."),
            Item("TIP", "Too high a value gives more current warnings. In IP surveys the limit helps to check that "
                        "enough charging current flows."),
        };
    case 8694:
        return {Item("Maximum Current", "This limits the output current from the instrument."),
                Item("TIP", kBatteryTip)};
    case 8703:
        // The power limit can take effect before the current or voltage limit does: at 400 V, a
        // limit of 200 W holds the current to 200 / 400 = 0.5 A.
        return {Item("Maximum Power", "Allows the instrument output to be limited by power rather than just the "
                                      "current or voltage. Power is equal to Voltage x Current"),
                Item("TIP", kBatteryTip)};
    case 8707:
        return {Item("Maximum Output Voltage", "This limits the output voltage from the instrument."),
                Item("TIP", "The voltage is usually kept high, because it is what drives the current through the "
                            "ground.")};
    case 8692:
        return {Item("Electrode Test",
                     "The test measures the contact resistance of each electrode before the measurement."),
                Item("TIP", "The electrodes are tested one by one, with the focus-one method, as soon as a "
                            "measurement starts; the results appear in the Electrodes tab of the Measure page.")};
    case 8712:
        // Bad and Fail split the contact resistance into three classes. With Bad at 10 kOhm and
        // Fail at 300 kOhm, an electrode of 5 kOhm passes, one of 50 kOhm is Bad and pauses the
        // instrument, and one of 400 kOhm is Fail. Keep this text in agreement with case 8713.
        return {Item("Bad Electrode",
                     "Together with Fail Electrode this sets the classification thresholds. Electrodes below Bad "
                     "pass and let the measurement start automatically; any Bad electrode pauses the instrument for "
                     "review."),
                Item("TIP", "Start at the minimum, and improve and retest the electrodes that do not pass.")};
    case 8713:
        return {Item("Fail Electrode",
                     "The Fail threshold identifies electrodes that are not connected or have a severe fault."),
                Item("TIP", "300kOhm is a good level for finding connection problems. Check the placement, the "
                            "connection and the continuity of the cable.")};
    case 8714:
        return {Item("Electrode Test Current", "Defines how much current is used during the electrode tests."),
                Item("TIP", "No need to change this value; higher limits will just use up power unnecessarily.")};
    case 8706:
        // With 200 V at the start of the cycle and a margin of 10 %, the output may move between
        // 180 V and 220 V before the warning comes.
        return {Item("Load Variation Margin",
                     "The instrument keeps the current constant by changing the output voltage. The margin is how "
                     "far that voltage may move from its value at the start of the cycle before a warning is "
                     "given."),
                Item("TIP", "Use 10 % unless an instrument message says otherwise: a larger margin lowers the usable "
                            "range of the output voltage.",
                     zelART_HELP_LOAD_VARIATION_MARGIN)};
    // The power-loss row ends here, as does the id of a window that is not a row of the page.
    default:
        return {};
    }
}

// The topics of all the IP windows share one text, so ranges are compared here instead of listing
// a case for each window.
HelpItems IPWindowHelpItems(int topic)
{
    // The minimum can lengthen the off time but cannot cut the windows short. If the windows add
    // up to 1.2 s, a minimum of 3 s gives 3 s off, while a minimum of 1 s still gives 1.2 s.
    if (topic == 0)
        return {Item("IP Minimum Off Time",
                     "In traditional IP surveys the ground must discharge before the next pulse. This setting "
                     "defines a custom off period, which can be much longer than the on period, without making the "
                     "IP windows span all of it.",
                     zelART_HELP_IP_MINIMUM_OFF_TIME),
                Item("TIP", "The actual current-off time is the longer of the sum of all IP windows and the IP "
                            "Minimum Off Time.")};
    if (topic == 1)
        return {Item("IP Delay Time",
                     "A short noise spike follows the switching of the current. The IP measurement begins after this "
                     "delay, so that the spike has passed.",
                     zelART_HELP_IP_DELAY_TIME),
                Item("TIP", "0.01 s is normally enough. Lengthen the delay to 0.02 s when the chargeability column "
                            "of the resistivity results is dominated by negative values.")};
    // Both ends are included, which makes 21 windows; topic 23 already gives the empty list. The
    // upper bound has to grow if the page gets more windows. Powerline noise cancels over whole
    // periods, for example in windows of 0.02 s or 0.04 s at 50Hz.
    if (topic >= 2 && topic <= 22)
        return {Item("Integration Time for IP Window",
                     "IP values integrate the measured voltage over a series of windows. The windows should lengthen "
                     "further into the decay and have lengths that cancel the powerline noise."),
                Item("TIP", "IP windows can be loaded from the Load/Save Settings tab.")};
    return {};
}

// The numbering has gaps: topics 0, 1, 4, 5 and 10 to 12 have no case and give an empty list.
HelpItems BoreholelogHelpItems(int topic)
{
    switch (topic) {
    case 2:
        // Temperature and self potential are advised for the way down, the resistivity modes below
        // for the way up. The moving sonde stirs the fluid and injected current leaves residual
        // voltages, so these two readings suffer if they come later.
        return {Item("Temperature", "Choose whether to make temperature measurements and whether they will be done on "
                                    "the downward or upward movement of the sonde."),
                Item("TIP", "It is best to record temperature on the downward leg of the measurement to minimise "
                            "stirring of the fluid and provide a more reliable measurement.")};
    case 3:
        return {Item("Self Potential",
                     "Choose whether to measure self potential and whether on the downward or upward movement of the "
                     "sonde. Self potential is a voltage measured with no current injected."),
                Item("TIP", "Record SP on the downward leg, before any current has passed through the fluid, to "
                            "avoid residual voltages.")};
    case 6:
        // The line break is part of the tip and puts the advice on direction on a line of its own,
        // as in the two cases that follow.
        return {Item("Short Normal", "Choose whether to make short normal measurements and whether they should be done "
                                     "on the downward or upward movement of the sonde.",
                     zelART_HELP_SHORT_NORMAL),
                Item("TIP", "Short normal gives the resistivity of the surrounding material in detail.\nIt is "
                            "usually measured on the upward journey.")};
    case 7:
        return {Item("Long Normal", "Choose whether to make long normal measurements and whether they should be done on "
                                    "the downward or upward movement of the sonde.",
                     zelART_HELP_LONG_NORMAL),
                Item("TIP", "Long normal measures the resistivity of the surrounding material.\nIt is usually "
                            "measured on the upward journey.")};
    case 8:
        return {Item("Long Lateral", "Choose whether to make long lateral measurements and whether they should be done "
                                     "on the downward or upward movement of the sonde.",
                     zelART_HELP_LONG_LATERAL),
                Item("TIP", "Long lateral measures the resistivity of material further from the borehole.\nIt is "
                            "usually measured on the upward journey.")};
    case 9:
        // An item holds one picture, so the two equations need an item each. The items with an
        // empty title carry on the TDS section above them, and the last one explains the symbols
        // of the equations, so the order must be kept.
        return {Item("Fluid Resistivity", "Choose whether to measure the resistivity of the borehole fluid; it is "
                                          "normally measured on the upward journey."),
                Item("TIP", "Fluid resistivity can be combined with temperature to calculate a value for TDS (total "
                            "dissolved solids) which is a measure of water quality:"),
                Item("TDS Calculations", "The TDS estimation for an average of natural ground water values is related "
                                         "to the measured resistivity at a specific temperature:",
                     zelART_HELP_TDS_EQUATION1),
                Item("", "The resistivity is first converted to a standard temperature by the equations shown.",
                     zelART_HELP_TDS_EQUATION2),
                Item("", "T is the fluid temperature (5 to 50 degrees) and pT the fluid resistivity measured at T.")};
    case 13:
        // With a minimum interval of 0.5 m, a multiplier of 2 gives a reading every 1 m and a
        // multiplier of 4 one every 2 m. The interval itself comes from the task and is not
        // changed here.
        return {Item("Step Down: Interval Multiplier", "This allows a different density of measurements to be taken on "
                                                       "the downward and upward journeys of the logging device."),
                Item("TIP",
                     "The minimum measurement interval entered when the task is created is multiplied by 1, 2 or 4, "
                     "collecting all, half or a quarter of the data points. The figure shows the sonde positions.",
                     zelART_HELP_BOREHOLE_STEP_DOWN)};
    case 14:
        // The upward run has its own multiplier, so the two runs can differ: with 1 down and 4 up,
        // 100 positions give about 100 readings on the way down and 25 on the way up.
        return {Item("Step Up: Interval Multiplier", "This allows a different density of measurements to be taken on "
                                                     "the upward and downward journeys of the logging device."),
                Item("TIP",
                     "The minimum measurement interval entered when the task is created is multiplied by 1, 2 or 4 on "
                     "the upward run, collecting all, half or a quarter of the data points. The figure shows the "
                     "sonde positions.",
                     zelART_HELP_BOREHOLE_STEP_UP)};
    default:
        return {};
    }
}

// Takes no topic, because the load, save and delete rows share this one item.
HelpItems LoadSaveHelpItems()
{
    return {Item("Load/Save Settings",
                 "These options load, create and manage sets of predefined values that are entered into the other "
                 "settings tabs. An initial selection of settings files can be fetched from the maker's resource web "
                 "pages, reachable through the QR code of the welcome page.")};
}

} // namespace korvalin
