/*
 * Translates a status word into an exception by testing its fault bits in a fixed order, one
 * function per protocol version. The first match throws and ends the check, so the order of the
 * tests is the ranking of the faults. InstallTxStatusDecoding places both functions in the link's
 * seams, and RemoveTxStatusDecoding empties them.
 */
#include "devices/tx_status.h"

namespace korvalin {

// Bit 0x1 raises nothing and is left to the caller: a masked 0x205 returns 0x1, an unmasked one
// returns 0x205. The exception code holds the 0x103 bits in both modes.
std::uint32_t CheckTxStatusV4(std::uint32_t s, bool masked)
{
    const std::uint32_t c = masked ? s & 0x103u : s;
    const int code = static_cast<int>(c & 0x103u);
    if (s & 0x2u)
        throw EmergencyStop(kSourceTransmitter, 0, code, "Emergency stop");
    if (s & 0x100u)
        throw InternalSensorError(kSourceTransmitter, 0, code, "Internal 12V power activation failed.");
    return c;
}

// With several bits set the earliest test wins, but the code still carries the whole tested word:
// 0x44 throws PowerSourceLow with code 0x44, not HighPowerLoss.
std::uint32_t CheckTxStatusV5(std::uint32_t s, bool masked)
{
    // Masked: bits 16, 17 and 19-31 are dropped, bit 18 (no contact) is kept.
    const std::uint32_t c = masked ? s & 0x4FFFFu : s;
    const int code = static_cast<int>(c);
    const int src = kSourceTransmitter;
    if (c & 0x2u)
        throw EmergencyStop(src, 0, code, "Safety Switch Stop.");
    if (c & 0x1u)
        throw InternalSensorError(src, 0, code, "Transmitter inhibited by hardware safety signal from main cpu board.");
    if (c & 0x80u)
        throw InternalSensorError(src, 0, code, "Internal 12V power activation failed.");
    if (c & 0x10u)
        throw Overheat(src, 0, code, "Transmitter high temperature(overheat).");
    if (c & 0x4u)
        throw PowerSourceLow(src, 0, code, "No output voltage from main DC/DC");
    if (c & 0x8u)
        throw PowerSourceLowCapacity(src, 0, code,
                                     "Low input power voltage (<9.8V)\nTry to use less max power or\n"
                                     "consider to replace or charge your battery");
    if (c & 0x20u)
        throw NotStableTransmission(src, 0, code,
                                    "Current transmission not stable.\nTry to increase 'Load variation margin'");
    if (c & 0x40000u)
        throw NoContact(src, 0, code, "Load resistance too high or No contact?");
    // Reached only with masked false, since the mask clears both of these bits.
    if (c & 0x30000u)
        throw BadParameter(src, 0, code,
                           "Transmitter received invalid command or command with parameters out of range.");
    if (c & 0x40u)
        throw HighPowerLoss(src, 0, code,
                            "Transmitter stopped due to unexpected high power loss. Probable causes: A sudden "
                            "drop in resistance or a highly inductive load. Try to increase 'Load variation "
                            "margin' or reduce the maximum current.");
    // Catches counted bits without a test of their own, such as 0x100. Bit 0x20 can be absent from
    // this mask because it has already thrown above.
    if (c & 0x4FFDFu)
        throw TxChannelException(src, 0, code, "Transmitter stopped due to unexpected error.");
    // Returns the word as received, so bits dropped by the mask still reach the caller: a masked
    // 0x80000 comes back as 0x80000.
    return s;
}

void InstallTxStatusDecoding()
{
    g_txStatusCheckerV4Seam.Set(&CheckTxStatusV4);
    g_txStatusCheckerV5Seam.Set(&CheckTxStatusV5);
}

void RemoveTxStatusDecoding()
{
    g_txStatusCheckerV4Seam.Set(nullptr);
    g_txStatusCheckerV5Seam.Set(nullptr);
}

} // namespace korvalin
